// What lies where on the canvas (the window at a point, the click targets), newly claimed content
// labels, and dragging a window with the pointer, on a real registry behind a fake host (canvas
// 1440 × 900 from the fake main window, no panels open, so windows show where they are stored).
#include "desktop/windows/drag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/api.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace {

namespace win = orvex_windows::windows;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_native_views::Pointer;
using orvex_testing::eventually;
using orvex_windows::testing::Fixture;
using win::ClickTarget;
using namespace std::chrono_literals;

// ---- the window at a point ----

TEST(WindowAtPoint, LeftAndTopEdgesInsideRightAndBottomOutside) {
  Fixture f;
  f.add("p1", WindowKind::Terminal, {100, 100, 200, 100}, 2);
  f.add("p2", WindowKind::Terminal, {250, 150, 200, 100}, 1);
  struct Case {
    double x, y;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {100, 100, "p1"},          // top left corner
      {99.999, 150, std::nullopt},
      {299.999, 199.999, "p1"},  // just inside the bottom right corner
      {300, 120, std::nullopt},  // p1's right edge, above p2
      {200, 200, std::nullopt},  // p1's bottom edge, left of p2
      {260, 160, "p1"},          // where both are, the front one
      {300, 160, "p2"},          // p1's right edge inside p2
      {450, 200, std::nullopt},  // p2's right edge
      {400, 250, std::nullopt},  // p2's bottom edge
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win::window_at_point(*f.host, c.x, c.y), c.want) << "(" << c.x << ", " << c.y << ")";
  }
}

// ---- click targets ----

constexpr double sample(int k) { return static_cast<double>(2 * k + 1) / 18; }

// Points compared within the rounding of the display mapping.
void expect_targets(const std::vector<ClickTarget>& got, const std::vector<ClickTarget>& want,
                    const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].window_id, want[i].window_id) << what << " #" << i;
    EXPECT_EQ(got[i].label, want[i].label) << what << " #" << i;
    EXPECT_EQ(got[i].part, want[i].part) << what << " #" << i;
    EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << what << " #" << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << what << " #" << i;
  }
}

