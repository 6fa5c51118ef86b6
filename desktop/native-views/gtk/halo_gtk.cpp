#include "desktop/native-views/gtk/halo_gtk.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace orvex_native_views::gtk::halo {

namespace {

double corner(double cap, double width, double height) { return std::max(std::min({cap, width / 2, height / 2}), 0.0); }

void rounded_path(cairo_t* cr, const Rect& r, double radius) {
  constexpr double kQuarter = std::numbers::pi / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -kQuarter, 0);
  cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, kQuarter);
  cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, kQuarter, 2 * kQuarter);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

Rect grown(const Rect& r, double by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// One pass of a box blur of radius `r` over an 8-bit mask: `lines` lines of `length` samples, a line
// starting `line_step` bytes after the one before and its samples `step` bytes apart.
void box_pass(std::vector<std::uint8_t>& data, int lines, int length, int line_step, int step, int r) {
  std::vector<std::uint32_t> prefix(static_cast<std::size_t>(length) + 1);
  for (int line = 0; line < lines; ++line) {
    const std::size_t base = static_cast<std::size_t>(line) * static_cast<std::size_t>(line_step);
    prefix[0] = 0;
    for (int i = 0; i < length; ++i) {
      prefix[static_cast<std::size_t>(i) + 1] =
          prefix[static_cast<std::size_t>(i)] + data[base + static_cast<std::size_t>(i) * static_cast<std::size_t>(step)];
    }
    const std::uint32_t width = static_cast<std::uint32_t>(2 * r + 1);
    for (int i = 0; i < length; ++i) {
      const int lo = std::max(i - r, 0);
      const int hi = std::min(i + r + 1, length);
      // Samples beyond the edge count as empty, so the shadow fades out there too.
      const std::uint32_t sum = prefix[static_cast<std::size_t>(hi)] - prefix[static_cast<std::size_t>(lo)];
      data[base + static_cast<std::size_t>(i) * static_cast<std::size_t>(step)] =
          static_cast<std::uint8_t>((sum + width / 2) / width);
    }
  }
}

// Blurs an A8 surface about like a Gaussian of standard deviation `blur / 2`: three box passes each way.
void blur_mask(cairo_surface_t* mask, double blur) {
  const double sigma = blur / 2;
  // The width of each of three box passes whose sum spreads like that Gaussian.
  const double box = std::sqrt(12 * sigma * sigma / 3 + 1);
  const int r = static_cast<int>(std::lround((box - 1) / 2));
  if (r < 1) return;
  cairo_surface_flush(mask);
  const int w = cairo_image_surface_get_width(mask);
  const int h = cairo_image_surface_get_height(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  std::uint8_t* pixels = cairo_image_surface_get_data(mask);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
  std::copy(pixels, pixels + data.size(), data.begin());
  for (int pass = 0; pass < 3; ++pass) {
    box_pass(data, h, w, stride, 1, r);
    box_pass(data, w, h, 1, stride, r);
  }
  std::copy(data.begin(), data.end(), pixels);
  cairo_surface_mark_dirty(mask);
}

}  // namespace

void paint(cairo_t* cr, const Rect& bounds, const Rect& window, std::span<const Shadow> shadows, double window_corner) {
  if (!(bounds.width > 0) || !(bounds.height > 0) || !(window.width > 0) || !(window.height > 0)) return;
  const int w = static_cast<int>(std::ceil(bounds.width));
  const int h = static_cast<int>(std::ceil(bounds.height));
  cairo_save(cr);
  // Everything inside the bounds but outside the window's own rounded rectangle (even-odd).
  cairo_new_path(cr);
  cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
  rounded_path(cr, window, corner(window_corner, window.width, window.height));
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr);
  for (const Shadow& shadow : shadows) {
    const Rect shape = grown(window, shadow.grow);
    const double radius = corner(shadow.corner_cap, shape.width, shape.height);
    cairo_set_source_rgba(cr, shadow.red, shadow.green, shadow.blue, shadow.alpha);
    if (!(shadow.blur > 0)) {
      cairo_new_path(cr);
      rounded_path(cr, shape, radius);
      cairo_fill(cr);
      continue;
    }
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(mask);
      continue;
    }
    cairo_t* mc = cairo_create(mask);
    cairo_translate(mc, -bounds.x, -bounds.y);
    rounded_path(mc, shape, radius);
    cairo_fill(mc);
    cairo_destroy(mc);
    blur_mask(mask, shadow.blur);
    cairo_mask_surface(cr, mask, bounds.x, bounds.y);
    cairo_surface_destroy(mask);
  }
  cairo_restore(cr);
}

}  // namespace orvex_native_views::gtk::halo
