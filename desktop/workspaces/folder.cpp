#include "desktop/workspaces/folder.h"

#include <unistd.h>

#include <system_error>

#include "desktop/workspaces/records.h"
#include "libs/platform/fs/os_error.h"

namespace orvex_workspaces::workspaces::folder {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

// The path without a trailing separator, so that its parent is the folder above it ("/a/b/" has
// the parent "/a", not "/a/b").
std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

bool is_there(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

}  // namespace

orvex_wm_types::error::Result<std::filesystem::path> make(const std::filesystem::path& given) {
  if (!given.is_absolute()) {
    return std::unexpected(
        ApiError(code::invalid_args,
                 path_text(given) + " is not an absolute path, so there is no telling where it would be created"));
  }
  const std::filesystem::path folder = without_trailing_separator(given);
  std::filesystem::path top = folder;
  while (top.has_relative_path()) {
    const std::filesystem::path parent = top.parent_path();
    if (parent == top || is_there(parent)) break;
    top = parent;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected(ApiError(
        code::internal, "cannot create the folder " + path_text(given) + ": " + orvex_fs::os_error_text(error)));
  }
  return top;
}

void unmake(const std::filesystem::path& given, const std::filesystem::path& given_top) {
  const std::filesystem::path top = without_trailing_separator(given_top).lexically_normal();
  std::filesystem::path folder = without_trailing_separator(given);
  for (;;) {
    // rmdir removes nothing but an empty folder: a file put there since is left alone.
    if (::rmdir(folder.c_str()) != 0) return;
    if (folder.lexically_normal() == top) return;
    const std::filesystem::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) return;
    folder = parent;
  }
}

}  // namespace orvex_workspaces::workspaces::folder
