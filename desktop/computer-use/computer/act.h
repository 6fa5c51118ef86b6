// The small decisions the background pointer and typing commands share: their `button`, `count`
// and drag-path arguments, the refusal of a call without a target, which of a window's two web
// views (the frame with the window's chrome, or the content with its page) an action aims at, and
// the conversion of a target into what page-script input needs and of a point back into the
// caller's screenshot coordinates.
//
// Screenshot points are logical points from the top left of the window's frame; window points are
// measured from the top left of its page. The window's placement is read afresh on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/computer-use/computer/elements.h"
#include "desktop/computer-use/input/cursor.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

namespace fields {

// What a field operation acts on: an element of the window's last capture (its slot in
// `window.__wmCU`), a point in the page's viewport, or whatever has the focus.
struct Pick {
  std::optional<std::uint64_t> slot;
  std::optional<input::CanvasPoint> point;
  bool focused = false;

  // "{ slot: 3, x: 120, y: 64.5, focused: false }", numbers in their shortest plain form.
  std::string js() const;
  friend bool operator==(const Pick&, const Pick&) = default;
};

}  // namespace fields

namespace act {

inline constexpr std::size_t kMinPathPoints = 2;
inline constexpr std::size_t kMaxPathPoints = 20;

// The element that has the focus (`target: "focused"`).
struct Focused {
  friend bool operator==(const Focused&, const Focused&) = default;
};
// A screenshot point, an element of the window's element list, or the focused element.
using Target = std::variant<input::CanvasPoint, elements::Element, Focused>;

// The window an action goes to; terminal, viewer and editor windows are drawn by their frame alone.
struct Window {
  std::string id;
  bool frame_only = false;
};

// "left" for none, a non-text or "left"; "menu_refused" for "right" (a context menu); "invalid_args"
// for any other text.
Result<std::string> button_arg(const orvex_json::Value& args);
// 1 for none or null; 1, 2 or 3 as given; "invalid_args" otherwise (0, 4, 2.5, 2.0, "2", true).
Result<int> count_arg(const orvex_json::Value& args);
// "invalid_args" "no target: pass coordinate or elementIndex from a screenshot, or target: \"focused\"".
ApiError no_target();
// `path` (2 to 20 points) or `coordinate` and `toCoordinate`; each point [x, y], finite and not
// negative.
Result<std::vector<input::CanvasPoint>> drag_points(const orvex_json::Value& args);

// The layer (true: the frame) the target is on.
bool layer_for(orvex_host::host::Host& host, const Window& window, const Target& target);
// What page-script input acts on: the focused element, or the target's point (an element's
// centre, with its slot), as a window point unless the layer is the frame's.
fields::Pick pick(orvex_host::host::Host& host, const Window& window, bool frame, const Target& target);
// A point in the layer's coordinates back in screenshot coordinates.
input::CanvasPoint from_layer(orvex_host::host::Host& host, const Window& window, bool frame, input::CanvasPoint at);

}  // namespace act

}  // namespace orvex_computer_use::computer
