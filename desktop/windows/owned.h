// Browser windows that belong to something other than the person: to a package window (its id is
// the owner word) or to an agent ("agent:" and its name). The registry's owners map records which
// windows each owner holds; opening records an owner, closing drops the closed id from every set.
// Ownership decides which navigation policy a window gets, which windows an agent's seat may drive
// and which browser views a package still holds, and it follows a tab into a window of its own.
//
// The queries answer none, empty or false instead of failing. None of them holds the window-state
// lock and the owners-map lock at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/windows/opening.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_windows::opening {

inline constexpr std::string_view kNeedsOwner = "an owned window needs an owner";
inline constexpr std::string_view kNoWorkspaceCode = "no_workspace";

// The owner word of the window, or of its top-level window when it is a tab; none when unowned or
// without a registry. Owners are asked one by one, each for the top-level id or the id itself.
std::optional<std::string> owner_of(Host& host, std::string_view window_id);
// The ids the owner holds, in the order of the number after their leading "p"s (p2 before p10);
// ids without such a number come last. Empty without a registry.
std::vector<std::string> owned_by(Host& host, std::string_view owner);
// Gives `new_window_id` the owner of `window_id`, in the owners map and on its record; nothing when
// `window_id` has no owner. The tab commands call it when a tab moves into a window of its own.
void share_owner(Host& host, std::string_view window_id, std::string_view new_window_id);

// Whether the package window owns the browser window.
bool app_owns_browser(Host& host, std::string_view app_window_id, std::string_view browser_window_id);
// Whether the package window still owns any window; false without a registry.
bool app_browser_views_open(Host& host, std::string_view app_window_id);
// Opens a browser window owned by the package window, in the active or default workspace, focused,
// not private; answers its id (empty when the answer carries none).
std::expected<std::string, ApiError> open_browser_for_app(Host& host, std::string_view app_window_id,
                                                          std::optional<std::string> url);

namespace owned_browser {

// The sort key of an id in `owned_by`: the decimal number (an optional "+" before it) after every
// leading "p"; the largest key when that rest is empty or no such number.
std::uint64_t owned_order_key(std::string_view id);

struct OwnedRequest {
  std::optional<std::string> workspace;  // none: the active or default workspace
  bool is_private = false;
  bool activate = true;  // false: opened quietly behind the front window
};

// Opens a browser window for the owner and answers the open answer with "owner", "workspace" (the
// id, or null) and "private" added.
std::expected<orvex_json::Value, ApiError> open_owned_browser(Host& host, std::string_view owner,
                                                              std::optional<std::string> url, OwnedRequest request);

}  // namespace owned_browser

}  // namespace orvex_windows::opening
