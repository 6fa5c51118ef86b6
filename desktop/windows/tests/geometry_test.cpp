// Window rectangles, maximise and retile, the glide, gadget cards and sticky windows, on a real
// registry behind a fake host (canvas 1440 x 900 from the fake main window).
#include "desktop/windows/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/api.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace {

namespace win = orvex_windows::windows;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
using orvex_windows::testing::Fixture;
using orvex_windows::testing::RegistryHost;
using namespace std::chrono_literals;

void expect_near(const std::optional<WindowRect>& got, const WindowRect& want, const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what;
  EXPECT_NEAR(got->x, want.x, 1e-6) << what;
  EXPECT_NEAR(got->y, want.y, 1e-6) << what;
  EXPECT_NEAR(got->width, want.width, 1e-6) << what;
  EXPECT_NEAR(got->height, want.height, 1e-6) << what;
}

std::vector<std::string> order(Fixture& f) {
  std::vector<std::string> ids;
  auto state = f.registry->lock();
  for (const WindowInfo& w : state->windows) ids.push_back(w.id);
  return ids;
}

void dock_sidebar(Fixture& f) { f.registry->lock()->sidebar_docked = true; }

void set_active_workspace(Fixture& f, std::string id) {
  auto saved = f.settings->update([&](orvex_settings::settings::Settings& s) { s.active_workspace = id; });
  ASSERT_TRUE(saved.has_value());
}

// ---- setting, moving and resizing ----

struct SetRectCase {
  const char* name;
  WindowKind kind;
  bool gadget;
  std::optional<std::pair<double, double>> min_size;
  WindowRect asked;
  WindowRect stored;
};

TEST(GeometrySetRect, MinimumsCapsAndFitting) {
  const SetRectCase cases[] = {
      {"terminal below the minimum", WindowKind::Terminal, false, std::nullopt, {100, 80, 100, 50}, {100, 80, 220, 140}},
      {"gadget card above the cap", WindowKind::App, true, std::nullopt, {100, 80, 800, 600}, {100, 80, 299, 199}},
      {"package minimum", WindowKind::App, false, std::pair{400.0, 300.0}, {100, 80, 300, 200}, {100, 80, 400, 300}},
      {"package minimum below the general one", WindowKind::App, false, std::pair{100.0, 60.0}, {100, 80, 50, 50},
       {100, 80, 220, 140}},
      {"past the right edge and above the top", WindowKind::Browser, false, std::nullopt, {1400, -50, 300, 200},
       {1140, 0, 300, 200}},
      {"larger than the canvas", WindowKind::Browser, false, std::nullopt, {0, 0, 2000, 1200}, {0, 0, 1440, 900}},
  };
  for (const SetRectCase& c : cases) {
    Fixture f;
    f.add("p1", c.kind, {10, 10, 500, 400});
    if (c.gadget) f.registry->lock()->gadget_normals["p1"] = WindowRect{10, 10, 500, 400};
    if (c.min_size) f.registry->lock()->min_sizes["p1"] = *c.min_size;
    auto reply = win::set_rect_window_with(*f.host, "p1", false, c.asked.x, c.asked.y, c.asked.width, c.asked.height);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(orvex_json::Value(orvex_json::Object{{"ok", true}}), *reply) << c.name;
    expect_near(win::rect_of(*f.host, "p1"), c.stored, c.name);
  }
}

struct MoveCase {
  const char* name;
  bool sidebar;
  double x, y;
  WindowRect displayed;
  std::optional<WindowRect> stored;  // when known in advance
};

TEST(GeometryMove, StoresWhatDisplaysAtTheWantedPlace) {
  const MoveCase cases[] = {
      {"every panel closed", false, 100, 80, {100, 80, 400, 300}, WindowRect{100, 80, 400, 300}},
      {"sidebar docked", true, 400, 80, {400, 80, 400, 300}, std::nullopt},
      {"past the right edge", false, 2000, 100, {1040, 100, 400, 300}, WindowRect{1040, 100, 400, 300}},
      {"above the top", false, 100, -40, {100, 0, 400, 300}, WindowRect{100, 0, 400, 300}},
  };
  for (const MoveCase& c : cases) {
    Fixture f;
    if (c.sidebar) dock_sidebar(f);
    f.add("p1", WindowKind::Browser, {600, 500, 400, 300});
    ASSERT_TRUE(win::move_window_with(*f.host, "p1", false, c.x, c.y).has_value()) << c.name;
    expect_near(win::displayed_rect(*f.host, "p1"), c.displayed, c.name);
    const std::optional<WindowRect> stored = win::rect_of(*f.host, "p1");
    ASSERT_TRUE(stored.has_value());
    EXPECT_GE(stored->y, 0) << c.name;
    if (c.stored) {
      expect_near(stored, *c.stored, c.name);
    } else {
      // The stored rectangle is in whole-canvas coordinates: with the sidebar in, not the wanted x.
      EXPECT_GT(std::abs(stored->x - c.x), 1) << c.name;
    }
  }
}

