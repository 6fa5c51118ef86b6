// Browser tabs: a browser window keeps its pages as tabs. The page a new tab starts on, the page
// titles pages report, the strip a browser window shows, adding a page as a tab right after
// another, where a page's request for a new window goes, the browser key shortcuts, the keyboard's
// new tab with the address field selected, and a restored tab's saved title.
//
// The window registry reaches this through its tab and browser slots (see window_leaves.h). The
// slots for page and key events are called from the registry's event handlers, which must not be
// kept waiting: they decide under the registry lock and hand the action to an engine task.
// `strip` and `shown` run with the registry and sidebars locks already held and take none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shared/model/window.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::browser {

using orvex_desktop_model::TabStrip;
using orvex_desktop_model::WindowInfo;
using orvex_host::host::Host;
using orvex_tabs::windows::tabs::sidebar::Sidebars;
using orvex_windows::windows::WindowState;
using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

inline constexpr std::string_view kLogTarget = "orvex_tabs::windows::tabs::browser";
// A browser window holds at most this many members, itself counted.
inline constexpr std::size_t kTabLimit = 8;
// Selects the address field of a window's frame page.
inline constexpr std::string_view kFocusAddressScript =
    "(function(){var a=document.querySelector('input[aria-label=\"Address\"]');if(a){a.focus();a.select();}})()";

// Where a page's request for a new window goes: a tab of `host` right after `after`, a new
// browser window, or the registry's own popup handling.
struct NewWindowRoute {
  enum class Kind : std::uint8_t { Tab, Window, Popup };
  Kind kind = Kind::Popup;
  std::string host;   // Tab only
  std::string after;  // Tab only

  static NewWindowRoute tab(std::string host, std::string after) {
    return {Kind::Tab, std::move(host), std::move(after)};
  }
  static NewWindowRoute window() { return {Kind::Window, {}, {}}; }
  static NewWindowRoute popup() { return {Kind::Popup, {}, {}}; }
  friend bool operator==(const NewWindowRoute&, const NewWindowRoute&) = default;
};
// "Tab { host: w1, after: p2 }", "Window", "Popup".
std::string debug_form(const NewWindowRoute& route);

// A browser key shortcut.
struct Key {
  enum class Kind : std::uint8_t { New, Close, Step, Index, Address, Sidebar, Reload };
  Kind kind = Kind::New;
  std::int64_t step = 0;    // Step only: +1 or -1
  std::uint64_t index = 0;  // Index only: 0-based position in the strip

  friend bool operator==(const Key&, const Key&) = default;
};
// "New", "Step(-1)", "Index(2)", ...
std::string debug_form(const Key& key);

// The page a new browser tab opens on: the trimmed "url" of the params when it is non-blank text,
// else "about:blank".
std::string new_tab_url(const std::optional<orvex_json::Value>& params);

// A page reported its title: stored trimmed in the registry's page map (blank clears it), and the
// UI state pushed after the lock is released, only when the title changed. Nothing without a
// registry.
void set_page_title(Host& host, std::string_view id, std::string_view title);

// The strip a top-level browser window shows; none for any other window. Members missing from
// the registry are left out. Under the caller's registry and sidebars locks.
std::optional<TabStrip> strip(const WindowState& state, const Sidebars& sidebars, const WindowInfo& window);
// Dresses a record about to reach the UI: its strip, and the url and comments of the tab a host
// shows. Under the caller's registry and sidebars locks.
void shown(const WindowState& state, const Sidebars& sidebars, WindowInfo& window);

// Opens `url` as a tab of `host_id` (not shown), moved right after the member `after` when that is
// in the strip, then shown (`activate`) or left behind with the UI state pushed. `open_in`'s,
// the move's and the activation's errors are the answer; the tab stays when a later step fails.
Result<ops::Opened> open(Host& host, std::string_view host_id, std::string_view url,
                         std::optional<std::string_view> after, bool activate, std::string_view opener);

// Where the request of the page of `opener` for a new window at `url` goes. Under the caller's lock.
NewWindowRoute route_new_window(const WindowState& state, std::string_view opener, std::string_view url, bool sized);
// True: left to the registry's popup handling. False: taken here (opened by an engine task; a tab
// comes to the front unless Ctrl is held without Shift), or no registry to look at.
bool on_new_window(Host& host, std::string_view opener, std::string_view url, bool sized);

// The shortcut of a normalised chord: "ctrl+t", "ctrl+w", "ctrl+tab", "ctrl+shift+tab",
// "ctrl+1".."ctrl+9", "ctrl+l", "cmd+s" (the Super key), "ctrl+r"; none for anything else.
std::optional<Key> key_of(std::string_view chord);
// Whether a browser window with `members` members takes the key.
bool key_taken(const Key& key, std::size_t members);
// Only the sidebar key is claimed before the key map: `on_key`'s answer for it, else false.
bool claims_before_keymap(Host& host, std::string_view chord);
// True when the browser window holding the keyboard takes the key; its action runs on an engine
// task. False for any other window, a key it does not take, or nowhere to run the action.
bool on_key(Host& host, std::string_view chord);

// A blank tab right after the one the window of `id` shows, shown, with the address field selected.
orvex_engine::Task<Result<orvex_json::Value>> new_tab(Host& host, std::string id);
// Shows the window's sidebar (when it is not docked) and selects the address field of its frame:
// null; "not_found" "<id> has no frame"; "internal" when the page script fails; the registry's or
// the sidebars' error.
orvex_engine::Task<Result<orvex_json::Value>> focus_address(Host& host, std::string id);

// A restored tab shows its saved title until its page reports one: a non-blank title is stored as
// given in the page map. No push: the restore pushes once at its end.
void restore_title(Host& host, std::string_view tab_id, const std::optional<std::string>& title);

// Page requests and keys handed to the engine and not yet ended, for tests that wait for them.
std::size_t background_running();

}  // namespace orvex_tabs::windows::tabs::browser
