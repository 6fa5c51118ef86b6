#include "desktop/native-views/hit_shape.h"

#include <gtest/gtest.h>

namespace {

namespace co = orvex_native_views::cursor_overlay;
using orvex_native_views::HitShape;
using orvex_native_views::PageShape;
using orvex_native_views::Rect;

TEST(HitShape, RectanglesAreHalfOpen) {
  const Rect r{10, 20, 30, 40};
  struct Case {
    co::Point p;
    bool in;
  };
  const Case cases[] = {
      {{10, 20}, true},  {{39.999, 59.999}, true}, {{40, 30}, false},  {{30, 60}, false},
      {{9.999, 30}, false}, {{20, 19.999}, false}, {{25, 40}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(co::inside(r, c.p), c.in) << c.p.x << "," << c.p.y;
  EXPECT_FALSE(co::inside(Rect{0, 0, 0, 10}, {0, 5}));
}

TEST(HitShape, AShapeTakesClicksInItsBodyOutsideItsHoles) {
  // The upper half of a 100 x 100 view, with a hole in it.
  const HitShape shape{{0, 0, 100, 50}, {{40, 10, 20, 20}}};
  struct Case {
    co::Point p;
    bool hit;
  };
  const Case cases[] = {
      {{5, 5}, true},   {{50, 20}, false}, {{39.5, 20}, true}, {{60, 20}, true},
      {{50, 30}, true}, {{50, 60}, false}, {{99, 49}, true},   {{100, 10}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(co::hits(shape, c.p), c.hit) << c.p.x << "," << c.p.y;
}

TEST(HitShape, ShiftedViewsTakeClicksWhereTheyAreDrawn) {
  // A translation (40, 0): a click 40 points right of the old left edge reaches the page's own edge.
  EXPECT_EQ(co::unshifted({140, 30}, 40, 0), (co::Point{100, 30}));
  // The translation counts upwards: a view drawn 5 points up takes a click 5 points higher.
  EXPECT_EQ(co::unshifted({10, 95}, 0, 5), (co::Point{10, 100}));
  EXPECT_EQ(co::drawn({100, 100, 50, 60}, 10, 5), (Rect{110, 95, 50, 60}));
}

TEST(PageMask, RadiiAreBoundByTheSides) {
  struct Case {
    Rect body;
    double radius;
    double want;
  };
  const Case cases[] = {
      {{0, 0, 100, 40}, 12, 12}, {{0, 0, 100, 40}, 30, 20}, {{0, 0, 16, 40}, 30, 8},
      {{0, 0, 100, 40}, -3, 0},  {{0, 0, 100, 40}, 0, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(co::body_radius(c.body, c.radius), c.want) << c.radius;
  EXPECT_DOUBLE_EQ(co::hole_radius({0, 0, 80, 20}), 10);
  EXPECT_DOUBLE_EQ(co::hole_radius({0, 0, 6, 20}), 3);
}

TEST(PageMask, TheShapeDecidesWhatShows) {
  const Rect bounds{0, 0, 300, 200};
  struct Case {
    const char* name;
    PageShape shape;
    co::Mask want;
  };
  const Case cases[] = {
      {"no body", {std::nullopt, {{1, 1, 5, 5}}, std::nullopt, 8}, {}},
      {"a body of width 0", {Rect{0, 0, 0, 100}, {}, std::nullopt, 8}, {.kind = co::Mask::Kind::hidden, .body = {}, .holes = {}, .fade = std::nullopt}},
      {"a body of negative height", {Rect{0, 0, 10, -1}, {}, std::nullopt, 8}, {.kind = co::Mask::Kind::hidden, .body = {}, .holes = {}, .fade = std::nullopt}},
      {"holes with a side of 0 or less are skipped",
       {Rect{0, 0, 300, 200}, {{10, 10, 40, 0}, {10, 10, -4, 10}, {20, 30, 60, 16}}, std::nullopt, 12},
       {.kind = co::Mask::Kind::shape, .body = {{0, 0, 300, 200}, 12}, .holes = {{{20, 30, 60, 16}, 8}}, .fade = std::nullopt}},
      {"a radius over half the height",
       {Rect{0, 0, 300, 40}, {}, std::nullopt, 50},
       {.kind = co::Mask::Kind::shape, .body = {{0, 0, 300, 40}, 20}, .holes = {}, .fade = std::nullopt}},
      {"a fade",
       {Rect{0, 0, 300, 200}, {}, Rect{0, 10, 300, 30}, 0},
       {.kind = co::Mask::Kind::shape,
        .body = {{0, 0, 300, 200}, 0},
        .holes = {},
        .fade = co::FadeBand{.gradient = {0, 10, 300, 30}, .opaque = {0, 40, 300, 160}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(co::mask_for(c.shape, bounds), c.want) << c.name;
}

TEST(PageMask, TheFadeBandReachesTheBottomAndTheWidestSide) {
  EXPECT_EQ(co::fade_band({0, 0, 300, 200}, {-10, 20, 400, 30}), (co::FadeBand{{-10, 20, 400, 30}, {-10, 50, 400, 150}}));
  // A fade that ends below the view leaves no opaque band.
  EXPECT_EQ(co::fade_band({0, 0, 300, 200}, {0, 190, 300, 30}).opaque, (Rect{0, 220, 300, 0}));
  const auto& stops = co::FadeBand::kStops;
  EXPECT_EQ(stops[0], (co::FadeBand::Stop{0.03, 0}));
  EXPECT_EQ(stops[1], (co::FadeBand::Stop{0.22, 0.55}));
  EXPECT_EQ(stops[2], (co::FadeBand::Stop{1.0, 1}));
}

}  // namespace
