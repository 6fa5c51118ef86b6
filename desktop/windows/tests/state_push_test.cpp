// The UI state, its rate-limited push over the event bus, and the chrome description of a window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/model/ui_state.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::UiState;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using namespace orvex_windows::windows;

// An engine of a test's own for the delayed pushes. Going away, it shuts down first, so that every
// delayed push has ended or been freed before the fixture it pushes for goes.
struct OwnEngine {
  orvex_engine::Engine engine{2};
  OwnEngine() { orvex_engine::Engine::install(engine); }
  ~OwnEngine() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
  }
  OwnEngine(const OwnEngine&) = delete;
  OwnEngine& operator=(const OwnEngine&) = delete;
};

// The window leaves of these tests: what the UI state reads of them, as set before use.
class StateLeaves final : public seams::WindowLeaves {
 public:
  std::set<std::string, std::less<>> pin_allowed;
  std::vector<orvex_desktop_model::Workspace> workspace_list;
  std::uint32_t pending = 0;
  std::vector<orvex_desktop_permissions::waiting::Waiting> cards;
  std::optional<orvex_desktop_model::CanvasBackground> canvas_background;
  orvex_json::Value chrome;
  // The privacy shaping: titles shown as this text when set.
  std::optional<std::string> masked_title;
  std::atomic<int> dirty_marks{0};
  std::atomic<int> privacy_calls{0};

  // The tab subsystem dresses a host as its shown tab: title and url of the active member, read
  // from the state it is handed.
  void tab_shown(const WindowState& state, WindowInfo& record) override {
    if (!record.active_tab) return;
    if (const WindowInfo* tab = state.find(*record.active_tab)) {
      record.title = tab->title;
      record.url = tab->url;
    }
  }
  bool package_allows_pin(std::string_view package) override { return pin_allowed.contains(package); }
  std::vector<orvex_desktop_model::Workspace> workspaces(orvex_host::host::Host&) override { return workspace_list; }
  std::uint32_t inbox_pending(orvex_host::host::Host&) override { return pending; }
  std::vector<orvex_desktop_permissions::waiting::Waiting> pending_cards(orvex_host::host::Host&) override {
    return cards;
  }
  std::optional<orvex_desktop_model::CanvasBackground> background(orvex_host::host::Host&) override {
    return canvas_background;
  }
  orvex_json::Value tab_chrome(orvex_host::host::Host&, std::string_view) override { return chrome; }
  void session_mark_dirty() override { ++dirty_marks; }
  UiState privacy_for_display(orvex_host::host::Host&, UiState state) override {
    ++privacy_calls;
    if (masked_title) {
      for (WindowInfo& w : state.windows) w.title = masked_title;
    }
    return state;
  }
};

struct StateFixture : Fixture {
  std::shared_ptr<StateLeaves> state_leaves = std::make_shared<StateLeaves>();
  orvex_host::events::EventBus::Receiver events = host->bus().subscribe();
  std::optional<OwnEngine> engine;  // goes before the registry and the host it pushes for

  StateFixture() {
    leaves.implementer = state_leaves;  // the host refers to `leaves` itself
    ::unsetenv("ORVEX_FX_SLOW");
  }

  WindowInfo& add_tab(std::string id, std::string host_id) {
    WindowInfo& tab = add(std::move(id), WindowKind::Browser, {0, 0, 10, 10});
    tab.host_id = std::move(host_id);
    return tab;
  }

  // The states of the "state.changed" events that arrived since the last call.
  std::vector<UiState> sent() {
    std::vector<UiState> states;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      if (auto* changed = std::get_if<orvex_desktop_model::events::StateChanged>(&got->event)) {
        states.push_back(changed->state);
      }
    }
    return states;
  }
};

std::string json_of(const UiState& state) { return orvex_json::to_json(state); }

// ---- the push ----

