// Updates, shutdown and the factory reset on the real program, headless:
// - a plain command-port client may read the reset plan but not check for or install updates, nor
//   reset;
// - `system.shutdown` answers before the program ends its clean-up and exits 0;
// - a factory reset on the isolated test route removes what the plan listed, restarts, and the old
//   process writes nothing back;
// - a factory reset of a used profile leaves, after the new start, what a fresh start leaves;
// - a factory reset stops a package that writes its store every 2 ms, and nothing of it comes
//   back; one that meets a shutdown says it does not restart;
// - a factory reset while chats are sent and a SourceBook reads a long PDF removes everything,
//   round after round, and the memory opens after it and keeps what is said next;
// - an installed 1.0.0 (an install folder holding a copy of the program) installs a signed 1.1.0
//   served by nginx, the new program answers from the same folder, and the old tree and the
//   hand-over record are gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/startup/tests/fake_provider.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/alive.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "libs/testing/launch.h"
#include "libs/testing/minisign.h"
#include "libs/testing/nginx.h"
#include "libs/testing/pdf_fixture.h"
#include "libs/platform/text/base64.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::read_file;
using orvex_testing::write_file;

std::string text_at(const Value& v, std::string_view key) {
  const Value* found = v.is_object() ? v.as_object().find(key) : nullptr;
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

// The pid and port the endpoint file names now.
std::optional<std::pair<std::uint64_t, std::uint16_t>> endpoint_of(const fs::path& profile) {
  auto document = orvex_json::read(read_file(profile / "command-api.json"));
  if (!document || !document->is_object()) return std::nullopt;
  const Value* pid = document->as_object().find("pid");
  const Value* port = document->as_object().find("port");
  if (pid == nullptr || port == nullptr || !pid->to_u64() || !port->to_u64()) return std::nullopt;
  return std::pair{*pid->to_u64(), static_cast<std::uint16_t>(*port->to_u64())};
}

// A process that is not this test's child: ended by pid once the test is done, and by the
// launcher's std::terminate handler when the test ends so.
struct KillAtEnd {
  std::optional<pid_t> pid;
  void set(pid_t successor) {
    pid = successor;
    orvex_testing::end_with_the_test(successor);
  }
  void reset() {
    if (pid) orvex_testing::forget(*pid);
    pid.reset();
  }
  ~KillAtEnd() {
    if (pid) ::kill(*pid, SIGKILL);
    reset();
  }
};

// The program of the current endpoint file, once it is not `old`: its pid and port.
std::pair<std::uint64_t, std::uint16_t> successor_of(const orvex_testing::Launch& launch, KillAtEnd& kill) {
  std::optional<std::pair<std::uint64_t, std::uint16_t>> now;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    now = endpoint_of(launch.profile());
    return now && now->first != static_cast<std::uint64_t>(launch.pid());
  }, std::chrono::seconds(60)));
  if (!now) return {0, 0};
  kill.set(static_cast<pid_t>(now->first));
  return *now;
}

orvex_testing::LaunchOptions on_test_route(const fs::path& home) {
  write_file(home / ".orvex-desktop" / "isolated-test-profile", "");
  return orvex_testing::LaunchOptions{.env = {{"ORVEX_ISOLATED_TEST_ROUTE", "1"}}};
}

// The program still makes its folders as it settles after the start, which changes the plan: a
// token that went stale meanwhile is refused, and the person looks again. The reset's answer.
Value reset_as_planned(std::uint16_t port, std::string_view confirm = "reset") {
  Value done;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    const std::string token = text_at(orvex_testing::command_result(port, "system.resetPlan", "{}"), "token");
    const Value answer = orvex_testing::command(port, "system.factoryReset",
                                                std::string(R"({"confirm":")") + std::string(confirm) +
                                                    R"(","plan":")" + token + R"("})");
    const Value* result = answer.is_object() ? answer.find("result") : nullptr;
    if (result != nullptr) done = *result;
    return result != nullptr;
  }));
  return done;
}

