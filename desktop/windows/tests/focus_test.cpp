// Focus and the keyboard: focusing raises a window and hands its view the keyboard, a hosted tab
// is shown in its host, cycling and the fallbacks, the intended keyboard target, and the checks
// that take back a keyboard another view took.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/hooks.h"
#include "desktop/windows/api.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_windows::windows::WindowState;
using orvex_wm_types::error::ApiError;
using orvex_testing::eventually;
namespace win = orvex_windows::windows;

using Strings = std::vector<std::string>;

// The window leaves of these tests: the tab subsystem shows an activated tab in its host, and the
// calls that focus makes are recorded.
class FocusLeaves final : public seams::WindowLeaves, public CallLog {
 public:
  struct Trace {
    std::string kind;
    std::string event;
    std::string details;  // JSON text
  };

  std::expected<orvex_json::Value, ApiError> tab_activate(Host& host, std::string_view tab_id) override {
    note("tab_activate " + std::string(tab_id));
    auto state = api::win_state(host);
    if (WindowInfo* tab = state->find(tab_id); tab != nullptr && tab->host_id) {
      if (WindowInfo* top = state->find(*tab->host_id)) top->active_tab = std::string(tab_id);
    }
    return orvex_json::Value(nullptr);
  }
  void session_mark_dirty() override { note("session_mark_dirty"); }
  void trace(Host&, std::string_view kind, std::string_view event, const orvex_json::Value& details) override {
    std::lock_guard lock(mu_);
    traces_.push_back(Trace{std::string(kind), std::string(event), orvex_json::to_string(details)});
  }

  std::vector<Trace> traces() const {
    std::lock_guard lock(mu_);
    return traces_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Trace> traces_;
};

// The fixture with an application handle, the focus leaves and hooks, and an engine of its own
// for the keyboard checks. The engine is shut down before the fixture goes, so no check outlives
// what it reads. State pushes are held back, so that the checks are all that waits on the clock.
struct Focusing {
  Fixture f;
  std::shared_ptr<FocusLeaves> leaves = std::make_shared<FocusLeaves>();
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  orvex_engine::Engine engine{2};
  // Checks that other tests of the process left waiting on clocks nobody moves.
  std::size_t checks_before = win::keyboard_checks_running();

  Focusing() {
    orvex_engine::Engine::install(engine);
    f.leaves.implementer = leaves;
    f.host->hook_set().register_observer(hooks);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    f.registry->lock()->restore_hold = std::vector<std::string>{};
    view("host-ui");
  }
  // The main queue is drained last: a restack request left queued would keep the process's
  // one restack slot taken, and later requests of other tests would fold into it.
  ~Focusing() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Focusing(const Focusing&) = delete;
  Focusing& operator=(const Focusing&) = delete;

  void view(std::string label) {
    orvex_native_views::ViewSpec spec;
    spec.label = std::move(label);
    ASSERT_TRUE(f.fake_views->add_child(spec).has_value());
  }
  // A top-level window with its views.
  WindowInfo& window(std::string id, WindowKind kind, std::int32_t z = 0,
                     std::optional<std::string> workspace = std::nullopt) {
    view(win::frame_label(id));
    if (win::has_content_view(kind)) view(win::content_label(id));
    WindowInfo& record = f.add(id, kind, {0, 0, 400, 300}, z);
    record.workspace_id = std::move(workspace);
    return record;
  }
  WindowInfo record(std::string_view id) { return *f.registry->lock()->find(id); }
  std::optional<std::string> target() { return f.registry->lock()->keyboard_target; }
  std::optional<std::string> focused() { return f.registry->lock()->focused; }

