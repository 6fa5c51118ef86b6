#include "desktop/native-views/gtk/halo_gtk.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <utility>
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

// One box blur of radius `r` along the rows of an 8-bit mask, from `src` into `dst`, each sample the
// rounded mean of the 2r + 1 samples around it. Samples beyond the edge count as empty, so the
// shadow fades out there too.
void box_rows(const std::uint8_t* src, std::uint8_t* dst, int w, int h, int stride, int r) {
  const std::uint32_t width = static_cast<std::uint32_t>(2 * r + 1);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint32_t sum = 0;
    for (int i = 0; i <= r && i < w; ++i) sum += in[i];
    for (int i = 0; i < w; ++i) {
      out[i] = static_cast<std::uint8_t>((sum + width / 2) / width);
      if (i + r + 1 < w) sum += in[i + r + 1];
      if (i - r >= 0) sum -= in[i - r];
    }
  }
}

// The same down the columns: all columns at once, a row at a time, so the mask is read in order.
void box_columns(const std::uint8_t* src, std::uint8_t* dst, int w, int h, int stride, int r,
                 std::vector<std::uint32_t>& sums) {
  const std::uint32_t width = static_cast<std::uint32_t>(2 * r + 1);
  const auto row = [stride](auto* base, int y) { return base + static_cast<std::ptrdiff_t>(y) * stride; };
  sums.assign(static_cast<std::size_t>(w), 0);
  for (int y = 0; y <= r && y < h; ++y) {
    const std::uint8_t* in = row(src, y);
    for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] += in[x];
  }
  for (int y = 0; y < h; ++y) {
    std::uint8_t* out = row(dst, y);
    for (int x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x)] + width / 2) / width);
    if (y + r + 1 < h) {
      const std::uint8_t* in = row(src, y + r + 1);
      for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] += in[x];
    }
    if (y - r >= 0) {
      const std::uint8_t* in = row(src, y - r);
      for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] -= in[x];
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
  std::vector<std::uint8_t> other(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
  std::vector<std::uint32_t> sums;
  for (int pass = 0; pass < 3; ++pass) {
    box_rows(pixels, other.data(), w, h, stride, r);
    box_columns(other.data(), pixels, w, h, stride, r, sums);
  }
  cairo_surface_mark_dirty(mask);
}

// What a blurred mask depends on: its size and the shape's place, size and corner within it.
struct MaskKey {
  int width = 0;
  int height = 0;
  double x = 0, y = 0, shape_width = 0, shape_height = 0, radius = 0, blur = 0;
  bool operator==(const MaskKey&) const = default;
};

// The latest blurred masks, most recent first: a halo is painted again with every frame of what
// lies around it, and its shadows only change when the window moves or resizes. A few masks cover
// the shadows of one window and the one it was before.
class MaskCache {
 public:
  // A new reference to the mask for `key`, made by `make` when none is kept.
  template <typename Make>
  cairo_surface_t* get(const MaskKey& key, Make&& make) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first == key) {
          std::rotate(kept_.begin(), it, it + 1);
          return cairo_surface_reference(kept_.front().second);
        }
      }
    }
    cairo_surface_t* made = make();
    if (made == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    if (kept_.size() == kKept) {
      cairo_surface_destroy(kept_.back().second);
      kept_.pop_back();
    }
    kept_.insert(kept_.begin(), {key, cairo_surface_reference(made)});
    return made;
  }

 private:
  static constexpr std::size_t kKept = 6;
  std::mutex mutex_;
  std::vector<std::pair<MaskKey, cairo_surface_t*>> kept_;
};

MaskCache& masks() {
  static auto* cache = new MaskCache();  // kept to the end: painting may run while the process exits
  return *cache;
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
    const MaskKey key{w, h, shape.x - bounds.x, shape.y - bounds.y, shape.width, shape.height, radius, shadow.blur};
    cairo_surface_t* mask = masks().get(key, [&]() -> cairo_surface_t* {
      cairo_surface_t* made = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
      if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(made);
        return nullptr;
      }
      cairo_t* mc = cairo_create(made);
      cairo_translate(mc, -bounds.x, -bounds.y);
      rounded_path(mc, shape, radius);
      cairo_fill(mc);
      cairo_destroy(mc);
      blur_mask(made, shadow.blur);
      return made;
    });
    if (mask == nullptr) continue;
    cairo_mask_surface(cr, mask, bounds.x, bounds.y);
    cairo_surface_destroy(mask);
  }
  cairo_restore(cr);
}

}  // namespace orvex_native_views::gtk::halo
