// Closing a window: the tabs it hosts go with it, a closed tab's host keeps a sound strip, every
// side entry of the registry and the owners map goes, the other subsystems hear of it by kind, the
// keyboard moves on, the web views close once the leave animation has played on the registry's
// clock, and the guard before a close refuses unsaved changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/host/hooks.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/api.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/stacking.h"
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
using orvex_testing::eventually;
namespace win = orvex_windows::windows;

using Strings = std::vector<std::string>;

// The fixture with an application handle, hooks and an engine of its own for the leave
// animations. The engine stops before the fixture goes; the main queue is drained last, so that no
// restack request stays queued in the process's one restack slot.
struct Closing {
  Fixture f;
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  orvex_engine::Engine engine{2};

  Closing() {
    orvex_engine::Engine::install(engine);
    f.host->hook_set().register_observer(hooks);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  }
  ~Closing() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  WindowInfo& tab(std::string id, std::string host_id) {
    WindowInfo& w = f.add(std::move(id), WindowKind::Browser, {0, 0, 400, 300});
    w.host_id = std::move(host_id);
    return w;
  }
  // Both web views of the window, as the native layer has them.
  void views_of(const std::string& id) {
    orvex_native_views::ViewSpec frame;
    frame.label = win::frame_label(id);
    frame.url = "about:blank";
    orvex_native_views::ViewSpec content = frame;
    content.label = win::content_label(id);
    content.ipc = false;
    ASSERT_TRUE(f.fake_views->add_child(frame));
    ASSERT_TRUE(f.fake_views->add_child(content));
  }
  Strings ids() {
    Strings out;
    for (const WindowInfo& w : f.registry->lock()->windows) out.push_back(w.id);
    return out;
  }
  Strings calls_starting(std::string_view prefix) {
    Strings out;
    for (const std::string& call : f.recording->calls()) {
      if (call.starts_with(prefix)) out.push_back(call);
    }
    return out;
  }
  Strings view_calls_starting(std::string_view prefix) {
    Strings out;
    for (const std::string& call : f.fake_views->calls()) {
      if (call.starts_with(prefix)) out.push_back(call);
    }
    return out;
  }
};

std::string text_of(const orvex_json::Value& value) {
  std::string out;
  orvex_json::write_value(out, value);
  return out;
}

// ---- the window and what goes with it ----

TEST(CloseWindow, AHostClosesWithItsTabsEachReleasedThenItself) {
  Closing c;
  WindowInfo& host = c.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  host.tabs = {"p1", "p2", "p3"};
  host.active_tab = "p3";
  c.tab("p2", "p1");
  c.tab("p3", "p1");
  c.f.add("p4", WindowKind::Terminal, {0, 0, 400, 300});

  const auto answer = win::close_window(*c.f.host, "p1");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(text_of(*answer), R"({"closed":true})");
  EXPECT_EQ(c.ids(), (Strings{"p4"}));
  EXPECT_EQ(c.hooks->closed_ids(), (Strings{"p2", "p3", "p1"}));
  EXPECT_EQ(c.calls_starting("tab_forget"), (Strings{"tab_forget p2", "tab_forget p3", "tab_forget p1"}));
  EXPECT_TRUE(c.calls_starting("tab_after_close").empty()) << "a top-level window is no tab";
}

TEST(CloseWindow, ClosingATabRepairsItsHostAndSaysWhetherItWasShown) {
  struct Case {
    const char* name;
    const char* closing;
    Strings strip_after;
    std::optional<std::string> active_after;
    const char* told;
  };
  const Case cases[] = {
      {"the shown tab: its successor shows", "p3", {"p1", "p2"}, "p2", "tab_after_close p1 p3 shown"},
      {"a hidden tab: the shown one stays", "p2", {"p1", "p3"}, "p3", "tab_after_close p1 p2 hidden"},
  };
  for (const Case& k : cases) {
    Closing c;
    WindowInfo& host = c.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
    host.tabs = {"p1", "p2", "p3"};
    host.active_tab = "p3";
    c.tab("p2", "p1");
    c.tab("p3", "p1");

    ASSERT_TRUE(win::close_window(*c.f.host, k.closing).has_value()) << k.name;
    const WindowInfo after = *c.f.registry->lock()->find("p1");
    EXPECT_EQ(after.tabs, k.strip_after) << k.name;
    EXPECT_EQ(after.active_tab, k.active_after) << k.name;
    EXPECT_EQ(c.calls_starting("tab_after_close"), (Strings{k.told})) << k.name;
    EXPECT_EQ(c.hooks->closed_ids(), (Strings{k.closing})) << k.name << ": the host stays";
  }
}

