// The tab sidebar without a toolkit: how far a sidebar shows and how slides start, restart and end
// on the registry's manual clock, the page plans and masks, what applying a mask does to the native
// views, the pointer's zones and what a hover change means, and `tabs.sidebar` on the real registry
// with the fake native views and a recording tabs environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/chrome/geometry.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/window_leaves.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"
#include "libs/testing/json.h"

namespace orvex_tabs::windows::tabs::sidebar {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::eventually;
using Strings = std::vector<std::string>;
namespace chrome = orvex_desktop_chrome::tab_sidebar;
namespace wtest = ::orvex_windows::testing;

const orvex_clock::SteadyTime T0 = orvex_clock::SteadyTime{} + 1000s;

std::string text_of(const Result<Value>& answer) { return wtest::text_of(answer); }

using orvex_testing::json;

// ---- fraction and slides ----

TEST(SidebarFraction, ASlideEasesFromItsStartAndOtherwiseTheStateDecides) {
  struct Case {
    const char* name;
    bool docked;
    bool peeking;
    std::optional<Slide> slide;
    orvex_clock::SteadyTime now;
    double want;
  };
  const double half = 1 + (0 - 1) * chrome::ease_shell(0.5);
  const Case cases[] = {
      {"docked", true, false, std::nullopt, T0, 1},
      {"peeking", false, true, std::nullopt, T0, 1},
      {"neither", false, false, std::nullopt, T0, 0},
      {"a slide halfway", true, false, Slide{1, 0, 1, T0}, T0 + 150ms, half},
      {"a slide before its start counts no time", false, false, Slide{0.25, 1, 1, T0}, T0 - 50ms, 0.25},
      {"a slide past its end is at its target", false, true, Slide{1, 0, 1, T0}, T0 + 900ms, 0},
  };
  for (const Case& c : cases) {
    Sidebars s;
    if (c.peeking) s.peeking_ids.insert("w");
    if (c.slide) s.slides.emplace("w", *c.slide);
    EXPECT_DOUBLE_EQ(fraction(s, "w", c.docked, c.now), c.want) << c.name;
  }
}

TEST(SidebarSlide, ARequestStartsFromWhereTheSidebarIsAndAnEpsilonRequestStartsNothing) {
  Sidebars s;
  // Docked at 1, asked for 1 (give or take less than epsilon): nothing recorded.
  EXPECT_EQ(slide(s, "w", true, T0, 1 - kSlideEpsilon / 4), (SlideStart{false, 0}));
  EXPECT_TRUE(s.slides.empty());
  EXPECT_EQ(s.slide_counter, 0u);

  EXPECT_EQ(slide(s, "w", true, T0, 0), (SlideStart{true, 1}));
  const double midway = fraction(s, "w", true, T0 + 120ms);
  ASSERT_GT(midway, 0);
  ASSERT_LT(midway, 1);
  // A restart begins at the running slide's current value, with a newer generation.
  EXPECT_EQ(slide(s, "w", false, T0 + 120ms, 1), (SlideStart{true, 2}));
  const Slide& now = s.slides.at("w");
  EXPECT_DOUBLE_EQ(now.from, midway);
  EXPECT_EQ(now.to, 1);
  EXPECT_EQ(now.start, T0 + 120ms);
  // While a slide runs, even a request for where it stands starts one (it replaces the old one).
  EXPECT_EQ(slide(s, "w", false, T0 + 120ms, midway), (SlideStart{true, 3}));
  // Other windows keep their own slides.
  EXPECT_EQ(slide(s, "v", false, T0, 1), (SlideStart{true, 4}));
  EXPECT_EQ(s.slides.size(), 2u);
}

// ---- plans and masks ----

TEST(SidebarPlan, DockingHolesAndShiftsFollowWidthPeekHoverAndSlide) {
  const WindowRect wide{10, 20, 640, 500};
  const WindowRect narrow{10, 20, 639.9, 500};
  struct Case {
    const char* name;
    WindowRect rect;
    bool closed = false;
    bool peeking = false;
    std::optional<HoverZone> hovered;
    bool sliding = false;
    PagePlan want;
  };
  const WindowRect r0w = chrome::page_rect(wide, false);
  const WindowRect r1w = chrome::page_rect(wide, true);
  const WindowRect r0n = chrome::page_rect(narrow, false);
  const WindowRect r1n = chrome::page_rect(narrow, true);
  const Case cases[] = {
      {"640 wide docks", wide, false, false, {}, false, PagePlan{{}, r1w, 0, 0, 8, false}},
      {"639.9 wide does not", narrow, false, false, {}, false, PagePlan{{}, r0n, 0, 0, 9, false}},
      {"closed in a wide window", wide, true, false, {}, false, PagePlan{{}, r0w, 0, 0, 9, false}},
      {"a peek keeps the full page, shifted by the sidebar", narrow, false, true, {}, false,
       PagePlan{{}, r0n, r1n.x - r0n.x, r1n.y - r0n.y, 8, false}},
      {"hovering a shown sidebar: one tag hole", wide, false, false, HoverZone::Sidebar, false,
       PagePlan{chrome::tag_holes(true, 4, 640), r1w, 0, 0, 8, false}},
      {"hovering the band of a hidden sidebar: two holes and the band", narrow, false, false, HoverZone::Band, false,
       PagePlan{chrome::tag_holes(false, 4, 639.9), r0n, 0, 0, 9, true}},
      {"the page zone makes no holes", narrow, false, false, HoverZone::Page, false,
       PagePlan{{}, r0n, 0, 0, 9, false}},
      {"a slide lays out a docked window too, without the band", wide, false, false, HoverZone::Band, true,
       PagePlan{chrome::tag_holes(true, 4, 640), r0w, 0, 0, 9, false}},
  };
  for (const Case& c : cases) {
    Sidebars s;
    if (c.closed) s.closed.insert("w");
    if (c.peeking) s.peeking_ids.insert("w");
    if (c.hovered) s.hovered = {"w", *c.hovered};
    if (c.sliding) s.slides.emplace("w", Slide{0, 1, 1, T0});
    EXPECT_EQ(plan_for(s, "w", c.rect, T0), c.want) << c.name;
  }
  // The shown tag hole is 102 points wide; hidden, a second one is on the left.
  EXPECT_EQ(chrome::tag_holes(true, 4, 640).at(0).width, 102);
  EXPECT_EQ(chrome::tag_holes(false, 4, 640).size(), 2u);
}

TEST(SidebarMask, ThePageIsClippedThreePointsInsideTheWindowAndHolesFollowTheShift) {
  const WindowRect window{100, 50, 500, 400};
  struct Case {
    const char* name;
    PagePlan plan;
    orvex_native_views::Point drawn;
    page::Bounds clip;
    page::Mask want;
  };
  const PagePlan peek{{}, chrome::page_rect(window, false), 229, 1, 8, false};
  const PagePlan still{{}, WindowRect{103, 53, 494, 394}, 0, 0, 8, false};
  const PagePlan holed{{WindowRect{120, 58, 76, 24}}, WindowRect{103, 53, 494, 394}, 0, 0, 9, true};
  const page::Bounds open{0, 0, 5000, 5000};
  const Case cases[] = {
      // The page starts 232 in and runs past the window's right edge: cut 3 inside it.
      {"a peeking page", peek, {100, 50}, open, page::Mask{{}, {}, WindowRect{0, 0, 265, 393}, 8, true}},
      {"a page inside the inset is whole", still, {100, 50}, open, page::Mask{{}, {}, WindowRect{0, 0, 494, 394}, 8, false}},
      {"drawn elsewhere, the same", still, {300, 10}, open, page::Mask{{}, {}, WindowRect{0, 0, 494, 394}, 8, false}},
      {"clip bounds cut the top", still, {100, 50}, page::Bounds{0, 153, 5000, 5000},
       page::Mask{{}, {}, WindowRect{0, 100, 494, 294}, 8, true}},
      {"holes and band relative to the page", holed, {100, 50}, open,
       page::Mask{page::Band{WindowRect{0, 0, 494, 52}, chrome::band_grab(494)}, {WindowRect{117, 55, 76, 24}},
                  WindowRect{0, 0, 494, 394}, 9, false}},
      {"nothing visible: no band", holed, {100, 50}, page::Bounds{0, 0, 5000, 10},
       page::Mask{{}, {WindowRect{117, 55, 76, 24}}, WindowRect{0, 0, 494, 0}, 9, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page::mask(c.plan, window, c.drawn, c.clip), c.want) << c.name;
  }
  // Within 0.01 of the page is not clipped; 0.01 off is.
  PagePlan nearly = still;
  nearly.page.width = 494.005;
  EXPECT_FALSE(page::mask(nearly, window, {100, 50}, open).clipped);
  nearly.page.width = 500;
  EXPECT_TRUE(page::mask(nearly, window, {100, 50}, open).clipped);
}

TEST(SidebarMask, ApplyingShapesOnceAndAlwaysShiftsTheLayer) {
  orvex_testing::FakeNativeViews views;
  const std::string label = "wm-content-apply";
  orvex_native_views::ViewSpec spec;
  spec.label = label;
  ASSERT_TRUE(views.add_child(spec));
  const page::Mask holed{page::Band{WindowRect{0, 0, 400, 52}, chrome::band_grab(400)},
                         {WindowRect{10, 8, 76, 24}},
                         WindowRect{0, 0, 300, 200},
                         9,
                         true};
  holed.apply(views, label, 12, 0);
  auto seen = views.view(label);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->translate_x, 12);
  EXPECT_EQ(seen->offset_x, 12);
  ASSERT_TRUE(seen->shape && seen->shape->body);
  EXPECT_EQ(*seen->shape->body, (orvex_native_views::Rect{0, 0, 300, 200}));
  EXPECT_EQ(seen->shape->holes, (std::vector<orvex_native_views::Rect>{{10, 8, 76, 24}}));
  EXPECT_EQ(seen->shape->radius, 9);
  ASSERT_TRUE(seen->hit_shape);
  EXPECT_EQ(seen->hit_shape->holes, (std::vector<orvex_native_views::Rect>{{0, 0, 400, 52}, {10, 8, 76, 24}}))
      << "the band's top area, then the holes";

  // The same mask again: shifted, not shaped again.
  const Strings before = views.calls();
  const auto shapes = std::count(before.begin(), before.end(), "shape_page " + label);
  holed.apply(views, label, 20, 0);
  const Strings calls = views.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "shape_page " + label), shapes);
  EXPECT_EQ(views.view(label)->translate_x, 20);

  // A band alone shapes to the visible part without holes; a whole page clears both.
  const page::Mask band_only{page::Band{WindowRect{0, 0, 400, 52}, chrome::band_grab(400)}, {},
                             WindowRect{0, 0, 400, 300}, 9, false};
  band_only.apply(views, label, 0, 0);
  seen = views.view(label);
  ASSERT_TRUE(seen->shape && seen->shape->body);
  EXPECT_TRUE(seen->shape->holes.empty());
  EXPECT_EQ(seen->hit_shape->holes, (std::vector<orvex_native_views::Rect>{{0, 0, 400, 52}}));
  const page::Mask whole{{}, {}, WindowRect{0, 0, 400, 300}, 8, false};
  whole.apply(views, label, 0, 0);
  seen = views.view(label);
  EXPECT_FALSE(seen->shape && seen->shape->body);
  EXPECT_FALSE(seen->hit_shape);
}

