// The canvas: panel insets, the free area and `system.viewport`, the display mapping and its
// inverse, the slide on the registry's manual clock, fullscreen through the fake main window, and
// the small questions placement asks (content on screen, page rectangles, UI addresses, origin).
#include "desktop/windows/canvas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shared/chrome/geometry.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace {

namespace win = orvex_windows::windows;
namespace canvas = orvex_windows::windows::canvas;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
using orvex_windows::testing::Fixture;
using orvex_windows::testing::RegistryHost;
using win::Insets;
using namespace std::chrono_literals;

double number(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* member = v.find(key);
  if (member == nullptr || !member->is_number()) return -1e300;
  return member->to_f64().value_or(-1e300);
}

bool flag(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* member = v.find(key);
  return member != nullptr && member->is_bool() && member->as_bool();
}

std::vector<std::string> keys(const orvex_json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_object()) return out;
  for (const auto& [key, value] : v->as_object()) out.push_back(key);
  return out;
}

// ---- panel insets, the free area and the viewport ----

// Which panels are open (the Brief: open with an item; a fullscreen console still needs `kConsole`).
// `kBriefItemOnly`: an item but the rail closed; `kBriefOpenOnly`: the rail open with no item.
enum : unsigned {
  kNone = 0,
  kSidebar = 1,
  kBrief = 2,
  kInbox = 4,
  kConsole = 8,
  kConsoleFullscreen = 16,
  kBriefItemOnly = 32,
  kBriefOpenOnly = 64
};

struct PanelFlags {
  unsigned open = kNone;
  std::optional<double> brief_width;
  std::optional<double> console_fraction;
};

constexpr std::nullopt_t none = std::nullopt;

struct ViewportCase {
  const char* name;
  double w;
  double h;
  PanelFlags panels;
  Insets insets;
  double x, y, width, height, right, bottom;
};

const ViewportCase kViewportCases[] = {
    {"all closed", 1440, 900, {kNone, none, none}, {0, 0, 0, 0}, 0, 0, 1440, 900, 0, 0},
    {"sidebar only", 1440, 900, {kSidebar, none, none}, {268, 0, 0, 0}, 268, 8, 1164, 884, 8, 8},
    {"brief on a narrow canvas is 260 whatever was stored", 600, 900, {kBrief, 500, none},
     {0, 260, 0, 0}, 8, 8, 332, 884, 260, 8},
    {"brief narrower than 260 is raised", 1440, 900, {kBrief, 100, none}, {0, 260, 0, 0}, 8, 8,
     1172, 884, 260, 8},
    {"brief without a stored width is 384", 1440, 900, {kBrief, none, none}, {0, 384, 0, 0}, 8, 8, 1048, 884, 384, 8},
    {"brief is capped at a third of the canvas", 1500, 900, {kBrief, 600, none}, {0, 500, 0, 0}, 8,
     8, 992, 884, 500, 8},
    {"brief cap stops at 640", 2400, 900, {kBrief, 900, none}, {0, 640, 0, 0}, 8, 8, 1752, 884, 640,
     8},
    {"brief closed with an item takes nothing", 1440, 900, {kBriefItemOnly, 500, none}, {0, 0, 0, 0}, 0, 0, 1440,
     900, 0, 0},
    {"brief open without an item takes nothing", 1440, 900, {kBriefOpenOnly, 500, none}, {0, 0, 0, 0}, 0, 0, 1440,
     900, 0, 0},
    {"inbox", 1440, 900, {kInbox, none, none}, {0, 0, 320, 0}, 8, 8, 1112, 884, 320, 8},
    {"brief inboard of the inbox", 1440, 900, {kBrief | kInbox, none, none}, {0, 384, 320, 0}, 8, 8, 728, 884, 704,
     8},
    {"console at the default fraction is raised to 400", 1440, 900, {kConsole, none, none}, {0, 0, 0, 400}, 8, 408, 1424,
     484, 8, 8},
    {"console at a set fraction", 1440, 1000, {kConsole, none, 0.5}, {0, 0, 0, 500}, 8, 508,
     1424, 484, 8, 8},
    {"console fraction above 1 is the canvas height", 1440, 900, {kConsole, none, 2},
     {0, 0, 0, 900}, 8, 908, 1424, 0, 8, 8},
    {"console on a canvas lower than 400 fills it", 1440, 300, {kConsole, none, none}, {0, 0, 0, 300}, 8, 308, 1424, 0,
     8, 8},
    {"console fullscreen", 1440, 900, {kConsole | kConsoleFullscreen, none, none}, {0, 0, 0, 900}, 8, 908, 1424,
     0, 8, 8},
    {"console fullscreen but closed takes nothing", 1440, 900, {kConsoleFullscreen, none, none}, {0, 0, 0, 0}, 0, 0,
     1440, 900, 0, 0},
    {"every panel", 1440, 900, {kSidebar | kBrief | kInbox | kConsole, none, none},
     {268, 384, 320, 400}, 268, 408, 468, 484, 704, 8},
};

