// The window, panel, clipboard and view commands on the real windowed program, over its command
// port: `orvex-desktop` on the test's X display under openbox, on the isolated test route (a
// command-port client counts as the person), the test frontend as its UI and nginx serving the
// pages of its browser windows. What the program says is checked against what the X server, the
// clipboard (`xclip`) and ImageMagick (`identify`) see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"
#include "libs/testing/pdf_fixture.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::Geometry;
using orvex_startup_testing::kPageColour;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::main_window;
using orvex_startup_testing::ManagedWindowTest;
using orvex_startup_testing::photograph;
using orvex_startup_testing::pixel;
using orvex_startup_testing::result_of;
using orvex_testing::shell_quoted;

// The text of a member of an answer's error ("code" or "message"), empty when there is none.
std::string error_part(const Value& answer, std::string_view part) {
  const Value* error = answer.find("error");
  const std::string* text = error != nullptr ? error->string_at(part) : nullptr;
  return text != nullptr ? *text : std::string();
}

// A member of an object, copied; null when it is absent.
Value member(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  return found != nullptr ? *found : Value();
}

// The number a member of a result holds, none when it holds no number.
std::optional<double> number_at(const Value& result, std::string_view key) {
  const Value* found = result.find(key);
  return found != nullptr ? found->to_f64() : std::nullopt;
}

// The ids of `window.list`'s windows, in its order.
std::vector<std::string> ids_of(const Value& listed) {
  std::vector<std::string> ids;
  const Value* windows = listed.find("windows");
  if (windows == nullptr || !windows->is_array()) return ids;
  for (const Value& window : windows->as_array()) {
    if (const std::string* id = window.string_at("id")) ids.push_back(*id);
  }
  return ids;
}

class WorkbenchCommandsTest : public ManagedWindowTest {
 protected:
  // Starts the program on the isolated test route (HOME in a temporary folder, its profile
  // marked as a test profile), waits until its main window is managed and its page has had its
  // answers, and closes the first-run guide the program opens once its start has settled.
  void start() {
    dir_.emplace("orvex-workbench");
    const fs::path home = dir_->path() / "home";
    fs::create_directories(home / ".orvex-desktop");
    std::ofstream(home / ".orvex-desktop" / "isolated-test-profile") << "";
    orvex_testing::LaunchOptions options = orvex_startup_testing::windowed(*dir_, true);
    options.env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
    launch_.emplace(ORVEX_DESKTOP_BINARY, home, options);
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = *port;
    std::optional<Geometry> window = managed_main_window();
    ASSERT_TRUE(window.has_value()) << launch_->err();
    xid_ = window->id;
    const fs::path png = dir_->path() / "window.png";
    ASSERT_TRUE(orvex_testing::eventually(
        [&] { return (window = main_window()) && photograph(*window, png) && pixel(png, 10, 10) == kPageColour; },
        kWindowDeadline))
        << launch_->err();
    ASSERT_NO_FATAL_FAILURE(close_the_guide());
  }

  void TearDown() override {
    if (launch_) {
      EXPECT_TRUE(launch_->stop()) << launch_->err();
      launch_.reset();
    }
    ManagedWindowTest::TearDown();
  }

  // One command over the port, `args` as JSON text.
  Value call(std::string_view cmd, std::string_view args = "{}") const {
    return orvex_startup_testing::command(
        port_, R"({"cmd": )" + orvex_json::quoted(cmd) + R"(, "args": )" + std::string(args) + "}");
  }

  // One command as the UI sends it: the host page's own `wm_call`, set off by a script evaluated
  // in "host-ui" (`system.surfaceEval`, which the test route lets a command-port client use on the
  // program's own page) and its outcome read back by further scripts once it has come. Answers
  // {"value": the command's answer} or {"error": the text the call was refused with}.
  Value console_call(std::string_view cmd, std::string_view args) const {
    const std::string script =
        "window.__consoleAnswer = null; window.__orvexIpc.invoke('wm_call', {cmd: " + orvex_json::quoted(cmd) +
        ", args: " + std::string(args) +
        "}).then((v) => { window.__consoleAnswer = {value: typeof v === 'string' ? JSON.parse(v) : v}; },"
        " (e) => { window.__consoleAnswer = {error: e instanceof Error ? e.message : String(e)}; }); true";
    const Value set_off = call("system.surfaceEval", R"({"label": "host-ui", "script": )" + orvex_json::quoted(script) + "}");
    EXPECT_EQ(member(result_of(set_off), "value"), Value(true))
        << orvex_json::to_string(set_off);
    Value answer;
    const bool came = orvex_testing::eventually([&] {
      const Value read =
          result_of(call("system.surfaceEval", R"({"label": "host-ui", "script": "window.__consoleAnswer"})"));
      const Value* value = read.find("value");
      if (value == nullptr || !value->is_object()) return false;
      answer = *value;
      return true;
    });
    EXPECT_TRUE(came) << cmd << " never answered the page";
    return answer;
  }

  // `window.open` of a browser window on `url`: its id, empty when it did not open.
  std::string open_browser(const std::string& url) const {
    const Value answer = call("window.open", R"({"kind": "browser", "url": )" + orvex_json::quoted(url) + "}");
    const Value result = result_of(answer);
    const std::string* id = result.string_at("windowId");
    EXPECT_NE(id, nullptr) << orvex_json::to_string(answer);
    return id != nullptr ? *id : std::string();
  }

  // Waits for the first-run guide the program opens on a fresh profile and closes it, so the
  // window table holds only what the test opens.
  void close_the_guide() const {
    std::string guide;
    Value listed;
    ASSERT_TRUE(orvex_testing::eventually([&] {
      listed = call("window.list");
      const Value result = result_of(listed);
      const Value* windows = result.find("windows");
      if (windows == nullptr || !windows->is_array()) return false;
      for (const Value& window : windows->as_array()) {
        const std::string* kind = window.string_at("kind");
        if (kind != nullptr && *kind == "onboarding") guide = *window.string_at("id");
      }
      return !guide.empty();
    }, kWindowDeadline)) << orvex_json::to_string(listed) << "\n" << launch_->log();
    EXPECT_EQ(result_of(call("window.close", R"({"windowId": )" + orvex_json::quoted(guide) + "}")),
              orvex_testing::json(R"({"closed": true})"));
  }

