// The desktop's ChatGPT sign-in for the provider "openai-codex": the browser sign-in in progress,
// whether the sign-in is good, and why it is known to be unusable (expired or refused by the
// service). The tokens themselves, their file in the Codex home folder and their refresh belong to
// the Codex auth manager; this state sits on top of it, one instance for the process (`state`),
// with fresh ones for tests (`CodexAuth::create`).
//
// `Watched` wraps a Codex language model and notices when the ChatGPT backend refuses the
// sign-in (HTTP 401), so that further calls stop until the person signs in again.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/provider/sign_in_poll.h"
#include "libs/agent/provider/codex-auth/browser_auth.h"
#include "libs/agent/provider/codex-auth/error.h"
#include "libs/agent/provider/codex-auth/manager.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_provider::codex_auth {

inline constexpr std::string_view kLogTarget = "orvex_provider::codex_auth";
// The app name the browser sign-in shows.
inline constexpr std::string_view kAppName = "Orvex";
// The expiry note of a sign-in the service refused.
inline constexpr std::string_view kRejectedNote = "the service rejected the sign-in";

using Poll = sign_in::Poll;
using orvex_codex_auth::browser_auth::BrowserAuthReceiver;
using AuthManagerPtr = std::shared_ptr<orvex_codex_auth::manager::AuthManager>;

// The sign-in as "providers.signInStatus" reports it.
struct Status {
  bool signed_in = false;
  // "api key", "ChatGPT subscription", or none when the manager holds no credentials.
  std::optional<std::string> mode;
  std::optional<std::string> email;  // always none
  std::optional<std::string> pending_url;
  std::optional<std::string> needs_reauth;

  // "signedIn", "mode", "email", "pendingUrl", "needsReauth", in this order.
  orvex_json::Value to_json() const;
  friend bool operator==(const Status&, const Status&) = default;
};

// The browser sign-in in progress: where its result arrives, and the URL the person opens.
struct Pending {
  BrowserAuthReceiver receiver;
  std::string url;
};

// Starts a browser sign-in with its callback server: the authorisation URL and the receiver of
// its one result.
using BrowserStart = std::function<
    std::expected<std::pair<std::string, BrowserAuthReceiver>, orvex_codex_auth::error::AuthError>()>;

// A fresh browser sign-in under `kAppName` and its loopback callback server.
std::expected<std::pair<std::string, BrowserAuthReceiver>, orvex_codex_auth::error::AuthError> start_browser_sign_in();

class CodexAuth : public std::enable_shared_from_this<CodexAuth> {
  struct Private {};

 public:
  struct Options {
    std::filesystem::path codex_home;
    orvex_codex_auth::manager::Options manager{};
    BrowserStart start_browser = start_browser_sign_in;
  };

  // A state over a new auth manager of `options.codex_home` (API keys from the environment not
  // taken); nothing is read until first asked.
  static std::shared_ptr<CodexAuth> create(Options options);
  CodexAuth(Private, Options options);

  const AuthManagerPtr& manager() const noexcept { return manager_; }

  // The authorisation URL to open: the pending sign-in's again, or that of a newly started one.
  // Error: "could not start the sign-in server: " and the error's text.
  orvex_engine::Task<std::expected<std::string, std::string>> start_login();
  // Where the pending sign-in stands. Tokens that arrived are stored as the sign-in; error:
  // "could not save the sign-in: " and the error's text.
  orvex_engine::Task<std::expected<Poll, std::string>> poll_login();
  // The credentials as the manager has them now (loaded and refreshed as needed); never fails.
  // Updates the signed-in flag and mirrors the manager's re-sign-in note into the expiry note.
  orvex_engine::Task<Status> status();
  // Whether a stored sign-in file was removed. Error: "could not sign out: " and why; nothing
  // else changes then.
  orvex_engine::Task<std::expected<bool, std::string>> sign_out();

  // A copy of the expiry note.
  std::optional<std::string> expired_cached() const;
  // Replaces the expiry note (none clears it); setting one where none was logs a warning.
  void set_expired(std::optional<std::string> text);
  // Marks the sign-in as refused by the service. Inside the engine it also starts a task that
  // reads `status` and then puts the refusal back unless the manager asks for a new sign-in; the
  // handle of that task is answered (drop it to detach it), none outside the engine.
  std::optional<orvex_engine::JoinHandle<void>> rejected();

