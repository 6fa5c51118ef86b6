#include "libs/platform/process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvex_process {
namespace {

// Runs `script` under /bin/sh with its output in a pipe; answers (output, wait status).
std::pair<std::string, int> run(const std::string& script, Spawn spawn = {}) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
  spawn.program = "/bin/sh";
  spawn.args = {"-c", script};
  spawn.stdout_fd = pipe_fds[1];
  const auto pid = orvex_process::spawn(spawn);
  ::close(pipe_fds[1]);
  EXPECT_TRUE(pid) << pid.error().message();
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  const auto status = pid ? wait_for(*pid) : std::expected<int, std::error_code>(-1);
  return {out, status.value_or(-1)};
}

TEST(Spawn, ArgumentsEnvironmentAndStreams) {
  ::setenv("ORVEX_SPAWN_KEPT", "kept", 1);
  ::setenv("ORVEX_SPAWN_REPLACED", "old", 1);
  ::setenv("ORVEX_SPAWN_REMOVED", "gone", 1);
  ::setenv("ORVEX_SPAWN_REMOVED_AND_SET", "old", 1);
  const auto [out, status] = run(
      "echo \"$0|$ORVEX_SPAWN_KEPT|$ORVEX_SPAWN_REPLACED|$ORVEX_SPAWN_NEW|${ORVEX_SPAWN_REMOVED-unset}|"
      "$ORVEX_SPAWN_REMOVED_AND_SET\"; read line; echo \"stdin:$line:$?\"; echo err >&2",
      Spawn{.program = {},
            .arg0 = "named",
            .env = {{"ORVEX_SPAWN_REPLACED", "new"}, {"ORVEX_SPAWN_NEW", "1"}, {"ORVEX_SPAWN_REMOVED_AND_SET", "new"}},
            .env_removed = {"ORVEX_SPAWN_REMOVED", "ORVEX_SPAWN_REMOVED_AND_SET", "ORVEX_SPAWN"}});
  EXPECT_EQ(out, "named|kept|new|1|unset|new\nstdin::1\n");  // stdin is the null device; stderr went there too
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Spawn, StandardInputFromAGivenDescriptor) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::write(in[1], "hello\n", 6), 6);
  ::close(in[1]);
  const auto [out, status] = run("read line; echo \"got:$line\"", Spawn{.program = {}, .stdin_fd = in[0]});
  ::close(in[0]);
  EXPECT_EQ(out, "got:hello\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A descriptor of the parent without close-on-exec (as a socket accepted without the flag is) does
// not reach the child: closing it in the parent must be enough to end what it stands for.
TEST(Spawn, TheChildInheritsOnlyItsStandardStreams) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  const std::string script = "for fd in " + std::to_string(leaked[0]) + " " + std::to_string(leaked[1]) +
                             "; do if [ -e /proc/$$/fd/$fd ]; then echo \"inherited $fd\"; fi; done; echo done";
  const auto [out, status] = run(script);
  ::close(leaked[0]);
  ::close(leaked[1]);
  EXPECT_EQ(out, "done\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The child gets its extra descriptors at 3 and 4 in order, whatever numbers they have here. The
// hardest case is a swap: what the child gets at 3 is this process's 4, and its 4 is this 3.
TEST(Spawn, ExtraDescriptorsArePlacedFromThreeOn) {
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  // Every end away from 3 and 4 first, then what this process holds at 3 and 4 kept aside.
  for (int* end : {&to_child[0], &to_child[1], &from_child[0], &from_child[1]}) {
    const int moved = ::fcntl(*end, F_DUPFD_CLOEXEC, 20);
    ::close(*end);
    *end = moved;
  }
  const int saved3 = ::fcntl(3, F_DUPFD_CLOEXEC, 20);
  const int saved4 = ::fcntl(4, F_DUPFD_CLOEXEC, 20);
  ASSERT_EQ(::dup3(to_child[0], 4, O_CLOEXEC), 4);
  ASSERT_EQ(::dup3(from_child[1], 3, O_CLOEXEC), 3);
  ::close(to_child[0]);
  ::close(from_child[1]);
  ASSERT_EQ(::write(to_child[1], "ping\n", 5), 5);
  ::close(to_child[1]);
  const std::string other = std::to_string(from_child[0]);
  const auto [out, status] =
      run("read line <&3; echo \"got:$line\" >&4; for fd in 5 " + other +
              "; do [ -e /proc/$$/fd/$fd ] && echo \"leaked $fd\"; done; echo done",
          Spawn{.program = {}, .extra_fds = {4, 3}});
  for (const auto& [fd, saved] : {std::pair{3, saved3}, std::pair{4, saved4}}) {
    if (saved >= 0) {
      ::dup3(saved, fd, O_CLOEXEC);
      ::close(saved);
    } else {
      ::close(fd);
    }
  }
  char buffer[64] = {};
  const ssize_t n = ::read(from_child[0], buffer, sizeof buffer - 1);
  ::close(from_child[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "got:ping\n");
  EXPECT_EQ(out, "done\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Spawn, TheChildStartsWithNoSignalBlockedAndSigpipeAtItsDefault) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  const auto [out, status] = run("grep -E '^Sig(Blk|Ign)' /proc/self/status");
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // SIGPIPE is signal 13: bit 12 of the ignored set.
  EXPECT_EQ(out.find("SigIgn:\t0000000000001000"), std::string::npos) << out;
}

TEST(Spawn, AStartFailureIsAnError) {
  EXPECT_FALSE(spawn(Spawn{.program = "/nonexistent/program"}));
  EXPECT_FALSE(spawn(Spawn{.program = "orvex-no-such-program", .search_path = true}));
  const auto pid = spawn(Spawn{.program = "true", .search_path = true});
  ASSERT_TRUE(pid);
  EXPECT_TRUE(wait_for(*pid));
}

TEST(Spawn, SearchesAGivenPathInsteadOfTheProcesssOwn) {
  const auto result_of = [](const char* program, const std::string& path) -> std::string {
    const auto pid = spawn(Spawn{.program = program, .search_path = true, .search_in = path, .args = {"-c", "exit 5"}});
    if (!pid) return pid.error().message();
    const auto status = wait_for(*pid);
    return status && WIFEXITED(*status) ? "exit " + std::to_string(WEXITSTATUS(*status)) : "?";
  };
  // Entries that lack the program are passed over; one that holds it without execute permission
  // is passed over too, and answers "denied" when nothing else is found.
  EXPECT_EQ(result_of("sh", "/nonexistent:/etc/passwd:/bin"), "exit 5");
  EXPECT_EQ(result_of("passwd", "/nonexistent:/etc"), "Permission denied");
  // The process's own PATH is not consulted.
  ASSERT_NE(::getenv("PATH"), nullptr);
  EXPECT_EQ(result_of("sh", "/nonexistent"), "No such file or directory");
  EXPECT_EQ(result_of("sh", ""), "No such file or directory");  // the working folder
  // A name with a slash is taken as it is.
  EXPECT_EQ(result_of("/bin/sh", "/nonexistent"), "exit 5");
}

TEST(Spawn, AChildCanLeadItsOwnProcessGroupAndBeWaitedForWithALimit) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  for (const bool own : {false, true}) {
    const auto pid = spawn(Spawn{.program = "/bin/sh", .args = {"-c", "read line; exit 4"}, .stdin_fd = in[0],
                                 .own_process_group = own});
    ASSERT_TRUE(pid) << pid.error().message();
    EXPECT_EQ(::getpgid(*pid) == *pid, own);
    EXPECT_EQ(::getpgid(*pid) == ::getpgrp(), !own);
    // It waits for its input: a wait with no time to spare finds it running and leaves it be.
    const auto running = wait_for(*pid, std::chrono::milliseconds(0));
    ASSERT_TRUE(running) << running.error().message();
    EXPECT_FALSE(running->has_value());
    ASSERT_EQ(::write(in[1], "go\n", 3), 3);
    const auto ended = wait_for(*pid, std::chrono::hours(1));
    ASSERT_TRUE(ended) << ended.error().message();
    ASSERT_TRUE(ended->has_value());
    EXPECT_TRUE(WIFEXITED(**ended) && WEXITSTATUS(**ended) == 4);
  }
  ::close(in[0]);
  ::close(in[1]);
}

// A child that ends with its starter starts as any other: its arguments, environment, streams,
// folder and signals are the same, and a failure to start is answered alike.
TEST(Spawn, AChildThatEndsWithItsStarterStartsAsAnyOther) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  ::setenv("ORVEX_SPAWN_REMOVED", "gone", 1);
  struct Case {
    std::string script;
    Spawn spawn;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"echo \"$0|$ORVEX_SPAWN_NEW|${ORVEX_SPAWN_REMOVED-unset}\"; read line; echo \"stdin:$line:$?\"",
       Spawn{.program = {}, .arg0 = "named", .env = {{"ORVEX_SPAWN_NEW", "1"}}, .env_removed = {"ORVEX_SPAWN_REMOVED"}},
       "named|1|unset\nstdin::1\n"},
      {"for fd in " + std::to_string(leaked[0]) + " " + std::to_string(leaked[1]) +
           "; do [ -e /proc/$$/fd/$fd ] && echo \"inherited $fd\"; done; echo done",
       Spawn{}, "done\n"},
      {"pwd", Spawn{.program = {}, .working_dir = "/usr"}, "/usr\n"},
      {"grep -c -E '^SigBlk:.0000000000000000' /proc/self/status", Spawn{}, "1\n"},
  };
  for (const bool ends : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script + (ends ? " (ends with its starter)" : ""));
      Spawn spawn = c.spawn;
      spawn.ends_with_starter = ends;
      const auto [out, status] = run(c.script, spawn);
      EXPECT_EQ(out, c.out);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    SCOPED_TRACE(ends);
    const auto missing = spawn(Spawn{.program = "/nonexistent/program", .ends_with_starter = ends});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    const auto no_folder =
        spawn(Spawn{.program = "/bin/true", .working_dir = "/nonexistent-orvex-folder", .ends_with_starter = ends});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), std::errc::no_such_file_or_directory);
  }
  ::close(leaked[0]);
  ::close(leaked[1]);
}