  // Runs `system.pickPath` with `args`, waits for the picker the program puts up and presses
  // Escape in it: the command's answer.
  Value pick_and_escape(std::string_view args) {
    std::future<Value> picked = std::async(std::launch::async, [this, args = std::string(args)] { return call("system.pickPath", args); });
    std::optional<std::string> picker;
    const bool shown = orvex_testing::eventually(
        [&] {
          picker = orvex_testing::run_capture("xdotool search --onlyvisible --name '^(Open|Choose Folder)$' 2>/dev/null");
          return picker && !picker->empty();
        },
        kWindowDeadline);
    EXPECT_TRUE(shown) << "no picker came up\n" << launch_->err();
    if (!shown) return Value();
    // The key can be lost while the dialog is still taking the focus on a busy machine: it is
    // pressed again until the pick answers.
    const bool answered = orvex_testing::eventually(
        [&] {
          picker = orvex_testing::run_capture("xdotool search --onlyvisible --name '^(Open|Choose Folder)$' 2>/dev/null");
          if (picker && !picker->empty()) {
            const std::string dialog = picker->substr(0, picker->find('\n'));
            (void)orvex_testing::run_capture("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Escape");
          }
          return picked.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        },
        kWindowDeadline);
    EXPECT_TRUE(answered) << "the picker did not close on Escape\n" << launch_->err();
    // Ending the program ends the call, which the future's end waits for.
    if (!answered) (void)launch_->stop();
    return picked.get();
  }

  // The main window's size as the X server has it, none while it is not shown.
  std::optional<std::pair<int, int>> main_size() const {
    const std::optional<Geometry> window = main_window();
    if (!window) return std::nullopt;
    return std::pair{window->width, window->height};
  }

  // Whether the window manager has the main window maximised (_NET_WM_STATE).
  bool wm_maximized() const {
    const auto state = orvex_testing::run_capture("xprop -id " + std::to_string(xid_) + " _NET_WM_STATE 2>/dev/null");
    return state && state->find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos &&
           state->find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
  }

  std::optional<orvex_testing::TempDir> dir_;
  std::optional<orvex_testing::Launch> launch_;
  int port_ = 0;
  unsigned long xid_ = 0;
};

// Every command of the window, panel, clipboard, view and canvas sets reaches its handler over the port,
// with empty arguments and with valid ones: none is an unknown command and none says it is not
// built. Exposé and the tab commands, which come later, say which part is missing.
TEST_F(WorkbenchCommandsTest, EveryCommandReachesItsHandlerAndTheLaterOnesSayWhatIsMissing) {
  ASSERT_NO_FATAL_FAILURE(start());
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "page.html", "<!doctype html><title>page</title><p>page</p>");
  const std::string id = open_browser(nginx.url("/page.html"));
  ASSERT_FALSE(id.empty());
  const std::string window = R"({"windowId": )" + orvex_json::quoted(id);
  const std::string shot = orvex_json::quoted((launch_->profile() / "captures" / "walk.png").string());

  struct Row {
    const char* cmd;
    std::string args;
  };
  const std::vector<Row> rows = {
      {"window.list", "{}"}, {"window.list", R"({"appId": "none"})"},
      {"window.open", "{}"}, {"window.open", R"({"kind": "browser", "url": )" + orvex_json::quoted(nginx.url("/page.html")) + "}"},
      {"window.focus", "{}"}, {"window.focus", window + "}"},
      {"window.move", "{}"}, {"window.move", window + R"(, "x": 40, "y": 50})"},
      {"window.resize", "{}"}, {"window.resize", window + R"(, "width": 500, "height": 400})"},
      {"window.setRect", "{}"}, {"window.setRect", window + R"(, "x": 60, "y": 70, "width": 600, "height": 420})"},
      {"window.placement", "{}"}, {"window.placement", window + "}"},
      {"window.maximize", "{}"}, {"window.maximize", window + "}"},
      {"window.cycle", "{}"},
      {"window.capture", "{}"}, {"window.capture", window + R"(, "path": )" + shot + "}"},
      {"brief.raise", "{}"},
      {"brief.resize", "{}"}, {"brief.resize", R"({"width": 300})"},
      {"prompt.open", "{}"}, {"prompt.open", R"({"open": false})"},
      {"prompt.resize", "{}"}, {"prompt.resize", R"({"height": 100})"},
      {"ui.sidebarRows", "{}"}, {"ui.sidebarRows", R"({"rows": [{"id": "p1", "x": 0, "y": 0, "w": 10, "h": 10}]})"},
      {"clipboard.write", "{}"}, {"clipboard.write", R"({"text": "walk"})"},
      {"clipboard.read", "{}"}, {"clipboard.clear", "{}"},
      {"system.console", "{}"}, {"system.console", R"({"open": false, "tab": "log"})"},
      {"system.consoleHeight", "{}"}, {"system.consoleHeight", R"({"fraction": 0.5})"},
      {"system.consoleFullscreen", "{}"}, {"system.consoleFullscreen", R"({"on": false})"},
      {"system.fullscreen", "{}"}, {"system.fullscreen", R"({"on": false})"},
      {"system.sidebar", "{}"}, {"system.sidebar", R"({"open": false})"},
      {"system.inbox", "{}"}, {"system.inbox", R"({"open": false})"},
      {"system.brief", "{}"}, {"system.brief", R"({"open": false})"},
      {"system.launcher", "{}"}, {"system.launcher", R"({"open": false})"},
      {"palette.open", "{}"}, {"palette.open", R"({"open": false})"},
      {"system.chrome", "{}"}, {"system.chrome", R"({"action": "zoom"})"}, {"system.chrome", R"({"action": "zoom"})"},
      {"system.viewport", "{}"},
      {"system.hitTest", "{}"}, {"system.hitTest", R"({"x": 10, "y": 10})"},
      {"system.surfaceEval", "{}"}, {"system.surfaceEval", R"({"label": "host-ui", "script": "1 + 1"})"},
      {"system.screenshot", "{}"}, {"system.screenshot", R"({"path": )" + shot + "}"},
      {"chat.copy", "{}"},
      {"window.gadget", "{}"}, {"window.gadget", window + R"(, "on": true})"}, {"window.gadget", window + R"(, "on": false})"},
      {"window.sticky", "{}"}, {"window.sticky", window + R"(, "on": true})"}, {"window.sticky", window + R"(, "on": false})"},
      {"window.focusMode", "{}"}, {"window.focusMode", R"({"on": false})"},
      {"window.expose", R"({"on": true})"}, {"window.expose", R"({"on": false})"},
      {"background.get", "{}"}, {"background.clear", "{}"},
      {"window.close", "{}"}, {"window.close", window + "}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.cmd) + " " + row.args);
    const Value answer = call(row.cmd, row.args);
    ASSERT_TRUE(answer.is_object()) << "no answer\n" << launch_->err();
    const std::string code = error_part(answer, "code");
    EXPECT_NE(code, "unknown_command") << orvex_json::to_string(answer);
    EXPECT_NE(code, "unavailable") << orvex_json::to_string(answer);
  }
  // The picker waits for the person: it is put up and cancelled.
  for (const char* args : {"{}", R"({"kind": "dir"})"}) {
    SCOPED_TRACE(std::string("system.pickPath ") + args);
    EXPECT_EQ(pick_and_escape(args), orvex_testing::json(R"({"ok": true, "result": {"path": null}})"));
  }

  // The palette runs an entry's snippet: without one it says so, and every command here has its
  // owner now.
  EXPECT_EQ(call("palette.run"), orvex_testing::json(
                                     R"({"ok": false, "error": {"code": "invalid_args", "message": "palette.run needs snippet"}})"));
  // No command lives under "tab." (the tab commands are "tabs.") or "git.".
  for (const char* nowhere : {"tab.list", "git.status"}) EXPECT_EQ(error_part(call(nowhere), "code"), "unknown_command") << nowhere;
}