  // The last known sign-in state; never waits.
  bool signed_in() const noexcept { return signed_in_.load(std::memory_order_acquire); }

 private:
  // Holds the pending slot until it goes. The slot's lock is held across waits (`poll_login`
  // stores the tokens while holding it), so it is a one-permit channel rather than a mutex.
  class SlotGuard {
   public:
    explicit SlotGuard(orvex_engine::Channel<std::monostate>* permit) noexcept : permit_(permit) {}
    SlotGuard(SlotGuard&& other) noexcept : permit_(std::exchange(other.permit_, nullptr)) {}
    SlotGuard& operator=(SlotGuard&&) = delete;
    ~SlotGuard() {
      if (permit_ != nullptr) permit_->try_send(std::monostate{});
    }

   private:
    orvex_engine::Channel<std::monostate>* permit_;
  };
  orvex_engine::Task<SlotGuard> lock_slot();
  static orvex_engine::Task<void> recheck_rejected(std::shared_ptr<CodexAuth> self);

  Options options_;
  AuthManagerPtr manager_;
  orvex_engine::Channel<std::monostate> slot_permit_{1};
  std::optional<Pending> pending_;  // under the slot's permit
  std::atomic<bool> signed_in_{false};
  mutable std::shared_mutex expired_mu_;
  std::optional<std::string> expired_;
};

// The process-wide state, made on first use over `orvexcode_provider::codex::codex_home()`.
CodexAuth& state();

}  // namespace orvex_provider::codex_auth

namespace orvex_provider::codex_signin {

// The text of a Codex call refused because the sign-in expired.
inline constexpr std::string_view kExpiredMessage =
    "Your ChatGPT sign-in has expired. Sign in again in Settings → Provider (or sign out there to use an API key), "
    "then try again.";

// `rejected` on the process-wide state.
void mark_rejected();

// A language model that forwards to an inner one and turns the service's refusal of the sign-in
// (an API error with status 401, answered or streamed) into `kExpiredMessage`, calling
// `on_rejected` for each such refusal.
class Watched final : public orvexcode_provider::LanguageModel {
  struct Private {};

 public:
  using Callback = std::function<void()>;

  static std::shared_ptr<Watched> wrap(orvexcode_provider::SharedLanguageModel inner, Callback on_rejected);
  Watched(Private, orvexcode_provider::SharedLanguageModel inner, Callback on_rejected);

  orvex_engine::Task<std::expected<orvexcode_provider::ChunkStreamPtr, orvexcode_provider::error::ProviderError>>
  generate(std::vector<orvexcode_provider::Message> conversation,
           orvexcode_provider::GenerateOptions options) const override;
  const orvexcode_provider::ModelInfo& model_info() const override;
  std::string_view provider_id() const override;
  bool supports_credential_admission() const override;
  std::optional<std::string> native_route_identity() const override;
  orvex_engine::Task<std::expected<std::optional<std::vector<orvexcode_provider::ModelInfo>>,
                                   orvexcode_provider::error::ProviderError>>
  discover_models() const override;
  std::expected<orvexcode_provider::SharedLanguageModel, orvexcode_provider::error::ProviderError> with_model(
      std::string_view model_id) const override;
  const models_api::inference_options::InferenceOptions* declared_inference_options() const override;
  std::optional<std::string_view> lowest_reasoning_effort_name() const override;
  std::optional<orvexcode_provider::ReasoningEffort> lowest_reasoning_effort() const override;
  bool is_stateful() const override;
  orvex_engine::Task<void> reset_session() const override;
  orvex_engine::Task<std::optional<std::string>> get_cli_session_id() const override;
  orvex_engine::Task<void> set_cli_session_id(std::optional<std::string> session_id) const override;
  std::optional<std::chrono::milliseconds> tool_timeout() const override;

  const orvexcode_provider::SharedLanguageModel& inner() const noexcept { return inner_; }

 private:
  orvexcode_provider::SharedLanguageModel inner_;
  std::shared_ptr<const Callback> on_rejected_;
};

}  // namespace orvex_provider::codex_signin
