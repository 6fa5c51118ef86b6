// Saved layouts over a real settings store and a real layouts file in a temp HOME: saving the
// session's windows, listing, and putting a layout back through a windows port that keeps a list
// of live windows, opens new ones and records every verb in order.
#include "desktop/workspaces/layouts.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/workspaces/tests/world.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace {

namespace fs = std::filesystem;
namespace layouts = orvex_workspaces::workspaces::layouts;
using orvex_desktop_model::WindowInfo;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_testing::json;
using orvex_workspaces::bridge::session::PersistedWindow;
using orvex_workspaces::testing::workspace;

constexpr std::string_view kNow = "2026-12-29T10:00:00Z";
// What the dispatcher answers for "app.openNamed" while this build runs no packages.
constexpr std::string_view kPackagesMissing =
    "app.openNamed is not available: this build does not have the package system yet";

// A rectangle for windows whose place the case does not look at.
constexpr std::string_view kAnyRect = R"({"x":0,"y":0,"width":100,"height":100})";

// Windows written as a JSON array, each given `kAnyRect` when it names no "rect".
template <class T>
std::vector<T> windows_of(std::string_view text) {
  Value list = json(text.empty() ? "[]" : text);
  for (Value& item : list.as_array()) {
    if (item.find("rect") == nullptr) item.as_object().push_back("rect", json(kAnyRect));
  }
  auto decoded = orvex_json::from_value<std::vector<T>>(std::move(list));
  if (!decoded) throw std::runtime_error(decoded.error().message);
  return std::move(*decoded);
}

// The world of the layout tests: workspaces ws-1 (active) and ws-2, a manual clock at kNow, the
// windows port's registry of live windows (which opened windows join), its gadgets and session
// records, and a dispatcher that answers "app.openNamed" as a build without packages does.
class Layouts : public orvex_workspaces::testing::World {
 public:
  Layouts() : env_({layouts::kPathVariable}), engine_(2) {
    ::unsetenv(layouts::kPathVariable);
    clock_ = std::make_shared<orvex_clock::ManualClock>(*orvex_clock::read_rfc3339(kNow));
    held_clock_ = clock_;
    host().put_state(held_clock_);
    seed({workspace("ws-1", "one"), workspace("ws-2", "two")}, "ws-1");
    answer("gadget.is", [this](const Value& args) {
      std::lock_guard lock(desk_mu_);
      return orvex_host::ports::Dispatched(Value(gadgets_.contains(*args.string_at("windowId"))));
    });
    // A window opened for a saved one joins the live windows as "new-1", "new-2", ...
    answer("open", [this](const Value& args) {
      WindowInfo opened;
      {
        std::lock_guard lock(desk_mu_);
        opened.id = "new-" + std::to_string(++opened_);
      }
      opened.kind = *orvex_json::from_value<orvex_desktop_model::WindowKind>(*args.find("kind"));
      std::vector<orvex_workspaces::testing::LiveWindow> live = live_windows();
      live.push_back({.info = opened});
      set_live(std::move(live));
      return orvex_host::ports::Dispatched(Value(orvex_json::Object{{"windowId", Value(opened.id)}}));
    });
    open_named([](const Value&) -> DispatchResult {
      return std::unexpected(orvex_wm_types::error::ApiError("unavailable", std::string(kPackagesMissing)));
    });
  }

  // The registry's windows and the session's records.
  void set_windows(const std::vector<WindowInfo>& windows) {
    std::vector<orvex_workspaces::testing::LiveWindow> live;
    for (const WindowInfo& info : windows) live.push_back({.info = info});
    set_live(std::move(live));
  }
  void set_session(const std::vector<PersistedWindow>& records) {
    std::vector<Value> values;
    for (const PersistedWindow& record : records) values.push_back(orvex_json::to_value(record));
    set_snapshot(std::move(values));
  }
  void set_gadgets(std::set<std::string, std::less<>> ids) {
    std::lock_guard lock(desk_mu_);
    gadgets_ = std::move(ids);
  }
  // What "app.openNamed" answers, given its arguments.
  void open_named(std::function<DispatchResult(const Value&)> answer) {
    host().set_dispatch([answer = std::move(answer)](orvex_wm_types::caller::Caller, std::string name,
                                                      Value args) -> orvex_engine::Task<DispatchResult> {
      if (name != "app.openNamed") co_return std::unexpected(orvex_wm_types::error::ApiError("unknown_command", name));
      co_return answer(args);
    });
  }
  void advance(std::chrono::nanoseconds by) { clock_->advance(by); }