TEST(GeometryMove, ToWhereItShowsKeepsTheStoredRectangleExactly) {
  for (const bool sidebar : {false, true}) {
    Fixture f;
    if (sidebar) dock_sidebar(f);
    const WindowRect stored{333.3, 211.7, 400, 300};
    f.add("p1", WindowKind::Browser, stored);
    const std::optional<WindowRect> shown = win::displayed_rect(*f.host, "p1");
    ASSERT_TRUE(shown.has_value());
    ASSERT_TRUE(win::move_window_with(*f.host, "p1", false, shown->x, shown->y).has_value());
    EXPECT_EQ(stored, win::rect_of(*f.host, "p1")) << "move, sidebar " << sidebar;
    ASSERT_TRUE(win::set_rect_window_with(*f.host, "p1", false, shown->x, shown->y, 400, 300).has_value());
    EXPECT_EQ(stored, win::rect_of(*f.host, "p1")) << "setRect, sidebar " << sidebar;
  }
}

TEST(GeometryMove, ATabMovesItsHost) {
  Fixture f;
  f.add("p1", WindowKind::Browser, {600, 500, 400, 300}).tabs = {"p1", "p2"};
  f.add("p2", WindowKind::Browser, {5, 5, 50, 50}).host_id = "p1";
  ASSERT_TRUE(win::move_window_with(*f.host, "p2", false, 100, 80).has_value());
  expect_near(f.registry->lock()->find("p1")->rect, WindowRect{100, 80, 400, 300}, "the host");
  EXPECT_EQ((WindowRect{5, 5, 50, 50}), f.registry->lock()->find("p2")->rect);
  expect_near(win::rect_of(*f.host, "p2"), WindowRect{100, 80, 400, 300}, "the tab answers its host's");
}

TEST(GeometryResize, KeepsTheDisplayedTopLeft) {
  Fixture f;
  dock_sidebar(f);
  f.add("p1", WindowKind::Browser, {300, 200, 400, 300});
  const std::optional<WindowRect> before = win::displayed_rect(*f.host, "p1");
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(win::resize_window_with(*f.host, "p1", false, 600, 400).has_value());
  expect_near(win::displayed_rect(*f.host, "p1"), WindowRect{before->x, before->y, 600, 400}, "resized");
}

TEST(GeometryResize, OnAMaximisedWindowOnlyRetiles) {
  Fixture f;
  f.add("p1", WindowKind::Browser, {300, 200, 400, 300});
  ASSERT_TRUE(win::maximize(*f.host, "p1"));
  ASSERT_TRUE(win::resize_window_with(*f.host, "p1", false, 300, 200).has_value());
  expect_near(win::rect_of(*f.host, "p1"), WindowRect{0, 0, 1440, 900}, "still its tile");
}

