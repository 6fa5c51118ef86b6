// The lanes' environment for tests: every chat operation answered by a `FakeChatCore` (a real
// chat, settings and task store in a home folder), and the lanes' own operations scripted or
// recorded. Nothing here reaches a model, a package, the inbox or memory; each of those answers
// what the test scripts, or "unavailable" by default.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/fast_memo.h"
#include "desktop/chat/testing/fake_chat_core.h"

namespace orvex_testing {

struct Reply;

// One whole streamed chat-completions reply of the model with `text` (400 prompt tokens, 20
// completion tokens), for `set_chat_completions_model`.
Reply chat_completions_reply(std::string_view text);

class FakeLanesCore final : public orvex_chat_lanes::core::LanesCore,
                            public std::enable_shared_from_this<FakeLanesCore> {
 public:
  using Result = orvex_chat_lanes::core::Result<orvex_json::Value>;
  using CallApp = std::function<Result(const std::string& package, const std::string& command,
                                       const orvex_json::Value& args)>;
  using Claim = std::function<Result(std::string_view recipient, std::string_view event_id)>;
  using Settle = std::function<Result(std::string_view event_id, std::string_view state,
                                      const std::optional<std::string>& result, std::string_view settler)>;
  using LeadingName = std::function<std::optional<std::string>(std::string_view text,
                                                               const std::vector<std::string>& names)>;
  using Redact = std::function<std::string(std::string_view text)>;
  // Told of each line handed to speech, on the thread that hands it over.
  using Said = std::function<void(const std::string& text)>;
  // A script run's answer: a task, so that a test may hold the run open until it lets it go.
  using RunCode = std::function<orvex_engine::Task<Result>(const orvex_chat_lanes::core::CodeRun& run)>;
  // A lane's model: made from the request (its stream sink and observer), or an error.
  using Model = std::function<orvex_chat_lanes::core::Result<std::shared_ptr<rurodi_model::model::ModelProvider>>(
      orvex_chat_lanes::core::ModelRequest request)>;

  struct Traced {
    std::string category;
    std::string event;
    orvex_json::Value value;
    friend bool operator==(const Traced&, const Traced&) = default;
  };
  struct AppCall {
    std::string package;
    std::string command;
    orvex_json::Value args;
    friend bool operator==(const AppCall&, const AppCall&) = default;
  };

  // Over a chat environment of its own on `clock` (see `FakeChatCore::make`), or over `chat`.
  static std::shared_ptr<FakeLanesCore> make(const orvex_clock::Clock& clock);
  static std::shared_ptr<FakeLanesCore> make(std::shared_ptr<FakeChatCore> chat);

  explicit FakeLanesCore(std::shared_ptr<FakeChatCore> chat) : chat_(std::move(chat)) {}

  FakeChatCore& fake_chat() noexcept { return *chat_; }

  // ---- scripted answers ----
  void set_call_app(CallApp answer);
  void set_inbox_list(orvex_json::Value listing);
  void set_inbox_claim(Claim answer);
  void set_inbox_settle(Settle answer);
  void set_inbox_origin(orvex_desktop_permissions::provenance::Origin origin);
  // The origin the next wake takes (once); none by default.
  void set_wake_origin(std::optional<orvex_desktop_permissions::provenance::Origin> origin);
  void set_leading_name(LeadingName answer);
  // How `redact` masks a text; by default it answers the text unchanged.
  void set_redact(Redact answer);
  void set_on_said(Said told);
  void set_registry(orvex_chat_lanes::lanes::registry::Registry* registry);
  void set_run_code(RunCode answer);
  void set_model(Model answer);
  // Every lane's model: the "custom" provider's "task-model" at the chat-completions server
  // `base_url` (a `ScriptedServer`'s url("/v1")), asked once per request (no retries) and timed on
  // `clock`, which must outlive the models made.
  void set_chat_completions_model(std::string base_url, const orvex_clock::Clock& clock);

  // ---- what was asked ----
  std::vector<Traced> traced() const;
  std::vector<AppCall> app_calls() const;
  std::vector<orvex_json::Value> inbox_queries() const;
  std::vector<orvex_chat_lanes::recall::Cue> recall_cues() const;
  std::vector<std::string> cancelled_jobs() const;
  std::vector<std::string> said() const;
  std::vector<orvex_chat_lanes::core::CodeRun> code_runs() const;

  // ---- ChatCore, answered by the chat environment ----
  orvex_host::host::Host& host() override { return chat_->host(); }
  std::shared_ptr<orvex_chat::core::ChatCore> arc() override { return shared_from_this(); }
  orvex_chat::chat::Chat& chat() override { return chat_->chat(); }
  orvex_chat::chat::interrupt::Interrupt& interrupt() override { return chat_->interrupt(); }
  orvex_telemetry::latency::Log& latency() override { return chat_->latency(); }
  orvex_chat::core::TasksResult tasks() override { return chat_->tasks(); }
  orvex_settings::settings::SettingsStore& settings() override { return chat_->settings(); }
  orvex_host::events::EventBus& bus() override { return chat_->bus(); }
  std::vector<std::pair<orvex_desktop_model::WindowInfo, bool>> windows() override { return chat_->windows(); }
  std::vector<orvex_wm_types::manifest::AppManifest> installed_apps() override { return chat_->installed_apps(); }
  std::vector<std::string> running_app_ids() override { return chat_->running_app_ids(); }
  std::vector<orvex_chat::core::KnownPackage> known_packages() override { return chat_->known_packages(); }
  orvex_json::Value jobs_context() override { return chat_->jobs_context(); }
  orvex_chat::core::JobStatus live_job_status(const std::string& job_id) override {
    return chat_->live_job_status(job_id);
  }
  orvex_json::Value memory_context() override { return chat_->memory_context(); }
  std::optional<std::uint64_t> voice_silent_ms() override { return chat_->voice_silent_ms(); }
  std::optional<std::uint64_t> voice_carry_fired() override { return chat_->voice_carry_fired(); }
  bool voice_call_up() override { return chat_->voice_call_up(); }
  bool voice_hush() override { return chat_->voice_hush(); }

  // ---- LanesCore ----
  std::shared_ptr<LanesCore> lanes() override { return shared_from_this(); }
  orvex_chat_lanes::lanes::registry::Registry* task_registry() override;
  // Its own, as the program's environment keeps one.
  orvex_chat_lanes::lanes::prompt::FastMemo* fast_memo() override { return &fast_memo_; }
  orvex_chat_lanes::core::Result<std::shared_ptr<rurodi_model::model::ModelProvider>> model(
      orvex_chat_lanes::core::ModelRequest request) override;
  std::uint64_t context_limit(orvex_chat_lanes::core::Lane lane) override;
  orvex_engine::Task<void> check_auth() override;
  std::string redact(std::string_view text) override;
  orvex_chat_lanes::recall::Recalled recall(orvex_chat_lanes::recall::Cue cue) override;
  std::pair<std::optional<std::uint64_t>, std::string> observed() override { return {std::nullopt, {}}; }
  void trace(std::string_view category, std::string_view event, orvex_json::Value value) override;
  std::optional<orvex_desktop_permissions::provenance::Origin> take_wake_origin() override;
  bool set_asleep(bool asleep) override;
  std::optional<std::string> leading_name(std::string_view text, const std::vector<std::string>& names) override;
  void say_soon(std::string text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) override;
  orvex_engine::Task<Result> run_code(orvex_chat_lanes::core::CodeRun run) override;
  void cancel_job(std::string_view job_id) override;
  std::optional<std::filesystem::path> workspace_root() override { return std::nullopt; }
  std::vector<std::filesystem::path> granted_paths() override { return {}; }
  orvex_engine::Task<Result> call_app(std::string package, std::string command, orvex_json::Value args) override;
  orvex_json::Value inbox_list(orvex_json::Value query) override;
  Result inbox_claim(std::string_view recipient, std::string_view event_id) override;
  orvex_desktop_permissions::provenance::Origin inbox_origin_of(const orvex_json::Value& event) override;
  Result inbox_settle(std::string_view event_id, std::string_view state, std::optional<std::string> result,
                      std::string_view settler) override;

 private:
  std::shared_ptr<FakeChatCore> chat_;
  mutable std::mutex mu_;
  CallApp call_app_;
  orvex_json::Value inbox_listing_;
  Claim claim_;
  Settle settle_;
  std::optional<orvex_desktop_permissions::provenance::Origin> inbox_origin_;
  LeadingName leading_name_;
  Redact redact_;
  orvex_chat_lanes::lanes::registry::Registry* registry_ = nullptr;
  orvex_chat_lanes::lanes::prompt::FastMemo fast_memo_;
  RunCode run_code_;
  Model model_;
  std::vector<orvex_chat_lanes::core::CodeRun> code_runs_;
  std::vector<Traced> traced_;
  std::vector<AppCall> app_calls_;
  std::vector<orvex_json::Value> inbox_queries_;
  std::vector<std::string> cancelled_;
  std::vector<std::string> said_;
  Said on_said_;
  std::optional<orvex_desktop_permissions::provenance::Origin> wake_origin_;
  std::vector<orvex_chat_lanes::recall::Cue> recall_cues_;
};

}  // namespace orvex_testing
