// Sticky windows: pinned to every workspace, shown whichever workspace is active while they keep a
// home workspace. Browser, viewer and PDF windows may always be pinned, package windows only when
// their package's manifest opts in with `window.sticky`; unpinning is always allowed.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/canvas/windows.h"
#include "libs/platform/json/value.h"

namespace orvex_canvas::windows::sticky {

// `window.sticky` {windowId?, on?}: {"windowId": the id acted on, "sticky": the new state};
// {"sticky": false} when no window is given and none has the focus.
std::expected<orvex_json::Value, ApiError> command(Host& host, orvex_json::Value args);

// Pins or unpins the window's top-level window; the new state.
std::expected<bool, ApiError> set_sticky(Host& host, std::string_view id, Want want);

// The packages of the registry's windows whose windows may be pinned.
std::set<std::string, std::less<>> pinnable_apps(Host& host);

// Whether the package's manifest lets its windows be pinned; false when no manifest is known.
bool package_allows(Host& host, std::string_view package_id);

// The home workspace of the package's sticky windows: of those homed somewhere other than the
// active workspace (anywhere when none is active), the highest in the stacking order (the first in
// registry order on a tie).
std::optional<std::string> home_of_app(Host& host, std::string_view package_id);

// Gives the sticky windows homed in `workspace_id` (a workspace going away) a new home: the active
// workspace when that is another one, else the first other listed workspace, else none. Package
// windows move only when their package runs once for the whole workbench. The ids that moved.
std::vector<std::string> rehome(Host& host, std::string_view workspace_id);

}  // namespace orvex_canvas::windows::sticky