// The window table with three browser windows on nginx pages: listing with its filters, focus
// cycling with wrap-around, maximising twice, capturing to a PNG the size the answer gives, and
// closing by `tabId` and by `windowId`; an id the registry does not hold is "not_found".
TEST_F(WorkbenchCommandsTest, TheWindowCommandsListFocusMaximiseCaptureAndCloseBrowserWindows) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(result_of(call("window.cycle")), orvex_testing::json(R"({"focused": null})"));
  EXPECT_EQ(result_of(call("window.list")), orvex_testing::json(R"({"windows": []})"));

  orvex_testing::Nginx nginx;
  std::vector<std::string> ids;
  for (const char* page : {"one", "two", "three"}) {
    orvex_testing::write_file(nginx.root() / (std::string(page) + ".html"),
                              std::string("<!doctype html><title>") + page + "</title><p>" + page);
    ids.push_back(open_browser(nginx.url("/" + std::string(page) + ".html")));
    ASSERT_FALSE(ids.back().empty());
  }

  // Every window listed, in the order opened, each with `visible` and `dirty` and no `tabStrip`:
  // no window is sticky, and each opened in the active workspace (the first one, made in the
  // program's folder), so each is visible.
  const Value active = member(result_of(call("workspace.list")), "active");
  ASSERT_TRUE(active.is_string());
  const Value listed = result_of(call("window.list"));
  EXPECT_EQ(ids_of(listed), ids) << orvex_json::to_string(listed);
  for (const Value& window : listed.find("windows")->as_array()) {
    SCOPED_TRACE(orvex_json::to_string(window));
    EXPECT_EQ(window.find("tabStrip"), nullptr);
    EXPECT_EQ(member(window, "dirty"), Value(false));
    ASSERT_EQ(member(window, "sticky"), Value(false));
    EXPECT_EQ(member(window, "workspaceId"), active);
    EXPECT_EQ(member(window, "visible"), Value(true));
  }
  struct Filter {
    const char* args;
    bool all;
  };
  constexpr Filter kFilters[] = {
      {"{}", true},
      {"5", true},
      {R"(["p1"])", true},
      {R"({"workspaceId": 5})", true},
      {R"({"appId": false})", true},
      {R"({"workspaceId": "nowhere"})", false},
      {R"({"appId": "nowhere"})", false},
  };
  for (const Filter& filter : kFilters) {
    SCOPED_TRACE(filter.args);
    const Value answer = call("window.list", filter.args);
    EXPECT_EQ(ids_of(result_of(answer)), filter.all ? ids : std::vector<std::string>{}) << orvex_json::to_string(answer);
  }
  EXPECT_EQ(ids_of(result_of(call("window.list", R"({"workspaceId": )" + orvex_json::to_string(active) + "}"))), ids);

  // No window holds tabs: each is listed as its own one tab, shown; an unknown tab is refused.
  const Value tabs = result_of(call("tabs.list"));
  const Value* members = tabs.find("tabs");
  ASSERT_TRUE(members != nullptr && members->is_array()) << orvex_json::to_string(tabs);
  ASSERT_EQ(members->as_array().size(), ids.size()) << orvex_json::to_string(tabs);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Value& tab = members->as_array()[i];
    SCOPED_TRACE(orvex_json::to_string(tab));
    EXPECT_EQ(member(tab, "id"), Value(ids[i]));
    EXPECT_EQ(member(tab, "hostId"), Value(ids[i]));
    EXPECT_EQ(number_at(tab, "index"), std::optional<double>(0));
    EXPECT_EQ(member(tab, "active"), Value(true));
  }
  const Value unknown = call("tabs.activate", R"({"tabId": "p99"})");
  EXPECT_EQ(error_part(unknown, "code"), "invalid_args");
  EXPECT_EQ(error_part(unknown, "message"), "p99 is no tab of any window; wm.tabs.list() names them");

  // Cycling goes on from the focused window and wraps round to the first.
  EXPECT_EQ(result_of(call("window.focus", R"({"windowId": )" + orvex_json::quoted(ids[2]) + "}")),
            orvex_testing::json(R"({"focused": true})"));
  for (const std::size_t next : {0u, 1u, 2u, 0u}) {
    EXPECT_EQ(result_of(call("window.cycle", R"({"ignored": 1})")),
              Value(orvex_json::Object{{"focused", Value(ids[next])}}));
  }

  // Maximising toggles, by id and (on the focused window, the first now) without one; the list
  // says so in between.
  const auto maximized_in_list = [&](const std::string& id) {
    const Value listed_now = result_of(call("window.list"));
    for (const Value& window : listed_now.find("windows")->as_array()) {
      if (*window.string_at("id") == id) return window.find("maximized") != nullptr && window.find("maximized")->as_bool();
    }
    return false;
  };
  for (const bool by_id : {true, false}) {
    SCOPED_TRACE(by_id ? "by id" : "the focused window");
    const std::string args = by_id ? R"({"windowId": )" + orvex_json::quoted(ids[1]) + "}" : std::string("{}");
    const std::string& target = by_id ? ids[1] : ids[0];
    EXPECT_EQ(result_of(call("window.maximize", args)), orvex_testing::json(R"({"maximized": true})"));
    EXPECT_TRUE(maximized_in_list(target));
    EXPECT_EQ(result_of(call("window.maximize", args)), orvex_testing::json(R"({"maximized": false})"));
    EXPECT_FALSE(maximized_in_list(target));
  }
  EXPECT_EQ(result_of(call("window.maximize", R"({"windowId": "p99"})")), orvex_testing::json(R"({"maximized": false})"));

  // A capture writes a PNG of the size it answers, at a place of its own or where asked inside
  // the capture folder, and says how the page was; a path outside the folders a capture may
  // write to is refused.
  // The capture asks the main thread for the screen's scale with a time limit; on a slow
  // machine (a sanitizer build) the main thread can be too busy to answer in time, which the
  // command reports: asked again then.
  const auto capture = [&](const std::string& args) {
    Value answer;
    (void)orvex_testing::eventually([&] {
      answer = call("window.capture", args);
      const Value* error = answer.find("error");
      const std::string* message = error != nullptr ? error->string_at("message") : nullptr;
      return message == nullptr || message->find("did not answer") == std::string::npos;
    });
    return answer;
  };
  const fs::path asked = launch_->profile() / "captures" / "asked.png";
  for (const std::optional<fs::path>& given : {std::optional<fs::path>(), std::optional<fs::path>(asked)}) {
    SCOPED_TRACE(given ? given->string() : std::string("no path"));
    const std::string args = R"({"windowId": )" + orvex_json::quoted(ids[0]) +
                             (given ? R"(, "path": )" + orvex_json::quoted(given->string()) : std::string()) + "}";
    const Value answer = capture(args);
    const Value result = result_of(answer);
    const std::string* path = result.string_at("path");
    ASSERT_NE(path, nullptr) << orvex_json::to_string(answer);
    if (given) EXPECT_EQ(*path, given->string());
    const auto width = number_at(result, "width");
    const auto height = number_at(result, "height");
    ASSERT_TRUE(width && height) << orvex_json::to_string(answer);
    const auto size = orvex_testing::run_capture("identify -format %wx%h " + shell_quoted(*path));
    ASSERT_TRUE(size.has_value()) << "identify cannot read " << *path;
    EXPECT_EQ(*size, std::to_string(static_cast<long>(*width)) + "x" + std::to_string(static_cast<long>(*height)));
    const Value* page = result.find("page");
    ASSERT_NE(page, nullptr) << orvex_json::to_string(answer);
    if (!page->is_null()) {
      const std::string* state = page->string_at("state");
      ASSERT_NE(state, nullptr) << orvex_json::to_string(answer);
      EXPECT_TRUE(*state == "loaded" || *state == "loading" || *state == "unknown") << *state;
    }
    std::vector<std::string> keys;
    for (const auto& member : result.as_object()) keys.push_back(member.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "width", "height", "page"}));
  }
  const fs::path outside = dir_->path() / "capture.png";
  EXPECT_EQ(capture(R"({"windowId": )" + orvex_json::quoted(ids[0]) + R"(, "path": )" + orvex_json::quoted(outside.string()) +
                    "}"),
            Value(orvex_json::Object{
                {"ok", Value(false)},
                {"error", Value(orvex_json::Object{
                              {"code", Value("forbidden")},
                              {"message", Value("path is outside the active workspace's folders and the capture folder: " +
                                                orvex_json::quoted(outside.string()))}})}}));
  EXPECT_FALSE(fs::exists(outside));

  // An id the registry does not hold.
  constexpr std::pair<const char*, const char*> kUnknown[] = {
      {"window.close", R"({"windowId": "p99"})"},
      {"window.close", R"({"tabId": "p99"})"},
      {"window.move", R"({"windowId": "p99", "x": 1, "y": 2})"},
      {"window.resize", R"({"windowId": "p99", "width": 300, "height": 200})"},
      {"window.setRect", R"({"windowId": "p99", "x": 1, "y": 2, "width": 300, "height": 200})"},
  };
  for (const auto& [cmd, args] : kUnknown) {
    SCOPED_TRACE(std::string(cmd) + " " + args);
    EXPECT_EQ(call(cmd, args),
              orvex_testing::json(R"({"ok": false, "error": {"code": "not_found", "message": "no window p99"}})"));
  }
  EXPECT_EQ(ids_of(result_of(call("window.list"))), ids);

  // Closing by `tabId` and by `windowId`; once none is left, cycling focuses nothing.
  EXPECT_EQ(result_of(call("window.close", R"({"tabId": )" + orvex_json::quoted(ids[0]) + "}")),
            orvex_testing::json(R"({"closed": true})"));
  EXPECT_EQ(result_of(call("window.close", R"({"windowId": )" + orvex_json::quoted(ids[1]) + "}")),
            orvex_testing::json(R"({"closed": true})"));
  EXPECT_EQ(ids_of(result_of(call("window.list"))), std::vector<std::string>{ids[2]});
  EXPECT_EQ(result_of(call("window.cycle")), Value(orvex_json::Object{{"focused", Value(ids[2])}}));
  EXPECT_EQ(result_of(call("window.close", R"({"windowId": )" + orvex_json::quoted(ids[2]) + "}")),
            orvex_testing::json(R"({"closed": true})"));
  EXPECT_EQ(result_of(call("window.cycle")), orvex_testing::json(R"({"focused": null})"));
}

