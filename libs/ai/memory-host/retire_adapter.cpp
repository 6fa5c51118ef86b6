#include "libs/ai/memory-host/retire_adapter.h"

#include <cerrno>
#include <string>

#include "libs/platform/fs/file.h"

namespace memory_host::retire_adapter {

namespace fs = std::filesystem;

namespace {

// Whether something is at `path`, the entry itself (a link is not followed).
bool entry_exists(const fs::path& path, std::error_code& error) {
  const fs::file_status status = fs::symlink_status(path, error);
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) error.clear();
  return !error && fs::exists(status);
}

std::expected<void, std::error_code> write_marker(const fs::path& marker, std::string_view lines) {
  orvex_fs::sweep_leftovers(marker);
  auto written = orvex_fs::write_file_atomic(marker, lines, 0600);
  if (!written) return std::unexpected(written.error().error);
  return {};
}

}  // namespace

std::expected<std::vector<Moved>, std::error_code> retire(const fs::path& folder, std::span<const std::string_view> names,
                                                         std::string_view marker_name, std::string_view stamp) {
  const fs::path marker = folder / marker_name;
  std::error_code error;
  if (fs::exists(marker, error)) return std::vector<Moved>{};
  error.clear();

  std::vector<fs::path> present;
  for (const std::string_view name : names) {
    const fs::path path = folder / name;
    if (entry_exists(path, error)) present.push_back(path);
    if (error) return std::unexpected(error);
  }
  if (present.empty()) {
    if (!fs::is_directory(folder, error)) return std::vector<Moved>{};
    if (auto written = write_marker(marker, ""); !written) return std::unexpected(written.error());
    return std::vector<Moved>{};
  }

  const fs::path retired = folder / ("retired-" + std::string(stamp));
  fs::create_directories(retired, error);
  if (error) return std::unexpected(error);

  std::vector<Moved> moved;
  std::string lines;
  for (const fs::path& from : present) {
    const std::string name = from.filename().string();
    fs::path to = retired / name;
    for (unsigned counter = 2;; ++counter) {
      const bool taken = entry_exists(to, error);
      if (error) return std::unexpected(error);
      if (!taken) break;
      to = retired / (name + "-" + std::to_string(counter));
    }
    fs::rename(from, to, error);
    if (error) return std::unexpected(error);
    lines += to.string();
    lines += '\n';
    moved.push_back({from, std::move(to)});
  }
  if (auto written = write_marker(marker, lines); !written) return std::unexpected(written.error());
  return moved;
}

}  // namespace memory_host::retire_adapter
