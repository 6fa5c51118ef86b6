// The crash reporter: recording panics and errors into a temp folder in this process, and installing
// it, crashing and starting again in fresh copies of this test program (a copy runs the scenario
// named by ORVEX_CRASH_CHILD before the tests' main and never returns; its HOME is the test's temp
// folder).
#include "desktop/crash-reports/reporter.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/crash-reports/boundary.h"
#include "desktop/crash-reports/crash_repository.h"
#include "desktop/crash-reports/report.h"
#include "libs/platform/json/json.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/thread/thread.h"
#include "libs/testing/files.h"

namespace orvex_crash_reports {
namespace {

namespace fs = std::filesystem;
using boundary::PanicInfo;
using report::CrashKind;

constexpr const char* kApp = "Orvex";
constexpr const char* kVersion = "1.4.2";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t count_files(const fs::path& folder, std::string_view prefix) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".json")) ++n;
  }
  return n;
}

PanicInfo panic_of(std::exception_ptr payload) {
  return PanicInfo{std::move(payload), std::source_location::current()};
}

// ---------------------------------------------------------------------------------------------
// Scenarios run by a fresh copy of this program, against the crash folder below its HOME.

Reporter program_reporter() { return Reporter("orvex-desktop", kApp, kVersion); }

// The address of the first page, which nothing maps; read from memory so that no compiler sees a
// constant to reason about.
volatile std::uintptr_t g_first_page = 0x10;

// Recurses until the stack ends; the frames are kept (and the call is not a tail call) whatever
// the optimiser sees.
[[gnu::noinline]] int recurse(volatile char* previous, int depth) {
  volatile char frame[1024];
  frame[0] = previous != nullptr ? previous[0] : 1;
  if (depth == 1 << 30) return 0;  // never reached: the stack ends long before
  return recurse(frame, depth + 1) + frame[0];
}

[[noreturn]] void run_child(std::string_view scenario) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (scenario == "dies-mid-write") {
    // What orvex_fs::write_file_atomic leaves when its process dies before the rename: a temporary
    // beside the target holding part of the new content.
    const fs::path folder = program_reporter().crash_folder();
    std::string temp = (folder / "crash-20250304-050607-0f8e3c2a.json.tmp-XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0 || ::write(fd, "{\n  \"id\": ", 10) != 10) ::_exit(2);
    ::raise(SIGKILL);
    ::_exit(3);
  }
  if (scenario == "hooks") {
    // The hook that was there before install, and what the folder held each time it ran.
    std::vector<std::string> seen;
    boundary::set_hook([&](const PanicInfo&) {
      auto listed = crash_repository::list(program_reporter().crash_folder());
      seen.push_back(fmt::format("{}", listed ? listed->size() : 99));
    });
    auto panic = [](const char* label) {
      auto r = boundary::contain(label, [] { throw std::runtime_error("boom"); });
      return r ? std::string("value") : r.error().report ? std::string("report") : std::string("no report");
    };
    fmt::print("announce before install: {}\n", announce_abort("going down"));
    fmt::print("before install: {}\n", panic("the command a"));
    const auto first = Reporter::install(program_reporter());
    fmt::print("first install: {}\n", first ? "a report" : "none");
    fmt::print("after install: {}\n", panic("the command b"));
    const auto second = Reporter::install(program_reporter());
    fmt::print("second install: {}\n", second ? "a report" : "none");
    fmt::print("after second install: {}\n", panic("the command c"));
    fmt::print("session markers: {}\n", count_files(installed()->crash_folder(), "session-"));
    fmt::print("previous hook saw reports: {}\n", fmt::join(seen, " "));
    std::fflush(stdout);
    ::_exit(0);
  }
  if (scenario == "start") {
    // A start after an earlier run: what install filed for it.
    const auto filed = Reporter::install(program_reporter());
    fmt::print("{}", filed ? orvex_json::to_json(*filed) : std::string("none"));
    std::fflush(stdout);
    installed()->end_session();
    ::_exit(0);
  }
  (void)Reporter::install(program_reporter());
  if (scenario == "clean") {
    installed()->end_session();
    ::_exit(0);
  }
  if (scenario == "raise-segv") ::raise(SIGSEGV);
  if (scenario == "write-first-page") *reinterpret_cast<volatile int*>(g_first_page) = 1;
  if (scenario == "abort") std::abort();
  if (scenario == "announce-then-abort") {
    if (!announce_abort("V8 ran out of memory (test)")) ::_exit(3);
    std::abort();
  }
  if (scenario == "escape") throw std::runtime_error("escaped every boundary");
  if (scenario == "overflow-thread") {
    std::thread worker = orvex_thread::start("orvex-worker", [] { (void)recurse(nullptr, 0); });
    worker.join();
  }
  ::_exit(99);
}

