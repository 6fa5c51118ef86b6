// Focus mode: every other window of the current workspace folded into a gadget card, the cards
// lined up in a strip along one side, and the focused window moved or narrowed beside the strip
// when it is in the way. Leaving puts every window back as it was: rectangle, card or not,
// maximised or not.
//
// Focus mode is held per workspace (the active workspace id, the empty text when none is active),
// in memory only. The records have their own mutex, held only to look one up, store or remove it:
// never while windows are folded, placed or restored, and never with the registry locked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/canvas/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_canvas::windows::focus_mode {

using orvex_wm_types::error::Result;

// The gap between cards and from the area's edges, and the width a focused window moved beside
// the strip keeps at least (unless the area is narrower or the window already was).
inline constexpr double kGap = 16;
inline constexpr double kReferenceWidth = 480;

// One window as it was when focus mode began.
struct Kept {
  std::string id;
  WindowRect rect;  // a maximised window: the rectangle it un-maximises to
  bool maximized = false;
  bool gadget = false;  // already a card
  friend bool operator==(const Kept&, const Kept&) = default;
};

// One workspace's focus mode: the window kept open and every window of the workspace, the focused
// one included, in registry order.
struct Focus {
  std::string focused;
  std::vector<Kept> kept;
};

// Where the cards go, and the focused window's new rectangle when it has to move.
struct Plan {
  std::vector<WindowRect> cards;
  std::optional<WindowRect> focused;
};

// `window.focusMode` {on?}: on true enters, false leaves, absent or null toggles; any other `on`
// is "invalid_args" "on is true, false or left out, not <the value as JSON>".
Result<orvex_json::Value> command(Host& host, orvex_json::Value args);

// Whether the current workspace is in focus mode.
bool is_on(Host& host);

// {"on": true, "focused", "folded", "cards"}; {"on": true, "focused", "folded": []} when already
// on; {"on": false, "reason"} when no window has the focus. An error folding or placing a window
// is answered and leaves no focus record (what was folded stays folded).
Result<orvex_json::Value> enter(Host& host);

// The card rectangles (one per card, in order) along the side away from the focused window, from
// the main window's viewport.
Result<Plan> plan(Host& host, std::string_view focused, const std::vector<std::string>& cards);

// {"on": false, "restored": [ids]}; "restored" is empty when focus mode was not on.
orvex_json::Value exit(Host& host);

// Puts the windows back as saved: a window gone is skipped, and so is a card unfolded meanwhile;
// the ids of the windows put back, in saved order.
std::vector<std::string> restore(Host& host, const std::vector<Kept>& kept);

// Forgets every focus record (tests and benchmarks that reuse the process).
void reset_for_tests();

}  // namespace orvex_canvas::windows::focus_mode