  // The native calls of one kind ("focus", "restack"), oldest first.
  Strings native(std::string_view operation) {
    Strings out;
    for (const std::string& call : f.fake_views->calls()) {
      if (call.starts_with(std::string(operation) + " ")) out.push_back(call);
    }
    return out;
  }
  std::size_t marks() {
    std::size_t n = 0;
    for (const std::string& call : leaves->calls()) n += call == "session_mark_dirty";
    return n;
  }
  // Waits until `n` keyboard checks wait on the clock, then moves it on.
  bool advance_to_check(std::size_t n, std::chrono::milliseconds by) {
    if (!eventually([&] { return f.clock->alarms() == n; })) return false;
    f.clock->advance(by);
    return true;
  }
};

// ---- focusing a window ----

TEST(FocusWindow, RaisesItClearsItsMarkAndHandsItsViewTheKeyboard) {
  struct Case {
    WindowKind kind;
    std::string label;
  };
  const Case cases[] = {
      {WindowKind::Browser, "wm-content-p1"},
      {WindowKind::App, "wm-content-p1"},
      {WindowKind::Terminal, "wm-frame-p1"},
      {WindowKind::Settings, "wm-frame-p1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " of kind " + std::to_string(win::kind_value(c.kind)));
    Focusing t;
    t.window("p1", c.kind, 3).attention = true;
    t.window("p2", WindowKind::Browser, 5);
    t.f.registry->lock()->top_z = 5;

    const auto answer = win::focus_window(*t.f.host, "p1");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(orvex_json::to_string(*answer), R"({"focused":true})");
    EXPECT_EQ(t.focused(), "p1");
    EXPECT_EQ(t.record("p1").z, 6);
    EXPECT_EQ(t.f.registry->lock()->top_z, 6);
    EXPECT_FALSE(t.record("p1").attention);
    EXPECT_EQ(t.target(), c.label);
    EXPECT_EQ(t.hooks->focused_ids(), Strings{"p1"});
    EXPECT_EQ(t.marks(), 1u) << "the change is pushed";

    EXPECT_TRUE(t.native("focus").empty()) << "native views are reached on the main thread only";
    t.f.main_queue.run_pending();
    EXPECT_EQ(t.f.fake_views->focused(), c.label);
    EXPECT_EQ(t.native("restack").size(), 1u);
  }
}

TEST(FocusWindow, RestacksOnlyWhenTheOrderChanges) {
  struct Case {
    std::string focus;
    std::size_t restacks;
  };
  // p2 is drawn on top already; p1 behind it.
  const Case cases[] = {{"p2", 0}, {"p1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("focusing " + c.focus);
    Focusing t;
    t.window("p1", WindowKind::Browser, 1);
    t.window("p2", WindowKind::Browser, 2);
    t.f.registry->lock()->top_z = 2;

    ASSERT_TRUE(win::focus_window(*t.f.host, c.focus).has_value());
    t.f.main_queue.run_pending();
    EXPECT_EQ(t.native("restack").size(), c.restacks);
    // The keyboard and the push go ahead either way.
    EXPECT_EQ(t.native("focus"), Strings{"focus wm-content-" + c.focus});
    EXPECT_EQ(t.marks(), 1u);
    EXPECT_EQ(t.record(c.focus).z, 3);
  }
}

TEST(FocusWindow, AHostedTabIsShownInItsHostWhichTakesTheFocus) {
  Focusing t;
  WindowInfo& host = t.window("p1", WindowKind::App, 1);
  host.app_id = "notes";
  host.tabs = {"p1", "p2"};
  host.active_tab = "p1";
  t.view("wm-content-p2");
  {
    auto state = t.f.registry->lock();
    WindowInfo tab;
    tab.id = "p2";
    tab.kind = WindowKind::App;
    tab.app_id = "notes";
    tab.host_id = "p1";
    tab.z = 0;
    state->windows.push_back(std::move(tab));
    state->top_z = 1;
  }

  ASSERT_TRUE(win::focus_window(*t.f.host, "p2").has_value());
  EXPECT_EQ(t.leaves->calls().front(), "tab_activate p2");
  EXPECT_EQ(t.record("p1").active_tab, "p2");
  EXPECT_EQ(t.focused(), "p1");
  EXPECT_EQ(t.record("p1").z, 2) << "the host rises";
  EXPECT_EQ(t.record("p2").z, 0) << "not the tab";
  EXPECT_EQ(t.target(), "wm-content-p2") << "the keyboard goes to the tab the host now shows";
  EXPECT_EQ(t.f.registry->lock()->last_focused_by_app.at("notes"), "p2");
  EXPECT_EQ(t.hooks->focused_ids(), Strings{"p1"});
  t.f.main_queue.run_pending();
  EXPECT_EQ(t.f.fake_views->focused(), "wm-content-p2");
}

TEST(FocusWindow, UnknownWindowAndMissingRegistry) {
  Focusing t;
  t.window("p1", WindowKind::Browser, 1);
  t.f.registry->lock()->focused = "p1";
  const auto unknown = win::focus_window(*t.f.host, "p9");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "not_found");
  EXPECT_EQ(unknown.error().message, "no window p9");
  EXPECT_EQ(t.focused(), "p1");
  EXPECT_EQ(t.marks(), 0u);

  RegistryHost bare(false);
  const auto none = win::focus_window(*bare.host, "p1");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, "internal");
  EXPECT_EQ(none.error().message, api::kNoRegistryText);
  EXPECT_EQ(win::cycle_focus(*bare.host), std::nullopt);
  EXPECT_EQ(win::intended_keyboard(*bare.host), std::nullopt);
}

// ---- cycling ----

TEST(CycleFocus, GoesToTheNextShownWindowInRegistryOrder) {
  struct Case {
    std::string name;
    std::optional<std::string> focused;
    std::optional<std::string> next;
  };
  // Registry order: A, a window of another workspace, B, a tab of A, C.
  const Case cases[] = {
      {"after B comes C", "pB", "pC"},
      {"after C it wraps to A", "pC", "pA"},
      {"nothing focused: the first", std::nullopt, "pA"},
      {"the focused one shows elsewhere: the first", "pD", "pA"},
      {"from A, the other workspace's window is passed over", "pA", "pB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Focusing t;
    t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
    t.window("pA", WindowKind::Browser, 9, "a");  // stacking does not decide
    t.window("pD", WindowKind::Browser, 1, "b");
    t.window("pB", WindowKind::Terminal, 1, "a");
    {
      auto state = t.f.registry->lock();
      WindowInfo tab;
      tab.id = "pT";
      tab.host_id = "pA";
      state->windows.push_back(std::move(tab));
    }
    t.window("pC", WindowKind::Browser, 1);  // in every workspace
    t.f.registry->lock()->focused = c.focused;

    EXPECT_EQ(win::cycle_focus(*t.f.host), c.next);
    EXPECT_EQ(t.focused(), c.next);
  }
}

TEST(CycleFocus, NoShownWindowAnswersNone) {
  Focusing t;
  t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  t.window("p1", WindowKind::Browser, 1, "b");
  t.f.registry->lock()->focused = "p1";
  EXPECT_EQ(win::cycle_focus(*t.f.host), std::nullopt);
  EXPECT_EQ(t.focused(), "p1");
  EXPECT_EQ(t.marks(), 0u);

  Focusing empty;
  EXPECT_EQ(win::cycle_focus(*empty.f.host), std::nullopt);
}

// ---- the fallbacks ----

TEST(FocusFallback, TheKeyboardGoesToTheDesktopThenToTheFocusedWindowIfItStillShows) {
  struct Case {
    std::string name;
    std::optional<std::string> focused;
    void (*change)(WindowState&);
    std::optional<std::string> ends_at;
  };
  const Case cases[] = {
      {"the focused window shows", "p2", [](WindowState&) {}, "wm-content-p2"},
      {"the focused window moved to another workspace", "p2",
       [](WindowState& s) { s.find("p2")->workspace_id = "b"; }, "host-ui"},
      {"the focused window closed", "p2",
       [](WindowState& s) { std::erase_if(s.windows, [](const WindowInfo& w) { return w.id == "p2"; }); }, "host-ui"},
      {"nothing focused", std::nullopt, [](WindowState&) {}, "host-ui"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Focusing t;
    t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
    t.window("p1", WindowKind::Browser, 1, "a");
    t.window("p2", WindowKind::Browser, 2, "a");
    {
      auto state = t.f.registry->lock();
      state->focused = c.focused;
      state->keyboard_target = "wm-content-p2";
      c.change(*state);
    }

    win::focus_fallback(*t.f.host);
    EXPECT_EQ(t.target(), c.ends_at);
    t.f.main_queue.run_pending();
    EXPECT_EQ(t.f.fake_views->focused(), c.ends_at);
    Strings expected{"focus host-ui"};
    if (c.ends_at != "host-ui") expected.push_back("focus " + *c.ends_at);
    EXPECT_EQ(t.native("focus"), expected);
  }
}

TEST(FocusFrontmostVisible, PicksTheHighestShownWindowTheLaterOnEqualZ) {
  Focusing t;
  t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  t.window("p1", WindowKind::Browser, 4, "a");
  t.window("p2", WindowKind::Terminal, 4, "a");
  t.window("p3", WindowKind::Browser, 9, "b");
  t.window("p4", WindowKind::Browser, 1, "a");

  win::focus_frontmost_visible(*t.f.host);
  EXPECT_EQ(t.focused(), "p2");
  EXPECT_EQ(t.target(), "wm-frame-p2");

  // Nothing shows: nothing is focused and the desktop keeps the keyboard.
  t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}}, "c");
  win::focus_frontmost_visible(*t.f.host);
  EXPECT_EQ(t.focused(), std::nullopt);
  EXPECT_EQ(t.target(), "host-ui");
}

