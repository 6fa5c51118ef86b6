// The chat as a voice call uses it, over a weak handle on the core: once the core is gone it
// answers as if empty, and a spoken turn fails "unavailable".
#pragma once

#include <memory>
#include <string>

#include "desktop/voice-call/call.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::wiring::voice {

class CoreChat final : public orvex_voice_call::CallChat {
 public:
  explicit CoreChat(std::weak_ptr<api::Core> core) : core_(std::move(core)) {}

  void say(std::string text) override;
  std::uint64_t epoch() override;
  bool is_stopped(std::uint64_t epoch) override;
  void stop() override;
  bool turn_running() override;
  orvex_engine::Task<std::expected<void, orvex_wm_types::error::ApiError>> send_spoken(
      std::string text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) override;

 private:
  std::weak_ptr<api::Core> core_;
};

}  // namespace orvex_desktop::wiring::voice
