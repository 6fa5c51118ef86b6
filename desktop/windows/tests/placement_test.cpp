// Placing web views: what each kind places, compact cards, clips against the free area, the layer
// translation while the console drawer slides (checked against where the fake layer draws), the
// glide report to the UI, and the `window.placement` answer for tabs, covered canvases and cards.
#include "desktop/windows/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/glow_native.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace {

namespace win = orvex_windows::windows;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
using orvex_windows::testing::Fixture;
using namespace std::chrono_literals;

// The fixture with an application handle (placement does nothing without one) and the process-wide
// memories of placement and stacking emptied for the labels a test uses.
struct Placing : Fixture {
  std::shared_ptr<orvex_testing::RecordingApp> app = std::make_shared<orvex_testing::RecordingApp>();

  Placing() {
    host->set_app(app);
    win::reset_placement_for_tests();
    win::glow_native::reset_for_tests();
  }

  // Adds the view to the fake layer and forgets what an earlier test applied to it.
  void view(const std::string& label) {
    win::forget_layer(label);
    orvex_native_views::ViewSpec spec;
    spec.label = label;
    ASSERT_TRUE(fake_views->add_child(spec).has_value());
  }

  // Places the window and runs the main-thread step.
  void place(const std::string& id) {
    win::apply_geometry(*host, id);
    main_queue.run_pending();
  }

  std::vector<std::string> calls_of(const std::string& label) const {
    std::vector<std::string> out;
    for (const std::string& call : fake_views->calls()) {
      if (call.ends_with(" " + label)) out.push_back(call.substr(0, call.size() - label.size() - 1));
    }
    return out;
  }

  std::size_t count(const std::string& operation, const std::string& label) const {
    const std::vector<std::string> calls = calls_of(label);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), operation));
  }

  orvex_native_views::Rect frame_of(const std::string& label) const { return fake_views->view(label)->frame; }

  orvex_json::Value placement(const std::string& id) {
    auto answer = win::window_placement(*host, id);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message);
    return answer ? *answer : orvex_json::Value();
  }
};

orvex_native_views::Rect native(const WindowRect& r) { return {r.x, r.y, r.width, r.height}; }

void expect_near(const orvex_native_views::Rect& got, const orvex_native_views::Rect& want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.width, want.width, 1e-9);
  EXPECT_NEAR(got.height, want.height, 1e-9);
}

bool flag(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* member = v.find(key);
  return member != nullptr && member->is_bool() && member->as_bool();
}

std::string text(const orvex_json::Value* v) { return v == nullptr ? "(absent)" : orvex_json::to_string(*v); }

std::string box(const WindowRect& r) {
  return orvex_json::to_string(
      orvex_json::Value(orvex_json::Object{{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}}));
}

// ---- what each kind places ----

struct KindCase {
  WindowKind kind;
  bool content;  // has a content view
  std::optional<double> radius;
  WindowRect page;  // of the frame at {100, 100, 600, 400}
};

TEST(Placement, EachKindPlacesItsViewsAndTheRightPage) {
  const WindowRect frame{100, 100, 600, 400};
  const KindCase cases[] = {
      {WindowKind::Terminal, false, std::nullopt, frame.content()},
      {WindowKind::Viewer, false, std::nullopt, frame.content()},
      {WindowKind::Browser, true, std::nullopt, WindowRect{332, 104, 364, 392}},
      {WindowKind::Pdf, true, 12, frame.page()},
      {WindowKind::App, true, 12, frame.page()},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Placing f;
    f.add("p1", c.kind, frame);
    f.view("wm-frame-p1");
    f.view("wm-content-p1");  // a stray view for kinds without content: never touched
    f.place("p1");
    EXPECT_EQ(f.frame_of("wm-frame-p1"), native(frame));
    EXPECT_EQ(f.calls_of("wm-frame-p1"), (std::vector<std::string>{"add_child", "set_frame", "clip_to_canvas",
                                                                     "translate_layer", "set_draw_offset"}));
    EXPECT_FALSE(f.fake_views->view("wm-frame-p1")->clip.has_value());
    const auto content = f.fake_views->view("wm-content-p1");
    if (!c.content) {
      EXPECT_EQ(f.calls_of("wm-content-p1"), std::vector<std::string>{"add_child"});
      continue;
    }
    EXPECT_EQ(content->frame, native(c.page));
    EXPECT_FALSE(content->hidden);
    EXPECT_EQ(f.count("set_hidden", "wm-content-p1"), 1u) << "the first placement tells the view it shows";
    EXPECT_EQ(content->corner_radius, c.radius);
  }
}

