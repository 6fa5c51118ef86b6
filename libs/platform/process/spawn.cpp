#include "libs/platform/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orvex_process {

namespace {

// Starts the attributes of a child that blocks no signal and has the signals in `to_default` at
// their default action; answers the flags that say so, for the caller to add its own to.
short unblocked(posix_spawnattr_t& attributes, const sigset_t& to_default) {
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &to_default);
  return POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

// Whether the "NAME=value" entry is the variable `name`.
bool entry_of(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// This process's environment without the `removed` names and with `overrides` set (the overrides
// alone with `only`): pointers into both, valid while they live.
std::vector<char*> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides,
                                    const std::vector<std::string>& removed, std::vector<std::string>& owned,
                                    bool only) {
  std::vector<char*> pointers;
  for (char** entry = only ? nullptr : environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool dropped = false;
    for (const auto& [name, value] : overrides) dropped = dropped || entry_of(text, name);
    for (const std::string& name : removed) dropped = dropped || entry_of(text, name);
    if (!dropped) pointers.push_back(*entry);
  }
  owned.reserve(overrides.size());
  for (const auto& [name, value] : overrides) {
    std::string& entry = owned.emplace_back(name);
    entry.push_back('=');
    entry.append(value);
  }
  for (std::string& entry : owned) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A copy of `fd` numbered above `floor` (so that placing one descriptor can never overwrite the
// source of another), or `fd` itself when it already is; -1 stays -1.
int above(int fd, int floor, bool& copied) {
  copied = false;
  if (fd < 0 || fd > floor) return fd;
  copied = true;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, floor + 1);
}

// Starts `program` from each entry of the PATH value `path` in turn, the way `execvp` searches:
// a name that is not found, or not reachable, there moves on to the next entry; any other failure
// ends the search. Answers posix_spawn's result.
int spawn_from_path(pid_t& pid, const std::string& program, std::string_view path,
                    const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes, char* const* argv,
                    char* const* environment) {
  if (program.find('/') != std::string::npos) {
    return ::posix_spawn(&pid, program.c_str(), actions, attributes, argv, environment);
  }
  bool denied = false;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string_view entry = path.substr(start, end - start);
    std::string candidate(entry.empty() ? std::string_view(".") : entry);
    candidate.push_back('/');
    candidate.append(program);
    const int rc = ::posix_spawn(&pid, candidate.c_str(), actions, attributes, argv, environment);
    if (rc == EACCES) {
      denied = true;
    } else if (rc != ENOENT && rc != ENOTDIR && rc != ESTALE && rc != ENODEV && rc != ETIMEDOUT) {
      return rc;
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  return denied ? EACCES : ENOENT;
}

// The start of a child that dies with its starter: `posix_spawn` cannot set a parent-death
// signal, so the child is forked and, between the fork and the exec, does only what is safe in a
// child of a threaded process. It places the descriptors as the file actions of `spawn` do, and
// reports a failure to start through a close-on-exec pipe.
int fork_exec(pid_t& pid, const Spawn& spawn, int in, int out, int err, const std::vector<int>& extra, int last,
              char* const* argv, char* const* envp) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t starter = ::getpid();
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);  // no handler of ours runs in the child
  pid = ::fork();
  if (pid == 0) {
    const auto fail = [&](int error) {
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != starter) ::_exit(127);  // the starter is gone already
    if (spawn.own_process_group && ::setpgid(0, 0) != 0) fail(errno);
    const int sources[] = {in, out, err};
    const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int standard = 0; standard < 3; ++standard) {
      int fd = sources[standard];
      if (fd < 0 && (fd = ::open("/dev/null", modes[standard] | O_CLOEXEC)) < 0) fail(errno);
      if (::dup2(fd, standard) < 0) fail(errno);
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
      if (::dup2(extra[i], STDERR_FILENO + 1 + static_cast<int>(i)) < 0) fail(errno);
    }
    // Everything else goes; the report pipe closes on the exec itself.
    if (report[1] > last + 1) ::syscall(SYS_close_range, last + 1, report[1] - 1, 0);
    ::syscall(SYS_close_range, report[1] + 1, ~0U, 0);
    if (spawn.working_dir && ::chdir(spawn.working_dir->c_str()) != 0) fail(errno);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(spawn.program.c_str(), argv, envp);
    fail(errno);
  }
  const int forked = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (forked != 0) {
    ::close(report[0]);
    return forked;
  }
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return error;
  }
  return 0;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> environment_where(const std::function<bool(std::string_view)>& keep) {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || !keep(text.substr(0, equals))) continue;
    out.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return out;
}

