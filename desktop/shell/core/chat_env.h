// The core as the chat's and the lanes' environment. One object cannot be both the chat's
// `ChatCore` and the components' `Host` (both have operations named `chat`, `tasks` and `arc`
// with other answers), so the core keeps this object as a member; it refers back to the core and
// is handed out sharing the core's ownership, as a `ChatCore` or as a `LanesCore`.
//
// What this build has no subsystem for answers that nothing is there: no installed or running
// packages, memory not running, no wake word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/fast_memo.h"
#include "desktop/chat/core.h"
#include "desktop/shell/core/memory_commands.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::wiring::chat {

class CoreChat final : public orvex_chat_lanes::core::LanesCore {
 public:
  using Lane = orvex_chat_lanes::core::Lane;
  using JsonResult = orvex_chat_lanes::core::Result<orvex_json::Value>;

  explicit CoreChat(api::Core& core) : core_(core) {}

  // ---- ChatCore ----
  orvex_host::host::Host& host() override;
  // Shares the core's ownership; null (after the core's shutdown line) while the core is torn down.
  std::shared_ptr<orvex_chat::core::ChatCore> arc() override;
  orvex_chat::chat::Chat& chat() override;
  orvex_chat::chat::interrupt::Interrupt& interrupt() override;
  orvex_telemetry::latency::Log& latency() override;
  orvex_chat::core::TasksResult tasks() override;
  orvex_settings::settings::SettingsStore& settings() override;
  orvex_host::events::EventBus& bus() override;
  // Every managed window's record, with whether it is folded into a gadget card (the registry keeps
  // the rectangle it unfolds to), copied under the registry's lock in its order.
  std::vector<std::pair<orvex_desktop_model::WindowInfo, bool>> windows() override;
  std::vector<orvex_wm_types::manifest::AppManifest> installed_apps() override { return {}; }
  std::vector<std::string> running_app_ids() override { return {}; }
  orvex_json::Value jobs_context() override;
  orvex_chat::core::JobStatus live_job_status(const std::string& job_id) override;
  orvex_json::Value memory_context() override;
  // The voice call up now, asked under the registry's lock.
  std::optional<std::uint64_t> voice_silent_ms() override;
  std::optional<std::uint64_t> voice_carry_fired() override;
  bool voice_call_up() override;
  bool voice_hush() override;

  // ---- LanesCore ----
  // As `arc`: shares the core's ownership, null while the core is torn down.
  std::shared_ptr<LanesCore> lanes() override;
  // `task_registry` and `push_message`: the interface's own (the process-wide registry; the
  // chat's `push_stamped`).
  //
  // This core's own: the fast lane's prompt and rendered replies kept between turns.
  orvex_chat_lanes::lanes::prompt::FastMemo* fast_memo() override { return &fast_memo_; }
  // The booted memory engine as the task agents reach it.
  orvex_chat_lanes::lanes::memory_port::MemoryPort* memory_port() override { return &memory_port_; }
  //
  // The lane's model (`orvex_provider::lanes::provider_for`), streaming to the request's sink; a
  // sink without a bus publishes on the core's. Blocks on the settings and credentials.
  orvex_chat_lanes::core::Result<std::shared_ptr<rurodi_model::model::ModelProvider>> model(
      orvex_chat_lanes::core::ModelRequest request) override;
  // The lane's routed model's window; 128000 when none is known.
  std::uint64_t context_limit(Lane lane) override;
  // Refreshes the sign-ins of "openai-codex" and of the providers the fast and task lanes chose,
  // each once, one after the other.
  orvex_engine::Task<void> check_auth() override;
  // The provider layer's masking of saved keys and key-shaped texts.
  std::string redact(std::string_view text) override;
  // The memory's recalled block for the turn, with public mode as it is now; empty without a
  // live memory.
  orvex_chat_lanes::recall::Recalled recall(orvex_chat_lanes::recall::Cue cue) override;
  // How far the memory has observed the chat's record, and its observations block.
  std::pair<std::optional<std::uint64_t>, std::string> observed() override;
  // A span "<category>.<event>" of no length under the current trace, the value's JSON as its
  // detail; nothing outside a trace.
  void trace(std::string_view category, std::string_view event, orvex_json::Value value) override;
  // The provenance of the mail the last wake turn is about, taken once.
  std::optional<orvex_desktop_permissions::provenance::Origin> take_wake_origin() override;
  // The voice call's wake-word gate: false without a call.
  bool set_asleep(bool asleep) override;
  // The assistant's name the text starts with, after at most three lead-in words.
  std::optional<std::string> leading_name(std::string_view text, const std::vector<std::string>& names) override;
  // Spoken on the call up now, in order with the turn's other lines.
  void say_soon(std::string text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) override;
  // Runs the script as a job of the core's code mode, under the assistant's policy (or the
  // read-only diagnostics policy) over the workspace root and the granted folders, with the
  // settings' inline wait and watchdog; an empty job id gets a fresh one. Owns the core until it
  // answers.
  orvex_engine::Task<JsonResult> run_code(orvex_chat_lanes::core::CodeRun run) override;
  // Cancels the code-mode job and withdraws the questions its run raised; both answers ignored.
  void cancel_job(std::string_view job_id) override;
  std::optional<std::filesystem::path> workspace_root() override;
  std::vector<std::filesystem::path> granted_paths() override;
  // "<package>.<command>" through the package port as the system; a command the port does not
  // handle answers what the dispatcher answers for "apps.<package>.<command>".
  orvex_engine::Task<JsonResult> call_app(std::string package, std::string command, orvex_json::Value args) override;
  // The inbox as the system uses it: unchecked claims and settlements. A listing that fails
  // answers no events and the error's text under "error".
  orvex_json::Value inbox_list(orvex_json::Value query) override;
  JsonResult inbox_claim(std::string_view recipient, std::string_view event_id) override;
  orvex_desktop_permissions::provenance::Origin inbox_origin_of(const orvex_json::Value& event) override;
  JsonResult inbox_settle(std::string_view event_id, std::string_view state, std::optional<std::string> result,
                          std::string_view settler) override;

 private:
  orvex_chat_lanes::lanes::prompt::FastMemo fast_memo_;
  api::Core& core_;
  memory_commands::Port memory_port_{core_};
};

}  // namespace orvex_desktop::wiring::chat
