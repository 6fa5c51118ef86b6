// The process helpers against real children: a process that ends, is reaped or vanishes while its
// proc file is read has ended, and never throws out of the test that asks.
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "libs/testing/blocked.h"
#include "libs/testing/eventually.h"
#include "libs/testing/processes.h"

namespace {

// A child that waits until it is killed.
pid_t waiting_child() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

TEST(Processes, AProcessThatGoesWhileItsStateIsReadHasEnded) {
  struct Case {
    const char* what;
    // Brings the running child `pid` to where the case asks about it; false when it could not.
    bool (*step)(pid_t pid);
    bool ended;
  };
  const Case cases[] = {
      {"running", [](pid_t) { return true; }, false},
      {"a zombie", [](pid_t pid) {
         ::kill(pid, SIGKILL);
         // The child has died once its state says so; it stays until it is reaped.
         return orvex_testing::eventually([&] {
           const auto stat = orvex_testing::read_proc("/proc/" + std::to_string(pid) + "/stat");
           return stat && stat->find(") Z") != std::string::npos;
         });
       }, true},
      {"reaped", [](pid_t pid) {
         ::kill(pid, SIGKILL);
         return ::waitpid(pid, nullptr, 0) == pid;
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = waiting_child();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(c.step(pid));
    EXPECT_EQ(orvex_testing::process_ended(pid), c.ended);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  // The state file opened while the child ran and read after it was reaped: the read fails with
  // "No such process", which is the child's end, not an error of the reader.
  const pid_t pid = waiting_child();
  ASSERT_GT(pid, 0);
  const int stat = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(stat, 0);
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_EQ(orvex_testing::read_proc_at(stat), std::nullopt);
  ::close(stat);
  EXPECT_TRUE(orvex_testing::process_ended(pid));
  EXPECT_EQ(orvex_testing::read_proc("/proc/" + std::to_string(pid) + "/stat"), std::nullopt);
}

// This thread's own names and system call read as they are; a thread that is gone waits in none.
TEST(Processes, ThreadsAreReadWhileTheyRunAndNotAfter) {
  EXPECT_FALSE(orvex_testing::thread_names().empty());
  EXPECT_FALSE(orvex_testing::waits_in_futex(orvex_testing::current_tid()));
  EXPECT_FALSE(orvex_testing::waits_in_syscall(999'999'999, 0));
}

}  // namespace
