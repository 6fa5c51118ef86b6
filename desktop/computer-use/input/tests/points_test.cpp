// Window points on the real window registry (the window manager's fixture: fake native views and
// main window): which layer a point belongs to, its coordinates there and on the canvas, the
// bounds check and its message, windows without a placement and windows too small for a page, and
// the remembered keyboard layer.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "desktop/computer-use/input/points.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/tests/fixture.h"

namespace orvex_computer_use::input::light {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_windows::windows::ContentPlacement;

struct Placed : orvex_windows::testing::Fixture {
  Placed() { host->set_app(std::make_shared<orvex_testing::RecordingApp>()); }

  // Adds a package window at `rect` and answers its placement.
  ContentPlacement place(const std::string& id, WindowRect rect) {
    add(id, WindowKind::App, rect);
    std::optional<ContentPlacement> p = orvex_windows::windows::content_placement(*host, id);
    if (!p) throw std::runtime_error("window " + id + " has no placement");
    return *p;
  }
};

std::string text_of(const std::expected<void, ApiError>& checked) {
  return checked ? std::string("ok") : checked.error().code + ": " + checked.error().message;
}

// A window of 600 × 400: the page sits below a title band, inside the frame.
TEST(WindowPoints, PointsOfAPlacedWindow) {
  Placed f;
  const ContentPlacement p = f.place("w1", WindowRect{100, 100, 600, 400});
  ASSERT_FALSE(p.compact);
  const double band = p.page.y - p.frame.y;
  ASSERT_GT(band, 1) << "the window needs a title band above its page";
  const double dx = p.page.x - p.frame.x;

  struct Case {
    std::string_view name;
    double x, y;
    bool frame;
    Point in_layer;  // what `layer_at` answers
  };
  const Case cases[] = {
      {"the page's top left corner", 0, 0, false, {0, 0}},
      {"the page's bottom right corner", p.page.width, p.page.height, false, {p.page.width, p.page.height}},
      {"inside the page", 12.5, 30, false, {12.5, 30}},
      {"one pixel above the page", 20, -1, true, {20 + dx, band - 1}},
      {"the frame's top edge", 0, -band, true, {dx, 0}},
      {"outside the frame", 0, -band - 1, false, {0, -band - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layer_of(*f.host, "w1", c.x, c.y), c.frame);
    EXPECT_EQ(layer_at(*f.host, "w1", c.x, c.y), (LayerPoint{c.in_layer, c.frame}));
    EXPECT_EQ(overlay_canvas(*f.host, "w1", c.x, c.y), (Point{p.page.x + c.x, p.page.y + c.y}));
    // Into the frame's coordinates and back again.
    const Point framed = point_in(*f.host, "w1", true, c.x, c.y);
    EXPECT_EQ(framed, (Point{c.x + dx, c.y + band}));
    EXPECT_EQ(frame_to_content(*f.host, "w1", framed.x, framed.y), (Point{c.x, c.y}));
    EXPECT_EQ(point_in(*f.host, "w1", false, c.x, c.y), (Point{c.x, c.y}));
  }

  // On the frame's top edge the point is on the window; one pixel higher it is not, and the
  // message writes the point in plain decimals and the sizes without any.
  EXPECT_EQ(text_of(ensure_on_window(*f.host, "w1", 0, -band)), "ok");
  EXPECT_EQ(text_of(ensure_on_window(*f.host, "w1", p.page.width, p.page.height)), "ok");
  // A package window's page sits inside a border of 3 px.
  ASSERT_EQ(p.page, (WindowRect{p.frame.x + 3, p.frame.y + 3, 594, 394}));
  const std::string tail = " is outside window w1: its page is 594\u00d7394, and the frame reaches 3px above it";
  EXPECT_EQ(text_of(ensure_on_window(*f.host, "w1", 0, -4)), "point_out_of_bounds: (0, -4)" + tail);
  EXPECT_EQ(text_of(ensure_on_window(*f.host, "w1", 12.25, 1e21)),
            "point_out_of_bounds: (12.25, 1000000000000000000000)" + tail);
  EXPECT_EQ(text_of(ensure_on_window(*f.host, "w1", -3.5, 0)), "point_out_of_bounds: (-3.5, 0)" + tail)
      << "half a pixel left of the frame";
}

// Not a number, or an infinity, is refused before anything else, with or without a placement.
TEST(WindowPoints, OnlyFiniteCoordinatesAreOnAWindow) {
  Placed f;
  f.place("w1", WindowRect{100, 100, 600, 400});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const char* id : {"w1", "w9"}) {
    for (const auto& [x, y] : {std::pair{nan, 0.0}, std::pair{0.0, inf}, std::pair{-inf, -inf}}) {
      EXPECT_EQ(text_of(ensure_on_window(*f.host, id, x, y)), "invalid_args: coordinates must be finite") << id;
    }
  }
  const double largest = std::numeric_limits<double>::max();
  EXPECT_EQ(text_of(ensure_on_window(*f.host, "w9", -largest, largest)), "ok");
}

// A window too small to show a page takes every point in its frame, the page's own included.
TEST(WindowPoints, EveryPointOfASmallWindowIsAFramePoint) {
  Placed f;
  const ContentPlacement p = f.place("w1", WindowRect{100, 100, 299, 600});
  ASSERT_TRUE(p.compact);
  const double dx = p.page.x - p.frame.x;
  const double dy = p.page.y - p.frame.y;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{10.0, 10.0}, std::pair{p.page.width, p.page.height}}) {
    EXPECT_TRUE(layer_of(*f.host, "w1", x, y)) << x << ", " << y;
    EXPECT_EQ(layer_at(*f.host, "w1", x, y), (LayerPoint{Point{x + dx, y + dy}, true})) << x << ", " << y;
  }
}

// A window without a placement (unknown here) keeps every point as it is.
TEST(WindowPoints, WithoutAPlacementPointsStayAsTheyAre) {
  Placed f;
  EXPECT_FALSE(layer_of(*f.host, "w9", 5, -20));
  EXPECT_EQ(layer_at(*f.host, "w9", 5, -20), (LayerPoint{Point{5, -20}, false}));
  EXPECT_EQ(point_in(*f.host, "w9", true, 5, -20), (Point{5, -20}));
  EXPECT_EQ(frame_to_content(*f.host, "w9", 5, -20), (Point{5, -20}));
  EXPECT_EQ(overlay_canvas(*f.host, "w9", 5, -20), std::nullopt);
  EXPECT_EQ(text_of(ensure_on_window(*f.host, "w9", -1e9, 1e9)), "ok");
}

// The keyboard follows the last pointer layer of each window; a window never pointed at reads as
// its page.
TEST(WindowPoints, TheKeyLayerIsTheLastOneRemembered) {
  EXPECT_FALSE(key_layer("points-test-never"));
  remember_layer("points-test-a", true);
  EXPECT_TRUE(key_layer("points-test-a"));
  EXPECT_FALSE(key_layer("points-test-b"));
  remember_layer("points-test-b", true);
  remember_layer("points-test-a", false);
  EXPECT_FALSE(key_layer("points-test-a"));
  EXPECT_TRUE(key_layer("points-test-b"));
}

}  // namespace
}  // namespace orvex_computer_use::input::light
