// A package's browser views kept running out of sight. A hidden view is a window whose workspace is
// the reserved id "wm-hidden", which no real workspace has, so workspace visibility leaves it off
// screen while its page keeps loading and can still be driven. Showing it moves it into the active
// (or default) workspace.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "desktop/wm-types/error.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::app_browser {

inline constexpr std::string_view kHiddenWorkspace = "wm-hidden";

// Whether the workspace id is exactly the hidden marker.
bool is_hidden(std::optional<std::string_view> workspace_id);

// Hides the window (marker workspace, not sticky, focus dropped when it had it) or shows it again
// in the active or default workspace (none when there is no workspace); then visibility and the
// stacking order are applied again and the change is pushed. Fails without a registry and for an
// unknown window ("not_found").
std::expected<void, orvex_wm_types::error::ApiError> set_hidden(orvex_host::host::Host& host,
                                                                std::string_view window_id, bool hidden);

}  // namespace orvex_windows::windows::app_browser