// ---- the keyboard target ----

TEST(KeyboardTarget, TheIntendedLabelAndItsWindow) {
  struct Case {
    std::string name;
    std::optional<std::string> recorded;
    std::optional<std::string> focused;
    std::optional<std::string> intended;
    std::optional<std::string> window;
  };
  // p1 a terminal, p2 a browser, p3 a browser showing its tab p4.
  const Case cases[] = {
      {"nothing recorded", std::nullopt, "p2", std::nullopt, std::nullopt},
      {"the desktop keeps it while a window is focused", "host-ui", "p2", "host-ui", std::nullopt},
      {"an overlay keeps it", "wm-palette", "p2", "wm-palette", std::nullopt},
      {"another window's frame yields to the focused window", "wm-frame-p1", "p2", "wm-content-p2", "p2"},
      {"another window's content yields to the focused window", "wm-content-p2", "p1", "wm-frame-p1", "p1"},
      {"a host yields to the tab it shows", "wm-frame-p1", "p3", "wm-content-p4", "p4"},
      {"the focused window's own label", "wm-content-p2", "p2", "wm-content-p2", "p2"},
      {"nothing focused: the recorded label", "wm-frame-p1", std::nullopt, "wm-frame-p1", "p1"},
      {"a focused window that is gone: the recorded label", "wm-frame-p1", "p9", "wm-frame-p1", "p1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Focusing t;
    t.window("p1", WindowKind::Terminal, 1);
    t.window("p2", WindowKind::Browser, 2);
    WindowInfo& p3 = t.window("p3", WindowKind::Browser, 3);
    p3.tabs = {"p3", "p4"};
    p3.active_tab = "p4";
    {
      auto state = t.f.registry->lock();
      WindowInfo tab;
      tab.id = "p4";
      tab.kind = WindowKind::Browser;
      tab.host_id = "p3";
      state->windows.push_back(std::move(tab));
      state->keyboard_target = c.recorded;
      state->focused = c.focused;
    }
    EXPECT_EQ(win::intended_keyboard(*t.f.host), c.intended);
    EXPECT_EQ(win::keyboard_window(*t.f.host), c.window);
  }
}

TEST(KeyboardTarget, AfterThePaletteTakesItTheDesktopHoldsItEvenWithAWindowFocused) {
  Focusing t;
  t.window("p1", WindowKind::Browser, 1);
  ASSERT_TRUE(win::focus_window(*t.f.host, "p1").has_value());
  win::hand_keyboard(*t.f.host, "host-ui");
  EXPECT_EQ(t.focused(), "p1");
  EXPECT_EQ(win::intended_keyboard(*t.f.host), "host-ui");
  t.f.main_queue.run_pending();
  EXPECT_EQ(t.f.fake_views->focused(), "host-ui");
}

// ---- the checks after a hand-over ----

TEST(KeyboardChecks, AKeyboardTakenByAnotherViewIsTakenBackAndTraced) {
  struct Case {
    std::string name;
    std::size_t stolen_before_check;  // 0, 1 or 2
    std::string thief;
    std::string held;  // JSON
    int after_ms;
  };
  const Case cases[] = {
      {"another window's view, at the first check", 0, "wm-content-p2", R"("wm-content-p2")", 120},
      {"a view outside the window manager's, at the second check", 1, "wm-permission", "null", 720},
      {"another window's frame, at the last check", 2, "wm-frame-p2", R"("wm-frame-p2")", 3220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Focusing t;
    t.view("wm-permission");
    t.window("p1", WindowKind::Browser, 1);
    t.window("p2", WindowKind::Browser, 2);
    ASSERT_TRUE(win::focus_window(*t.f.host, "p1").has_value());
    t.f.main_queue.run_pending();
    ASSERT_EQ(t.f.fake_views->focused(), "wm-content-p1");

    for (std::size_t check = 0; check < std::size(win::kKeyboardChecks); ++check) {
      // The check before has ended once the next one waits.
      ASSERT_TRUE(eventually([&] { return t.f.clock->alarms() == 1; }));
      if (check == c.stolen_before_check) t.f.fake_views->focus(c.thief);
      t.f.clock->advance(win::kKeyboardChecks[check]);
      if (check == c.stolen_before_check) {
        ASSERT_TRUE(eventually([&] { return t.f.main_queue.pending(); }));
        t.f.main_queue.run_pending();
        EXPECT_EQ(t.f.fake_views->focused(), "wm-content-p1") << "taken back";
      }
    }
    ASSERT_TRUE(eventually([&] { return win::keyboard_checks_running() == t.checks_before; }));

    const auto traces = t.leaves->traces();
    ASSERT_EQ(traces.size(), 1u) << "only the check that found it taken";
    EXPECT_EQ(traces[0].kind, "core");
    EXPECT_EQ(traces[0].event, "focus.reclaimed");
    EXPECT_EQ(traces[0].details,
              R"({"intended":"wm-content-p1","held":)" + c.held + R"(,"afterMs":)" + std::to_string(c.after_ms) + "}");
    EXPECT_EQ(t.target(), "wm-content-p1");
  }
}

TEST(KeyboardChecks, AKeyboardWhereItWasGivenIsLeftAlone) {
  Focusing t;
  t.window("p1", WindowKind::Terminal, 1);
  ASSERT_TRUE(win::focus_window(*t.f.host, "p1").has_value());
  t.f.main_queue.run_pending();
  for (const std::chrono::milliseconds wait : win::kKeyboardChecks) ASSERT_TRUE(t.advance_to_check(1, wait));
  ASSERT_TRUE(eventually([&] { return win::keyboard_checks_running() == t.checks_before; }));
  EXPECT_TRUE(t.leaves->traces().empty());
  EXPECT_FALSE(t.f.main_queue.pending());
  EXPECT_EQ(t.native("focus"), Strings{"focus wm-frame-p1"});
}

TEST(KeyboardChecks, ANewerHandOverRetiresTheOlderChecks) {
  Focusing t;
  t.window("p1", WindowKind::Browser, 1);
  t.view("wm-palette");
  win::hand_keyboard(*t.f.host, "wm-content-p1");
  win::hand_keyboard(*t.f.host, "wm-palette");
  t.f.main_queue.run_pending();
  t.f.fake_views->focus("wm-content-p1");

  ASSERT_TRUE(t.advance_to_check(2, win::kKeyboardChecks[0]));
  ASSERT_TRUE(eventually([&] { return win::keyboard_checks_running() == t.checks_before + 1; }));
  ASSERT_TRUE(eventually([&] { return t.f.main_queue.pending(); }));
  t.f.main_queue.run_pending();
  EXPECT_EQ(t.f.fake_views->focused(), "wm-palette");
  const auto traces = t.leaves->traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].details, R"({"intended":"wm-palette","held":"wm-content-p1","afterMs":120})");
}