// Three pushes at 0, 10 and 20 ms: the first goes out at once, the second 50 ms after the first,
// the third folds into that one. A push 50 ms after the delayed one goes out at once again.
TEST(StatePushTest, ABurstSendsOnceNowOnceAtTheIntervalAndFoldsTheRest) {
  StateFixture f;
  f.engine.emplace();
  const std::uint64_t folded_before = perf_calls("ui.state.folded");

  state_push::push(*f.host);
  EXPECT_EQ(f.sent().size(), 1u);

  f.clock->advance(10ms);
  state_push::push(*f.host);
  ASSERT_TRUE(orvex_testing::eventually([&] { return f.clock->alarms() == 1; }));  // the delayed push waits
  f.clock->advance(10ms);
  state_push::push(*f.host);
  EXPECT_EQ(perf_calls("ui.state.folded"), folded_before + 1);
  EXPECT_EQ(f.sent().size(), 0u);

  f.clock->advance(29ms);  // 49 ms after the first push
  EXPECT_EQ(f.clock->alarms(), 1u);
  EXPECT_EQ(f.sent().size(), 0u);

  f.clock->advance(1ms);  // 50 ms
  std::size_t delayed = 0;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    delayed += f.sent().size();
    return delayed >= 1;
  }));
  EXPECT_EQ(delayed, 1u);

  // The delayed push counts as the last one: 50 ms after it, a push goes out at once.
  f.clock->advance(50ms);
  state_push::push(*f.host);
  EXPECT_EQ(f.sent().size(), 1u);
  EXPECT_EQ(f.clock->alarms(), 0u);
  EXPECT_EQ(perf_calls("ui.state.folded"), folded_before + 1);
}

// After a push sent at once, the next one is sent at once only from 50 ms on; earlier it waits for
// the rest of the interval.
TEST(StatePushTest, TheNextPushWaitsForTheRestOfTheInterval) {
  struct Case {
    std::chrono::milliseconds gap;
    bool at_once;
  };
  for (const Case c : {Case{1ms, false}, Case{49ms, false}, Case{50ms, true}, Case{120ms, true}}) {
    SCOPED_TRACE(c.gap.count());
    StateFixture f;
    f.engine.emplace();
    state_push::push(*f.host);
    ASSERT_EQ(f.sent().size(), 1u);
    f.clock->advance(c.gap);
    state_push::push(*f.host);
    if (c.at_once) {
      EXPECT_EQ(f.sent().size(), 1u);
      EXPECT_EQ(f.clock->alarms(), 0u);
      continue;
    }
    ASSERT_TRUE(orvex_testing::eventually([&] { return f.clock->alarms() == 1; }));
    EXPECT_EQ(f.sent().size(), 0u);
    f.clock->advance(50ms - c.gap);
    ASSERT_TRUE(orvex_testing::eventually([&] { return !f.sent().empty(); }));
  }
}

// A delayed push its engine frees unrun (the engine stopped) does not hold later pushes back.
TEST(StatePushTest, ADelayedPushThatNeverRunsDoesNotFoldTheNextOnes) {
  StateFixture f;
  f.engine.emplace();
  state_push::push(*f.host);
  ASSERT_EQ(f.sent().size(), 1u);
  f.engine->engine.shutdown();
  f.clock->advance(10ms);
  state_push::push(*f.host);  // delayed, on an engine that no longer runs it
  EXPECT_EQ(f.sent().size(), 0u);
  f.clock->advance(60ms);
  state_push::push(*f.host);
  EXPECT_EQ(f.sent().size(), 1u);
}

// A send builds the state afresh, lets privacy shape it and emits that, and times itself.
TEST(StatePushTest, ASendEmitsTheStateAsPrivacyShapesIt) {
  StateFixture f;
  WindowInfo& w = f.add("p1", WindowKind::Browser, {100, 100, 400, 300});
  w.title = "Bank statement";
  f.state_leaves->masked_title = "•••";
  const std::uint64_t timed_before = perf_calls("ui.state.push");

  state_push::send(*f.host);

  const std::vector<UiState> sent = f.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].windows.size(), 1u);
  EXPECT_EQ(sent[0].windows[0].title, "•••");
  EXPECT_EQ(f.state_leaves->privacy_calls.load(), 1);
  EXPECT_EQ(perf_calls("ui.state.push"), timed_before + 1);
}