void set_panels(Fixture& f, const PanelFlags& p) {
  {
    auto state = f.registry->lock();
    state->sidebar_docked = (p.open & kSidebar) != 0;
    state->brief_closed = (p.open & (kBrief | kBriefOpenOnly)) == 0;
    state->brief_item = (p.open & (kBrief | kBriefItemOnly)) != 0;
    state->brief_width = p.brief_width;
    state->inbox_open = (p.open & kInbox) != 0;
    state->console_open = (p.open & kConsole) != 0;
    state->console_fullscreen = (p.open & kConsoleFullscreen) != 0;
  }
  if (p.console_fraction) canvas::set_console_fraction(*p.console_fraction);
}

TEST(CanvasViewport, FreeAreaAndViewportFollowThePanels) {
  for (const ViewportCase& c : kViewportCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.fake_window->set_inner_size(orvex_native_views::Size{c.w, c.h});
    set_panels(f, c.panels);

    const Insets settled = win::settled_panels(*f.host);
    EXPECT_DOUBLE_EQ(settled.sidebar, c.insets.sidebar);
    EXPECT_DOUBLE_EQ(settled.brief, c.insets.brief);
    EXPECT_DOUBLE_EQ(settled.inbox, c.insets.inbox);
    EXPECT_DOUBLE_EQ(settled.console, c.insets.console);

    const orvex_json::Value v = win::viewport(*f.host);
    EXPECT_DOUBLE_EQ(number(v, "x"), c.x);
    EXPECT_DOUBLE_EQ(number(v, "y"), c.y);
    EXPECT_DOUBLE_EQ(number(v, "width"), c.width);
    EXPECT_DOUBLE_EQ(number(v, "height"), c.height);
    const orvex_json::Value* insets = v.find("insets");
    ASSERT_NE(insets, nullptr);
    EXPECT_DOUBLE_EQ(number(*insets, "left"), c.x);
    EXPECT_DOUBLE_EQ(number(*insets, "top"), c.y);
    EXPECT_DOUBLE_EQ(number(*insets, "right"), c.right);
    EXPECT_DOUBLE_EQ(number(*insets, "bottom"), c.bottom);
    EXPECT_DOUBLE_EQ(number(*insets, "sidebar"), c.insets.sidebar);
    EXPECT_DOUBLE_EQ(number(*insets, "brief"), c.insets.brief);
    EXPECT_DOUBLE_EQ(number(*insets, "inbox"), c.insets.inbox);
    EXPECT_DOUBLE_EQ(number(*insets, "console"), c.insets.console);
    EXPECT_DOUBLE_EQ(number(*insets, "chrome"), 0);
    const orvex_json::Value* window = v.find("window");
    ASSERT_NE(window, nullptr);
    EXPECT_DOUBLE_EQ(number(*window, "width"), c.w);
    EXPECT_DOUBLE_EQ(number(*window, "height"), c.h);
    const orvex_json::Value* open = v.find("open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(flag(*open, "sidebar"), c.insets.sidebar > 0);
    EXPECT_EQ(flag(*open, "brief"), c.insets.brief > 0);
    EXPECT_EQ(flag(*open, "inbox"), c.insets.inbox > 0);
    EXPECT_EQ(flag(*open, "console"), c.insets.console > 0);
    EXPECT_FALSE(flag(*open, "fullscreen"));

    const win::FreeArea live = win::live_canvas(*f.host);
    EXPECT_DOUBLE_EQ(live.left, c.x);
    EXPECT_DOUBLE_EQ(live.top, c.y);
  }
}

TEST(CanvasViewport, KeysComeInTheirOrder) {
  Fixture f;
  f.registry->lock()->fullscreen = true;
  const orvex_json::Value v = win::viewport(*f.host);
  EXPECT_EQ(keys(&v), (std::vector<std::string>{"x", "y", "width", "height", "insets", "window", "open"}));
  EXPECT_EQ(keys(v.find("insets")), (std::vector<std::string>{"left", "top", "right", "bottom", "sidebar", "brief",
                                                              "inbox", "console", "chrome"}));
  EXPECT_EQ(keys(v.find("window")), (std::vector<std::string>{"width", "height"}));
  EXPECT_EQ(keys(v.find("open")),
            (std::vector<std::string>{"sidebar", "brief", "inbox", "console", "fullscreen"}));
  EXPECT_TRUE(flag(*v.find("open"), "fullscreen"));
}

TEST(CanvasViewport, WithoutARegistryEveryPanelIsClosed) {
  RegistryHost bare(false);
  const Insets none = win::settled_panels(*bare.host);
  EXPECT_EQ(none, Insets{});
  EXPECT_EQ(win::drawer_content_height(*bare.host), 0);
  EXPECT_FALSE(win::is_fullscreen(*bare.host));
  const orvex_json::Value v = win::viewport(*bare.host);
  EXPECT_DOUBLE_EQ(number(v, "width"), canvas::kDefaultWidth);
  EXPECT_DOUBLE_EQ(number(v, "height"), canvas::kDefaultHeight);
}

// ---- the canvas size and the main window's origin ----

TEST(CanvasSize, PointsComeFromTheCacheElseTheMainWindowElseTheDefault) {
  Fixture f;
  f.fake_window->set_scale(2.0);
  f.fake_window->set_inner_size(orvex_native_views::Size{2880, 1600});
  EXPECT_EQ(win::window_inner_size(*f.host), (std::pair<double, double>{1440, 800}));

  win::remember_inner_size(*f.host);
  f.fake_window->set_inner_size(orvex_native_views::Size{1000, 1000});
  EXPECT_EQ(win::window_inner_size(*f.host), (std::pair<double, double>{1440, 800})) << "the cache wins";

  // A window that cannot answer leaves the cache as it was.
  f.fake_window->set_scale(std::nullopt);
  win::remember_inner_size(*f.host);
  EXPECT_EQ(canvas::inner_size_cached(), (std::pair<double, double>{1440, 800}));

  canvas::reset_for_tests();
  EXPECT_EQ(win::window_inner_size(*f.host), (std::pair<double, double>{1440, 900})) << "no scale: the default";
  RegistryHost headless;
  EXPECT_EQ(win::window_inner_size(*headless.host), (std::pair<double, double>{1440, 900}));
}

TEST(CanvasSize, OriginIsThePhysicalPositionInPoints) {
  Fixture f;
  f.fake_window->set_scale(2.0);
  f.fake_window->set_inner_position(orvex_native_views::Point{200, -60});
  const std::optional<win::ScreenOrigin> origin = win::main_window_origin(*f.host);
  ASSERT_TRUE(origin.has_value());
  EXPECT_DOUBLE_EQ(origin->x, 100);
  EXPECT_DOUBLE_EQ(origin->y, -30);
  EXPECT_DOUBLE_EQ(origin->scale, 2);

  f.fake_window->set_inner_position(std::nullopt);
  EXPECT_FALSE(win::main_window_origin(*f.host).has_value());
  RegistryHost headless;
  EXPECT_FALSE(win::main_window_origin(*headless.host).has_value());
}

// ---- the display mapping ----

struct MappingCase {
  const char* name;
  WindowRect stored;
  Insets insets;
  double w;
  double h;
};

const MappingCase kMappingCases[] = {
    {"sidebar", {100, 80, 600, 400}, {268, 0, 0, 0}, 1440, 900},
    {"every panel", {620, 375, 200, 150}, {268, 384, 320, 400}, 1440, 900},
    {"console only", {400, 400, 600, 200}, {0, 0, 0, 400}, 1440, 900},
    {"brief and inbox, window at the right", {700, 100, 300, 500}, {0, 384, 320, 0}, 1440, 900},
    {"odd sizes", {123.25, 77.5, 333.3, 222.2}, {268, 260, 0, 123.4}, 1513, 947},
};

TEST(CanvasMapping, DisplayThenInverseGivesTheStoredOrigin) {
  for (const MappingCase& c : kMappingCases) {
    SCOPED_TRACE(c.name);
    const WindowRect shown = canvas::display_rect(c.stored, c.insets, c.w, c.h);
    const win::FreeArea area = canvas::free_area(c.insets, c.w, c.h);
    ASSERT_EQ(shown.width, c.stored.width) << "the case must fit the free area";
    ASSERT_EQ(shown.height, c.stored.height) << "the case must fit the free area";
    EXPECT_GE(shown.x, area.left - 1e-9);
    EXPECT_LE(shown.x + shown.width, area.right + 1e-9);
    EXPECT_GE(shown.y, area.top - 1e-9);
    EXPECT_LE(shown.y + shown.height, area.bottom + 1e-9);
    // The centre keeps its relative place.
    EXPECT_NEAR((shown.x + shown.width / 2 - area.left) / area.width(), (c.stored.x + c.stored.width / 2) / c.w,
                1e-9);
    const auto [x, y] = canvas::stored_origin(shown.x, shown.y, shown.width, shown.height, c.insets, c.w, c.h);
    EXPECT_NEAR(x, c.stored.x, 1e-9);
    EXPECT_NEAR(y, c.stored.y, 1e-9);
  }
}

TEST(CanvasMapping, AllClosedShowsTheStoredRectangleAndABigOneIsFitted) {
  // Exactly, not within a rounding error: the UI and the hit tests compare these rectangles.
  const WindowRect stored{40, 50, 600, 400};
  for (const WindowRect& r : {stored, WindowRect{100, 100, 300, 200}, WindowRect{5, 7, 220, 140},
                              WindowRect{13, 15, 801, 221}, WindowRect{333, 17, 280, 180}}) {
    EXPECT_EQ(canvas::display_rect(r, Insets{}, 1440, 900), r);
    EXPECT_EQ(canvas::stored_origin(r.x, r.y, r.width, r.height, Insets{}, 1440, 900),
              (std::pair<double, double>{r.x, r.y}));
  }

  // Wider than the free area: shrunk to it and kept inside.
  const Insets side{268, 0, 320, 0};
  const WindowRect shown = canvas::display_rect(WindowRect{0, 0, 1400, 500}, side, 1440, 900);
  const win::FreeArea area = canvas::free_area(side, 1440, 900);
  EXPECT_DOUBLE_EQ(shown.width, area.width());
  EXPECT_DOUBLE_EQ(shown.x, area.left);
  EXPECT_DOUBLE_EQ(shown.height, 500);

  // A free area with no height: the window keeps at least a point inside the canvas.
  const WindowRect squeezed = canvas::display_rect(stored, Insets{0, 0, 0, 900}, 1440, 900);
  EXPECT_GE(squeezed.height, 1);
  EXPECT_DOUBLE_EQ(squeezed.y, 908);
}

// ---- the slide ----

TEST(CanvasSlide, DurationFromTheEnvironment) {
  struct Case {
    const char* text;  // null: unset
    std::chrono::milliseconds want;
  };
  const Case cases[] = {{nullptr, 300ms}, {"0", 300ms},       {"abc", 300ms},   {"+250", 250ms},
                        {"250", 250ms},   {"", 300ms},        {"+", 300ms},     {"++250", 300ms},
                        {"-250", 300ms},  {"250ms", 300ms},   {" 250", 300ms},  {"1", 1ms},
                        {"18446744073709551616", 300ms},      {"18446744073709551615", 300ms}};
  for (const Case& c : cases) {
    EXPECT_EQ(canvas::slide_duration(c.text), c.want) << (c.text != nullptr ? c.text : "(unset)");
  }
}

TEST(CanvasSlide, EaseOutCubic) {
  EXPECT_DOUBLE_EQ(canvas::ease_out(0), 0);
  EXPECT_DOUBLE_EQ(canvas::ease_out(0.5), 0.875);
  EXPECT_DOUBLE_EQ(canvas::ease_out(1), 1);
}

class CanvasSlideOnClock : public ::testing::Test {
 protected:
  void SetUp() override {
    orvex_engine::Engine::install(engine_);
    ::unsetenv("ORVEX_SLIDE_MS");
  }

  // Moves the clock on once `sleepers` slide tasks wait for it.
  void step(std::chrono::milliseconds by, std::size_t sleepers = 1) {
    ASSERT_TRUE(eventually([&] { return f_.clock->alarms() == sleepers; })) << f_.clock->alarms() << " asleep";
    f_.clock->advance(by);
  }

  // Whether the slide shows progress `t` (soon).
  bool reaches(double t) {
    return eventually([&] {
      const std::optional<win::CanvasSlide> slide = canvas::slide_now();
      return slide && std::abs(slide->t - t) < 1e-12;
    });
  }

  Fixture f_;
  orvex_engine::Engine engine_{2};
};

TEST_F(CanvasSlideOnClock, FirstChangeOnlyRecordsTheInsets) {
  f_.registry->lock()->sidebar_docked = true;
  win::insets_changed(*f_.host);
  EXPECT_EQ(canvas::applied_insets(), (Insets{268, 0, 0, 0}));
  EXPECT_FALSE(canvas::slide_now().has_value());
  EXPECT_EQ(canvas::slides_running(), 0u);
}

// An engine that no longer runs tasks frees the slide unrun: the slide it was to run is cleared,
// so the canvas does not stay at the old layout.
TEST_F(CanvasSlideOnClock, ASlideTheEngineRefusesLeavesNoSlideStanding) {
  win::insets_changed(*f_.host);
  engine_.shutdown();
  f_.registry->lock()->sidebar_docked = true;
  win::insets_changed(*f_.host);
  EXPECT_FALSE(canvas::slide_now().has_value());
  EXPECT_EQ(win::live_panels(*f_.host), (Insets{268, 0, 0, 0}));
  EXPECT_EQ(canvas::slides_running(), 0u);
}

TEST_F(CanvasSlideOnClock, ASecondChangeTakesOverFromTheInsetsOnScreen) {
  win::insets_changed(*f_.host);  // records the closed layout
  ASSERT_EQ(canvas::applied_insets(), Insets{});

  f_.registry->lock()->sidebar_docked = true;
  win::insets_changed(*f_.host);
  EXPECT_EQ(canvas::applied_insets(), (Insets{268, 0, 0, 0}));
  const std::optional<win::CanvasSlide> first = canvas::slide_now();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->from, Insets{});
  EXPECT_EQ(first->to, (Insets{268, 0, 0, 0}));
  EXPECT_EQ(first->t, 0);

  for (int i = 0; i < 8; ++i) step(12ms);
  ASSERT_TRUE(reaches(canvas::ease_out(96.0 / 300)));
  step(4ms);  // 100 ms in: the last frame drawn is the one of 96 ms
  const double on_screen = 268 * canvas::ease_out(96.0 / 300);
  EXPECT_NEAR(win::live_panels(*f_.host).sidebar, on_screen, 1e-9);

  f_.registry->lock()->inbox_open = true;
  win::insets_changed(*f_.host);
  const std::optional<win::CanvasSlide> second = canvas::slide_now();
  ASSERT_TRUE(second.has_value());
  EXPECT_NEAR(second->from.sidebar, on_screen, 1e-9) << "the second slide starts where the canvas is";
  EXPECT_EQ(second->from.inbox, 0);
  EXPECT_EQ(second->to, (Insets{268, 0, 320, 0}));
  EXPECT_EQ(second->t, 0);
  EXPECT_EQ(canvas::applied_insets(), (Insets{268, 0, 320, 0}));

  // The first slide ends at its next frame (108 ms) without drawing; the second animates alone.
  step(8ms, 2);
  ASSERT_TRUE(eventually([] { return canvas::slides_running() == 1; }));
  EXPECT_EQ(canvas::slide_now()->t, 0) << "the superseded slide drew a frame";
  step(4ms);
  ASSERT_TRUE(reaches(canvas::ease_out(12.0 / 300)));
  EXPECT_NEAR(canvas::slide_now()->from.sidebar, on_screen, 1e-9);
  EXPECT_EQ(canvas::slide_now()->to, (Insets{268, 0, 320, 0}));

  step(300ms);
  ASSERT_TRUE(eventually([] { return canvas::slides_running() == 0; }));
  EXPECT_FALSE(canvas::slide_now().has_value());
  EXPECT_EQ(win::live_panels(*f_.host), (Insets{268, 0, 320, 0}));
}

