// The Brief rail: its width rule and setters, the brief item from the settings, its placement on
// the canvas (shown, hidden, restacked when it comes on screen), dismissing it and its focus.
#include "desktop/windows/brief.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/native-views/api.h"
#include "desktop/shared/model/work.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"

namespace {

namespace win = orvex_windows::windows;
namespace canvas = orvex_windows::windows::canvas;
using orvex_desktop_model::Workspace;
using orvex_native_views::Rect;
using orvex_testing::eventually;
using orvex_windows::testing::Fixture;
using orvex_windows::testing::parked_engine;
using orvex_windows::testing::RegistryHost;
using win::Insets;
using namespace std::chrono_literals;

constexpr const char* kBrief = "wm-brief";

// A workspace whose backlog holds the given item ids, with `active` as its active item.
Workspace workspace(std::string id, std::vector<std::string> items, std::optional<std::string> active) {
  Workspace ws;
  ws.id = id;
  ws.name = std::move(id);
  for (std::string& item_id : items) {
    orvex_desktop_model::WorkItem item;
    item.id = std::move(item_id);
    item.title = "item " + item.id;
    ws.backlog.push_back(std::move(item));
  }
  ws.active_item = std::move(active);
  return ws;
}

// The fixture with an application handle and an engine of its own (the canvas slides on it, on the
// registry's manual clock); the engine goes before the fixture, the main queue is drained last.
struct Rail {
  Fixture f;
  orvex_engine::Engine engine{2};

  Rail() {
    orvex_engine::Engine::install(engine);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  }
  ~Rail() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Rail(const Rail&) = delete;
  Rail& operator=(const Rail&) = delete;

  void set_canvas(double w, double h) { f.fake_window->set_inner_size(orvex_native_views::Size{w, h}); }

  void settings(std::vector<Workspace> list, std::optional<std::string> active) {
    auto saved = f.settings->update([&](orvex_settings::settings::Settings& s) {
      s.workspaces = std::move(list);
      s.active_workspace = std::move(active);
    });
    if (!saved) throw std::runtime_error("the test's settings were not saved: " + saved.error().message);
  }
  // The active workspace has an active work item, so the rail has something to show.
  void with_work_item() { settings({workspace("ws-1", {"wt-1"}, "wt-1")}, "ws-1"); }

  // The overlay as made earlier, shown at a frame of its own.
  void add_rail_view() {
    orvex_native_views::ViewSpec spec;
    spec.label = kBrief;
    spec.url = "wm://ui/index.html?mode=brief";
    spec.frame = Rect{1, 2, 3, 4};
    ASSERT_TRUE(f.fake_views->add_child(spec).has_value());
    f.fake_views->set_hidden(kBrief, false);
  }