// The presentation commands on two browser windows and a workspace background: a window folded
// into a card and back (the list says so), focus mode folding the other window and putting both
// back where they were, Exposé showing both with a JPEG of each for the UI (a script has no way
// to the pictures), and a PNG made the background, read back as a "wmbg" address.
// The self-diagnosis of a workbench with three browser windows on nginx pages and the console
// open: each page answers the probe with its title, every click target reaches the view drawn
// there, the native views come in their stacking order, and the findings a healthy workbench
// passes pass.
TEST_F(WorkbenchCommandsTest, TheDiagnosisProbesEachPageAndFindsTheWorkbenchHealthy) {
  ASSERT_NO_FATAL_FAILURE(start());
  orvex_testing::Nginx nginx;
  std::vector<std::string> ids;
  for (const char* page : {"one", "two", "three"}) {
    orvex_testing::write_file(nginx.root() / (std::string(page) + ".html"),
                              std::string("<!doctype html><title>") + page + "</title><p>" + page);
    ids.push_back(open_browser(nginx.url("/" + std::string(page) + ".html")));
    ASSERT_FALSE(ids.back().empty());
  }
  EXPECT_EQ(result_of(call("system.console", R"({"open": true})")), orvex_testing::json(R"({"open": true, "tab": null})"));

  // Each page answers the probe once it has loaded: the diagnosis is taken again until all have.
  const auto titles_of = [](const Value& diagnosis) {
    std::vector<std::string> titles;
    const Value& windows = member(member(diagnosis, "core"), "windows");
    if (!windows.is_array()) return titles;
    for (const Value& window : windows.as_array()) {
      const Value state = member(member(window, "page"), "state");
      if (const std::string* title = state.string_at("title")) titles.push_back(*title);
    }
    return titles;
  };
  // Opening the console moves the windows down with an animation; a click target is where a
  // window is drawn, so the diagnosis is read once every window is drawn where it is hit.
  const auto settled = [](const Value& diagnosis) {
    const Value& views = member(member(diagnosis, "core"), "nativeViews");
    if (!views.is_array()) return false;
    for (const Value& view : views.as_array()) {
      const Value* drawn = view.find("drawn");
      const Value* hit = view.find("hit");
      if (drawn == nullptr || hit == nullptr || !drawn->is_array() || !hit->is_array()) continue;
      if (drawn->as_array().size() != 4 || hit->as_array().size() != 4) continue;
      for (std::size_t i = 0; i < 4; ++i) {
        const double a = drawn->as_array()[i].to_f64().value_or(0);
        const double b = hit->as_array()[i].to_f64().value_or(0);
        if (std::abs(a - b) > 0.5) return false;
      }
    }
    return true;
  };
  const std::vector<std::string> loaded{"one", "two", "three"};
  Value diagnosis;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    diagnosis = result_of(call("system.diagnose"));
    return titles_of(diagnosis) == loaded && settled(diagnosis);
  }, kWindowDeadline)) << orvex_json::to_string(diagnosis);
  // The views are probed before they are measured: the diagnosis that follows probes still windows.
  diagnosis = result_of(call("system.diagnose"));
  const Value& core = member(diagnosis, "core");
  ASSERT_TRUE(core.is_object()) << orvex_json::to_string(diagnosis);
  EXPECT_EQ(member(core, "consoleOpen"), Value(true));
  for (const Value& window : member(core, "windows").as_array()) {
    SCOPED_TRACE(orvex_json::to_string(window));
    EXPECT_EQ(member(window, "webviews"), orvex_testing::json(R"({"frame": true, "content": true})"));
    EXPECT_EQ(member(member(window, "page"), "ok"), Value(true));
  }
  const Value& activation = member(core, "activation");
  EXPECT_FALSE(activation.as_array().empty());
  for (const Value& entry : activation.as_array()) {
    EXPECT_EQ(member(entry, "ok"), Value(true))
        << orvex_json::to_string(entry) << "\n" << orvex_json::to_string(member(core, "nativeViews"));
  }
  std::vector<std::uint64_t> orders;
  std::vector<std::string> labels;
  for (const Value& view : member(core, "nativeViews").as_array()) {
    orders.push_back(member(view, "order").to_u64().value_or(0));
    labels.push_back(*view.string_at("label"));
  }
  EXPECT_TRUE(std::is_sorted(orders.begin(), orders.end())) << orvex_json::to_string(member(core, "nativeViews"));
  for (const std::string& id : ids) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), "wm-content-" + id), labels.end()) << id;
  }
  for (const char* name : {"a window holds the keyboard", "every webview accepts the first mouse",
                           "every window is clickable where it is drawn", "the open console is in front of the desktop",
                           "every terminal is reading its input", "the native stacking matches the contract",
                           "performance is within budget"}) {
    bool ok = false;
    for (const Value& check : member(diagnosis, "checks").as_array()) {
      if (member(check, "check") == Value(name)) ok = member(check, "ok") == Value(true);
    }
    EXPECT_TRUE(ok) << name << ": " << orvex_json::to_string(member(diagnosis, "checks"));
  }
}

