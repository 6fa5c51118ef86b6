// The bounded shutdown step, the exit watchdog, relaunch and the open-file limit. What ends or
// changes the whole process runs in fresh copies of this test program (a copy runs the scenario
// named by ORVEX_T_SHUTDOWN before the tests' main and never returns).
#include "desktop/telemetry/shutdown.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "desktop/telemetry/fd_limit.h"
#include "desktop/telemetry/logging.h"
#include "desktop/telemetry/tests/log_test_support.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/testing/processes.h"

extern char** environ;

namespace orvex_telemetry::shutdown {
namespace {

using namespace std::chrono_literals;
using logging::testing_support::file_lines;
using logging::testing_support::put;
using logging::testing_support::read_file;
using logging::testing_support::TempDir;
using logging::testing_support::env;
using logging::testing_support::self_exe;
using logging::testing_support::wait_until;
namespace fs = std::filesystem;


orvex_engine::Task<void> never_ends() { co_await orvex_engine::sleep_for(24h); }

// ---------------------------------------------------------------------------------------------
// Scenarios run by a fresh copy of this program; each writes what it saw to ORVEX_T_OUT.

// "watchdog": arms once per "name:ms" of ORVEX_T_ARMS (";" between them), the first with no thread
// to be had when ORVEX_T_NO_THREAD is set; with ORVEX_T_CLEANUP_MS, then runs a cleanup that never
// ends under `bounded` with that limit. Writes the answers, the count of threads named
// "wm-hard-exit", leaves a line in the stdout buffer and waits for the watchdog.
[[noreturn]] void watchdog_scenario() {
  logging::install();
  std::string seen = "armed";
  std::string_view arms = std::getenv("ORVEX_T_ARMS");
  bool break_threads = !env("ORVEX_T_NO_THREAD").empty();
  while (!arms.empty()) {
    const auto semi = arms.find(';');
    const std::string_view arm_text = arms.substr(0, semi);
    arms = semi == std::string_view::npos ? std::string_view() : arms.substr(semi + 1);
    const auto colon = arm_text.rfind(':');
    const std::chrono::milliseconds after(std::stoll(std::string(arm_text.substr(colon + 1))));

    pthread_attr_t saved;
    if (break_threads) {
      // No thread of the default stack size can be made: its stack does not fit in memory.
      pthread_getattr_default_np(&saved);
      pthread_attr_t huge;
      pthread_attr_init(&huge);
      pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
      if (pthread_setattr_default_np(&huge) != 0) ::_exit(2);
    }
    seen += arm_hard_exit(arm_text.substr(0, colon), after) ? " 1" : " 0";
    if (break_threads) {
      pthread_setattr_default_np(&saved);
      break_threads = false;
    }
  }
  int named = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (read_file(task.path() / "comm") == "wm-hard-exit\n") ++named;
  }
  seen += fmt::format(", {} watchdog thread(s)", named);
  if (const std::string limit = env("ORVEX_T_CLEANUP_MS"); !limit.empty()) {
    orvex_engine::Engine engine(1);
    const bool in_time =
        orvex_engine::block_on(engine, bounded(std::chrono::milliseconds(std::stoll(limit)), "cleanup", never_ends()));
    seen += fmt::format(", cleanup {}", in_time ? "in time" : "overran");
    put(env("ORVEX_T_OUT"), seen);
    std::fputs("never flushed\n", stdout);  // a file: fully buffered
    while (true) ::pause();                 // the main thread is stuck, the engine still runs
  }
  put(env("ORVEX_T_OUT"), seen);
  std::fputs("never flushed\n", stdout);
  while (true) ::pause();
}

// "relaunch": starts the log (capturing the standard streams when ORVEX_T_CAPTURE is set), then a
// shell through `relaunch` that prints its arguments, pid and the bytes on its standard input, and
// then touches ORVEX_T_MARKER; writes the pid `relaunch` answered and ends.
[[noreturn]] void relaunch_scenario() {
  if (env("ORVEX_T_CAPTURE").empty()) {
    logging::install();
  } else {
    logging::start();
  }
  const std::vector<std::string> arguments = {
      "-c", R"sh(printf '%s|%s|%s|%s|%s\n' "$0" "$1" "$2" "$$" "$(wc -c)"; echo 'to stderr' >&2; : > "$ORVEX_T_MARKER")sh",
      "successor", "two words", ""};
  const auto pid = relaunch("/bin/sh", arguments);
  put(env("ORVEX_T_OUT"), pid ? fmt::format("{}", *pid) : pid.error().message());
  ::_exit(0);
}

// "fd-limit": sets RLIMIT_NOFILE to ORVEX_T_NOFILE ("soft hard"; exit 77 when not allowed), raises
// it and writes the limits it ends with.
[[noreturn]] void fd_limit_scenario() {
  logging::install();
  rlimit limits{};
  if (std::sscanf(env("ORVEX_T_NOFILE").c_str(), "%lu %lu", &limits.rlim_cur, &limits.rlim_max) != 2) ::_exit(2);
  if (::setrlimit(RLIMIT_NOFILE, &limits) != 0) ::_exit(77);
  fd_limit::raise();
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) ::_exit(3);
  put(env("ORVEX_T_OUT"), fmt::format("{} {}", limits.rlim_cur, limits.rlim_max));
  ::_exit(0);
}

