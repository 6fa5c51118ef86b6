// The window commands pages send, as a page sends them: through the real IPC guard, with a real
// core in a temporary profile and the fake native views acting as the calling page.
#include "desktop/shell/core/window_ipc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/apps/lookup.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/native-views/picker.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/page_call.h"
#include "desktop/shell/core/tests/page_invoke.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/shell/ipc/commands.h"
#include "desktop/shell/ipc/guard.h"
#include "desktop/tabs/tab_commands.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/windows.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/switching.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/files.h"

namespace orvex_desktop::window_ipc {
namespace {

using Reply = std::expected<std::string, std::string>;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;

class WindowIpcTest : public ::testing::Test {
 protected:
  WindowIpcTest() {
    orvex_testing::captured_log().take();
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
    guard_ = std::make_shared<ipc_guard::Guard>(core_->trace_log(), ready_hooks(core_));
    registered_ = register_bodies(*guard_, core_);
    views_->set_invoke_handler(ipc_guard::Guard::handler(guard_));
    add("p1", {100, 100, 400, 300});
    add("p2", {600, 100, 400, 300});
  }
  ~WindowIpcTest() override {
    views_->set_invoke_handler({});
    guard_.reset();
    core_.reset();
    engine_.shutdown();
  }

  void add(std::string id, WindowRect rect) {
    auto state = registry().lock();
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.kind = WindowKind::Browser;
    w.rect = rect;
    w.title = "page " + w.id;
    state->windows.push_back(std::move(w));
  }
  orvex_windows::windows::WindowRegistry& registry() {
    return **orvex_host::host::state<std::shared_ptr<orvex_windows::windows::WindowRegistry>>(*core_);
  }
  WindowRect rect(const char* id) { return registry().lock()->find(id)->rect; }

  Reply call(std::string label, std::string command, std::string args_json) {
    return api::testing::invoke_as_page(*views_, std::move(label), std::move(command), std::move(args_json));
  }
  static std::vector<std::string> warnings() { return api::testing::warnings_of(kLogTarget); }

