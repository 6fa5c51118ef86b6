// Workspace visibility: a pass shows the active workspace's windows and hides the others, a newer
// pass stops an older one, sticky windows stay and arrive once, the three overviews hide every
// window and the effects layer, and the record of which content views show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_testing::eventually;
namespace win = orvex_windows::windows;

using Strings = std::vector<std::string>;

// The windowed fixture with the desktop page and the overlays as views and the workspaces "A" and
// "B".
struct Visibility : ShellFixture {
  orvex_host::events::EventBus::Receiver events = f.host->bus().subscribe();

  Visibility() : ShellFixture{"host-ui", "wm-effects", "wm-pill", "wm-cursor"} { activate("A"); }

  // A top-level window with its views.
  WindowInfo& window(std::string id, WindowKind kind, std::optional<std::string> workspace, std::int32_t z = 0) {
    view(win::frame_label(id));
    if (win::has_content_view(kind)) view(win::content_label(id));
    WindowInfo& record = f.add(id, kind, {40, 40, 640, 480}, z);
    record.workspace_id = std::move(workspace);
    return record;
  }
  void activate(std::string workspace) { f.set_workspaces({{"A", std::nullopt}, {"B", std::nullopt}}, workspace); }

  // Runs the main thread until every pass and its scripts have ended, then once more for the
  // restack and placements the last of them queued.
  bool settle() {
    const bool ended = eventually([&] {
      f.main_queue.run_pending();
      return win::visibility_tasks_running() == 0;
    });
    f.main_queue.run_pending();
    return ended;
  }

  bool hidden(std::string_view label) {
    const auto v = f.fake_views->view(label);
    return !v || v->hidden;
  }
  // The native calls exactly as the fake logs them ("set_hidden wm-frame-p1").
  std::size_t calls(std::string_view call) {
    std::size_t n = 0;
    for (const std::string& c : f.fake_views->calls()) n += c == call;
    return n;
  }
  Strings calls_starting(std::string_view prefix) {
    Strings out;
    for (const std::string& c : f.fake_views->calls()) {
      if (c.starts_with(prefix)) out.push_back(c);
    }
    return out;
  }
  Strings restacked() {
    const Strings all = calls_starting("restack ");
    if (all.empty()) return {};
    Strings labels;
    std::string_view rest = std::string_view(all.back()).substr(8);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      labels.emplace_back(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return labels;
  }
  std::size_t pushes() {
    std::size_t n = 0;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      n += std::holds_alternative<orvex_desktop_model::events::StateChanged>(got->event);
    }
    return n;
  }
  std::size_t marks() {
    std::size_t n = 0;
    for (const std::string& call : f.recording->calls()) n += call == "session_mark_dirty";
    return n;
  }
  std::optional<std::string> keyboard() { return f.registry->lock()->keyboard_target; }
};

bool contains(const Strings& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// ---- the pass ----

TEST(WorkspaceVisibility, ShowsOnlyTheActiveWorkspacesWindowsAndOfATabbedWindowOnlyItsShownTab) {
  Visibility t;
  t.window("vw-a", WindowKind::Browser, "A");
  t.window("vw-b", WindowKind::Terminal, "B");
  t.window("vw-all", WindowKind::Pdf, std::nullopt);
  // A browser window with two tabs, the second active: its content views bottom first are the
  // parked tab's, then the shown one's.
  WindowInfo& strip = t.window("vw-t1", WindowKind::Browser, "A");
  strip.tabs = {"vw-t1", "vw-t2"};
  strip.active_tab = "vw-t2";
  t.view(win::content_label("vw-t2"));
  {
    auto state = t.f.registry->lock();
    WindowInfo tab;
    tab.id = "vw-t2";
    tab.kind = WindowKind::Browser;
    tab.host_id = "vw-t1";
    state->windows.push_back(std::move(tab));
  }

  struct Step {
    std::string active;
    Strings shown;  // of the labels below; the others hidden
  };
  const Strings labels = {"wm-frame-vw-a",     "wm-content-vw-a",  "wm-frame-vw-b",     "wm-frame-vw-all",
                          "wm-content-vw-all", "wm-frame-vw-t1",   "wm-content-vw-t1",  "wm-content-vw-t2"};
  const Step steps[] = {
      {"A", {"wm-frame-vw-a", "wm-content-vw-a", "wm-frame-vw-all", "wm-content-vw-all", "wm-frame-vw-t1",
             "wm-content-vw-t2"}},
      {"B", {"wm-frame-vw-b", "wm-frame-vw-all", "wm-content-vw-all"}},
      {"A", {"wm-frame-vw-a", "wm-content-vw-a", "wm-frame-vw-all", "wm-content-vw-all", "wm-frame-vw-t1",
             "wm-content-vw-t2"}},
  };
  std::size_t passes = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("active workspace " + step.active);
    t.activate(step.active);
    win::apply_workspace_visibility(*t.f.host);
    ASSERT_TRUE(t.settle());
    ++passes;
    for (const std::string& label : labels) {
      EXPECT_EQ(t.hidden(label), !contains(step.shown, label)) << label;
    }
    EXPECT_EQ(t.calls("set_hidden wm-content-vw-t1"), passes)
        << "the parked tab's view is hidden by each pass and never shown in between";
    EXPECT_TRUE(t.calls_starting("set_hidden wm-frame-vw-t2").empty()) << "a tab has no frame of its own to show";
  }
}

