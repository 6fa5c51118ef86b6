// Starting child programs: written once, so that every child starts the same clean way.
#pragma once

#include <sys/types.h>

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
};

// Starts the program with no signal blocked and SIGPIPE at
// its default, whichever thread starts it; descriptors marked close-on-exec stay behind. Answers
// the child's process id.
std::expected<pid_t, std::error_code> spawn(const Spawn& spawn);

// Waits for the child to end (going on after interruptions) and answers its wait status.
std::expected<int, std::error_code> wait_for(pid_t pid);

}  // namespace orvex_process
