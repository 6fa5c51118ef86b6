// What background computer use sees of the program's windows: the windows and tabs of a granted
// application (`computer.appListWindows`), a window's screenshot with its numbered elements and
// visible text (`computer.appScreenshot`), a zoomed region of that screenshot (`computer.appZoom`),
// a search of its elements by role and title (`computer.appAxFind`), and why a window's picture
// cannot be taken now (a tab its window is not showing, a window on another workspace).
//
// A screenshot runs the element capture script in the window's pages (content, then frame; a
// terminal's lines from its frame), stores the element list with the frame's size in the caller's
// session before it takes the picture, and adds up to 2,000 characters of the page's visible
// text. Page scripts are awaited one after the other without any lock; the picture is taken on
// the engine's blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/computer-use/computer/target.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::observe {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;

// How much of the page's visible text a screenshot carries.
inline constexpr std::size_t kVisibleText = 2000;

// The script's value, run quietly (no user gesture) in the window's frame page or content page;
// none when the page gave no answer (or the answer had no "value").
orvex_engine::Task<std::optional<orvex_json::Value>> capture(Host& host, std::string window_id, std::string script,
                                                             bool frame);

// `computer.appScreenshot` of the target: {"app", "windowId", "title", "frame", "image", "elements",
// "elementCount", "more"?, "imageNote"?, "visibleText"?, "result"}.
orvex_engine::Task<Result<orvex_json::Value>> screenshot(Host& host, Caller caller, std::string key,
                                                         target::WindowTarget target, orvex_json::Value args);

// `computer.appListWindows`: {"app", "windows": window and tab entries, "result"}.
Result<orvex_json::Value> list_windows(Host& host, std::string_view key, const orvex_json::Value& args);

// Why the window's picture cannot be taken now; none when it can.
std::optional<std::string> not_on_screen(Host& host, std::string_view window_id);

// `computer.appZoom` of the target: {"windowId", "region", "image", "note", "result"}.
orvex_engine::Task<Result<orvex_json::Value>> zoom(Host& host, Caller caller, std::string key,
                                                   target::WindowTarget target, orvex_json::Value args);

// `computer.appAxFind` of the target: {"windowId", "matches", "elements", "result"}.
Result<orvex_json::Value> ax_find(std::string_view key, const target::WindowTarget& target,
                                  const orvex_json::Value& args);

}  // namespace orvex_computer_use::computer::observe

namespace orvex_computer_use::windows::tabs {

// The title shown for a window or tab: the record of what its window shows now, its title when it
// is not blank, else the page title the registry keeps for it; none without either (or without a
// registry).
std::optional<std::string> shown_title(orvex_host::host::Host& host, std::string_view window_id);

}  // namespace orvex_computer_use::windows::tabs
