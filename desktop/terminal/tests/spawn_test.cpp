#include "desktop/terminal/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/terminal/device.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/processes.h"
#include "libs/testing/pty.h"

namespace orvex_terminal::pty::spawn {
namespace {

using namespace std::chrono_literals;

// A bash on a pair of its own, with its output read up to "ready".
struct Shell {
  static Shell start(const std::string& script, Spawn spawn = {}) {
    auto pair = PtyPair::open(PtySize{});
    if (!pair) std::abort();
    spawn.env.emplace_back("PATH", "/usr/bin:/bin");
    spawn.argv = {"/bin/bash", "-c", script};
    auto child = pty::spawn::spawn(pair->slave_path(), spawn);
    EXPECT_TRUE(child) << child.error().text;
    if (!child) std::abort();
    return Shell{std::move(*pair), std::move(*child)};
  }
  bool ready() {
    const auto read = orvex_testing::read_until(pair.master(), "ready\r\n");
    EXPECT_TRUE(read.found) << read.text;
    return read.found;
  }
  PtyPair pair;
  SpawnedChild child;
};

TEST(SpawnedChild, TheExitStatusIsCollectedAndKept) {
  struct Case {
    const char* script;
    ExitStatus expected;
  };
  const std::vector<Case> cases = {
      {"exit 3", {.code = 3}},
      {"exit 0", {.code = 0}},
      {"kill -KILL $$", {.code = 1, .signal = "Signal 9"}},
      {"kill -TERM $$", {.code = 1, .signal = "Signal 15"}},
  };
  for (const Case& c : cases) {
    Shell shell = Shell::start(c.script);
    const auto status = shell.child.wait();
    ASSERT_TRUE(status) << c.script << ": " << status.error().text;
    EXPECT_EQ(*status, c.expected) << c.script;
    // Kept: answered again without waiting on a pid that is gone.
    const auto again = shell.child.try_wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::optional<ExitStatus>(c.expected)) << c.script;
  }
}

TEST(SpawnedChild, RunsUntilItEndsAndASignalFromOutsideCounts) {
  Shell shell = Shell::start("echo ready; read line");
  ASSERT_TRUE(shell.ready());
  const auto running = shell.child.try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(shell.child.process_id());
  ASSERT_EQ(::kill(*shell.child.process_id(), SIGKILL), 0);
  const auto status = shell.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{.code = 1, .signal = "Signal 9"}));
  EXPECT_NE(shell.child.debug().find("signal Signal 9"), std::string::npos) << shell.child.debug();
}

// A pid whose exit was collected by someone else is no child any more: it counts as exited with
// code 1, and killing it sends nothing.
TEST(SpawnedChild, AChildCollectedElsewhereCountsAsExited) {
  Shell shell = Shell::start("exit 5");
  const pid_t pid = *shell.child.process_id();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const auto ended = shell.child.try_wait();
  ASSERT_TRUE(ended) << ended.error().text;
  EXPECT_EQ(*ended, std::optional<ExitStatus>(ExitStatus{.code = 1}));
  EXPECT_TRUE(shell.child.kill());
  const auto reaped = reap(pid, true);
  ASSERT_TRUE(reaped);
  EXPECT_EQ(*reaped, std::optional<ExitStatus>(ExitStatus{.code = 1}));
}

// A shell that ends on the hang-up signal is collected in the first checks, with no SIGKILL; one
// that ignores it is killed after the fourth check, together with what it started in its group.
TEST(SpawnedChild, KillHangsUpAndForcesOnlyAShellThatStaysOn) {
  {
    Shell shell = Shell::start("echo ready; read line");
    ASSERT_TRUE(shell.ready());
    const auto killed = shell.child.kill();
    ASSERT_TRUE(killed) << killed.error().text;
    // Ended by the hang-up itself, not by a forced kill.
    EXPECT_EQ(shell.child.try_wait().value(), std::optional<ExitStatus>(ExitStatus{.code = 1, .signal = "Signal 1"}));
    EXPECT_TRUE(shell.child.kill());  // collected: nothing is sent
  }
  {
    Shell shell = Shell::start("trap '' HUP; sleep 1000 & echo ready; wait");
    ASSERT_TRUE(shell.ready());
    const pid_t pid = *shell.child.process_id();
    const auto started = std::chrono::steady_clock::now();
    const auto killed = shell.child.kill();
    ASSERT_TRUE(killed) << killed.error().text;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(shell.child.try_wait().value(), std::optional<ExitStatus>(ExitStatus{.code = 1, .signal = "Signal 9"}));
    // The sleep, which ignores the hang-up too, went with the group (its parent's end alone would
    // leave it running).
    EXPECT_TRUE(orvex_testing::eventually([&] { return orvex_testing::process_group_gone(pid); }));
  }
}