TEST(GeometryErrors, UnknownWindowAndMissingRegistry) {
  using Op = std::function<std::expected<void, orvex_wm_types::error::ApiError>(orvex_host::host::Host&)>;
  auto drop = [](const win::Reply& r) -> std::expected<void, orvex_wm_types::error::ApiError> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const std::vector<std::pair<const char*, Op>> ops = {
      {"move", [&](auto& h) { return drop(win::move_window_with(h, "p9", false, 10, 10)); }},
      {"resize", [&](auto& h) { return drop(win::resize_window_with(h, "p9", false, 300, 300)); }},
      {"setRect", [&](auto& h) { return drop(win::set_rect_window_with(h, "p9", false, 10, 10, 300, 300)); }},
      {"placeStored", [&](auto& h) { return win::place_stored(h, "p9", WindowRect{10, 10, 300, 300}); }},
  };
  for (const auto& [name, op] : ops) {
    Fixture f;
    f.add("p1", WindowKind::Browser, {300, 200, 400, 300});
    auto unknown = op(*f.host);
    ASSERT_FALSE(unknown.has_value()) << name;
    EXPECT_EQ("not_found", unknown.error().code) << name;
    EXPECT_EQ("no window p9", unknown.error().message) << name;

    RegistryHost bare(false);
    auto missing = op(*bare.host);
    ASSERT_FALSE(missing.has_value()) << name;
    EXPECT_EQ("internal", missing.error().code) << name;
    EXPECT_EQ(orvex_windows::api::kNoRegistryText, missing.error().message) << name;
  }
  RegistryHost bare(false);
  EXPECT_FALSE(win::rect_of(*bare.host, "p1").has_value());
  EXPECT_FALSE(win::displayed_rect(*bare.host, "p1").has_value());
  EXPECT_FALSE(win::is_maximized(*bare.host, "p1"));
  EXPECT_FALSE(win::maximize(*bare.host, "p1"));
  EXPECT_FALSE(win::maximize_focused(*bare.host));
  EXPECT_FALSE(win::gadget::is_gadget(*bare.host, "p1"));
  EXPECT_TRUE(win::sticky::pinnable_apps(*bare.host).empty());
}

TEST(GeometryPlaceStored, SetsTheRectangleAsGivenFitted) {
  Fixture f;
  f.add("p1", WindowKind::Terminal, {300, 200, 400, 300});
  f.registry->lock()->gadget_normals["p1"] = WindowRect{0, 0, 500, 500};
  // Neither the minimum size nor the card cap applies to a saved layout's rectangle.
  ASSERT_TRUE(win::place_stored(*f.host, "p1", WindowRect{50, 60, 100, 400}).has_value());
  EXPECT_EQ((WindowRect{50, 60, 100, 400}), win::rect_of(*f.host, "p1"));
  ASSERT_TRUE(win::place_stored(*f.host, "p1", WindowRect{1400, 850, 300, 200}).has_value());
  EXPECT_EQ((WindowRect{1140, 700, 300, 200}), win::rect_of(*f.host, "p1"));
}

// ---- the after-change steps ----

TEST(GeometryAfterChange, MarksTheSessionAndPushesUnlessARestoreHolds) {
  using Op = std::function<void(Fixture&)>;
  const std::vector<std::pair<const char*, Op>> ops = {
      {"move", [](Fixture& f) { ASSERT_TRUE(win::move_window_with(*f.host, "p1", false, 10, 10)); }},
      {"setRect", [](Fixture& f) { ASSERT_TRUE(win::set_rect_window_with(*f.host, "p1", false, 1, 1, 300, 300)); }},
      {"resize", [](Fixture& f) { ASSERT_TRUE(win::resize_window_with(*f.host, "p1", false, 500, 500)); }},
      {"placeStored", [](Fixture& f) { ASSERT_TRUE(win::place_stored(*f.host, "p1", WindowRect{1, 1, 300, 300})); }},
      {"maximize", [](Fixture& f) { EXPECT_TRUE(win::maximize(*f.host, "p1")); }},
      {"move while maximised",
       [](Fixture& f) {
         f.registry->lock()->maximized.insert("p1");
         ASSERT_TRUE(win::move_window_with(*f.host, "p1", false, 10, 10));
       }},
  };
  for (const bool held : {false, true}) {
    for (const auto& [name, op] : ops) {
      Fixture f;
      f.add("p1", WindowKind::Browser, {300, 200, 400, 300});
      if (held) f.registry->lock()->restore_hold = std::vector<std::string>{};
      auto events = f.host->bus().subscribe();
      op(f);
      const std::vector<std::string> calls = f.recording->calls();
      EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "session_mark_dirty")) << name << " held " << held;
      auto pushed = events.try_recv();
      if (held) {
        EXPECT_FALSE(pushed.has_value()) << name << ": pushed while a restore holds";
      } else {
        ASSERT_TRUE(pushed.has_value()) << name << ": nothing pushed";
        EXPECT_EQ("state.changed", pushed->name()) << name;
      }
    }
  }
}

// ---- maximise and retile ----

struct TileCase {
  const char* name;
  std::size_t count;
  bool sidebar;
  std::vector<WindowRect> displayed;
};