[[maybe_unused]] const bool child_scenario_ran = [] {
  const std::string scenario = env("ORVEX_T_SHUTDOWN");
  if (scenario == "watchdog") watchdog_scenario();
  if (scenario == "relaunch") relaunch_scenario();
  if (scenario == "fd-limit") fd_limit_scenario();
  if (!scenario.empty()) ::_exit(99);
  return false;
}();

// ---------------------------------------------------------------------------------------------
// Running a scenario.

struct Ended {
  std::optional<int> status;  // the wait status; none when it did not end in time
  std::chrono::steady_clock::duration took{};
};

// Runs this program on `scenario` with its standard streams on files of `dir` ("stdin" is given
// as it is) and waits for it to end.
Ended run(const fs::path& dir, std::string_view scenario, std::vector<std::string> extra_env) {
  std::vector<std::string> env_text = std::move(extra_env);
  env_text.push_back(fmt::format("ORVEX_T_SHUTDOWN={}", scenario));
  env_text.push_back(fmt::format("ORVEX_T_OUT={}", (dir / "out").string()));
  env_text.push_back(fmt::format("VAVOVEZ_ER_LOG={}", (dir / "log").string()));
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("VAVOVEZ_ER_") && !v.starts_with("ORVEX_T_")) env_text.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = self_exe().string();
  char* argv[] = {program.data(), nullptr};

  if (!fs::exists(dir / "stdin")) put(dir / "stdin", "");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, (dir / "stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) std::abort();

  Ended ended;
  int status = 0;
  if (wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60))) {
    ended.status = status;
  } else {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ended.took = std::chrono::steady_clock::now() - started;
  return ended;
}

// The log file's entries of one target, without the time of day.
std::vector<std::string> entries(const fs::path& log, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& line : file_lines(log)) {
    if (line.size() > 13 && line.find(fmt::format(" {} ", target)) != std::string::npos) out.push_back(line.substr(13));
  }
  return out;
}

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// ---------------------------------------------------------------------------------------------
// The exit watchdog.

