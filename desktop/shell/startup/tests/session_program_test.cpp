// The window session on the real program: the windowed `orvex-desktop` on the test's X display
// opens again the windows of the `session.json` it finds at start, keeps the file up to date with
// what changes and saves it when it is told to end; an unreadable file is kept aside; the headless
// program never touches the file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;
using orvex_startup_testing::flag_at;

constexpr std::string_view kRestoredLine = "[orvex-desktop] session restored: ";

// A top-level browser window of `window.list` or of the file: its url (in `window.list` a window
// hosting tabs shows the page of its active member), whether it is pinned and its workspace.
struct Seen {
  std::string url;
  bool sticky = false;
  std::string workspace;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// The text at `key` of an object, empty when it is not there.
// The unsigned number at `key` of an object, 0 when it is not there.
std::uint64_t number_at(const Value& object, std::string_view key) {
  const Value* number = object.is_object() ? object.find(key) : nullptr;
  return number != nullptr ? static_cast<std::uint64_t>(number->to_i64().value_or(0)) : 0;
}

// The top-level browser windows of a list of window objects ("windows" of `window.list` or of the
// file), in its order; tabs hosted by another window are left out.
std::vector<Seen> browsers_of(const Value& holder) {
  std::vector<Seen> seen;
  const Value* windows = holder.is_object() ? holder.find("windows") : nullptr;
  if (windows == nullptr || !windows->is_array()) return seen;
  for (const Value& w : windows->as_array()) {
    if (text_at(w, "kind") != "browser" || !text_at(w, "hostId").empty()) continue;
    seen.push_back({text_at(w, "url"), flag_at(w, "sticky"), text_at(w, "workspaceId")});
  }
  // By url: the windows' order follows their stacking, which focus changes while the guide comes
  // and goes, and is not what these tests look at.
  std::ranges::sort(seen, {}, &Seen::url);
  return seen;
}

// The first window object of `holder`'s "windows" whose url is `url`, null when there is none.
Value window_at(const Value& holder, std::string_view url) {
  const Value* windows = holder.is_object() ? holder.find("windows") : nullptr;
  if (windows == nullptr || !windows->is_array()) return Value();
  for (const Value& w : windows->as_array()) {
    if (text_at(w, "url") == url && text_at(w, "hostId").empty()) return w;
  }
  return Value();
}

// The first window object of `holder`'s "windows" that hosts tabs, null when there is none.
Value tab_host(const Value& holder) {
  const Value* windows = holder.is_object() ? holder.find("windows") : nullptr;
  if (windows == nullptr || !windows->is_array()) return Value();
  for (const Value& w : windows->as_array()) {
    const Value* tabs = w.find("tabs");
    if (tabs != nullptr && tabs->is_array() && !tabs->as_array().empty()) return w;
  }
  return Value();
}

// One member of a tab strip: its page and whether it is the one shown.
struct Member {
  std::string url;
  bool active = false;
  friend bool operator==(const Member&, const Member&) = default;
};
using Strip = std::vector<Member>;

// The strip of a `tabs.list` answer, in its order.
Strip strip_of_list(const Value& listed) {
  Strip strip;
  const Value* tabs = listed.is_object() ? listed.find("tabs") : nullptr;
  if (tabs == nullptr || !tabs->is_array()) return strip;
  for (const Value& tab : tabs->as_array()) strip.push_back({text_at(tab, "url"), flag_at(tab, "active")});
  return strip;
}

// The id of the member of a `tabs.list` answer showing `url`, empty when there is none.
std::string tab_id_of(const Value& listed, std::string_view url) {
  const Value* tabs = listed.is_object() ? listed.find("tabs") : nullptr;
  if (tabs == nullptr || !tabs->is_array()) return {};
  for (const Value& tab : tabs->as_array()) {
    if (text_at(tab, "url") == url) return text_at(tab, "id");
  }
  return {};
}

// The strip the file keeps for the window saved with `url`: its "tabs" with the window itself put
// back at "hostAt", the member at "active" shown.
Strip strip_of_file(const Value& file, std::string_view url) {
  const Value saved = window_at(file, url);
  if (!saved.is_object()) return {};
  Strip strip;
  if (const Value* tabs = saved.find("tabs"); tabs != nullptr && tabs->is_array()) {
    for (const Value& tab : tabs->as_array()) strip.push_back({text_at(tab, "url"), false});
  }
  strip.insert(strip.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(number_at(saved, "hostAt"), strip.size())),
               Member{std::string(url), false});
  if (const std::uint64_t active = number_at(saved, "active"); active < strip.size()) strip[active].active = true;
  return strip;
}

