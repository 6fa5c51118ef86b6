// The pill and the text bar: the pill's rectangle for docking, live calls and the task shelf, its
// width animation on the registry's clock (a newer shape stops the older animation), the shelf's
// height rule, the text bar's place in the free area and its height clamp, the toggle event and the
// keyboard, hiding both while the console fills the window, and the voice commands' effect here.
#include "desktop/windows/pill.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_windows::testing {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_chrome::WindowRect;
using orvex_native_views::Rect;
using orvex_testing::eventually;
namespace win = orvex_windows::windows;
namespace pill = orvex_windows::windows::pill;
namespace pill_tasks = orvex_windows::windows::pill_tasks;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Window leaves whose voice call is live when the test says so.
class CallLeaves final : public seams::WindowLeaves {
 public:
  std::atomic<bool> live{false};
  bool call_live(orvex_host::host::Host&) override { return live.load(); }
};

// The fixture with an application handle, the pill and the text bar made in the fake layer, a
// voice call the test turns on, and an engine of its own for the animations. The engine stops
// before the fixture goes; the main queue is drained last, so that no restack request stays queued
// in the process's one restack slot.
struct Pills {
  Fixture f;
  std::shared_ptr<CallLeaves> call = std::make_shared<CallLeaves>();
  orvex_engine::Engine engine{2};

  Pills() {
    f.leaves.implementer = call;
    orvex_engine::Engine::install(engine);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    for (const char* label : {"wm-pill", "wm-textbar"}) {
      orvex_native_views::ViewSpec spec;
      spec.label = label;
      spec.url = "about:blank";
      EXPECT_TRUE(f.fake_views->add_child(spec).has_value());
      f.fake_views->set_hidden(label, true);
    }
  }
  ~Pills() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Pills(const Pills&) = delete;
  Pills& operator=(const Pills&) = delete;

  Rect frame(const char* label) const { return f.fake_views->view(label)->frame; }
  bool hidden(const char* label) const { return f.fake_views->view(label)->hidden; }
  std::size_t calls_on(std::string_view what) const {
    std::size_t n = 0;
    for (const std::string& call : f.fake_views->calls()) n += call == what ? 1 : 0;
    return n;
  }
  double pill_width() { return f.registry->lock()->pill_width; }

  // Moves the clock on once `sleepers` animations wait for it.
  void step(std::chrono::milliseconds by, std::size_t sleepers = 1) {
    ASSERT_TRUE(eventually([&] { return f.clock->alarms() == sleepers; })) << f.clock->alarms() << " asleep";
    f.clock->advance(by);
  }
  // Advances frame by frame until no animation is left.
  void finish_animations() {
    for (int i = 0; i < 40 && pill::animations_running() > 0; ++i) {
      if (!eventually([&] { return f.clock->alarms() > 0 || pill::animations_running() == 0; })) break;
      f.clock->advance(pill::kFrame);
    }
    ASSERT_TRUE(eventually([] { return pill::animations_running() == 0; }));
  }
};

double eased_width(double from, double to, double ms) { return from + win::canvas::ease_out(ms / 190.0) * (to - from); }

// ---- the pill's rectangle ----

TEST(PillPlace, RectangleFollowsDockingCallAndShelf) {
  struct Case {
    const char* name;
    bool docked;
    bool live;
    win::TaskArea shelf;
    double recorded_width;
    std::uint8_t shape;
    Rect want;
  };
  const Case cases[] = {
      {"floating compact, width unset", false, false, {}, 0, 0, {20, 846, 34, 34}},
      {"floating expanded, width unset", false, false, {}, 0, 1, {20, 846, 200, 34}},
      {"floating, a live call keeps the bar height", false, true, {}, 34, 0, {20, 846, 34, 34}},
      {"floating with a shelf of 120", false, false, {120, true}, 34, 0, {20, 710, 232, 170}},
      {"floating with a shelf, expanded", false, false, {120, true}, 200, 1, {20, 710, 232, 170}},
      {"floating with a present shelf of 0 keeps its width", false, false, {0, true}, 34, 0, {20, 830, 34, 50}},
      {"floating mid-animation keeps the recorded width", false, false, {0, true}, 117, 1, {20, 830, 117, 50}},
      {"docked with a live call", true, true, {}, 34, 0, {18, 820, 232, 68}},
      {"docked without a call", true, false, {}, 200, 1, {18, 854, 232, 34}},
      {"docked with a shelf of 100", true, false, {100, true}, 34, 0, {18, 754, 232, 134}},
  };
  for (const Case& c : cases) {
    Pills p;
    {
      auto state = p.f.registry->lock();
      state->sidebar_docked = c.docked;
      state->task_area = c.shelf;
      state->pill_width = c.recorded_width;
    }
    p.call->live = c.live;
    win::place_pill(*p.f.host, c.shape);
    EXPECT_EQ(p.frame("wm-pill"), c.want) << c.name;
    EXPECT_FALSE(p.hidden("wm-pill")) << c.name;
  }
}