// Whether the process has ended: gone, or a zombie nobody reaped yet.
bool ended(pid_t pid) {
  if (!orvex_process::alive(pid)) return true;
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// A test that ends by std::terminate, as one did with a sending thread left running, runs no
// destructor: its program is still told of and killed, and does not outlive it.
TEST(UpdateProgramTest, AProgramTestThatEndsByTerminateEndsItsProgram) {
  orvex_testing::TempDir dir("orvex-update-terminate");
  const fs::path home = dir.path() / "home";
  EXPECT_DEATH(
      {
        orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home);
        if (!launch.port()) std::_Exit(3);
        std::thread left_running([] {});
      },
      "the test ended by std::terminate; killing orvex-desktop pid [0-9]+ \\(HOME .*home\\)");
  const auto endpoint = endpoint_of(home / ".orvex-desktop");
  ASSERT_TRUE(endpoint.has_value());
  const auto pid = static_cast<pid_t>(endpoint->first);
  EXPECT_TRUE(orvex_testing::eventually([&] { return ended(pid); }));
  if (!ended(pid)) ::kill(pid, SIGKILL);
}

TEST(UpdateProgramTest, APlainClientMayReadTheResetPlanOnly) {
  orvex_testing::TempDir dir("orvex-update-callers");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home");
  const auto port = launch.port();
  ASSERT_TRUE(port);
  for (const char* name : {"system.checkForUpdates", "system.installUpdate", "system.factoryReset"}) {
    const Value answer = orvex_testing::command(*port, name, R"({"confirm":"reset"})");
    EXPECT_EQ(text_at(*answer.find("error"), "code"), "consent_is_the_persons") << name;
  }
  const Value plan = orvex_testing::command_result(*port, "system.resetPlan", "{}");
  EXPECT_EQ(text_at(plan.as_object().find("items")->as_array().front(), "label"), "Settings");
  EXPECT_EQ(text_at(plan, "token").size(), 16u);
  EXPECT_TRUE(fs::exists(launch.profile() / "settings.json"));

  const Value shutting = orvex_testing::command_result(*port, "system.shutdown", "{}");
  EXPECT_EQ(*shutting.find("shuttingDown"), Value(true));
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(launch.log().find("cleanup: done"), std::string::npos);
}

TEST(UpdateProgramTest, AFactoryResetRemovesThePlansItemsAndRestartsWithoutWritingThemBack) {
  orvex_testing::TempDir dir("orvex-update-reset");
  const fs::path home = dir.path() / "home";
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home, on_test_route(home));
  const auto port = launch.port();
  ASSERT_TRUE(port);
  write_file(launch.profile() / "chat.json", "[]");
  write_file(launch.profile() / "session.json", "{}");

  EXPECT_EQ(text_at(*orvex_testing::command(*port, "system.factoryReset", R"({"confirm":"Reset"})").find("error"), "code"),
            "invalid_args");
  EXPECT_EQ(text_at(*orvex_testing::command(*port, "system.factoryReset",
                                            R"({"confirm":"reset","plan":"0000000000000000"})").find("error"),
                    "code"),
            "plan_changed");
  EXPECT_TRUE(fs::exists(launch.profile() / "chat.json"));

  const Value done = reset_as_planned(static_cast<std::uint16_t>(*port), " reset ");
  ASSERT_TRUE(done.find("restarting") != nullptr);
  EXPECT_EQ(*done.find("restarting"), Value(true));
  std::vector<std::string> removed;
  for (const Value& label : done.find("removed")->as_array()) removed.push_back(label.as_string());
  EXPECT_NE(std::find(removed.begin(), removed.end(), "Conversation history"), removed.end());
  EXPECT_NE(std::find(removed.begin(), removed.end(), "Window arrangement"), removed.end());

  // The old process ends and a new one answers; nothing the old one held came back.
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  KillAtEnd successor;
  const auto now = successor_of(launch, successor);
  ASSERT_TRUE(successor.pid.has_value());
  EXPECT_EQ(*orvex_testing::command_result(now.second, "system.ping", "{}").find("pong"), Value(true));
  EXPECT_FALSE(fs::exists(launch.profile() / "chat.json"));
  EXPECT_FALSE(fs::exists(launch.profile() / "session.json"));
}