  api::testing::TempProfile profile_{"orvex-window-ipc"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<api::Core> core_;
  std::shared_ptr<ipc_guard::Guard> guard_;
  std::expected<void, std::string> registered_;
  std::shared_ptr<orvex_testing::FakeNativeViews> views_ = std::make_shared<orvex_testing::FakeNativeViews>();
};

constexpr const char* kClaimedP1 = "page claimed window \"p1\" but its webview belongs to \"p2\"";

// A content page reads and drags only its own window; every other page any window.
TEST_F(WindowIpcTest, AContentPageAddressesOnlyItsOwnWindow) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  struct Case {
    const char* label;
    const char* command;
    const char* args;
    std::optional<std::string> error;  // none: answered
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"wm-content-p2", "window_chrome", R"({"windowId": "p1"})", "forbidden: a page may only read its own window",
       std::string("window_chrome refused: ") + kClaimedP1},
      {"wm-content-p2", "window_drag", R"({"windowId": "p1"})", "forbidden: a page may only drag its own window",
       std::string("window_drag refused: ") + kClaimedP1},
      {"wm-content-p1", "window_chrome", R"({"windowId": "p1"})", std::nullopt, std::nullopt},
      {"wm-frame-p1", "window_chrome", R"({"windowId": "p2"})", std::nullopt, std::nullopt},
      {"host-ui", "window_move", R"({"windowId": "p1"})",
       R"(invalid args for window_move: missing argument "x")", std::nullopt},
      {"host-ui", "window_chrome", R"({})", R"(invalid args for window_chrome: missing argument "windowId")",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.command + " " + c.args);
    const Reply reply = call(c.label, c.command, c.args);
    if (c.error) {
      ASSERT_FALSE(reply.has_value()) << *reply;
      EXPECT_EQ(reply.error(), *c.error);
    } else {
      ASSERT_TRUE(reply.has_value()) << reply.error();
      auto chrome = orvex_json::read(*reply);
      ASSERT_TRUE(chrome.has_value()) << *reply;
      EXPECT_TRUE(chrome->find("title") != nullptr) << *reply;
    }
    EXPECT_EQ(warnings(), c.warning ? std::vector<std::string>{*c.warning} : std::vector<std::string>{});
  }
}

// Moves and focus answer null whatever came of them; a content page's request for another window
// changes nothing.
TEST_F(WindowIpcTest, MovesAndFocusAnswerNullAndStayWithinTheirWindow) {
  EXPECT_EQ(call("wm-content-p2", "window_move", R"({"windowId": "p1", "x": 10, "y": 20})"), Reply("null"));
  EXPECT_EQ(rect("p1"), (WindowRect{100, 100, 400, 300}));
  EXPECT_EQ(warnings(), std::vector<std::string>{std::string("window_move refused: ") + kClaimedP1});

  EXPECT_EQ(call("wm-content-p1", "window_move", R"({"windowId": "p1", "x": 10, "y": 20})"), Reply("null"));
  EXPECT_NEAR(rect("p1").x, 10, 1e-9);
  EXPECT_NEAR(rect("p1").y, 20, 1e-9);

  // Each geometry call is timed under its own name, whatever came of it.
  const auto calls_of = [](std::string_view name) {
    return orvex_telemetry::perf::recorder().op_totals(name).value_or(orvex_telemetry::perf::OpTotals{}).calls;
  };
  const std::uint64_t set_rects = calls_of("ui.window.setRect");
  const std::uint64_t resizes = calls_of("ui.window.resize");
  EXPECT_EQ(call("wm-frame-p2", "window_set_rect", R"({"windowId": "p2", "x": 0, "y": 0, "width": 10, "height": 10})"),
            Reply("null"));
  EXPECT_EQ(rect("p2").width, 220) << "the smallest width";
  EXPECT_EQ(call("host-ui", "window_resize", R"({"windowId": "p9", "width": 300, "height": 300})"), Reply("null"));
  EXPECT_EQ(calls_of("ui.window.setRect"), set_rects + 1);
  EXPECT_EQ(calls_of("ui.window.resize"), resizes + 1);

  EXPECT_EQ(call("wm-content-p2", "focus_window", R"({"windowId": "p2"})"), Reply("null"));
  EXPECT_EQ(registry().lock()->focused, std::optional<std::string>("p2"));
  EXPECT_EQ(call("wm-content-p2", "focus_window", R"({"windowId": "p1"})"), Reply("null"));
  EXPECT_EQ(registry().lock()->focused, std::optional<std::string>("p2"));

  // No main window in this core: nothing can follow the pointer.
  const Reply drag = call("wm-frame-p1", "window_drag", R"({"windowId": "p1"})");
  ASSERT_FALSE(drag.has_value());
  EXPECT_TRUE(drag.error().starts_with("unavailable: ")) << drag.error();
}

// A page closes its own window (a content page no other); the close runs off the main thread.
TEST_F(WindowIpcTest, AWindowCloses) {
  EXPECT_EQ(call("wm-content-p2", "window_close", R"({"windowId": "p1"})"), Reply("null"));
  EXPECT_EQ(warnings(), std::vector<std::string>{std::string("window_close refused: ") + kClaimedP1});
  EXPECT_NE(registry().lock()->find("p1"), nullptr);
  EXPECT_EQ(call("wm-content-p1", "window_close", R"({"windowId": "p1", "force": "yes"})"),
            Reply(std::unexpected(std::string(R"(invalid args for window_close: argument "force" is not true or false)"))));
  EXPECT_EQ(call("wm-content-p1", "window_close", R"({"windowId": "p1"})"), Reply("null"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return registry().lock()->find("p1") == nullptr; }));
  EXPECT_NE(registry().lock()->find("p2"), nullptr);
}