TEST(PillPlace, AShortWindowPutsThePillAtTheTop) {
  Pills p;
  p.f.fake_window->set_inner_size(orvex_native_views::Size{800, 100});
  p.f.registry->lock()->task_area = {120, true};
  win::place_pill(*p.f.host, 0);
  EXPECT_EQ(p.frame("wm-pill"), (Rect{20, 0, 232, 170}));
}

TEST(PillPlace, TheHeightIsInPointsOfTheScale) {
  Pills p;
  p.f.fake_window->set_scale(2.0);
  p.f.fake_window->set_inner_size(orvex_native_views::Size{2880, 1800});
  win::place_pill(*p.f.host, 0);
  EXPECT_EQ(p.frame("wm-pill"), (Rect{20, 846, 34, 34}));
}

TEST(PillPlace, NothingIsPlacedWithoutAHandleOrASize) {
  {
    Pills p;
    p.f.fake_window->set_scale(std::nullopt);
    win::place_pill(*p.f.host, 0);
    EXPECT_EQ(p.calls_on("set_frame wm-pill"), 0u);
  }
  {
    Pills p;
    p.f.host->set_app(nullptr);
    win::place_pill(*p.f.host, 0);
    EXPECT_EQ(p.calls_on("set_frame wm-pill"), 0u);
    EXPECT_TRUE(p.hidden("wm-pill"));
  }
}

// ---- the anchor ----

TEST(PillAnchor, IsTheBarWithoutItsShelf) {
  struct Case {
    const char* name;
    bool docked;
    double recorded_width;
    std::optional<WindowRect> want;
  };
  const Case cases[] = {
      {"floating, width unset", false, 0, WindowRect{20, 846, 34, 34}},
      {"floating, animating", false, 120, WindowRect{20, 846, 120, 34}},
      {"docked", true, 200, WindowRect{18, 854, 232, 34}},
  };
  for (const Case& c : cases) {
    Pills p;
    {
      auto state = p.f.registry->lock();
      state->sidebar_docked = c.docked;
      state->pill_width = c.recorded_width;
      state->task_area = {120, true};
    }
    EXPECT_EQ(win::pill_anchor_rect(*p.f.host), c.want) << c.name;
  }
  Pills unread;
  unread.f.fake_window->set_inner_size(std::nullopt);
  EXPECT_EQ(win::pill_anchor_rect(*unread.f.host), std::nullopt);
}

// ---- the shape and its animation ----

TEST(PillShape, ExpandingAnimatesTheWidthOnTheClock) {
  Pills p;
  win::set_pill_shape(*p.f.host, 1);
  EXPECT_EQ(win::pill_shape(*p.f.host), 1);
  // The first frame is drawn at once at the old width; the rest wait for the clock.
  ASSERT_TRUE(eventually([&] { return p.calls_on("set_frame wm-pill") == 1; }));
  EXPECT_EQ(p.frame("wm-pill"), (Rect{20, 846, 34, 34}));

  p.step(12ms);
  p.step(12ms);
  p.step(12ms);
  p.step(12ms);
  const double at_48 = eased_width(34, 200, 48);
  ASSERT_TRUE(eventually([&] { return p.calls_on("set_frame wm-pill") == 5; }));
  EXPECT_NEAR(p.pill_width(), at_48, 1e-9);
  EXPECT_NEAR(p.frame("wm-pill").width, at_48, 1e-9);

  p.finish_animations();
  EXPECT_EQ(p.pill_width(), 200);
  EXPECT_EQ(p.frame("wm-pill"), (Rect{20, 846, 200, 34}));
  // 0, 12, … 180 and the last frame at 192 ms.
  EXPECT_EQ(p.calls_on("set_frame wm-pill"), 17u);
}

