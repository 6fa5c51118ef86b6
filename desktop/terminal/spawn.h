// Starting a terminal session's shell on the slave of its pseudo-terminal, and the handle through
// which the session learns its process id, waits for its exit and kills it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace orvex_terminal::pty::spawn {

// How a shell ended: its exit code (0 to 255) and no signal; or, ended by signal n, code 1 and
// "Signal n".
struct ExitStatus {
  std::uint32_t code = 0;
  std::optional<std::string> signal{};

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A failure of a system call or of the request itself: its kind and its text.
struct SystemError {
  std::error_code kind;
  std::string text;
};

// What `spawn` starts besides the terminal's device path.
struct Spawn {
  // The child's whole environment, in order.
  std::vector<std::pair<std::string, std::string>> env{};
  // The program and its arguments; argv[0] is a path, or a name looked up in the PATH of `env`.
  std::vector<std::string> argv{};
  // The starting folder; this process's when absent.
  std::optional<std::string> folder{};
  // Runs the child at the utility priority class.
  bool background = false;
};

// Collects the process's exit: waiting for it with `block`, else answering none while it runs. A
// pid that is no child of this process (collected elsewhere) counts as exited with code 1.
std::expected<std::optional<ExitStatus>, SystemError> reap(pid_t pid, bool block);

// A detached killer for one process, usable from any thread: it sends the hang-up signal and
// neither waits nor forces.
class PidKiller {
 public:
  explicit PidKiller(pid_t pid) noexcept : pid_(pid) {}
  std::expected<void, SystemError> kill() const;
  PidKiller clone() const noexcept { return PidKiller(pid_); }
  pid_t pid() const noexcept { return pid_; }
  // "PidKiller(42)".
  std::string debug() const;

 private:
  pid_t pid_;
};

// The handle of one started shell. The first collection of its exit, by any operation, is kept;
// from then on the pid is never waited for or signalled again. Dropping the handle neither
// signals nor waits.
class SpawnedChild {
 public:
  explicit SpawnedChild(pid_t pid) noexcept : pid_(pid) {}
  SpawnedChild(SpawnedChild&&) noexcept = default;
  SpawnedChild& operator=(SpawnedChild&&) noexcept = default;
  SpawnedChild(const SpawnedChild&) = delete;
  SpawnedChild& operator=(const SpawnedChild&) = delete;

  std::optional<pid_t> process_id() const noexcept;
  // The exit status once collected; none while the child runs.
  std::expected<std::optional<ExitStatus>, SystemError> try_wait();
  // Blocks until the child has ended.
  std::expected<ExitStatus, SystemError> wait();
  // Ends the child: the hang-up signal, four checks 50 ms apart, then SIGKILL to the child's
  // process group (the shell leads it) and a blocking wait. Blocks its caller meanwhile. Nothing is
  // sent to a child whose exit is already collected.
  std::expected<void, SystemError> kill();
  PidKiller clone_killer() const noexcept { return PidKiller(pid_); }
  // "SpawnedChild { pid: 42, status: none }", or with "status: code 1, signal Signal 9".
  std::string debug() const;

 private:
  std::optional<ExitStatus> status_;
  pid_t pid_;
};

// Starts `spawn.argv` as the leader of a new session whose controlling terminal, standard input,
// output and error are the terminal at `device_path`; no descriptor of this process reaches it.
// Fails with "nothing to spawn" for no arguments, "a NUL byte in a spawn argument" for a NUL in
// the path, folder, an argument or an environment entry, or the system's error (a missing program
// or folder included); a failed spawn leaves no process.
std::expected<SpawnedChild, SystemError> spawn(std::string_view device_path, const Spawn& spawn);

// The process's current folder (from /proc), or none when it cannot be read.
std::optional<std::string> cwd_of(pid_t pid);

}  // namespace orvex_terminal::pty::spawn