// What a profile holds, by relative path; the memory's own folder, named by a new id at every
// first start, stands as "<memory>".
std::set<std::string> shape(const fs::path& profile) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator at(profile, ec), end; !ec && at != end; at.increment(ec)) {
    std::string relative;
    bool memory = false;
    for (const fs::path& part : fs::relative(at->path(), profile)) {
      relative += relative.empty() ? "" : "/";
      relative += memory ? std::string("<memory>") : part.string();
      memory = part == "memories";
    }
    out.insert(relative);
  }
  return out;
}

// The files of the profile holding `text`.
std::vector<std::string> holding(const fs::path& profile, std::string_view text) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator at(profile, ec), end; !ec && at != end; at.increment(ec)) {
    if (at->is_regular_file() && read_file(at->path()).find(text) != std::string::npos)
      out.push_back(fs::relative(at->path(), profile).string());
  }
  return out;
}

// A start that has opened the memory and the SourceBooks library.
void settled(std::uint16_t port, const fs::path& profile) {
  EXPECT_TRUE(orvex_testing::eventually([&] {
    const Value books = orvex_testing::command(port, "sourcebook.books", "{}");
    return books.find("result") != nullptr &&
           fs::exists(profile / "memory_engine" / "coordination" / "session_writer" / "orvex-memory" /
                      "desktop.running.lock");
  }));
}

// The test route, with no embedding model fetched from anywhere.
orvex_testing::LaunchOptions without_models(const fs::path& home) {
  orvex_testing::LaunchOptions o = on_test_route(home);
  o.env.emplace_back("ORVEX_SOURCEBOOKS_MODEL_HUB", "http://127.0.0.1:9");
  return o;
}

// The port of a launch once it has settled; 0 when it answers on none.
std::uint16_t settled_port(orvex_testing::Launch& launch) {
  const auto port = launch.port();
  if (!port) return 0;
  const auto at = static_cast<std::uint16_t>(*port);
  settled(at, launch.profile());
  return at;
}

// A reset of the launched program that removes all it lists; the program ends, and its successor
// answers once it has settled: its port (`successor` ends it when the test is done).
std::uint16_t reset_and_follow(orvex_testing::Launch& launch, std::uint16_t port, KillAtEnd& successor) {
  const Value done = reset_as_planned(port);
  EXPECT_TRUE(done.find("failed") != nullptr && done.find("failed")->as_array().empty()) << orvex_json::to_string(done);
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto now = successor_of(launch, successor);
  if (!successor.pid) return 0;
  settled(now.second, launch.profile());
  return now.second;
}

// Shuts the successor down in order and waits until it has ended.
void shut_down(KillAtEnd& successor, std::uint16_t port) {
  EXPECT_EQ(*orvex_testing::command_result(port, "system.shutdown", "{}").find("shuttingDown"), Value(true));
  ASSERT_TRUE(orvex_testing::eventually([&] { return !orvex_process::alive(*successor.pid); }));
  successor.reset();
}

// A profile that was used (a conversation the memory keeps, a SourceBook of its own) and then
// reset holds, once the new start has settled and ended, nothing a fresh start does not hold.
TEST(UpdateProgramTest, AFactoryResetOfAUsedProfileLeavesWhatAFreshStartLeaves) {
  orvex_testing::TempDir dir("orvex-update-used-reset");
  orvex_testing::ScriptedServer server;
  orvex_testing::FakeModelEndpoint endpoint(server);
  endpoint.chat("<say>Noted.</say><stop/>");

  std::set<std::string> fresh;
  {
    const fs::path home = dir.path() / "fresh";
    orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home, without_models(home));
    const auto port = launch.port();
    ASSERT_TRUE(port);
    settled(static_cast<std::uint16_t>(*port), launch.profile());
    EXPECT_TRUE(launch.stop()) << launch.err();
    fresh = shape(launch.profile());
  }
  ASSERT_TRUE(fresh.contains("memory_engine/store/memories/<memory>/dag.jsonl"));

  const fs::path home = dir.path() / "used";
  ASSERT_EQ(orvex_desktop::testing::use_fake_provider(home / ".orvex-desktop", server), "");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home, without_models(home));
  const std::uint16_t at = settled_port(launch);
  ASSERT_NE(at, 0);
  const Value said = orvex_testing::command(at, "chat.send", R"({"message":"my otter is called Pebblequist"})");
  ASSERT_TRUE(said.find("result") != nullptr) << orvex_json::to_string(said);
  orvex_testing::command_result(at, "sourcebook.create", R"({"name":"Otter notes"})");
  ASSERT_TRUE(orvex_testing::eventually([&] { return !holding(launch.profile(), "Pebblequist").empty(); }));
  const std::set<std::string> used = shape(launch.profile());
  ASSERT_FALSE(std::includes(fresh.begin(), fresh.end(), used.begin(), used.end()));  // the book's folder

  KillAtEnd successor;
  const std::uint16_t now = reset_and_follow(launch, at, successor);
  ASSERT_TRUE(successor.pid.has_value());
  shut_down(successor, now);

  std::vector<std::string> extra;
  for (const std::string& path : shape(launch.profile())) {
    if (!fresh.contains(path)) extra.push_back(path);
  }
  EXPECT_EQ(extra, std::vector<std::string>{});
  EXPECT_EQ(holding(launch.profile(), "Pebblequist"), std::vector<std::string>{});
  EXPECT_EQ(holding(launch.profile(), "Otter notes"), std::vector<std::string>{});
}

