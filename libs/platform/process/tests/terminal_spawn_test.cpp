#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/process/spawn.h"
#include "libs/testing/pty.h"

namespace orvex_process {
namespace {

// A pseudo-terminal pair, closed at the end of the test.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof name) != 0) std::abort();
    slave = name;
  }
  ~Pty() { ::close(master); }
  int master = -1;
  std::string slave;
};

std::string entries_of(const std::string& folder) {
  std::string names;
  std::vector<std::string> all;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) all.push_back(entry.path().filename());
  std::sort(all.begin(), all.end());
  for (const auto& name : all) names += name + " ";
  return names;
}

// The child leads a new session whose controlling terminal is the slave, which is also its
// standard input, output and error and the only descriptor it has; its environment is exactly
// the one given, its folder the one given, and the program is found on the given PATH.
TEST(TerminalSpawn, TheChildLeadsASessionOnTheTerminal) {
  Pty pty;
  const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 0);
  const std::string folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
  const std::string script =
      "read -r pid comm state ppid pgrp session tty rest < /proc/$$/stat; "
      "echo \"session=$session pgrp=$pgrp pid=$$ tty=$tty\"; "
      "echo via-dev-tty > /dev/tty && echo ctty-ok; "
      "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo std-tty; "
      "echo \"only=$ONLY home=${HOME-unset} cwd=$(pwd -P)\"; "
      "echo ready; read line; echo \"got=$line\"";
  const auto pid = spawn_on_terminal(TerminalSpawn{.program = "sh",
                                                   .argv = {"sh", "-c", script},
                                                   .env = {"PATH=/nonexistent:/usr/bin:/bin", "ONLY=1"},
                                                   .terminal = pty.slave,
                                                   .working_dir = folder});
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error().message();
  const auto ready = orvex_testing::read_until(pty.master, "ready\r\n");
  ASSERT_TRUE(ready.found) << ready.text;
  EXPECT_EQ(entries_of("/proc/" + std::to_string(*pid) + "/fd"), "0 1 2 ");
  for (const int fd : {0, 1, 2}) {
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/fd/" + std::to_string(fd)), pty.slave);
  }
  struct stat device {};
  ASSERT_EQ(::stat(pty.slave.c_str(), &device), 0);
  const std::string id = std::to_string(*pid);
  EXPECT_NE(ready.text.find("session=" + id + " pgrp=" + id + " pid=" + id + " tty=" + std::to_string(device.st_rdev)),
            std::string::npos)
      << ready.text;
  EXPECT_NE(ready.text.find("via-dev-tty\r\nctty-ok\r\nstd-tty\r\n"), std::string::npos) << ready.text;
  EXPECT_NE(ready.text.find("only=1 home=unset cwd=" + folder + "\r\n"), std::string::npos) << ready.text;
  ASSERT_EQ(::write(pty.master, "go\n", 3), 3);
  const std::string rest = orvex_testing::read_to_end(pty.master);
  EXPECT_NE(rest.find("got=go"), std::string::npos) << rest;
  const auto status = wait_for(*pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(TerminalSpawn, TheChildStartsWithEverySignalAtItsDefaultAndNoneBlocked) {
  Pty pty;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_hup {
  }, previous_int{};
  ::sigaction(SIGHUP, &ignore, &previous_hup);
  ::sigaction(SIGINT, &ignore, &previous_int);
  const auto pid = spawn_on_terminal(TerminalSpawn{
      .program = "/bin/grep", .argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, .terminal = pty.slave});
  ::sigaction(SIGHUP, &previous_hup, nullptr);
  ::sigaction(SIGINT, &previous_int, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(pid) << pid.error().message();
  const std::string out = orvex_testing::read_to_end(pty.master);
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // Signals 32 and 33 are the C library's own, which it keeps ignored in a child it spawns; every
  // signal a program may use is at its default.
  const std::size_t ignored = out.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos) << out;
  EXPECT_EQ(std::stoull(out.substr(ignored + 8, 16), nullptr, 16) & ~0x180000000ULL, 0U) << out;
  EXPECT_TRUE(wait_for(*pid));
}

// Each start failure is answered by the call and leaves no child behind.
TEST(TerminalSpawn, StartFailuresAreErrorsAndLeaveNoChild) {
  Pty pty;
  struct Case {
    const char* what;
    TerminalSpawn spawn;
    int error;
  };
  const std::vector<Case> cases = {
      {"a missing program", {.program = "/nonexistent/sh", .terminal = pty.slave}, ENOENT},
      {"a name not on the given PATH", {.program = "sh", .env = {"PATH=/nonexistent"}, .terminal = pty.slave}, ENOENT},
      {"a missing terminal", {.program = "/bin/sh", .terminal = "/dev/pts/nonexistent"}, ENOENT},
      {"a missing folder", {.program = "/bin/sh", .terminal = pty.slave, .working_dir = "/nonexistent"}, ENOENT},
  };
  for (const Case& c : cases) {
    const auto pid = spawn_on_terminal(c.spawn);
    ASSERT_FALSE(pid) << c.what;
    EXPECT_EQ(pid.error().value(), c.error) << c.what << ": " << pid.error().message();
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.what;
    EXPECT_EQ(errno, ECHILD) << c.what;
  }
  // Without PATH in the environment a name is looked up where execvp would: /bin, /usr/bin.
  const auto pid =
      spawn_on_terminal(TerminalSpawn{.program = "sh", .argv = {"sh", "-c", "exit 6"}, .terminal = pty.slave});
  ASSERT_TRUE(pid) << pid.error().message();
  const auto status = wait_for(*pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 6);
}

}  // namespace
}  // namespace orvex_process