TEST_F(WorkbenchCommandsTest, WindowsFoldFocusAndShowAllAndTheWorkspaceTakesABackground) {
  ASSERT_NO_FATAL_FAILURE(start());
  orvex_testing::Nginx nginx;
  std::vector<std::string> ids;
  for (const char* page : {"one", "two"}) {
    orvex_testing::write_file(nginx.root() / (std::string(page) + ".html"),
                              std::string("<!doctype html><title>") + page + "</title><p>" + page);
    ids.push_back(open_browser(nginx.url("/" + std::string(page) + ".html")));
    ASSERT_FALSE(ids.back().empty());
  }
  const std::string a = ids[0];
  const std::string b = ids[1];
  const auto listed = [&](const std::string& id) {
    const Value list = result_of(call("window.list"));
    for (const Value& window : list.find("windows")->as_array()) {
      if (*window.string_at("id") == id) return window;
    }
    ADD_FAILURE() << id << " is not listed: " << orvex_json::to_string(list);
    return Value();
  };
  const auto with_id = [](const std::string& id, std::string_view rest) {
    return R"({"windowId": )" + orvex_json::quoted(id) + std::string(rest) + "}";
  };
  const Value rect_a = member(listed(a), "rect");
  const Value rect_b = member(listed(b), "rect");

  EXPECT_EQ(result_of(call("window.gadget", with_id(a, R"(, "on": true)"))),
            Value(orvex_json::Object{{"windowId", Value(a)}, {"gadget", Value(true)}}));
  EXPECT_EQ(member(listed(a), "gadget"), Value(true));
  EXPECT_LE(number_at(member(listed(a), "rect"), "width").value_or(1e9), 299);
  EXPECT_EQ(result_of(call("window.gadget", with_id(a, ""))),
            Value(orvex_json::Object{{"windowId", Value(a)}, {"gadget", Value(false)}}));
  EXPECT_EQ(member(listed(a), "rect"), rect_a);

  ASSERT_EQ(result_of(call("window.focus", with_id(b, ""))), orvex_testing::json(R"({"focused": true})"));
  const Value entered = result_of(call("window.focusMode", R"({"on": true})"));
  EXPECT_EQ(entered, Value(orvex_json::Object{{"on", Value(true)},
                                              {"focused", Value(b)},
                                              {"folded", Value(orvex_json::Array{Value(a)})},
                                              {"cards", Value(orvex_json::Array{Value(a)})}}));
  EXPECT_EQ(member(listed(a), "gadget"), Value(true));
  EXPECT_EQ(result_of(call("window.focusMode", R"({"on": false})")),
            Value(orvex_json::Object{{"on", Value(false)}, {"restored", Value(orvex_json::Array{Value(a), Value(b)})}}));
  EXPECT_EQ(member(listed(a), "gadget"), Value(false));
  EXPECT_EQ(member(listed(a), "rect"), rect_a);
  EXPECT_EQ(member(listed(b), "rect"), rect_b);

  // A picture that takes longer than its 700 ms is left out and the overview opens without it; on
  // a slow machine (a sanitizer build) the overview is opened again until both pictures came.
  Value shots;
  const bool pictured = orvex_testing::eventually(
      [&] {
        EXPECT_EQ(result_of(call("window.expose", R"({"on": true})")),
                  Value(orvex_json::Object{{"open", Value(true)},
                                           {"windows", Value(orvex_json::Array{Value(a), Value(b)})}}));
        shots = member(console_call("window.exposeShots", "{}"), "value");
        const Value* taken = shots.find("shots");
        if (taken != nullptr && taken->is_array() && taken->as_array().size() == 2) return true;
        EXPECT_EQ(result_of(call("window.expose", R"({"on": false})")), orvex_testing::json(R"({"open": false})"));
        return false;
      },
      kWindowDeadline);
  ASSERT_TRUE(pictured) << orvex_json::to_string(shots).substr(0, 300);
  EXPECT_EQ(member(shots, "open"), Value(true));
  const Value* pictures = shots.find("shots");
  for (std::size_t i = 0; i < 2; ++i) {
    const Value& shot = pictures->as_array()[i];
    EXPECT_EQ(member(shot, "windowId"), Value(ids[i]));
    const std::string* url = shot.string_at("url");
    ASSERT_NE(url, nullptr);
    EXPECT_TRUE(url->starts_with("data:image/jpeg;base64,/9j/")) << url->substr(0, 40);  // a JPEG's first bytes
  }
  const Value script = result_of(call("code.run", R"({"source": "return typeof wm.window.exposeShots"})"));
  EXPECT_EQ(member(script, "result"), Value("undefined")) << orvex_json::to_string(script);
  EXPECT_EQ(result_of(call("window.expose", R"({"on": false})")), orvex_testing::json(R"({"open": false})"));
  EXPECT_EQ(member(console_call("window.exposeShots", "{}"), "value"),
            orvex_testing::json(R"({"open": false, "shots": []})"));

  const fs::path png = dir_->path() / "background.png";
  ASSERT_TRUE(orvex_testing::run_capture("convert -size 64x48 xc:'#336699' " + shell_quoted(png.string())).has_value());
  EXPECT_EQ(result_of(call("background.set", R"({"source": )" + orvex_json::quoted(png.string()) + "}")),
            orvex_testing::json(R"({"set": true, "global": false})"));
  const Value background = result_of(call("background.get"));
  const Value active = member(background, "active");
  EXPECT_EQ(member(active, "kind"), Value("image")) << orvex_json::to_string(background);
  const std::string* address = active.string_at("url");
  ASSERT_NE(address, nullptr) << orvex_json::to_string(background);
  EXPECT_TRUE(std::regex_match(*address, std::regex("wmbg://[0-9a-f]{16}/[0-9a-f]+-[0-9a-f]+"))) << *address;
}

