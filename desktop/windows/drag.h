// What lies where on the canvas in the window manager's own terms, and dragging a window with the
// pointer while its primary button is held.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

using orvex_host::host::Host;

// Where a click on a window reaches the view drawn there.
struct ClickTarget {
  std::string window_id;
  std::string label;
  std::string part;  // "frame" or "content"
  double x = 0;
  double y = 0;
  friend bool operator==(const ClickTarget&, const ClickTarget&) = default;
};

// The frontmost window whose on-screen rectangle holds the point (left and top edges inside).
std::optional<std::string> window_at_point(Host& host, double x, double y);
// Front to back.
std::vector<ClickTarget> click_targets(Host& host);

namespace content_click {
std::vector<std::string> newly_claimed(const std::vector<std::string>& previous, const std::vector<std::string>& current);
}  // namespace content_click

namespace drag {
// Follows the pointer with the window while the primary button is held (one drag at a time).
std::expected<void, ApiError> start(Host& host, std::string_view window_id);
bool dragging();
}  // namespace drag

}  // namespace orvex_windows::windows
