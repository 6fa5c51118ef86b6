// The tab operations: the strip's primitives turned into whole actions on screen. A tab opens into
// its host and its package hears of it; activating a tab places it, gives it focus and tells its
// package; closing never loses unsaved work, and a closing host first hands its strip, its place
// and its window-level state to its heir; a package sets a tab's title, icon, unsaved flag and
// restore hint; a host describes its strip to its chrome.
//
// Every operation takes the registry lock only around its own reads and writes, and releases it
// before it places views, runs page scripts, tells packages or calls `TabLeaves`: all of those may
// lock the registry themselves. `promote` takes the tab sidebars' lock inside the registry's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shared/model/window.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::calls {
// The arguments of `tabs.activate`, `tabs.close` and `window.close`: "tabId" (required; "windowId"
// is taken in its place when "tabId" is missing) and "force" (false when absent).
using TabArgs = orvex_wm_types::args::tabs::TabArgs;
// Decodes them from a command's raw arguments; "invalid_args" with the decoder's message.
std::expected<TabArgs, orvex_wm_types::error::ApiError> decode_tab_args(orvex_json::Value raw);
}  // namespace orvex_tabs::windows::tabs::calls

namespace orvex_tabs::windows::tabs::ops {

using orvex_desktop_model::WindowInfo;
using orvex_host::host::Host;
using orvex_windows::windows::WindowState;
using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

// A restore hint is at most this many bytes of compact JSON (exactly this many is accepted).
inline constexpr std::size_t kRestoreLimit = 16384;
// The page's own hooks: asking the person before closing, and redrawing the tab strip.
inline constexpr std::string_view kConfirmCloseScript = "window.__wmConfirmClose&&window.__wmConfirmClose()";
inline constexpr std::string_view kChromeRefreshScript = "window.__wmChromeRefresh&&window.__wmChromeRefresh()";
// Where a browser tab opens when its caller names no address.
inline constexpr std::string_view kBlankUrl = "about:blank";
// The main-queue latency probe of the heir's rebuild.
inline constexpr std::string_view kPromoteProbe = "tab.promote.mainQueue";

// What a package sets on one of its windows. `restore` present and null clears the stored hint;
// absent leaves it.
struct SetArgs {
  std::optional<std::string> title;
  std::optional<std::string> icon;
  std::optional<bool> dirty;
  std::optional<orvex_json::Value> restore;
};
// From the JSON arguments ("title", "icon": text; "dirty": bool; "restore": any JSON); null is all
// four absent; "invalid_args" for another kind of value or a key of the wrong kind.
Result<SetArgs> decode_set_args(const orvex_json::Value& args);

// A tab just opened and the host it is in.
struct Opened {
  std::string tab_id;
  std::string host_id;
  friend bool operator==(const Opened&, const Opened&) = default;
};

// Where a package's input goes: the window given (else the context's), the context's window and
// its host (JSON null when none).
struct InputTarget {
  std::optional<std::string> target;
  std::optional<std::string> window_id;
  orvex_json::Value host_id;
};

// A `TabsSpec` `max` as a member limit: 0 counts as 1, above `kMaxTabs` (24) as 24.
std::uint64_t limit_of(std::uint32_t max) noexcept;

// The window's unsaved flag as its page last set it; false without an entry or a registry.
bool is_dirty(Host& host, std::string_view id);

// Opens a new tab into the top-level window of `id`; activated, or left behind with the chrome
// refreshed. "invalid_args" "window <id> cannot hold tabs: ..." for a window `spec_of` gives none;
// `find_window`'s, `attach`'s and the activation's errors pass through (a failed activation leaves
// the tab in its host).
Result<Opened> open_in(Host& host, std::string_view id, std::optional<orvex_json::Value> payload, bool activate,
                       std::string_view reason);
// Tells the package serving the tab "open" with the payload `TabLeaves::open_payload` builds.
void announce(Host& host, std::string_view tab_id, std::string_view reason, std::optional<orvex_json::Value> payload);
// Makes the tab the one its host shows: placed, focused when its host is, its package told
// ("tabActivate"), the chrome refreshed. {"tabId", "hostId", "previous"}; "invalid_args" "<id> is
// no tab of any window; wm.tabs.list() names them"; the registry's error.
Result<orvex_json::Value> activate(Host& host, std::string_view tab_id);
// Notes the window's content target as its package's last activated window. Under the caller's lock.
void remember_focus(WindowState& state, std::string_view id);
// Sends the package serving the tab "tabActivate" {"windowId", "hostId", "previous"}.
void tell_activated(Host& host, std::string_view tab_id, std::string_view host_id,
                    const std::optional<std::string>& previous);
// Closes a window or tab: refused "unsaved" when dirty unless forced; a host first promotes its heir.
// {"closed": true, "hostId": the closed window's top-level id when that window still exists, else null}.
Result<orvex_json::Value> close(Host& host, std::string_view id, bool force);
// Nothing when the window may close: forced, unknown, or none of the windows it would close (its
// members in strip order, else itself) is dirty; otherwise "unsaved" "<id> would close <ids> with
// unsaved changes; ...". The registry's error without one.
std::expected<void, ApiError> guard_close(Host& host, std::string_view window_id, bool force);
// True when the window holds unsaved work and its page was asked to confirm the close (the page
// then closes the window itself); false when the close may go on at once, or nothing could ask.
bool ask_before_closing(Host& host, std::string_view id);
// Before a host closes: its heir (the member after it, else before it) becomes the top-level window
// in its place, with its rectangle, stacking, workspace, maximised, gadget and sticky marks, saved
// rectangles, minimum size, focus, private store, sidebar state and owner, and the rest of the strip;
// the heir's views are rebuilt off the calling thread. "internal" "<id> has no other tab";
// "not_found" "no window <id>"; "internal" "the heir vanished"; the registry's error.
std::expected<void, ApiError> promote(Host& host, const WindowInfo& closing_host);
// Heir rebuilds started by `promote` and not yet ended, for tests that wait for them to end.
std::size_t promotions_running();
// After the registry detached and closed a tab: a shown tab's heir is built, placed and told; the
// host's chrome is refreshed. Nothing when the host is gone.
void after_close(Host& host, std::string_view host_id, std::string_view closed_id, bool was_active);
// A package sets its window's title, icon, unsaved flag and restore hint. {"ok": true};
// "invalid_args" "restore is <n> bytes; ..."; "not_found" "no window <id>"; "forbidden" "<id> is not
// a window of <package>"; the registry's error. A refused call changes nothing.
Result<orvex_json::Value> set(Host& host, std::string_view package_id, std::string_view window_id, SetArgs args);
// Runs the page's strip redraw hook in each built content view of the window's strip.
void refresh_chrome(Host& host, std::string_view id);
// {"tabs": [{"id", "title", "dirty", "needsYou"}...], "activeTab", "canNewTab"} of the top-level
// window of `id`; {"tabs": [], "activeTab": null, "canNewTab": false} without a registry or window.
orvex_json::Value chrome(Host& host, std::string_view id);
// The window a package's command is about: "tabId", else "windowId"/"window" (its content target),
// else the package's last activated window, each only when it is the package's.
// {"windowId", "hostId", "caller"}; none without a registry.
std::optional<orvex_json::Value> command_ctx(Host& host, std::string_view package_id, const orvex_json::Value& args,
                                             std::string_view caller);
InputTarget input_target(Host& host, std::string_view package_id, std::optional<std::string_view> window_id);

// ---- command entries: the host and the command's raw arguments ----
// `tabs.activate` {"tabId"}: `activate`.
Result<orvex_json::Value> tabs_activate(Host& host, orvex_json::Value args);
// `tabs.close` {"tabId", "force"}: `close`. Closing a private window waits for the main thread:
// run it off the main thread.
Result<orvex_json::Value> tabs_close(Host& host, orvex_json::Value args);
// `window.close`'s guard {"tabId", "force"}: the decoded arguments when the registry may go on and
// close `tab_id`; the decoding error or `guard_close`'s refusal otherwise.
Result<calls::TabArgs> window_close_guard(Host& host, orvex_json::Value args);
// The shell's `window_close` IPC: true when the close must wait for the page (not forced and
// `ask_before_closing` asked it); false when the top-level window may close now.
bool window_close_waits(Host& host, std::string_view window_id, bool force);

}  // namespace orvex_tabs::windows::tabs::ops
