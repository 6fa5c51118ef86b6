// The window session on the real program: the windowed `orvex-desktop` on the test's X display
// opens again the windows of the `session.json` it finds at start, keeps the file up to date with
// what changes and saves it when it is told to end; an unreadable file is kept aside; the headless
// program never touches the file.
#include <gtest/gtest.h>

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

constexpr std::string_view kRestoredLine = "[orvex-desktop] session restored: ";

// A browser window of `window.list` or of the file: its url and whether it is pinned.
struct Seen {
  std::string url;
  bool sticky = false;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// The browser windows of a list of window objects ("windows" of `window.list` or of the file), in
// its order.
std::vector<Seen> browsers_of(const Value& holder) {
  std::vector<Seen> seen;
  const Value* windows = holder.find("windows");
  if (windows == nullptr || !windows->is_array()) return seen;
  for (const Value& w : windows->as_array()) {
    const std::string* kind = w.string_at("kind");
    if (kind == nullptr || *kind != "browser") continue;
    const std::string* url = w.string_at("url");
    const Value* sticky = w.find("sticky");
    seen.push_back({url != nullptr ? *url : std::string(), sticky != nullptr && *sticky == Value(true)});
  }
  return seen;
}

// The id of the first window of `window.list` whose url is `url`, empty when there is none.
std::string id_of(const Value& listed, std::string_view url) {
  const Value* windows = listed.find("windows");
  if (windows == nullptr || !windows->is_array()) return {};
  for (const Value& w : windows->as_array()) {
    const std::string* at = w.string_at("url");
    if (at != nullptr && *at == url) return *w.string_at("id");
  }
  return {};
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

  orvex_testing::TempDir dir_{"orvex-session"};
  std::optional<orvex_testing::Launch> launch_;
  int port_ = 0;
};

// Two saved browser windows, one pinned, come back at start; a change reaches the file through the
// autosave, a SIGTERM writes the file again and the next start restores it, and a headless run
// afterwards leaves the file as it was.
TEST_F(SessionProgramTest, RestoresTheSavedWindowsKeepsTheFileAndTheHeadlessRunLeavesIt) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "a.html", "<!doctype html><title>a</title><p>a</p>");
  orvex_testing::write_file(nginx.root() / "b.html", "<!doctype html><title>b</title><p>b</p>");
  const std::string a = nginx.url("/a.html");
  const std::string b = nginx.url("/b.html");
  orvex_testing::write_file(
      session(), R"({"version": 2, "windows": [)"
                 R"({"kind": "browser", "rect": {"x": 120, "y": 140, "width": 640, "height": 480}, "z": 0, "url": )" +
                     orvex_json::quoted(a) +
                     R"(}, {"kind": "browser", "rect": {"x": 300, "y": 200, "width": 600, "height": 400}, "z": 1, "url": )" +
                     orvex_json::quoted(b) + R"(, "sticky": true}]})");

  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(await_guide());
  EXPECT_EQ(browsers_of(list()), (std::vector<Seen>{{a, false}, {b, true}}));
  const std::string out = launch_->out();
  const std::size_t line = out.find(kRestoredLine);
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_NE(out.find(R"("restored":2)", line), std::string::npos) << out;

  // A change is in the file a moment later, without asking for a save.
  const std::string a_id = id_of(list(), a);
  ASSERT_FALSE(a_id.empty());
  const Value pinned = call("window.sticky", R"({"windowId": )" + orvex_json::quoted(a_id) + R"(, "on": true})");
  ASSERT_EQ(result_of(pinned).find("sticky") != nullptr ? *result_of(pinned).find("sticky") : Value(), Value(true))
      << orvex_json::to_string(pinned);
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return browsers_of(file_json(session())) == std::vector<Seen>{{a, true}, {b, true}}; }))
      << orvex_json::to_string(file_json(session()));

  // The shutdown writes the windows as they are.
  fs::remove(session());
  stop();
  EXPECT_EQ(browsers_of(file_json(session())), (std::vector<Seen>{{a, true}, {b, true}}))
      << orvex_json::to_string(file_json(session()));

  // The next start brings back what the last one saved.
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(await_guide());
  EXPECT_EQ(browsers_of(list()), (std::vector<Seen>{{a, true}, {b, true}}));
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
  EXPECT_NE(launch_->err().find("[orvex-desktop] ignoring unreadable session: "), std::string::npos) << launch_->err();
  EXPECT_EQ(launch_->out().find(kRestoredLine), std::string::npos) << launch_->out();
  stop();
}

}  // namespace
