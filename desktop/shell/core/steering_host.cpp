// The core's steering operations of the agents' environment (the agents' own steering code, with
// the core as its host), and the window closing of the delivery environment.
#include "desktop/agents/steering.h"
#include "desktop/shell/core/core.h"
#include "desktop/windows/closing.h"

namespace orvex_desktop::api {

std::optional<std::chrono::milliseconds> Core::steering_silent_for(const std::optional<std::string>& at,
                                                                   orvex_clock::WallTime now) {
  return orvex_agents::steering::silent_for(at, now);
}

orvex_json::Value Core::steering_assess(std::string_view process, std::string_view turn,
                                        const std::optional<orvex_json::Value>& session,
                                        std::optional<std::chrono::milliseconds> silence) {
  return orvex_agents::steering::assess(process, turn, session, silence).to_value();
}

std::optional<std::string> Core::steering_record_direct_input(std::string_view from, std::string_view address,
                                                              std::string_view window_id, std::string_view text,
                                                              std::string_view source) {
  std::optional<std::string> window;
  if (!window_id.empty()) window = std::string(window_id);
  return orvex_agents::steering::record_direct_input(*this, from, address, window, text, source);
}

std::expected<void, orvex_wm_types::error::ApiError> Core::close_window(std::string_view window_id) {
  auto closed = orvex_windows::windows::close_window(*this, window_id);
  if (!closed) return std::unexpected(std::move(closed.error()));
  return {};
}

}  // namespace orvex_desktop::api