  // A command's answer as compact JSON, or "<code>: <message>".
  std::string run(std::string_view command, std::string_view args) {
    const Value given = json(args);
    orvex_wm_types::error::Result<Value> answer;
    if (command == "save") {
      answer = layouts::save(host(), layouts::name_arg(given));
    } else if (command == "list") {
      answer = layouts::list(host());
    } else if (command == "reset") {
      answer = orvex_engine::block_on(engine_, layouts::reset(host(), layouts::name_arg(given)));
    } else {
      throw std::invalid_argument(std::string(command));
    }
    if (!answer) return answer.error().code + ": " + answer.error().message;
    return orvex_json::to_string(*answer);
  }

  fs::path default_file() const { return home() / ".orvex-desktop" / "layouts.json"; }

 private:
  orvex_testing::SavedEnv env_;
  orvex_engine::Engine engine_;
  std::shared_ptr<orvex_clock::ManualClock> clock_;
  std::shared_ptr<const orvex_clock::Clock> held_clock_;
  std::mutex desk_mu_;
  std::set<std::string, std::less<>> gadgets_;
  int opened_ = 0;
};

// The layouts a file holds, one "workspace/name savedAt count" line each, in file order.
std::string summary(const layouts::Store& store) {
  std::string out;
  for (const auto& [id, named] : store.workspaces) {
    for (const auto& [name, layout] : named) {
      out += id + "/" + name + " " + layout.saved_at + " " + std::to_string(layout.windows.size()) + "\n";
    }
  }
  return out;
}

// A layouts file with layouts under both workspaces, saved a year before.
constexpr std::string_view kEarlier = R"({"workspaces": {
  "ws-1": {
    "other": {"savedAt": "2025-12-29T10:00:00+00:00", "windows": [{"kind": "terminal", "rect": {"x":1,"y":1,"width":1,"height":1}}]},
    "work": {"savedAt": "2025-12-29T10:00:00+00:00", "windows": [{"kind": "editor", "rect": {"x":1,"y":1,"width":1,"height":1}}]}
  },
  "ws-2": {
    "work": {"savedAt": "2025-12-29T10:00:00+00:00", "windows": [{"kind": "pdf", "rect": {"x":1,"y":1,"width":1,"height":1}}]}
  }
}})";

// The file location a case uses.
enum class Where {
  home,              // HOME/.orvex-desktop/layouts.json
  empty_variable,    // the same, with VAVOVEZ_ER_LAYOUTS set to ""
  plain_name,        // VAVOVEZ_ER_LAYOUTS naming a file without extension in a missing folder
  under_a_file,      // VAVOVEZ_ER_LAYOUTS naming a file below a regular file
  folder_in_place,   // the default file, with a folder where the file should be
};

struct Step {
  std::string command;  // "save", "list", "reset", or "advance" (the clock, by `args` milliseconds)
  std::string args;
  std::string answer;
};

struct Case {
  std::string title{};
  Where where = Where::home;
  std::string before{};   // the file's content before the steps; empty for no file
  std::string session{};  // the session's window records
  std::string live{};     // the registry's windows
  std::set<std::string, std::less<>> gadgets{};
  std::vector<Step> steps{};
  std::string after{};    // `summary` of the file after the steps, when it is not `unchanged`
  std::optional<std::string> verbs{};  // the window verbs of the last step, one "verb args" a line
  bool unchanged = false;  // the file's bytes after the steps are those before
  std::string kept{};        // what the file kept aside beside it holds; empty: none is
  bool leftover = false;     // a crashed writer's temporary from an hour ago stands beside the file
};