// A package that keeps a checkpoint and writes its store every 2 ms once started, and reads both
// back.
std::string writer_package(const fs::path& root) {
  const auto written = orvex_testing::packages::write(root, "writer", R"(let n = 0;
app.define({
  commands: {
    start: () => {
      const at = app.checkpoints.read("progress").revision;
      app.checkpoints.append("progress", at, { kept: "the old profile's words" });
      setInterval(() => { n += 1; app.store.set({ kept: "the old profile's words", n }); }, 2);
      return { started: true };
    },
    read: () => ({ store: app.store.get(), checkpoint: app.checkpoints.read("progress") }),
  },
});
)",
                                                      orvex_testing::packages::members_of(
                                                          R"({"scope": "global", "commands": {"start": {}, "read": {}}})"));
  EXPECT_TRUE(written) << written.error().message;
  return orvex_json::to_string(Value(Object{{"path", Value((root / "writer").string())}}));
}

// A factory reset while a package writes its store every 2 ms: the package is stopped before
// anything is removed and writes nothing afterwards, neither its store nor a record of its end in
// the diagnostics; installed again after the restart, it finds no old data, its checkpoint
// included.
TEST(UpdateProgramTest, AFactoryResetStopsTheWritingPackagesAndNothingOfTheOldProfileComesBack) {
  orvex_testing::TempDir dir("orvex-update-writer-reset");
  const fs::path home = dir.path() / "home";
  const std::string install = writer_package(dir.path() / "src");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home, without_models(home));
  const std::uint16_t at = settled_port(launch);
  ASSERT_NE(at, 0);
  ASSERT_TRUE(orvex_testing::command(at, "app.install", install).find("result") != nullptr);
  const Value started = orvex_testing::command(at, "apps.writer.start", "{}");
  ASSERT_TRUE(started.find("result") != nullptr) << orvex_json::to_string(started);
  const fs::path store = launch.profile() / "state" / "writer" / "state.json";
  ASSERT_TRUE(orvex_testing::eventually([&] { return read_file(store).find("old profile") != std::string::npos; }));
  ASSERT_TRUE(fs::exists(launch.profile() / "app-data"));
  const Value plan = orvex_testing::command_result(at, "system.resetPlan", "{}");
  EXPECT_NE(orvex_json::to_string(plan).find(orvex_json::to_string(Value((launch.profile() / "app-data").string()))),
            std::string::npos) << orvex_json::to_string(plan);

  KillAtEnd successor;
  const std::uint16_t now = reset_and_follow(launch, at, successor);
  ASSERT_TRUE(successor.pid.has_value());
  // The old process has ended: whatever it left is there now.
  EXPECT_FALSE(fs::exists(launch.profile() / "state" / "writer"));
  EXPECT_FALSE(fs::exists(launch.profile() / "app-data"));
  EXPECT_EQ(holding(launch.profile(), "old profile's words"), std::vector<std::string>{});
  EXPECT_EQ(holding(launch.profile() / "diagnostics", "writer"), std::vector<std::string>{});

  ASSERT_TRUE(orvex_testing::command(now, "app.install", install).find("result") != nullptr);
  const Value read = orvex_testing::command(now, "apps.writer.read", "{}");
  ASSERT_TRUE(read.find("result") != nullptr) << orvex_json::to_string(read);
  EXPECT_EQ(orvex_json::to_string(read).find("old profile"), std::string::npos) << orvex_json::to_string(read);
  EXPECT_NE(orvex_json::to_string(read).find(R"("checkpoint":{"revision":0,)"), std::string::npos)
      << orvex_json::to_string(read);
  shut_down(successor, now);
}