TEST(KeyboardChecks, ATargetAimedAtAnotherWindowIsReAimedAtTheFocusedOne) {
  Focusing t;
  t.window("p1", WindowKind::Browser, 1);
  t.window("p2", WindowKind::Terminal, 2);
  ASSERT_TRUE(win::focus_window(*t.f.host, "p1").has_value());
  t.f.main_queue.run_pending();
  // Something aims the record at p2's frame without focusing p2, and p2's frame takes the keyboard.
  t.f.registry->lock()->keyboard_target = "wm-frame-p2";
  t.f.fake_views->focus("wm-frame-p2");

  ASSERT_TRUE(t.advance_to_check(1, win::kKeyboardChecks[0]));
  ASSERT_TRUE(eventually([&] { return t.f.main_queue.pending(); }));
  t.f.main_queue.run_pending();
  EXPECT_EQ(t.target(), "wm-content-p1");
  EXPECT_EQ(t.f.fake_views->focused(), "wm-content-p1");
}

TEST(KeyboardChecks, NoneWithoutAnApplicationHandle) {
  Fixture f;
  f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  const std::size_t before = win::keyboard_checks_running();
  ASSERT_TRUE(win::focus_window(*f.host, "p1").has_value());
  EXPECT_EQ(f.registry->lock()->keyboard_target, "wm-content-p1");
  EXPECT_EQ(win::keyboard_checks_running(), before);
  EXPECT_FALSE(f.main_queue.pending()) << "no native focus either";
}