TEST(GeometryMaximize, TilesTheMaximisedWindows) {
  const TileCase cases[] = {
      {"one", 1, false, {{0, 0, 1440, 900}}},
      {"two side by side", 2, false, {{0, 0, 716, 900}, {724, 0, 716, 900}}},
      {"three in two rows", 3, false, {{0, 0, 716, 446}, {724, 0, 716, 446}, {0, 454, 1440, 446}}},
      {"two beside the docked sidebar", 2, true, {{268, 8, 1164, 438}, {268, 454, 1164, 438}}},
  };
  for (const TileCase& c : cases) {
    Fixture f;
    if (c.sidebar) dock_sidebar(f);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.count; ++i) {
      ids.push_back("p" + std::to_string(i + 1));
      f.add(ids.back(), WindowKind::Browser, {100.0 + 10 * i, 100, 400, 300});
    }
    for (const std::string& id : ids) ASSERT_TRUE(win::maximize(*f.host, id)) << c.name;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::string what = std::string(c.name) + " " + ids[i];
      expect_near(win::displayed_rect(*f.host, ids[i]), c.displayed[i], what);
      // With every panel closed the stored rectangle is the displayed one.
      if (!c.sidebar) expect_near(win::rect_of(*f.host, ids[i]), c.displayed[i], what);
      EXPECT_TRUE(win::is_maximized(*f.host, ids[i])) << what;
    }
  }
}

TEST(GeometryMaximize, LeavingRestoresTheExactRectangleAndRetilesTheRest) {
  Fixture f;
  const WindowRect outside{1300, 800, 500, 400};  // partly off the canvas
  f.add("p1", WindowKind::Browser, outside);
  f.add("p2", WindowKind::Browser, {10, 10, 400, 300});
  ASSERT_TRUE(win::maximize(*f.host, "p1"));
  ASSERT_TRUE(win::maximize(*f.host, "p2"));
  EXPECT_FALSE(win::maximize(*f.host, "p1"));
  EXPECT_EQ(outside, win::rect_of(*f.host, "p1"));
  EXPECT_FALSE(win::is_maximized(*f.host, "p1"));
  EXPECT_FALSE(f.registry->lock()->restore_rects.contains("p1"));
  expect_near(win::rect_of(*f.host, "p2"), WindowRect{0, 0, 1440, 900}, "the one left maximised");
}

TEST(GeometryMaximize, ATabMaximisesItsHostAndAnUnknownWindowNothing) {
  Fixture f;
  f.add("p1", WindowKind::Browser, {10, 10, 400, 300}).tabs = {"p1", "p2"};
  f.add("p2", WindowKind::Browser, {0, 0, 0, 0}).host_id = "p1";
  EXPECT_TRUE(win::maximize(*f.host, "p2"));
  EXPECT_TRUE(win::is_maximized(*f.host, "p1"));
  EXPECT_FALSE(win::is_maximized(*f.host, "p2"));
  EXPECT_FALSE(win::maximize(*f.host, "p9"));
  EXPECT_FALSE(win::is_maximized(*f.host, "p9"));
}

TEST(GeometryMaximize, OtherWorkspacesAreNotTiledIntoTheActiveOne) {
  Fixture f;
  set_active_workspace(f, "w1");
  f.add("p1", WindowKind::Browser, {10, 10, 400, 300}).workspace_id = "w1";
  f.add("p2", WindowKind::Browser, {50, 60, 400, 300}).workspace_id = "w2";
  ASSERT_TRUE(win::maximize(*f.host, "p1"));
  ASSERT_TRUE(win::maximize(*f.host, "p2"));
  expect_near(win::rect_of(*f.host, "p1"), WindowRect{0, 0, 1440, 900}, "the active workspace's window");
  EXPECT_EQ((WindowRect{50, 60, 400, 300}), win::rect_of(*f.host, "p2"));
  EXPECT_TRUE(win::is_maximized(*f.host, "p2"));
}

TEST(GeometryMaximize, FocusedWindow) {
  Fixture f;
  f.add("p1", WindowKind::Browser, {10, 10, 400, 300});
  EXPECT_FALSE(win::maximize_focused(*f.host));
  EXPECT_FALSE(win::is_maximized(*f.host, "p1"));
  f.registry->lock()->focused = "p1";
  EXPECT_TRUE(win::maximize_focused(*f.host));
  EXPECT_TRUE(win::is_maximized(*f.host, "p1"));
}

