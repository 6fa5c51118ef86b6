// The stacking order of every surface, the windows front to back as they show (at rest and while
// the canvas slides), the surface list, the applied-layer cache and the coalesced restack.
#include "desktop/windows/stacking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/canvas.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace {

namespace win = orvex_windows::windows;
namespace canvas = orvex_windows::windows::canvas;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
using orvex_windows::testing::Fixture;
using orvex_windows::testing::RegistryHost;
using win::Insets;
using win::WindowState;
using Labels = std::vector<std::string>;
using namespace std::chrono_literals;

WindowInfo& put(WindowState& s, std::string id, WindowKind kind, std::int32_t z = 0) {
  WindowInfo w;
  w.id = std::move(id);
  w.kind = kind;
  w.z = z;
  s.windows.push_back(std::move(w));
  return s.windows.back();
}

WindowInfo& tab(WindowState& s, std::string id, std::string host) {
  WindowInfo& w = put(s, std::move(id), WindowKind::Browser);
  w.host_id = std::move(host);
  return w;
}

// The overlays of a state with nothing open but the Brief.
Labels around(const Labels& windows) {
  Labels all{"host-ui", "wm-brief"};
  all.insert(all.end(), windows.begin(), windows.end());
  for (const char* label : {"wm-effects", "wm-pill", "wm-cursor", "wm-permission"}) all.emplace_back(label);
  return all;
}

// ---- the stacking order ----

struct OrderCase {
  const char* name;
  std::function<void(WindowState&)> build;
  Labels want;
};

TEST(StackingOrder, BottomToTop) {
  const std::vector<OrderCase> cases = {
      {"nothing but the brief",
       [](WindowState&) {},
       {"host-ui", "wm-brief", "wm-effects", "wm-pill", "wm-cursor", "wm-permission"}},
      {"every optional overlay open, the brief closed",
       [](WindowState& s) {
         s.brief_closed = true;
         s.console_open = true;
         s.textbar_open = true;
         s.palette_open = true;
       },
       {"host-ui", "wm-console", "wm-effects", "wm-pill", "wm-textbar", "wm-palette", "wm-cursor", "wm-permission"}},
      {"the console lies over the brief and under the windows",
       [](WindowState& s) {
         s.console_open = true;
         put(s, "p1", WindowKind::Terminal);
       },
       {"host-ui", "wm-brief", "wm-console", "wm-frame-p1", "wm-effects", "wm-pill", "wm-cursor", "wm-permission"}},
      {"expose hides the effects layer", [](WindowState& s) { s.expose = true; },
       {"host-ui", "wm-brief", "wm-pill", "wm-cursor", "wm-permission"}},
      {"the launcher hides the effects layer", [](WindowState& s) { s.launcher_open = true; },
       {"host-ui", "wm-brief", "wm-pill", "wm-cursor", "wm-permission"}},
      {"the create sheet hides the effects layer", [](WindowState& s) { s.create_open = true; },
       {"host-ui", "wm-brief", "wm-pill", "wm-cursor", "wm-permission"}},
      {"higher z above; equal z keeps registry order (the later entry on top)",
       [](WindowState& s) {
         put(s, "p1", WindowKind::Terminal, 5);
         put(s, "p2", WindowKind::Editor, 2);
         put(s, "p3", WindowKind::Viewer, 5);
         put(s, "p4", WindowKind::Settings, -1);
       },
       around({"wm-frame-p4", "wm-frame-p2", "wm-frame-p1", "wm-frame-p3"})},
      {"only browser, PDF and package windows have a content view",
       [](WindowState& s) {
         put(s, "p1", WindowKind::Browser, 1);
         put(s, "p2", WindowKind::Pdf, 2);
         put(s, "p3", WindowKind::App, 3);
         put(s, "p4", WindowKind::Inspector, 4);
         put(s, "p5", WindowKind::Apps, 5);
         put(s, "p6", WindowKind::Onboarding, 6);
       },
       around({"wm-frame-p1", "wm-content-p1", "wm-frame-p2", "wm-content-p2", "wm-frame-p3", "wm-content-p3",
               "wm-frame-p4", "wm-frame-p5", "wm-frame-p6"})},
      {"the active tab's content over the parked ones, hosted tabs without frames",
       [](WindowState& s) {
         WindowInfo& h = put(s, "H", WindowKind::Browser, 1);
         h.tabs = {"A", "B"};
         h.active_tab = "A";
         tab(s, "A", "H");
         tab(s, "B", "H");
       },
       around({"wm-frame-H", "wm-content-B", "wm-content-A"})},
      {"no active tab: the window's own content on top",
       [](WindowState& s) {
         WindowInfo& h = put(s, "H", WindowKind::Browser, 1);
         h.tabs = {"A", "B"};
         tab(s, "A", "H");
         tab(s, "B", "H");
       },
       around({"wm-frame-H", "wm-content-A", "wm-content-B", "wm-content-H"})},
      {"windows of other workspaces are ordered like the rest",
       [](WindowState& s) {
         put(s, "p1", WindowKind::Terminal, 3).workspace_id = "elsewhere";
         put(s, "p2", WindowKind::Terminal, 1).workspace_id = "here";
       },
       around({"wm-frame-p2", "wm-frame-p1"})},
  };
  for (const OrderCase& c : cases) {
    WindowState state;
    c.build(state);
    EXPECT_EQ(win::stacking::stacking_order(state), c.want) << c.name;
  }
}