// The panels' page calls: the console, palette and sidebar change off the main thread (the answer
// comes first), the indicator settings are read and written, and a ready page is answered the UI state.
TEST_F(WindowIpcTest, PanelCallsReachTheConsolePaletteSidebarAndIndicators) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  auto flag = [&](bool orvex_windows::windows::WindowState::*field) { return (*registry().lock()).*field; };
  using State = orvex_windows::windows::WindowState;

  EXPECT_EQ(call("host-ui", "toggle_console", "{}"), Reply("null"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return flag(&State::console_open); }));
  EXPECT_EQ(call("host-ui", "set_console_open", "{}"),
            Reply(std::unexpected(R"(invalid args for set_console_open: missing argument "open")")));
  EXPECT_EQ(call("wm-console", "set_console_open", R"({"open": false})"), Reply("null"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return !flag(&State::console_open); }));
  // Full window only while open.
  EXPECT_EQ(call("host-ui", "set_console_fullscreen", R"({"on": true})"), Reply("null"));
  EXPECT_EQ(call("host-ui", "toggle_palette", "{}"), Reply("null"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return flag(&State::palette_open); }));
  EXPECT_EQ(call("host-ui", "toggle_sidebar", "{}"), Reply("null"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return flag(&State::sidebar_docked); }));
  EXPECT_FALSE(flag(&State::console_fullscreen));

  EXPECT_EQ(call("host-ui", "set_indicator_settings", R"({"color": "#112233", "enabled": false})"), Reply("null"));
  EXPECT_EQ(call("host-ui", "indicator_settings", "{}"),
            Reply(R"({"enabled":false,"color":"#112233","simulatedColor":"#38bdf8"})"));
  EXPECT_EQ(call("host-ui", "set_indicator_settings", R"({"enabled": "no"})"),
            Reply(std::unexpected(R"(invalid args for set_indicator_settings: argument "enabled" is not true or false)")));

  const Reply ready = call("wm-frame-p1", "ui_ready", "{}");
  ASSERT_TRUE(ready.has_value()) << ready.error();
  auto state = orvex_json::read(*ready);
  ASSERT_TRUE(state.has_value()) << *ready;
  const orvex_json::Value* windows = state->find("windows");
  ASSERT_NE(windows, nullptr) << *ready;
  EXPECT_EQ(windows->as_array().size(), 2u);
}


// A terminal view's keys and size reach the window's shell; the terminal's own refusals and the
// argument errors come back as the page's error text.
TEST_F(WindowIpcTest, ATerminalViewTypesIntoItsShellAndResizesIt) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  // Shared with the session's output thread, which may deliver the end after the test is done.
  struct Output {
    std::mutex mu;
    std::string text;
  };
  auto output = std::make_shared<Output>();
  auto sink = [output](orvex_terminal::pty::PtyEvent event) {
    std::lock_guard lock(output->mu);
    output->text += event.text;
  };
  auto seen = [output](std::string_view text) {
    std::lock_guard lock(output->mu);
    return output->text.find(text) != std::string::npos;
  };
  ASSERT_TRUE(core_->terminals().open_in("p3", sink, std::nullopt, std::nullopt));
  EXPECT_EQ(call("wm-frame-p3", "term_resize", R"({"windowId":"p3","cols":90,"rows":20})"), Reply("null"));
  EXPECT_EQ(call("wm-frame-p3", "term_input", R"({"windowId":"p3","data":"stty size\r"})"), Reply("null"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return seen("20 90"); }));

  const struct {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"term_input", R"({"windowId":"p9","data":"x"})", "no terminal window p9"},
      {"term_resize", R"({"windowId":"p9","cols":80,"rows":24})", "no terminal window p9"},
      {"term_input", R"({"windowId":"p3"})", R"(invalid args for term_input: missing argument "data")"},
      {"term_resize", R"({"windowId":"p3","cols":65536,"rows":24})",
       R"(invalid args for term_resize: argument "cols" is not an unsigned 16-bit integer)"},
      {"term_resize", R"({"windowId":"p3","cols":80,"rows":-1})",
       R"(invalid args for term_resize: argument "rows" is not an unsigned 16-bit integer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(call("host-ui", c.command, c.args), Reply(std::unexpected(std::string(c.error))));
  }
  core_->terminals().close("p3");
}

// Every command a page may invoke reaches exactly one answer from a body; the owners this build
// lacks answer that they are unavailable, naming what is missing.
TEST_F(WindowIpcTest, EveryCommandReachesABodyAndTheUnbuiltOnesSayWhatIsMissing) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  ASSERT_TRUE(guard_->register_body("wm_call", page_call::wm_call(core_, nullptr)));
  const std::set<std::string_view> unbuilt = {};
  std::size_t walked = 0;
  for (const ipc_guard::Command& row : ipc_guard::kCommands) {
    if (row.name == ipc_guard::kOpenUrl) continue;
    ++walked;
    SCOPED_TRACE(std::string(row.name));
    const char* label = row.group == ipc_guard::Group::Code ? "wm-console" : "wm-frame-p1";
    const Reply reply = call(label, std::string(row.name), "{}");
    const Reply missing = std::unexpected("unavailable: " + std::string(row.owner));
    if (unbuilt.contains(row.name)) {
      EXPECT_EQ(reply, missing);
    } else {
      EXPECT_NE(reply, missing);
    }
  }
  EXPECT_EQ(walked, 44u);
}