// A factory reset that comes while the program shuts down answers that it does not restart; the
// program ends as the shutdown said.
TEST(UpdateProgramTest, AFactoryResetDuringAShutdownSaysItDoesNotRestart) {
  orvex_testing::TempDir dir("orvex-update-reset-shutdown");
  const fs::path home = dir.path() / "home";
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home, on_test_route(home));
  const auto port = launch.port();
  ASSERT_TRUE(port);
  EXPECT_EQ(*orvex_testing::command_result(*port, "system.shutdown", "{}").find("shuttingDown"), Value(true));
  const Value done = orvex_testing::command(*port, "system.factoryReset", R"({"confirm":"reset"})");
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The program may have gone before the reset reached it; a reset that was answered says what
  // happened.
  if (const Value* result = done.find("result")) {
    EXPECT_EQ(*result->find("restarting"), Value(false)) << orvex_json::to_string(done);
  }
}

// The chat's history as the program shows it.
std::string history_of(std::uint16_t port) {
  return orvex_json::to_string(orvex_testing::command_result(port, "chat.history", "{}"));
}

// A thread that sends to the program until it is finished: `finish` tells it and waits for it, and
// so does the end of its scope, whatever ends the scope.
class Sender {
 public:
  template <class Body>
  explicit Sender(Body body) : thread_([this, body = std::move(body)] { body(done_); }) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { finish(); }
  void finish() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A factory reset while the program is busy: chats are sent one after another and a SourceBook
// reads a long PDF while it removes the folders they write into. Every round the reset removes all
// it lists, the new start opens the memory (its turns can be searched), and once the person has
// set up a model again, what they say is still there after a restart.
TEST(UpdateProgramTest, AFactoryResetOfABusyProfileLeavesAMemoryThatOpensAndKeepsWhatIsSaidNext) {
  orvex_testing::TempDir dir("orvex-update-busy-reset");
  orvex_testing::ScriptedServer server;
  orvex_testing::FakeModelEndpoint endpoint(server);
  endpoint.chat("<say>Noted.</say><stop/>");
  orvex_testing::PdfDocument document;
  for (int page = 0; page < 400; ++page) {
    orvex_testing::PdfPage drawn;
    for (int line = 0; line < 30; ++line) {
      drawn.lines.push_back({.text = "Page " + std::to_string(page) + " line " + std::to_string(line) +
                                     " tells of otters, beavers and voles by the river."});
    }
    document.pages.push_back(std::move(drawn));
  }
  ASSERT_TRUE(orvex_testing::write_text_pdf(dir.path() / "long.pdf", document));
  const std::string upload = orvex_text::base64_encode(read_file(dir.path() / "long.pdf"));
  const auto says = [](std::uint16_t port, const std::string& text) {
    return orvex_testing::command(port, "chat.send",
                                  orvex_json::to_string(Value(Object{{"message", Value(text)}})));
  };

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const fs::path home = dir.path() / ("round-" + std::to_string(round));
    ASSERT_EQ(orvex_desktop::testing::use_fake_provider(home / ".orvex-desktop", server), "");
    orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home, without_models(home));
    const std::uint16_t at = settled_port(launch);
    ASSERT_NE(at, 0);
    const Value added = orvex_testing::command(
        at, "sourcebook.add", R"({"book":"my-sourcebook","files":[{"name":"long.pdf","base64":")" + upload + R"("}]})");
    ASSERT_TRUE(added.find("result") != nullptr) << orvex_json::to_string(added).substr(0, 400);