TEST(CloseWindow, EverySideEntryOfTheWindowGoesAndThoseOfOthersStay) {
  Closing c;
  c.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  c.f.add("p2", WindowKind::Browser, {0, 0, 400, 300});
  {
    auto s = c.f.registry->lock();
    s->focused = "p1";
    for (const char* id : {"p1", "p2"}) {
      s->created.insert(id);
      s->set_aside.insert(id);
      s->maximized.insert(id);
      s->restore_rects[id] = {1, 2, 3, 4};
      s->gadget_normals[id] = {1, 2, 3, 4};
      s->min_sizes[id] = {300, 200};
      s->page_titles[id] = {"title", std::nullopt};
      s->tab_restores[id] = orvex_json::Value(true);
      s->tab_marks[id] = 7;
      s->private_stores[id] = std::string("key-") + id;
      s->refused_downloads[id] = {"https://example.test/f"};
    }
    s->last_focused_by_app["pkg-a"] = "p1";
    s->last_focused_by_app["pkg-b"] = "p2";
  }
  {
    const std::lock_guard lock(c.f.registry->owners_lock());
    c.f.registry->owners()["agent:ada"] = {"p1"};
    c.f.registry->owners()["p9"] = {"p1", "p2"};
  }

  ASSERT_TRUE(win::close_window(*c.f.host, "p1").has_value());
  {
    auto s = c.f.registry->lock();
    EXPECT_EQ(s->focused, std::nullopt);
    const auto only_p2 = [](const auto& set_or_map) {
      return set_or_map.size() == 1 && set_or_map.contains("p2");
    };
    EXPECT_TRUE(only_p2(s->created));
    EXPECT_TRUE(only_p2(s->set_aside));
    EXPECT_TRUE(only_p2(s->maximized));
    EXPECT_TRUE(only_p2(s->restore_rects));
    EXPECT_TRUE(only_p2(s->gadget_normals));
    EXPECT_TRUE(only_p2(s->min_sizes));
    EXPECT_TRUE(only_p2(s->page_titles));
    EXPECT_TRUE(only_p2(s->tab_restores));
    EXPECT_TRUE(only_p2(s->tab_marks));
    EXPECT_TRUE(only_p2(s->private_stores));
    EXPECT_TRUE(only_p2(s->refused_downloads));
    EXPECT_EQ(s->last_focused_by_app.size(), 1u);
    EXPECT_EQ(s->last_focused_by_app.at("pkg-b"), "p2");
  }
  const std::lock_guard lock(c.f.registry->owners_lock());
  const win::IdMap<win::IdSet>& owners = c.f.registry->owners();
  EXPECT_FALSE(owners.contains("agent:ada")) << "an owner whose last window closed is dropped";
  ASSERT_TRUE(owners.contains("p9"));
  EXPECT_EQ(owners.at("p9"), (win::IdSet{"p2"}));
}