// ---- windows front to back ----

void set_active_workspace(Fixture& f, std::optional<std::string> id) {
  auto saved = f.settings->update([&](orvex_settings::settings::Settings& s) { s.active_workspace = std::move(id); });
  ASSERT_TRUE(saved.has_value());
}

std::vector<std::string> ids(const std::vector<win::ShownWindow>& shown) {
  std::vector<std::string> out;
  for (const win::ShownWindow& w : shown) out.push_back(w.id);
  return out;
}

TEST(FrontToBack, ActiveWorkspaceTopLevelWindowsFrontmostFirst) {
  Fixture f;
  set_active_workspace(f, "w1");
  f.add("p1", WindowKind::Terminal, {10, 10, 300, 200}, 4).workspace_id = "w1";
  f.add("p2", WindowKind::Terminal, {20, 20, 300, 200}, 9).workspace_id = "w2";  // another workspace
  f.add("p3", WindowKind::Terminal, {30, 30, 300, 200}, 4);                      // no workspace: everywhere
  {
    WindowInfo& sticky = f.add("p4", WindowKind::Terminal, {40, 40, 300, 200}, 2);
    sticky.workspace_id = "w2";
    sticky.sticky = true;
  }
  f.add("p5", WindowKind::Browser, {50, 50, 400, 300}, 7).workspace_id = "w1";
  {
    WindowInfo& hosted = f.add("p6", WindowKind::Browser, {60, 60, 400, 300}, 99);
    hosted.host_id = "p5";
  }
  // Equal z: the earlier registry entry first, the reverse of the stacking order.
  EXPECT_EQ(ids(win::windows_front_to_back(*f.host)), (std::vector<std::string>{"p5", "p1", "p3", "p4"}));

  set_active_workspace(f, std::nullopt);
  EXPECT_EQ(ids(win::windows_front_to_back(*f.host)), (std::vector<std::string>{"p2", "p5", "p1", "p3", "p4"}))
      << "with no active workspace every top-level window shows";
}

TEST(FrontToBack, RectanglesAreWhereTheWindowsShowForTheSettledPanels) {
  Fixture f;
  f.fake_window->set_inner_size(orvex_native_views::Size{2400, 1600});
  f.fake_window->set_scale(2.0);  // 1200 × 800 points
  f.registry->lock()->sidebar_docked = true;
  const WindowRect stored{100, 100, 400, 300};
  f.add("p1", WindowKind::Terminal, stored, 1);
  const Insets settled = win::settled_panels(*f.host);
  ASSERT_EQ(settled, (Insets{canvas::kSidebarWidth, 0, 0, 0}));
  const std::vector<win::ShownWindow> shown = win::windows_front_to_back(*f.host);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rect, canvas::display_rect(stored, settled, 1200, 800));
  EXPECT_NE(shown[0].rect, stored) << "the sidebar moves what shows";
}