TEST(SidebarMask, ACommitIsCountedWithItsMainThreadTime) {
  const std::uint64_t before = PAGE_COMMITS.load();
  page::Mask::note_commit(std::chrono::seconds(1) + std::chrono::nanoseconds(2500));
  EXPECT_EQ(PAGE_COMMITS.load(), before + 1);
  EXPECT_EQ(LAST_COMMIT_US.load(), 1000002u);
}

// ---- on the registry ----

// The registry as the windowed program has it, with the sidebar state, a recording tabs
// environment and the frame pages' scripts kept.
struct Bars {
  wtest::ShellFixture s;
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
  seams::TabSeams held{leaves};
  std::shared_ptr<wtest::EvalRecorder> evals = std::make_shared<wtest::EvalRecorder>(s.f.fake_views);
  orvex_windows::api::NativeShell shell;
  TabsState tabs;

  // Without `record_scripts` the views are the fake's own, pictures included.
  explicit Bars(bool record_scripts = true) {
    s.f.host->put_state(held);
    if (record_scripts) {
      shell.set(evals, s.f.window);
      s.f.host->put_state(shell);
    }
    s.f.host->put_state(tabs);
  }
  // Slides the test started run to their end on the manual clock before the fixture goes.
  ~Bars() {
    EXPECT_TRUE(eventually([&] {
      s.f.main_queue.run_pending();
      if (slides_running() == 0) return true;
      s.f.clock->advance(12ms);
      return false;
    }));
  }
  Bars(const Bars&) = delete;
  Bars& operator=(const Bars&) = delete;

