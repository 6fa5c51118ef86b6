#include "desktop/apps/trust_file.h"

#include <sys/stat.h>

#include <system_error>

#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"

namespace orvex_apps::trust_file {

std::optional<std::filesystem::path> config_path(const char* variable, std::string_view folder_under_home,
                                                 std::string_view file_name) {
  if (const auto named = orvex_fs::env_text(variable); named && !named->empty()) {
    return std::filesystem::path{std::string(*named)} / std::string(file_name);
  }
  const auto home = orvex_fs::env_text("HOME");
  if (!home || home->empty()) return std::nullopt;
  std::filesystem::path folder{std::string(*home)};
  if (!folder_under_home.empty()) folder /= std::string(folder_under_home);
  return folder / std::string(file_name);
}

std::filesystem::path beside(const std::filesystem::path& path, std::string_view suffix) {
  std::string name = path.filename().native();
  name.append(suffix);
  return path.parent_path() / name;
}

std::expected<void, std::string> replace(const std::filesystem::path& path, std::string_view read,
                                         std::string_view text, const std::function<void()>& before_check) {
  // Temporaries an earlier writer of ours left behind may hold an older copy of the file.
  (void)orvex_fs::sweep_leftovers(path);
  std::error_code ec;
  std::filesystem::copy_file(path, beside(path, kBackupSuffix), std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("backup " + beside(path, kBackupSuffix).string() + ": " + ec.message());
  // The current file's permissions, when they can be read; the replace keeps them either way.
  std::optional<mode_t> mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  bool changed = false;
  const auto unchanged = [&] {
    if (before_check) before_check();
    // Read no further than what was read before: a longer file has changed.
    const auto now = orvex_fs::read_file(path, read.size());
    changed = !now || *now != read;
    return !changed;
  };
  const auto written = orvex_fs::write_file_atomic_unless_changed(path, text, mode, unchanged);
  if (written) return {};
  if (changed) return std::unexpected(path.string() + " changed while it was being updated: it is left as it is now");
  return std::unexpected(written.error().error.message());
}

void log_outcome(std::string_view target, std::string_view program, std::string_view folder, const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::trusted:
      ORVEX_LOG_INFO(target, "{}: trusted {}", program, folder);
      break;
    case Outcome::Kind::failed:
      ORVEX_LOG_WARN(target, "{}: could not record trust for {}: {}", program, folder, outcome.message);
      break;
    case Outcome::Kind::unchanged:
    case Outcome::Kind::no_file:
      break;
  }
}

}  // namespace orvex_apps::trust_file
