#include "desktop/provider/chatgpt_signin.h"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "libs/agent/provider/orvexcode-provider/codex.h"
#include "libs/platform/log/log.h"

namespace orvex_provider::codex_auth {

namespace {

using orvex_codex_auth::browser_auth::BrowserAuth;
using orvex_codex_auth::browser_auth::BrowserAuthResult;

constexpr std::string_view kWindowClosed = "The sign-in window closed before it finished.";
constexpr std::string_view kCancelled = "Sign-in was cancelled.";

// The result of the browser sign-in if it has ended: its value, or none for a channel that
// closed without one. Nothing yet: `waiting`.
struct Looked {
  bool ended = false;
  std::optional<BrowserAuthResult> result;
};

Looked look(BrowserAuthReceiver& receiver) {
  try {
    std::optional<BrowserAuthResult> got = receiver.try_receive();
    if (!got) return {};
    return {true, std::move(got)};
  } catch (const std::future_error&) {
    // The sending end went away without a result.
    return {true, std::nullopt};
  }
}

}  // namespace

orvex_json::Value Status::to_json() const {
  orvex_json::Object object = sign_in::status_object(signed_in, mode, email, pending_url);
  object.push_back("needsReauth", sign_in::text_or_null(needs_reauth));
  return object;
}

std::expected<std::pair<std::string, BrowserAuthReceiver>, orvex_codex_auth::error::AuthError>
start_browser_sign_in() {
  return BrowserAuth::new_with_app_name(kAppName).start_callback_server();
}

std::shared_ptr<CodexAuth> CodexAuth::create(Options options) {
  return std::make_shared<CodexAuth>(Private{}, std::move(options));
}

CodexAuth::CodexAuth(Private, Options options)
    : options_(std::move(options)),
      manager_(orvex_codex_auth::manager::AuthManager::create(options_.codex_home, false,
                                                              orvexcode_provider::codex::kLocalAuthMode,
                                                              options_.manager)) {
  slot_permit_.try_send(std::monostate{});
}

orvex_engine::Task<CodexAuth::SlotGuard> CodexAuth::lock_slot() {
  (void)co_await slot_permit_.recv();
  co_return SlotGuard(&slot_permit_);
}

orvex_engine::Task<std::expected<std::string, std::string>> CodexAuth::start_login() {
  const std::shared_ptr<CodexAuth> self = shared_from_this();
  const SlotGuard slot = co_await lock_slot();
  if (pending_) co_return pending_->url;
  auto started = options_.start_browser();
  if (!started) co_return std::unexpected("could not start the sign-in server: " + started.error().to_string());
  pending_.emplace(Pending{std::move(started->second), started->first});
  co_return std::move(started->first);
}

orvex_engine::Task<std::expected<Poll, std::string>> CodexAuth::poll_login() {
  const std::shared_ptr<CodexAuth> self = shared_from_this();
  const SlotGuard slot = co_await lock_slot();
  if (!pending_) co_return Poll::idle();
  Looked looked = look(pending_->receiver);
  if (!looked.ended) co_return Poll::waiting();
  pending_.reset();
  if (!looked.result) co_return Poll::failed(std::string(kWindowClosed));
  BrowserAuthResult& result = *looked.result;
  if (result.is<BrowserAuthResult::Cancelled>()) co_return Poll::failed(std::string(kCancelled));
  if (auto* failed = std::get_if<BrowserAuthResult::Error>(&result.value)) co_return Poll::failed(std::move(failed->text));
  auto& success = std::get<BrowserAuthResult::Success>(result.value);
  auto saved = co_await manager_->login_with_tokens(std::move(success.tokens));
  if (!saved) co_return std::unexpected("could not save the sign-in: " + saved.error().to_string());
  signed_in_.store(true, std::memory_order_release);
  set_expired(std::nullopt);
  co_return Poll::signed_in();
}

orvex_engine::Task<Status> CodexAuth::status() {
  const std::shared_ptr<CodexAuth> self = shared_from_this();
  // The account as the manager shows it: a refresh that failed in passing leaves it signed in.
  orvex_codex_auth::manager::AccountInfo info = co_await manager_->account_info();
  std::optional<orvex_codex_auth::CodexAuth> auth = std::move(info.auth);
  std::optional<std::string> note = std::move(info.pending_reauth);
  Status status;
  status.signed_in = info.authenticated;
  signed_in_.store(status.signed_in, std::memory_order_release);
  set_expired(note);
  if (auth) status.mode = auth->api_key() != nullptr ? "api key" : "ChatGPT subscription";
  {
    const SlotGuard slot = co_await lock_slot();
    if (pending_) status.pending_url = pending_->url;
  }
  status.needs_reauth = std::move(note);
  co_return status;
}

orvex_engine::Task<std::expected<bool, std::string>> CodexAuth::sign_out() {
  const std::shared_ptr<CodexAuth> self = shared_from_this();
  const std::filesystem::path file = manager_->storage().auth_file();
  // The manager answers whether the file is gone; whether there was one to remove is asked first.
  const bool existed = co_await orvex_engine::blocking([&file] {
    struct ::stat info {};
    return ::lstat(file.c_str(), &info) == 0;
  });
  auto gone = co_await manager_->logout();
  if (!gone) co_return std::unexpected("could not sign out: " + gone.error().to_string());
  if (!*gone) co_return std::unexpected(fmt::format("could not sign out: {} could not be removed", file.string()));
  signed_in_.store(false, std::memory_order_release);
  set_expired(std::nullopt);
  {
    const SlotGuard slot = co_await lock_slot();
    pending_.reset();
  }
  co_return existed;
}

std::optional<std::string> CodexAuth::expired_cached() const {
  std::shared_lock lock(expired_mu_);
  return expired_;
}

void CodexAuth::set_expired(std::optional<std::string> text) {
  bool newly = false;
  {
    std::unique_lock lock(expired_mu_);
    newly = text && !expired_;
    expired_ = std::move(text);
  }
  if (newly) ORVEX_LOG_WARN(kLogTarget, "Codex: the ChatGPT sign-in needs renewing; Codex calls stop until it is");
}

std::optional<orvex_engine::JoinHandle<void>> CodexAuth::rejected() {
  set_expired(std::string(kRejectedNote));
  signed_in_.store(false, std::memory_order_release);
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine == nullptr) return std::nullopt;
  return orvex_engine::spawn(*engine, recheck_rejected(shared_from_this()));
}