TEST(PillShape, EachFrameAsksWhetherTheCallIsLive) {
  Pills p;
  p.f.registry->lock()->sidebar_docked = true;
  win::set_pill_shape(*p.f.host, 1);
  ASSERT_TRUE(eventually([&] { return p.calls_on("set_frame wm-pill") == 1; }));
  EXPECT_EQ(p.frame("wm-pill"), (Rect{18, 854, 232, 34}));
  p.call->live = true;
  p.step(12ms);
  ASSERT_TRUE(eventually([&] { return p.calls_on("set_frame wm-pill") == 2; }));
  EXPECT_EQ(p.frame("wm-pill"), (Rect{18, 820, 232, 68}));
}

TEST(PillShape, ANewerShapeStopsTheOlderAnimation) {
  Pills p;
  win::set_pill_shape(*p.f.host, 1);
  p.step(12ms);
  p.step(12ms);
  const double at_24 = eased_width(34, 200, 24);
  ASSERT_TRUE(eventually([&] { return p.calls_on("set_frame wm-pill") == 3; }));
  ASSERT_NEAR(p.pill_width(), at_24, 1e-9);

  win::set_pill_shape(*p.f.host, 0);
  ASSERT_TRUE(eventually([&] { return p.calls_on("set_frame wm-pill") == 4; }));
  EXPECT_EQ(pill::animations_running(), 2u);
  p.step(12ms, 2);
  // The older animation ends at its next frame without drawing; the newer one shrinks alone.
  ASSERT_TRUE(eventually([] { return pill::animations_running() == 1; }));
  ASSERT_TRUE(eventually([&] { return p.calls_on("set_frame wm-pill") == 5; }));
  EXPECT_NEAR(p.pill_width(), eased_width(at_24, 34, 12), 1e-9);
  EXPECT_LT(p.pill_width(), at_24);

  p.finish_animations();
  EXPECT_EQ(p.pill_width(), 34);
  EXPECT_EQ(p.frame("wm-pill"), (Rect{20, 846, 34, 34}));
}

TEST(PillShape, AnUnchangedShapeDoesNothing) {
  Pills p;
  win::set_pill_shape(*p.f.host, 0);
  p.f.main_queue.run_pending();
  EXPECT_EQ(p.calls_on("set_frame wm-pill"), 0u);
  EXPECT_EQ(p.pill_width(), 0) << "the width stays unset until the first change";

  win::set_pill_shape(*p.f.host, 1);
  p.f.main_queue.run_pending();
  const auto count_restacks = [&] {
    std::size_t n = 0;
    for (const std::string& call : p.f.fake_views->calls()) n += call.starts_with("restack ") ? 1 : 0;
    return n;
  };
  ASSERT_EQ(count_restacks(), 1u);
  p.finish_animations();

  win::set_pill_shape(*p.f.host, 1);
  p.f.main_queue.run_pending();
  EXPECT_EQ(count_restacks(), 1u) << "the same shape again restacked";
  EXPECT_EQ(pill::animations_running(), 0u);
}

TEST(PillShape, AChangeStartsFromTheCompactWidth) {
  Pills p;
  win::set_pill_shape(*p.f.host, 1);
  // The first change records 34 before the animation draws anything.
  EXPECT_EQ(p.pill_width(), 34);
  p.finish_animations();
  EXPECT_EQ(p.pill_width(), 200);
}

// ---- the task shelf ----

