#pragma once
// Whether a thread of this process is blocked waiting on a lock: it sits in the futex system call.
// Read from /proc, so a test can wait for "the other thread now waits" as an event, not a sleep.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "libs/testing/processes.h"

namespace orvex_testing {

inline pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether the thread sits in the system call `number` (such as SYS_flock: it waits for a file lock).
// A thread that ends meanwhile waits in none.
inline bool waits_in_syscall(pid_t tid, long number) {
  const std::optional<std::string> text = read_proc("/proc/self/task/" + std::to_string(tid) + "/syscall");
  if (!text) return false;
  char* end = nullptr;
  const long now = std::strtol(text->c_str(), &end, 10);
  return end != text->c_str() && now == number;
}

inline bool waits_in_futex(pid_t tid) { return waits_in_syscall(tid, SYS_futex); }

}  // namespace orvex_testing
