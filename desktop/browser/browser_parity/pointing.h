// The pointer actions of the browser computer tool: the four clicks, the drag and the point they
// (and "hover") aim at.
//
// A click with modifier keys is dispatched by the page bridge as pointer and mouse events carrying
// the modifier flags; one without goes through the desktop's input into the tab's page. A ⌘-click
// on a web link opens the link in a new tab of the same window instead. Every click and drag runs
// armed: for 1.5 s the page refuses to open the native file picker, and the answer tells of a
// JavaScript dialog the action opened and of a navigation it caused.
#pragma once

#include <string>
#include <string_view>

#include "desktop/browser/browser_parity/args.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::computer {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

// How long a click or drag keeps the native file picker refused.
inline constexpr std::int64_t kArmMs = 1500;
inline constexpr std::uint32_t kDragSteps = 20;
inline constexpr std::string_view kDialogNote =
    "the page opened a JavaScript dialog, which this browser answers by itself (OK for an alert, Cancel for a "
    "confirm, nothing for a prompt). If that mattered, tell the person.";

// Where an action aims, in viewport CSS pixels, and whether a file input (or its label) is there.
struct Target {
  args::Point at;
  bool file = false;
};

// The centre of `ref`'s element (scrolled into view when it is not), which wins over
// `coordinate`, or `coordinate` itself; "invalid_args" "<action> needs a ref or a coordinate"
// without either; the page's errors.
orvex_engine::Task<Result<Target>> target(Host& host, std::string tab_id, const args::ComputerArgs& args,
                                          std::string_view action);

// Runs `action` armed: {"result": its answer, "dialog"?, "note"?, "navigated"?}.
// "native_picker_refused" when the page refused a picker meanwhile (the action has happened).
orvex_engine::Task<Result<orvex_json::Value>> guarded(Host& host, std::string tab_id,
                                                      orvex_engine::Task<Result<orvex_json::Value>> action);

// The click `action` at `at` (the target resolved and checked before): the guarded answer with
// "at" and "ref" (when given), or, for a ⌘-click on a web link, the link-tab answer.
orvex_engine::Task<Result<orvex_json::Value>> click(Host& host, Caller caller, std::string tab_id,
                                                    const args::ComputerArgs& args, std::string action,
                                                    args::Point at);

// The link under `at` opened in a new tab of the tab's window (in front or behind) and added to
// the caller's group: {"at", "openedTab": {"tabId", "hostId", "url", "background"}, "ref"?}. None
// when no web link is there (or it is a download), so the click goes to the page.
orvex_engine::Task<Result<std::optional<orvex_json::Value>>> link_tab(Host& host, const Caller& caller,
                                                                      std::string tab_id, args::Point at,
                                                                      bool front,
                                                                      const std::optional<std::string>& ref);

// "left_click_drag" from `startCoordinate` to `coordinate` in 20 steps: the guarded answer with
// "from" and "to".
orvex_engine::Task<Result<orvex_json::Value>> drag(Host& host, std::string tab_id, const args::ComputerArgs& args);

// {"x", "y"}.
orvex_json::Value point_json(args::Point at);

}  // namespace orvex_browser::browser_parity::computer
