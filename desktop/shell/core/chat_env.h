// The core as the chat's environment. One object cannot be both the chat's `ChatCore` and the
// components' `Host` (both have operations named `chat`, `tasks` and `arc` with other answers), so
// the core keeps this object as a member; it refers back to the core and is handed out sharing the
// core's ownership.
//
// What this build has no subsystem for answers that nothing is there: no windows, no installed or
// running packages, memory not running, no voice call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/chat/core.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::wiring::chat {

class CoreChat final : public orvex_chat::core::ChatCore {
 public:
  explicit CoreChat(api::Core& core) : core_(core) {}

  orvex_host::host::Host& host() override;
  // Shares the core's ownership; null (after the core's shutdown line) while the core is torn down.
  std::shared_ptr<orvex_chat::core::ChatCore> arc() override;
  orvex_chat::chat::Chat& chat() override;
  orvex_chat::chat::interrupt::Interrupt& interrupt() override;
  orvex_telemetry::latency::Log& latency() override;
  orvex_chat::core::TasksResult tasks() override;
  orvex_settings::settings::SettingsStore& settings() override;
  orvex_host::events::EventBus& bus() override;
  std::vector<std::pair<orvex_desktop_model::WindowInfo, bool>> windows() override { return {}; }
  std::vector<orvex_wm_types::manifest::AppManifest> installed_apps() override { return {}; }
  std::vector<std::string> running_app_ids() override { return {}; }
  orvex_json::Value jobs_context() override;
  orvex_chat::core::JobStatus live_job_status(const std::string& job_id) override;
  orvex_json::Value memory_context() override;
  std::optional<std::uint64_t> voice_silent_ms() override { return std::nullopt; }
  std::optional<std::uint64_t> voice_carry_fired() override { return std::nullopt; }
  bool voice_call_up() override { return false; }
  bool voice_hush() override { return false; }

 private:
  api::Core& core_;
};

}  // namespace orvex_desktop::wiring::chat