TEST(LayoutsFile, EdgeCases) {
  const std::string no_layout =
      R"(not_found: no layout named "default" for this workspace; save one with wm.workspace.saveLayout())";
  const std::vector<Case> cases = {
      {.title = "a name is trimmed; none, a blank one and one that is no text are \"default\"",
       .session = R"([{"kind":"terminal","z":5,"workspaceId":"ws-1"},{"kind":"browser","z":1,"workspaceId":"ws-1"},
                      {"kind":"editor","workspaceId":"ws-2"},{"kind":"editor"}])",
       .steps = {{"save", R"({"name":"  work \t"})", R"({"workspace":"ws-1","name":"work","windows":2})"},
                 {"save", "null", R"({"workspace":"ws-1","name":"default","windows":2})"},
                 {"save", R"({"name":"   "})", R"({"workspace":"ws-1","name":"default","windows":2})"},
                 {"save", R"({"name":7})", R"({"workspace":"ws-1","name":"default","windows":2})"},
                 {"list", "{}",
                  R"({"workspace":"ws-1","layouts":[{"name":"default","savedAt":"2026-12-29T10:00:00+00:00","windows":2},)"
                  R"({"name":"work","savedAt":"2026-12-29T10:00:00+00:00","windows":2}]})"}},
       .after = "ws-1/default 2026-12-29T10:00:00+00:00 2\nws-1/work 2026-12-29T10:00:00+00:00 2\n"},
      {.title = "a second save replaces that layout and its time, and no other",
       .before = std::string(kEarlier),
       .session = R"([{"kind":"terminal","workspaceId":"ws-1"},{"kind":"browser","workspaceId":"ws-1"}])",
       .steps = {{"advance", "1500", ""},
                 {"save", R"({"name":"work"})", R"({"workspace":"ws-1","name":"work","windows":2})"},
                 {"advance", "1", ""},
                 {"save", R"({"name":"work"})", R"({"workspace":"ws-1","name":"work","windows":2})"}},
       .after = "ws-1/other 2025-12-29T10:00:00+00:00 1\nws-1/work 2026-12-29T10:00:01.501+00:00 2\n"
                "ws-2/work 2025-12-29T10:00:00+00:00 1\n"},
      {.title = "only other workspaces' windows: empty_layout, the file untouched",
       .before = std::string(kEarlier),
       .session = R"([{"kind":"terminal","workspaceId":"ws-2"},{"kind":"terminal"}])",
       .steps = {{"save", "{}", "empty_layout: this workspace has no windows to save as a layout"}},
       .after = "ws-1/other 2025-12-29T10:00:00+00:00 1\nws-1/work 2025-12-29T10:00:00+00:00 1\n"
                "ws-2/work 2025-12-29T10:00:00+00:00 1\n",
       .unchanged = true},
      {.title = "a file without extension named by the variable is written in place, its folder made",
       .where = Where::plain_name,
       .session = R"([{"kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"save", "{}", R"({"workspace":"ws-1","name":"default","windows":1})"}},
       .after = "ws-1/default 2026-12-29T10:00:00+00:00 1\n"},
      {.title = "an empty variable counts as unset",
       .where = Where::empty_variable,
       .session = R"([{"kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"save", "{}", R"({"workspace":"ws-1","name":"default","windows":1})"}},
       .after = "ws-1/default 2026-12-29T10:00:00+00:00 1\n"},
      {.title = "a folder that cannot be made: layout_failed with its path",
       .where = Where::under_a_file,
       .session = R"([{"kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"save", "{}", "layout_failed: <folder>: Not a directory"}}},
      {.title = "a file that is no layouts file is kept aside before a save replaces it",
       .before = R"({"workspaces":{"ws-1":{"old":{"windows":[]}}}})",
       .session = R"([{"kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"list", "{}", R"({"workspace":"ws-1","layouts":[]})"},
                 {"save", "{}", R"({"workspace":"ws-1","name":"default","windows":1})"}},
       .after = "ws-1/default 2026-12-29T10:00:00+00:00 1\n",
       .kept = R"({"workspaces":{"ws-1":{"old":{"windows":[]}}}})"},
      {.title = "a temporary a crashed writer left is swept by the next save",
       .before = R"({"workspaces":{}})",
       .session = R"([{"kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"save", "{}", R"({"workspace":"ws-1","name":"default","windows":1})"}},
       .after = "ws-1/default 2026-12-29T10:00:00+00:00 1\n",
       .leftover = true},
      {.title = "a file that is there but cannot be read is not replaced",
       .where = Where::folder_in_place,
       .session = R"([{"kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"list", "{}", R"({"workspace":"ws-1","layouts":[]})"},
                 {"save", "{}", "layout_failed: <file>: Is a directory"}}},
      {.title = "a layout without savedAt makes the file read as none",
       .before = R"({"workspaces":{"ws-1":{"default":{"windows":[]},"b":{"savedAt":"x","windows":[]}}}})",
       .live = R"([{"id":"t1","kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"list", "{}", R"({"workspace":"ws-1","layouts":[]})"}, {"reset", "{}", no_layout}},
       .verbs = "",
       .unchanged = true},
      {.title = "a window without rect makes the file read as none; other top keys are ignored",
       .before = R"({"v":2,"workspaces":{"ws-1":{"default":{"savedAt":"x","windows":[{"kind":"terminal"}]}}}})",
       .steps = {{"list", "{}", R"({"workspace":"ws-1","layouts":[]})"}},
       .unchanged = true},
      {.title = "no layout of that name for this workspace",
       .before = std::string(kEarlier),
       .steps = {{"reset", R"({"name":" other "})",
                  R"({"workspace":"ws-1","name":"other","placed":[],"opened":["new-1"],"failed":[],"leftAsIs":[]})"},
                 {"reset", R"({"name":"a\"b"})",
                  R"(not_found: no layout named "a\"b" for this workspace; save one with wm.workspace.saveLayout())"}},
       .unchanged = true},
      {.title = "two saved terminals and three live: the first two are placed, the third left as it is",
       .before = R"({"workspaces":{"ws-1":{"default":{"savedAt":"x","windows":[
                  {"kind":"terminal","rect":{"x":10,"y":20,"width":300,"height":200},"z":1},
                  {"kind":"terminal","rect":{"x":40,"y":50,"width":300,"height":200},"z":2,"sticky":true}]}}}})",
       .live = R"([{"id":"t1","kind":"terminal","workspaceId":"ws-1"},{"id":"x","kind":"terminal","workspaceId":"ws-2"},
                   {"id":"t2","kind":"terminal","workspaceId":"ws-1"},{"id":"t3","kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"reset", "{}",
                  R"({"workspace":"ws-1","name":"default","placed":["t1","t2"],"opened":[],"failed":[],"leftAsIs":["t3"]})"}},
       .verbs = "list null\n"
                "gadget.is {\"windowId\":\"t1\"}\n"
                "placeStored {\"windowId\":\"t1\",\"rect\":{\"x\":10.0,\"y\":20.0,\"width\":300.0,\"height\":200.0}}\n"
                "sticky.set {\"windowId\":\"t1\",\"on\":false}\n"
                "gadget.is {\"windowId\":\"t2\"}\n"
                "placeStored {\"windowId\":\"t2\",\"rect\":{\"x\":40.0,\"y\":50.0,\"width\":300.0,\"height\":200.0}}\n"
                "sticky.set {\"windowId\":\"t2\",\"on\":true}\n"
                "focus {\"windowId\":\"t1\"}\n"
                "focus {\"windowId\":\"t2\"}\n"
                "pushState null\n",
       .unchanged = true},
      {.title = "a saved page whose url no live window shows is opened anew",
       .before = R"({"workspaces":{"ws-1":{"default":{"savedAt":"x","windows":[
                  {"kind":"browser","rect":{"x":1,"y":2,"width":3,"height":4},"url":"https://b.test/"},
                  {"kind":"viewer","rect":{"x":1,"y":2,"width":3,"height":4}}]}}}})",
       .live = R"([{"id":"b1","kind":"browser","url":"https://a.test/","workspaceId":"ws-1"},
                   {"id":"v1","kind":"viewer","url":"file:///a","workspaceId":"ws-1"},
                   {"id":"v2","kind":"viewer","workspaceId":"ws-1"}])",
       .steps = {{"reset", "{}",
                  R"({"workspace":"ws-1","name":"default","placed":["v2"],"opened":["new-1"],"failed":[],"leftAsIs":["b1","v1"]})"}},
       .verbs = "list null\n"
                "open {\"kind\":\"browser\",\"url\":\"https://b.test/\"}\n"
                "gadget.is {\"windowId\":\"new-1\"}\n"
                "placeStored {\"windowId\":\"new-1\",\"rect\":{\"x\":1.0,\"y\":2.0,\"width\":3.0,\"height\":4.0}}\n"
                "sticky.set {\"windowId\":\"new-1\",\"on\":false}\n"
                "gadget.is {\"windowId\":\"v2\"}\n"
                "placeStored {\"windowId\":\"v2\",\"rect\":{\"x\":1.0,\"y\":2.0,\"width\":3.0,\"height\":4.0}}\n"
                "sticky.set {\"windowId\":\"v2\",\"on\":false}\n"
                "focus {\"windowId\":\"new-1\"}\n"
                "focus {\"windowId\":\"v2\"}\n"
                "pushState null\n",
       .unchanged = true},
      {.title = "package windows that cannot be opened are failures; the others are still placed",
       .before = R"({"workspaces":{"ws-1":{"default":{"savedAt":"x","windows":[
                  {"kind":"app","rect":{"x":1,"y":1,"width":1,"height":1},"appId":"notes","agent":"claude","role":"lead"},
                  {"kind":"app","rect":{"x":1,"y":1,"width":1,"height":1}},
                  {"kind":"app","rect":{"x":1,"y":1,"width":1,"height":1},"appId":"board"},
                  {"kind":"terminal","rect":{"x":1,"y":1,"width":1,"height":1}}]}}}})",
       .live = R"([{"id":"n1","kind":"app","appId":"notes","agent":"codex","workspaceId":"ws-1"},
                   {"id":"b1","kind":"app","appId":"board","agent":"codex","workspaceId":"ws-1"},
                   {"id":"t1","kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"reset", "{}",
                  R"({"workspace":"ws-1","name":"default","placed":["b1","t1"],"opened":[],"failed":[)"
                  R"({"kind":"app","appId":"notes","agent":"claude","url":null,"reason":")" +
                      std::string(kPackagesMissing) + R"("},)"
                  R"({"kind":"app","appId":null,"agent":null,"url":null,"reason":"an app window with no package"}],)"
                  R"("leftAsIs":["n1"]})"}},
       .unchanged = true},
      {.title = "a live gadget is unfolded unless the record is one; a saved gadget is adopted",
       .before = R"({"workspaces":{"ws-1":{"default":{"savedAt":"x","windows":[
                  {"kind":"editor","rect":{"x":5,"y":5,"width":50,"height":50}},
                  {"kind":"editor","rect":{"x":6,"y":6,"width":60,"height":60},"gadgetNormal":{"x":7,"y":7,"width":70,"height":70}}]}}}})",
       .live = R"([{"id":"g1","kind":"editor","workspaceId":"ws-1"},{"id":"g2","kind":"editor","workspaceId":"ws-1"}])",
       .gadgets = {"g1", "g2"},
       .steps = {{"reset", "{}",
                  R"({"workspace":"ws-1","name":"default","placed":["g1","g2"],"opened":[],"failed":[],"leftAsIs":[]})"}},
       .verbs = "list null\n"
                "gadget.is {\"windowId\":\"g1\"}\n"
                "gadget.set {\"windowId\":\"g1\",\"on\":false}\n"
                "placeStored {\"windowId\":\"g1\",\"rect\":{\"x\":5.0,\"y\":5.0,\"width\":50.0,\"height\":50.0}}\n"
                "sticky.set {\"windowId\":\"g1\",\"on\":false}\n"
                "gadget.is {\"windowId\":\"g2\"}\n"
                "placeStored {\"windowId\":\"g2\",\"rect\":{\"x\":6.0,\"y\":6.0,\"width\":60.0,\"height\":60.0}}\n"
                "gadget.adopt {\"windowId\":\"g2\",\"normal\":{\"x\":7.0,\"y\":7.0,\"width\":70.0,\"height\":70.0}}\n"
                "sticky.set {\"windowId\":\"g2\",\"on\":false}\n"
                "focus {\"windowId\":\"g1\"}\n"
                "focus {\"windowId\":\"g2\"}\n"
                "pushState null\n",
       .unchanged = true},
      {.title = "an empty layout moves nothing; tabs, ephemeral and other workspaces' windows are no candidates",
       .before = R"({"workspaces":{"ws-1":{"default":{"savedAt":"x","windows":[]}}}})",
       .live = R"([{"id":"a","kind":"terminal","workspaceId":"ws-1"},
                   {"id":"tab","kind":"browser","workspaceId":"ws-1","hostId":"b"},
                   {"id":"private","kind":"browser","workspaceId":"ws-1","private":true},
                   {"id":"agents","kind":"browser","workspaceId":"ws-1","owner":"agent:claude"},
                   {"id":"elsewhere","kind":"terminal","workspaceId":"ws-2"},
                   {"id":"b","kind":"browser","workspaceId":"ws-1"}])",
       .steps = {{"reset", "{}",
                  R"({"workspace":"ws-1","name":"default","placed":[],"opened":[],"failed":[],"leftAsIs":["a","b"]})"}},
       .verbs = "list null\npushState null\n",
       .unchanged = true},
      {.title = "a saved layout puts back what it saved, highest in front",
       .session = R"([{"kind":"browser","rect":{"x":9,"y":9,"width":90,"height":90},"z":7,"url":"https://a.test/","workspaceId":"ws-1"},
                      {"kind":"terminal","rect":{"x":8,"y":8,"width":80,"height":80},"z":-2,"workspaceId":"ws-1","tabs":["x"]}])",
       .live = R"([{"id":"b","kind":"browser","url":"https://a.test/","workspaceId":"ws-1"},
                   {"id":"t","kind":"terminal","workspaceId":"ws-1"}])",
       .steps = {{"save", "{}", R"({"workspace":"ws-1","name":"default","windows":2})"},
                 {"reset", "{}",
                  R"({"workspace":"ws-1","name":"default","placed":["t","b"],"opened":[],"failed":[],"leftAsIs":[]})"}},
       .after = "ws-1/default 2026-12-29T10:00:00+00:00 2\n",
       .verbs = "list null\n"
                "gadget.is {\"windowId\":\"t\"}\n"
                "placeStored {\"windowId\":\"t\",\"rect\":{\"x\":8.0,\"y\":8.0,\"width\":80.0,\"height\":80.0}}\n"
                "sticky.set {\"windowId\":\"t\",\"on\":false}\n"
                "gadget.is {\"windowId\":\"b\"}\n"
                "placeStored {\"windowId\":\"b\",\"rect\":{\"x\":9.0,\"y\":9.0,\"width\":90.0,\"height\":90.0}}\n"
                "sticky.set {\"windowId\":\"b\",\"on\":false}\n"
                "focus {\"windowId\":\"t\"}\n"
                "focus {\"windowId\":\"b\"}\n"
                "pushState null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Layouts w;
    fs::path file = w.default_file();
    std::string folder;
    switch (c.where) {
      case Where::home: break;
      case Where::empty_variable: ::setenv(layouts::kPathVariable, "", 1); break;
      case Where::plain_name:
        file = w.root() / "made" / "layouts";
        ::setenv(layouts::kPathVariable, file.c_str(), 1);
        break;
      case Where::folder_in_place: fs::create_directories(file / "kept"); break;
      case Where::under_a_file:
        orvex_testing::write_file(w.root() / "a-file", "x");
        file = w.root() / "a-file" / "below" / "layouts.json";
        folder = file.parent_path().string();
        ::setenv(layouts::kPathVariable, file.c_str(), 1);
        break;
    }
    ASSERT_EQ(layouts::path(), file);
    if (!c.before.empty()) orvex_testing::write_file(file, c.before);
    if (c.leftover) {
      const fs::path temporary = file.native() + ".tmp-Ab12Cd";
      orvex_testing::write_file(temporary, c.before);
      fs::last_write_time(temporary, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    w.set_session(windows_of<PersistedWindow>(c.session));
    w.set_windows(windows_of<WindowInfo>(c.live));
    w.set_gadgets(c.gadgets);

    std::size_t last_step = 0;
    for (const Step& step : c.steps) {
      if (step.command == "advance") {
        w.advance(std::chrono::milliseconds(std::stoi(step.args)));
        continue;
      }
      last_step = w.notices().size();
      std::string expected = step.answer;
      if (const std::size_t at = expected.find("<folder>"); at != std::string::npos) expected.replace(at, 8, folder);
      if (const std::size_t at = expected.find("<file>"); at != std::string::npos) expected.replace(at, 6, file.string());
      EXPECT_EQ(w.run(step.command, step.args), expected) << step.command << " " << step.args;
    }

    if (c.unchanged) {
      EXPECT_EQ(c.before.empty() ? std::string() : orvex_testing::read_file(file), c.before);
      EXPECT_EQ(fs::exists(file), !c.before.empty());
    }
    if (!c.unchanged) EXPECT_EQ(summary(layouts::load()), c.after);
    if (c.verbs) {
      std::string verbs;
      const auto notices = w.notices();
      for (std::size_t i = last_step; i < notices.size(); ++i) verbs += notices[i].verb + " " + notices[i].args + "\n";
      EXPECT_EQ(verbs, *c.verbs);
    }
    // Nothing but the file, its lock and what was kept aside is left beside it.
    const std::string kept_name = file.filename().string() + ".corrupt-20261229T100000Z";
    if (!c.kept.empty()) {
      EXPECT_EQ(orvex_testing::read_file(file.parent_path() / kept_name), c.kept);
    }
    if (fs::is_directory(file.parent_path())) {
      for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == file.filename().string() || name == file.filename().string() + ".lock" ||
                    (!c.kept.empty() && name == kept_name))
            << name;
      }
    }
  }
}