  Host& host() { return *s.f.host; }
  void window(std::string id, double width, WindowKind kind = WindowKind::Browser) {
    s.f.add(id, kind, WindowRect{100, 50, width, 400});
    s.view("wm-frame-" + id);
  }
  void tab(std::string id, std::string host_id) {
    auto state = s.f.registry->lock();
    WindowInfo w;
    w.id = std::move(id);
    w.host_id = std::move(host_id);
    state->windows.push_back(std::move(w));
  }
  Sidebars sidebars() {
    auto guard = sidebar::sidebars(host());
    return **guard;
  }
  // The frame scripts, as "label script".
  Strings scripts() const {
    Strings out;
    for (const auto& e : evals->evaluations()) out.push_back(e.label + " " + e.script);
    return out;
  }
};

SidebarArgs opening(std::string id, bool open) {
  SidebarArgs args;
  args.window_id = std::move(id);
  args.open = open;
  return args;
}
SidebarArgs toggling(std::string id) {
  SidebarArgs args;
  args.window_id = std::move(id);
  args.toggle = true;
  return args;
}
SidebarArgs hovering(std::string id, std::string word) {
  SidebarArgs args;
  args.window_id = std::move(id);
  args.hover = std::move(word);
  return args;
}
orvex_testing::FakeNativeViews::Picture picture(std::string bytes, std::uint32_t width, std::uint32_t height,
                                                std::optional<std::string> error = std::nullopt) {
  orvex_testing::FakeNativeViews::Picture p;
  p.bytes = std::move(bytes);
  p.width = width;
  p.height = height;
  p.error = std::move(error);
  return p;
}

