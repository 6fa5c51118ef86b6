// The halo's painting, read back from an image surface: shadow around the window, the window's own
// rounded rectangle left untouched, nothing beyond the bounds, and the blur fading outwards.
#include "desktop/native-views/gtk/halo_gtk.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

namespace halo = orvex_native_views::gtk::halo;
using orvex_native_views::Rect;

// The three shadows the window manager asks for.
const std::vector<halo::Shadow> kShadows = {
    {1, 1, 1, 0.14, 0, 1, 13},
    {200.0 / 255, 205.0 / 255, 1, 0.10, 6, 0, 12},
    {170.0 / 255, 180.0 / 255, 1, 0.04, 18, 2, 14},
};

// A 400 × 300 surface painted with the halo of a window at (100, 100, 200, 100) within `bounds`.
struct Painted {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300);

  explicit Painted(Rect bounds, std::vector<halo::Shadow> shadows = kShadows, Rect window = Rect{100, 100, 200, 100}) {
    cairo_t* cr = cairo_create(surface);
    halo::paint(cr, bounds, window, shadows, 12);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  ~Painted() { cairo_surface_destroy(surface); }
  Painted(const Painted&) = delete;
  Painted& operator=(const Painted&) = delete;

  std::vector<std::uint8_t> bytes() const {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return {data, data + cairo_image_surface_get_stride(surface) * 300};
  }

  std::uint8_t alpha(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return static_cast<std::uint8_t>(reinterpret_cast<const std::uint32_t*>(row)[x] >> 24);
  }
};

TEST(HaloPaint, ShadowsSurroundTheWindowAndNeverCoverIt) {
  const Painted p(Rect{0, 0, 400, 300});
  // Inside the window, also just inside its edges and just inside a corner's arc.
  for (const auto& [x, y] : {std::pair{200, 150}, {101, 150}, {298, 150}, {200, 101}, {105, 105}}) {
    EXPECT_EQ(p.alpha(x, y), 0) << x << "," << y;
  }
  // The corner's bit outside the arc belongs to the halo.
  EXPECT_GT(p.alpha(101, 101), 0);
  // The crisp ring one point outside every edge.
  for (const auto& [x, y] : {std::pair{99, 150}, {300, 150}, {200, 99}, {200, 200}}) {
    EXPECT_GT(p.alpha(x, y), 30) << x << "," << y;
  }
  // The blur fades outwards and is gone far away.
  EXPECT_GT(p.alpha(96, 150), p.alpha(88, 150));
  EXPECT_GT(p.alpha(88, 150), 0);
  EXPECT_EQ(p.alpha(50, 150), 0);
  EXPECT_EQ(p.alpha(5, 5), 0);
}

TEST(HaloPaint, NothingIsDrawnOutsideTheBounds) {
  const Painted p(Rect{90, 90, 300, 200});  // the halo's view stops at the free area's edge
  EXPECT_EQ(p.alpha(89, 150), 0);
  EXPECT_GT(p.alpha(95, 150), 0);
  EXPECT_GT(p.alpha(99, 150), 0);
}

// A halo is painted again with every frame around it, from blurred masks kept between paints: a
// window that moved or a different bounds gets masks of its own, and the first picture comes back
// unchanged when the first window does.
TEST(HaloPaint, APaintAgainMatchesItsOwnWindowAndBounds) {
  const std::vector<std::uint8_t> first = Painted(Rect{0, 0, 400, 300}).bytes();
  const Painted moved(Rect{0, 0, 400, 300}, kShadows, Rect{120, 90, 200, 100});
  EXPECT_EQ(moved.alpha(130, 150), 0) << "inside the moved window";
  EXPECT_GT(moved.alpha(105, 150), 0) << "where the first window was, the moved one casts its shadow";
  EXPECT_GT(moved.alpha(119, 150), 30) << "the ring just outside its left edge";
  EXPECT_GT(moved.alpha(200, 89), 30) << "the ring just above it";
  const Painted narrower(Rect{90, 90, 300, 200});
  EXPECT_EQ(narrower.alpha(89, 150), 0);
  EXPECT_NE(narrower.bytes(), first);
  EXPECT_EQ(Painted(Rect{0, 0, 400, 300}).bytes(), first);
}

TEST(HaloPaint, NoAreaPaintsNothing) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50);
  cairo_t* cr = cairo_create(surface);
  halo::paint(cr, Rect{0, 0, 50, 50}, Rect{10, 10, 0, 20}, kShadows, 12);
  halo::paint(cr, Rect{0, 0, 0, 50}, Rect{10, 10, 20, 20}, kShadows, 12);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int size = cairo_image_surface_get_stride(surface) * 50;
  EXPECT_TRUE(std::all_of(data, data + size, [](unsigned char b) { return b == 0; }));
  cairo_surface_destroy(surface);
}

}  // namespace
