#include "desktop/telemetry/size.h"

#include <sys/stat.h>

#include <array>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace orvex_diagnostics::size {

std::string human(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 4> kUnits{"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  if (value < 100.0) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return b > most - a ? most : a + b;
}

}  // namespace

std::uint64_t of(const std::filesystem::path& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return 0;
  if (!S_ISDIR(own.st_mode)) return static_cast<std::uint64_t>(own.st_size);
  std::uint64_t total = 0;
  std::vector<std::filesystem::path> folders{path};
  while (!folders.empty()) {
    const std::filesystem::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) continue;  // a folder that cannot be listed is left out
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      struct stat entry {};
      if (::lstat(it->path().c_str(), &entry) != 0) continue;
      if (S_ISDIR(entry.st_mode)) {
        folders.push_back(it->path());
      } else {
        total = saturating_add(total, static_cast<std::uint64_t>(entry.st_size));
      }
    }
  }
  return total;
}

}  // namespace orvex_diagnostics::size