std::string peek_script(bool on) {
  return std::string("document.documentElement.toggleAttribute('data-wm-peek',") + (on ? "true" : "false") + ")";
}

TEST(SidebarOpen, ClosingSlidesOutAndReopeningMidwayRestartsFromThere) {
  Bars b;
  b.window("w", 800);
  ASSERT_EQ(text_of(set_open(b.host(), "w", false)), R"({"windowId":"w","open":false,"docked":false,"peeking":false})");
  Sidebars s = b.sidebars();
  ASSERT_TRUE(s.slides.contains("w"));
  EXPECT_EQ(s.slides.at("w").from, 1);
  EXPECT_EQ(s.slides.at("w").to, 0);
  const std::uint64_t first = s.slides.at("w").generation;
  EXPECT_TRUE(eventually([&] { return !b.scripts().empty(); }));
  EXPECT_EQ(b.scripts().at(0), "wm-frame-w " + peek_script(false));

  b.s.f.clock->advance(150ms);
  ASSERT_EQ(text_of(set_open(b.host(), "w", true)), R"({"windowId":"w","open":true,"docked":true,"peeking":false})");
  s = b.sidebars();
  ASSERT_TRUE(s.slides.contains("w"));
  EXPECT_GT(s.slides.at("w").from, 0);
  EXPECT_LT(s.slides.at("w").from, 1);
  EXPECT_EQ(s.slides.at("w").to, 1);
  // The first slide's frames end without touching the window again.
  auto stale = wtest::run_on_clock(b.s.engine, *b.s.f.clock, slide_frames(b.host().arc(), "w", first), 12ms);
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, 0u);
  EXPECT_TRUE(b.sidebars().slides.contains("w")) << "the newer slide stays";
}