// Once armed, a process whose main thread is stuck ends with status 0 after the bound plus the
// grace, without flushing its buffers; only the first arm counts. The bounds leave the child time
// to write what it saw before the watchdog ends it, even on a machine busy with other work.
TEST(ExitWatchdog, EndsAStuckProcessWithStatusZero) {
  const struct {
    const char* what;
    std::vector<std::string> env;
    std::string seen;
    std::chrono::milliseconds bound;
    std::vector<std::string> log;
  } cases[] = {
      {"two triggers",
       {"ORVEX_T_ARMS=Quit:2000;the exit:8000"},
       "armed 1 0, 1 watchdog thread(s)",
       2000ms,
       {" info orvex_telemetry::shutdown shutdown: Quit started; the process ends within 2000 ms",
        "error orvex_telemetry::shutdown shutdown: Quit did not finish in 2000 ms; exiting now"}},
      {"no thread for the first",
       {"ORVEX_T_ARMS=first:2000;second:2000", "ORVEX_T_NO_THREAD=1"},
       "armed 0 1, 1 watchdog thread(s)",
       2000ms,
       {"error orvex_telemetry::shutdown shutdown: could not start the exit watchdog: Resource temporarily unavailable",
        " info orvex_telemetry::shutdown shutdown: second started; the process ends within 2000 ms",
        "error orvex_telemetry::shutdown shutdown: second did not finish in 2000 ms; exiting now"}},
      {"the exit: cleanup overruns, then the main thread is stuck",
       {"ORVEX_T_ARMS=the exit:2000", "ORVEX_T_CLEANUP_MS=100"},
       "armed 1, 1 watchdog thread(s), cleanup overran",
       2000ms,
       {" info orvex_telemetry::shutdown shutdown: the exit started; the process ends within 2000 ms",
        "error orvex_telemetry::shutdown shutdown: cleanup did not finish in 100 ms; going on without it",
        "error orvex_telemetry::shutdown shutdown: the exit did not finish in 2000 ms; exiting now"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Ended ended = run(dir.path(), "watchdog", c.env);
    EXPECT_TRUE(exited_with(ended.status, 0)) << (ended.status ? *ended.status : -1);
    EXPECT_GE(ended.took, c.bound);  // never before its time
    EXPECT_EQ(read_file(dir.path() / "out"), c.seen);
    EXPECT_EQ(read_file(dir.path() / "stdout"), "");  // ended by _exit: nothing flushed
    EXPECT_EQ(entries(dir.path() / "log", "orvex_telemetry::shutdown"), c.log);
  }
}

// ---------------------------------------------------------------------------------------------
// The bounded step.

orvex_engine::Task<void> quick(bool& ran) {
  ran = true;
  co_return;
}

orvex_engine::Task<void> after_a_while(bool& ran) {
  co_await orvex_engine::sleep_for(20ms);
  ran = true;
}

orvex_engine::Task<void> failing() {
  co_await orvex_engine::sleep_for(1ms);
  throw std::runtime_error("cleanup broke");
}

orvex_engine::Task<void> note_trace(std::optional<trace::TraceCtx>& seen) {
  seen = trace::current();
  co_return;
}

TEST(Bounded, AnswersWhetherTheStepFinishedInTime) {
  orvex_engine::Engine engine(2);
  {
    SCOPED_TRACE("at once");
    bool ran = false;
    EXPECT_TRUE(orvex_engine::block_on(engine, bounded(20s, "cleanup", quick(ran))));
    EXPECT_TRUE(ran);
  }
  {
    SCOPED_TRACE("after waiting");
    bool ran = false;
    EXPECT_TRUE(orvex_engine::block_on(engine, bounded(20s, "cleanup", after_a_while(ran))));
    EXPECT_TRUE(ran);
  }
  {
    SCOPED_TRACE("never: the limit passes and the step is left behind");
    EXPECT_FALSE(orvex_engine::block_on(engine, bounded(50ms, "cleanup", never_ends())));
  }
  {
    SCOPED_TRACE("by an exception: it reaches the caller");
    EXPECT_THROW(orvex_engine::block_on(engine, bounded(20s, "cleanup", failing())), std::runtime_error);
  }
}

TEST(Bounded, TheStepRunsInTheCallersTrace) {
  orvex_engine::Engine engine(2);
  const trace::TraceCtx ctx{std::make_shared<const std::string>("trace-1"), trace::SpanId{7}};
  std::optional<trace::TraceCtx> seen;
  EXPECT_TRUE(orvex_engine::block_on(engine, trace::scope(ctx, bounded(20s, "cleanup", note_trace(seen)))));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen->trace, "trace-1");
  ASSERT_TRUE(seen->span.has_value());
  EXPECT_EQ(seen->span->value, 7u);
}

// ---------------------------------------------------------------------------------------------
// Relaunch.

// The new program gets the arguments, the environment, no standard input, and the standard output
// and error the relaunching process was started with, or the null device when the log kept none.
TEST(Relaunch, StartsTheProgramOnTheOriginalStreams) {
  for (const bool captured : {true, false}) {
    SCOPED_TRACE(captured ? "streams captured by the log" : "no streams kept");
    TempDir dir;
    put(dir.path() / "stdin", "inherited\n");
    const fs::path marker = dir.path() / "marker";
    std::vector<std::string> extra = {fmt::format("ORVEX_T_MARKER={}", marker.string())};
    if (captured) extra.push_back("ORVEX_T_CAPTURE=1");
    const Ended ended = run(dir.path(), "relaunch", extra);
    ASSERT_TRUE(exited_with(ended.status, 0));
    const std::string pid = read_file(dir.path() / "out");
    ASSERT_TRUE(!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) << pid;
    ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }));
    if (captured) {
      EXPECT_EQ(read_file(dir.path() / "stdout"), fmt::format("successor|two words||{}|0\n", pid));
      EXPECT_EQ(read_file(dir.path() / "stderr"), "to stderr\n");
    } else {
      EXPECT_EQ(read_file(dir.path() / "stdout"), "");
      EXPECT_EQ(read_file(dir.path() / "stderr"), "");
    }
  }
}

