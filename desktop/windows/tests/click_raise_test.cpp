// The clicked-content watch: the loop as it runs for the program, on a registry clock the test
// moves pass by pass, over the fake native views (a "click" is the fake giving a content view the
// keyboard, as a click into a web view does).
#include "desktop/windows/click_raise.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/windows/deferred.h"
#include "desktop/windows/driven.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/watched_clock.h"

namespace orvex_windows::testing {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
namespace win = orvex_windows::windows;

using Strings = std::vector<std::string>;

// The debug lines of the watch, as texts.
Strings raise_lines() {
  Strings out;
  for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
    if (line.target == win::kClickRaiseLogTarget && line.text.starts_with("window: raising ")) {
      out.push_back(line.text);
    }
  }
  return out;
}

std::string raising(std::string_view id) {
  return "window: raising " + std::string(id) + " — its body (content webview) was clicked";
}

// The shell fixture with its registry on a clock that tells when the watch waits, the settings'
// workspace "main" active, pushes held back, and the watch started. `r2` is the focused window in
// front, and its content view holds the keyboard.
struct Watching {
  ShellFixture s{"host-ui"};
  Fixture& f = s.f;
  std::shared_ptr<orvex_testing::WatchedClock> clock = std::make_shared<orvex_testing::WatchedClock>();
  std::chrono::milliseconds next{win::kClickPollEvery};  // the pass the watch waits for

  Watching() {
    f.registry = win::WindowRegistry::create(clock, &f.main_queue);
    f.set_workspaces({{"main", std::nullopt}, {"other", std::nullopt}}, "main");
    orvex_testing::captured_log().take();
  }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  void start() {
    f.registry->lock()->restore_hold = std::vector<std::string>{};
    orvex_engine::JoinHandle<void> watch = orvex_engine::spawn(s.engine, win::raise_clicked_content(f.host));
  }
  // A top-level window of the workspace with its frame and content views.
  WindowInfo& window(const std::string& id, WindowKind kind, std::int32_t z, std::string workspace = "main") {
    s.view(win::frame_label(id));
    if (win::has_content_view(kind)) s.view(win::content_label(id));
    WindowInfo& record = f.add(id, kind, {0, 0, 400, 300}, z);
    record.workspace_id = std::move(workspace);
    return record;
  }
  // r1 behind r2, r2 focused with the keyboard in its content view.
  void two_windows() {
    window("r1", WindowKind::Browser, 1);
    window("r2", WindowKind::Browser, 2);
    auto state = f.registry->lock();
    state->top_z = 2;
    state->focused = "r2";
    state->keyboard_target = win::content_label("r2");
  }
  // Lets the watch make its next pass and waits until it is done with it (it waits for the one
  // after).
  bool pass() {
    if (!clock->wait_for_alarm(next)) return false;
    clock->advance(next - clock->steady_now().time_since_epoch());
    next += win::kClickPollEvery;
    return clock->wait_for_alarm(next);
  }
  std::optional<std::string> focused() { return f.registry->lock()->focused; }
  Strings claimed() { return f.registry->lock()->claimed_labels; }
};

// Which window a click raises: one behind the focused window, a tab's host; never the focused
// window itself, a window of another workspace, or a frame view holding the keyboard.
TEST(ClickRaise, ANewlyClaimedContentViewRaisesAndFocusesItsWindow) {
  struct Case {
    std::string name;
    std::string clicked;  // the label the fake gives the keyboard
    std::string focused;  // afterwards
    Strings lines;
    Strings claimed;
  };
  const std::vector<Case> cases = {
      {"a window behind", "wm-content-r1", "r1", {raising("r1")}, {"wm-content-r1"}},
      {"the focused window", "wm-content-r2", "r2", {}, {"wm-content-r2"}},
      {"the shown tab of a window", "wm-content-r4", "r3", {raising("r3")}, {"wm-content-r4"}},
      {"a window of another workspace", "wm-content-r5", "r2", {}, {}},
      {"a frame view", "wm-frame-r1", "r2", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watching w;
    w.two_windows();
    WindowInfo& host = w.window("r3", WindowKind::Browser, 0);
    host.tabs = {"r3", "r4"};
    host.active_tab = "r4";
    w.s.view(win::content_label("r4"));
    w.window("r5", WindowKind::Browser, 0, "other");
    w.start();

    w.f.fake_views->focus(c.clicked);
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.focused(), c.focused);
    EXPECT_EQ(raise_lines(), c.lines);
    EXPECT_EQ(w.claimed(), c.claimed);
    if (!c.lines.empty()) {
      // Raised to the top of the stacking and given the keyboard on the main thread.
      EXPECT_EQ(w.f.registry->lock()->find(c.focused)->z, 3);
      w.f.main_queue.run_pending();
      EXPECT_EQ(w.f.fake_views->focused(), c.clicked);
    }
  }
}