// A starter killed by a signal it cannot catch takes a child that ends with it along; any other
// child lives on. The starter is a child of this process, which adopts the orphans to see how
// each ended.
TEST(Spawn, AChildThatEndsWithItsStarterDiesWhenTheStarterIsKilled) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    int signal;
    bool ends;
  };
  for (const Case c : {Case{SIGKILL, true}, Case{SIGTERM, true}, Case{SIGKILL, false}}) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.ends ? " ends" : " lives on"));
    int told[2];
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      const auto child = spawn(Spawn{.program = "/bin/sh", .args = {"-c", "exec sleep 100000"}, .ends_with_starter = c.ends});
      const pid_t pid = child.value_or(-1);
      (void)!::write(told[1], &pid, sizeof pid);
      for (;;) ::pause();
    }
    ::close(told[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(told[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(told[0]);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::kill(starter, c.signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
    if (!c.ends) {
      // Still there once its starter is gone: ended here instead.
      EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);
      ::kill(child, SIGKILL);
    }
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Spawn, StatusTextRendersExitsAndSignals) {
  const std::pair<int, std::string> cases[] = {
      {W_EXITCODE(0, 0), "exit status: 0"},
      {W_EXITCODE(3, 0), "exit status: 3"},
      {W_EXITCODE(255, 0), "exit status: 255"},
      {W_EXITCODE(0, SIGKILL), "signal: 9 (SIGKILL)"},
      {W_EXITCODE(0, SIGTERM), "signal: 15 (SIGTERM)"},
      {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: 11 (SIGSEGV) (core dumped)"},
      {W_EXITCODE(0, SIGRTMIN + 2), "signal: " + std::to_string(SIGRTMIN + 2)},  // no name
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
  // A real one, as the kernel reports it.
  const auto [out, status] = run("kill -9 $$");
  EXPECT_EQ(status_text(status), "signal: 9 (SIGKILL)");
}

TEST(Spawn, AWorkingFolderIsEnteredBeforeTheProgramStarts) {
  const auto [out, status] = run("pwd", Spawn{.program = {}, .working_dir = "/usr"});
  EXPECT_EQ(out, "/usr\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto missing = spawn(Spawn{.program = "/bin/true", .working_dir = "/nonexistent-orvex-folder"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(Spawn, RunCollectingKeepsBothStreamsAndKillsAtTheLimit) {
  const auto ran = run_collecting(Spawn{.program = "/bin/sh", .args = {"-c", "echo out; echo err >&2; exit 5"}},
                                  std::chrono::hours(1));
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->out, "out\n");
  EXPECT_EQ(ran->err, "err\n");
  ASSERT_TRUE(ran->status);
  EXPECT_TRUE(WIFEXITED(*ran->status) && WEXITSTATUS(*ran->status) == 5);

  // More than a pipe holds, on both streams, is read while the child runs; the rest is dropped.
  const auto flood = run_collecting(
      Spawn{.program = "/bin/sh", .args = {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"}},
      std::chrono::hours(1));
  ASSERT_TRUE(flood);
  EXPECT_EQ(flood->out.size(), kCollectLimit);
  EXPECT_EQ(flood->err.size(), kCollectLimit);
  EXPECT_TRUE(flood->out_cut && flood->err_cut);
  EXPECT_TRUE(flood->status);
  EXPECT_FALSE(ran->out_cut || ran->err_cut);

  // A bound of the caller's: the stream's head up to it, and whether more came.
  for (const auto& [bytes, cut] : {std::pair{5000, false}, std::pair{5001, true}}) {
    const auto bounded = run_collecting(
        Spawn{.program = "/bin/sh", .args = {"-c", "head -c " + std::to_string(bytes) + " /dev/zero"}},
        std::chrono::hours(1), std::size_t{5000});
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->out.size(), 5000U);
    EXPECT_EQ(bounded->out_cut, cut) << bytes;
  }

  // Keeping the tail: the last bytes of each stream, whatever came before them.
  const auto tail = run_collecting(
      Spawn{.program = "/bin/sh",
            .args = {"-c", "head -c 3000000 /dev/zero; printf out-end; head -c 2500000 /dev/zero >&2; printf err-end >&2"}},
      std::chrono::hours(1), Keep::tail);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->out.size(), kCollectLimit);
  EXPECT_TRUE(tail->out.ends_with(std::string(10, '\0') + "out-end"));
  EXPECT_EQ(tail->err.size(), kCollectLimit);
  EXPECT_TRUE(tail->err.ends_with("err-end"));

  // A child past its limit is killed with its group, and reaped.
  const auto hung = run_collecting(Spawn{.program = "/bin/sh", .args = {"-c", "echo $$; exec sleep 1000"}},
                                   std::chrono::milliseconds(0));
  ASSERT_TRUE(hung);
  EXPECT_FALSE(hung->status);
  if (!hung->out.empty()) {
    const pid_t pid = static_cast<pid_t>(std::stol(hung->out));
    EXPECT_EQ(::kill(pid, 0), -1);
  }
  EXPECT_FALSE(run_collecting(Spawn{.program = "/nonexistent-orvex-program"}, std::chrono::hours(1)));
}

TEST(Spawn, RunCollectingAllRunsTheChildrenTogether) {
  // The first child reads a FIFO that only the second writes: each blocks until the other has
  // opened it, so both finish only when they run at the same time.
  char folder[] = "/tmp/orvex-spawn-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<Spawn> spawns;
  spawns.push_back(Spawn{.program = "/bin/sh", .args = {"-c", "cat \"$0\"; echo done >&2", fifo}});
  spawns.push_back(Spawn{.program = "/nonexistent-orvex-program"});
  spawns.push_back(Spawn{.program = "/bin/sh", .args = {"-c", "echo through > \"$0\"; exit 3", fifo}});
  const auto ran = run_collecting_all(std::move(spawns), std::chrono::minutes(5));
  ASSERT_EQ(ran.size(), 3u);
  ASSERT_TRUE(ran[0]) << ran[0].error().message();
  EXPECT_EQ(ran[0]->out, "through\n");
  EXPECT_EQ(ran[0]->err, "done\n");
  ASSERT_TRUE(ran[0]->status);
  EXPECT_TRUE(WIFEXITED(*ran[0]->status) && WEXITSTATUS(*ran[0]->status) == 0);
  EXPECT_FALSE(ran[1]);  // a start failure stands for that child alone
  ASSERT_TRUE(ran[2]);
  ASSERT_TRUE(ran[2]->status);
  EXPECT_TRUE(WIFEXITED(*ran[2]->status) && WEXITSTATUS(*ran[2]->status) == 3);
  ::unlink(fifo.c_str());
  ::rmdir(folder);

  // At the limit the child still running is killed with its group; one that had ended keeps its
  // status.
  std::vector<Spawn> mixed;
  mixed.push_back(Spawn{.program = "/bin/sh", .args = {"-c", "echo $$; exec sleep 1000"}});
  mixed.push_back(Spawn{.program = "/bin/sh", .args = {"-c", "exit 0"}});
  const auto cut = run_collecting_all(std::move(mixed), std::chrono::seconds(3));
  ASSERT_EQ(cut.size(), 2u);
  ASSERT_TRUE(cut[0] && cut[1]);
  EXPECT_FALSE(cut[0]->status);
  if (!cut[0]->out.empty()) EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(cut[0]->out)), 0), -1);
  ASSERT_TRUE(cut[1]->status);
  EXPECT_TRUE(WIFEXITED(*cut[1]->status));
}

}  // namespace
}  // namespace orvex_process