TEST(CloseWindow, TheOtherSubsystemsHearByKind) {
  struct Case {
    const char* name;
    WindowKind kind;
    std::optional<std::string> app_id;
    std::optional<std::string> agent;
    std::optional<std::string> workspace;
    Strings told;
  };
  const Case cases[] = {
      {"a terminal closes its session", WindowKind::Terminal, std::nullopt, std::nullopt, std::nullopt,
       {"pty_close p1"}},
      {"a package window with its workspace", WindowKind::App, "pkg", std::nullopt, "w2",
       {"app_notify_closed pkg p1 w2"}},
      {"a package window of an agent", WindowKind::App, "pkg", "ada", std::nullopt,
       {"app_notify_closed pkg p1 -", "app_forget_instance_state pkg ada", "agent_forget ada"}},
      {"a package window without a package", WindowKind::App, std::nullopt, "ada", std::nullopt, {}},
      {"a browser window", WindowKind::Browser, std::nullopt, "ada", std::nullopt, {}},
  };
  for (const Case& k : cases) {
    Closing c;
    WindowInfo& w = c.f.add("p1", k.kind, {0, 0, 400, 300});
    w.app_id = k.app_id;
    w.agent = k.agent;
    w.workspace_id = k.workspace;
    ASSERT_TRUE(win::close_window(*c.f.host, "p1").has_value()) << k.name;
    Strings told;
    for (const std::string& call : c.f.recording->calls()) {
      if (call.starts_with("pty_") || call.starts_with("app_") || call.starts_with("agent_")) told.push_back(call);
    }
    EXPECT_EQ(told, k.told) << k.name;
  }
}

TEST(CloseWindow, ASecondCloseOfTheSameIdIsNotFound) {
  Closing c;
  c.f.add("p1", WindowKind::Terminal, {0, 0, 400, 300});
  ASSERT_TRUE(win::close_window(*c.f.host, "p1").has_value());
  const auto again = win::close_window(*c.f.host, "p1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "not_found");
  EXPECT_EQ(again.error().message, "no window p1");
  EXPECT_EQ(c.hooks->closed_ids(), (Strings{"p1"})) << "the second close releases nothing";
  EXPECT_EQ(c.calls_starting("pty_close"), (Strings{"pty_close p1"}));
}

TEST(CloseWindow, WithoutARegistryTheRegistrysError) {
  RegistryHost none(false);
  const auto answer = win::close_window(*none.host, "p1");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, "internal");
  EXPECT_EQ(answer.error().message, "the host keeps no WindowRegistry (main inserts it at setup)");
}

TEST(CloseWindow, TheFocusedWindowClosingHandsTheKeyboardOn) {
  Closing c;
  c.f.add("p1", WindowKind::Terminal, {0, 0, 400, 300}, 2);
  c.f.add("p2", WindowKind::Terminal, {0, 0, 400, 300}, 1);
  {
    auto s = c.f.registry->lock();
    s->focused = "p1";
    s->keyboard_target = win::frame_label("p1");
  }
  ASSERT_TRUE(win::close_window(*c.f.host, "p1").has_value());
  auto s = c.f.registry->lock();
  EXPECT_EQ(s->focused, std::nullopt);
  EXPECT_NE(s->keyboard_target, std::optional<std::string>(win::frame_label("p1")))
      << "the keyboard is not left aimed at a closed window";
}

TEST(CloseWindow, TheOrderIsReappliedWithoutTheClosedWindow) {
  Closing c;
  c.f.add("p1", WindowKind::Browser, {0, 0, 400, 300}, 2);
  c.f.add("p2", WindowKind::Terminal, {0, 0, 400, 300}, 1);
  ASSERT_TRUE(win::close_window(*c.f.host, "p1").has_value());
  c.f.main_queue.run_pending();
  const Strings restacks = c.view_calls_starting("restack");
  ASSERT_FALSE(restacks.empty());
  EXPECT_EQ(restacks.back().find("p1"), std::string::npos) << restacks.back();
  EXPECT_NE(restacks.back().find("wm-frame-p2"), std::string::npos) << restacks.back();
}

TEST(CloseWindow, TheUiIsPushedExceptWhileARestoreHolds) {
  for (const bool holding : {false, true}) {
    Closing c;
    orvex_host::events::EventBus::Receiver events = c.f.host->bus().subscribe();
    c.f.add("p1", WindowKind::Terminal, {0, 0, 400, 300});
    if (holding) c.f.registry->lock()->restore_hold = std::vector<std::string>{};
    ASSERT_TRUE(win::close_window(*c.f.host, "p1").has_value());
    std::size_t pushed = 0;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      if (std::holds_alternative<orvex_desktop_model::events::StateChanged>(got->event)) ++pushed;
    }
    EXPECT_EQ(pushed, holding ? 0u : 1u) << (holding ? "holding" : "not holding");
    EXPECT_EQ(c.calls_starting("session_mark_dirty").empty(), false) << "the session changed either way";
  }
}

