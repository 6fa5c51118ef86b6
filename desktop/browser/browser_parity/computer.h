// The `computer` browser tool: one action on one tab of the caller's group, addressed as a person
// acts on a screen (a screenshot, a click at a point, keys, typing, a scroll, a drag, a wait).
// Here are the entry with its order of checks, the small actions and the tail every acting answer
// gets, and the small decisions: action names, which actions need which permission on a tab that
// is not showing, which are clicks, whether a click opens a link in a tab that comes to the
// front, and the password refusal. Screenshots, pointer actions and keys have files of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/browser_parity/args.h"
#include "desktop/host/host.h"
#include "desktop/tabs/offscreen.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::computer {

using orvex_wm_types::error::ApiError;
using Action = orvex_tabs::windows::tabs::offscreen::Action;

// "password_refused" "typing into a password field is refused outside the person's own machine
// (localhost, *.test). Ask the person to type it themselves."
ApiError password_refused();

// The action name trimmed, each ASCII capital written as "_" and its lower-case letter
// ("leftClick" → "left_click", "LeftClick" → "_left_click").
std::string normalise(std::string_view action);

// The permission a normalised action needs on a tab that is not showing: capture for "screenshot"
// and "zoom"; input for the clicks, "left_click_drag", "type", "key", "hover" and "scroll"; none
// for the rest.
std::optional<Action> card_for(std::string_view action);

// "left_click", "right_click", "double_click", "triple_click".
bool is_click(std::string_view action);

// For a "left_click" with "meta" among the (normalised) modifiers the link opens in a new tab:
// whether that tab comes to the front ("shift" held too). None for any other click.
std::optional<bool> link_tab_front(std::string_view action, const std::vector<std::string>& modifiers);

// The longest "wait", in seconds; a scroll tick in CSS pixels; the most ticks.
inline constexpr double kMaxWait = 10;
inline constexpr double kTick = 100;
inline constexpr double kMaxTicks = 10;

// `browser.computer`, in this order, the first failure answering: the action normalised; the tab
// ("computer needs a tabId"; resolved in the caller's group); "wait" (0 to 10 s, nothing else
// checked); an unknown action; the summary; the chords of "key"; the site check; for a click the
// live page and its target (a file target refused); the off-screen permission; the live page; the
// action. An acting action's answer then gets its caption and audit record (with a summary), a
// frame of the tab's recording, and "tabId", "action" and "ok": true.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> run(orvex_host::host::Host& host,
                                                                         orvex_wm_types::caller::Caller caller,
                                                                         bool batch, args::ComputerArgs args);

}  // namespace orvex_browser::browser_parity::computer