// The file is pretty JSON (two spaces an indent, no newline at the end) in byte order of workspace
// ids and names, each saved window with its named keys first and every other key it had after them.
TEST(LayoutsFile, IsWrittenInOrderAndKeepsEveryKeyOfAWindow) {
  Layouts w;
  w.seed({workspace("ws-1", "one"), workspace("ws-2", "two")}, "ws-2");
  w.set_session(windows_of<PersistedWindow>(
      R"([{"kind":"app","rect":{"x":1.5,"y":2,"width":3,"height":4},"z":2,"appId":"notes","workspaceId":"ws-2",
           "tabs":["a"],"sticky":true},
          {"kind":"terminal","rect":{"x":0,"y":0,"width":1,"height":1},"workspaceId":"ws-2","former":{"n":1}}])"));
  ASSERT_EQ(w.run("save", R"({"name":"b"})"), R"({"workspace":"ws-2","name":"b","windows":2})");
  w.set_session(windows_of<PersistedWindow>(R"([{"kind":"pdf","url":"file:///a.pdf","workspaceId":"ws-2"}])"));
  ASSERT_EQ(w.run("save", R"({"name":"a"})"), R"({"workspace":"ws-2","name":"a","windows":1})");
  EXPECT_EQ(orvex_testing::read_file(w.default_file()), R"({
  "workspaces": {
    "ws-2": {
      "a": {
        "savedAt": "2026-12-29T10:00:00+00:00",
        "windows": [
          {
            "kind": "pdf",
            "rect": {
              "x": 0.0,
              "y": 0.0,
              "width": 100.0,
              "height": 100.0
            },
            "z": 0,
            "url": "file:///a.pdf",
            "workspaceId": "ws-2"
          }
        ]
      },
      "b": {
        "savedAt": "2026-12-29T10:00:00+00:00",
        "windows": [
          {
            "kind": "terminal",
            "rect": {
              "x": 0.0,
              "y": 0.0,
              "width": 1.0,
              "height": 1.0
            },
            "z": 0,
            "workspaceId": "ws-2",
            "former": {
              "n": 1
            }
          },
          {
            "kind": "app",
            "rect": {
              "x": 1.5,
              "y": 2.0,
              "width": 3.0,
              "height": 4.0
            },
            "z": 2,
            "appId": "notes",
            "workspaceId": "ws-2",
            "sticky": true,
            "tabs": [
              "a"
            ]
          }
        ]
      }
    }
  }
})");
}