TEST(FrontToBack, EmptyWithoutARegistry) {
  RegistryHost none(false);
  EXPECT_TRUE(win::windows_front_to_back(*none.host).empty());
  EXPECT_TRUE(win::all_surface_labels(*none.host).empty());
}

class FrontToBackWhileSliding : public ::testing::Test {
 protected:
  void SetUp() override {
    orvex_engine::Engine::install(engine_);
    ::unsetenv("ORVEX_SLIDE_MS");
  }

  Fixture f_;
  orvex_engine::Engine engine_{2};
};

TEST_F(FrontToBackWhileSliding, OriginsBlendFromTheOldLayoutSizesAreTheNewOnes) {
  // Wider than the free area the sidebar leaves, so the new layout also narrows it.
  const WindowRect stored{60, 100, 1300, 400};
  f_.add("p1", WindowKind::Terminal, stored, 1);
  win::insets_changed(*f_.host);  // records the closed layout
  f_.registry->lock()->sidebar_docked = true;
  win::insets_changed(*f_.host);
  const std::optional<win::CanvasSlide> began = canvas::slide_now();
  ASSERT_TRUE(began.has_value());
  ASSERT_EQ(began->t, 0);

  const auto expected = [&](const win::CanvasSlide& slide) {
    const WindowRect to = canvas::display_rect(stored, slide.to, 1440, 900);
    const WindowRect from = canvas::display_rect(stored, slide.from, 1440, 900);
    return WindowRect{to.x + (from.x - to.x) * (1 - slide.t), to.y + (from.y - to.y) * (1 - slide.t), to.width,
                      to.height};
  };
  const auto shows = [&](const WindowRect& want) {
    const std::vector<win::ShownWindow> shown = win::windows_front_to_back(*f_.host);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(shown[0].rect.x, want.x, 1e-9);
    EXPECT_NEAR(shown[0].rect.y, want.y, 1e-9);
    EXPECT_EQ(shown[0].rect.width, want.width);
    EXPECT_EQ(shown[0].rect.height, want.height);
  };

  // At the start the window is where the old layout put it, at its new size.
  const WindowRect at_start = expected(*began);
  EXPECT_EQ(at_start.x, canvas::display_rect(stored, Insets{}, 1440, 900).x);
  EXPECT_LT(at_start.width, stored.width);
  shows(at_start);

  // Part way.
  ASSERT_TRUE(eventually([&] { return f_.clock->alarms() == 1; }));
  f_.clock->advance(60ms);
  const double t = canvas::ease_out(60.0 / 300);
  ASSERT_TRUE(eventually([&] {
    const std::optional<win::CanvasSlide> slide = canvas::slide_now();
    return slide && std::abs(slide->t - t) < 1e-12;
  }));
  ASSERT_TRUE(eventually([&] { return f_.clock->alarms() == 1; }));  // drawn and asleep again
  shows(expected(*canvas::slide_now()));

  // At rest: the settled layout alone.
  f_.clock->advance(300ms);
  ASSERT_TRUE(eventually([] { return canvas::slides_running() == 0; }));
  shows(canvas::display_rect(stored, Insets{canvas::kSidebarWidth, 0, 0, 0}, 1440, 900));
}

// ---- the surface list ----

TEST(SurfaceLabels, FixedOverlaysThenEveryRecordIncludingTabs) {
  Fixture f;
  f.add("p1", WindowKind::Browser, {0, 0, 400, 300}, 3).tabs = {"p1", "p2"};
  f.add("p2", WindowKind::Browser, {0, 0, 400, 300}).host_id = "p1";
  f.add("p3", WindowKind::Terminal, {0, 0, 400, 300}, 1);
  f.add("p4", WindowKind::Pdf, {0, 0, 400, 300}, 2).workspace_id = "elsewhere";
  EXPECT_EQ(win::all_surface_labels(*f.host),
            (Labels{"host-ui", "wm-console", "wm-palette", "wm-pill", "wm-textbar", "wm-brief", "wm-effects",
                    "wm-cursor", "wm-frame-p1", "wm-content-p1", "wm-frame-p2", "wm-content-p2", "wm-frame-p3",
                    "wm-frame-p4", "wm-content-p4"}));
}

// ---- the applied-layer cache ----

