// Opening tabs and tabbed windows: `tabs.open` adds a tab to a named window, a browser tab to the
// front browser window of the active workspace (or a new browser window), or opens a new window of
// a package; the browser tools' fresh browser window; the browser window a new browser tab goes
// into; and whether a window's strip holds unsaved changes.
//
// Only package windows and browser windows hold tabs. `browser_host_for_tab` and `window_dirty`
// hold the registry lock for their scan only; `open` calls them with no lock held, so the window
// chosen can change before the tab opens, which then fails with the tab operation's error.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/tabs/ops.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::calls {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

// The arguments of `tabs.open`: "appId", "kind", "hostId", "params", "activate", "newWindow", each
// optional, unknown keys ignored.
using OpenArgs = orvex_wm_types::args::tabs::OpenArgs;
// Decodes them from a command's raw arguments (null reads as {}); "invalid_args" with the
// decoder's message.
Result<OpenArgs> decode_open_args(orvex_json::Value raw);

// The opener label every tab and package window opened here carries to its package.
inline constexpr std::string_view kOpener = "script";
inline constexpr std::string_view kOnlyTabbedKinds = "only package and browser windows hold tabs";
inline constexpr std::string_view kNothingToOpen =
    "tabs.open needs a hostId to open into, an appId to open a new window of, or kind: \"browser\"";

// The handler of `tabs.open`: {"tabId", "hostId", "newWindow"}. Refusals, first that applies:
// "unsupported" for a kind other than "browser" or "app"; with "hostId": the lookup's error,
// "invalid_args" for a window of another kind or another package, `ops::open_in`'s error; with kind
// "browser": the browser window opener's or `browser::open`'s error; with "appId": the package
// window opener's error; else "invalid_args" `kNothingToOpen`.
orvex_engine::Task<Result<orvex_json::Value>> open(Host& host, OpenArgs args);
// `tabs.open` on raw arguments: the decoder's "invalid_args", else `open`.
orvex_engine::Task<Result<orvex_json::Value>> open_command(Host& host, orvex_json::Value raw);
// A new browser window at "about:blank", whatever window could take a tab: `open` with only
// {"kind": "browser", "newWindow": true}.
orvex_engine::Task<Result<orvex_json::Value>> open_browser_window(Host& host);

// The browser window a new browser tab goes into: a top-level, non-private browser window shown
// in the active workspace with fewer than `browser::kTabLimit` members, the highest `z` first (the
// later in registry order among equals). None without a registry or a candidate.
std::optional<std::string> browser_host_for_tab(Host& host);

// Whether any member of the strip of the window's host (a plain window: the window alone) has
// unsaved changes as its page reported them; false for an unknown window, a tab whose host is
// gone, or no registry.
bool window_dirty(Host& host, std::string_view id);

}  // namespace orvex_tabs::windows::tabs::calls
