// The halo on the stage: painted directly below its frame view wherever that view is stacked, lit
// just outside the frame's edges and nowhere else, never in the way of a click, moved by setting it
// again and gone when cleared.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native-views/gtk/halo_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/telemetry/glow.h"

namespace orvex_native_views::gtk {
namespace {

using testing_support::kBlue;
using testing_support::kGreen;
using testing_support::Rgb;

constexpr Rgb kBlack{0, 0, 0};
constexpr double kCorner = 12;
// The shadows the window manager asks for.
const halo::Shadow kShadows[] = {
    {1, 1, 1, 0.14, 0, 1, 13},
    {200.0 / 255, 205.0 / 255, 1, 0.10, 6, 0, 12},
    {170.0 / 255, 180.0 / 255, 1, 0.04, 18, 2, 14},
};

// Where the halo goes for a window at `frame`: its view grown by 100 points on every side, and the
// window relative to it.
struct Placed {
  Rect container;
  Rect window;
};
Placed placed(Rect frame) {
  return {Rect{frame.x - 100, frame.y - 100, frame.width + 200, frame.height + 200},
          Rect{100, 100, frame.width, frame.height}};
}

// What the halo of `at` makes of a stage showing `under` at (x, y): the same painting on an image.
Rgb over(Rgb under, const Placed& at, int x, int y) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, under.r / 255.0, under.g / 255.0, under.b / 255.0);
  cairo_paint(cr);
  const Rect window{at.container.x + at.window.x, at.container.y + at.window.y, at.window.width, at.window.height};
  halo::paint(cr, at.container, window, kShadows, kCorner);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  const std::uint32_t argb = reinterpret_cast<const std::uint32_t*>(row)[x];
  cairo_surface_destroy(surface);
  return Rgb{static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
             static_cast<int>(argb & 0xff)};
}

bool lit(Rgb seen, Rgb background) {
  return std::abs(seen.r - background.r) + std::abs(seen.g - background.g) + std::abs(seen.b - background.b) >= 60;
}

class HaloStage : public testing_support::StageTest {
 protected:
  static constexpr Rect kFrame{200, 150, 300, 200};
  const std::string frame_ = "wm-frame-a";

  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    add_colour("under", kBlack, Rect{0, 0, 800, 600});
    add_colour(frame_, kBlue, kFrame);
    ASSERT_TRUE(shows(350, 250, kBlue));
  }

  void show_halo(const Placed& at) { views_->set_underlay(frame_, at.container, at.window, kShadows, kCorner); }
};

TEST_F(HaloStage, LightsJustOutsideTheFrameAndLetsClicksThrough) {
  const Placed at = placed(kFrame);
  struct Case {
    int x;
    int y;
    bool lit;   // the halo shows there over the page below
    Rgb unlit;  // what shows there without the halo
  };
  const Case cases[] = {
      // One point outside each edge of the frame.
      {199, 250, true, kBlack},
      {500, 250, true, kBlack},
      {350, 149, true, kBlack},
      {350, 350, true, kBlack},
      // The frame itself, also in its corner.
      {350, 250, false, kBlue},
      {201, 151, false, kBlue},
      // Beyond the halo's reach.
      {90, 250, false, kBlack},
      {350, 40, false, kBlack},
  };
  for (const Case& c : cases) EXPECT_TRUE(shows(c.x, c.y, c.unlit)) << "before: " << c.x << "," << c.y;

  const auto placements = [] {
    return orvex_telemetry::perf::glow::report().find("placements")->to_u64().value_or(0);
  };
  const std::uint64_t placed_before = placements();
  show_halo(at);
  for (const Case& c : cases) {
    const Rgb expected = c.lit ? over(c.unlit, at, c.x, c.y) : c.unlit;
    EXPECT_EQ(lit(expected, c.unlit), c.lit) << c.x << "," << c.y << ": " << expected;
    EXPECT_TRUE(shows(c.x, c.y, expected)) << "shown: " << c.x << "," << c.y;
  }
  // Once shown, the layout was measured once, its layer where it was asked for (within a point).
  EXPECT_EQ(placements(), placed_before + 1);
  EXPECT_LE(orvex_telemetry::perf::glow::report().find("distPx")->find("max")->to_f64().value_or(99), 1.0);

  // A click on the light reaches the page below it, not the frame next to it.
  click(199, 250);
  EXPECT_TRUE(until([&] { return title("under") == "under click 199,250"; })) << title("under");
  EXPECT_EQ(title(frame_), frame_ + " ready");
  EXPECT_EQ(run(views_->view_at_point({"under", frame_}, 199, 250)), std::optional<std::string>("under"));
}

// Nothing else changes on the stage when the halo is first shown and when it is cleared, so those
// show only if they ask for a redraw themselves.
TEST_F(HaloStage, SettingItAgainMovesItAndClearingRemovesIt) {
  show_halo(placed(kFrame));
  EXPECT_TRUE(shows(199, 250, over(kBlack, placed(kFrame), 199, 250)));

  const Rect moved{260, 150, 300, 200};
  views_->set_frame(frame_, moved);
  show_halo(placed(moved));
  EXPECT_TRUE(shows(199, 250, kBlack));
  EXPECT_TRUE(shows(259, 250, over(kBlack, placed(moved), 259, 250)));
  EXPECT_TRUE(shows(560, 250, over(kBlack, placed(moved), 560, 250)));

  views_->clear_underlay();
  EXPECT_TRUE(shows(259, 250, kBlack));
  EXPECT_TRUE(shows(560, 250, kBlack));
}

// Drawn below the frame view, the halo shows nowhere the view covers: here its window's left edge
// is set 20 points inside the view, so its light on that side falls on the view, while above the
// window it falls beside the view.
TEST_F(HaloStage, ItsViewCoversIt) {
  const Placed at = placed(Rect{kFrame.x + 20, kFrame.y, kFrame.width - 20, kFrame.height});
  ASSERT_TRUE(lit(over(kBlue, at, 219, 250), kBlue));
  show_halo(at);
  // The light beside the view shows, so the halo is drawn by now.
  EXPECT_TRUE(shows(350, 149, over(kBlack, at, 350, 149)));
  EXPECT_EQ(pixel(219, 250), kBlue);
}

// A page overlapping the light: a halo directly below the frame view is drawn over every view below
// the frame and under every view above it, whatever the restacks did.
TEST_F(HaloStage, StaysDirectlyBelowItsViewThroughRestacks) {
  add_colour("other", kGreen, Rect{120, 200, 100, 100});
  const Placed at = placed(kFrame);
  show_halo(at);
  struct Case {
    std::vector<std::string> order;
    bool lit;
  };
  const Case cases[] = {
      {{"other", frame_}, true},
      {{frame_, "other"}, false},
      {{"other", frame_}, true},
  };
  for (const Case& c : cases) {
    views_->restack(c.order);
    const Rgb expected = c.lit ? over(kGreen, at, 199, 250) : kGreen;
    EXPECT_TRUE(shows(199, 250, expected)) << ::testing::PrintToString(c.order);
    // The frame, where it is not covered, stays itself.
    EXPECT_TRUE(shows(350, 250, kBlue)) << ::testing::PrintToString(c.order);
  }
}

}  // namespace
}  // namespace orvex_native_views::gtk