TEST(GeometryRearrange, DroppingOnAnotherTileSwapsOnItsOwnChangesNothing) {
  struct Case {
    const char* name;
    double x, y;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"to the right half", 724, 0, {"p2", "p1", "p3"}},
      {"a little to the right, still its own half", 200, 30, {"p1", "p2", "p3"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.add("p1", WindowKind::Browser, {10, 10, 400, 300});
    f.add("p2", WindowKind::Browser, {20, 20, 400, 300});
    f.add("p3", WindowKind::Terminal, {30, 30, 400, 300});  // not maximised: keeps its place
    ASSERT_TRUE(win::maximize(*f.host, "p1"));
    ASSERT_TRUE(win::maximize(*f.host, "p2"));
    ASSERT_TRUE(win::move_window_with(*f.host, "p1", false, c.x, c.y).has_value()) << c.name;
    EXPECT_EQ(c.order, order(f)) << c.name;
    const bool swapped = c.order[0] == "p2";
    expect_near(win::rect_of(*f.host, "p1"), WindowRect{swapped ? 724.0 : 0.0, 0, 716, 900}, c.name);
    expect_near(win::rect_of(*f.host, "p2"), WindowRect{swapped ? 0.0 : 724.0, 0, 716, 900}, c.name);
    EXPECT_EQ((WindowRect{30, 30, 400, 300}), win::rect_of(*f.host, "p3")) << c.name;
  }
}

// ---- the glide ----

// A fixture whose host has an application handle and an engine to run glides on.
struct Gliding {
  Fixture f;
  orvex_engine::Engine engine{2};
  Gliding() {
    orvex_engine::Engine::install(engine);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    // State pushes held back, so that the glides are all that waits on the clock.
    f.registry->lock()->restore_hold = std::vector<std::string>{};
  }
  // Waits until every running glide sleeps until its next frame (or none runs), then moves the
  // clock on by one frame.
  bool next_frame() {
    if (!eventually([&] { return f.clock->alarms() == win::glides_running(); })) return false;
    f.clock->advance(win::kGlideFrame);
    return true;
  }
  // Runs frames until no glide runs.
  bool finish() {
    for (int i = 0; i < 100 && win::glides_running() > 0; ++i) {
      if (!next_frame()) return false;
    }
    return eventually([] { return win::glides_running() == 0; });
  }
};

TEST(GeometryGlide, OnlyAMoveThatChangesSomethingGlides) {
  Gliding g;
  g.f.add("p1", WindowKind::Browser, {100, 80, 400, 300});
  ASSERT_TRUE(win::move_window(*g.f.host, "p1", 100, 80).has_value());
  EXPECT_EQ(0u, win::glides_running()) << "moved to where it is";
  ASSERT_TRUE(win::move_window_with(*g.f.host, "p1", false, 300, 80).has_value());
  EXPECT_EQ(0u, win::glides_running()) << "moved without animation";
  ASSERT_TRUE(win::move_window(*g.f.host, "p1", 500, 80).has_value());
  EXPECT_EQ(1u, win::glides_running());
  EXPECT_TRUE(g.finish());
}

TEST(GeometryGlide, NoGlideWithoutAnApplicationHandle) {
  Fixture f;
  orvex_engine::Engine engine{2};
  orvex_engine::Engine::install(engine);
  f.add("p1", WindowKind::Browser, {100, 80, 400, 300});
  ASSERT_TRUE(win::move_window(*f.host, "p1", 500, 80).has_value());
  EXPECT_EQ(0u, win::glides_running());
  expect_near(win::rect_of(*f.host, "p1"), WindowRect{500, 80, 400, 300}, "moved at once");
}

TEST(GeometryGlide, ASecondMoveStopsTheFirstAtItsNextFrame) {
  Gliding g;
  g.f.add("p1", WindowKind::Browser, {100, 80, 400, 300});
  ASSERT_TRUE(win::move_window(*g.f.host, "p1", 500, 80).has_value());
  ASSERT_TRUE(eventually([&] { return g.f.clock->alarms() == 1; }));
  ASSERT_TRUE(win::move_window(*g.f.host, "p1", 700, 80).has_value());
  EXPECT_EQ(2u, win::glides_running());
  ASSERT_TRUE(g.next_frame());
  // The first finds the stored rectangle no longer its target and ends; the second goes on.
  EXPECT_TRUE(eventually([] { return win::glides_running() == 1; }));
  EXPECT_TRUE(eventually([&] { return g.f.clock->alarms() == 1; }));
  EXPECT_TRUE(g.finish());
}

// Moved away and back within one frame: the window is at the first glide's target again, yet only
// the latest glide goes on.
TEST(GeometryGlide, AMoveAwayAndBackLeavesOnlyTheLatestGlide) {
  Gliding g;
  g.f.add("p1", WindowKind::Browser, {100, 80, 400, 300});
  ASSERT_TRUE(win::move_window(*g.f.host, "p1", 500, 80).has_value());
  ASSERT_TRUE(eventually([&] { return g.f.clock->alarms() == 1; }));
  ASSERT_TRUE(win::move_window(*g.f.host, "p1", 700, 80).has_value());
  ASSERT_TRUE(win::move_window(*g.f.host, "p1", 500, 80).has_value());
  ASSERT_TRUE(g.next_frame());
  EXPECT_TRUE(eventually([] { return win::glides_running() == 1; })) << win::glides_running();
  EXPECT_TRUE(g.finish());
}

TEST(GeometryGlide, ClosingTheWindowEndsIt) {
  Gliding g;
  g.f.add("p1", WindowKind::Browser, {100, 80, 400, 300});
  ASSERT_TRUE(win::move_window(*g.f.host, "p1", 500, 80).has_value());
  ASSERT_TRUE(eventually([&] { return g.f.clock->alarms() == 1; }));
  g.f.registry->lock()->windows.clear();
  g.f.clock->advance(win::kGlideFrame);
  EXPECT_TRUE(eventually([] { return win::glides_running() == 0; }));
}

TEST(GeometryGlide, FramesAreEasedAndEndOnTheTarget) {
  Gliding g;
  // Ends whose difference does not add back exactly: the last frame must still be the target.
  const WindowRect from{-637.710798164954, 0, 400, 300};
  const WindowRect to{1733.08765290359, 190, 590, 110};
  g.f.add("p1", WindowKind::Pdf, to);
  std::mutex mu;
  std::vector<WindowRect> frames;
  std::vector<std::uint8_t> kinds;
  win::GlidePlacer record = [&](orvex_host::host::Host&, std::string_view id, const WindowRect& frame,
                                std::uint8_t kind) {
    EXPECT_EQ("p1", id);
    std::lock_guard lock(mu);
    frames.push_back(frame);
    kinds.push_back(kind);
  };
  orvex_engine::JoinHandle<void> glide =
      orvex_engine::spawn(g.engine, win::glide_to(g.f.host, "p1", from, to, std::move(record)));
  ASSERT_TRUE(g.finish());
  std::lock_guard lock(mu);
  // Frames at 0, 12, …, 180 ms, then the last at 192 ms.
  ASSERT_EQ(17u, frames.size());
  EXPECT_EQ(from, frames.front());
  EXPECT_EQ(to, frames.back());
  for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
    const double p = 0.012 * static_cast<double>(k) / 0.19;
    const double e = 1 - (1 - p) * (1 - p) * (1 - p);
    EXPECT_NEAR(from.y + (to.y - from.y) * e, frames[k].y, 1e-9) << "frame " << k;
    EXPECT_NEAR(from.height + (to.height - from.height) * e, frames[k].height, 1e-9) << "frame " << k;
  }
  // Eased out: the first frame step covers far more than the linear 12/190 of the way.
  EXPECT_NEAR(190 * 0.17776, frames[1].y, 0.05);
  EXPECT_TRUE(std::all_of(kinds.begin(), kinds.end(), [](std::uint8_t k) { return k == 4; }));
}