// Whether `window.list` holds the first-run guide: start-up opens it after the restore.
bool has_guide(const Value& listed) {
  const Value* windows = listed.find("windows");
  if (windows == nullptr || !windows->is_array()) return false;
  for (const Value& w : windows->as_array()) {
    const std::string* kind = w.string_at("kind");
    if (kind != nullptr && *kind == "onboarding") return true;
  }
  return false;
}

// The file as JSON, null when it is missing or does not read.
Value file_json(const fs::path& path) {
  auto text = orvex_fs::read_file(path);
  if (!text) return Value();
  auto parsed = orvex_json::read(*text);
  return parsed ? std::move(*parsed) : Value();
}

class SessionProgramTest : public orvex_startup_testing::WindowTest {
 protected:
  SessionProgramTest() { fs::create_directories(profile()); }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path profile() const { return home() / ".orvex-desktop"; }
  fs::path session() const { return profile() / "session.json"; }
  fs::path settings() const { return profile() / "settings.json"; }

  // Starts the program (windowed or headless) on this test's HOME and waits for its port.
  void start(bool display) {
    orvex_testing::LaunchOptions options = orvex_startup_testing::windowed(dir_, true);
    options.display = display;
    launch_.emplace(ORVEX_DESKTOP_BINARY, home(), options);
    const std::optional<int> port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = *port;
  }
  // Waits until start-up has restored what there was and opened the first-run guide after it.
  void await_guide() const {
    ASSERT_TRUE(orvex_testing::eventually([&] { return has_guide(list()); }, kWindowDeadline))
        << launch_->err() << orvex_json::to_string(list());
  }
  void stop() {
    EXPECT_TRUE(launch_->stop()) << launch_->err();
  }

  Value call(std::string_view cmd, std::string_view args = "{}") const {
    return orvex_startup_testing::command(
        port_, R"({"cmd": )" + orvex_json::quoted(cmd) + R"(, "args": )" + std::string(args) + "}");
  }
  Value list() const { return result_of(call("window.list")); }
  // `tabs.list` of the window `host_id`.
  Value tabs(std::string_view host_id) const {
    return result_of(call("tabs.list", R"({"hostId": )" + orvex_json::quoted(host_id) + "}"));
  }
  Strip strip(std::string_view host_id) const { return strip_of_list(tabs(host_id)); }

  orvex_testing::TempDir dir_{"orvex-session"};
  std::optional<orvex_testing::Launch> launch_;
  int port_ = 0;
};