TEST(PillTasks, ShelfHeightRule) {
  struct Case {
    bool present;
    std::optional<double> height;
    win::TaskArea want;
  };
  const Case cases[] = {
      {true, 300, {240, true}},  {true, 240, {240, true}},      {true, 12.6, {13, true}},
      {true, 12.4, {12, true}},  {true, -5, {0, true}},         {true, kNaN, {0, true}},
      {true, 0, {0, true}},      {true, std::numeric_limits<double>::infinity(), {0, true}},
      {true, std::nullopt, {0, true}}, {false, 120, {0, false}}, {false, std::nullopt, {0, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pill_tasks::make(c.present, c.height), c.want)
        << c.present << " " << (c.height ? std::to_string(*c.height) : "none");
  }
}

TEST(PillTasks, ANewShelfPlacesThePillAndTheSameOneDoesNot) {
  Pills p;
  pill_tasks::set_task_area(*p.f.host, pill_tasks::make(true, 120));
  EXPECT_EQ(pill_tasks::task_area(*p.f.host), (win::TaskArea{120, true}));
  EXPECT_EQ(p.frame("wm-pill"), (Rect{20, 710, 232, 170}));
  EXPECT_EQ(p.calls_on("set_frame wm-pill"), 1u);

  pill_tasks::set_task_area(*p.f.host, pill_tasks::make(true, 120.2));
  EXPECT_EQ(p.calls_on("set_frame wm-pill"), 1u) << "an unchanged shelf placed the pill";

  pill_tasks::set_task_area(*p.f.host, pill_tasks::make(false, 120));
  EXPECT_EQ(p.frame("wm-pill"), (Rect{20, 846, 34, 34}));
}

// ---- the text bar ----

TEST(TextbarPlace, SitsAtTheBottomOfTheFreeArea) {
  struct Case {
    const char* name;
    orvex_native_views::Size physical;
    double scale;
    bool sidebar;
    bool inbox;
    double recorded_height;
    Rect want;
  };
  const Case cases[] = {
      {"nothing docked", {1440, 900}, 1, false, false, 0, {440, 828, 560, 52}},
      {"nothing docked, scale 2", {2880, 1800}, 2, false, false, 0, {440, 828, 560, 52}},
      {"sidebar and asks sidebar", {1440, 900}, 1, true, true, 0, {414, 820, 560, 52}},
      {"the tallest bar", {1440, 900}, 1, false, false, 220, {440, 660, 560, 220}},
      {"narrower than the bar", {400, 900}, 1, false, false, 0, {0, 828, 400, 52}},
      {"never above the free area's top", {1440, 100}, 1, false, false, 220, {440, 0, 560, 220}},
      {"the span is at least 1", {500, 900}, 1, true, true, 0, {268, 820, 1, 52}},
  };
  for (const Case& c : cases) {
    Pills p;
    p.f.fake_window->set_scale(c.scale);
    p.f.fake_window->set_inner_size(c.physical);
    {
      auto state = p.f.registry->lock();
      state->textbar_open = true;
      state->textbar_height = c.recorded_height;
      state->sidebar_docked = c.sidebar;
      state->inbox_open = c.inbox;
    }
    win::place_textbar(*p.f.host);
    EXPECT_EQ(p.frame("wm-textbar"), c.want) << c.name;
    EXPECT_FALSE(p.hidden("wm-textbar")) << c.name;
  }
}

TEST(TextbarPlace, AClosedBarIsHidden) {
  Pills p;
  p.f.fake_views->set_hidden("wm-textbar", false);
  win::place_textbar(*p.f.host);
  EXPECT_TRUE(p.hidden("wm-textbar"));
  EXPECT_EQ(p.calls_on("set_frame wm-textbar"), 0u);
}

TEST(TextbarHeight, ClampsAndIgnoresSmallChanges) {
  struct Case {
    double before;
    double asked;
    double recorded;
    bool placed;
  };
  const Case cases[] = {
      {0, 10, 52, true},   {0, 1000, 220, true}, {0, kNaN, 52, true},  {0, 100, 100, true},
      {52, 52.3, 52, false}, {100, 100.49, 100, false}, {100, 100.5, 100.5, true}, {220, 5000, 220, false},
  };
  for (const Case& c : cases) {
    Pills p;
    p.f.registry->lock()->textbar_height = c.before;
    // A closed bar is hidden by every placement: the hide shows whether one happened.
    win::set_textbar_height(*p.f.host, c.asked);
    EXPECT_EQ(p.f.registry->lock()->textbar_height, c.recorded) << c.before << " then " << c.asked;
    EXPECT_EQ(p.calls_on("set_hidden wm-textbar"), c.placed ? 2u : 1u) << c.before << " then " << c.asked;
  }
}

TEST(TextbarHeight, AnOpenBarTakesTheNewHeight) {
  Pills p;
  p.f.registry->lock()->textbar_open = true;
  win::set_textbar_height(*p.f.host, 100);
  EXPECT_EQ(p.frame("wm-textbar"), (Rect{440, 780, 560, 100}));
}

TEST(TextbarOpen, TellsOnlyTheBarAndMovesTheKeyboard) {
  Pills p;
  win::set_textbar_open(*p.f.host, true);
  EXPECT_TRUE(win::textbar_is_open(*p.f.host));
  EXPECT_EQ(p.f.registry->lock()->keyboard_target, "wm-textbar");
  EXPECT_FALSE(p.hidden("wm-textbar"));
  using Event = orvex_testing::FakeNativeViews::Event;
  EXPECT_EQ(p.f.fake_views->events(), (std::vector<Event>{{"wm-textbar", "wm://textbar-toggle", "true"}}));
  p.f.main_queue.run_pending();
  std::vector<std::string> restacks;
  for (const std::string& call : p.f.fake_views->calls()) {
    if (call.starts_with("restack ")) restacks.push_back(call);
  }
  ASSERT_EQ(restacks.size(), 1u);
  EXPECT_NE(restacks[0].find("wm-textbar"), std::string::npos) << restacks[0];

  win::set_textbar_open(*p.f.host, false);
  EXPECT_FALSE(win::textbar_is_open(*p.f.host));
  EXPECT_EQ(p.f.registry->lock()->keyboard_target, "host-ui");
  EXPECT_TRUE(p.hidden("wm-textbar"));
  EXPECT_EQ(p.f.fake_views->events(), (std::vector<Event>{{"wm-textbar", "wm://textbar-toggle", "true"},
                                                          {"wm-textbar", "wm://textbar-toggle", "false"}}));
}

// ---- the console filling the window ----

TEST(PillConsoleFullscreen, HidesPillAndTextbarAndLeavingShowsThem) {
  Pills p;
  {
    auto state = p.f.registry->lock();
    state->textbar_open = true;
    state->console_fullscreen = true;
  }
  p.f.fake_views->set_hidden("wm-pill", false);
  p.f.fake_views->set_hidden("wm-textbar", false);
  win::place_pill(*p.f.host, 0);
  win::place_textbar(*p.f.host);
  EXPECT_TRUE(p.hidden("wm-pill"));
  EXPECT_TRUE(p.hidden("wm-textbar"));
  EXPECT_EQ(p.calls_on("set_frame wm-pill"), 0u);
  EXPECT_EQ(p.calls_on("set_frame wm-textbar"), 0u);

  p.f.registry->lock()->console_fullscreen = false;
  win::place_pill(*p.f.host, 0);
  win::place_textbar(*p.f.host);
  EXPECT_FALSE(p.hidden("wm-pill"));
  EXPECT_FALSE(p.hidden("wm-textbar"));
  EXPECT_EQ(p.frame("wm-pill"), (Rect{20, 846, 34, 34}));
  EXPECT_EQ(p.frame("wm-textbar"), (Rect{440, 828, 560, 52}));
}

// ---- the voice commands ----

TEST(VoiceHover, ExpandsOnlyOverALiveCall) {
  struct Case {
    bool over;
    bool live;
    std::uint8_t shape;
  };
  const Case cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}, {false, false, 0}};
  for (const Case& c : cases) {
    Pills p;
    p.f.registry->lock()->pill_shape = 1;
    win::voice_hover(*p.f.host, c.over, c.live);
    EXPECT_EQ(win::pill_is_hovered(*p.f.host), c.over) << c.over << c.live;
    EXPECT_EQ(win::pill_shape(*p.f.host), c.shape) << c.over << c.live;
  }
}