TEST_F(CanvasSlideOnClock, DurationFollowsTheVariable) {
  ::setenv("ORVEX_SLIDE_MS", "+50", 1);
  win::insets_changed(*f_.host);
  f_.registry->lock()->console_open = true;
  win::insets_changed(*f_.host);
  step(25ms);
  ASSERT_TRUE(reaches(canvas::ease_out(0.5)));
  step(25ms);
  ASSERT_TRUE(eventually([] { return canvas::slides_running() == 0; }));
  EXPECT_FALSE(canvas::slide_now().has_value());
}

TEST_F(CanvasSlideOnClock, CancellingStopsTheSlide) {
  win::insets_changed(*f_.host);
  f_.registry->lock()->sidebar_docked = true;
  win::insets_changed(*f_.host);
  step(12ms);
  ASSERT_TRUE(reaches(canvas::ease_out(12.0 / 300)));
  // What the brief width setter does.
  canvas::cancel_slide();
  step(12ms);
  ASSERT_TRUE(eventually([] { return canvas::slides_running() == 0; }));
  EXPECT_FALSE(canvas::slide_now().has_value()) << "a stopped slide draws no frame after it was cleared";
}

TEST_F(CanvasSlideOnClock, RelayoutRecordsTheSettledInsetsAndLeavesTheSlide) {
  win::insets_changed(*f_.host);
  f_.registry->lock()->inbox_open = true;
  win::insets_changed(*f_.host);
  step(12ms);
  ASSERT_TRUE(reaches(canvas::ease_out(12.0 / 300)));
  f_.registry->lock()->sidebar_docked = true;
  win::relayout_all(*f_.host);
  EXPECT_EQ(canvas::applied_insets(), (Insets{268, 0, 320, 0}));
  ASSERT_TRUE(canvas::slide_now().has_value());
  EXPECT_EQ(canvas::slide_now()->to, (Insets{0, 0, 320, 0}));
}