orvex_engine::Task<void> CodexAuth::recheck_rejected(std::shared_ptr<CodexAuth> self) {
  const Status status = co_await self->status();
  if (!status.needs_reauth) self->set_expired(std::string(kRejectedNote));
}

CodexAuth& state() {
  // Never torn down: tasks started from it may run until the process ends.
  static const std::shared_ptr<CodexAuth>* const made = new std::shared_ptr<CodexAuth>(
      CodexAuth::create(CodexAuth::Options{.codex_home = orvexcode_provider::codex::codex_home()}));
  return **made;
}

}  // namespace orvex_provider::codex_auth

namespace orvex_provider::codex_signin {

namespace {

using orvexcode_provider::ChunkStream;
using orvexcode_provider::ChunkStreamPtr;
using orvexcode_provider::SharedLanguageModel;
using orvexcode_provider::StreamItem;
using orvexcode_provider::error::ProviderError;
using Callback = Watched::Callback;

bool refused(const ProviderError& error) {
  const auto* api = error.get<orvexcode_provider::error::provider_error::Api>();
  return api != nullptr && api->status == 401;
}

// The error that replaces a refusal, once the callback has heard of it.
ProviderError expired(const Callback& on_rejected) {
  if (on_rejected) on_rejected();
  return ProviderError{orvexcode_provider::error::provider_error::Api{401, std::string(kExpiredMessage)}};
}

class WatchedStream final : public ChunkStream {
 public:
  WatchedStream(ChunkStreamPtr inner, std::shared_ptr<const Callback> on_rejected)
      : inner_(std::move(inner)), on_rejected_(std::move(on_rejected)) {}