TEST(Placement, TerminalAnswersNoContentWithTheNote) {
  Placing f;
  f.add("p1", WindowKind::Terminal, WindowRect{100, 100, 600, 400});
  EXPECT_EQ(orvex_json::to_string(f.placement("p1")),
            R"({"onScreen":null,"gadget":false,"note":"this window kind has no content webview"})");
  f.registry->lock()->gadget_normals["p1"] = WindowRect{0, 0, 800, 600};
  EXPECT_TRUE(flag(f.placement("p1"), "gadget"));
}

TEST(Placement, WithoutAnAppHandleNothingIsPlacedOrReported) {
  Placing f;
  f.host->set_app(nullptr);
  f.add("p1", WindowKind::Browser, WindowRect{100, 100, 600, 400});
  f.view("wm-frame-p1");
  f.place("p1");
  EXPECT_EQ(f.calls_of("wm-frame-p1"), std::vector<std::string>{"add_child"});
  EXPECT_FALSE(win::glide_report::last("p1").has_value());
}

// ---- compact cards ----

TEST(Placement, ACompactBrowserHidesItsPageUntilItIsWideAgain) {
  Placing f;
  f.add("p1", WindowKind::Browser, WindowRect{100, 100, 600, 400});
  f.view("wm-frame-p1");
  f.view("wm-content-p1");
  f.place("p1");
  ASSERT_FALSE(f.fake_views->view("wm-content-p1")->hidden);
  const auto wide_page = f.frame_of("wm-content-p1");

  f.registry->lock()->find("p1")->rect.width = 290;
  f.place("p1");
  EXPECT_TRUE(f.fake_views->view("wm-content-p1")->hidden);
  EXPECT_EQ(f.count("set_frame", "wm-content-p1"), 1u) << "a compact card's page is not placed";
  EXPECT_EQ(f.frame_of("wm-frame-p1").width, 290);
  const orvex_json::Value answer = f.placement("p1");
  EXPECT_TRUE(flag(answer, "widget"));
  EXPECT_FALSE(flag(answer, "visible"));
  EXPECT_TRUE(flag(answer, "onActiveWorkspace"));

  // Back to the first width: the page goes where it was and shows again, although its rectangle
  // equals the one applied before it was folded.
  f.registry->lock()->find("p1")->rect.width = 600;
  f.place("p1");
  EXPECT_FALSE(f.fake_views->view("wm-content-p1")->hidden);
  EXPECT_EQ(f.count("set_frame", "wm-content-p1"), 2u);
  EXPECT_EQ(f.frame_of("wm-content-p1"), wide_page);
  EXPECT_TRUE(flag(f.placement("p1"), "visible"));
}

TEST(Placement, OnlyTheActiveTabsPageShows) {
  Placing f;
  f.add("p1", WindowKind::Browser, WindowRect{100, 100, 600, 400});
  {
    auto state = f.registry->lock();
    state->find("p1")->tabs = {"p1", "p2", "p3"};
    state->find("p1")->active_tab = "p2";
  }
  f.add("p2", WindowKind::Browser, WindowRect{});
  f.add("p3", WindowKind::Browser, WindowRect{});
  f.registry->lock()->find("p2")->host_id = "p1";
  f.registry->lock()->find("p3")->host_id = "p1";
  for (const char* label : {"wm-frame-p1", "wm-content-p1", "wm-content-p2", "wm-content-p3"}) f.view(label);
  f.place("p2");  // a tab places its host
  EXPECT_FALSE(f.fake_views->view("wm-content-p2")->hidden);
  EXPECT_TRUE(f.fake_views->view("wm-content-p1")->hidden);
  EXPECT_TRUE(f.fake_views->view("wm-content-p3")->hidden);
  for (const char* label : {"wm-content-p1", "wm-content-p2", "wm-content-p3"}) {
    EXPECT_EQ(f.frame_of(label), f.frame_of("wm-content-p2")) << label << ": every tab's page lies in the same place";
  }
  // A second identical placement changes nothing natively but the layer offsets.
  const std::size_t before = f.fake_views->calls().size();
  f.place("p1");
  const std::vector<std::string> calls = f.fake_views->calls();
  for (std::size_t i = before; i < calls.size(); ++i) {
    const std::string& call = calls[i];
    EXPECT_TRUE(call.starts_with("translate_layer ") || call.starts_with("set_draw_offset ")) << call;
  }
}

