#include "desktop/consent/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string_view>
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

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool plain_absolute(std::string_view path) {
  if (!path.starts_with('/')) return false;
  path = without_trailing_slashes(path);
  if (path == "/") return true;
  std::size_t at = 1;
  while (true) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    at = end + 1;
  }
}

bool plain_within(std::string_view asked, std::string_view folder) {
  folder = without_trailing_slashes(folder);
  if (folder.empty() || folder.size() > asked.size()) return false;
  // The component boundary first: it rejects most folders without comparing their text.
  const bool boundary = asked.size() == folder.size() || folder.back() == '/' || asked[folder.size()] == '/';
  return boundary && asked.starts_with(folder);
}

bool is_within(const fs::path& path, const fs::path& folder) {
  if (plain_absolute(path.native()) && plain_absolute(folder.native())) {
    return plain_within(without_trailing_slashes(path.native()), folder.native());
  }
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