  orvex_engine::Task<std::optional<StreamItem>> next() override {
    std::optional<StreamItem> item = co_await inner_->next();
    if (item && !*item && refused(item->error())) co_return StreamItem(std::unexpected(expired(*on_rejected_)));
    co_return item;
  }

 private:
  ChunkStreamPtr inner_;
  std::shared_ptr<const Callback> on_rejected_;
};

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> watched_generate(
    SharedLanguageModel inner, std::shared_ptr<const Callback> on_rejected,
    std::vector<orvexcode_provider::Message> conversation, orvexcode_provider::GenerateOptions options) {
  auto answered = co_await inner->generate(std::move(conversation), std::move(options));
  if (!answered) {
    if (refused(answered.error())) co_return std::unexpected(expired(*on_rejected));
    co_return std::unexpected(std::move(answered.error()));
  }
  co_return std::make_unique<WatchedStream>(std::move(*answered), std::move(on_rejected));
}

orvex_engine::Task<std::expected<std::optional<std::vector<orvexcode_provider::ModelInfo>>, ProviderError>>
watched_discover(SharedLanguageModel inner, std::shared_ptr<const Callback> on_rejected) {
  auto answered = co_await inner->discover_models();
  if (!answered && refused(answered.error())) co_return std::unexpected(expired(*on_rejected));
  co_return answered;
}

}  // namespace

void mark_rejected() { (void)codex_auth::state().rejected(); }

std::shared_ptr<Watched> Watched::wrap(SharedLanguageModel inner, Callback on_rejected) {
  return std::make_shared<Watched>(Private{}, std::move(inner), std::move(on_rejected));
}

Watched::Watched(Private, SharedLanguageModel inner, Callback on_rejected)
    : inner_(std::move(inner)), on_rejected_(std::make_shared<const Callback>(std::move(on_rejected))) {}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> Watched::generate(
    std::vector<orvexcode_provider::Message> conversation, orvexcode_provider::GenerateOptions options) const {
  return watched_generate(inner_, on_rejected_, std::move(conversation), std::move(options));
}

const orvexcode_provider::ModelInfo& Watched::model_info() const { return inner_->model_info(); }

std::string_view Watched::provider_id() const { return inner_->provider_id(); }

bool Watched::supports_credential_admission() const { return inner_->supports_credential_admission(); }

std::optional<std::string> Watched::native_route_identity() const { return inner_->native_route_identity(); }

orvex_engine::Task<std::expected<std::optional<std::vector<orvexcode_provider::ModelInfo>>, ProviderError>>
Watched::discover_models() const {
  return watched_discover(inner_, on_rejected_);
}

std::expected<SharedLanguageModel, ProviderError> Watched::with_model(std::string_view model_id) const {
  auto made = inner_->with_model(model_id);
  if (!made || !*made) return made;
  return SharedLanguageModel(std::make_shared<Watched>(Private{}, std::move(*made), *on_rejected_));
}

const models_api::inference_options::InferenceOptions* Watched::declared_inference_options() const {
  return inner_->declared_inference_options();
}

std::optional<std::string_view> Watched::lowest_reasoning_effort_name() const {
  return inner_->lowest_reasoning_effort_name();
}

std::optional<orvexcode_provider::ReasoningEffort> Watched::lowest_reasoning_effort() const {
  return inner_->lowest_reasoning_effort();
}

bool Watched::is_stateful() const { return inner_->is_stateful(); }

orvex_engine::Task<void> Watched::reset_session() const { return inner_->reset_session(); }

orvex_engine::Task<std::optional<std::string>> Watched::get_cli_session_id() const {
  return inner_->get_cli_session_id();
}

orvex_engine::Task<void> Watched::set_cli_session_id(std::optional<std::string> session_id) const {
  return inner_->set_cli_session_id(std::move(session_id));
}

std::optional<std::chrono::milliseconds> Watched::tool_timeout() const { return inner_->tool_timeout(); }

}  // namespace orvex_provider::codex_signin
