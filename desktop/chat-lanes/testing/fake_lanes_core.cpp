#include "desktop/chat-lanes/testing/fake_lanes_core.h"

#include <utility>

#include <fmt/format.h>

#include "desktop/provider/orvexcode_provider.h"
#include "libs/platform/json/write.h"
#include "libs/testing/scripted_server.h"

namespace orvex_testing {
namespace {

using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

ApiError unavailable(std::string_view what) { return ApiError(code::unavailable, std::string(what) + " is not scripted"); }

}  // namespace

Reply chat_completions_reply(std::string_view text) {
  const std::string content = orvex_json::to_string(orvex_json::Value(text));
  return sse_reply(
      {sse_event(fmt::format(R"({{"choices":[{{"index":0,"delta":{{"content":{}}},"finish_reason":"stop"}}]}})",
                             content)),
       sse_event(R"({"choices":[],"usage":{"prompt_tokens":400,"completion_tokens":20}})"), sse_done()});
}

std::shared_ptr<FakeLanesCore> FakeLanesCore::make(const orvex_clock::Clock& clock) {
  return make(FakeChatCore::make(clock));
}

std::shared_ptr<FakeLanesCore> FakeLanesCore::make(std::shared_ptr<FakeChatCore> chat) {
  return std::make_shared<FakeLanesCore>(std::move(chat));
}

void FakeLanesCore::set_chat_completions_model(std::string base_url, const orvex_clock::Clock& clock) {
  set_model([base_url = std::move(base_url), &clock](orvex_chat_lanes::core::ModelRequest request)
                -> orvex_chat_lanes::core::Result<std::shared_ptr<rurodi_model::model::ModelProvider>> {
    auto made = orvex_provider::orvexcode::OrvexcodeProvider::create("custom", "task-model", std::nullopt, base_url,
                                                                      request.sink, {});
    if (!made) return std::unexpected(ApiError("internal", made.error()));
    orvex_provider::retry::RetryPolicy once;
    once.max_attempts = 1;
    (*made)->set_retry_policy(once);
    (*made)->set_clock(clock);
    (*made)->set_lane("task");
    (*made)->set_observer(request.observer);
    return std::shared_ptr<rurodi_model::model::ModelProvider>(*made);
  });
}

void FakeLanesCore::set_call_app(CallApp answer) {
  std::lock_guard lock(mu_);
  call_app_ = std::move(answer);
}
void FakeLanesCore::set_inbox_list(orvex_json::Value listing) {
  std::lock_guard lock(mu_);
  inbox_listing_ = std::move(listing);
}
void FakeLanesCore::set_inbox_claim(Claim answer) {
  std::lock_guard lock(mu_);
  claim_ = std::move(answer);
}
void FakeLanesCore::set_inbox_settle(Settle answer) {
  std::lock_guard lock(mu_);
  settle_ = std::move(answer);
}
void FakeLanesCore::set_inbox_origin(orvex_desktop_permissions::provenance::Origin origin) {
  std::lock_guard lock(mu_);
  inbox_origin_ = std::move(origin);
}
void FakeLanesCore::set_leading_name(LeadingName answer) {
  std::lock_guard lock(mu_);
  leading_name_ = std::move(answer);
}
void FakeLanesCore::set_redact(Redact answer) {
  std::lock_guard lock(mu_);
  redact_ = std::move(answer);
}
std::string FakeLanesCore::redact(std::string_view text) {
  Redact answer;
  {
    std::lock_guard lock(mu_);
    answer = redact_;
  }
  return answer ? answer(text) : std::string(text);
}
void FakeLanesCore::set_registry(orvex_chat_lanes::lanes::registry::Registry* registry) {
  std::lock_guard lock(mu_);
  registry_ = registry;
}

void FakeLanesCore::set_run_code(RunCode answer) {
  std::lock_guard lock(mu_);
  run_code_ = std::move(answer);
}

void FakeLanesCore::set_model(Model answer) {
  std::lock_guard lock(mu_);
  model_ = std::move(answer);
}

std::vector<FakeLanesCore::Traced> FakeLanesCore::traced() const {
  std::lock_guard lock(mu_);
  return traced_;
}
std::vector<FakeLanesCore::AppCall> FakeLanesCore::app_calls() const {
  std::lock_guard lock(mu_);
  return app_calls_;
}
std::vector<orvex_json::Value> FakeLanesCore::inbox_queries() const {
  std::lock_guard lock(mu_);
  return inbox_queries_;
}
std::vector<std::string> FakeLanesCore::cancelled_jobs() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}
std::vector<std::string> FakeLanesCore::said() const {
  std::lock_guard lock(mu_);
  return said_;
}

std::vector<orvex_chat_lanes::core::CodeRun> FakeLanesCore::code_runs() const {
  std::lock_guard lock(mu_);
  return code_runs_;
}

