// The console drawer: where the drawer, the palette and the full-window overlays go for a window
// size, scale and height fraction; the fraction's range; the full-window mode, which only an open
// console takes and every close ends; and what opening and closing do on the native layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/console.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"

namespace orvex_windows::testing {
namespace {

namespace win = orvex_windows::windows;
using orvex_host::host::Host;
using orvex_native_views::Rect;
using Strings = std::vector<std::string>;

// The shell with the drawer, the palette and the two full-window overlays as views.
struct Drawer {
  ShellFixture s{"host-ui", "wm-console", "wm-palette", "wm-cursor", "wm-effects"};
  orvex_host::events::EventBus::Receiver events = s.f.host->bus().subscribe();

  // The main window's content area in physical pixels at this scale.
  void window(double width, double height, double scale = 1) {
    s.f.fake_window->set_scale(scale);
    s.f.fake_window->set_inner_size(orvex_native_views::Size{width, height});
  }
  std::optional<Rect> frame(std::string_view label) const {
    const auto v = s.f.fake_views->view(label);
    if (!v) return std::nullopt;
    return v->frame;
  }
  bool hidden(std::string_view label) const { return s.f.fake_views->view(label)->hidden; }
  std::size_t pushes() {
    std::size_t n = 0;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      n += std::holds_alternative<orvex_desktop_model::events::StateChanged>(got->event);
    }
    return n;
  }
  bool flag_open() { return s.f.registry->lock()->console_open; }
  bool flag_fullscreen() { return s.f.registry->lock()->console_fullscreen; }
  // The position of the first call that is exactly `call` in the fake's log; the log's size when
  // there is none.
  std::size_t first(std::string_view call) const {
    const Strings calls = s.native_calls();
    return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
  }
};

// ---- layout ----

TEST(ConsoleLayout, DrawerPaletteAndOverlaysFollowTheWindowAndTheFraction) {
  struct Case {
    const char* name;
    double width, height, scale;  // physical pixels and their scale
    std::optional<double> fraction;
    Rect console;
    Rect palette;
  };
  const Case cases[] = {
      // 0.44 × 900 = 396 is raised to the 400-point floor.
      {"default fraction", 1440, 900, 1, std::nullopt, {0, 0, 1440, 400}, {410, 108, 620, 420}},
      {"largest fraction", 1440, 900, 1, 0.9, {0, 0, 1440, 810}, {410, 108, 620, 420}},
      // The floor is never more than the whole height.
      {"short window", 1440, 300, 1, std::nullopt, {0, 0, 1440, 300}, {410, 36, 620, 420}},
      // Narrower than the palette: it starts at the left edge and takes the whole width.
      {"narrow window", 500, 600, 1, std::nullopt, {0, 0, 500, 400}, {0, 72, 500, 420}},
      // The palette's top stops at 120 points.
      {"tall window", 1440, 1200, 1, 0.5, {0, 0, 1440, 600}, {410, 120, 620, 420}},
      // Physical pixels are divided by the scale.
      {"scaled window", 2880, 1800, 2, std::nullopt, {0, 0, 1440, 400}, {410, 108, 620, 420}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawer d;
    d.window(c.width, c.height, c.scale);
    if (c.fraction) win::set_console_fraction(*d.s.f.host, *c.fraction);
    win::set_console_open(*d.s.f.host, true);

    EXPECT_EQ(d.frame("wm-console"), c.console);
    EXPECT_EQ(d.frame("wm-palette"), c.palette);
    const Rect whole{0, 0, c.width / c.scale, c.height / c.scale};
    EXPECT_EQ(d.frame("wm-cursor"), whole);
    EXPECT_EQ(d.frame("wm-effects"), whole);
  }
}

TEST(ConsoleLayout, NothingMovesWhenTheWindowCannotTellItsSize) {
  struct Case {
    const char* name;
    std::optional<double> scale;
    std::optional<orvex_native_views::Size> size;
  };
  const Case cases[] = {
      {"no scale", std::nullopt, orvex_native_views::Size{1440, 900}},
      {"no size", 1.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawer d;
    d.s.f.fake_window->set_scale(c.scale);
    d.s.f.fake_window->set_inner_size(c.size);
    win::resize_console(*d.s.f.host);
    EXPECT_EQ(d.s.native_calls("set_frame "), Strings{});
  }
}

// ---- height fraction ----

TEST(ConsoleFraction, IsClampedToItsRangeAndAppliesWhileClosed) {
  struct Case {
    double given;
    double stored;
    double height;  // of the drawer on 1440 × 1000
  };
  const Case cases[] = {
      {0.05, 0.2, 400},  // 200 is raised to the floor
      {1.5, 0.9, 900},
      {0.2, 0.2, 400},
      {0.9, 0.9, 900},
      {0.6, 0.6, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Drawer d;
    d.window(1440, 1000);
    EXPECT_EQ(win::set_console_fraction(*d.s.f.host, c.given), c.stored);
    EXPECT_EQ(win::canvas::console_fraction(), c.stored);
    // The closed drawer is moved too, so that it opens at its place.
    EXPECT_FALSE(d.flag_open());
    EXPECT_EQ(d.frame("wm-console"), (Rect{0, 0, 1440, c.height}));
    EXPECT_GE(d.s.marks(), 1u);
  }
}

// ---- full-window mode ----

TEST(ConsoleFullscreen, OnlyAnOpenConsoleTakesItAndClosingEndsIt) {
  Drawer d;
  d.window(1440, 900);
  Host& host = *d.s.f.host;

  // Closed: refused, nothing stored, and the next opening is not full-window.
  EXPECT_FALSE(win::set_console_fullscreen(host, true));
  EXPECT_FALSE(d.flag_fullscreen());
  EXPECT_FALSE(win::console_is_fullscreen(host));
  win::set_console_open(host, true);
  EXPECT_FALSE(win::console_is_fullscreen(host));
  EXPECT_EQ(d.frame("wm-console"), (Rect{0, 0, 1440, 400}));

  EXPECT_TRUE(win::set_console_fullscreen(host, true));
  EXPECT_TRUE(win::console_is_fullscreen(host));
  EXPECT_EQ(d.frame("wm-console"), (Rect{0, 0, 1440, 900}));

  // A fraction set while full-window is kept for later.
  EXPECT_EQ(win::set_console_fraction(host, 0.5), 0.5);
  EXPECT_EQ(d.frame("wm-console"), (Rect{0, 0, 1440, 900}));

  win::set_console_open(host, false);
  EXPECT_FALSE(win::console_is_fullscreen(host));
  win::set_console_open(host, true);
  EXPECT_FALSE(win::console_is_fullscreen(host));
  EXPECT_EQ(d.frame("wm-console"), (Rect{0, 0, 1440, 450}));

  EXPECT_FALSE(win::set_console_fullscreen(host, false));
  EXPECT_EQ(d.frame("wm-console"), (Rect{0, 0, 1440, 450}));
}

TEST(ConsoleFullscreen, AHostWithoutRegistryAnswersFalse) {
  RegistryHost bare(false);
  EXPECT_FALSE(win::set_console_fullscreen(*bare.host, true));
  EXPECT_FALSE(win::console_is_fullscreen(*bare.host));
  win::set_console_open(*bare.host, true);  // nothing to store: no effect, no crash
  EXPECT_FALSE(win::console_is_fullscreen(*bare.host));
}

// ---- opening and closing ----

TEST(ConsoleOpen, ShowsPlacesStacksTakesTheKeyboardAndPushes) {
  Drawer d;
  d.window(1440, 900);
  Host& host = *d.s.f.host;

  win::set_console_open(host, true);
  d.s.f.main_queue.run_pending();
  EXPECT_TRUE(d.flag_open());
  EXPECT_FALSE(d.hidden("wm-console"));
  // Placed before it is shown, stacked, then given the keyboard.
  const std::size_t placed = d.first("set_frame wm-console");
  const std::size_t shown = d.first("set_hidden wm-console");
  const std::size_t focused = d.first("focus wm-console");
  const std::size_t end = d.s.native_calls().size();
  EXPECT_LT(placed, shown);
  EXPECT_LT(shown, focused);
  EXPECT_LT(focused, end);
  const Strings stacks = d.s.native_calls("restack ");
  ASSERT_FALSE(stacks.empty());
  EXPECT_NE(stacks.back().find("wm-console"), std::string::npos);
  EXPECT_EQ(d.s.f.registry->lock()->keyboard_target, "wm-console");
  EXPECT_EQ(d.s.marks(), 1u);
  EXPECT_EQ(d.pushes(), 1u);
  EXPECT_EQ(win::settled_panels(host).console, 400);

  ASSERT_TRUE(win::set_console_fullscreen(host, true));
  win::set_console_open(host, false);
  d.s.f.main_queue.run_pending();
  EXPECT_FALSE(d.flag_open());
  EXPECT_FALSE(d.flag_fullscreen());
  EXPECT_TRUE(d.hidden("wm-console"));
  const Strings restacked = d.s.native_calls("restack ");
  ASSERT_GT(restacked.size(), stacks.size());
  EXPECT_EQ(restacked.back().find("wm-console"), std::string::npos);
  // The keyboard goes back to the desktop page.
  EXPECT_EQ(d.s.f.registry->lock()->keyboard_target, "host-ui");
  EXPECT_EQ(d.s.marks(), 3u);
  EXPECT_EQ(win::settled_panels(host).console, 0);
}

TEST(ConsoleOpen, ARestoreBatchHoldsThePushBackButNotTheRest) {
  Drawer d;
  d.window(1440, 900);
  d.s.f.registry->lock()->restore_hold = std::vector<std::string>{};

  win::set_console_open(*d.s.f.host, true);
  EXPECT_FALSE(d.hidden("wm-console"));
  EXPECT_EQ(d.s.marks(), 1u);
  EXPECT_EQ(d.pushes(), 0u);
}

}  // namespace
}  // namespace orvex_windows::testing
