#include "libs/platform/process/executable.h"

#include <unistd.h>

#include <string_view>

namespace orvex_process {

namespace {

std::optional<std::string> executable_at(const std::string& proc_exe) {
  char buffer[4096];
  const ssize_t n = ::readlink(proc_exe.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string_view path(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

}  // namespace

std::optional<std::string> executable_of(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::string proc = "/proc/";
  proc.append(std::to_string(pid));
  proc.append("/exe");
  return executable_at(proc);
}

std::optional<std::string> own_executable() { return executable_at("/proc/self/exe"); }

}  // namespace orvex_process