TEST(LayerDiff, ReportsWhatChangedSinceTheLastLayer) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const WindowRect a{10, 20, 300, 200};
  const WindowRect b{11, 20, 300, 200};
  const WindowRect m{0, 0, 100, 100};
  struct Step {
    const char* what;
    std::optional<win::Layer> layer;  // none: forget the label
    win::LayerChange want;
  };
  const std::vector<Step> steps = {
      {"first layer", win::Layer{a, std::nullopt}, {true, true}},
      {"the same again", win::Layer{a, std::nullopt}, {false, false}},
      {"moved", win::Layer{b, std::nullopt}, {true, false}},
      {"a mask added", win::Layer{b, m}, {false, true}},
      {"the same mask", win::Layer{b, m}, {false, false}},
      {"the mask resized", win::Layer{b, WindowRect{0, 0, 100, 90}}, {false, true}},
      {"the mask removed", win::Layer{b, std::nullopt}, {false, true}},
      {"a NaN frame", win::Layer{WindowRect{nan, 20, 300, 200}, std::nullopt}, {true, false}},
      {"the same NaN frame again", win::Layer{WindowRect{nan, 20, 300, 200}, std::nullopt}, {true, false}},
      {"a NaN mask", win::Layer{a, WindowRect{0, nan, 1, 1}}, {true, true}},
      {"the same NaN mask again", win::Layer{a, WindowRect{0, nan, 1, 1}}, {false, true}},
      {"forgotten", std::nullopt, {}},
      {"after forgetting", win::Layer{a, WindowRect{0, nan, 1, 1}}, {true, true}},
  };
  const std::string label = "wm-frame-layer-diff-test";
  win::forget_layer(label);  // the cache lives for the process
  for (const Step& step : steps) {
    if (!step.layer) {
      win::forget_layer(label);
      continue;
    }
    EXPECT_EQ(win::layer_diff(label, *step.layer), step.want) << step.what;
  }
}

TEST(LayerDiff, LabelsAreKeptApart) {
  const win::Layer one{WindowRect{1, 1, 100, 100}, std::nullopt};
  const win::Layer two{WindowRect{2, 2, 100, 100}, std::nullopt};
  win::forget_layer("wm-frame-apart-1");  // the cache lives for the process
  EXPECT_EQ(win::layer_diff("wm-frame-apart-1", one), (win::LayerChange{true, true}));
  EXPECT_EQ(win::layer_diff("wm-frame-apart-2", two), (win::LayerChange{true, true}));
  win::forget_layer("wm-frame-apart-2");
  EXPECT_EQ(win::layer_diff("wm-frame-apart-1", one), (win::LayerChange{false, false}));
}

// ---- restacking ----

std::vector<std::string> restacks(const Fixture& f) {
  std::vector<std::string> out;
  for (const std::string& call : f.fake_views->calls()) {
    if (call.starts_with("restack")) out.push_back(call);
  }
  return out;
}

TEST(Restack, RequestsBeforeTheMainThreadRunsCostOnePass) {
  Fixture f;
  f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  f.add("p1", WindowKind::Browser, {0, 0, 400, 300}, 2);
  f.add("p2", WindowKind::Terminal, {0, 0, 400, 300}, 1);
  for (int i = 0; i < 10; ++i) win::restack(*f.host);
  EXPECT_TRUE(restacks(f).empty()) << "restack applies nothing before the main thread runs";
  f.main_queue.run_pending();
  EXPECT_EQ(restacks(f), (std::vector<std::string>{
                             "restack host-ui,wm-brief,wm-frame-p2,wm-frame-p1,wm-content-p1,wm-effects,wm-pill,"
                             "wm-cursor,wm-permission"}));

  // A request after the pass queues the next one, with the order as it is then.
  f.registry->lock()->console_open = true;
  win::restack(*f.host);
  f.main_queue.run_pending();
  const std::vector<std::string> after = restacks(f);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[1].starts_with("restack host-ui,wm-brief,wm-console,")) << after[1];
}

TEST(Restack, NothingWithoutAnApplicationHandle) {
  Fixture f;
  win::restack(*f.host);
  f.main_queue.run_pending();
  win::restack_now(*f.host);
  EXPECT_TRUE(restacks(f).empty());
}

}  // namespace