// The panels of the main window, made 1200 wide by the window manager: the brief's width held
// between 260 and a third of the window, the text bar opened and closed and its height held
// between 52 and 220, and the sidebar rows, which only the UI's own page may report.
TEST_F(WorkbenchCommandsTest, ThePanelCommandsHoldTheirSizesAndTheSidebarRowsAreTheUisOwn) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Asked again until the program has it: a request made while the window is still settling
  // may be overtaken.
  Value viewport;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    if (!orvex_testing::run_capture("xdotool windowsize " + std::to_string(xid_) + " 1200 900")) return false;
    viewport = result_of(call("system.viewport"));
    const Value* window = viewport.find("window");
    return window != nullptr && number_at(*window, "width") == 1200.0;
  }, kWindowDeadline)) << orvex_json::to_string(viewport);

  struct Resize {
    const char* args;
    double width;
  };
  constexpr Resize kBrief[] = {
      {"{}", 384},                         // the default, unchanged
      {R"({"width": 10})", 260},           // the least
      {"{}", 260},                         // unchanged
      {R"({"width": 5000})", 400},         // a third of 1200
      {R"({"width": 300, "dx": 50})", 300},  // the width alone
      // The rail's left edge moves by `dx`: right narrows the panel, left widens it.
      {R"({"dx": 20})", 280},
      {R"({"dx": -500})", 400},
      {R"({"dx": 500})", 260},
  };
  for (const Resize& row : kBrief) {
    SCOPED_TRACE(row.args);
    const Value answer = call("brief.resize", row.args);
    EXPECT_EQ(number_at(result_of(answer), "width"), row.width) << orvex_json::to_string(answer);
  }

  // The text bar opens, then closes; its height is held, as the native view shows it.
  EXPECT_EQ(result_of(call("prompt.open")), orvex_testing::json(R"({"open": true})"));
  const auto textbar_height = [&]() -> std::optional<double> {
    const Value probed = result_of(call("system.hitTest", R"({"x": 5, "y": 5})"));
    const Value* views = probed.find("views");
    if (views == nullptr || !views->is_array()) return std::nullopt;
    for (const Value& view : views->as_array()) {
      const std::string* label = view.string_at("label");
      const Value* drawn = view.find("drawn");
      if (label != nullptr && *label == "wm-textbar" && drawn != nullptr && drawn->is_array() && drawn->as_array().size() == 4) {
        return drawn->as_array()[3].to_f64();
      }
    }
    return std::nullopt;
  };
  struct Height {
    const char* args;
    double stored;
  };
  constexpr Height kHeights[] = {{R"({"height": 500})", 220}, {R"({"height": 10})", 52}, {R"({"height": 120})", 120}};
  for (const Height& row : kHeights) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(result_of(call("prompt.resize", row.args)), orvex_testing::json(R"({"ok": true})"));
    std::optional<double> seen;
    EXPECT_TRUE(orvex_testing::eventually([&] { return (seen = textbar_height()) == row.stored; }))
        << "the text bar is " << (seen ? std::to_string(*seen) : std::string("not there"));
  }
  EXPECT_EQ(result_of(call("prompt.open")), orvex_testing::json(R"({"open": false})"));
  EXPECT_EQ(error_part(call("prompt.resize", R"({"height": "tall"})"), "code"), "invalid_args");

  // The sidebar rows, from the UI's page: each id of a row's list counts, a row without all four
  // numbers does not, and rows that are no array are none.
  struct Rows {
    const char* args;
    int stored;
  };
  constexpr Rows kRows[] = {
      {R"({"rows": [{"id": "p1,p2", "x": 0, "y": 40, "w": 48, "h": 48}]})", 2},
      {R"({"rows": [{"id": "p1,p2", "x": 0, "y": 40, "w": 48, "h": 48}, {"id": "p3", "x": 0, "y": 90, "w": 48}]})", 2},
      {R"({"rows": [{"id": "p3", "x": 0, "y": 90, "w": 48, "h": 48}]})", 1},
      {R"({"rows": 5})", 0},
      {"{}", 0},
  };
  for (const Rows& row : kRows) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(console_call("ui.sidebarRows", row.args),
              Value(orvex_json::Object{{"value", Value(orvex_json::Object{{"rows", Value(row.stored)}})}}));
  }
  EXPECT_EQ(call("ui.sidebarRows", kRows[0].args),
            orvex_testing::json(
                R"({"ok": false, "error": {"code": "forbidden", "message": "ui.sidebarRows is the UI's own"}})"));
}

// The clipboard commands against the X clipboard as `xclip` sees it: what the program writes,
// xclip reads (counted in characters, not bytes), what xclip writes the program reads, a cleared
// clipboard reads empty, and `chat.copy` puts the conversation's transcript there.
TEST_F(WorkbenchCommandsTest, TheClipboardCommandsMeetXclipOnTheXClipboard) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto xclip_reads = [] { return orvex_testing::run_capture("xclip -o -selection clipboard 2>/dev/null"); };

  EXPECT_EQ(result_of(call("clipboard.write", R"({"text": "crème"})")), orvex_testing::json(R"({"written": 5})"));
  std::optional<std::string> seen;
  EXPECT_TRUE(orvex_testing::eventually([&] { return (seen = xclip_reads()) == "crème"; })) << seen.value_or("nothing");
  EXPECT_EQ(result_of(call("clipboard.read")), orvex_testing::json(R"({"text": "crème"})"));

  // xclip stays behind to serve the selection until the program takes it over; its output goes
  // nowhere, so the shell does not wait for it.
  ASSERT_TRUE(orvex_testing::run_capture("printf %s 'from xclip – ü' | xclip -i -selection clipboard >/dev/null 2>&1")
                  .has_value());
  Value read;
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return (read = result_of(call("clipboard.read"))) == orvex_testing::json(R"({"text": "from xclip – ü"})"); }))
      << orvex_json::to_string(read);

  EXPECT_EQ(result_of(call("clipboard.clear")), orvex_testing::json(R"({"cleared": true})"));
  EXPECT_EQ(result_of(call("clipboard.read")), orvex_testing::json(R"({"text": ""})"));
  EXPECT_EQ(error_part(call("clipboard.write", R"({"text": 5})"), "code"), "invalid_args");

  const Value transcript = result_of(call("chat.transcript"));
  const std::string* text = transcript.string_at("text");
  ASSERT_NE(text, nullptr) << orvex_json::to_string(transcript);
  const Value copied = call("chat.copy");
  EXPECT_EQ(result_of(copied), Value(orvex_json::Object{{"copied", Value(orvex_json::utf8_length(*text))}}))
      << orvex_json::to_string(copied);
  EXPECT_EQ(result_of(call("clipboard.read")), Value(orvex_json::Object{{"text", Value(*text)}}));
}

