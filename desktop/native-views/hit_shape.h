// The geometry under shaped and shifted pages: where a shaped page takes clicks, which point of a
// shifted page a click reaches, and the mask that `shape_page` draws (a rounded body with pill
// holes and an optional fade band), as data the GTK layer draws and hit-tests with.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "desktop/native-views/api.h"

namespace orvex_native_views::cursor_overlay {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Half-open: x in [left, left + width), y in [top, top + height).
bool inside(const Rect& rect, Point point);

// Whether a point (in points of the view, origin at its top left) is inside the body and in no hole.
bool hits(const HitShape& shape, Point point);

// The point of a view's own (unshifted) area that a click at `point` reaches when the view draws
// moved by the draw offset (dx, dy), which counts as the layer translation does: dx to the right,
// dy upwards. In top-left coordinates that is (x - dx, y + dy).
Point unshifted(Point point, double dx, double dy);

// Where a drawn rectangle lies for a view at `frame` moved by the layer translation (dx, dy):
// (x + dx, y - dy, width, height).
Rect drawn(const Rect& frame, double dx, double dy);

// ---- the mask of `shape_page` ----

// A rounded rectangle of a mask path.
struct RoundedRect {
  Rect rect;
  double radius = 0;
  friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};

// The body's corner radius: max(min(radius, width / 2, height / 2), 0).
double body_radius(const Rect& body, double radius);
// A hole's corner radius, a pill: max(min(height / 2, width / 2), 0).
double hole_radius(const Rect& hole);

// The fade band: a vertical gradient over the fade rectangle, then an opaque band from its lower
// edge to the bottom of the view.
struct FadeBand {
  struct Stop {
    double alpha = 0;
    double location = 0;
    friend bool operator==(const Stop&, const Stop&) = default;
  };
  // Alpha 0.03, 0.22 and 1.0 at 0, 0.55 and 1, from the fade's top edge to its lower edge.
  static constexpr std::array<Stop, 3> kStops{{{0.03, 0.0}, {0.22, 0.55}, {1.0, 1.0}}};
  Rect gradient;  // the fade rectangle
  // x = min(bounds x, fade x), y = fade's lower edge, width = max(bounds width, fade width),
  // height = max(bounds' lower edge - fade's lower edge, 0).
  Rect opaque;
  friend bool operator==(const FadeBand&, const FadeBand&) = default;
};

FadeBand fade_band(const Rect& bounds, const Rect& fade);

// What the mask of a page shape is, in the view's bounds.
struct Mask {
  enum class Kind : std::uint8_t {
    none,    // no body: the whole view shows
    hidden,  // a body with a side of 0 or less: nothing shows
    shape,   // the body with the holes cut out (even-odd), faded when `fade` is there
  };
  Kind kind = Kind::none;
  RoundedRect body;
  std::vector<RoundedRect> holes;  // those with both sides above 0, in order
  std::optional<FadeBand> fade;
  friend bool operator==(const Mask&, const Mask&) = default;
};

Mask mask_for(const PageShape& shape, const Rect& bounds);

}  // namespace orvex_native_views::cursor_overlay