TEST(WorkspaceVisibility, NativeViewsAreReachedOnTheMainThreadOnlyAndAPassEndsWithARestack) {
  Visibility t;
  t.window("vm-a", WindowKind::Browser, "A");
  const std::uint64_t timed = perf_calls("workspace.visibility");

  win::apply_workspace_visibility(*t.f.host);
  ASSERT_TRUE(eventually([&] { return t.f.main_queue.pending(); }));
  EXPECT_TRUE(t.calls_starting("set_hidden ").empty()) << "nothing is shown or hidden before the main thread runs";
  EXPECT_EQ(win::visibility_tasks_running(), 1u) << "the pass waits for the main thread";

  ASSERT_TRUE(t.settle());
  EXPECT_EQ(t.calls("set_hidden wm-frame-vm-a"), 1u);
  EXPECT_EQ(t.calls_starting("restack ").size(), 1u);
  EXPECT_EQ(perf_calls("workspace.visibility"), timed + 1);
}

TEST(WorkspaceVisibility, OfTwoQuickSwitchesTheFirstStopsAtItsNextWindowAndOnlyTheSecondRestacks) {
  Visibility t;
  t.window("vq-a", WindowKind::Terminal, "A");
  t.window("vq-b", WindowKind::Terminal, "B");
  const std::uint64_t timed = perf_calls("workspace.visibility");

  win::apply_workspace_visibility(*t.f.host);
  // The first pass has handed its first window to the main thread and waits there.
  ASSERT_TRUE(eventually([&] { return t.f.main_queue.pending(); }));
  t.activate("B");
  win::apply_workspace_visibility(*t.f.host);
  ASSERT_TRUE(t.settle());

  EXPECT_EQ(t.calls("set_hidden wm-frame-vq-a"), 2u) << "the first pass's first window, then the second pass's";
  EXPECT_EQ(t.calls("set_hidden wm-frame-vq-b"), 1u) << "the first pass stopped before its next window";
  EXPECT_EQ(t.calls_starting("evaluate"), Strings{"evaluate_without_gesture wm-frame-vq-b"})
      << "only the second pass announces what arrives: the window it hides is not announced";
  EXPECT_TRUE(t.hidden("wm-frame-vq-a"));
  EXPECT_FALSE(t.hidden("wm-frame-vq-b"));
  EXPECT_EQ(t.calls_starting("restack ").size(), 1u);
  EXPECT_EQ(perf_calls("workspace.visibility"), timed + 1) << "only the pass that reached its end is timed";
}