TEST(CanvasSlideNoEngine, WithoutAnEngineTheCanvasJumps) {
  if (orvex_engine::Engine::current_or_global() != nullptr) GTEST_SKIP() << "an engine of another test is installed";
  Fixture f;
  win::insets_changed(*f.host);
  f.registry->lock()->sidebar_docked = true;
  win::insets_changed(*f.host);
  EXPECT_FALSE(canvas::slide_now().has_value());
  EXPECT_EQ(canvas::applied_insets(), (Insets{268, 0, 0, 0}));
  EXPECT_EQ(win::live_panels(*f.host), (Insets{268, 0, 0, 0}));
}

// ---- fullscreen ----

TEST(CanvasFullscreen, TheFlagFollowsTheWindowOnlyAfterSync) {
  Fixture f;
  f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  f.add("p1", WindowKind::Terminal, WindowRect{10, -40, 300, 200});
  f.add("p2", WindowKind::Terminal, WindowRect{10, 40, 300, 200});

  auto answer = win::set_fullscreen(*f.host, true);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(flag(*answer, "fullscreen"));
  EXPECT_EQ(f.fake_window->fullscreen_requests(), std::vector<bool>{true});
  EXPECT_FALSE(win::is_fullscreen(*f.host)) << "the request alone changes nothing";
  EXPECT_FALSE(win::sync_fullscreen(*f.host)) << "the window has not entered fullscreen yet";

  f.fake_window->set_fullscreen_state(true);
  EXPECT_TRUE(win::sync_fullscreen(*f.host));
  EXPECT_TRUE(win::is_fullscreen(*f.host));
  EXPECT_TRUE(flag(*win::viewport(*f.host).find("open"), "fullscreen"));
  {
    auto state = f.registry->lock();
    EXPECT_EQ(state->find("p1")->rect.y, 0) << "a window above the canvas comes down to its top";
    EXPECT_EQ(state->find("p2")->rect.y, 40);
  }
  EXPECT_FALSE(win::sync_fullscreen(*f.host)) << "nothing changed since";

  // A window that cannot answer counts as not fullscreen.
  f.fake_window->set_fullscreen_state(std::nullopt);
  EXPECT_TRUE(win::sync_fullscreen(*f.host));
  EXPECT_FALSE(win::is_fullscreen(*f.host));
}