[[maybe_unused]] const bool child_scenario_ran = [] {
  if (const char* scenario = std::getenv("ORVEX_CRASH_CHILD")) run_child(scenario);
  return false;
}();

fs::path self_exe() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) std::abort();
  return std::string(buffer, static_cast<std::size_t>(n));
}

struct ChildRun {
  pid_t pid = 0;
  int status = 0;
  std::string out;
  std::string err;
};

// Runs a scenario in a copy of this program with HOME set to `home`, to its end.
ChildRun run_scenario(const std::string& scenario, const fs::path& home) {
  const fs::path out_file = home / "child.out";
  const fs::path err_file = home / "child.err";
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  orvex_process::Spawn spawn{.program = self_exe().string(),
                             .stdout_fd = out,
                             .stderr_fd = err,
                             .env = {{"ORVEX_CRASH_CHILD", scenario}, {"HOME", home.string()}}};
  ChildRun run;
  auto pid = orvex_process::spawn(spawn);
  ::close(out);
  ::close(err);
  if (!pid) {
    ADD_FAILURE() << "could not start the child: " << pid.error().message();
    return run;
  }
  run.pid = *pid;
  auto status = orvex_process::wait_for(*pid);
  run.status = status ? *status : -1;
  run.out = read_text(out_file);
  run.err = read_text(err_file);
  return run;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("status {}", status);
}

// A temp folder used as HOME.
class TempHome : public orvex_testing::TempDir {
 public:
  TempHome() : TempDir("orvex-reporter") {}
  fs::path crashes() const { return path() / ".orvex-desktop" / "crashes"; }
};

// A reporter whose home folder is `home` (it reads HOME once, when made), with ORVEX_BACKTRACE
// set to `backtrace` (unset for null) while it is made.
Reporter reporter_at(const fs::path& home, const char* backtrace = nullptr) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"HOME", "ORVEX_BACKTRACE"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v != nullptr ? std::optional<std::string>(v) : std::nullopt});
  }
  ::setenv("HOME", home.c_str(), 1);
  if (backtrace != nullptr) {
    ::setenv("ORVEX_BACKTRACE", backtrace, 1);
  } else {
    ::unsetenv("ORVEX_BACKTRACE");
  }
  Reporter made("orvex-desktop", kApp, kVersion);
  for (const Saved& s : saved) {
    if (s.value) {
      ::setenv(s.name, s.value->c_str(), 1);
    } else {
      ::unsetenv(s.name);
    }
  }
  return made;
}

// What this process writes to standard error while `body` runs.
std::string stderr_of(const std::function<void()>& body) {
  char pattern[] = "/tmp/orvex-stderr-XXXXXX";
  const int capture = ::mkstemp(pattern);
  ::unlink(pattern);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(capture, STDERR_FILENO);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  ::lseek(capture, 0, SEEK_SET);
  while ((n = ::read(capture, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(capture);
  return text;
}

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)boundary::take_written(); }
  void TearDown() override { (void)boundary::take_written(); }
  TempHome home_;
};

// ---- panics ----