// The lock entries of /proc/locks on the file: holders and waiters.
struct LockEntries {
  int held = 0;
  int waiting = 0;
};
LockEntries lock_entries(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  const std::string inode = ":" + std::to_string(st.st_ino);
  LockEntries out;
  std::istringstream lines(orvex_testing::read_file("/proc/locks"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    const bool waiting = fields.size() > 1 && fields[1] == "->";
    const std::size_t at = waiting ? 6 : 5;  // "MAJ:MIN:INODE" after the number, kind, mode, access and pid
    if (fields.size() <= at || !fields[at].ends_with(inode)) continue;
    ++(waiting ? out.waiting : out.held);
  }
  return out;
}

// Two processes saving different layouts at the same moment both land: each waits for the file's
// lock, which flock(1) holds until both are waiting, and each then reads what the other wrote.
TEST(LayoutsFile, TwoProcessesSavingAtOnceKeepBoth) {
  Layouts w;
  w.set_session(windows_of<PersistedWindow>(R"([{"kind":"terminal","workspaceId":"ws-1"}])"));
  fs::create_directories(w.default_file().parent_path());
  const fs::path lock = w.default_file().native() + ".lock";

  // flock(1) takes the lock and runs cat, which reads a pipe until the test closes it.
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const auto holder = orvex_process::spawn(
      {.program = "flock", .search_path = true, .args = {lock.string(), "cat"}, .stdin_fd = input[0]});
  ::close(input[0]);
  ASSERT_TRUE(holder) << holder.error().message();
  ASSERT_TRUE(orvex_testing::eventually([&] { return lock_entries(lock).held == 1; }));

  std::vector<pid_t> savers;
  for (const char* name : {"one", "two"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(input[1]);  // cat's end of input is the test's alone
      auto saved = layouts::save(w.host(), std::string(name));
      ::_exit(saved ? 0 : 1);
    }
    savers.push_back(pid);
  }
  EXPECT_TRUE(orvex_testing::eventually([&] { return lock_entries(lock).waiting == 2; }));
  ::close(input[1]);  // cat ends, and flock with it
  for (pid_t pid : savers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_TRUE(orvex_process::wait_for(*holder));
  EXPECT_EQ(summary(layouts::load()),
            "ws-1/one 2026-12-29T10:00:00+00:00 1\nws-1/two 2026-12-29T10:00:00+00:00 1\n");
}

}  // namespace
