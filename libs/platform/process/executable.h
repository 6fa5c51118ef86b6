// The executable file a process runs, as Linux's /proc names it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace orvex_process {

// The path of the executable that process `pid` runs (the target of /proc/<pid>/exe), without the
// " (deleted)" that follows the path of a file replaced or removed since the process started.
// Nothing when the process does not exist (or has ended), is not ours to look at, or runs no file.
std::optional<std::string> executable_of(pid_t pid);

// The same for this process.
std::optional<std::string> own_executable();

}  // namespace orvex_process
