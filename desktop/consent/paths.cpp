#include "desktop/consent/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvex_policy::sets {

namespace fs = std::filesystem;

namespace {

// The named parts of a path, without the empty and "." parts that trailing or doubled slashes and
// "." leave; the root, when there is one, stays first.
std::vector<fs::path> named_parts(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

fs::path joined(const std::vector<fs::path>& parts, std::size_t count) {
  fs::path out;
  for (std::size_t i = 0; i < count; ++i) out /= parts[i];
  return out;
}

}  // namespace

std::expected<fs::path, std::string> canonicalize_for_check(const fs::path& path) {
  const std::string shown = path.string();
  const std::string cannot = "cannot resolve " + shown;
  if (path.empty()) return std::unexpected(cannot);
  // The system would read a name only up to a NUL byte in it: such a text names no path.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(cannot + ": " + std::strerror(EINVAL));
  std::error_code ec;
  fs::path current = fs::absolute(path, ec);
  if (ec) return std::unexpected(cannot + ": " + ec.message());
  std::vector<fs::path> missing;  // nearest to the given path first
  for (;;) {
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      fs::path real = fs::canonical(current, ec);
      if (ec) return std::unexpected(cannot + ": " + ec.message());
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) real /= *it;
      return real;
    }
    const int error = errno;
    // Only an entry that is not there may be named as missing. One that is there but cannot be
    // followed (a link to nowhere or to itself) or seen into would be followed by a later write.
    struct stat lst {};
    const bool absent = (error == ENOENT || error == ENOTDIR) && ::lstat(current.c_str(), &lst) != 0;
    if (!absent) return std::unexpected(cannot + ": " + std::strerror(error));
    const std::vector<fs::path> parts = named_parts(current);
    if (parts.size() < 2 || parts.back() == "..") return std::unexpected(cannot);
    missing.push_back(parts.back());
    current = joined(parts, parts.size() - 1);
  }
}

bool is_within(const fs::path& path, const fs::path& folder) {
  const std::vector<fs::path> inner = named_parts(path);
  const std::vector<fs::path> outer = named_parts(folder);
  // An empty folder text names no folder; it must not hold every path.
  if (outer.empty() || outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i].native() != outer[i].native()) return false;
  }
  return true;
}

bool folders_hold(const Scope<std::string>& folders, const fs::path& resolved) {
  const auto* listed = folders.values();
  if (!listed) return true;
  for (const std::string& folder : *listed) {
    if (is_within(resolved, folder)) return true;
  }
  return false;
}

}  // namespace orvex_policy::sets