// `push_state` marks the session changed every time, but pushes nothing while a session restore
// holds; once the hold is gone it pushes again.
TEST(PushStateTest, MarksTheSessionAndSkipsThePushWhileARestoreHolds) {
  StateFixture f;
  f.registry->lock()->restore_hold = std::vector<std::string>{"p1"};
  push_state(*f.host);
  push_state(*f.host);
  EXPECT_EQ(f.state_leaves->dirty_marks.load(), 2);
  EXPECT_EQ(f.sent().size(), 0u);
  EXPECT_EQ(f.clock->alarms(), 0u);

  f.registry->lock()->restore_hold.reset();
  push_state(*f.host);
  EXPECT_EQ(f.state_leaves->dirty_marks.load(), 3);
  EXPECT_EQ(f.sent().size(), 1u);  // the skipped pushes left no interval running
}

// Without a registry a push does nothing, and the state is the empty one.
TEST(StatePushTest, WithoutARegistryNothingIsSentAndTheStateIsEmpty) {
  StateFixture f;
  auto bare = orvex_testing::FakeHost::make();
  bare->set_settings(f.settings.get());
  auto events = bare->bus().subscribe();
  state_push::push(*bare);
  push_state(*bare);
  EXPECT_FALSE(events.try_recv().has_value());
  EXPECT_EQ(json_of(ui_state(*bare)),
            R"({"windows":[],"workspaces":[],"launcher":false,"createOpen":false,"expose":false,)"
            R"("fullscreen":false,"consoleOpen":false,"consoleFullscreen":false,"sidebarDocked":false,)"
            R"("canvasLeft":0.0,"canvasTop":0.0,"canvasRight":0.0,"inboxOpen":false,"briefOpen":false,)"
            R"("inboxPending":0,"pendingPermissions":[],"fxSlow":0.0})");
}

// ---- the state ----