// ---- gadget cards ----

TEST(GeometryGadget, CapLimitsOnlyCards) {
  struct Case {
    const char* name;
    bool card;
    double width, height;
    std::pair<double, double> capped;
  };
  const Case cases[] = {
      {"large card", true, 400, 300, {299, 199}},
      {"small card", true, 250, 150, {250, 150}},
      {"not a card", false, 400, 300, {400, 300}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.add("p1", WindowKind::App, {0, 0, 100, 100});
    if (c.card) f.registry->lock()->gadget_normals["p1"] = WindowRect{0, 0, 800, 600};
    EXPECT_EQ(c.card, win::gadget::is_gadget(*f.host, "p1")) << c.name;
    EXPECT_EQ(c.capped, win::gadget::cap(*f.host, "p1", c.width, c.height)) << c.name;
  }
}

TEST(GeometryGadget, RestoreUnfoldsIntoTheCurrentMainWindow) {
  Fixture f;
  f.fake_window->set_inner_size(orvex_native_views::Size{1200, 800});
  f.add("p1", WindowKind::App, {10, 10, 299, 199});
  f.registry->lock()->gadget_normals["p1"] = WindowRect{900, 500, 600, 400};  // folded on a larger screen
  win::gadget::restore(*f.host, "p1");
  EXPECT_EQ((WindowRect{600, 400, 600, 400}), win::rect_of(*f.host, "p1"));
  EXPECT_FALSE(win::gadget::is_gadget(*f.host, "p1"));
}

TEST(GeometryGadget, RestoreOfAWindowThatIsNoCardChangesNothing) {
  Fixture f;
  f.add("p1", WindowKind::App, {1300, 10, 500, 300});
  win::gadget::restore(*f.host, "p1");
  EXPECT_EQ((WindowRect{1300, 10, 500, 300}), win::rect_of(*f.host, "p1"));
}

TEST(GeometryGadget, MaximiseUnfoldsTheCardFirst) {
  Fixture f;
  f.add("p1", WindowKind::App, {10, 10, 299, 199});
  f.registry->lock()->gadget_normals["p1"] = WindowRect{100, 100, 500, 400};
  ASSERT_TRUE(win::maximize(*f.host, "p1"));
  EXPECT_FALSE(win::gadget::is_gadget(*f.host, "p1"));
  EXPECT_EQ((WindowRect{100, 100, 500, 400}), f.registry->lock()->restore_rects.at("p1"));
  expect_near(win::rect_of(*f.host, "p1"), WindowRect{0, 0, 1440, 900}, "tiled uncapped");
}

// ---- sticky windows ----

TEST(GeometrySticky, ArrivingAnswersOnlyTheFirstShowing) {
  const std::string id = "arriving-test-window";
  EXPECT_FALSE(win::sticky::arriving(id, false));  // the set is process-wide: start from hidden
  EXPECT_TRUE(win::sticky::arriving(id, true));
  EXPECT_FALSE(win::sticky::arriving(id, true));
  EXPECT_FALSE(win::sticky::arriving(id, false));
  EXPECT_TRUE(win::sticky::arriving(id, true));
  EXPECT_FALSE(win::sticky::arriving(id + "-never-shown", false));
}

TEST(GeometrySticky, WhoMayBePinned) {
  struct Case {
    WindowKind kind;
    std::optional<std::string> app_id;
    bool pinnable;
  };
  const Case cases[] = {
      {WindowKind::Browser, std::nullopt, true},     {WindowKind::Viewer, std::nullopt, true},
      {WindowKind::Pdf, std::nullopt, true},         {WindowKind::App, "notes", true},
      {WindowKind::App, "clock", false},             {WindowKind::App, std::nullopt, false},
      {WindowKind::Terminal, std::nullopt, false},   {WindowKind::Editor, std::nullopt, false},
      {WindowKind::Inspector, std::nullopt, false},  {WindowKind::Apps, std::nullopt, false},
      {WindowKind::Settings, std::nullopt, false},   {WindowKind::Onboarding, std::nullopt, false},
      {WindowKind::Terminal, "notes", false},
  };
  const std::set<std::string, std::less<>> allowed = {"notes"};
  for (const Case& c : cases) {
    WindowInfo record;
    record.id = "p1";
    record.kind = c.kind;
    record.app_id = c.app_id;
    EXPECT_EQ(c.pinnable, win::sticky::can_pin(record, allowed))
        << "kind " << int(c.kind) << " app " << c.app_id.value_or("-");
  }
}

TEST(GeometrySticky, PinnableAppsAsksEachOwningPackageOnce) {
  Fixture f;
  f.recording->set_pin_allowed({"notes"});
  f.add("p1", WindowKind::App, {}).app_id = "notes";
  f.add("p2", WindowKind::App, {}).app_id = "clock";
  f.add("p3", WindowKind::App, {}).app_id = "notes";
  f.add("p4", WindowKind::Browser, {});
  EXPECT_EQ((std::set<std::string, std::less<>>{"notes"}), win::sticky::pinnable_apps(*f.host));
  const std::vector<std::string> calls = f.recording->calls();
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "package_allows_pin notes"));
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "package_allows_pin clock"));
}

}  // namespace
