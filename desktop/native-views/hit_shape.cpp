#include "desktop/native-views/hit_shape.h"

#include <algorithm>

namespace orvex_native_views::cursor_overlay {

bool inside(const Rect& rect, Point point) {
  return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

bool hits(const HitShape& shape, Point point) {
  if (!inside(shape.body, point)) return false;
  return std::none_of(shape.holes.begin(), shape.holes.end(), [&](const Rect& hole) { return inside(hole, point); });
}

Point unshifted(Point point, double dx, double dy) { return {point.x - dx, point.y + dy}; }

Rect drawn(const Rect& frame, double dx, double dy) { return {frame.x + dx, frame.y - dy, frame.width, frame.height}; }

double body_radius(const Rect& body, double radius) {
  return std::max(std::min({radius, body.width / 2, body.height / 2}), 0.0);
}

double hole_radius(const Rect& hole) { return std::max(std::min(hole.height / 2, hole.width / 2), 0.0); }

FadeBand fade_band(const Rect& bounds, const Rect& fade) {
  const double fade_bottom = fade.y + fade.height;
  return FadeBand{
      .gradient = fade,
      .opaque = {std::min(bounds.x, fade.x), fade_bottom, std::max(bounds.width, fade.width),
                 std::max(bounds.y + bounds.height - fade_bottom, 0.0)},
  };
}

Mask mask_for(const PageShape& shape, const Rect& bounds) {
  Mask mask;
  if (!shape.body) return mask;
  const Rect& body = *shape.body;
  if (body.width <= 0 || body.height <= 0) {
    mask.kind = Mask::Kind::hidden;
    return mask;
  }
  mask.kind = Mask::Kind::shape;
  mask.body = {body, body_radius(body, shape.radius)};
  for (const Rect& hole : shape.holes) {
    if (hole.width > 0 && hole.height > 0) mask.holes.push_back({hole, hole_radius(hole)});
  }
  if (shape.fade) mask.fade = fade_band(bounds, *shape.fade);
  return mask;
}

}  // namespace orvex_native_views::cursor_overlay