TEST(Relaunch, AProgramThatCannotStartIsAnErrorAndLeavesNoDescriptorOpen) {
  const auto open_descriptors = [] { return orvex_testing::open_descriptors().size(); };
  const std::size_t before = open_descriptors();
  const std::vector<std::string> arguments = {"--version"};
  const auto started = relaunch("/nonexistent/orvex-desktop", arguments);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(open_descriptors(), before);
}

// ---------------------------------------------------------------------------------------------
// The open-file limit.

TEST(FdLimit, RaisesTheSoftLimitUpToTheHardOne) {
  const struct {
    const char* limits;
    const char* after;
    const char* log;
  } cases[] = {
      {"1024 4096", "4096 4096", " info orvex_telemetry::fd_limit fd limit: soft 1024 -> 4096, hard 4096"},
      {"1024 20000", "10240 20000", " info orvex_telemetry::fd_limit fd limit: soft 1024 -> 10240, hard 20000"},
      {"10240 20000", "10240 20000", " info orvex_telemetry::fd_limit fd limit: soft 10240, hard 20000; already at target"},
      {"20000 20000", "20000 20000", " info orvex_telemetry::fd_limit fd limit: soft 20000, hard 20000; already at target"},
      {"10239 10239", "10239 10239", " info orvex_telemetry::fd_limit fd limit: soft 10239, hard 10239; already at target"},
  };
  std::vector<std::string> not_allowed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits);
    TempDir dir;
    const Ended ended = run(dir.path(), "fd-limit", {fmt::format("ORVEX_T_NOFILE={}", c.limits)});
    if (exited_with(ended.status, 77)) {
      not_allowed.emplace_back(c.limits);
      continue;
    }
    ASSERT_TRUE(exited_with(ended.status, 0));
    EXPECT_EQ(read_file(dir.path() / "out"), c.after);
    EXPECT_EQ(entries(dir.path() / "log", "orvex_telemetry::fd_limit"), std::vector<std::string>{c.log});
  }
  if (!not_allowed.empty()) GTEST_SKIP() << "this process may not set the limits " << fmt::format("{}", fmt::join(not_allowed, ", "));
}

}  // namespace
}  // namespace orvex_telemetry::shutdown