orvex_chat_lanes::lanes::registry::Registry* FakeLanesCore::task_registry() {
  std::lock_guard lock(mu_);
  return registry_;
}

orvex_chat_lanes::core::Result<std::shared_ptr<rurodi_model::model::ModelProvider>> FakeLanesCore::model(
    orvex_chat_lanes::core::ModelRequest request) {
  Model answer;
  {
    std::lock_guard lock(mu_);
    answer = model_;
  }
  if (answer) return answer(std::move(request));
  return std::unexpected(unavailable("a model"));
}

std::uint64_t FakeLanesCore::context_limit(orvex_chat_lanes::core::Lane) { return 128000; }

orvex_engine::Task<void> FakeLanesCore::check_auth() { co_return; }

orvex_chat_lanes::recall::Recalled FakeLanesCore::recall(orvex_chat_lanes::recall::Cue cue) {
  std::lock_guard lock(mu_);
  recall_cues_.push_back(std::move(cue));
  return {};
}

std::vector<orvex_chat_lanes::recall::Cue> FakeLanesCore::recall_cues() const {
  std::lock_guard lock(mu_);
  return recall_cues_;
}

void FakeLanesCore::set_wake_origin(std::optional<orvex_desktop_permissions::provenance::Origin> origin) {
  std::lock_guard lock(mu_);
  wake_origin_ = std::move(origin);
}

std::optional<orvex_desktop_permissions::provenance::Origin> FakeLanesCore::take_wake_origin() {
  std::lock_guard lock(mu_);
  return std::exchange(wake_origin_, std::nullopt);
}

void FakeLanesCore::trace(std::string_view category, std::string_view event, orvex_json::Value value) {
  std::lock_guard lock(mu_);
  traced_.push_back(Traced{std::string(category), std::string(event), std::move(value)});
}

bool FakeLanesCore::set_asleep(bool) { return chat_->voice_call_up(); }

std::optional<std::string> FakeLanesCore::leading_name(std::string_view text, const std::vector<std::string>& names) {
  LeadingName answer;
  {
    std::lock_guard lock(mu_);
    answer = leading_name_;
  }
  return answer ? answer(text, names) : std::nullopt;
}

void FakeLanesCore::say_soon(std::string text, std::shared_ptr<orvex_telemetry::latency::Timeline>) {
  Said told;
  {
    std::lock_guard lock(mu_);
    said_.push_back(text);
    told = on_said_;
  }
  if (told) told(text);
}

void FakeLanesCore::set_on_said(Said told) {
  std::lock_guard lock(mu_);
  on_said_ = std::move(told);
}

orvex_engine::Task<FakeLanesCore::Result> FakeLanesCore::run_code(orvex_chat_lanes::core::CodeRun run) {
  RunCode answer;
  {
    std::lock_guard lock(mu_);
    code_runs_.push_back(run);
    answer = run_code_;
  }
  if (!answer) co_return std::unexpected(unavailable("code mode"));
  orvex_engine::Task<Result> job = answer(run);
  co_return co_await std::move(job);
}

void FakeLanesCore::cancel_job(std::string_view job_id) {
  std::lock_guard lock(mu_);
  cancelled_.emplace_back(job_id);
}

orvex_engine::Task<FakeLanesCore::Result> FakeLanesCore::call_app(std::string package, std::string command,
                                                                  orvex_json::Value args) {
  CallApp answer;
  {
    std::lock_guard lock(mu_);
    app_calls_.push_back(AppCall{package, command, args});
    answer = call_app_;
  }
  if (!answer) co_return std::unexpected(unavailable("the package " + package));
  co_return answer(package, command, args);
}

orvex_json::Value FakeLanesCore::inbox_list(orvex_json::Value query) {
  std::lock_guard lock(mu_);
  inbox_queries_.push_back(std::move(query));
  return inbox_listing_.is_null() ? orvex_json::Value(orvex_json::Object{{"events", orvex_json::Array{}}})
                                  : inbox_listing_;
}

FakeLanesCore::Result FakeLanesCore::inbox_claim(std::string_view recipient, std::string_view event_id) {
  Claim answer;
  {
    std::lock_guard lock(mu_);
    answer = claim_;
  }
  if (!answer) return std::unexpected(unavailable("the inbox"));
  return answer(recipient, event_id);
}

orvex_desktop_permissions::provenance::Origin FakeLanesCore::inbox_origin_of(const orvex_json::Value&) {
  std::lock_guard lock(mu_);
  return inbox_origin_.value_or(orvex_desktop_permissions::provenance::Origin::inbox());
}

FakeLanesCore::Result FakeLanesCore::inbox_settle(std::string_view event_id, std::string_view state,
                                                  std::optional<std::string> result, std::string_view settler) {
  Settle answer;
  {
    std::lock_guard lock(mu_);
    answer = settle_;
  }
  if (!answer) return std::unexpected(unavailable("the inbox"));
  return answer(event_id, state, result, settler);
}

}  // namespace orvex_testing