// ---- clips ----

struct ClipCase {
  const char* name;
  WindowRect drawn;
  std::optional<WindowRect> clip;
};

TEST(Placement, TheClipIsThePartInsideTheFreeArea) {
  const win::FreeArea free{8, 8, 1432, 892};
  const ClipCase cases[] = {
      {"inside", {100, 100, 600, 400}, std::nullopt},
      {"touching every edge", {8, 8, 1424, 884}, std::nullopt},
      {"partly past the right edge", {1232, 100, 400, 300}, WindowRect{0, 0, 200, 300}},
      {"partly above the top", {100, 0, 400, 300}, WindowRect{0, 8, 400, 292}},
      {"past the left and the bottom", {0, 800, 400, 300}, WindowRect{8, 0, 392, 92}},
      {"wholly past the right edge", {1440, 100, 400, 300}, WindowRect{0, 0, 0, 0}},
      {"edge to edge outside", {1432, 100, 400, 300}, WindowRect{0, 0, 0, 0}},
  };
  for (const ClipCase& c : cases) EXPECT_EQ(win::clip_to_free(c.drawn, free), c.clip) << c.name;
}

// ---- pages laid out by the tabs ----

// What the registry asked of a tabs' page layout: the masks it made (window rectangle, drawn origin,
// clip bounds), the masks it applied (label and layer offset), the labels it forgot and the commits.
struct LayoutLog {
  std::vector<std::string> masks;
  std::vector<std::string> applied;
  std::vector<std::string> forgotten;
  std::size_t commits = 0;
};

class RecordedMask final : public win::tabs::sidebar::PageMask {
 public:
  explicit RecordedMask(LayoutLog& log) : log_(log) {}
  void apply(orvex_native_views::NativeViews& views, std::string_view label, double dx, double dy) const override {
    log_.applied.push_back(std::string(label) + " " + std::to_string(dx) + " " + std::to_string(dy));
    views.translate_layer(label, dx, dy);
    views.set_draw_offset(label, dx, dy);
  }
  void note_commit(std::chrono::nanoseconds) const override { ++log_.commits; }

 private:
  LayoutLog& log_;
};

class RecordedLayout final : public win::tabs::sidebar::PageLayout {
 public:
  explicit RecordedLayout(LayoutLog& log) : log_(log) {}
  std::unique_ptr<win::tabs::sidebar::PageMask> mask(const WindowRect& window, double x, double y, double left,
                                                     double top, double right, double bottom) const override {
    log_.masks.push_back(box(window) + " at " + std::to_string(x) + "," + std::to_string(y) + " in " +
                         std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
                         std::to_string(bottom));
    return std::make_unique<RecordedMask>(log_);
  }
  void forget(std::string_view label) const override { log_.forgotten.emplace_back(label); }

 private:
  LayoutLog& log_;
};

// Plans browser window "p1": its page at `page`, shifted by (dx, dy) in window coordinates, while
// `planning` holds.
class LayoutLeaves final : public orvex_windows::seams::WindowLeaves {
 public:
  LayoutLog log;
  bool planning = true;
  WindowRect page{110, 120, 500, 300};
  double dx = 50;
  double dy = 5;

  std::optional<orvex_windows::seams::PagePlan> tab_page_plan(orvex_host::host::Host&, std::string_view id,
                                                              const WindowRect&) override {
    if (!planning || id != "p1") return std::nullopt;
    return orvex_windows::seams::PagePlan{std::make_shared<const RecordedLayout>(log), page, dx, dy};
  }
};