std::expected<pid_t, std::error_code> spawn(const Spawn& spawn) {
  if (spawn.ends_with_starter && spawn.search_path) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Every source lies above the descriptors the child gets, so no placement overwrites another's.
  const int last = STDERR_FILENO + static_cast<int>(spawn.extra_fds.size());
  bool in_copied = false;
  bool out_copied = false;
  bool err_copied = false;
  const int in = above(spawn.stdin_fd, last, in_copied);
  const int out = above(spawn.stdout_fd, last, out_copied);
  const int err = above(spawn.stderr_fd, last, err_copied);
  std::vector<int> extra;
  std::vector<bool> extra_copied;
  for (const int fd : spawn.extra_fds) {
    bool copied = false;
    extra.push_back(above(fd, last, copied));
    extra_copied.push_back(copied);
  }

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  const auto place = [&](int fd, int standard, int mode) {
    if (fd >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions, fd, standard);
    } else {
      ::posix_spawn_file_actions_addopen(&actions, standard, "/dev/null", mode, 0);
    }
  };
  place(in, STDIN_FILENO, O_RDONLY);
  place(out, STDOUT_FILENO, O_WRONLY);
  place(err, STDERR_FILENO, O_WRONLY);
  for (std::size_t i = 0; i < extra.size(); ++i) {
    ::posix_spawn_file_actions_adddup2(&actions, extra[i], STDERR_FILENO + 1 + static_cast<int>(i));
  }
  // The child gets its standard streams, the extra descriptors and nothing else: a descriptor of
  // ours that lacks close-on-exec (a socket the networking library accepted, say) would otherwise
  // live on in the child, and closing it here would no longer end the connection.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, last + 1);
  if (spawn.working_dir) ::posix_spawn_file_actions_addchdir_np(&actions, spawn.working_dir->c_str());

  posix_spawnattr_t attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = unblocked(attributes, defaults);
  if (spawn.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&attributes, 0);
  }
  ::posix_spawnattr_setflags(&attributes, flags);

  std::string arg0 = spawn.arg0.value_or(spawn.program);
  std::vector<char*> argv;
  argv.reserve(spawn.args.size() + 2);
  argv.push_back(arg0.data());
  for (const auto& argument : spawn.args) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> owned;
  const std::vector<char*> environment = environment_with(spawn.env, spawn.env_removed, owned, spawn.env_only);

  pid_t pid = -1;
  const int rc =
      spawn.ends_with_starter ? fork_exec(pid, spawn, in, out, err, extra, last, argv.data(), environment.data())
      : !spawn.search_path ? ::posix_spawn(&pid, spawn.program.c_str(), &actions, &attributes, argv.data(), environment.data())
      : spawn.search_in  ? spawn_from_path(pid, spawn.program, *spawn.search_in, &actions, &attributes, argv.data(),
                                           environment.data())
                         : ::posix_spawnp(&pid, spawn.program.c_str(), &actions, &attributes, argv.data(), environment.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (in_copied && in >= 0) ::close(in);
  if (out_copied && out >= 0) ::close(out);
  if (err_copied && err >= 0) ::close(err);
  for (std::size_t i = 0; i < extra.size(); ++i) {
    if (extra_copied[i] && extra[i] >= 0) ::close(extra[i]);
  }
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return pid;
}

std::expected<pid_t, std::error_code> spawn_on_terminal(const TerminalSpawn& spawn) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Without O_NOCTTY: the child already leads its new session when the file actions run, and a
  // session leader without a controlling terminal acquires the terminal it opens.
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, spawn.terminal.c_str(), O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (spawn.working_dir) ::posix_spawn_file_actions_addchdir_np(&actions, spawn.working_dir->c_str());

  posix_spawnattr_t attributes;
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setflags(&attributes, static_cast<short>(unblocked(attributes, all) | POSIX_SPAWN_SETSID));

  std::vector<std::string> arguments = spawn.argv.empty() ? std::vector<std::string>{spawn.program} : spawn.argv;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = spawn.env;
  std::vector<char*> environment;
  environment.reserve(entries.size() + 1);
  std::optional<std::string_view> path;
  for (std::string& entry : entries) {
    environment.push_back(entry.data());
    if (!path && entry.starts_with("PATH=")) path = std::string_view(entry).substr(5);
  }
  environment.push_back(nullptr);

  pid_t pid = -1;
  const int rc = spawn_from_path(pid, spawn.program, path.value_or("/bin:/usr/bin"), &actions, &attributes, argv.data(),
                                 environment.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return pid;
}

std::expected<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

std::expected<std::optional<int>, std::error_code> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto opened = open_pid_fd(pid);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
    if (ready > 0) break;
    if (ready == 0) {
      ::close(fd);
      return std::optional<int>();
    }
    if (errno != EINTR) {
      const std::error_code failure(errno, std::system_category());
      ::close(fd);
      return std::unexpected(failure);
    }
  }
  ::close(fd);
  const auto status = wait_for(pid);
  if (!status) return std::unexpected(status.error());
  return std::optional<int>(*status);
}

