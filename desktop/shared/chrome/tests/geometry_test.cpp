#include "desktop/shared/chrome/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "libs/platform/json/record.h"

namespace orvex_desktop_chrome {
namespace {

using R = WindowRect;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();


TEST(WindowRectTest, PageAndContent) {
  struct Case {
    R frame, page, content;
  } cases[] = {
      {{10, 20, 300, 200}, {13, 23, 294, 194}, {13, 50, 294, 167}},
      {{0, 0, 4, 4}, {3, 3, 1, 1}, {3, 30, 1, 1}},
      {{0, 0, 100, 20}, {3, 3, 94, 14}, {3, 30, 94, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.frame.page(), c.page);
    EXPECT_EQ(c.frame.content(), c.content);
  }
  EXPECT_EQ(tab_sidebar::page_rect({10, 20, 300, 200}, false), (R{13, 23, 294, 194}));
  EXPECT_EQ(tab_sidebar::page_rect({10, 20, 300, 200}, true), (R{242, 24, 64, 192}));
  EXPECT_EQ(tab_sidebar::page_rect({0, 0, 200, 5}, true), (R{232, 4, 1, 1}));
}

TEST(WindowRectTest, Json) {
  EXPECT_EQ(orvex_json::to_json(R{1, -2.5, 300, kNaN}), R"({"x":1.0,"y":-2.5,"width":300.0,"height":null})");
  auto r = orvex_json::from_text<R>(R"({"y":2,"x":1,"width":3,"height":4e0,"extra":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (R{1, 2, 3, 4}));
  EXPECT_EQ(orvex_json::from_text<R>(R"({"x":1,"y":2,"width":3})").error().to_string(),
            "missing field `height` at line 1 column 23");
  EXPECT_EQ(orvex_json::from_text<R>(R"({"x":1,"y":2,"width":3,"height":"4"})").error().message,
            R"(invalid type: string "4", expected f64)");
  EXPECT_EQ(orvex_json::from_text<R>(R"({"x":1,"x":1,"y":2,"width":3,"height":4})").error().message,
            "duplicate field `x`");
}

TEST(FrameEdges, BandAndHoles) {
  EXPECT_EQ(tab_sidebar::band_grab(500), (R{13, 7, 474, 45}));
  EXPECT_EQ(tab_sidebar::band_grab(20), (R{13, 7, 0, 45}));
  EXPECT_EQ(tab_sidebar::tag_holes(false, tab_sidebar::kSidebarSlots, 800),
            (std::vector<R>{{690, 8, 102, 24}, {8, 8, 76, 24}}));
  EXPECT_EQ(tab_sidebar::tag_holes(true, 1, 400), (std::vector<R>{{362, 8, 30, 24}}));
}

TEST(FrameEdges, EaseAndTextBar) {
  EXPECT_EQ(tab_sidebar::ease_shell(-1), 0);
  EXPECT_EQ(tab_sidebar::ease_shell(0), 0);
  EXPECT_EQ(tab_sidebar::ease_shell(1), 1);
  EXPECT_EQ(tab_sidebar::ease_shell(2), 1);
  EXPECT_NEAR(tab_sidebar::ease_shell(0.5), 0.955, 0.001);
  double previous = 0;
  for (int i = 1; i <= 100; ++i) {
    const double v = tab_sidebar::ease_shell(i / 100.0);
    EXPECT_GE(v, previous) << i;  // never goes back
    previous = v;
  }
  struct Case {
    double in, out;
  } heights[] = {{10, 52}, {kNaN, 52}, {kInf, 52}, {-kInf, 52}, {500, 220}, {120, 120}, {52, 52}, {220, 220}};
  for (const Case& c : heights) EXPECT_EQ(textbar_height(c.in), c.out) << c.in;
}

TEST(Layout, FitRect) {
  struct Case {
    R in;
    double w, h;
    R out;
  } cases[] = {
      {{-300, 100, 2000, 200}, 1000, 800, {0, 100, 1000, 200}},
      {{100, 100, 10, 10}, 1000, 800, {81, 81, 48, 48}},
      {{0, 0, 10, 10}, 1000, 800, {0, 0, 48, 48}},
      {{990, 10, 100, 100}, 1000, 800, {900, 10, 100, 100}},
      {{5, 5, 10, 10}, 30, 800, {0, 0, 30, 48}},
      {{5, 5, 10, 10}, 0, 800, {5, 5, 10, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(layout::fit_rect(c.in, c.w, c.h), c.out);
}

TEST(Layout, TileArea) {
  auto rows = [](const std::vector<R>& cells) {
    std::vector<int> per_row;
    double last_y = kNaN;
    for (const R& c : cells) {
      if (c.y != last_y) per_row.push_back(0);
      ++per_row.back();
      last_y = c.y;
    }
    return per_row;
  };
  EXPECT_TRUE(layout::tile_area({0, 0, 100, 100}, 0, 8).empty());
  EXPECT_EQ(layout::tile_area({5, 6, 100, 100}, 1, 8), (std::vector<R>{{5, 6, 100, 100}}));
  EXPECT_EQ(layout::tile_area({0, 0, 1600, 500}, 2, 8), (std::vector<R>{{0, 0, 796, 500}, {804, 0, 796, 500}}));
  EXPECT_EQ(layout::tile_area({0, 0, 500, 1600}, 2, 8), (std::vector<R>{{0, 0, 500, 796}, {0, 804, 500, 796}}));
  EXPECT_EQ(rows(layout::tile_area({0, 0, 1000, 1000}, 3, 8)), (std::vector<int>{2, 1}));
  EXPECT_EQ(rows(layout::tile_area({0, 0, 1000, 1000}, 4, 8)), (std::vector<int>{2, 1, 1}));
  // No eligible row count (the gaps eat the area): one row.
  EXPECT_EQ(rows(layout::tile_area({0, 0, 5, 5}, 3, 8)), (std::vector<int>{3}));
}

TEST(Arrange, CardStrip) {
  const R area{0, 0, 1000, 600};
  const std::vector<std::pair<double, double>> three = {{200, 250}, {150, 250}, {220, 250}};

  auto none = arrange::card_strip(area, std::nullopt, three, 10, 400);
  EXPECT_TRUE(none.on_right);
  // Two cards fit in the first column (10 + 250 + 10 + 250 = 520 <= 590), the third starts a new one.
  EXPECT_EQ(none.cards, (std::vector<R>{{790, 10, 200, 250}, {840, 270, 150, 250}, {560, 10, 220, 250}}));
  EXPECT_FALSE(none.focused);

  // A focused window in the right half puts the strip on the left and is moved right of it.
  auto left = arrange::card_strip(area, R{300, 50, 600, 400}, three, 10, 400);
  EXPECT_FALSE(left.on_right);
  EXPECT_EQ(left.cards.front(), (R{10, 10, 200, 250}));
  ASSERT_TRUE(left.focused);
  // Strip width 10 + 200 + 10 + 220 = 440, free range 450 to 1000.
  EXPECT_EQ(*left.focused, (R{450, 50, 550, 400}));

  // Never narrower than the minimum width, even when the free range is narrower.
  auto narrow = arrange::card_strip(area, R{300, 50, 700, 400}, three, 10, 600);
  ASSERT_TRUE(narrow.focused);
  EXPECT_EQ(*narrow.focused, (R{450, 50, 600, 400}));

  // A focused window already clear of the strip stays.
  auto clear = arrange::card_strip(area, R{10, 50, 300, 300}, three, 10, 400);
  EXPECT_TRUE(clear.on_right);
  EXPECT_FALSE(clear.focused);

  auto empty = arrange::card_strip(area, R{300, 50, 700, 400}, {}, 10, 400);
  EXPECT_TRUE(empty.cards.empty());
  EXPECT_FALSE(empty.focused);
}

}  // namespace
}  // namespace orvex_desktop_chrome
