// Counting the lines a child program writes, for benchmarks that run a system tool beside the
// command they measure.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "libs/platform/process/spawn.h"

namespace orvex_bench {

// A child's standard output read to the end; its number of lines, none when it did not run or did
// not end with one of the exit codes given.
inline std::optional<std::size_t> output_lines(orvex_process::Spawn spawn, const std::vector<int>& ok) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  spawn.search_path = true;
  spawn.stdout_fd = pipe_fds[1];
  spawn.env = {{"LC_ALL", "C.UTF-8"}};
  auto pid = orvex_process::spawn(spawn);
  ::close(pipe_fds[1]);
  std::size_t lines = 0;
  bool ran = false;
  if (pid) {
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    auto status = orvex_process::wait_for(*pid);
    ran = status && WIFEXITED(*status) && std::ranges::find(ok, WEXITSTATUS(*status)) != ok.end();
  }
  ::close(pipe_fds[0]);
  if (!ran) return std::nullopt;
  return lines;
}

}  // namespace orvex_bench