// A registry with a tabbed browser, a maximised terminal, a viewer folded into a card, a tab and
// a sticky package window, on a 1380 × 800 canvas with the sidebar docked: the free area runs
// from (268, 8) to (1372, 792), so each centre moves to 268 + 0.8 × cx and 8 + 0.98 × cy.
TEST(UiStateTest, TheWholeStateInKeyOrder) {
  StateFixture f;
  f.fake_window->set_inner_size(orvex_native_views::Size{1380, 800});
  ASSERT_TRUE(f.settings->update([](auto& s) { s.active_workspace = "ws-1"; }).has_value());
  {
    WindowInfo& p1 = f.add("p1", WindowKind::Browser, {440, 200, 500, 400}, 1);  // centre (690, 400)
    p1.title = "Start";
    p1.tabs = {"p1", "p4"};
    p1.active_tab = "p4";
    f.add("p2", WindowKind::Terminal, {0, 0, 1380, 800}, 2).title = "Shell";   // centre (690, 400)
    f.add("p3", WindowKind::Viewer, {220, 125, 250, 150}, 3);                  // centre (345, 200)
    WindowInfo& p4 = f.add_tab("p4", "p1");
    p4.title = "Docs";
    p4.url = "https://docs.example/";
    WindowInfo& p5 = f.add("p5", WindowKind::App, {885, 500, 300, 200}, 4);   // centre (1035, 600)
    p5.app_id = "notes";
    p5.sticky = true;
    auto state = f.registry->lock();
    state->sidebar_docked = true;
    state->maximized.insert("p2");
    state->gadget_normals["p3"] = WindowRect{10, 10, 600, 400};
    state->focused = "p2";
  }
  f.state_leaves->pin_allowed = {"notes"};
  f.state_leaves->pending = 3;
  orvex_desktop_permissions::PermissionRequest request;
  request.id = "perm-1";
  request.requester = "agent:ada";
  request.capability = "fs.write";
  request.subject = "/tmp/x";
  request.title = "Write a file";
  orvex_desktop_permissions::waiting::AskCard ask;
  ask.id = "ask-1";
  ask.title = "Which?";
  f.state_leaves->cards = {request, ask};  // only the request is a permission
  f.state_leaves->canvas_background = orvex_desktop_model::CanvasBackground{"image", "file:///bg.png"};

  EXPECT_EQ(
      json_of(ui_state(*f.host)),
      R"({"windows":[)"
      R"({"id":"p1","kind":"browser","title":"Docs","url":"https://docs.example/",)"
      R"("rect":{"x":570.0,"y":200.0,"width":500.0,"height":400.0},"z":1,"attention":false,"maximized":false,)"
      R"("widget":false,"gadget":false,"sticky":false,"pinnable":true,"tabs":["p1","p4"],"activeTab":"p4"},)"
      R"({"id":"p2","kind":"terminal","title":"Shell","rect":{"x":130.0,"y":0.0,"width":1380.0,"height":800.0},)"
      R"("z":2,"attention":false,"maximized":true,"widget":false,"gadget":false,"sticky":false,"pinnable":false},)"
      R"({"id":"p3","kind":"viewer","rect":{"x":419.0,"y":129.0,"width":250.0,"height":150.0},"z":3,)"
      R"("attention":false,"maximized":false,"widget":true,"gadget":true,"sticky":false,"pinnable":true},)"
      R"({"id":"p5","kind":"app","rect":{"x":946.0,"y":496.0,"width":300.0,"height":200.0},"z":4,"appId":"notes",)"
      R"("attention":false,"maximized":false,"widget":false,"gadget":false,"sticky":true,"pinnable":true}],)"
      R"("workspaces":[],"activeWorkspace":"ws-1","focused":"p2","launcher":false,"createOpen":false,)"
      R"("expose":false,"fullscreen":false,"consoleOpen":false,"consoleFullscreen":false,"sidebarDocked":true,)"
      R"("canvasLeft":268.0,"canvasTop":0.0,"canvasRight":0.0,"inboxOpen":false,"briefOpen":true,"inboxPending":3,)"
      R"("pendingPermissions":[{"id":"perm-1","requester":"agent:ada","capability":"fs.write","subject":"/tmp/x",)"
      R"("reason":"","title":"Write a file","suggestedScopes":[]}],)"
      R"("background":{"kind":"image","url":"file:///bg.png"},"fxSlow":1.0})");
}

// On a fresh start no panel is open: the Brief counts as open, and rectangles keep their places.
TEST(UiStateTest, AFreshStartHasTheBriefOpenAndRectanglesInPlace) {
  StateFixture f;
  // Positions whose round trip through the canvas extent is not exact when divided first.
  const std::vector<WindowRect> rects = {
      {37, 51, 640, 480}, {7, 0, 400, 300}, {0, 0, 220, 140}, {49, 33, 640, 480}};
  for (std::size_t i = 0; i < rects.size(); ++i) f.add("p" + std::to_string(i + 1), WindowKind::Editor, rects[i]);
  const UiState state = ui_state(*f.host);
  EXPECT_TRUE(state.brief_open);
  EXPECT_FALSE(state.sidebar_docked);
  EXPECT_EQ(state.canvas_left + state.canvas_top + state.canvas_right, 0);
  ASSERT_EQ(state.windows.size(), rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i) EXPECT_EQ(state.windows[i].rect, rects[i]) << i;
}

// A window is a widget when what it shows of itself is under 300 × 200.
TEST(UiStateTest, AWidgetIsUnder300By200) {
  struct Case {
    double width;
    double height;
    bool widget;
  };
  for (const Case c : {Case{299, 200, true}, Case{300, 200, false}, Case{300, 199, true}, Case{800, 600, false}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    StateFixture f;
    f.add("p1", WindowKind::Viewer, {100, 100, c.width, c.height});
    const UiState state = ui_state(*f.host);
    ASSERT_EQ(state.windows.size(), 1u);
    EXPECT_EQ(state.windows[0].widget, c.widget);
  }
}

// The fitted size counts, not the stored one: a 1000-point-wide window on a 250-point-wide free
// area shows at 250 and is a widget.
TEST(UiStateTest, AWindowSqueezedBelowTheSizeIsAWidget) {
  StateFixture f;
  f.fake_window->set_inner_size(orvex_native_views::Size{526, 800});  // 526 − 268 − 8 = 250
  f.add("p1", WindowKind::Viewer, {0, 0, 1000, 600});
  f.registry->lock()->sidebar_docked = true;
  const UiState state = ui_state(*f.host);
  ASSERT_EQ(state.windows.size(), 1u);
  EXPECT_TRUE(state.windows[0].widget);
  EXPECT_EQ(state.windows[0].rect.width, 1000);  // the rectangle itself is re-centred, not fitted
}

TEST(UiStateTest, FxSlowFromTheEnvironment) {
  struct Case {
    const char* text;
    double fx_slow;
  };
  for (const Case c : {Case{"2.5", 2.5}, Case{"-1", 1}, Case{"fast", 1}, Case{"0", 1}, Case{nullptr, 1}}) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
    StateFixture f;
    if (c.text != nullptr) ::setenv("ORVEX_FX_SLOW", c.text, 1);
    EXPECT_EQ(ui_state(*f.host).fx_slow, c.fx_slow);
  }
}

// ---- the chrome description ----

// A tab tells its host's rectangle and stickiness but its own title and agent.
TEST(WindowChromeTest, ATabTellsItsHostsRectAndStickinessAndItsOwnTitle) {
  StateFixture f;
  WindowInfo& host = f.add("p1", WindowKind::Terminal, {10, 20, 640, 480});
  host.title = "Host";
  host.agent = "host-agent";
  host.sticky = true;
  WindowInfo& tab = f.add_tab("p2", "p1");
  tab.title = "  Docs ";
  tab.agent = "ada";
  tab.rect = {500, 500, 100, 100};

  const auto chrome = window_chrome(*f.host, "p2");
  ASSERT_TRUE(chrome.has_value()) << chrome.error().message;
  EXPECT_EQ(orvex_json::to_string(*chrome),
            R"({"x":10.0,"y":20.0,"width":640.0,"height":480.0,"title":"  Docs ","agent":"ada","sticky":true,)"
            R"("pinnable":true})");
}

// Only white space counts as blank: such a title or agent, or none, is null.
TEST(WindowChromeTest, BlankTitlesAndAgentsAreNull) {
  struct Case {
    std::optional<std::string> text;
    const char* json;
  };
  for (const Case& c : {Case{std::nullopt, "null"}, Case{"", "null"}, Case{" \t\n", "null"},
                        Case{"\xE2\x80\x83", "null"},  // an em space
                        Case{" a ", "\" a \""}}) {
    SCOPED_TRACE(c.json);
    StateFixture f;
    WindowInfo& w = f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
    w.title = c.text;
    w.agent = c.text;
    const auto chrome = window_chrome(*f.host, "p1");
    ASSERT_TRUE(chrome.has_value());
    EXPECT_EQ(orvex_json::to_string(*chrome->find("title")), c.json);
    EXPECT_EQ(orvex_json::to_string(*chrome->find("agent")), c.json);
  }
}

// The tab subsystem's entries follow the chrome's own; one of its keys that the chrome has already
// keeps its place and takes the tab subsystem's value. An answer that is not an object adds nothing.
TEST(WindowChromeTest, TabChromeEntriesMergeInPlace) {
  StateFixture f;
  f.add("p1", WindowKind::Browser, {1, 2, 300, 200}).title = "Page";
  f.state_leaves->chrome = *orvex_json::read(R"({"tabs":[{"id":"p1"}],"sticky":"from tabs","canNewTab":true})");
  auto chrome = window_chrome(*f.host, "p1");
  ASSERT_TRUE(chrome.has_value());
  EXPECT_EQ(orvex_json::to_string(*chrome),
            R"({"x":1.0,"y":2.0,"width":300.0,"height":200.0,"title":"Page","agent":null,"sticky":"from tabs",)"
            R"("pinnable":true,"tabs":[{"id":"p1"}],"canNewTab":true})");

  f.state_leaves->chrome = *orvex_json::read(R"(["not", "an", "object"])");
  chrome = window_chrome(*f.host, "p1");
  ASSERT_TRUE(chrome.has_value());
  EXPECT_EQ(orvex_json::to_string(*chrome),
            R"({"x":1.0,"y":2.0,"width":300.0,"height":200.0,"title":"Page","agent":null,"sticky":false,)"
            R"("pinnable":true})");
}

// Whether the chrome offers pinning: always for a sticky window, else by kind and package.
TEST(WindowChromeTest, PinnableByStickinessKindAndPackage) {
  struct Case {
    WindowKind kind;
    std::optional<std::string> app_id;
    bool sticky;
    bool pinnable;
  };
  for (const Case& c : {Case{WindowKind::Terminal, std::nullopt, true, true},
                        Case{WindowKind::Terminal, std::nullopt, false, false},
                        Case{WindowKind::Pdf, std::nullopt, false, true},
                        Case{WindowKind::App, "notes", false, true},
                        Case{WindowKind::App, "mail", false, false}}) {
    SCOPED_TRACE(::testing::Message() << debug_name(c.kind) << " " << c.app_id.value_or("-") << " " << c.sticky);
    StateFixture f;
    f.state_leaves->pin_allowed = {"notes"};
    WindowInfo& w = f.add("p1", c.kind, {0, 0, 400, 300});
    w.app_id = c.app_id;
    w.sticky = c.sticky;
    const auto chrome = window_chrome(*f.host, "p1");
    ASSERT_TRUE(chrome.has_value());
    EXPECT_EQ(chrome->find("pinnable")->as_bool(), c.pinnable);
  }
}

TEST(WindowChromeTest, AnUnknownWindowIsNotFound) {
  StateFixture f;
  f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  const auto chrome = window_chrome(*f.host, "p9");
  ASSERT_FALSE(chrome.has_value());
  EXPECT_EQ(chrome.error().code, "not_found");
  EXPECT_EQ(chrome.error().message, "no window p9");
}

// ---- many threads ----

// Threads open windows, move them, maximise them and push, while another builds the state. When
// they are done the last push shows every window where it was put, maximised where it was.
TEST(StatePushThreadsTest, OpeningMovingMaximisingAndPushingAtOnce) {
  StateFixture f;
  f.engine.emplace();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::atomic<bool> go{false};
  std::atomic<int> building{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        const std::string id = "p" + std::to_string(t * kPerThread + i + 1);
        f.add(id, WindowKind::Browser, {0, 0, 400, 300});
        push_state(*f.host);
        ASSERT_TRUE(with_window(*f.host, id, WindowRect{double(t), double(i), 400, 300}).has_value());
        state_push::push(*f.host);
        if (i % 2 == 0) {
          f.registry->lock()->maximized.insert(id);
          push_state(*f.host);
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
      building += ui_state(*f.host).windows.size() <= kThreads * kPerThread ? 1 : 0;
    }
  });
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(building.load(), 50);

  // A send still running when the threads ended may have built an earlier state: once the send
  // lock is free, every later send builds the final one.
  { const std::lock_guard settled(f.registry->push_coalescer().send_lock()); }
  f.sent();
  // Let any delayed push go, then push once more until a push shows the final state.
  UiState last;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    f.clock->advance(50ms);
    state_push::push(*f.host);
    for (UiState& s : f.sent()) last = std::move(s);
    return last.windows.size() == kThreads * kPerThread;
  }));
  std::set<std::string> seen;
  for (const WindowInfo& w : last.windows) {
    const int n = std::stoi(w.id.substr(1)) - 1;
    const int t = n / kPerThread;
    const int i = n % kPerThread;
    EXPECT_EQ(w.maximized, i % 2 == 0) << w.id;
    // No panel is open, so the displayed rectangle is the stored one.
    EXPECT_EQ(w.rect, (WindowRect{double(t), double(i), 400, 300})) << w.id;
    seen.insert(w.id);
  }
  EXPECT_EQ(seen.size(), std::size_t(kThreads * kPerThread));
}

// ---- without an engine ----

// With no engine to wait on, a push that would be delayed goes out at once, and the pushes after it
// are not folded into a delayed push that never comes. Run in a fresh process, where no engine was
// ever installed.
TEST(StatePushDeathTest, WithoutAnEngineADelayedPushGoesOutAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (orvex_engine::Engine::current_or_global() != nullptr) std::_Exit(2);
        StateFixture f;
        int sent = 0;
        for (int i = 0; i < 3; ++i) {
          state_push::push(*f.host);
          sent += int(f.sent().size());
          f.clock->advance(10ms);
        }
        std::_Exit(sent == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvex_windows::testing