    std::atomic<int> said{0};
    // The chats go on until the reset has been followed, and end with the scope however it is
    // left (a failed assertion, an exception), never leaving a running thread behind.
    Sender chats([&](const std::atomic<bool>& done) {
      for (int n = 0; !done.load(); ++n) {
        try {
          (void)says(at, "busy message " + std::to_string(n));
        } catch (const std::exception&) {
          break;  // the program has gone for its restart
        }
        said.fetch_add(1);
      }
    });
    // The reset comes once the chat has written into the memory and the book is being read.
    EXPECT_TRUE(orvex_testing::eventually([&] { return said.load() >= 2 && !holding(launch.profile() / "memory_engine", "busy message").empty(); }));
    {
      KillAtEnd successor;
      const std::uint16_t now = reset_and_follow(launch, at, successor);
      chats.finish();
      ASSERT_TRUE(successor.pid.has_value());
      const Value searched = orvex_testing::command(now, "memory.searchTurns", R"({"query":"busy"})");
      EXPECT_TRUE(searched.find("result") != nullptr) << orvex_json::to_string(searched);
      EXPECT_EQ(orvex_json::to_string(searched).find("busy message"), std::string::npos);
      shut_down(successor, now);
    }
    EXPECT_EQ(holding(launch.profile(), "busy message"), std::vector<std::string>{});

    // The person sets up a model again (the settings the new start made give way to the fake
    // provider's) and says something; a restart shows it again.
    fs::remove(launch.profile() / "settings.json");
    ASSERT_EQ(orvex_desktop::testing::use_fake_provider(launch.profile(), server), "");
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      orvex_testing::Launch again(ORVEX_DESKTOP_BINARY, home, without_models(home));
      const std::uint16_t there = settled_port(again);
      ASSERT_NE(there, 0);
      if (start == 0) {
        const Value answer = says(there, "after the reset my otter is called Pebble");
        EXPECT_TRUE(answer.find("result") != nullptr) << orvex_json::to_string(answer);
      }
      EXPECT_NE(history_of(there).find("after the reset my otter is called Pebble"), std::string::npos);
      const Value searched = orvex_testing::command(there, "memory.searchTurns", R"({"query":"Pebble"})");
      EXPECT_TRUE(searched.find("result") != nullptr) << orvex_json::to_string(searched);
      EXPECT_TRUE(again.stop()) << again.err();
      EXPECT_EQ(again.log().find("the conversation is not being kept"), std::string::npos) << again.log();
    }
  }
}

// An install folder D of version `version`: a copy of the program, and a configuration naming the
// key and the manifest's address.
void make_install(const fs::path& folder, std::string_view version, const std::string& pubkey,
                  const std::string& endpoint_url) {
  fs::create_directories(folder / "bin");
  // Without its debug information, as a release ships it: a debug build with the sanitizers is
  // over the 1 GiB an update may unpack to.
  const std::string strip = "objcopy --strip-debug '" + std::string(ORVEX_DESKTOP_BINARY) + "' '" +
                            (folder / "bin" / "orvex-desktop").string() + "'";
  ASSERT_EQ(std::system(strip.c_str()), 0) << strip;
  const Value config(Object{{"productName", Value("Orvex")},
                            {"version", Value(std::string(version))},
                            {"identifier", Value("com.orvex.desktop")},
                            {"plugins", Value(Object{{"updater", Value(Object{{"pubkey", Value(pubkey)},
                                                                              {"endpoints", Value(orvex_json::Array{
                                                                                                Value(endpoint_url)})}})}})}});
  std::string text;
  orvex_json::write_value(text, config);
  write_file(folder / "share" / "orvex-desktop" / "orvex.conf.json", text);
  write_file(folder / "share" / "orvex-desktop" / "build.json", R"({"revision":"0123456789abcdef","channel":"stable"})");
}

