// Where a point of a window lands: the frame or the page, and in whose coordinates.
//
// Every workbench window is two web views: the frame, which draws the title band, the borders,
// the controls and the tab strip, and the content view, which shows the page. Page-script input
// names a point of a window in CSS pixels from the top left of its page (a window point: points in
// the title band have a negative y). These helpers decide which of the two views a point belongs
// to, convert it into that view's own coordinates, map it onto the canvas for the agent cursor,
// check that it lies on the window at all, and remember per window which view last took pointer
// input, so that later keys go to the same one.
//
// Layers are booleans: true is the frame layer, false the content layer. Every operation that
// takes a host asks the window registry for the window's placement afresh
// (`orvex_windows::windows::content_placement`); a window without a placement keeps its points
// as they are and takes every finite point.
//
//   auto [at, frame] = light::layer_at(host, "w1", 12, -20);  // frame, measured from its top left
//   light::remember_layer("w1", frame);
//
// Any thread.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "desktop/computer-use/input/cursor.h"
#include "desktop/wm-types/error.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::input::light {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;

// A point in some layer's coordinates, or on the canvas (where the agent cursor shows it).
using Point = CanvasPoint;

// A point converted into the coordinates of the layer it belongs to.
struct LayerPoint {
  Point at;
  bool frame = false;
  friend bool operator==(const LayerPoint&, const LayerPoint&) = default;
};

// Both coordinates finite ("invalid_args" "coordinates must be finite"), and, when the window has
// a placement, the point inside its frame, edges included ("point_out_of_bounds" "(<x>, <y>) is
// outside window <id>: its page is <w>×<h>, and the frame reaches <band>px above it").
std::expected<void, ApiError> ensure_on_window(Host& host, std::string_view window_id, double x, double y);

// True (frame) for every point of a window too small to show a page, and for a point inside the
// frame but not inside the page; false (content) otherwise, and without a placement.
bool layer_of(Host& host, std::string_view window_id, double x, double y);

// The layer of the point and the point in that layer's coordinates: a frame point measured from
// the frame's top left, a content point unchanged.
LayerPoint layer_at(Host& host, std::string_view window_id, double x, double y);

// The window point in the coordinates of the given layer.
Point point_in(Host& host, std::string_view window_id, bool frame, double x, double y);

// A point measured from the frame's top left as a window point (the inverse of `point_in` with the
// frame layer).
Point frame_to_content(Host& host, std::string_view window_id, double x, double y);

// The window point on the canvas; none without a placement.
std::optional<Point> overlay_canvas(Host& host, std::string_view window_id, double x, double y);

// Remembers the layer of the window's last pointer input (a process-wide map).
void remember_layer(std::string_view window_id, bool frame);
// Drops what was remembered for the window (it closed).
void forget_layer(std::string_view window_id);

// The layer remembered for the window; false (content) when none was.
bool key_layer(std::string_view window_id);

}  // namespace orvex_computer_use::input::light
