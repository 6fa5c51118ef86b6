#include "libs/testing/sqlite_cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "libs/platform/fs/os_error.h"
#include "libs/platform/process/spawn.h"

namespace orvex_testing {

namespace {

[[noreturn]] void os_failure(std::string_view what, int error) {
  throw std::runtime_error("sqlite3: " + std::string(what) + ": " + orvex_fs::os_error_text(error));
}

// An unnamed in-memory file, for a stream the child writes (or reads) whole.
orvex_fs::Fd memory_file(const char* name) {
  orvex_fs::Fd fd(::memfd_create(name, MFD_CLOEXEC));
  if (!fd) os_failure("memfd_create", errno);
  return fd;
}

// Everything in the file from its start.
std::string read_from_start(int fd) {
  std::string text;
  char chunk[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) os_failure("reading the shell's output", errno);
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    offset += n;
  }
}

// Sends all of `bytes` on a socket without SIGPIPE when the shell has gone: false then.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The shell on `db`: no start-up file of the user's, batch mode, stopping at the first error.
pid_t start_shell(const std::filesystem::path& db, int in, int out, int err) {
  orvex_process::Spawn spawn{
      .program = "sqlite3",
      .search_path = true,
      .args = {"-init", "/dev/null", "-batch", "-bail", db.string()},
      .stdin_fd = in,
      .stdout_fd = out,
      .stderr_fd = err,
  };
  auto pid = orvex_process::spawn(spawn);
  if (!pid) os_failure("starting the shell", pid.error().value());
  return *pid;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace

std::string sqlite3_run(const std::filesystem::path& db, std::string_view input) {
  orvex_fs::Fd in = memory_file("sqlite3-input");
  for (std::string_view rest = input; !rest.empty();) {
    const ssize_t n = ::write(in.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) os_failure("writing the shell's input", errno);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::lseek(in.get(), 0, SEEK_SET);
  orvex_fs::Fd out = memory_file("sqlite3-output");
  orvex_fs::Fd err = memory_file("sqlite3-errors");
  const pid_t pid = start_shell(db, in.get(), out.get(), err.get());
  auto status = orvex_process::wait_for(pid);
  if (!status) os_failure("waiting for the shell", status.error().value());
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    throw std::runtime_error("sqlite3 on " + db.string() + " failed (" + describe_status(*status) +
                             "): " + read_from_start(err.get()));
  }
  return read_from_start(out.get());
}

HeldWriteLock::HeldWriteLock(const std::filesystem::path& db) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) os_failure("socketpair", errno);
  input_ = orvex_fs::Fd(sockets[0]);
  orvex_fs::Fd child_input(sockets[1]);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) os_failure("pipe", errno);
  output_ = orvex_fs::Fd(pipe_fds[0]);
  orvex_fs::Fd child_output(pipe_fds[1]);
  errors_ = memory_file("sqlite3-errors");
  pid_ = start_shell(db, child_input.get(), child_output.get(), errors_.get());
  // Only the shell keeps its ends: its exit then shows here as the end of its output.
  child_input.close();
  child_output.close();
  // The line printed after BEGIN IMMEDIATE arrives only once the lock is taken; a failed BEGIN
  // ends the shell (-bail) and the pipe reaches its end instead.
  if (!send_all(input_.get(), "BEGIN IMMEDIATE;\n.print locked\n")) fail("the shell went away");
  std::string line;
  for (;;) {
    char chunk[256];
    const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("the shell could not take the write lock");
    line.append(chunk, static_cast<std::size_t>(n));
    if (line.find("locked\n") != std::string::npos) return;
  }
}

HeldWriteLock::~HeldWriteLock() {
  try {
    release();
  } catch (const std::exception&) {
    // A destructor has no one to tell; release() is there for the test that wants to know.
  }
}

void HeldWriteLock::release() {
  if (pid_ <= 0) return;
  if (!send_all(input_.get(), "COMMIT;\n.quit\n")) fail("the shell went away before COMMIT");
  input_.close();
  auto status = orvex_process::wait_for(std::exchange(pid_, -1));
  if (!status) os_failure("waiting for the shell", status.error().value());
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    throw std::runtime_error("sqlite3 holding the write lock failed (" + describe_status(*status) +
                             "): " + read_from_start(errors_.get()));
  }
}

void HeldWriteLock::fail(std::string_view what) {
  // End the shell first so that no child outlives the failure.
  if (pid_ > 0) {
    input_.close();
    ::kill(pid_, SIGKILL);
    (void)orvex_process::wait_for(std::exchange(pid_, -1));
  }
  throw std::runtime_error("sqlite3: " + std::string(what) + ": " + read_from_start(errors_.get()));
}

}  // namespace orvex_testing
