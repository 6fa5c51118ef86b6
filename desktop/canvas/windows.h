// The window lookups every canvas command shares: change one field of a window's record under the
// registry lock, ask whether a window is maximised, read its smallest size, and find the content
// web view of a window a command wants to drive.
//
// Each lookup holds the registry's lock only for its own read or edit and releases it before it
// calls the native layer or the tab machinery; none calls another lookup while locked. None pushes
// UI state: callers do that themselves.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "desktop/shared/chrome/rect.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_native_views {
class NativeViews;
}
namespace orvex_desktop_model {
struct WindowInfo;
}
namespace orvex_windows::windows {
struct WindowState;
}

namespace orvex_canvas::windows {

using orvex_desktop_chrome::WindowRect;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;

// A window's smallest size unless it declares a larger one.
inline constexpr double kMinWidth = 220;
inline constexpr double kMinHeight = 140;

// What to do with a boolean state: set it, clear it, or flip it.
enum class Want : std::uint8_t { On, Off, Toggle };
// `on` given: that state; left out: toggle.
inline constexpr Want want_of(std::optional<bool> on) noexcept {
  return on ? (*on ? Want::On : Want::Off) : Want::Toggle;
}
// The state a want asks for, from the current one.
inline constexpr bool target_of(Want want, bool current) noexcept {
  return want == Want::Toggle ? !current : want == Want::On;
}

// The `on` argument of a command that sets, clears or toggles a state: the boolean, or none when it
// is left out or null; any other value is "invalid_args" "on is true, false or left out, not " and
// the value as JSON.
std::expected<std::optional<bool>, ApiError> on_argument(const orvex_json::Value& args);

// Calls `visit` for each top-level window (not hosted as a tab) shown in the active workspace:
// sticky windows and windows of no workspace included, in registry order, with the registry locked
// (so `visit` must not call the registry). Nothing without a registry.
void for_each_shown(
    Host& host,
    const std::function<void(const orvex_desktop_model::WindowInfo&, const orvex_windows::windows::WindowState&)>&
        visit);

// The edits the canvas makes to a window's record.
struct SetRect {
  WindowRect rect;  // replaces the whole rectangle
};
struct SetSticky {
  bool sticky = false;
};
struct SetSize {
  double width = 0;  // x and y stay
  double height = 0;
};
struct SetHome {
  std::optional<std::string> workspace_id;  // none clears the home
};
using Edit = std::variant<SetRect, SetSticky, SetSize, SetHome>;

// Applies the edit to the first record with exactly this id (a tab's own record for a tab id).
// "not_found" "no window <id>"; the registry's "internal" error without a registry.
std::expected<void, ApiError> with_window(Host& host, std::string_view id, const Edit& edit);

// Whether the registry holds the window as maximised; false without a registry.
bool is_maximized(Host& host, std::string_view id);

// The window's declared smallest size raised to 220 × 140 (220 × 140 when it declared none);
// (0, 0) without a registry.
std::pair<double, double> min_size_of(Host& host, std::string_view id);

// A handle on a window's content web view: the native layer that keeps it (shared; the layer
// keeps ownership of the view) and the view's label.
struct ContentWebview {
  std::shared_ptr<orvex_native_views::NativeViews> views;
  std::string label;  // "wm-content-<id>"
  // The script world the page's comment layer (`window.__wmComment`) lives in: the isolated
  // "orvex-comments" world of browser and package pages; none (the page's own) for the PDF
  // viewer, whose page is the program's own and carries the layer itself.
  std::optional<std::string> comment_world;
};

// The content web view of a browser, PDF or package window:
// "not_found" "no window <id>"; "invalid_args" "window <id> has no content webview" for other kinds;
// "internal" "app not ready" before the shell handed over its application handle; "not_ready"
// "window <id> content webview is still being created" while the view does not exist.
std::expected<ContentWebview, ApiError> get_content_webview(Host& host, std::string_view id);

// For a command about to drive a page: builds a window whose views were deferred until first use
// ("not_ready" "window <id> is being built for its first use; try again" when that starts a build),
// else `get_content_webview`; when that fails, the window's deferred tab view is asked to be built
// as well, so that a retry finds it, and the same error is answered.
std::expected<ContentWebview, ApiError> driven_content_webview(Host& host, std::string_view id);

}  // namespace orvex_canvas::windows