TEST(ClickTargets, BandsPerKindAndSize) {
  struct Case {
    const char* name;
    WindowKind kind;
    WindowRect rect;
    bool docked;
    std::vector<ClickTarget> want;
  };
  const double x = 100;
  const double y = 100;
  const std::vector<Case> cases = {
      {"a card 299 wide: frame band and a content band of the frame view",
       WindowKind::App,
       {x, y, 299, 400},
       false,
       {{"p1", "wm-frame-p1", "frame", x + 299 * sample(0), y + 30 * sample(0)},
        {"p1", "wm-frame-p1", "content", x + 299 * sample(0), y + 30 + 370 * sample(0)}}},
      {"a package window 300 × 200: its content view from the top",
       WindowKind::App,
       {x, y, 300, 200},
       false,
       {{"p1", "wm-content-p1", "content", x + 300 * sample(0), y + 200 * sample(0)}}},
      {"a package window 300 × 199 has no content surface",
       WindowKind::App,
       {x, y, 300, 199},
       false,
       {{"p1", "wm-frame-p1", "frame", x + 300 * sample(0), y + 30 * sample(0)},
        {"p1", "wm-frame-p1", "content", x + 300 * sample(0), y + 30 + 169 * sample(0)}}},
      {"a terminal draws in its frame",
       WindowKind::Terminal,
       {x, y, 600, 400},
       false,
       {{"p1", "wm-frame-p1", "frame", x + 600 * sample(0), y + 30 * sample(0)},
        {"p1", "wm-frame-p1", "content", x + 600 * sample(0), y + 30 + 370 * sample(0)}}},
      {"a browser without a docked sidebar: content only",
       WindowKind::Browser,
       {x, y, 600, 400},
       false,
       {{"p1", "wm-content-p1", "content", x + 600 * sample(0), y + 400 * sample(0)}}},
      {"a browser with a docked sidebar: a 44-point band over the sidebar's 232 points, the page right of it",
       WindowKind::Browser,
       {x, y, 600, 400},
       true,
       {{"p1", "wm-frame-p1", "frame", x + 232 * sample(0), y + 44 * sample(0)},
        {"p1", "wm-content-p1", "content", x + 232 + 368 * sample(0), y + 400 * sample(0)}}},
      {"a small browser draws in its frame, from the top",
       WindowKind::Browser,
       {x, y, 280, 180},
       true,
       {{"p1", "wm-frame-p1", "frame", x + 280 * sample(0), y + 30 * sample(0)},
        {"p1", "wm-frame-p1", "content", x + 280 * sample(0), y + 180 * sample(0)}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.add("p1", c.kind, c.rect, 1);
    if (c.docked) f.recording->set_sidebar_docked({"p1"});
    expect_targets(win::click_targets(*f.host), c.want, c.name);
  }
}

TEST(ClickTargets, NoPointNearAnotherWindowsBorderEvenOneBehind) {
  Fixture f;
  f.add("p1", WindowKind::Terminal, {100, 100, 180, 180}, 2);
  // Behind p1, its left edge one point from p1's first sample column (x = 110).
  f.add("p2", WindowKind::Terminal, {109, 50, 400, 400}, 1);
  const std::vector<ClickTarget> targets = win::click_targets(*f.host);
  ASSERT_GE(targets.size(), 2u);
  expect_targets({targets[0], targets[1]},
                 {{"p1", "wm-frame-p1", "frame", 100 + 180 * sample(1), 100 + 30 * sample(0)},
                  {"p1", "wm-frame-p1", "content", 100 + 180 * sample(1), 130 + 150 * sample(0)}},
                 "p1 in front of p2's left edge");
}

TEST(ClickTargets, EveryTargetIsDrawnThereAndClearOfOtherBorders) {
  Fixture f;
  f.add("p1", WindowKind::Browser, {0, 0, 700, 500}, 1);
  f.add("p2", WindowKind::Terminal, {300, 200, 500, 400}, 3);
  f.add("p3", WindowKind::Pdf, {650, 50, 500, 350}, 2);
  f.add("p4", WindowKind::App, {40, 420, 299, 199}, 4);
  f.add("p5", WindowKind::Editor, {900, 300, 400, 500}, 5);
  const std::vector<ClickTarget> targets = win::click_targets(*f.host);
  const std::vector<win::ShownWindow> shown = win::windows_front_to_back(*f.host);
  std::vector<std::string> windows;
  for (const ClickTarget& t : targets) {
    if (windows.empty() || windows.back() != t.window_id) windows.push_back(t.window_id);
    EXPECT_EQ(win::window_at_point(*f.host, t.x, t.y), t.window_id) << t.label << " at " << t.x << ", " << t.y;
    for (const win::ShownWindow& other : shown) {
      if (other.id == t.window_id) continue;
      const WindowRect& r = other.rect;
      const bool in_grown = r.x - 2 <= t.x && t.x <= r.x + r.width + 2 && r.y - 2 <= t.y && t.y <= r.y + r.height + 2;
      const bool in_shrunk = r.x + 2 < t.x && t.x < r.x + r.width - 2 && r.y + 2 < t.y && t.y < r.y + r.height - 2;
      EXPECT_TRUE(!in_grown || in_shrunk) << t.label << " at " << t.x << ", " << t.y << " is at " << other.id
                                          << "'s border";
    }
  }
  EXPECT_EQ(windows, (std::vector<std::string>{"p5", "p4", "p2", "p3", "p1"})) << "front to back";
}

TEST(ClickTargets, AFullyCoveredWindowHasNone) {
  Fixture f;
  f.add("p1", WindowKind::Terminal, {100, 100, 200, 200}, 1);
  f.add("p2", WindowKind::Terminal, {0, 0, 600, 600}, 2);
  const std::vector<ClickTarget> targets = win::click_targets(*f.host);
  ASSERT_EQ(targets.size(), 2u);
  for (const ClickTarget& t : targets) EXPECT_EQ(t.window_id, "p2");
}

TEST(ClickTargets, NoneWhileASheetCoversTheCanvas) {
  const std::vector<std::pair<const char*, bool win::WindowState::*>> sheets = {
      {"expose", &win::WindowState::expose},
      {"launcher", &win::WindowState::launcher_open},
      {"create sheet", &win::WindowState::create_open},
  };
  for (const auto& [name, flag] : sheets) {
    Fixture f;
    f.add("p1", WindowKind::Terminal, {100, 100, 400, 300}, 1);
    ASSERT_FALSE(win::click_targets(*f.host).empty());
    (*f.registry->lock()).*flag = true;
    EXPECT_TRUE(win::click_targets(*f.host).empty()) << name;
  }
}

// ---- newly claimed labels ----

TEST(ContentClick, NewlyClaimedInTheCurrentOrder) {
  using L = std::vector<std::string>;
  EXPECT_EQ(win::content_click::newly_claimed({}, {"a", "b"}), (L{"a", "b"}));
  EXPECT_EQ(win::content_click::newly_claimed({"b"}, {"c", "b", "a"}), (L{"c", "a"}));
  EXPECT_EQ(win::content_click::newly_claimed({"a", "b"}, {"b"}), L{});
  EXPECT_EQ(win::content_click::newly_claimed({"wm-content-p1"}, {"wm-content-p10"}), (L{"wm-content-p10"}));
}

// ---- dragging ----

class Drag : public ::testing::Test {
 protected:
  void SetUp() override {
    orvex_engine::Engine::install(engine_);
    // UI state pushes held back (as during a session restore), so that their delayed pushes do not
    // wait on the clock beside the drag's poll.
    f_.registry->lock()->restore_hold.emplace();
    f_.add("p1", WindowKind::Terminal, {100, 100, 400, 300}, 2);
    f_.add("p2", WindowKind::Terminal, {700, 300, 400, 300}, 1);
    f_.fake_window->set_pointer(Pointer{{500, 500}, true});
  }

  // Moves the pointer, then lets the drag poll once it waits for the clock.
  void poll_with(Pointer pointer) {
    ASSERT_TRUE(eventually([&] { return f_.clock->alarms() == 1; })) << f_.clock->alarms() << " asleep";
    f_.fake_window->set_pointer(pointer);
    f_.clock->advance(8ms);
  }

  WindowRect rect(const char* id) {
    auto state = f_.registry->lock();
    return state->find(id)->rect;
  }

  bool settles_at(const char* id, double x, double y) {
    return eventually([&] {
      // The display mapping and its inverse may round the stored position by a step.
      const WindowRect r = rect(id);
      return std::abs(r.x - x) < 1e-6 && std::abs(r.y - y) < 1e-6;
    });
  }

  Fixture f_;
  orvex_engine::Engine engine_{2};
};

TEST_F(Drag, TheWindowFollowsThePointerUntilTheButtonIsUp) {
  ASSERT_TRUE(win::drag::start(*f_.host, "p1").has_value());
  EXPECT_TRUE(win::drag::dragging());

  poll_with(Pointer{{530, 480}, true});
  EXPECT_TRUE(settles_at("p1", 130, 80));
  poll_with(Pointer{{420, 560}, true});
  EXPECT_TRUE(settles_at("p1", 20, 160));
  poll_with(Pointer{{450, 250}, true});  // 250 points up: above the canvas
  EXPECT_TRUE(settles_at("p1", 50, 0));

  poll_with(Pointer{{600, 600}, false});
  ASSERT_TRUE(eventually([] { return !win::drag::dragging(); }));
  EXPECT_EQ(f_.clock->alarms(), 0u) << "the drag ended";
  EXPECT_NEAR(rect("p1").x, 50, 1e-6) << "the poll that saw the button up moved nothing";
  EXPECT_EQ(rect("p1").y, 0);
  EXPECT_EQ(rect("p2"), (WindowRect{700, 300, 400, 300}));

  // The next drag starts from where the window is now.
  f_.fake_window->set_pointer(Pointer{{600, 600}, true});
  ASSERT_TRUE(win::drag::start(*f_.host, "p1").has_value());
  poll_with(Pointer{{610, 620}, true});
  EXPECT_TRUE(settles_at("p1", 60, 20));
  poll_with(Pointer{{610, 620}, false});
  EXPECT_TRUE(eventually([] { return !win::drag::dragging(); }));
}

// A pointer the main thread does not answer for in time is no released button: the drag goes on
// with the next answer.
TEST_F(Drag, AnUnreadablePointerDoesNotEndTheDrag) {
  ASSERT_TRUE(win::drag::start(*f_.host, "p1").has_value());
  ASSERT_TRUE(eventually([&] { return f_.clock->alarms() == 1; }));
  f_.fake_window->set_pointer(std::nullopt);
  f_.clock->advance(8ms);
  poll_with(Pointer{{530, 480}, true});
  EXPECT_TRUE(settles_at("p1", 130, 80));
  EXPECT_TRUE(win::drag::dragging());
  poll_with(Pointer{{530, 480}, false});
  EXPECT_TRUE(eventually([] { return !win::drag::dragging(); }));
}

TEST_F(Drag, ASecondStartWhileOneRunsChangesNothing) {
  ASSERT_TRUE(win::drag::start(*f_.host, "p1").has_value());
  ASSERT_TRUE(eventually([&] { return f_.clock->alarms() == 1; }));
  f_.fake_window->set_pointer(Pointer{{400, 450}, true});
  ASSERT_TRUE(win::drag::start(*f_.host, "p2").has_value());
  f_.clock->advance(8ms);
  EXPECT_TRUE(settles_at("p1", 0, 50));
  ASSERT_TRUE(eventually([&] { return f_.clock->alarms() == 1; }));
  EXPECT_EQ(rect("p2"), (WindowRect{700, 300, 400, 300}));

  poll_with(Pointer{{400, 450}, false});
  EXPECT_TRUE(eventually([] { return !win::drag::dragging(); }));
}

TEST_F(Drag, FailuresStartNothing) {
  EXPECT_EQ(win::drag::start(*f_.host, "p9").error().code, "not_found");
  EXPECT_EQ(win::drag::start(*f_.host, "p9").error().message, "no window p9");

  f_.fake_window->set_pointer(std::nullopt);
  const auto unread = win::drag::start(*f_.host, "p1");
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().code, "unavailable");

  orvex_windows::api::NativeShell headless;
  f_.host->put_state(headless);
  f_.fake_window->set_pointer(Pointer{{500, 500}, true});
  const auto windowless = win::drag::start(*f_.host, "p1");
  ASSERT_FALSE(windowless.has_value());
  EXPECT_EQ(windowless.error().code, "unavailable");

  EXPECT_FALSE(win::drag::dragging());
  EXPECT_EQ(f_.clock->alarms(), 0u);
}

TEST(DragEngine, ADragFreedWithItsEngineLeavesNoDragBehind) {
  Fixture f;
  f.add("p1", WindowKind::Terminal, {100, 100, 400, 300}, 1);
  f.fake_window->set_pointer(Pointer{{500, 500}, true});
  {
    orvex_engine::Engine engine(1);
    orvex_engine::Engine::install(engine);
    ASSERT_TRUE(win::drag::start(*f.host, "p1").has_value());
    ASSERT_TRUE(eventually([&] { return f.clock->alarms() == 1; }));
  }
  EXPECT_FALSE(win::drag::dragging());
}

}  // namespace