// The chrome's tab commands as a page sends them: arguments read as the commands' table has
// them, the calling page checked against the window itself (a content page only its own), the
// answer JSON or one line of text.
TEST_F(WindowIpcTest, TabCommandsReadTheirArgumentsAndAnswerJsonOrOneLine) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  {
    auto state = registry().lock();
    state->find("p1")->tabs = {"p1", "p3"};
    orvex_desktop_model::WindowInfo tab = *state->find("p1");
    tab.id = "p3";
    tab.tabs.clear();
    tab.host_id = "p1";
    state->windows.push_back(std::move(tab));
  }
  struct Case {
    const char* label;
    const char* command;
    const char* args;
    Reply reply;
  };
  const std::string refused = R"(page claimed window "p1" but its webview belongs to "p2")";
  const Case cases[] = {
      {"wm-frame-p1", "tab_activate", R"({"windowId": "p1", "step": -1})",
       Reply(R"({"tabId":"p3","hostId":"p1","previous":"p1"})")},
      {"wm-frame-p1", "tab_activate", R"({"windowId": "p3", "index": 0, "tabId": null})",
       Reply(R"({"tabId":"p1","hostId":"p1","previous":"p3"})")},
      {"wm-frame-p1", "tab_activate", R"({"windowId": "p1", "step": 1.5})",
       Reply(std::unexpected(std::string(R"(invalid args for tab_activate: argument "step" is not an integer)")))},
      {"wm-frame-p1", "tab_activate", R"({"windowId": "p1", "index": -1})",
       Reply(std::unexpected(
           std::string(R"(invalid args for tab_activate: argument "index" is not an integer of 0 or more)")))},
      {"wm-frame-p1", "tab_move", R"({"windowId": "p1"})",
       Reply(std::unexpected(std::string(R"(invalid args for tab_move: missing argument "tabId")")))},
      {"wm-frame-p1", "tab_move", R"({"windowId": "p1", "tabId": "p2"})",
       Reply(std::unexpected(std::string("forbidden: p2 is not a tab of p1, the window asking")))},
      {"wm-content-p2", "tab_close", R"({"windowId": "p1", "tabId": "p3"})",
       Reply(std::unexpected("forbidden: " + refused))},
      {"wm-frame-p1", "tab_close", R"({"windowId": "p2"})", Reply(R"({"closed":false})")},
      {"wm-frame-p1", "tab_sidebar", R"({"windowId": "p3"})", Reply(R"({"windowId":"p1"})")},
      {"wm-frame-p1", "tab_sidebar", R"({"windowId": "p1", "toggle": "yes"})",
       Reply(std::unexpected(std::string(R"(invalid args for tab_sidebar: argument "toggle" is not true or false)")))},
      {"wm-frame-p1", "tab_page_click", R"({"windowId": "p1", "x": 4})",
       Reply(std::unexpected(std::string(R"(invalid args for tab_page_click: missing argument "y")")))},
      // No press of the person's was noted for this window: nothing reaches the page.
      {"wm-frame-p1", "tab_page_click", R"({"windowId": "p1", "x": 4, "y": 5})",
       Reply(std::unexpected(std::string(
           "not_the_persons_click: no press of the person's was seen on that title band, and only the person's own "
           "click is passed on to the page with a user gesture; click the page itself instead")))},
      {"wm-frame-p1", "tab_close", R"({"windowId": "p1", "tabId": "p3", "force": true})",
       Reply(R"({"closed":true,"hostId":"p1"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.command + " " + c.args);
    EXPECT_EQ(call(c.label, c.command, c.args), c.reply);
    EXPECT_EQ(api::testing::warnings_of(orvex_tabs::tab_commands::kLogTarget),
              c.reply.has_value() || !c.reply.error().starts_with("forbidden: page")
                  ? std::vector<std::string>{}
                  : std::vector<std::string>{"tab command refused: " + refused});
  }
  EXPECT_EQ(registry().lock()->find("p3"), nullptr);
}

// The package-development actions check their arguments here, before the packages would act.
TEST_F(WindowIpcTest, AppDevChecksItsOwnArguments) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"command": "link", "appId": "a", "path": "   "})", "invalid_args: link needs a path"},
      {R"({"command": "link", "appId": "a"})", "invalid_args: link needs a path"},
      {R"({"command": "unlink", "appId": "a"})", R"(invalid_args: unknown developer action "unlink")"},
      {R"({"command": "Reload", "appId": "a"})", R"(invalid_args: unknown developer action "Reload")"},
      {R"({"command": "link", "appId": "a", "path": "/no/such/app"})",
       "not_found: cannot resolve /no/such/app: No such file or directory (os error 2)"},
      {R"({"command": "openrepo", "appId": "a"})", R"(invalid_args: unknown developer action "openrepo")"},
      {R"({"appId": "a"})", R"(invalid args for app_dev: missing argument "command")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call("host-ui", "app_dev", c.args), Reply(std::unexpected(std::string(c.error))));
  }
  // Opening a package's source, at its folder or its repository's top, needs the package: no
  // package "a" is installed here.
  for (const std::string& command : {std::string("openSource"), std::string("openRepo")}) {
    EXPECT_EQ(call("host-ui", "app_dev", R"({"command": ")" + command + R"(", "appId": "a"})"),
              Reply(std::unexpected("not_found: no package a at " + orvex_apps::app_dir("a").string())));
  }
  // A reload answers its report, also when it failed: no package "a" is installed here.
  const Reply reloaded = call("host-ui", "app_dev", R"({"command": "reload", "appId": "a"})");
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_TRUE(reloaded->starts_with(R"({"appId":"a","ok":false,"reason":"requested",)")) << *reloaded;
}