// A label still held at the next pass is not a new click; taken again after it was let go, it is.
TEST(ClickRaise, AClaimRaisesOnceUntilTheViewLetsGoOfTheKeyboard) {
  Watching w;
  w.two_windows();
  w.start();

  w.f.fake_views->focus("wm-content-r1");
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(raise_lines(), Strings{raising("r1")});

  // Focus goes back to r2 in the registry only: r1's view still holds the keyboard.
  w.f.registry->lock()->focused = "r2";
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(raise_lines(), Strings{});
  EXPECT_EQ(w.focused(), "r2");
  EXPECT_EQ(w.claimed(), Strings{"wm-content-r1"});

  // The keyboard leaves for the desktop view, then the person clicks into r1 again.
  w.f.fake_views->focus("host-ui");
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.claimed(), Strings{});
  w.f.fake_views->focus("wm-content-r1");
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(raise_lines(), Strings{raising("r1")});
  EXPECT_EQ(w.focused(), "r1");
}

// A page that took the keyboard while it was being built, or while an agent drives it, does not
// raise its window: the checks of the keyboard hand-over run instead and give the keyboard back to
// the focused window.
TEST(ClickRaise, AJustBuiltOrAgentDrivenWindowOnlyReconcilesTheFocus) {
  struct Case {
    std::string name;
    std::string id;
    bool tab;  // the claiming view is the shown tab of the window
    void (*explain)(Watching&, const std::string&);
  };
  const std::vector<Case> cases = {
      {"just built", "b1", false, [](Watching& w, const std::string& id) { win::deferred::built(*w.f.host, id); }},
      {"a tab just built", "b2", true, [](Watching& w, const std::string& id) { win::deferred::built(*w.f.host, id); }},
      {"driven by an agent", "d1", false, [](Watching&, const std::string& id) { orvex_windows::driven::mark(id); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watching w;
    w.two_windows();
    WindowInfo& record = w.window(c.id, WindowKind::Browser, 0);
    std::string label = win::content_label(c.id);
    std::string explained = c.id;
    if (c.tab) {
      explained = c.id + "-tab";
      record.tabs = {c.id, explained};
      record.active_tab = explained;
      label = win::content_label(explained);
      w.s.view(label);
    }
    w.start();

    c.explain(w, explained);
    w.f.fake_views->focus(label);
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.focused(), "r2");
    EXPECT_EQ(raise_lines(), Strings{});
    EXPECT_EQ(w.claimed(), Strings{label});

    // The first check of the reconciling, 120 ms after the pass, finds the keyboard elsewhere and
    // hands it back to r2's view on the main thread.
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(w.clock->steady_now().time_since_epoch());
    ASSERT_TRUE(w.clock->wait_for_alarm(at + win::kKeyboardChecks[0]));
    w.clock->advance(win::kKeyboardChecks[0]);
    ASSERT_TRUE(w.clock->wait_for_alarm(at + win::kKeyboardChecks[0] + win::kKeyboardChecks[1]));
    w.f.main_queue.run_pending();
    EXPECT_EQ(w.f.fake_views->focused(), win::content_label("r2"));
  }
}

// While the launcher, the create sheet or expose is shown, clicks are not looked at and nothing
// is recorded; the pass after it closes sees the view that holds the keyboard.
TEST(ClickRaise, SkipsWhileTheLauncherTheCreateSheetOrExposeIsShown) {
  struct Case {
    std::string name;
    bool win::WindowState::*flag;
  };
  const std::vector<Case> cases = {
      {"launcher", &win::WindowState::launcher_open},
      {"create sheet", &win::WindowState::create_open},
      {"expose", &win::WindowState::expose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watching w;
    w.two_windows();
    (*w.f.registry->lock()).*c.flag = true;
    w.start();

    w.f.fake_views->focus("wm-content-r1");
    ASSERT_TRUE(w.pass());
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.focused(), "r2");
    EXPECT_EQ(w.claimed(), Strings{});
    EXPECT_EQ(raise_lines(), Strings{});

    (*w.f.registry->lock()).*c.flag = false;
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.focused(), "r1");
    EXPECT_EQ(raise_lines(), Strings{raising("r1")});
  }
}

}  // namespace
}  // namespace orvex_windows::testing
