// The small decisions of the `computer` browser tool: its action names, which actions need which
// permission on a tab that is not showing, which are clicks, whether a click opens a link in a
// tab that comes to the front, and the password refusal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tabs/offscreen.h"
#include "desktop/wm-types/error.h"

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

}  // namespace orvex_browser::browser_parity::computer