// ---- attention and reloading ----

TEST(Attention, OnlyAChangeIsStoredAndPushed) {
  struct Case {
    std::string id;
    bool on;
    std::size_t pushes;
  };
  // p1 starts marked.
  const Case cases[] = {{"p1", true, 0}, {"p1", false, 1}, {"p2", true, 1}, {"p9", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + (c.on ? " on" : " off"));
    Focusing t;
    t.window("p1", WindowKind::Browser, 1).attention = true;
    t.window("p2", WindowKind::Browser, 2);
    win::set_attention(*t.f.host, c.id, c.on);
    EXPECT_EQ(t.marks(), c.pushes);
    if (c.id != "p9") EXPECT_EQ(t.record(c.id).attention, c.on);
  }
}

TEST(ReloadContent, ReloadsTheContentViewOnTheMainThread) {
  Focusing t;
  t.window("p1", WindowKind::Browser, 1);
  win::reload_content(*t.f.host, "p1");
  win::reload_content(*t.f.host, "p9");
  EXPECT_EQ(t.f.fake_views->view("wm-content-p1")->reloads, 0u);
  t.f.main_queue.run_pending();
  EXPECT_EQ(t.f.fake_views->view("wm-content-p1")->reloads, 1u);
}

}  // namespace
}  // namespace orvex_windows::testing