// The show-or-hide commands and the other views of the workbench: each toggle called twice comes
// back to where it was and with its boolean twice stays (the viewport agrees where it shows the
// panel), the console's height is held between 0.2 and 0.9, a hit test names the view and the
// window under a point, an evaluation reaches the surfaces it may and no other, the native
// window's own buttons act on the main window, and Escape in the picker answers a null path.
TEST_F(WorkbenchCommandsTest, TheViewCommandsShowHideAndMeasureTheWorkbench) {
  ASSERT_NO_FATAL_FAILURE(start());

  struct Toggle {
    const char* cmd;
    const char* key;      // the boolean argument
    const char* member;   // the reply's member
    const char* viewport;  // the member of the viewport's `open` that shows it, or null
    bool console;          // run with the console open: only an open console goes full screen
  };
  constexpr Toggle kToggles[] = {
      {"system.sidebar", "open", "docked", "sidebar", false},
      {"system.inbox", "open", "open", "inbox", false},
      // The brief takes room beside the canvas only for a workspace's active work item, which
      // this profile has none of: the viewport does not show it.
      {"system.brief", "open", "open", nullptr, false},
      {"system.launcher", "open", "launcher", nullptr, false},
      {"palette.open", "open", "palette", nullptr, false},
      {"system.consoleFullscreen", "on", "fullscreen", nullptr, true},
      {"system.fullscreen", "on", "fullscreen", "fullscreen", false},
  };
  for (const Toggle& toggle : kToggles) {
    SCOPED_TRACE(toggle.cmd);
    const auto state = [&](std::string_view args) -> std::optional<bool> {
      const Value answer = call(toggle.cmd, args);
      const Value result = result_of(answer);
      const Value* member = result.find(toggle.member);
      EXPECT_TRUE(member != nullptr && member->is_bool()) << orvex_json::to_string(answer);
      return member != nullptr && member->is_bool() ? std::optional<bool>(member->as_bool()) : std::nullopt;
    };
    const auto shown = [&]() -> std::optional<bool> {
      const Value viewport = result_of(call("system.viewport"));
      const Value* open = viewport.find("open");
      const Value* member = open != nullptr ? open->find(toggle.viewport) : nullptr;
      return member != nullptr && member->is_bool() ? std::optional<bool>(member->as_bool()) : std::nullopt;
    };
    if (toggle.console) {
      EXPECT_EQ(result_of(call(toggle.cmd, std::string("{\"") + toggle.key + "\": true}")),
                Value(orvex_json::Object{{toggle.member, Value(false)}}))
          << "with the console closed";
      EXPECT_EQ(result_of(call("system.console", R"({"open": true})")), orvex_testing::json(R"({"open": true, "tab": null})"));
    }
    const std::optional<bool> first = state("{}");
    ASSERT_TRUE(first.has_value());
    if (toggle.viewport != nullptr) EXPECT_TRUE(orvex_testing::eventually([&] { return shown() == first; }));
    EXPECT_EQ(state("{}"), !*first);
    if (toggle.viewport != nullptr) EXPECT_TRUE(orvex_testing::eventually([&] { return shown() == !*first; }));
    for (const bool on : {true, true, false, false}) {
      const std::string args = std::string("{\"") + toggle.key + "\": " + (on ? "true" : "false") + "}";
      EXPECT_EQ(state(args), on) << args;
    }
    if (toggle.viewport != nullptr) EXPECT_TRUE(orvex_testing::eventually([&] { return shown() == false; }));
    if (toggle.console) {
      EXPECT_EQ(result_of(call("system.console", R"({"open": false})")), orvex_testing::json(R"({"open": false, "tab": null})"));
    }
  }

  struct Fraction {
    double asked;
    double held;
  };
  constexpr Fraction kFractions[] = {{0.05, 0.2}, {1.5, 0.9}, {0.5, 0.5}};
  for (const Fraction& row : kFractions) {
    SCOPED_TRACE(row.asked);
    const Value answer = call("system.consoleHeight", R"({"fraction": )" + std::to_string(row.asked) + "}");
    EXPECT_EQ(number_at(result_of(answer), "fraction"), row.held) << orvex_json::to_string(answer);
  }
  EXPECT_EQ(result_of(call("system.console", R"({"open": true, "tab": "log"})")),
            orvex_testing::json(R"({"open": true, "tab": "log"})"));
  EXPECT_EQ(result_of(call("system.console", R"({"open": false})")), orvex_testing::json(R"({"open": false, "tab": null})"));

  // A hit test over the bare page names the host UI and no window; over a browser window's page,
  // that window's content view and the window. The pick runs on the main thread and a probe it
  // does not answer within its limit (a loaded machine) names nothing, so it is asked again.
  Value bare;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    bare = result_of(call("system.hitTest", R"({"x": 12, "y": 14})"));
    return member(bare, "hit") == Value("host-ui");
  }));
  EXPECT_EQ(member(bare, "at"), orvex_testing::json("[12.0, 14.0]"))
      << orvex_json::to_string(bare);
  EXPECT_EQ(member(bare, "hit"), Value("host-ui")) << orvex_json::to_string(bare);
  EXPECT_TRUE(bare.find("windowManagerSays") != nullptr && bare.find("windowManagerSays")->is_null())
      << orvex_json::to_string(bare);
  ASSERT_TRUE(bare.find("views") != nullptr && bare.find("views")->is_array()) << orvex_json::to_string(bare);
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "page.html", "<!doctype html><title>page</title><p>page");
  const std::string id = open_browser(nginx.url("/page.html"));
  ASSERT_FALSE(id.empty());
  const Value listed = result_of(call("window.list"));
  const Value* rect = listed.find("windows")->as_array().at(0).find("rect");
  ASSERT_NE(rect, nullptr) << orvex_json::to_string(listed);
  const double x = *number_at(*rect, "x") + *number_at(*rect, "width") - 40;
  const double y = *number_at(*rect, "y") + *number_at(*rect, "height") / 2;
  // The window's view is placed on the main thread after the window opens (and may still be moving
  // into place): the native stack names it once it is there.
  const std::string probe = R"({"x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + "}";
  Value over;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    over = result_of(call("system.hitTest", probe));
    return member(over, "hit") == Value("wm-content-" + id);
  }));
  EXPECT_EQ(member(over, "windowManagerSays"), Value(id))
      << orvex_json::to_string(over);
  EXPECT_EQ(member(over, "hit"), Value("wm-content-" + id))
      << orvex_json::to_string(over);

  // An evaluation in a surface: the browser window's content page and (on the test route) the
  // program's own page answer; the permission card and a media surface are not scriptable.
  struct Eval {
    std::string label;
    std::string answer;
  };
  const Eval kEvals[] = {
      {"wm-content-" + id,
       R"({"ok": true, "result": {"label": )" + orvex_json::quoted("wm-content-" + id) + R"(, "value": 2}})"},
      {"host-ui", R"({"ok": true, "result": {"label": "host-ui", "value": 2}})"},
      {"wm-permission",
       R"({"ok": false, "error": {"code": "forbidden", "message": "the permission card is not scriptable: its buttons grant permissions"}})"},
      {"wm-media-surface-p1",
       R"({"ok": false, "error": {"code": "forbidden", "message": "a media surface is not scriptable: it may hold a package's sign-in"}})"},
      {"wm-nothing", R"({"ok": false, "error": {"code": "not_found", "message": "no webview labelled \"wm-nothing\""}})"},
  };
  for (const Eval& row : kEvals) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(call("system.surfaceEval", R"({"label": )" + orvex_json::quoted(row.label) + R"(, "script": "1 + 1"})"),
              orvex_testing::json(row.answer));
  }

  EXPECT_EQ(pick_and_escape(R"({"kind": "file"})"), orvex_testing::json(R"({"ok": true, "result": {"path": null}})"));

  // The native window's own buttons: zoom goes to the whole screen and back, minimise is the
  // window manager's, close hides the window while the program serves on; an action outside the
  // three is refused by name.
  EXPECT_EQ(call("system.chrome", R"({"action": "spin"})"),
            orvex_testing::json(
                R"({"ok": false, "error": {"code": "invalid_args", "message": "unknown chrome action \"spin\""}})"));
  EXPECT_EQ(error_part(call("system.chrome"), "code"), "invalid_args");
  const std::optional<std::pair<int, int>> own = main_size();
  ASSERT_TRUE(own.has_value());
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "zoom" : "zoom back");
    EXPECT_EQ(result_of(call("system.chrome", R"({"action": "zoom"})")), orvex_testing::json(R"({"did": "zoom"})"));
    // Done once the window manager has the state and the program has the size: the next zoom
    // asks the window which state it is in. A main thread too busy to answer that within its
    // limit (a sanitizer build under load) makes the zoom maximise, as a failed query does: the
    // way back is pressed again then.
    std::optional<std::pair<int, int>> size;
    std::optional<double> laid_out;
    auto pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(orvex_testing::eventually(
        [&] {
          if (!whole && wm_maximized() && std::chrono::steady_clock::now() - pressed > std::chrono::seconds(5)) {
            (void)call("system.chrome", R"({"action": "zoom"})");
            pressed = std::chrono::steady_clock::now();
            return false;
          }
          if (!(size = main_size()) || wm_maximized() != whole) return false;
          const Value viewport = result_of(call("system.viewport"));
          const Value* window = viewport.find("window");
          laid_out = window != nullptr ? number_at(*window, "width") : std::nullopt;
          return (whole ? size->first > own->first : *size == *own) && laid_out == size->first;
        },
        kWindowDeadline))
        << (size ? std::to_string(size->first) + "x" + std::to_string(size->second) : std::string("not shown"))
        << ", laid out " << laid_out.value_or(-1) << " wide";
  }
  EXPECT_EQ(result_of(call("system.chrome", R"({"action": "minimize"})")), orvex_testing::json(R"({"did": "minimize"})"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return wm().iconified(xid_); }, kWindowDeadline));
  // A second launch's knock brings it back.
  ASSERT_EQ(::kill(launch_->pid(), SIGUSR1), 0);
  ASSERT_TRUE(orvex_testing::eventually([&] { return !wm().iconified(xid_) && wm().viewable(xid_); }, kWindowDeadline));
  EXPECT_EQ(result_of(call("system.chrome", R"({"action": "close"})")), orvex_testing::json(R"({"did": "close"})"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return !wm().viewable(xid_); }, kWindowDeadline))
      << "the main window is still shown";
  EXPECT_FALSE(launch_->exit_status().has_value()) << launch_->err();
  EXPECT_EQ(result_of(call("system.ping")), orvex_testing::json(R"({"pong": true})"));
}

