#include "libs/platform/process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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
  const auto [out, status] = run(
      "echo \"$0|$ORVEX_SPAWN_KEPT|$ORVEX_SPAWN_REPLACED|$ORVEX_SPAWN_NEW\"; read line; echo \"stdin:$line:$?\"; "
      "echo err >&2",
      Spawn{.program = {}, .arg0 = "named", .env = {{"ORVEX_SPAWN_REPLACED", "new"}, {"ORVEX_SPAWN_NEW", "1"}}});
  EXPECT_EQ(out, "named|kept|new|1\nstdin::1\n");  // stdin is the null device; stderr went there too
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

}  // namespace
}  // namespace orvex_process