TEST(Placement, ATabsPlannedPageIsShapedByItsMaskInPlaceOfTheClip) {
  Placing f;
  auto leaves = std::make_shared<LayoutLeaves>();
  orvex_windows::seams::Leaves held{leaves};
  f.host->put_state(held);
  const WindowRect frame{100, 100, 600, 400};
  f.add("p1", WindowKind::Browser, frame);
  f.view("wm-frame-p1");
  f.view("wm-content-p1");
  f.place("p1");

  // The mask is asked for the window drawn where it stands, inside the free area; the page's
  // bounds are the plan's, and its layer lands where the plan shifts it (the native y axis points
  // up, the plan's down).
  const win::FreeArea free = win::canvas::free_area(win::settled_panels(*f.host), 1440, 900);
  ASSERT_EQ(leaves->log.masks.size(), 1u);
  EXPECT_EQ(leaves->log.masks[0], box(frame) + " at 100.000000,100.000000 in " + std::to_string(free.left) + "," +
                                      std::to_string(free.top) + "," + std::to_string(free.right) + "," +
                                      std::to_string(free.bottom));
  EXPECT_EQ(leaves->log.applied, std::vector<std::string>{"wm-content-p1 50.000000 -5.000000"});
  EXPECT_EQ(f.frame_of("wm-content-p1"), native(leaves->page));
  orvex_engine::Engine engine{1};
  const std::vector<orvex_native_views::NativeView> probed =
      orvex_engine::block_on(engine, f.fake_views->native_views({"wm-content-p1"}));
  ASSERT_EQ(probed.size(), 1u);
  expect_near(probed[0].drawn, orvex_native_views::Rect{160, 125, 500, 300});
  EXPECT_EQ(f.count("clip_to_canvas", "wm-content-p1"), 0u) << "the mask clips the page, not the layer";
  EXPECT_EQ(leaves->log.forgotten, std::vector<std::string>{"wm-content-p1"}) << "a new view is shaped in full";
  EXPECT_EQ(leaves->log.commits, 1u);
  // The frame is placed as before.
  EXPECT_EQ(f.frame_of("wm-frame-p1"), native(frame));

  // The same layout again: applied, with nothing forgotten.
  f.place("p1");
  EXPECT_EQ(leaves->log.applied.size(), 2u);
  EXPECT_EQ(leaves->log.forgotten.size(), 1u);
  EXPECT_EQ(leaves->log.commits, 2u);

  // Without a plan the page is clipped plainly, which resets the mask's shape and hit area; with a
  // plan again the layout forgets what it applied, and after the registry forgot the view's layer too.
  leaves->planning = false;
  f.place("p1");
  EXPECT_EQ(f.count("clip_to_canvas", "wm-content-p1"), 1u);
  EXPECT_EQ(f.count("set_hit_shape", "wm-content-p1"), 1u);
  EXPECT_FALSE(f.fake_views->view("wm-content-p1")->hit_shape.has_value());
  EXPECT_EQ(leaves->log.applied.size(), 2u);
  leaves->planning = true;
  f.place("p1");
  EXPECT_EQ(leaves->log.forgotten.size(), 2u);
  win::forget_layer("wm-content-p1");
  f.place("p1");
  EXPECT_EQ(leaves->log.forgotten.size(), 3u);
  EXPECT_EQ(leaves->log.applied.size(), 4u);
}

// ---- the console slide ----

class PlacementSlide : public ::testing::Test {
 protected:
  void SetUp() override {
    orvex_engine::Engine::install(engine_);
    ::setenv("ORVEX_SLIDE_MS", "120", 1);
  }

  // Moves the clock on once the slide waits for it, then applies what it placed.
  void step(std::chrono::milliseconds by) {
    ASSERT_TRUE(eventually([&] { return f_.clock->alarms() == 1; })) << f_.clock->alarms() << " asleep";
    f_.clock->advance(by);
  }
  // Applies what the slide posted once its frame at progress `t` is drawn (or once it ended).
  void applied_at(std::optional<double> t) {
    ASSERT_TRUE(eventually([&] {
      const std::optional<win::CanvasSlide> slide = win::canvas::slide_now();
      if (!t) return !slide && win::canvas::slides_running() == 0;
      return slide && std::abs(slide->t - *t) < 1e-12 && f_.clock->alarms() == 1;
    }));
    f_.main_queue.run_pending();
  }
  // Where the fake layer draws the view: its bounds moved by its translation.
  orvex_native_views::Rect drawn(const std::string& label) {
    std::vector<orvex_native_views::NativeView> probed =
        orvex_engine::block_on(engine_, f_.fake_views->native_views({label}));
    EXPECT_EQ(probed.size(), 1u);
    return probed.empty() ? orvex_native_views::Rect{} : probed.front().drawn;
  }

  Placing f_;
  orvex_engine::Engine engine_{2};
};