// A PDF window on a local file takes the file's name as its title and keeps the file's `file:`
// URL; its description names the viewer's document address.
TEST_F(WorkbenchCommandsTest, APdfWindowOnALocalFileIsTitledWithItsName) {
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path doc = dir_->path() / "Annual report.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc, 2));
  const Value opened = call("window.open", R"({"kind": "pdf", "url": )" + orvex_json::quoted(doc.string()) + "}");
  const Value result = result_of(opened);
  const std::string* id = result.string_at("windowId");
  ASSERT_NE(id, nullptr) << orvex_json::to_string(opened);
  const std::string url = "file://" + dir_->path().string() + "/Annual%20report.pdf";
  EXPECT_EQ(member(result, "pdf"),
            orvex_testing::json(R"({"url": )" + orvex_json::quoted(url) + R"(, "name": "Annual report.pdf", "path": )" +
                                orvex_json::quoted(doc.string()) + R"(, "size": )" + std::to_string(fs::file_size(doc)) +
                                R"(, "documentUrl": )" + orvex_json::quoted("wmpdf://" + *id + "/document.pdf") +
                                R"(, "error": null})"));
  const Value listed = result_of(call("window.list"));
  ASSERT_EQ(ids_of(listed), std::vector<std::string>{*id}) << orvex_json::to_string(listed);
  const Value& window = listed.find("windows")->as_array().at(0);
  EXPECT_EQ(member(window, "kind"), Value("pdf"));
  EXPECT_EQ(member(window, "title"), Value("Annual report.pdf"));
  EXPECT_EQ(member(window, "url"), Value(url));
}

}  // namespace

namespace {

// The viewer page of a PDF window comes from the program's "wmpdf" handler: the page opens the
// document with the renderer built into the program and reaches "ready" with its page count.
TEST_F(WorkbenchCommandsTest, APdfWindowShowsItsDocumentInTheViewer) {
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path doc = dir_->path() / "two pages.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc, 2));
  const Value opened = call("window.open", R"({"kind": "pdf", "url": )" + orvex_json::quoted(doc.string()) + "}");
  const Value opened_result = result_of(opened);
  const std::string* id = opened_result.string_at("windowId");
  ASSERT_NE(id, nullptr) << orvex_json::to_string(opened);
  const std::string script = "JSON.stringify(window.__wmPdf ? [__wmPdf.state().state, __wmPdf.state().pages] : null)";
  Value answer;
  const bool ready = orvex_testing::eventually(
      [&] {
        answer = call("browser.eval", R"({"windowId": )" + orvex_json::quoted(*id) + R"(, "script": )" +
                                          orvex_json::quoted(script) + "}");
        const Value result = result_of(answer);
        const std::string* value = result.is_object() ? result.string_at("value") : nullptr;
        return value != nullptr && *value == R"(["ready",2])";
      },
      kWindowDeadline);
  EXPECT_TRUE(ready) << orvex_json::to_string(answer);
}

}  // namespace
