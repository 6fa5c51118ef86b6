// Starting child programs: written once, so that every child starts the same clean way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orvex_process {

struct Spawn {
  // A path, or with `search_path` a name looked up in PATH.
  std::string program;
  bool search_path = false;
  // With `search_path`: the PATH value to look the name up in instead of this process's (its
  // entries in order, an empty entry meaning the working folder), as `execvp` would.
  std::optional<std::string> search_in{};
  // argv[0]; the program when absent.
  std::optional<std::string> arg0{};
  // The arguments after argv[0].
  std::vector<std::string> args{};
  // Descriptors to give the child as its standard input, output and error; the null device for
  // -1. They stay open here: the caller closes its own.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Variables set (or replaced) in the child's copy of this process's environment.
  std::vector<std::pair<std::string, std::string>> env{};
  // Variables left out of that copy (a variable also in `env` is set all the same).
  std::vector<std::string> env_removed{};
  // The child's environment is `env` alone: nothing of this process's reaches it.
  bool env_only = false;
  // The child leads a process group of its own, whose id is the child's: `kill(-pid, signal)`
  // then reaches it and everything it started that stayed in the group.
  bool own_process_group = false;
  // The child's working folder; this process's when absent. A folder that cannot be entered
  // fails the start with that error.
  std::optional<std::string> working_dir{};
  // The child is killed (SIGKILL) when the thread that started it ends, however it ends (a signal
  // this process cannot catch included): for children that must never outlive their starter, such
  // as the programs a test launches. Only with a `program` given as a path (not `search_path`).
  bool ends_with_starter = false;
  // Further descriptors to give the child at 3, 4, … in this order (a DevTools pipe, say). They
  // stay open here too.
  std::vector<int> extra_fds{};
};

// What `run_collecting` saw of a child that ran to its end, or past its limit.
struct Collected {
  // The wait status; none when the child was still running at the limit (it and its process
  // group were then killed and reaped).
  std::optional<int> status;
  std::string out;  // standard output, `kCollectLimit` bytes of it at most (see `Keep`)
  std::string err;  // standard error, likewise
  // A stream wrote more than was kept of it.
  bool out_cut = false;
  bool err_cut = false;
};

// How much of each stream `run_collecting` keeps; the rest is read and dropped, so that the child
// never stalls on a full pipe.
inline constexpr std::size_t kCollectLimit = 1 << 20;

// Which part of a longer stream `run_collecting` keeps: its first `kCollectLimit` bytes, or its
// last (for output whose end says how a run ended, such as a test report).
enum class Keep : std::uint8_t { head, tail };

// A child that leads a new session on a terminal: the terminal is its controlling terminal and
// its standard input, output and error (the shells of terminal windows start this way).
struct TerminalSpawn {
  // A path, or, with no "/" in it, a name looked up in the PATH of `env` ("/bin:/usr/bin" when
  // `env` has none), as `execvp` in the child would.
  std::string program;
  // The whole argument list, argv[0] included; `program` alone when empty.
  std::vector<std::string> argv{};
  // The child's whole environment, "NAME=value" entries in order: nothing of this process's is
  // added.
  std::vector<std::string> env{};
  // The terminal's device path (a pseudo-terminal's slave).
  std::string terminal;
  // The child's working folder; this process's when absent. A folder that cannot be entered
  // fails the start with that error.
  std::optional<std::string> working_dir{};
};

// Starts the program as the leader of a new session with `terminal` opened as its descriptor 0
// (the open makes it the session's controlling terminal) and copied to 1 and 2; no other
// descriptor of this process reaches it, no signal is blocked and every signal is at its default
// action. A failure to open the terminal, enter the folder or run the program is answered here
// and leaves no process behind. Answers the child's process id.
std::expected<pid_t, std::error_code> spawn_on_terminal(const TerminalSpawn& spawn);

// Starts the program with no signal blocked and SIGPIPE at its default, whichever thread starts
// it; the child gets its standard streams and `extra_fds` and no other descriptor of this process.
// Answers the child's process id.
std::expected<pid_t, std::error_code> spawn(const Spawn& spawn);

// The variables of this process's environment whose names `keep` takes, in its order: the start
// of a clean environment for a child (`Spawn::env` with `env_only`).
std::vector<std::pair<std::string, std::string>> environment_where(const std::function<bool(std::string_view)>& keep);

// Waits for the child to end (going on after interruptions) and answers its wait status.
std::expected<int, std::error_code> wait_for(pid_t pid);

// Waits at most `limit` for the child to end: its wait status, or none when it still runs (it is
// then neither signalled nor reaped). Blocks the calling thread.
std::expected<std::optional<int>, std::error_code> wait_for(pid_t pid, std::chrono::milliseconds limit);

// Starts the child with its standard output and error in pipes (the streams of `spawn` given for
// them are ignored) as the leader of a process group of its own, reads both while it runs and
// waits at most `limit` for it to end. Blocks the calling thread.
std::expected<Collected, std::error_code> run_collecting(Spawn spawn, std::chrono::milliseconds limit,
                                                        Keep keep = Keep::head);
// The same keeping up to `bound` bytes of each stream instead of `kCollectLimit` (the head of
// each): for children whose whole answer is their output.
std::expected<Collected, std::error_code> run_collecting(Spawn spawn, std::chrono::milliseconds limit,
                                                        std::size_t bound);

// `run_collecting` of several children at once: all are started first, then their streams are
// read together on the calling thread, and each is waited for until `limit` from the start (the
// ones still running then are killed with their groups and reaped). One answer per child, in
// order; a child that could not start answers its error and the others run all the same.
std::vector<std::expected<Collected, std::error_code>> run_collecting_all(std::vector<Spawn> spawns,
                                                                         std::chrono::milliseconds limit,
                                                                         Keep keep = Keep::head,
                                                                         std::size_t bound = kCollectLimit);

// A wait status as the system renders it: "exit status: 3"; "signal: 9 (SIGKILL)", with
// " (core dumped)" after it when a core was written ("signal: N" alone for a signal without a
// name).
std::string status_text(int wait_status);

// A descriptor of the child (close-on-exec) that becomes readable once it has ended, for waiting
// without blocking a thread (poll, epoll, an Asio descriptor). The caller closes it.
std::expected<int, std::error_code> open_pid_fd(pid_t pid);

}  // namespace orvex_process