// The person's step between workspaces answers at once and steps off the main thread, wrapping
// around; a delta that is no signed 32-bit integer is refused before anything moves.
TEST_F(WindowIpcTest, AWorkspaceStepAnswersAtOnceAndWraps) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  namespace ws = orvex_workspaces::workspaces;
  orvex_testing::TempDir folders("orvex-window-ipc-step");
  std::vector<std::string> ids;
  for (const char* name : {"one", "two", "three"}) {
    std::filesystem::create_directory(folders.path() / name);
    auto made = ws::create(*core_, std::string(name), (folders.path() / name).string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    ids.push_back(made->id);
  }
  ASSERT_TRUE(ws::switch_to(*core_, ids[0]).has_value());
  const std::string prefix = "invalid args for workspace_step: ";
  for (const char* args : {R"({"delta": 1.5})", R"({"delta": 2147483648})", R"({"delta": "1"})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call("host-ui", "workspace_step", args),
              Reply(std::unexpected(prefix + R"(argument "delta" is not a 32-bit integer)")));
  }
  EXPECT_EQ(call("host-ui", "workspace_step", "{}"), Reply(std::unexpected(prefix + R"(missing argument "delta")")));
  EXPECT_EQ(ws::active_id(*core_), ids[0]);

  EXPECT_EQ(call("host-ui", "workspace_step", R"({"delta": -1})"), Reply("null"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return ws::active_id(*core_) == ids[2]; }));
  EXPECT_EQ(call("host-ui", "workspace_step", R"({"delta": -2147483648})"), Reply("null"));
  // -2^31 is 1 modulo 3: from the last, the first.
  EXPECT_TRUE(orvex_testing::eventually([&] { return ws::active_id(*core_) == ids[0]; }));
}

// What the picker was asked for and what it answers.
struct PickerState {
  std::mutex mu;
  std::vector<std::pair<orvex_native_views::dialog::PickKind, std::optional<std::string>>> asked;
  orvex_native_views::dialog::Picked answer;
};

orvex_engine::Task<orvex_native_views::dialog::Picked> answer_pick(std::shared_ptr<PickerState> state,
                                                                   orvex_native_views::dialog::PickKind kind,
                                                                   std::optional<std::string> start) {
  std::lock_guard lock(state->mu);
  state->asked.emplace_back(kind, std::move(start));
  co_return state->answer;
}