TEST(WorkspaceVisibility, AStickyWindowStaysShownAcrossASwitchAndArrivesOnlyOnce) {
  Visibility t;
  t.window("vs-a", WindowKind::Browser, "A");
  t.window("vs-b", WindowKind::Terminal, "B");
  t.window("vs-pin", WindowKind::Browser, "A").sticky = true;

  struct Step {
    std::string active;
    Strings scripts;  // the arrival scripts this pass runs, in order per window
  };
  const Step steps[] = {
      {"A",
       {"evaluate_without_gesture wm-frame-vs-a", "evaluate_without_gesture wm-content-vs-a",
        "evaluate_without_gesture wm-frame-vs-pin", "evaluate_without_gesture wm-content-vs-pin"}},
      {"B", {"evaluate_without_gesture wm-frame-vs-b"}},
      {"B", {}},
      {"A", {"evaluate_without_gesture wm-frame-vs-a", "evaluate_without_gesture wm-content-vs-a"}},
  };
  std::size_t seen = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("active workspace " + step.active);
    t.activate(step.active);
    win::apply_workspace_visibility(*t.f.host);
    ASSERT_TRUE(t.settle());
    const Strings all = t.calls_starting("evaluate");
    Strings now(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    // Each arriving window's two scripts run in order; windows may interleave.
    std::sort(now.begin(), now.end());
    Strings wanted = step.scripts;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(now, wanted);
    EXPECT_FALSE(t.hidden("wm-frame-vs-pin"));
    EXPECT_FALSE(t.hidden("wm-content-vs-pin"));
  }
}

// ---- the overviews ----

struct Overview {
  std::string name;
  std::function<bool(Host&, bool)> set;
};

std::vector<Overview> overviews() {
  return {{"launcher", win::set_launcher}, {"create sheet", win::set_create_sheet}, {"expose", win::set_expose}};
}

TEST(Overviews, HideEveryWindowAndTheEffectsLayerAndClosingShowsTheWorkspaceAgainWithTheKeyboardByFallback) {
  for (const Overview& overview : overviews()) {
    SCOPED_TRACE(overview.name);
    Visibility t;
    t.window("vo-a", WindowKind::Browser, "A", 1);
    t.window("vo-term", WindowKind::Terminal, "A", 2);
    t.window("vo-b", WindowKind::Browser, "B", 3);
    t.f.registry->lock()->focused = "vo-a";
    const Strings labels = {"wm-frame-vo-a", "wm-content-vo-a", "wm-frame-vo-term", "wm-frame-vo-b",
                            "wm-content-vo-b"};
    win::apply_workspace_visibility(*t.f.host);
    ASSERT_TRUE(t.settle());

    EXPECT_TRUE(overview.set(*t.f.host, true));
    ASSERT_TRUE(t.settle());
    for (const std::string& label : labels) EXPECT_TRUE(t.hidden(label)) << label;
    EXPECT_FALSE(contains(t.restacked(), "wm-effects"));
    EXPECT_TRUE(contains(t.restacked(), "wm-pill"));
    EXPECT_EQ(t.keyboard(), "host-ui") << "the overview is drawn by the desktop page, which keeps the keyboard";
    EXPECT_EQ(t.f.fake_views->focused(), "host-ui");

    EXPECT_FALSE(overview.set(*t.f.host, false));
    ASSERT_TRUE(t.settle());
    EXPECT_FALSE(t.hidden("wm-frame-vo-a"));
    EXPECT_FALSE(t.hidden("wm-content-vo-a"));
    EXPECT_FALSE(t.hidden("wm-frame-vo-term"));
    EXPECT_TRUE(t.hidden("wm-frame-vo-b"));
    EXPECT_TRUE(t.hidden("wm-content-vo-b"));
    EXPECT_TRUE(contains(t.restacked(), "wm-effects"));
    EXPECT_EQ(t.keyboard(), "wm-content-vo-a") << "the focused window gets the keyboard back";
  }
}

TEST(Overviews, SettingTheValueAFlagHasChangesNothingAndAChangePushesOnce) {
  for (const Overview& overview : overviews()) {
    for (const bool value : {false, true}) {
      SCOPED_TRACE(overview.name + (value ? " open" : " closed"));
      Visibility t;
      t.window("vn-a", WindowKind::Browser, "A");
      t.f.registry->lock()->focused = "vn-a";
      if (value) {
        overview.set(*t.f.host, true);
        ASSERT_TRUE(t.settle());
      }
      t.f.registry->lock()->keyboard_target = "wm-content-vn-a";
      const std::size_t native_calls = t.f.fake_views->calls().size();
      t.pushes();  // the opening's push is not counted below
      const std::size_t marks = t.marks();

      EXPECT_EQ(overview.set(*t.f.host, value), value);
      ASSERT_TRUE(t.settle());
      EXPECT_EQ(t.f.fake_views->calls().size(), native_calls) << "no pass, no focus";
      EXPECT_EQ(t.pushes(), 0u);
      EXPECT_EQ(t.marks(), marks);
      EXPECT_EQ(t.keyboard(), "wm-content-vn-a");

      // Past the pushes' interval, so that the change's push goes out at once.
      t.f.clock->advance(std::chrono::milliseconds(50));
      EXPECT_EQ(overview.set(*t.f.host, !value), !value);
      ASSERT_TRUE(t.settle());
      EXPECT_EQ(t.marks(), marks + 1);
      EXPECT_EQ(t.pushes(), 1u);
      EXPECT_EQ(t.hidden("wm-frame-vn-a"), !value);
    }
  }
}