std::vector<std::expected<Collected, std::error_code>> run_collecting_all(std::vector<Spawn> spawns,
                                                                         std::chrono::milliseconds limit, Keep keep,
                                                                         std::size_t bound) {
  struct Child {
    std::expected<Collected, std::error_code> result{Collected{}};
    pid_t pid = -1;
    int open_streams = 0;
  };
  std::vector<Child> children(spawns.size());
  // Two streams per child that started: its output and its error, each kept in its child's record.
  std::vector<pollfd> watched;
  std::vector<std::string*> kept;
  std::vector<bool*> cut;
  std::vector<Child*> owner;
  watched.reserve(2 * spawns.size());
  kept.reserve(2 * spawns.size());
  owner.reserve(2 * spawns.size());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::size_t i = 0; i < spawns.size(); ++i) {
    Child& child = children[i];
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      child.result = std::unexpected(std::error_code(errno, std::system_category()));
      continue;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
      child.result = std::unexpected(std::error_code(errno, std::system_category()));
      ::close(out[0]);
      ::close(out[1]);
      continue;
    }
    Spawn& spawn = spawns[i];
    spawn.stdout_fd = out[1];
    spawn.stderr_fd = err[1];
    spawn.own_process_group = true;
    const auto pid = orvex_process::spawn(spawn);
    ::close(out[1]);
    ::close(err[1]);
    if (!pid) {
      ::close(out[0]);
      ::close(err[0]);
      child.result = std::unexpected(pid.error());
      continue;
    }
    child.pid = *pid;
    child.open_streams = 2;
    watched.push_back({.fd = out[0], .events = POLLIN, .revents = 0});
    kept.push_back(&child.result->out);
    cut.push_back(&child.result->out_cut);
    owner.push_back(&child);
    watched.push_back({.fd = err[0], .events = POLLIN, .revents = 0});
    kept.push_back(&child.result->err);
    cut.push_back(&child.result->err_cut);
    owner.push_back(&child);
  }
  // Every stream to its end (a child that closed them but runs on is waited for below). A closed
  // stream stays in the list with a negative descriptor, which poll skips.
  std::size_t open = watched.size();
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready =
        ::poll(watched.data(), watched.size(), static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
    if (ready == 0) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // cannot watch: treated as past the limit, so no child outlives the call
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      char chunk[8192];
      const ssize_t n = ::read(watched[i].fd, chunk, sizeof chunk);
      if (n > 0 && keep == Keep::tail) {
        // The end of the stream so far: the front is dropped in large steps, so that each byte
        // is moved a bounded number of times.
        kept[i]->append(chunk, static_cast<std::size_t>(n));
        if (kept[i]->size() > bound) *cut[i] = true;
        if (kept[i]->size() >= 2 * bound) kept[i]->erase(0, kept[i]->size() - bound);
      } else if (n > 0) {
        const std::size_t room = bound - std::min(bound, kept[i]->size());
        if (static_cast<std::size_t>(n) > room) *cut[i] = true;
        kept[i]->append(chunk, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        ::close(watched[i].fd);
        watched[i].fd = -1;
        --open;
        --owner[i]->open_streams;
      }
    }
  }
  for (const pollfd& stream : watched) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  // A child whose streams ended is waited for until the limit; one whose streams are still open
  // at the limit is killed at once.
  for (Child& child : children) {
    if (child.pid < 0) continue;
    if (child.open_streams == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto status = wait_for(child.pid, std::max(left, std::chrono::milliseconds(0)));
      if (status && *status) {
        child.result->status = **status;
        continue;
      }
    }
    ::kill(-child.pid, SIGKILL);
    (void)wait_for(child.pid);
  }
  std::vector<std::expected<Collected, std::error_code>> results;
  results.reserve(children.size());
  for (Child& child : children) {
    if (keep == Keep::tail && child.result) {
      for (std::string* stream : {&child.result->out, &child.result->err}) {
        if (stream->size() > bound) stream->erase(0, stream->size() - bound);
      }
    }
    results.push_back(std::move(child.result));
  }
  return results;
}

std::expected<Collected, std::error_code> run_collecting(Spawn spawn, std::chrono::milliseconds limit, Keep keep) {
  std::vector<Spawn> one;
  one.push_back(std::move(spawn));
  return std::move(run_collecting_all(std::move(one), limit, keep).front());
}

std::expected<Collected, std::error_code> run_collecting(Spawn spawn, std::chrono::milliseconds limit,
                                                        std::size_t bound) {
  std::vector<Spawn> one;
  one.push_back(std::move(spawn));
  return std::move(run_collecting_all(std::move(one), limit, Keep::head, bound).front());
}

std::string status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(signal);
    if (const char* name = ::sigabbrev_np(signal); name != nullptr) {
      text.append(" (SIG").append(name).append(")");
    }
    if (WCOREDUMP(wait_status)) text.append(" (core dumped)");
    return text;
  }
  return "unrecognised wait status: " + std::to_string(wait_status);  // stopped: never waited for here
}

std::expected<int, std::error_code> open_pid_fd(pid_t pid) {
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return fd;
}

}  // namespace orvex_process