TEST(CanvasFullscreen, RequestFailures) {
  Fixture f;
  // A main window without the shell's handle is no shell to ask: nothing is requested.
  auto unhandled = win::set_fullscreen(*f.host, true);
  ASSERT_FALSE(unhandled.has_value());
  EXPECT_EQ(unhandled.error().message, "no app handle");
  EXPECT_TRUE(f.fake_window->fullscreen_requests().empty());
  f.fake_window->set_fullscreen_state(true);
  EXPECT_FALSE(win::sync_fullscreen(*f.host));

  f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  f.fake_window->fail_fullscreen("the main loop is gone");
  auto failed = win::set_fullscreen(*f.host, true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "internal");
  EXPECT_EQ(failed.error().message, "the main loop is gone");

  RegistryHost headless;
  auto no_app = win::set_fullscreen(*headless.host, true);
  ASSERT_FALSE(no_app.has_value());
  EXPECT_EQ(no_app.error().code, "internal");
  EXPECT_EQ(no_app.error().message, "no app handle");
  EXPECT_FALSE(win::sync_fullscreen(*headless.host));

  headless.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  auto no_window = win::set_fullscreen(*headless.host, false);
  ASSERT_FALSE(no_window.has_value());
  EXPECT_EQ(no_window.error().message, "no main window");

  RegistryHost bare(false);
  EXPECT_FALSE(win::sync_fullscreen(*bare.host));
}