TEST_F(PlacementSlide, BoundsAreSetOnceAndTheLayerCarriesTheWindowToThem) {
  const WindowRect stored{100, 0, 600, 400};
  f_.add("p1", WindowKind::Terminal, stored);
  f_.view("wm-frame-p1");
  win::insets_changed(*f_.host);  // records the closed layout
  f_.place("p1");
  ASSERT_EQ(f_.frame_of("wm-frame-p1"), native(stored));

  f_.registry->lock()->console_open = true;
  win::insets_changed(*f_.host);
  const win::Insets open = win::settled_panels(*f_.host);
  ASSERT_EQ(open.console, 400);
  const WindowRect target = win::canvas::display_rect(stored, open, 1440, 900);
  ASSERT_EQ(target.y, 408) << "below the drawer and its gap";

  // The first frame: the bounds go to the target at once and the layer draws the window where it
  // was, on a canvas still without panels.
  applied_at(0);
  EXPECT_EQ(f_.frame_of("wm-frame-p1"), native(target));
  expect_near(drawn("wm-frame-p1"), native(stored));
  EXPECT_EQ(f_.fake_views->view("wm-frame-p1")->translate_y, 408) << "the layer's y axis points up";
  EXPECT_EQ(f_.fake_views->view("wm-frame-p1")->offset_y, 408);
  EXPECT_FALSE(f_.fake_views->view("wm-frame-p1")->clip.has_value());

  // A tenth of the way: still the same bounds; the layer is where the window shows now, and the
  // part above the drawer's gap is clipped away.
  step(12ms);
  const double t = win::canvas::ease_out(0.1);
  applied_at(t);
  EXPECT_EQ(f_.count("set_frame", "wm-frame-p1"), 2u) << "the bounds are set once per slide";
  const orvex_native_views::Rect mid = drawn("wm-frame-p1");
  EXPECT_NEAR(mid.y, 408 * t, 1e-9);
  EXPECT_NEAR(mid.x, target.x + (1 - t) * (stored.x - target.x), 1e-9);
  ASSERT_TRUE(f_.fake_views->view("wm-frame-p1")->clip.has_value());
  EXPECT_NEAR(f_.fake_views->view("wm-frame-p1")->clip->y, 8 * (1 - t), 1e-9);

  for (int i = 0; i < 9; ++i) step(12ms);
  applied_at(std::nullopt);
  EXPECT_EQ(f_.count("set_frame", "wm-frame-p1"), 2u);
  EXPECT_EQ(f_.fake_views->view("wm-frame-p1")->translate_x, 0);
  EXPECT_EQ(f_.fake_views->view("wm-frame-p1")->translate_y, 0);
  expect_near(drawn("wm-frame-p1"), native(target));
  EXPECT_FALSE(f_.fake_views->view("wm-frame-p1")->clip.has_value()) << "no clip remains after the slide";
}

// ---- the glide report ----

TEST(Placement, TheUiHearsOfEachNewRectangleOnce) {
  Placing f;
  f.add("p1", WindowKind::Terminal, WindowRect{100, 100, 600, 400});
  f.place("p1");  // no views at all: the report still goes out
  f.place("p1");
  ASSERT_EQ(f.app->pushes().size(), 1u);
  EXPECT_EQ(f.app->pushes()[0],
            (orvex_testing::RecordingApp::Push{
                "host-ui", "wm://glide", R"({"id":"p1","rect":{"x":100.0,"y":100.0,"width":600.0,"height":400.0}})"}));
  EXPECT_EQ(win::glide_report::last("p1"), (WindowRect{100, 100, 600, 400}));

  f.registry->lock()->find("p1")->rect.x = 120;
  f.place("p1");
  ASSERT_EQ(f.app->pushes().size(), 2u);
  EXPECT_EQ(f.app->pushes()[1].payload_json, R"({"id":"p1","rect":{"x":120.0,"y":100.0,"width":600.0,"height":400.0}})");

  f.app->answer(false);  // a report that does not arrive changes nothing else
  f.registry->lock()->find("p1")->rect.x = 140;
  f.place("p1");
  EXPECT_EQ(win::glide_report::last("p1"), (WindowRect{140, 100, 600, 400}));
}

// ---- window.placement ----

