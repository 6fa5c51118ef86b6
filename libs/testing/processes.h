// Whether the processes a test started have gone: a child or its whole process group.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "libs/testing/files.h"

namespace orvex_testing {

// Whether the process has ended: gone, or a zombie waiting for its parent.
inline bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

// Whether no process is left in the group.
inline bool process_group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

}  // namespace orvex_testing