TEST(SidebarOpen, TheCasesOfOpeningAndClosing) {
  struct Case {
    const char* name;
    double width;
    bool closed;
    bool peeking;
    bool open;
    bool slides;
    const char* report;
  };
  const Case cases[] = {
      {"a peek turns into the docked sidebar", 800, true, true, true, false,
       R"({"windowId":"w","open":true,"docked":true,"peeking":false})"},
      {"opening a closed wide sidebar slides it in", 800, true, false, true, true,
       R"({"windowId":"w","open":true,"docked":true,"peeking":false})"},
      {"opening an open one starts nothing", 800, false, false, true, false,
       R"({"windowId":"w","open":true,"docked":true,"peeking":false})"},
      // Out of `peeking` first, the sidebar is at 0 already: laid out again at once.
      {"opening in a narrow window ends its peek at once", 639.9, false, true, true, false,
       R"({"windowId":"w","open":true,"docked":false,"peeking":false})"},
      {"closing a narrow, hidden one starts nothing", 639.9, false, false, false, false,
       R"({"windowId":"w","open":false,"docked":false,"peeking":false})"},
  };
  for (const Case& c : cases) {
    Bars b;
    b.window("w", c.width);
    {
      auto guard = sidebars(b.host());
      if (c.closed) (*guard)->closed.insert("w");
      if (c.peeking) (*guard)->peeking_ids.insert("w");
    }
    EXPECT_EQ(text_of(set_open(b.host(), "w", c.open)), c.report) << c.name;
    EXPECT_EQ(b.sidebars().slides.contains("w"), c.slides) << c.name;
    EXPECT_GE(b.s.marks(), 1u) << c.name << ": the state is pushed";
  }
}

TEST(SidebarOpen, TogglePeeksOnNarrowWindowsAndReportsTheMissingAsUndocked) {
  Bars b;
  b.window("n", 639.9);
  EXPECT_EQ(text_of(toggle(b.host(), "n")), R"({"windowId":"n","open":true,"docked":false,"peeking":true})");
  EXPECT_TRUE(eventually([&] {
    const Strings scripts = b.scripts();
    return std::find(scripts.begin(), scripts.end(), "wm-frame-n " + peek_script(true)) != scripts.end();
  }));
  EXPECT_EQ(text_of(toggle(b.host(), "n")), R"({"windowId":"n","open":true,"docked":false,"peeking":false})");
  // A window 640 wide closes instead.
  b.window("w", 640);
  EXPECT_EQ(text_of(toggle(b.host(), "w")), R"({"windowId":"w","open":false,"docked":false,"peeking":false})");
  EXPECT_EQ(text_of(report(b.host(), "gone")), R"({"windowId":"gone","open":true,"docked":false,"peeking":false})");
}

TEST(SidebarSlideTask, FramesEvery12msFor300msThenTheSlideIsGone) {
  Bars b;
  b.window("w", 800);
  std::uint64_t generation = 0;
  {
    auto guard = sidebars(b.host());
    generation = slide(**guard, "w", true, b.s.f.clock->steady_now(), 0).generation;
  }
  auto frames = wtest::run_on_clock(b.s.engine, *b.s.f.clock, slide_frames(b.host().arc(), "w", generation), 12ms);
  ASSERT_TRUE(frames);
  // 0, 12, ... 288 ms, and the last at 300.
  EXPECT_EQ(*frames, 26u);
  EXPECT_FALSE(b.sidebars().slides.contains("w"));
}

// ---- the pointer ----