// ---- content on screen ----

TEST(CanvasContent, OnScreenFollowsOverlaysAndTheActiveWorkspace) {
  Fixture f;
  auto saved = f.settings->update([](orvex_settings::settings::Settings& s) { s.active_workspace = "a"; });
  ASSERT_TRUE(saved.has_value());
  {
    auto state = f.registry->lock();
    auto add = [&](std::string id, std::optional<std::string> ws, std::optional<std::string> host, bool sticky) {
      orvex_desktop_model::WindowInfo w;
      w.id = std::move(id);
      w.workspace_id = std::move(ws);
      w.host_id = std::move(host);
      w.sticky = sticky;
      state->windows.push_back(std::move(w));
    };
    add("here", "a", std::nullopt, false);
    add("there", "b", std::nullopt, false);
    add("pinned", "b", std::nullopt, true);
    add("anywhere", std::nullopt, std::nullopt, false);
    add("tab-there", "a", "there", false);
    add("orphan", "b", "gone", false);
  }
  struct Case {
    const char* id;
    bool shown;
  };
  const Case cases[] = {{"here", true},      {"there", false},    {"pinned", true}, {"anywhere", true},
                        {"tab-there", false}, {"orphan", true},    {"unknown", true}};
  for (const Case& c : cases) EXPECT_EQ(win::content_on_screen(*f.host, c.id), c.shown) << c.id;

  for (bool win::WindowState::* overlay : {&win::WindowState::expose, &win::WindowState::launcher_open,
                                       &win::WindowState::create_open}) {
    f.registry->lock().operator*().*overlay = true;
    for (const Case& c : cases) EXPECT_FALSE(win::content_on_screen(*f.host, c.id)) << c.id;
    f.registry->lock().operator*().*overlay = false;
  }

  RegistryHost bare(false);
  EXPECT_FALSE(win::content_on_screen(*bare.host, "here"));
}