TEST_F(ReporterTest, APanicReportNamesTheMessageLocationAndThreadAndGoesIntoTheSlot) {
  const Reporter reporter = reporter_at(home_.path());
  const struct {
    std::string name;
    std::function<void(std::function<void()>)> run_on;  // runs its argument on some thread
    std::string thread;
  } cases[] = {
      {"a thread nobody named", [](auto f) { std::thread(f).join(); }, "unnamed"},
      {"a named thread",
       [](auto f) {
         std::thread t([f] {
           ::pthread_setname_np(::pthread_self(), "orvex-engine");
           f();
         });
         t.join();
       },
       "orvex-engine"},
      {"the main thread", [](auto f) { f(); }, "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<crash_repository::Result<fs::path>> written;
    std::optional<report::CrashSummary> slot;
    const PanicInfo info = panic_of(std::make_exception_ptr(std::runtime_error("index out of range")));
    c.run_on([&] {
      written = reporter.record_panic(info);
      slot = boundary::take_written();
    });
    ASSERT_TRUE(written && written->has_value());
    const fs::path file = **written;

    auto report = crash_repository::read_file(file);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->crash_type, CrashKind::Panic);
    EXPECT_EQ(report->error.message, "index out of range");
    EXPECT_EQ(report->error.thread, c.thread);
    EXPECT_EQ(report->error.location,
              fmt::format("{}:{}:{}", info.location->file_name(), info.location->line(), info.location->column()));
    EXPECT_FALSE(report->error.backtrace.has_value());
    EXPECT_EQ(report->app_info.name, kApp);
    EXPECT_EQ(report->app_info.version, kVersion);
    EXPECT_TRUE(report->context.recent_logs.empty());
    EXPECT_EQ(slot, report->summary(file.string())) << "the summary waits on the panicking thread";
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(ReporterTest, WithBacktracesOnTheReportIsRewrittenWithTheFrames) {
  for (const char* setting : {"1", "0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(setting != nullptr ? setting : "unset");
    const bool on = setting != nullptr && std::string_view(setting) == "1";
    const Reporter reporter = reporter_at(home_.path(), setting);
    auto written = reporter.record_panic(panic_of(std::make_exception_ptr(std::runtime_error("boom"))));
    ASSERT_TRUE(written.has_value());
    const auto slot = boundary::take_written();
    auto report = crash_repository::read_file(*written);
    ASSERT_TRUE(report.has_value() && slot.has_value());
    EXPECT_EQ(report->id, slot->id) << "one report, rewritten in place";
    EXPECT_EQ(report->error.backtrace.has_value(), on);
    if (on) {
      EXPECT_GT(std::count(report->error.backtrace->begin(), report->error.backtrace->end(), '\n'), 2);
      EXPECT_NE(report->error.backtrace->find(self_exe().filename().string()), std::string::npos)
          << *report->error.backtrace;
    } else {
      EXPECT_EQ(read_text(*written).find("\"backtrace\""), std::string::npos);
    }
  }
}

TEST_F(ReporterTest, ReportsCarryTheLastTwoHundredLinesOfTheLog) {
  std::vector<std::string> log;
  for (int i = 0; i < 250; ++i) log.push_back(fmt::format("line {}", i));
  const Reporter reporter = reporter_at(home_.path()).with_log_tail([&](std::size_t n) {
    EXPECT_EQ(n, 200u);
    return log;  // more than asked for: the reporter keeps the last 200 all the same
  });
  const std::vector<std::string> last(log.end() - 200, log.end());
  EXPECT_EQ(reporter.context().recent_logs, last);
  EXPECT_TRUE(reporter_at(home_.path()).context().recent_logs.empty());

  auto written = reporter.record_panic(panic_of(std::make_exception_ptr(std::runtime_error("boom"))));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(crash_repository::read_file(*written)->context.recent_logs, last);
}

TEST_F(ReporterTest, HookFailuresGoToStandardErrorAndLeaveTheSlotEmpty) {
  const struct {
    std::string name;
    std::function<void()> prepare;
    Reporter::LogTail tail;
    std::string message;
  } cases[] = {
      {"the crash folder cannot be made",
       [&] { std::ofstream(home_.path() / ".orvex-desktop") << "a file where the folder belongs"; }, nullptr,
       "[crash-reports] could not write the crash report: "},
      {"recording throws", [] {},
       [](std::size_t) -> std::vector<std::string> { throw std::runtime_error("the log is gone"); },
       "[crash-reports] panicked while writing a crash report\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(home_.path() / ".orvex-desktop", ec);
    c.prepare();
    const Reporter reporter = reporter_at(home_.path()).with_log_tail(c.tail);
    const std::string err = stderr_of(
        [&] { reporter.on_panic(panic_of(std::make_exception_ptr(std::runtime_error("boom")))); });
    EXPECT_TRUE(err.starts_with(c.message)) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(boundary::take_written().has_value());
  }
}

// ---- errors, markers ----

TEST_F(ReporterTest, RecordWritesTheReportAndAnswersItsSummary) {
  const Reporter reporter = reporter_at(home_.path());
  report::ErrorInfo error;
  error.message = "TypeError: x is undefined";
  error.js_stack = "at f (app.js:1:2)";
  auto summary = reporter.record(CrashKind::JsError, error, reporter.context());
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->crash_type, CrashKind::JsError);
  EXPECT_EQ(fs::path(summary->file_path).parent_path(), home_.crashes());
  auto read = reporter.read(summary->id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->error, error);
  EXPECT_EQ(read->summary(summary->file_path), *summary);
  auto listed = reporter.list();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, std::vector{*summary});
  EXPECT_EQ(reporter.clear(), std::size_t{1});
}

TEST_F(ReporterTest, MarkingGoingDownLeavesThePendingMarker) {
  const Reporter reporter = reporter_at(home_.path());
  ASSERT_TRUE(reporter.mark_going_down("a test crash requested by the person").has_value());
  auto pending = crash_repository::take_pending(reporter.crash_folder());
  ASSERT_TRUE(pending.has_value() && pending->has_value());
  EXPECT_EQ((*pending)->message, "a test crash requested by the person");
  EXPECT_EQ((*pending)->pid, static_cast<std::uint32_t>(::getpid()));
}

TEST_F(ReporterTest, SessionMarkersComeAndGoAndAFailureIsReported) {
  const Reporter reporter = reporter_at(home_.path());
  const fs::path marker = home_.crashes() / fmt::format("session-{}.json", ::getpid());
  EXPECT_EQ(stderr_of([&] { reporter.begin_session(); }), "");
  auto sessions = crash_repository::sessions(home_.crashes());
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(sessions->front().version, kVersion);
  reporter.end_session();
  EXPECT_FALSE(fs::exists(marker));
  reporter.end_session();  // nothing left to remove: still quiet

  fs::remove_all(home_.path() / ".orvex-desktop");
  std::ofstream(home_.path() / ".orvex-desktop") << "a file where the folder belongs";
  const std::string err = stderr_of([&] { reporter.begin_session(); });
  EXPECT_TRUE(err.starts_with("[crash-reports] could not note that this run started: ")) << err;
}

// ---- installed in a process of its own ----

TEST(InstalledReporter, ChainsInFrontOfThePreviousHookOnce) {
  TempHome home;
  const ChildRun run = run_scenario("hooks", home.path());
  ASSERT_EQ(describe_status(run.status), "exit 0") << run.err;
  EXPECT_EQ(run.out,
            "announce before install: false\n"
            "before install: no report\n"
            "first install: none\n"
            "after install: report\n"
            "second install: none\n"
            "after second install: report\n"
            "session markers: 1\n"
            // Before install only the previous hook ran; after, it ran once per panic, after the
            // reporter's hook had written the report.
            "previous hook saw reports: 0 1 2\n");
}

TEST(InstalledReporter, AnUncleanEndIsFiledAsAHardCrashAtTheNextStart) {
  const std::string announced = "the app went down without unwinding on the previous run: ";
  const struct {
    std::string scenario;
    std::string status;
    std::optional<std::string> pending;  // the marker's message; none after a clean end
  } cases[] = {
      {"raise-segv", fmt::format("signal {}", SIGSEGV),
       "the fatal signal SIGSEGV (invalid memory access) ended the process"},
      {"write-first-page", fmt::format("signal {}", SIGSEGV),
       "the fatal signal SIGSEGV (invalid memory access) ended the process"},
      {"abort", fmt::format("signal {}", SIGABRT), "the fatal signal SIGABRT (the process aborted) ended the process"},
      {"announce-then-abort", fmt::format("signal {}", SIGABRT), "V8 ran out of memory (test)"},
      {"escape", fmt::format("signal {}", SIGABRT), "an exception reached no crash boundary: escaped every boundary"},
      // A thread other than the installing one, with no stack left for a handler of its own.
      {"overflow-thread", fmt::format("signal {}", SIGSEGV),
       "the fatal signal SIGSEGV (invalid memory access) ended the process"},
      {"clean", "exit 0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempHome home;
    const auto before = std::chrono::system_clock::now();
    const ChildRun crashed = run_scenario(c.scenario, home.path());
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(describe_status(crashed.status), c.status) << crashed.err;

    // What the run left behind.
    const fs::path session = home.crashes() / fmt::format("session-{}.json", crashed.pid);
    const fs::path pending_file = home.crashes() / "pending-crash.json";
    EXPECT_EQ(fs::exists(session), c.pending.has_value());
    EXPECT_EQ(fs::exists(pending_file), c.pending.has_value());
    if (c.pending) {
      EXPECT_EQ(fs::status(pending_file).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
      const std::string text = read_text(pending_file);
      auto marker = orvex_json::from_text<crash_repository::PendingMarker>(text);
      ASSERT_TRUE(marker.has_value()) << text;
      EXPECT_EQ(marker->message, *c.pending);
      EXPECT_EQ(marker->pid, static_cast<std::uint32_t>(crashed.pid));
      EXPECT_EQ(orvex_json::to_pretty_string(orvex_json::to_value(*marker)), text) << "the repository's own form";
      const auto created = report::parse_timestamp(marker->created_at);
      ASSERT_TRUE(created.has_value()) << marker->created_at;
      EXPECT_TRUE(marker->created_at.ends_with("+00:00")) << marker->created_at;
      EXPECT_GE(created->at, before);
      EXPECT_LE(created->at, after);
    }
    auto own_reports = crash_repository::list(home.crashes());
    ASSERT_TRUE(own_reports.has_value());
    EXPECT_EQ(own_reports->size(), c.scenario == "escape" ? 1u : 0u);

    // The next start.
    const ChildRun next = run_scenario("start", home.path());
    ASSERT_EQ(describe_status(next.status), "exit 0") << next.err;
    if (!c.pending) {
      EXPECT_EQ(next.out, "none");
      continue;
    }
    auto filed = orvex_json::from_text<report::CrashSummary>(next.out);
    ASSERT_TRUE(filed.has_value()) << next.out;
    EXPECT_EQ(filed->crash_type, CrashKind::NativeCrash);
    EXPECT_EQ(filed->message, announced + *c.pending);
    auto report = crash_repository::read_file(filed->file_path);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->context.metadata.at("previous-pid"), std::to_string(crashed.pid));
    EXPECT_EQ(report->context.metadata.at("previous-version"), kVersion);
    if (c.scenario == "escape") {
      const report::CrashSummary& own = own_reports->front();
      EXPECT_EQ(own.crash_type, CrashKind::Panic);
      EXPECT_EQ(own.message, "escaped every boundary");
      EXPECT_EQ(report->context.metadata.at("evidence.last-crash-record"),
                fmt::format("{} (Backend panic): escaped every boundary", own.id));
    }
    EXPECT_FALSE(fs::exists(session)) << "the run is accounted for";
    EXPECT_FALSE(fs::exists(pending_file));
  }
}

// The folders are the program's own: installing makes them private whatever the file-creation
// mask, also when they were made open to others before, and removes the temporaries that writers
// which died left in the crash folder.
TEST(InstalledReporter, TheNextStartMakesTheFoldersPrivateAndRemovesWhatDeadWritersLeft) {
  TempHome home;
  const fs::path per_user = home.crashes().parent_path();
  fs::create_directories(home.crashes());
  for (const fs::path& folder : {per_user, home.crashes()}) fs::permissions(folder, fs::perms::all);

  const ChildRun killed = run_scenario("dies-mid-write", home.path());
  ASSERT_EQ(describe_status(killed.status), fmt::format("signal {}", SIGKILL)) << killed.err;
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(home.crashes())) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  // And one from long ago. A process's start is known to the clock tick, the boot time to the
  // second: a file written just before the next start can pass for one of its own writes, so the
  // killed run's file is dated back a little, as any real restart finds it.
  const fs::path old = home.crashes() / "session-77.json.tmp-Ab12Cd";
  std::ofstream(old) << "{";
  const auto back = [](const fs::path& file, std::chrono::seconds by) {
    fs::last_write_time(file, fs::last_write_time(file) - by);
  };
  back(left.front(), std::chrono::seconds(5));
  back(old, std::chrono::hours(2));
  const report::CrashSummary kept = *reporter_at(home.path()).record(CrashKind::JsError, {}, {});

  const mode_t mask = ::umask(0);  // the child's mask
  const ChildRun next = run_scenario("start", home.path());
  ::umask(mask);
  ASSERT_EQ(describe_status(next.status), "exit 0") << next.err;
  EXPECT_EQ(next.err, "");
  for (const fs::path& folder : {per_user, home.crashes()}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  std::vector<fs::path> now;
  for (const auto& entry : fs::directory_iterator(home.crashes())) now.push_back(entry.path());
  EXPECT_EQ(now, std::vector<fs::path>{fs::path(kept.file_path)});
}

}  // namespace
}  // namespace orvex_crash_reports
