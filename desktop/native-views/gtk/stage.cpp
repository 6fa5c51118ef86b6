#include "desktop/native-views/gtk/stage.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "desktop/native-views/gtk/halo_gtk.h"

namespace orvex_native_views::gtk {
namespace {

using cursor_overlay::Point;

// A rectangle with each corner rounded by its own radius (0: square), clockwise from top left.
void rounded_path(cairo_t* cr, const Rect& r, double top_left, double top_right, double bottom_right,
                  double bottom_left) {
  constexpr double kQuarter = std::numbers::pi / 2;
  const double x = r.x;
  const double y = r.y;
  const double w = r.width;
  const double h = r.height;
  cairo_new_sub_path(cr);
  if (top_left > 0) {
    cairo_arc(cr, x + top_left, y + top_left, top_left, 2 * kQuarter, 3 * kQuarter);
  } else {
    cairo_move_to(cr, x, y);
  }
  if (top_right > 0) {
    cairo_arc(cr, x + w - top_right, y + top_right, top_right, 3 * kQuarter, 4 * kQuarter);
  } else {
    cairo_line_to(cr, x + w, y);
  }
  if (bottom_right > 0) {
    cairo_arc(cr, x + w - bottom_right, y + h - bottom_right, bottom_right, 0, kQuarter);
  } else {
    cairo_line_to(cr, x + w, y + h);
  }
  if (bottom_left > 0) {
    cairo_arc(cr, x + bottom_left, y + h - bottom_left, bottom_left, kQuarter, 2 * kQuarter);
  } else {
    cairo_line_to(cr, x, y + h);
  }
  cairo_close_path(cr);
}

void rounded_path(cairo_t* cr, const cursor_overlay::RoundedRect& r) {
  rounded_path(cr, r.rect, r.radius, r.radius, r.radius, r.radius);
}

void rectangle(cairo_t* cr, const Rect& r) { cairo_rectangle(cr, r.x, r.y, r.width, r.height); }

}  // namespace

void paint_child(cairo_t* cr, const Child& child, cairo_surface_t* surface) {
  if (child.hidden || surface == nullptr) return;
  if (child.shape && child.shape->kind == cursor_overlay::Mask::Kind::hidden) return;
  const Rect bounds{0, 0, child.frame.width, child.frame.height};
  cairo_save(cr);
  // The layer translation counts dy upwards, as `cursor_overlay::drawn` does.
  const Rect at = cursor_overlay::drawn(child.frame, child.tx, child.ty);
  cairo_translate(cr, at.x, at.y);

  cairo_new_path(cr);
  const double radius = std::max(std::min({child.corner_radius, bounds.width / 2, bounds.height / 2}), 0.0);
  const double top = child.all_corners ? radius : 0;
  rounded_path(cr, bounds, top, top, radius, radius);
  cairo_clip(cr);

  if (child.clip) {
    cairo_new_path(cr);
    rectangle(cr, *child.clip);
    cairo_clip(cr);
  }
  const cursor_overlay::FadeBand* fade = nullptr;
  if (child.shape && child.shape->kind == cursor_overlay::Mask::Kind::shape) {
    // The body with every hole cut out: even-odd filling of one path.
    cairo_new_path(cr);
    rounded_path(cr, child.shape->body);
    for (const cursor_overlay::RoundedRect& hole : child.shape->holes) rounded_path(cr, hole);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    if (child.shape->fade) fade = &*child.shape->fade;
  }

  cairo_set_source_surface(cr, surface, 0, 0);
  if (fade == nullptr) {
    cairo_paint(cr);
  } else {
    // Above the band nothing shows; across it the page fades in; below it the page is opaque.
    const Rect& g = fade->gradient;
    cairo_save(cr);
    cairo_new_path(cr);
    rectangle(cr, g);
    cairo_clip(cr);
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, g.y, 0, g.y + g.height);
    for (const auto& stop : cursor_overlay::FadeBand::kStops) {
      cairo_pattern_add_color_stop_rgba(ramp, stop.location, 0, 0, 0, stop.alpha);
    }
    cairo_mask(cr, ramp);
    cairo_pattern_destroy(ramp);
    cairo_restore(cr);
    if (fade->opaque.width > 0 && fade->opaque.height > 0) {
      cairo_save(cr);
      cairo_new_path(cr);
      rectangle(cr, fade->opaque);
      cairo_clip(cr);
      cairo_paint(cr);
      cairo_restore(cr);
    }
  }
  cairo_restore(cr);
}

void paint_underlay(cairo_t* cr, const Underlay& underlay) {
  const Rect& c = underlay.container;
  const Rect window{c.x + underlay.window.x, c.y + underlay.window.y, underlay.window.width, underlay.window.height};
  halo::paint(cr, c, window, underlay.shadows, underlay.window_corner);
}

Point to_child(const Child& child, Point stage_point) {
  const Point p = cursor_overlay::unshifted(stage_point, child.dx, child.dy);
  return Point{p.x - child.frame.x, p.y - child.frame.y};
}

Point to_stage(const Child& child, Point child_point) {
  return Point{child_point.x + child.frame.x + child.dx, child_point.y + child.frame.y - child.dy};
}

std::optional<Picked> pick(const std::vector<std::unique_ptr<Child>>& children, Point point) {
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    Child& child = **it;
    if (child.hidden || child.click_through || child.own_window) continue;
    const Point local = to_child(child, point);
    if (!cursor_overlay::inside(Rect{0, 0, child.frame.width, child.frame.height}, local)) continue;
    if (child.hit_shape && !cursor_overlay::hits(*child.hit_shape, local)) continue;
    return Picked{&child, local};
  }
  return std::nullopt;
}

NativeView native_view_of(const Child& child, std::uint64_t order) {
  NativeView out;
  out.label = child.label;
  out.hit = child.frame;
  out.drawn = cursor_overlay::drawn(child.frame, child.tx, child.ty);
  if (child.clip) {
    out.visible = Rect{out.drawn.x + child.clip->x, out.drawn.y + child.clip->y, child.clip->width,
                       child.clip->height};
  } else if (child.shape && child.shape->kind == cursor_overlay::Mask::Kind::hidden) {
    out.visible = Rect{out.drawn.x, out.drawn.y, 0, 0};
  } else if (child.shape && child.shape->kind == cursor_overlay::Mask::Kind::shape) {
    out.visible = out.drawn;  // the shape's mask covers the view's bounds
  }
  out.hidden = child.hidden;
  out.order = order;
  return out;
}

}  // namespace orvex_native_views::gtk