// ---- page rectangles ----

class PlanLeaves final : public orvex_windows::seams::WindowLeaves {
 public:
  std::optional<orvex_windows::seams::PagePlan> tab_page_plan(orvex_host::host::Host&, std::string_view id,
                                                              const WindowRect& frame) override {
    if (id != "tabbed") return std::nullopt;
    return orvex_windows::seams::PagePlan{nullptr, WindowRect{frame.x + 1, frame.y + 2, 10, 20}, 3, 4};
  }
};

TEST(CanvasPage, PageRectangleByKindUnlessTheTabsPlanIt) {
  Fixture f;
  const WindowRect frame{100, 50, 800, 600};
  struct Case {
    WindowKind kind;
    WindowRect want;
  };
  const Case cases[] = {
      {WindowKind::Pdf, frame.page()},
      {WindowKind::App, frame.page()},
      {WindowKind::Browser, WindowRect{332, 54, 564, 592}},
      {WindowKind::Terminal, frame.content()},
      {WindowKind::Viewer, frame.content()},
      {WindowKind::Settings, frame.content()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win::page_rect_of(*f.host, "p1", frame, c.kind), c.want) << static_cast<int>(c.kind);
  }
  EXPECT_EQ(win::page_rect_of(*f.host, "p1", WindowRect{0, 0, 2, 2}, WindowKind::Terminal).width, 1);

  orvex_windows::seams::Leaves planned{std::make_shared<PlanLeaves>()};
  f.host->put_state(planned);
  EXPECT_EQ(win::page_rect_of(*f.host, "tabbed", frame, WindowKind::Browser), (WindowRect{101, 52, 10, 20}));
  EXPECT_EQ(win::page_rect_of(*f.host, "plain", frame, WindowKind::Browser), (WindowRect{332, 54, 564, 592}));
}

// ---- UI page addresses ----

TEST(CanvasUiUrl, PageForTheQuery) {
  Fixture f;
  struct Case {
    const char* query;
    const char* url;
  };
  const Case cases[] = {
      {"mode=window&id=p1&kind=browser", "frame.html?mode=window&id=p1&kind=browser"},
      {"mode=window", "frame.html?mode=window"},
      {"id=p1&mode=window", "frame.html?id=p1&mode=window"},
      {"mode=windows&id=p1", "index.html?mode=windows&id=p1"},
      {"mode=effects&mode=window", "index.html?mode=effects&mode=window"},
      {"mode=console", "index.html?mode=console"},
      {"", "index.html?"},
  };
  for (const Case& c : cases) EXPECT_EQ(win::ui_url(*f.host, c.query), c.url) << c.query;
}

}  // namespace