  std::vector<std::string> restacks() const {
    std::vector<std::string> out;
    for (const std::string& call : f.fake_views->calls()) {
      if (call.starts_with("restack")) out.push_back(call);
    }
    return out;
  }
  std::size_t calls_of(std::string_view call) const {
    std::size_t n = 0;
    for (const std::string& c : f.recording->calls()) n += c == call ? 1 : 0;
    return n;
  }
};

// ---- width ----

TEST(BriefWidth, TheStoredWidthIsClampedBetween260AndAThirdOfTheCanvas) {
  struct Case {
    const char* what;
    double canvas_width;
    std::optional<double> set;  // none: only read
    double want;
  };
  const Case cases[] = {
      {"none stored is 384", 1440, std::nullopt, 384},
      {"at most a third of 1440", 1440, 1000, 480},
      {"at least 260", 1440, 100, 260},
      {"in range as given", 1440, 420.5, 420.5},
      {"600 wide: a third is raised to 260, none stored", 600, std::nullopt, 260},
      {"600 wide: wider asks give 260", 600, 1000, 260},
      {"600 wide: narrower asks give 260", 600, 100, 260},
      {"600 wide: the default gives 260", 600, 384, 260},
      {"a third of 3000 is capped at 640", 3000, 5000, 640},
  };
  for (const Case& c : cases) {
    Rail r;
    r.set_canvas(c.canvas_width, 900);
    if (c.set) {
      EXPECT_EQ(win::set_brief_width(*r.f.host, *c.set), c.want) << c.what;
      EXPECT_EQ(r.f.registry->lock()->brief_width, c.want) << c.what << ": the clamped width is stored";
    }
    EXPECT_EQ(win::brief_width(*r.f.host), c.want) << c.what;
  }
}

TEST(BriefWidth, ResizingByDxMovesTheLeftEdge) {
  struct Case {
    double dx;
    double want;
  };
  // On 1440 × 900 with the rail at 384: a positive dx narrows it.
  const Case cases[] = {{40, 344}, {-40, 424}, {-1000, 480}, {1000, 260}, {0, 384}};
  for (const Case& c : cases) {
    Rail r;
    EXPECT_EQ(win::resize_brief_by(*r.f.host, c.dx), c.want) << "dx " << c.dx;
    EXPECT_EQ(win::brief_width(*r.f.host), c.want) << "dx " << c.dx;
  }
  Rail r;
  ASSERT_EQ(win::set_brief_width(*r.f.host, 300), 300);
  EXPECT_EQ(win::resize_brief_by(*r.f.host, -20), 320) << "from the stored width";
}

// A new width applies at once: a slide of the canvas in progress stops, the layout is redone with
// the new width and the rail placed at it, and the session hears of the change.
TEST(BriefWidth, SettingTheWidthStopsTheSlideAndLaysOutAgain) {
  Rail r;
  r.with_work_item();
  r.add_rail_view();
  win::insets_changed(*r.f.host);  // records the layout with the rail at 384
  r.f.registry->lock()->sidebar_docked = true;
  win::insets_changed(*r.f.host);
  ASSERT_TRUE(canvas::slide_now().has_value()) << "the sidebar slides in";
  ASSERT_TRUE(eventually([&] { return r.f.clock->alarms() == 1; }));
  r.f.recording->clear();

  EXPECT_EQ(win::set_brief_width(*r.f.host, 450), 450);
  EXPECT_FALSE(canvas::slide_now().has_value()) << "the slide still draws the old width";
  EXPECT_EQ(canvas::applied_insets(), (Insets{268, 450, 0, 0}));
  EXPECT_EQ(win::live_panels(*r.f.host), (Insets{268, 450, 0, 0}));
  const std::optional<orvex_testing::FakeNativeViews::View> rail = r.f.fake_views->view(kBrief);
  ASSERT_TRUE(rail.has_value());
  EXPECT_EQ(rail->frame, (Rect{990, 0, 450, 900}));
  EXPECT_FALSE(rail->hidden);
  EXPECT_EQ(r.calls_of("session_mark_dirty"), 1u);

  // The stopped slide ends at its next frame without drawing it.
  r.f.clock->advance(12ms);
  ASSERT_TRUE(eventually([] { return canvas::slides_running() == 0; }));
  EXPECT_FALSE(canvas::slide_now().has_value());
}

TEST(BriefWidth, WithoutARegistryNothingIsStoredAndZeroIsAnswered) {
  RegistryHost bare(false);
  EXPECT_FALSE(win::set_brief_open(*bare.host, true));
  EXPECT_FALSE(win::toggle_brief(*bare.host));
  EXPECT_EQ(win::brief_width(*bare.host), 0);
  EXPECT_EQ(win::set_brief_width(*bare.host, 500), 0);
  EXPECT_EQ(win::resize_brief_by(*bare.host, -40), 0);
  EXPECT_EQ(win::resize_brief_by(*bare.host, 40), 0) << "not the narrowest width for a width of 0 - 40";
}

// ---- the brief item ----

TEST(BriefItem, FollowsTheActiveWorkspacesActiveWorkItem) {
  struct Case {
    const char* what;
    std::vector<Workspace> workspaces;
    std::optional<std::string> active;
    bool want;
  };
  const std::vector<Case> cases = {
      {"the active workspace has an active item", {workspace("ws-1", {"wt-1", "wt-2"}, "wt-2")}, "ws-1", true},
      {"its active item is in no backlog", {workspace("ws-1", {"wt-1"}, "wt-9")}, "ws-1", false},
      {"it has no active item", {workspace("ws-1", {"wt-1"}, std::nullopt)}, "ws-1", false},
      {"only another workspace has one",
       {workspace("ws-1", {"wt-1"}, std::nullopt), workspace("ws-2", {"wt-2"}, "wt-2")},
       "ws-1",
       false},
      {"no workspace is active", {workspace("ws-1", {"wt-1"}, "wt-1")}, std::nullopt, false},
      {"the active id names no workspace", {workspace("ws-1", {"wt-1"}, "wt-1")}, "ws-7", false},
  };
  for (const Case& c : cases) {
    Rail r;
    r.settings(c.workspaces, c.active);
    r.f.registry->lock()->brief_item = !c.want;
    win::refresh_brief_item(*r.f.host);
    EXPECT_EQ(r.f.registry->lock()->brief_item, c.want) << c.what;
    // Not dismissed: the inset is the rail's width exactly when there is an item to show.
    EXPECT_EQ(win::settled_panels(*r.f.host).brief, c.want ? 384 : 0) << c.what;
  }
}

// ---- placement ----

TEST(BriefPlacement, ShowsAtTheRightEdgeBelowTheDrawerOrHides) {
  struct Case {
    const char* what;
    double w, h;
    bool console, inbox, item, closed;
    std::optional<Rect> want;  // none: hidden
  };
  const Case cases[] = {
      {"no other panel", 1440, 900, false, false, true, false, Rect{1056, 0, 384, 900}},
      // The drawer is 400 high on a 900-high area; the asks sidebar 320 wide.
      {"inboard of the asks sidebar, below the drawer", 1440, 900, true, true, true, false, Rect{736, 400, 384, 500}},
      {"no active work item", 1440, 900, false, false, false, false, std::nullopt},
      {"dismissed", 1440, 900, false, false, true, true, std::nullopt},
      {"the drawer fills the height", 1440, 400, true, false, true, false, std::nullopt},
      {"one point of height below the drawer", 1440, 401, true, false, true, false, Rect{1056, 400, 384, 1}},
      {"too narrow for the asks sidebar and the rail", 500, 900, false, true, true, false, std::nullopt},
      {"just wide enough for both", 580, 900, false, true, true, false, Rect{0, 0, 260, 900}},
  };
  for (const Case& c : cases) {
    Rail r;
    r.set_canvas(c.w, c.h);
    r.add_rail_view();
    {
      auto state = r.f.registry->lock();
      state->console_open = c.console;
      state->inbox_open = c.inbox;
      state->brief_item = c.item;
      state->brief_closed = c.closed;
      state->brief_placed = !c.want;  // hiding clears it, showing sets it
    }
    const win::Layer layer{win::WindowRect{1, 2, 3, 4}, std::nullopt};
    (void)win::layer_diff(kBrief, layer);

    win::place_brief(*r.f.host);

    const std::optional<orvex_testing::FakeNativeViews::View> rail = r.f.fake_views->view(kBrief);
    ASSERT_TRUE(rail.has_value()) << c.what;
    EXPECT_EQ(rail->hidden, !c.want) << c.what;
    if (c.want) EXPECT_EQ(rail->frame, *c.want) << c.what;
    EXPECT_EQ(r.f.registry->lock()->brief_placed, c.want.has_value()) << c.what;
    // Hiding drops the rail's recorded layer, so the next comparison reports it changed.
    EXPECT_EQ(win::layer_diff(kBrief, layer), (win::LayerChange{!c.want, !c.want})) << c.what;
  }
}

TEST(BriefPlacement, RestacksOnlyWhenTheRailComesOnScreen) {
  Rail r;
  r.add_rail_view();
  r.f.registry->lock()->brief_item = true;

  win::place_brief(*r.f.host);
  r.f.main_queue.run_pending();
  win::place_brief(*r.f.host);
  r.f.main_queue.run_pending();
  EXPECT_EQ(r.restacks().size(), 1u) << "placing a rail already shown restacks again";

  r.f.registry->lock()->brief_closed = true;
  win::place_brief(*r.f.host);
  r.f.main_queue.run_pending();
  EXPECT_EQ(r.restacks().size(), 1u) << "hiding needs no restack";

  r.f.registry->lock()->brief_closed = false;
  win::place_brief(*r.f.host);
  r.f.main_queue.run_pending();
  EXPECT_EQ(r.restacks().size(), 2u) << "shown again after hiding";
}

TEST(BriefPlacement, NothingWithoutAnApplicationHandleOrAnOverlay) {
  {
    Fixture f;  // no application handle
    f.registry->lock()->brief_item = true;
    orvex_native_views::ViewSpec spec;
    spec.label = kBrief;
    ASSERT_TRUE(f.fake_views->add_child(spec).has_value());
    f.fake_views->set_hidden(kBrief, true);
    win::place_brief(*f.host);
    EXPECT_TRUE(f.fake_views->view(kBrief)->hidden);
    EXPECT_FALSE(f.registry->lock()->brief_placed);
  }
  {
    Rail r;  // no "wm-brief": a rail that does not fit is not made just to be hidden
    r.f.registry->lock()->brief_closed = true;
    win::place_brief(*r.f.host);
    EXPECT_FALSE(r.f.fake_views->has(kBrief));
    for (const std::string& call : r.f.fake_views->calls()) EXPECT_FALSE(call.ends_with(kBrief)) << call;
  }
}

// ---- dismissing and restoring ----

TEST(BriefOpen, ToggleOnAFreshStartDismissesTheShownRail) {
  Rail r;
  r.with_work_item();
  r.add_rail_view();
  win::relayout_all(*r.f.host);
  ASSERT_FALSE(r.f.fake_views->view(kBrief)->hidden);

  EXPECT_FALSE(win::toggle_brief(*r.f.host)) << "the rail starts shown";
  EXPECT_TRUE(r.f.registry->lock()->brief_closed);
  EXPECT_TRUE(r.f.fake_views->view(kBrief)->hidden);
  EXPECT_EQ(win::settled_panels(*r.f.host).brief, 0);

  EXPECT_TRUE(win::toggle_brief(*r.f.host));
  EXPECT_FALSE(r.f.registry->lock()->brief_closed);
  EXPECT_FALSE(r.f.fake_views->view(kBrief)->hidden);
  EXPECT_EQ(r.f.fake_views->view(kBrief)->frame, (Rect{1056, 0, 384, 900}));
  EXPECT_EQ(win::settled_panels(*r.f.host).brief, 384);

  EXPECT_TRUE(win::set_brief_open(*r.f.host, true)) << "the value given";
  EXPECT_FALSE(r.f.registry->lock()->brief_closed);
  EXPECT_FALSE(win::set_brief_open(*r.f.host, false));
  EXPECT_TRUE(r.f.registry->lock()->brief_closed);
  EXPECT_EQ(r.calls_of("session_mark_dirty"), 4u) << "each change is marked for the saved session";
}

// ---- keyboard ----

TEST(BriefRaise, FocusesTheRailLeavingTheKeyboardTarget) {
  struct Case {
    const char* what;
    bool app;
    bool view;
    bool focused;
  };
  const Case cases[] = {
      {"the rail exists", true, true, true},
      {"no rail", true, false, false},
      {"no application handle", false, true, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.app) f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    if (c.view) {
      orvex_native_views::ViewSpec spec;
      spec.label = kBrief;
      ASSERT_TRUE(f.fake_views->add_child(spec).has_value());
    }
    f.registry->lock()->keyboard_target = "wm-frame-p1";
    win::raise_brief(*f.host);
    EXPECT_EQ(f.fake_views->focused(), c.focused ? std::optional<std::string>(kBrief) : std::nullopt) << c.what;
    EXPECT_EQ(f.registry->lock()->keyboard_target, "wm-frame-p1") << c.what;
  }
}

}  // namespace