// An installed 1.0.0 in `dir`/apps/orvex and an update to 1.1.0 served by nginx, signed with the
// key the install trusts; `program` is what the archive's bin/orvex-desktop becomes (a copy of the
// program by default).
struct Release {
  Release(const fs::path& dir, std::optional<fs::path> program = std::nullopt)
      : installed(dir / "apps" / "orvex"), signer(dir), key(signer.key("release")) {
    const std::string manifest_url = nginx.url("/stable/latest.json");
    make_install(installed, "1.0.0", key.public_key, manifest_url);
    const fs::path packing = dir / "packing" / "orvex-1.1.0";
    make_install(packing, "1.1.0", key.public_key, manifest_url);
    if (program) fs::copy_file(*program, packing / "bin" / "orvex-desktop", fs::copy_options::overwrite_existing);
    const fs::path archive = dir / "orvex-1.1.0.tar.gz";
    const std::string tar = "tar -C " + packing.parent_path().string() + " -czf " + archive.string() + " orvex-1.1.0";
    EXPECT_EQ(std::system(tar.c_str()), 0);
    const std::string bytes = read_file(archive);
    write_file(nginx.root() / "orvex-1.1.0.tar.gz", bytes);
    const Value entry(Object{{"url", Value(nginx.url("/orvex-1.1.0.tar.gz"))},
                             {"size", Value(static_cast<std::uint64_t>(bytes.size()))},
                             {"sha256", Value(orvex_hash::sha256_hex(bytes))},
                             {"signature", Value(signer.sign(key, bytes))}});
    const Value manifest(Object{{"version", Value("1.1.0")},
                                {"notes", Value()},
                                {"platforms", Value(Object{{"linux-x86_64", entry}})}});
    std::string text;
    orvex_json::write_value(text, manifest);
    write_file(nginx.root() / "stable" / "latest.json", text);
  }

  fs::path installed;
  orvex_testing::Nginx nginx;
  orvex_testing::Minisign signer;
  orvex_testing::MinisignKey key;
};

TEST(UpdateProgramTest, AnInstalledBuildInstallsASignedUpdateAndTheNewProgramAnswersFromTheSameFolder) {
  orvex_testing::TempDir dir("orvex-update-install");
  Release release(dir.path());
  const fs::path home = dir.path() / "home";
  orvex_testing::Launch launch(release.installed / "bin" / "orvex-desktop", home, on_test_route(home));
  const auto port = launch.port();
  ASSERT_TRUE(port);
  const Value offered = orvex_testing::command_result(*port, "system.checkForUpdates", "{}");
  ASSERT_EQ(text_at(offered, "state"), "available") << orvex_json::to_string(offered);
  EXPECT_EQ(text_at(offered, "version"), "1.1.0");

  (void)orvex_testing::command(*port, "system.installUpdate", R"({"version":"1.1.0"})");
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << launch.log();
  KillAtEnd successor;
  const auto [pid, new_port] = successor_of(launch, successor);
  ASSERT_NE(new_port, 0);
  const Value current = orvex_testing::command_result(new_port, "system.checkForUpdates", "{}");
  EXPECT_EQ(text_at(current, "state"), "current") << orvex_json::to_string(current);
  EXPECT_EQ(text_at(current, "currentVersion"), "1.1.0");
  EXPECT_FALSE(fs::exists(release.installed.parent_path() / ".orvex.previous"));
  EXPECT_FALSE(fs::exists(launch.profile() / "update-handover.json"));
  for (const auto& entry : fs::directory_iterator(release.installed.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".orvex.update-")) << entry.path();
  }
}

// An update whose program exits at once: the old version is put back in the same folder, answers
// again, and says at its start which update was rolled back.
TEST(UpdateProgramTest, AnUpdateThatDoesNotAnswerIsRolledBack) {
  orvex_testing::TempDir dir("orvex-update-rollback");
  Release release(dir.path(), fs::path("/bin/false"));
  const fs::path home = dir.path() / "home";
  orvex_testing::Launch launch(release.installed / "bin" / "orvex-desktop", home, on_test_route(home));
  const auto port = launch.port();
  ASSERT_TRUE(port);
  (void)orvex_testing::command(*port, "system.installUpdate", "null");
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  KillAtEnd successor;
  const auto [pid, new_port] = successor_of(launch, successor);
  ASSERT_NE(new_port, 0);
  const Value current = orvex_testing::command_result(new_port, "system.checkForUpdates", "{}");
  EXPECT_EQ(text_at(current, "currentVersion"), "1.0.0");
  EXPECT_EQ(read_file(release.installed / "share" / "orvex-desktop" / "orvex.conf.json").find("1.1.0"), std::string::npos);
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return launch.log().find("update: Orvex 1.1.0 did not start, so 1.0.0 was put back") != std::string::npos; }));
  EXPECT_FALSE(fs::exists(launch.profile() / "update-handover.json"));
}

}  // namespace