TEST(Placement, ATabAnswersItsHostsFrameAndThePageOfItsOwnKind) {
  Placing f;
  const WindowRect frame{100, 100, 600, 400};
  f.add("p1", WindowKind::Browser, frame);
  f.add("p2", WindowKind::Pdf, WindowRect{5, 5, 250, 150});
  {
    auto state = f.registry->lock();
    state->find("p1")->tabs = {"p1", "p2"};
    state->find("p1")->active_tab = "p2";
    state->find("p2")->host_id = "p1";
  }
  const struct {
    const char* id;
    WindowRect page;
  } cases[] = {{"p1", WindowRect{332, 104, 364, 392}}, {"p2", frame.page()}};
  for (const auto& c : cases) {
    const orvex_json::Value answer = f.placement(c.id);
    EXPECT_EQ(text(answer.find("frame")), box(frame)) << c.id;
    EXPECT_EQ(text(answer.find("onScreen")), box(c.page)) << c.id;
    EXPECT_TRUE(flag(answer, "visible")) << c.id;
  }
  f.registry->lock()->find("p2")->host_id = "p9";  // a tab whose host is gone has no placement
  EXPECT_FALSE(win::content_placement(*f.host, "p2").has_value());
}

TEST(Placement, AnOverviewCoversEveryWindow) {
  const struct {
    const char* name;
    bool win::WindowState::* flag;
  } overviews[] = {
      {"launcher", &win::WindowState::launcher_open},
      {"create sheet", &win::WindowState::create_open},
      {"expose", &win::WindowState::expose},
  };
  for (const auto& overview : overviews) {
    Placing f;
    f.add("p1", WindowKind::Browser, WindowRect{100, 100, 600, 400});
    f.add("p2", WindowKind::App, WindowRect{300, 200, 600, 400});
    {
      auto state = f.registry->lock();
      (*state).*overview.flag = true;
    }
    for (const char* id : {"p1", "p2"}) {
      const orvex_json::Value answer = f.placement(id);
      EXPECT_TRUE(flag(answer, "covered")) << overview.name << " " << id;
      EXPECT_FALSE(flag(answer, "visible")) << overview.name << " " << id;
      EXPECT_FALSE(flag(answer, "onActiveWorkspace")) << overview.name << " " << id;
    }
  }
}

TEST(Placement, AGadgetCardAnswersWhereItUnfoldsTo) {
  Placing f;
  f.add("p1", WindowKind::App, WindowRect{100, 100, 299, 199});
  f.registry->lock()->gadget_normals["p1"] = WindowRect{50, 60, 800, 500};
  f.registry->lock()->sidebar_docked = true;  // the card and its unfolded rectangle both display-mapped
  const win::Insets settled = win::settled_panels(*f.host);
  const orvex_json::Value answer = f.placement("p1");
  EXPECT_TRUE(flag(answer, "gadget"));
  EXPECT_TRUE(flag(answer, "widget"));
  EXPECT_FALSE(flag(answer, "visible"));
  EXPECT_EQ(text(answer.find("restoreTo")),
            box(win::canvas::display_rect(WindowRect{50, 60, 800, 500}, settled, 1440, 900)));
  EXPECT_EQ(text(answer.find("frame")),
            box(win::canvas::display_rect(WindowRect{100, 100, 299, 199}, settled, 1440, 900)));

  f.registry->lock()->gadget_normals.clear();
  EXPECT_EQ(text(f.placement("p1").find("restoreTo")), "null");
}

TEST(Placement, TheAnswersMembersAndTheScreenOrigin) {
  Placing f;
  f.add("p1", WindowKind::Browser, WindowRect{100, 100, 600, 400});
  f.fake_window->set_inner_position(std::nullopt);
  orvex_json::Value answer = f.placement("p1");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"onScreen", "frame", "screen", "covered", "inMotion", "widget", "gadget",
                                            "restoreTo", "onActiveWorkspace", "visible"}));
  EXPECT_EQ(text(answer.find("screen")), "null") << "the main window cannot tell where it is";

  f.fake_window->set_scale(2);
  f.fake_window->set_inner_size(orvex_native_views::Size{2880, 1800});
  f.fake_window->set_inner_position(orvex_native_views::Point{200, 100});
  answer = f.placement("p1");
  EXPECT_EQ(text(answer.find("screen")), box(WindowRect{200, 150, 600, 400}));
  EXPECT_EQ(text(answer.find("frame")), box(WindowRect{100, 100, 600, 400}));
  EXPECT_FALSE(flag(answer, "inMotion"));
}

TEST(Placement, UnknownWindowsAndAMissingRegistryAnswerErrors) {
  Placing f;
  auto unknown = win::window_placement(*f.host, "p9");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "not_found");
  EXPECT_EQ(unknown.error().message, "no window p9");

  orvex_windows::testing::RegistryHost bare(false);
  auto missing = win::window_placement(*bare.host, "p1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "internal");
  EXPECT_FALSE(win::content_placement(*bare.host, "p1").has_value());
}

}  // namespace
