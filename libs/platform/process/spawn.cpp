#include "libs/platform/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace orvex_process {

namespace {

// This process's environment with `overrides` set: pointers into both, valid while they live.
std::vector<char*> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides,
                                    std::vector<std::string>& owned) {
  std::vector<char*> pointers;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
      replaced = replaced || (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=');
    }
    if (!replaced) pointers.push_back(*entry);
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

// A copy of `fd` numbered above the standard descriptors (so that placing one stream can never
// overwrite the source of another), or `fd` itself when it already is; -1 stays -1.
int above_standard(int fd, bool& copied) {
  copied = false;
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  copied = true;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

}  // namespace

std::expected<pid_t, std::error_code> spawn(const Spawn& spawn) {
  bool in_copied = false;
  bool out_copied = false;
  bool err_copied = false;
  const int in = above_standard(spawn.stdin_fd, in_copied);
  const int out = above_standard(spawn.stdout_fd, out_copied);
  const int err = above_standard(spawn.stderr_fd, err_copied);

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

  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string arg0 = spawn.arg0.value_or(spawn.program);
  std::vector<char*> argv;
  argv.reserve(spawn.args.size() + 2);
  argv.push_back(arg0.data());
  for (const auto& argument : spawn.args) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> owned;
  const std::vector<char*> environment = environment_with(spawn.env, owned);

  pid_t pid = -1;
  const int rc = spawn.search_path
                     ? ::posix_spawnp(&pid, spawn.program.c_str(), &actions, &attributes, argv.data(), environment.data())
                     : ::posix_spawn(&pid, spawn.program.c_str(), &actions, &attributes, argv.data(), environment.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (in_copied && in >= 0) ::close(in);
  if (out_copied && out >= 0) ::close(out);
  if (err_copied && err >= 0) ::close(err);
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

}  // namespace orvex_process