TEST(PidKiller, SendsTheHangUpSignalAndDoesNotWait) {
  Shell shell = Shell::start("echo ready; read line");
  ASSERT_TRUE(shell.ready());
  const PidKiller killer = shell.child.clone_killer().clone();
  EXPECT_EQ(killer.pid(), *shell.child.process_id());
  ASSERT_TRUE(killer.kill());
  const auto status = shell.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{.code = 1, .signal = "Signal 1"}));
}

TEST(Spawn, BadRequestsAndStartFailuresAreErrors) {
  auto pair = PtyPair::open(PtySize{});
  ASSERT_TRUE(pair) << pair.error();
  const std::string nul("a\0b", 3);
  struct Case {
    const char* what;
    std::string device;
    Spawn spawn;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no arguments", pair->slave_path(), {}, "nothing to spawn"},
      {"a NUL in an argument", pair->slave_path(), {.argv = {"/bin/sh", nul}}, "a NUL byte in a spawn argument"},
      {"a NUL in a name",
       pair->slave_path(),
       {.env = {{nul, "1"}}, .argv = {"/bin/sh"}},
       "a NUL byte in a spawn argument"},
      {"a NUL in a value",
       pair->slave_path(),
       {.env = {{"A", nul}}, .argv = {"/bin/sh"}},
       "a NUL byte in a spawn argument"},
      {"a NUL in the folder",
       pair->slave_path(),
       {.argv = {"/bin/sh"}, .folder = nul},
       "a NUL byte in a spawn argument"},
      {"a NUL in the device", pair->slave_path() + nul, {.argv = {"/bin/sh"}}, "a NUL byte in a spawn argument"},
      {"a missing program", pair->slave_path(), {.argv = {"/nonexistent/shell", "-l"}}, "No such file or directory"},
      {"a missing folder",
       pair->slave_path(),
       {.argv = {"/bin/sh"}, .folder = "/nonexistent"},
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto child = spawn(c.device, c.spawn);
    ASSERT_FALSE(child) << c.what;
    EXPECT_EQ(child.error().text, c.text) << c.what;
  }
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child was left behind
  EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, TheCurrentFolderIsReadFromTheSystem) {
  orvex_testing::TempDir dir;
  const std::string folder = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(folder + "/sub");
  Shell shell = Shell::start("cd sub; echo ready; read line", Spawn{.folder = folder});
  ASSERT_TRUE(shell.ready());
  EXPECT_EQ(cwd_of(*shell.child.process_id()), std::optional<std::string>(folder + "/sub"));
  ASSERT_TRUE(shell.child.kill());
  EXPECT_EQ(cwd_of(*shell.child.process_id()), std::nullopt);
  EXPECT_EQ(cwd_of(-1), std::nullopt);
}

TEST(Spawn, ABackgroundShellRunsAtTheUtilityClass) {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  if (own > 5) GTEST_SKIP() << "this process already runs below the utility class";
  for (const bool background : {false, true}) {
    Shell shell = Shell::start("echo ready; read line", Spawn{.background = background});
    ASSERT_TRUE(shell.ready());
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(*shell.child.process_id())), background ? 5 : own);
    EXPECT_EQ(errno, 0);
    ASSERT_TRUE(shell.child.kill());
  }
}

}  // namespace
}  // namespace orvex_terminal::pty::spawn
