// A real second process holding a lock file: flock(1) takes an exclusive lock on the file and
// keeps it while its command reads a pipe that stays open until `release` (or the end of the
// holder). It waits for the lock rather than giving up, so a probe that holds the file for a
// moment does not stop it; a test waits until the lock is seen taken, and lets go of whatever its
// probes took.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "libs/platform/process/spawn.h"

namespace orvex_testing {

class FlockHolder {
 public:
  explicit FlockHolder(const std::filesystem::path& file) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    auto started = orvex_process::spawn(
        {.program = "flock", .search_path = true, .args = {"-o", file.string(), "cat"}, .stdin_fd = input[0]});
    ::close(input[0]);
    if (!started) {
      ::close(input[1]);
      return;
    }
    pid_ = *started;
    input_ = input[1];
  }
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;
  ~FlockHolder() { release(); }

  bool started() const { return pid_.has_value(); }

  // Ends the command and flock (killed, in case it still waits for the lock), and waits for it.
  void release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_) {
      ::kill(*pid_, SIGKILL);
      (void)orvex_process::wait_for(*pid_);
    }
    pid_.reset();
  }

 private:
  std::optional<pid_t> pid_;
  int input_ = -1;
};

}  // namespace orvex_testing
