// The real program's scheduling as the system shows it: `ps` per thread and `chrt`, for a plain
// launch, a launch held in the background (nice 10) and one without CAP_SYS_NICE.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/shell/startup/starting_card.h"
#include "libs/platform/engine/workers.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;

struct Row {
  int nice = 0;
  std::string cls;
  std::string name;
};

// Every thread of the process as `ps -L` shows it, by thread id.
std::map<pid_t, Row> threads_of(pid_t pid) {
  orvex_process::Spawn ps;
  ps.program = "/bin/ps";
  ps.args = {"-o", "tid=,ni=,cls=,comm=", "-L", "-p", std::to_string(pid)};
  const auto ran = orvex_process::run_collecting(std::move(ps), std::chrono::seconds(30));
  std::map<pid_t, Row> rows;
  if (!ran) return rows;
  std::istringstream lines(ran->out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    pid_t tid = 0;
    Row row;
    if (fields >> tid >> row.nice >> row.cls >> row.name) rows[tid] = row;
  }
  return rows;
}

// The nice values of the process's threads named `name`.
std::vector<int> nices_of(const std::map<pid_t, Row>& rows, std::string_view name) {
  std::vector<int> nices;
  for (const auto& [tid, row] : rows) {
    if (row.name == name) nices.push_back(row.nice);
  }
  return nices;
}
std::vector<int> engine_nices(const std::map<pid_t, Row>& rows) { return nices_of(rows, "orvex-engine"); }

// Whether this process may raise threads (CAP_SYS_NICE in its effective set).
bool can_raise() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 23 & 1) != 0;
  }
  return false;
}

// A program file that starts the real program through `prefix` (a command and its arguments).
fs::path wrapped(const fs::path& dir, const std::string& prefix) {
  const fs::path script = dir / "orvex-desktop-wrapped";
  std::ofstream(script) << "#!/bin/sh\nexec " << prefix << " '" << ORVEX_DESKTOP_BINARY << "' \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

class ProgramPriority : public ::testing::Test {
 protected:
  void SetUp() override {
    errno = 0;
    if (::getpriority(PRIO_PROCESS, 0) != 0 || errno != 0) GTEST_SKIP() << "the test runs at a nice other than 0";
    if (!can_raise()) GTEST_SKIP() << "raising threads needs CAP_SYS_NICE";
  }
  orvex_testing::TempDir dir{"orvex-program-priority"};
};

// The main thread runs user-interactive (-10), every engine worker user-initiated (-5) and the
// blocking threads at the default (0) although the main thread starts some of them, all under the
// normal policy; a launch at nice 10 is taken back to 0 first, and says so in the log.
TEST_F(ProgramPriority, MainThreadAndEngineWorkersRunAtTheirClasses) {
  struct Case {
    const char* name;
    std::string prefix;
    const char* logged;
  };
  const Case cases[] = {
      {"plain", "", "priority: process priority 19 -> 19 (held background: false)"},
      {"in the background", "/usr/bin/nice -n 10", "priority: process priority 9 -> 19 (held background: true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = dir.path() / c.name;
    const fs::path program = c.prefix.empty() ? fs::path(ORVEX_DESKTOP_BINARY) : wrapped(dir.path(), c.prefix);
    orvex_testing::Launch launch(program, home);
    ASSERT_TRUE(launch.port());
    std::map<pid_t, Row> rows;
    EXPECT_TRUE(orvex_testing::eventually([&] {
      rows = threads_of(launch.pid());
      return engine_nices(rows) == std::vector<int>(orvex_engine::kProcessWorkers, -5);
    })) << "engine workers at " << ::testing::PrintToString(engine_nices(rows));
    ASSERT_TRUE(rows.contains(launch.pid()));
    EXPECT_EQ(rows[launch.pid()].nice, -10);
    const std::vector<int> blocking = nices_of(rows, "orvex-blocking");
    EXPECT_FALSE(blocking.empty());
    EXPECT_EQ(blocking, std::vector<int>(blocking.size(), 0));
    for (const auto& [tid, row] : rows) EXPECT_EQ(row.cls, "TS") << row.name;
    EXPECT_NE(launch.log().find(c.logged), std::string::npos) << launch.log();
    EXPECT_TRUE(launch.stop());
  }
}

// Without CAP_SYS_NICE nothing can be raised: the program starts and answers all the same, every
// thread at the nice it started with, and the engine workers' refusals are in the log.
TEST_F(ProgramPriority, RefusalsAreLoggedAndNeverFatal) {
  orvex_testing::Launch launch(wrapped(dir.path(), "/usr/bin/setpriv --bounding-set=-sys_nice"), dir.path() / "home");
  ASSERT_TRUE(launch.port());
  EXPECT_TRUE(orvex_testing::eventually([&] {
    const std::string log = launch.log();
    std::size_t refusals = 0;
    for (std::size_t at = 0; (at = log.find("priority: orvex-engine could not be set to userInitiated (13)", at)) != std::string::npos; ++at) {
      ++refusals;
    }
    return refusals == orvex_engine::kProcessWorkers;
  })) << launch.log();
  const std::map<pid_t, Row> rows = threads_of(launch.pid());
  ASSERT_TRUE(rows.contains(launch.pid()));
  EXPECT_EQ(rows.at(launch.pid()).nice, 0);
  EXPECT_EQ(engine_nices(rows), std::vector<int>(orvex_engine::kProcessWorkers, 0));
  EXPECT_TRUE(launch.stop());
}

// The launch class is kept once: later sets, like a second start-up step, change nothing.
TEST(LaunchThreadClass, KeepsTheFirstClassSet) {
  using orvex_native_views::priority::QosClass;
  orvex_desktop::starting_card::LaunchThreadClass cell;
  EXPECT_EQ(cell.get(), std::nullopt);
  EXPECT_TRUE(cell.set(QosClass::Default));
  EXPECT_FALSE(cell.set(QosClass::UserInteractive));
  EXPECT_EQ(cell.get(), QosClass::Default);
}

}  // namespace