TEST(SidebarHover, ZonesUnderThePointer) {
  Bars b;
  b.window("h", 500);  // hidden sidebar
  b.window("d", 800);  // docked
  b.leaves->script_front_to_back({{"h", WindowRect{0, 0, 500, 400}}, {"d", WindowRect{600, 0, 800, 400}}});
  struct Case {
    const char* name;
    std::optional<HoverZone> was;
    double x, y;
    hover::Located want;
  };
  using P = std::pair<std::string, HoverZone>;
  const Case cases[] = {
      {"20 below the top, from the page", HoverZone::Page, 200, 20, P{"h", HoverZone::Page}},
      {"20 below the top, from the band", HoverZone::Band, 200, 20, P{"h", HoverZone::Band}},
      {"10 below the top, from the page", HoverZone::Page, 200, 10, P{"h", HoverZone::Band}},
      {"10 below the top, from nowhere", std::nullopt, 200, 10, P{"h", HoverZone::Band}},
      {"at 52", HoverZone::Band, 200, 52, P{"h", HoverZone::Page}},
      {"at 52 near the left edge", HoverZone::Band, 5, 52, P{"h", HoverZone::Edge}},
      {"a shown sidebar", std::nullopt, 600 + 231, 300, P{"d", HoverZone::Sidebar}},
      {"beside a shown sidebar, in the band", std::nullopt, 600 + 232, 10, P{"d", HoverZone::Band}},
      {"left and top edges are inside", std::nullopt, 600, 0, P{"d", HoverZone::Sidebar}},
      {"the right edge is outside", std::nullopt, 500, 200, std::nullopt},
      {"the bottom edge is outside", std::nullopt, 200, 400, std::nullopt},
      {"no window", std::nullopt, 200, 500, std::nullopt},
  };
  for (const Case& c : cases) {
    {
      auto guard = sidebars(b.host());
      (*guard)->hovered.reset();
      if (c.was) (*guard)->hovered = {"h", *c.was};
    }
    hover::Located got = hover::locate(b.host(), c.x, c.y);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(SidebarHover, WhatAHoverChangeMeans) {
  using A = hover::Action;
  using P = std::pair<std::string, HoverZone>;
  struct Case {
    const char* name;
    hover::Located old, now;
    std::vector<A> want;
  };
  const Case cases[] = {
      {"A's sidebar straight into B's band", P{"a", HoverZone::Sidebar}, P{"b", HoverZone::Band},
       {{A::Kind::Unhover, "a"}, {A::Kind::Hover, "b"}}},
      {"within A, sidebar to band", P{"a", HoverZone::Sidebar}, P{"a", HoverZone::Band}, {}},
      {"A's page to A's band", P{"a", HoverZone::Page}, P{"a", HoverZone::Band}, {{A::Kind::Hover, "a"}}},
      {"A's band to nowhere", P{"a", HoverZone::Band}, std::nullopt, {{A::Kind::Unhover, "a"}}},
      {"edge to page", P{"a", HoverZone::Edge}, P{"b", HoverZone::Page}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(hover::react(c.old, c.now), c.want) << c.name;
}

// ---- the command ----

TEST(SidebarCommand, HoverWordsHoldAndReleaseAndABadWordIsRefused) {
  Bars b;
  b.window("w", 800);
  const Result<Value> bad = command(b.host(), hovering("w", "Band"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "invalid_args");
  EXPECT_TRUE(bad.error().message.ends_with("\"Band\"")) << bad.error().message;
  EXPECT_EQ(bad.error().message, "hover is band, page, edge, sidebar, none or release, not \"Band\"");
  EXPECT_FALSE(b.sidebars().held) << "a refused word changes nothing";

  const Result<Value> banded = command(b.host(), hovering("w", "band"));
  ASSERT_TRUE(banded) << text_of(banded);
  Sidebars s = b.sidebars();
  EXPECT_TRUE(s.held);
  EXPECT_EQ(s.hovered_zone("w"), HoverZone::Band);
  EXPECT_TRUE(eventually([&] {
    const Strings scripts = b.scripts();
    return std::find(scripts.begin(), scripts.end(),
                     "wm-frame-w document.documentElement.toggleAttribute('data-wm-hover',true)") != scripts.end();
  })) << "the frame hears of the hover";
  // The answer's plan shows the holes the hover opened.
  const Value* page = banded->find("page");
  ASSERT_NE(page, nullptr) << text_of(banded);
  EXPECT_EQ(page->find("holes")->as_array().size(), 1u);

  ASSERT_TRUE(command(b.host(), hovering("w", "none")));
  EXPECT_FALSE(b.sidebars().hovered);
  EXPECT_TRUE(b.sidebars().held);
  ASSERT_TRUE(command(b.host(), hovering("w", "release")));
  EXPECT_FALSE(b.sidebars().held);
}

TEST(SidebarCommand, ATabActsOnItsHostAndOnlyBrowserWindowsAnswer) {
  Bars b;
  b.window("h", 800);
  b.tab("p2", "h");
  b.window("t", 800, WindowKind::Terminal);
  const Result<Value> closed = command(b.host(), opening("p2", false));
  ASSERT_TRUE(closed) << text_of(closed);
  EXPECT_EQ(closed->find("windowId")->as_string(), "h");
  EXPECT_TRUE(b.sidebars().closed.contains("h"));
  EXPECT_FALSE(b.sidebars().closed.contains("p2"));

  EXPECT_EQ(text_of(command(b.host(), toggling("t"))),
            "not_found: t is not a browser window");
  EXPECT_EQ(text_of(command(b.host(), opening("nowhere", true))),
            "not_found: nowhere is not a browser window");
  EXPECT_FALSE(decode_args(json(R"({"toggle":true})")));
  EXPECT_EQ(decode_args(json(R"({"windowId":"w","snapshot":"stem"})")).error().code, "invalid_args")
      << "snapshot is a boolean: no caller names where files go";
}

TEST(SidebarCommand, APressGoesThroughThePointerOfTheFrame) {
  Bars b;
  b.window("h", 800);
  b.tab("p2", "h");
  const Result<Value> pressed = orvex_engine::block_on(
      b.s.engine, tabs_sidebar(b.host(), json(R"({"windowId":"p2","press":[5,6.5]})")));
  EXPECT_EQ(text_of(pressed), "unsupported: input.pointer is not wired in this workbench");
  EXPECT_EQ(b.leaves->calls_starting("pointer_in_frame"), (Strings{"pointer_in_frame h click left 5.0 6.5 1"}));
  EXPECT_EQ(orvex_engine::block_on(b.s.engine, tabs_sidebar(b.host(), json(R"({"windowId":"h","press":[5]})"))).error().code,
            "invalid_args");
}

TEST(SidebarCommand, ASnapshotWritesTwoNewPrivatePicturesInTheCaptureFolder) {
  Bars b(false);
  b.window("h", 800);
  b.s.view("wm-content-h");
  b.s.f.fake_views->set_picture("wm-frame-h", picture("frame bytes", 800, 400));
  b.s.f.fake_views->set_picture("wm-content-h", picture("page bytes", 560, 392));

  const auto take = [&] {
    return orvex_engine::block_on(b.s.engine, tabs_sidebar(b.host(), json(R"({"windowId":"h","snapshot":true})")));
  };
  const Result<Value> first = take();
  ASSERT_TRUE(first) << text_of(first);
  const std::filesystem::path folder = b.s.f.home.path() / ".orvex-desktop" / "captures";
  const auto file_of = [&](const Result<Value>& answer, std::string_view key) {
    const Value* picture = answer->find(key);
    EXPECT_NE(picture, nullptr) << key;
    return std::filesystem::path(picture->find("path")->as_string());
  };
  const std::filesystem::path frame = file_of(first, "framePng");
  const std::filesystem::path page = file_of(first, "pagePng");
  EXPECT_EQ(frame.parent_path(), folder);
  EXPECT_TRUE(frame.filename().string().ends_with("-frame.png"));
  EXPECT_TRUE(page.filename().string().ends_with("-page.png"));
  EXPECT_EQ(orvex_fs::read_file(frame).value_or(""), "frame bytes");
  EXPECT_EQ(orvex_fs::read_file(page).value_or(""), "page bytes");
  EXPECT_EQ(orvex_json::to_string(*first->find("pagePng")->find("width")), "560");
  struct stat st{};
  ASSERT_EQ(::stat(frame.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second snapshot makes new files; the first ones stay as they were.
  const Result<Value> second = take();
  ASSERT_TRUE(second) << text_of(second);
  EXPECT_NE(file_of(second, "framePng"), frame);
  EXPECT_EQ(orvex_fs::read_file(frame).value_or(""), "frame bytes");

  // A picture that fails answers the capture's message.
  b.s.f.fake_views->set_picture("wm-content-h", picture("", 1, 1, "no pixels here"));
  const Result<Value> failed = take();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "screenshot_failed");
}

TEST(SidebarCommand, BandPressRefusals) {
  EXPECT_EQ(band_press_refusal(false), std::nullopt);
  ASSERT_TRUE(band_press_refusal(true));
  EXPECT_EQ(band_press_refusal(true)->code, "not_the_persons_click");
  EXPECT_TRUE(band_press_refusal(true)->message.starts_with("that press on the title band was posted by Orvex"));
  EXPECT_TRUE(band_press_refusal(std::nullopt)->message.starts_with("no press of the person's was seen"));
}

// ---- the registry's page layouts ----

TEST(SidebarLayout, TheRegistrysPlanIsTheSidebarsBoxedAndItsMaskShapesAgainOnceForgotten) {
  Bars b;
  b.window("n", 500);
  b.tab("t", "n");
  b.window("term", 700, WindowKind::Terminal);
  {
    auto guard = sidebar::sidebars(b.host());
    (*guard)->peeking_ids.emplace("n");
  }
  const WindowRect rect{100, 50, 500, 400};
  orvex_tabs::window_leaves::TabWindowLeaves leaves(b.tabs);
  // Only a top-level browser window is laid out by the sidebar.
  EXPECT_FALSE(leaves.tab_page_plan(b.host(), "t", rect));
  EXPECT_FALSE(leaves.tab_page_plan(b.host(), "term", rect));
  const std::optional<orvex_windows::seams::PagePlan> boxed = leaves.tab_page_plan(b.host(), "n", rect);
  const std::optional<PagePlan> planned = plan(b.host(), "n", rect);
  ASSERT_TRUE(boxed && planned && boxed->layout);
  EXPECT_EQ(boxed->page, planned->page);
  EXPECT_EQ(boxed->dx, planned->dx);
  EXPECT_EQ(boxed->dy, planned->dy);
  EXPECT_GT(boxed->dx, 0) << "a peeking page is shifted beside the sidebar";

  // The layout's mask is the sidebar's, for the window drawn where the registry says.
  const std::unique_ptr<orvex_windows::windows::tabs::sidebar::PageMask> made =
      boxed->layout->mask(rect, 110, 60, 0, 0, 5000, 5000);
  const auto* mask = dynamic_cast<const orvex_tabs::window_leaves::Mask*>(made.get());
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->value(), page::mask(*planned, rect, {110, 60}, page::Bounds{0, 0, 5000, 5000}));
  EXPECT_TRUE(mask->value().clipped) << "the shifted page is cut 3 points inside the window";

  // Applied twice, the view is shaped once; once the layout forgot the label, the same mask shapes
  // it again (a new view under the label starts unshaped).
  const std::string label = "wm-content-n";
  b.s.view(label);
  const auto shapes = [&] {
    const Strings calls = b.s.f.fake_views->calls();
    return std::count(calls.begin(), calls.end(), "shape_page " + label);
  };
  page::forget(label);
  made->apply(*b.s.f.fake_views, label, boxed->dx, -boxed->dy);
  made->apply(*b.s.f.fake_views, label, boxed->dx, -boxed->dy);
  EXPECT_EQ(shapes(), 1);
  boxed->layout->forget(label);
  made->apply(*b.s.f.fake_views, label, boxed->dx, -boxed->dy);
  EXPECT_EQ(shapes(), 2);
  EXPECT_EQ(b.s.f.fake_views->view(label)->translate_x, boxed->dx);
  const std::uint64_t commits = PAGE_COMMITS.load();
  made->note_commit(std::chrono::microseconds(700));
  EXPECT_EQ(PAGE_COMMITS.load(), commits + 1);
  EXPECT_EQ(LAST_COMMIT_US.load(), 700u);
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::sidebar
