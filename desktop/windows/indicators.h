// Message indicators: when a message passes between two parties of the workbench (the system
// assistant, a coding agent in its window, any window by its id), the UI draws a short effect from
// the sender to the recipient ("inbox.indicator" on the event bus). A recipient in another
// workspace gets a departure toward that workspace's sidebar row and an arrival drawn when the
// person switches there.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::indicators {

inline constexpr std::string_view kLogTarget = "orvex_windows::indicators";

// Draws the indicator of one message the inbox posted.
void routed(orvex_host::host::Host& host, std::string_view message_id, std::string_view from, std::string_view to,
            std::string_view workspace);
// The person switched to `workspace_id`: its stored arrivals are drawn 450 ms later, if the switch lasted.
void arrived(std::shared_ptr<orvex_host::host::Host> host, std::string workspace_id);
// `inbox.simulate`: {"ok": true} (and "away": true), or "not_found" for a party with nothing on screen.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> simulate(orvex_host::host::Host& host,
                                                                           std::string_view from,
                                                                           std::string_view to);
// `ui.sidebarRows` (the caller is checked by the dispatcher): {"rows": the number of ids stored}.
orvex_json::Value set_sidebar_rows(const orvex_json::Value& args);
orvex_json::Value indicator_settings(orvex_host::host::Host& host);
void set_indicator_settings(orvex_host::host::Host& host, std::optional<bool> enabled, std::optional<std::string> color,
                            std::optional<std::string> simulated_color);

}  // namespace orvex_windows::indicators
