// Gadget cards: a window folded down to a small card (at most 299 × 199 points) that keeps its
// place on the canvas and remembers the rectangle it unfolds to. A tab folds its host window.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/canvas/windows.h"
#include "libs/platform/json/value.h"

namespace orvex_canvas::windows::gadget {

// A card's size lies between these, from the window's smallest size.
inline constexpr double kCardMinWidth = 260;
inline constexpr double kCardMaxWidth = 299;
inline constexpr double kCardMinHeight = 150;
inline constexpr double kCardMaxHeight = 199;

// The card size of a window whose smallest size is (width, height).
std::pair<double, double> card_size(double min_width, double min_height);

// `window.gadget` {windowId?, on?}: {"windowId": the top-level id, "gadget": the new state};
// {"windowId": null, "gadget": false} when no window is given and none has the focus.
std::expected<orvex_json::Value, ApiError> command(Host& host, orvex_json::Value args);

// Folds or unfolds the window's top-level window; the new state. Asking for the state it is in
// changes nothing (no push).
std::expected<bool, ApiError> set_gadget(Host& host, std::string_view id, Want want);

// The registry's focused window; none without a registry.
std::optional<std::string> focused(Host& host);

// Marks the window as a card that unfolds to `unfolded` (replacing any earlier one), and caps its
// present size to a card's, as reopening saved windows needs. Nothing without a registry.
void adopt(Host& host, std::string_view id, const WindowRect& unfolded);

}  // namespace orvex_canvas::windows::gadget
