// Files inside a folder that outside input names: a relative path may not climb out of the folder,
// whether by "..", by being absolute, or through a symbolic link.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "libs/platform/fs/fd.h"

namespace orvex_fs {

// The real path of `relative` under `root` when it exists and, with every link followed, stays
// inside the real `root`; otherwise why not ("it leads outside the folder", or the system's error).
std::expected<std::filesystem::path, std::string> resolve_inside(const std::filesystem::path& root,
                                                                 const std::filesystem::path& relative);

// Opens `relative` under `root` as `resolve_inside` finds it, with `flags` for the file itself
// (O_NOFOLLOW and O_CLOEXEC are added). The walk goes from the real root one component of the
// resolved path at a time, each opened with O_NOFOLLOW: the resolved path has no link left in it,
// so a folder on the way that was swapped for a link since is refused, never followed out of the
// folder ("it changed while it was opened"). The empty path or "." opens the folder itself.
std::expected<Fd, std::string> open_inside(const std::filesystem::path& root, const std::filesystem::path& relative,
                                           int flags);

// Reads a regular file inside `root` whole, refusing anything larger than `limit` bytes. A file
// that is not regular (a folder, a pipe, a device) is refused without blocking on it. The file is
// opened as `open_inside` does and read a piece at a time, never more than `limit` + 1 bytes.
std::expected<std::string, std::string> read_inside(const std::filesystem::path& root,
                                                     const std::filesystem::path& relative, std::uintmax_t limit);

}  // namespace orvex_fs