TEST(VoiceReport, ShapeFollowsHoverAndPhaseAndLiveEdgesPlace) {
  struct Case {
    bool hovered;
    bool was_live;
    bool is_live;
    std::uint8_t shape;
    bool placed;
  };
  const Case cases[] = {
      {true, false, true, 1, true},  {false, false, true, 0, true}, {true, true, false, 0, true},
      {true, true, true, 1, false},  {true, false, false, 0, false},
  };
  for (const Case& c : cases) {
    Pills p;
    p.f.registry->lock()->pill_hovered = c.hovered;
    win::voice_phase_changed(*p.f.host, c.was_live, c.is_live);
    EXPECT_EQ(win::pill_shape(*p.f.host), c.shape) << c.hovered << c.was_live << c.is_live;
    // Only placing shows the pill; the animation just moves it.
    EXPECT_EQ(p.calls_on("set_hidden wm-pill"), c.placed ? 2u : 1u) << c.hovered << c.was_live << c.is_live;
  }
}

// ---- without a registry ----

TEST(PillNoRegistry, ReadersAnswerNothingAndSettersDoNothing) {
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  win::set_pill_shape(*host, 1);
  win::set_textbar_open(*host, true);
  win::set_textbar_height(*host, 100);
  pill_tasks::set_task_area(*host, {120, true});
  EXPECT_EQ(win::pill_shape(*host), 0);
  EXPECT_FALSE(win::pill_is_hovered(*host));
  EXPECT_TRUE(win::set_pill_hovered(*host, true));
  EXPECT_FALSE(win::textbar_is_open(*host));
  EXPECT_EQ(pill_tasks::task_area(*host), win::TaskArea{});
  EXPECT_EQ(win::pill_anchor_rect(*host), std::nullopt);
}

}  // namespace
}  // namespace orvex_windows::testing