// Two saved browser windows come back at start: one of three tabs showing the last, one pinned in
// the other workspace. A pin and a tab moved over the port are in the file when they are answered, a
// SIGTERM writes the file again and the next start restores it, strip order included, and a
// headless run afterwards leaves the file as it was.
TEST_F(SessionProgramTest, RestoresTheSavedWindowsKeepsTheFileAndTheHeadlessRunLeavesIt) {
  orvex_testing::Nginx nginx;
  for (const char* page : {"a", "b", "c", "d"}) {
    orvex_testing::write_file(nginx.root() / (std::string(page) + ".html"),
                              std::string("<!doctype html><title>") + page + "</title><p>" + page + "</p>");
  }
  const std::string a = nginx.url("/a.html");
  const std::string b = nginx.url("/b.html");
  const std::string c = nginx.url("/c.html");
  const std::string d = nginx.url("/d.html");
  // The workspaces the windows were saved in; the first is the one shown.
  orvex_testing::write_file(settings(), R"({"activeWorkspace": "ws-1", "workspaces": [)"
                                        R"({"id": "ws-1", "name": "one", "sources": []},)"
                                        R"({"id": "ws-2", "name": "two", "sources": []}]})");
  // The window of a holds b and c after it and shows c; d is pinned and belongs to ws-2.
  orvex_testing::write_file(
      session(), R"({"version": 2, "windows": [)"
                 R"({"kind": "browser", "rect": {"x": 120, "y": 140, "width": 640, "height": 480}, "z": 0, "url": )" +
                     orvex_json::quoted(a) + R"(, "workspaceId": "ws-1", "tabs": [{"kind": "browser", "url": )" +
                     orvex_json::quoted(b) + R"(}, {"kind": "browser", "url": )" + orvex_json::quoted(c) +
                     R"(}], "active": 2}, {"kind": "browser", "rect": {"x": 300, "y": 200, "width": 600, "height": 400}, "z": 1, "url": )" +
                     orvex_json::quoted(d) + R"(, "workspaceId": "ws-2", "sticky": true}]})");
  const Strip three{{a, false}, {b, false}, {c, true}};

  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(await_guide());
  Value listed = list();
  EXPECT_EQ(browsers_of(listed), (std::vector<Seen>{{c, false, "ws-1"}, {d, true, "ws-2"}}))
      << orvex_json::to_string(listed);
  // The restore went back to the workspace shown before it, where the tabbed window is.
  EXPECT_TRUE(flag_at(tab_host(listed), "visible")) << orvex_json::to_string(listed);
  // The program's output reaches its file through a forwarding thread: the line may come a moment
  // after the guide.
  std::string out;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    out = launch_->out();
    return out.find(kRestoredLine) != std::string::npos;
  })) << out;
  const std::size_t line = out.find(kRestoredLine);
  EXPECT_NE(out.find(R"("restored":2,"skipped":[])", line), std::string::npos) << out;
  const std::string host_id = text_at(tab_host(listed), "id");
  ASSERT_FALSE(host_id.empty()) << orvex_json::to_string(listed);
  EXPECT_EQ(strip(host_id), three);

  // A pin and a tab moved to the front, without asking for a save.
  const Value pinned = call("window.sticky", R"({"windowId": )" + orvex_json::quoted(host_id) + R"(, "on": true})");
  ASSERT_TRUE(flag_at(result_of(pinned), "sticky")) << orvex_json::to_string(pinned);
  const std::string c_id = tab_id_of(tabs(host_id), c);
  ASSERT_FALSE(c_id.empty());
  const Value moved = call("tabs.move", R"({"tabId": )" + orvex_json::quoted(c_id) + R"(, "index": 0})");
  ASSERT_EQ(number_at(result_of(moved), "index"), 0u) << orvex_json::to_string(moved);
  const std::vector<Seen> changed{{a, true, "ws-1"}, {d, true, "ws-2"}};
  const Strip reordered{{c, true}, {a, false}, {b, false}};
  EXPECT_EQ(strip(host_id), reordered);
  // Both answers told of their change: it is on disk by the time they came.
  EXPECT_EQ(browsers_of(file_json(session())), changed) << orvex_json::to_string(file_json(session()));
  EXPECT_EQ(strip_of_file(file_json(session()), a), reordered) << orvex_json::to_string(file_json(session()));

  // The shutdown writes the windows as they are.
  fs::remove(session());
  stop();
  EXPECT_EQ(browsers_of(file_json(session())), changed) << orvex_json::to_string(file_json(session()));
  EXPECT_EQ(strip_of_file(file_json(session()), a), reordered) << orvex_json::to_string(file_json(session()));

  // The next start brings back what the last one saved.
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(await_guide());
  listed = list();
  EXPECT_EQ(browsers_of(listed), (std::vector<Seen>{{c, true, "ws-1"}, {d, true, "ws-2"}}))
      << orvex_json::to_string(listed);
  EXPECT_EQ(strip(text_at(tab_host(listed), "id")), reordered);
  stop();

  // Without a display nothing is restored and nothing saved: the file is byte for byte the same.
  const auto before = orvex_fs::read_file(session());
  ASSERT_TRUE(before.has_value());
  const std::size_t said = launch_->out().size();  // both runs write to the one output file
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(await_guide());
  EXPECT_EQ(browsers_of(list()), std::vector<Seen>{});
  stop();
  EXPECT_EQ(orvex_fs::read_file(session()), before);
  EXPECT_EQ(launch_->out().find(kRestoredLine, said), std::string::npos) << launch_->out();
}

