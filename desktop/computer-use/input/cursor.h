// The agent cursor: the event the input operations publish so that the UI draws the agent's own
// cursor, with a short label, where synthetic input landed, and the one process-wide switch that
// hides or shows it ("input.cursor", "input.setCursor").
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::input {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;

// A point on the workbench's main window (logical pixels from its top left).
struct CanvasPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

// Publishes the "input.cursor" event on the host's bus: the point (both coordinates left out
// without one), the action word ("move", "click", "down", "up", "drag", "scroll", "key"; "reveal"
// and "conceal" for the switch), the window id and the label when given. Never fails.
void emit_cursor(Host& host, std::string_view action, std::optional<CanvasPoint> at,
                 std::optional<std::string> window_id, std::optional<std::string> label);

// The cursor label of a typed text: up to 24 characters (Unicode scalar values) as it is, a longer
// text as its first 23 characters followed by "…". The text is valid UTF-8.
std::string flash_label(std::string_view text);

namespace cursor_visibility {

// Whether the agent cursor is hidden; false at start.
extern std::atomic<bool> HIDDEN;

// {"visible": !HIDDEN}.
orvex_json::Value status();
// "input.cursor" answers `status`; "input.setCursor" needs "visible" as a JSON boolean
// ("invalid_args" "visible is true or false" otherwise), stores it, then publishes "reveal" or
// "conceal" and answers `status`. Any other name is "unknown_command".
std::expected<orvex_json::Value, ApiError> dispatch(Host& host, std::string_view name, const orvex_json::Value& args);

}  // namespace cursor_visibility

}  // namespace orvex_computer_use::input