// Exactly "dir", "folder" and "directory" pick a folder; the choice, a cancel and the picker's
// error come back as the page's answer.
TEST_F(WindowIpcTest, PickPathChoosesTheKindAndAnswersThePick) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  using orvex_native_views::dialog::PickKind;
  using orvex_native_views::dialog::Picked;
  struct Case {
    const char* args;
    PickKind kind;
    std::optional<std::string> start;
    Picked picked;
    Reply reply;
  };
  const Picked chosen = std::optional<std::string>("/srv/picked \"one\"");
  const Reply chosen_reply = Reply(R"("/srv/picked \"one\"")");
  const Case cases[] = {
      {R"({"kind": "dir"})", PickKind::Folder, std::nullopt, chosen, chosen_reply},
      {R"({"kind": "folder", "startDir": "/srv"})", PickKind::Folder, "/srv", chosen, chosen_reply},
      {R"({"kind": "directory", "startDir": null})", PickKind::Folder, std::nullopt, chosen, chosen_reply},
      {R"({"kind": "Folder"})", PickKind::File, std::nullopt, chosen, chosen_reply},
      {R"({"kind": "file"})", PickKind::File, std::nullopt, Picked(std::nullopt), Reply("null")},
      {R"({"kind": ""})", PickKind::File, std::nullopt,
       std::unexpected(orvex_wm_types::error::ApiError("internal", "the picker went away before answering")),
       std::unexpected(std::string("internal: the picker went away before answering"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto state = std::make_shared<PickerState>();
    state->answer = c.picked;
    core_->set_picker([state](PickKind kind, std::optional<std::string> start) {
      return answer_pick(state, kind, std::move(start));
    });
    EXPECT_EQ(call("host-ui", "pick_path", c.args), c.reply);
    std::lock_guard lock(state->mu);
    ASSERT_EQ(state->asked.size(), 1u);
    EXPECT_EQ(state->asked[0].first, c.kind);
    EXPECT_EQ(state->asked[0].second, c.start);
  }
  EXPECT_EQ(call("host-ui", "pick_path", "{}"),
            Reply(std::unexpected(R"(invalid args for pick_path: missing argument "kind")")));
}

// The page's call answers null at once; the run goes on in the background and may fail there.
TEST_F(WindowIpcTest, RunCodeAnswersNullEvenWhenTheRunFails) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  EXPECT_EQ(call("wm-console", "run_code", R"j({"source": "throw new Error('boom')", "runId": "run-boom"})j"),
            Reply("null"));
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return core_->code_mode()->with_job("run-boom", [](auto&) {}) &&
           core_->code_mode()->status_word("run-boom") != "running";
  }));
  EXPECT_NE(core_->code_mode()->status_word("run-boom"), "succeeded");
  EXPECT_EQ(call("wm-console", "cancel_code", R"({"runId": "run-boom"})"), Reply("null"));
  EXPECT_EQ(call("host-ui", "cancel_code", R"({"runId": "no-such-run"})"), Reply("null"));
  EXPECT_EQ(call("host-ui", "run_code", R"({"source": "1"})"),
            Reply(std::unexpected(R"(invalid args for run_code: missing argument "runId")")));
}

// A content page's chord runs only with the person's own gesture behind it; the shortcut is traced.
TEST_F(WindowIpcTest, AShortcutFromAContentPageNeedsThePersonsGesture) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  auto provenance = std::make_shared<orvex_native_views::InputProvenance>(clock);
  core_->set_input_provenance(provenance);
  auto shortcuts = [&] {
    std::size_t n = 0;
    for (const orvex_json::Value& e : core_->trace_log().recent(orvex_diagnostics::trace::TraceLog::kCapacity)) {
      if (const std::string* ev = e.string_at("event"); ev != nullptr && *ev == "shortcut") ++n;
    }
    return n;
  };
  const char* keys = R"({"keys": "Ctrl+Alt+F12"})";
  EXPECT_EQ(call("wm-content-p1", "app_shortcut", keys), Reply("null"));
  EXPECT_EQ(shortcuts(), 0u);
  EXPECT_EQ(api::testing::warnings_of("orvex_desktop::ipc_guard").size(), 1u);
  provenance->gestures().note(true);  // posted by a program
  EXPECT_EQ(call("wm-content-p1", "app_shortcut", keys), Reply("null"));
  EXPECT_EQ(shortcuts(), 0u);
  provenance->gestures().note(false);  // the person's own key
  EXPECT_EQ(call("wm-content-p1", "app_shortcut", keys), Reply("null"));
  EXPECT_EQ(shortcuts(), 1u);
  EXPECT_EQ(call("host-ui", "app_shortcut", keys), Reply("null"));
  EXPECT_EQ(shortcuts(), 2u);
}

}  // namespace
}  // namespace orvex_desktop::window_ipc