// A move the port answered is in the file when the program is killed right after the answer; the
// restored windows' own changes were left to the autosave, which wrote them once.
TEST_F(SessionProgramTest, AMoveThatWasAnsweredSurvivesAKillRightAfterTheAnswer) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "a.html", "<!doctype html><title>a</title><p>a</p>");
  const std::string a = nginx.url("/a.html");
  orvex_testing::write_file(settings(), R"({"activeWorkspace": "ws-1", "workspaces": [)"
                                        R"({"id": "ws-1", "name": "one", "sources": []}]})");
  // Written compact: the program writes it indented, so a changed text is the program's save.
  const std::string saved = R"({"version":2,"windows":[{"kind":"browser","rect":{"x":120,"y":140,"width":640,"height":480},"z":0,"url":)" +
                            orvex_json::quoted(a) + R"(,"workspaceId":"ws-1"}]})";
  orvex_testing::write_file(session(), saved);

  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(await_guide());
  // The session is kept once the autosave runs: the restore marked it changed, so its first turn
  // writes the file.
  ASSERT_TRUE(orvex_testing::eventually([&] { return orvex_fs::read_file(session()).value_or(saved) != saved; },
                                        kWindowDeadline))
      << launch_->err();
  const std::string id = text_at(window_at(list(), a), "id");
  ASSERT_FALSE(id.empty()) << orvex_json::to_string(list());
  const Value moved = call("window.move", R"({"windowId": )" + orvex_json::quoted(id) + R"(, "x": 333, "y": 222})");
  ASSERT_TRUE(flag_at(moved, "ok")) << orvex_json::to_string(moved);
  ASSERT_EQ(::kill(launch_->pid(), SIGKILL), 0);
  launch_->wait_exit();
  const Value file = file_json(session());
  const Value rect = window_at(file, a).is_object() ? *window_at(file, a).find("rect") : Value();
  ASSERT_TRUE(rect.is_object()) << orvex_json::to_string(file);
  EXPECT_EQ(rect.find("x")->to_f64(), 333.0) << orvex_json::to_string(file);
  EXPECT_EQ(rect.find("y")->to_f64(), 222.0) << orvex_json::to_string(file);
}

// A file that does not read as a session is kept aside as it was, nothing is restored, and the
// program goes on.
TEST_F(SessionProgramTest, KeepsAnUnreadableFileAsideAndRestoresNothing) {
  constexpr std::string_view kGarbage = "{\"windows\": [ not a session";
  orvex_testing::write_file(session(), std::string(kGarbage));

  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(await_guide());
  EXPECT_EQ(browsers_of(list()), std::vector<Seen>{});
  std::vector<fs::path> aside;
  for (const fs::directory_entry& entry : fs::directory_iterator(profile())) {
    if (entry.path().filename().string().starts_with("session.json.corrupt-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(orvex_fs::read_file(aside[0]), std::string(kGarbage));
  // The program's standard error reaches its file through the log's capture thread: waited for.
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return launch_->err().find("[orvex-desktop] ignoring unreadable session: ") != std::string::npos;
  })) << launch_->err();
  EXPECT_EQ(launch_->out().find(kRestoredLine), std::string::npos) << launch_->out();
  stop();
}

}  // namespace
