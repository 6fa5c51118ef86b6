// The tab commands of a window's chrome: what the frame page asks of the window's tabs (show one,
// close one, open a new one, move one, open or close the sidebar, pass a press on the title band
// on to the page). Each checks first that the calling page may address the window, then acts on
// the window's host, so a command sent for a tab acts on its host's strip; the member meant is
// named by `pick` (strips.h).
//
// Unlike the command API, these answer a JSON value on success and one line of text on failure:
// "forbidden: " and the caller refusal's text, an `ApiError` as "<code>: <message>", or one of
// `tab_new`'s fixed refusals. They take no lock of their own. Closing a private window and
// placing views wait for the main thread: call them off it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/tabs/strips.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::tab_commands {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;

// A command's answer: JSON, or one line of text.
using Answer = std::expected<orvex_json::Value, std::string>;

inline constexpr std::string_view kLogTarget = "orvex_tabs::tab_commands";
inline constexpr std::string_view kWindowFull = "refused: this window is full";
inline constexpr std::string_view kPackageRefusesNewTab =
    "refused: this window's package does not let the person open tabs, or it is full";

// The top-level window of `window_id` when the page labelled `caller` may address it (a window's
// content page only its own window, every other page any window); otherwise "forbidden: " and the
// refusal's text, logged at warning level as "tab command refused: " and that text.
std::expected<std::string, std::string> own_host(Host& host, std::string_view caller, std::string_view window_id);

// "<code>: <message>".
std::string said(const ApiError& error);

// Toggles the sidebar when `toggle` is true, else opens or closes it when `open` is given; else
// changes nothing and answers {"windowId": host id}. The sidebar's error otherwise.
std::expected<orvex_json::Value, ApiError> sidebar_call(Host& host, std::string_view host_id,
                                                        std::optional<bool> toggle, std::optional<bool> open);

// Shows the member `pick` names: {"tabId", "hostId", "previous"}.
Answer tab_activate(Host& host, std::string_view caller, std::string_view window_id,
                    std::optional<std::string_view> tab_id, std::optional<std::int64_t> step,
                    std::optional<std::uint64_t> index);
// Closes the tab given, else the shown member (refused "unsaved: ..." unless `force` is true);
// {"closed": false} and nothing closed for a window without tabs.
Answer tab_close(Host& host, std::string_view caller, std::string_view window_id,
                 std::optional<std::string_view> tab_id, std::optional<bool> force);
// A browser window under 8 members gets a blank tab after the shown one ({"hostId"}); another
// window one its package opens ({"tabId", "hostId"}) when its chrome may open tabs. Otherwise
// `kWindowFull` or `kPackageRefusesNewTab`.
orvex_engine::Task<Answer> tab_new(Host& host, std::string caller, std::string window_id);
// Moves a member of this window within it, or out into a window of its own with `new_window`
// true, as the person would (the package's reorder and detach permissions apply):
// {"tabId", "hostId", "index"}.
Answer tab_move(Host& host, std::string_view caller, std::string_view window_id, std::string_view tab_id,
                std::optional<std::uint64_t> index, std::optional<bool> new_window);
// `sidebar_call` on the window's host.
Answer tab_sidebar(Host& host, std::string_view caller, std::string_view window_id, std::optional<bool> toggle,
                   std::optional<bool> open);
// The person pressed the title band of a browser window at (x, y) of its frame: when the
// band-press ledger holds that press as the person's own, the shown member's content view takes
// the keyboard and the page is clicked at the matching point of its content; the click's answer.
// "not_the_persons_click: ..." for a press posted by a program or not seen at all.
orvex_engine::Task<Answer> tab_page_click(Host& host, std::string caller, std::string window_id, double x, double y);

}  // namespace orvex_tabs::tab_commands