// ---- the web views, after the leave animation ----

TEST(CloseWindow, TheViewsCloseWhenTheLeaveAnimationHasPlayed) {
  Closing c;
  c.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  c.views_of("p1");
  const win::Layer layer{{0, 0, 400, 300}, std::nullopt};
  (void)win::layer_diff("wm-frame-p1", layer);
  (void)win::layer_diff("wm-content-p1", layer);
  (void)win::content_visibility_changed("wm-content-p1", true);

  // No state push waits on the clock: the leave and the keyboard checks are all that sleep there.
  c.f.registry->lock()->restore_hold = std::vector<std::string>{};

  ASSERT_TRUE(win::close_window(*c.f.host, "p1").has_value());
  ASSERT_TRUE(eventually([&] { return !c.view_calls_starting("evaluate wm-frame-p1").empty(); }))
      << "the frame page plays the leave animation";
  ASSERT_TRUE(eventually([&] {
    return c.f.clock->alarms() == win::keyboard_checks_running() + win::closes_pending();
  })) << "everything that waits is asleep on the clock";

  c.f.clock->advance(win::kLeaveDelay - 1ms);
  c.f.main_queue.run_pending();
  EXPECT_TRUE(c.f.fake_views->has("wm-frame-p1")) << "the views stay while the animation plays";
  EXPECT_TRUE(c.f.fake_views->has("wm-content-p1"));

  c.f.clock->advance(1ms);
  ASSERT_TRUE(eventually([] { return win::closes_pending() == 0; }));
  c.f.main_queue.run_pending();
  EXPECT_FALSE(c.f.fake_views->has("wm-frame-p1"));
  EXPECT_FALSE(c.f.fake_views->has("wm-content-p1"));
  EXPECT_EQ(c.view_calls_starting("close "), (Strings{"close wm-frame-p1", "close wm-content-p1"}));
  EXPECT_EQ(win::layer_diff("wm-frame-p1", layer), (win::LayerChange{true, true})) << "the layer memory is gone";
  EXPECT_EQ(win::layer_diff("wm-content-p1", layer), (win::LayerChange{true, true}));
  EXPECT_TRUE(win::content_visibility_changed("wm-content-p1", true)) << "the shown flag is forgotten";
}

TEST(CloseWindow, ATabsViewsCloseWithItsHost) {
  Closing c;
  WindowInfo& host = c.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  host.tabs = {"p1", "p2"};
  host.active_tab = "p2";
  c.tab("p2", "p1");
  c.views_of("p1");
  c.views_of("p2");

  ASSERT_TRUE(win::close_window(*c.f.host, "p1").has_value());
  c.f.clock->advance(win::kLeaveDelay);
  ASSERT_TRUE(eventually([] { return win::closes_pending() == 0; }));
  c.f.main_queue.run_pending();
  for (const char* label : {"wm-frame-p1", "wm-content-p1", "wm-frame-p2", "wm-content-p2"}) {
    EXPECT_FALSE(c.f.fake_views->has(label)) << label;
  }
}

TEST(CloseWindow, WithoutAnApplicationHandleNoViewIsTouched) {
  Closing c;
  c.f.host->set_app(nullptr);
  c.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  c.views_of("p1");
  ASSERT_TRUE(win::close_window(*c.f.host, "p1").has_value());
  c.f.clock->advance(win::kLeaveDelay);
  c.f.main_queue.run_pending();
  EXPECT_EQ(win::closes_pending(), 0u);
  EXPECT_TRUE(c.view_calls_starting("evaluate").empty());
  EXPECT_TRUE(c.view_calls_starting("close").empty());
}

}  // namespace
}  // namespace orvex_windows::testing