TEST(Overviews, OpeningTheCreateSheetClosesTheLauncherAndNoModeClosesAnother) {
  Visibility t;
  t.window("vc-a", WindowKind::Browser, "A");
  t.f.registry->lock()->focused = "vc-a";
  auto flags = [&] {
    auto state = t.f.registry->lock();
    return std::vector<bool>{state->launcher_open, state->create_open, state->expose};
  };

  EXPECT_TRUE(win::set_launcher(*t.f.host, true));
  EXPECT_TRUE(win::set_create_sheet(*t.f.host, true));
  EXPECT_EQ(flags(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(win::set_launcher(*t.f.host, true));
  EXPECT_TRUE(win::set_expose(*t.f.host, true));
  EXPECT_EQ(flags(), (std::vector<bool>{true, true, true}));

  // Closing one while others still cover the canvas: every window stays hidden and the keyboard
  // stays with the desktop page.
  EXPECT_FALSE(win::set_expose(*t.f.host, false));
  EXPECT_FALSE(win::set_create_sheet(*t.f.host, false));
  ASSERT_TRUE(t.settle());
  EXPECT_EQ(flags(), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(t.hidden("wm-frame-vc-a"));
  EXPECT_EQ(t.keyboard(), "host-ui");

  EXPECT_FALSE(win::set_launcher(*t.f.host, false));
  ASSERT_TRUE(t.settle());
  EXPECT_FALSE(t.hidden("wm-frame-vc-a"));
  EXPECT_EQ(t.keyboard(), "wm-content-vc-a");
}

TEST(Overviews, WithoutARegistryAnswerClosedAndDoNothing) {
  RegistryHost bare(false);
  bare.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  for (const Overview& overview : overviews()) {
    SCOPED_TRACE(overview.name);
    EXPECT_FALSE(overview.set(*bare.host, true));
  }
  win::apply_workspace_visibility(*bare.host);
  EXPECT_EQ(win::visibility_tasks_running(), 0u);
}

// ---- the content record ----

TEST(ContentVisibility, AnswersTrueOnlyWhenTheFlagChanges) {
  struct Case {
    std::string label;
    bool shown;
    bool changed;
  };
  const Case cases[] = {
      {"wm-content-vr-1", false, true},  // never seen: a change either way
      {"wm-content-vr-1", false, false},
      {"wm-content-vr-1", true, true},
      {"wm-content-vr-1", true, false},
      {"wm-content-vr-2", true, true},  // another label has its own record
      {"wm-content-vr-1", false, true},
  };
  // The record lives for the process: a repeated run starts from nothing seen.
  win::reset_placement_for_tests();
  win::reset_content_visibility_for_tests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + (c.shown ? " shown" : " hidden"));
    EXPECT_EQ(win::content_visibility_changed(c.label, c.shown), c.changed);
  }
}

TEST(ContentVisibility, APassRecordsTheFlagsItApplies) {
  Visibility t;
  t.window("vp-a", WindowKind::Browser, "A");
  t.window("vp-b", WindowKind::Browser, "B");
  win::apply_workspace_visibility(*t.f.host);
  ASSERT_TRUE(t.settle());
  EXPECT_FALSE(win::content_visibility_changed("wm-content-vp-b", false)) << "recorded hidden by the pass";
  EXPECT_TRUE(win::content_visibility_changed("wm-content-vp-b", true));
}

}  // namespace
}  // namespace orvex_windows::testing
