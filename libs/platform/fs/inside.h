// Files inside a folder that outside input names: a relative path may not climb out of the folder,
// whether by "..", by being absolute, or through a symbolic link.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvex_fs {

// The real path of `relative` under `root` when it exists and, with every link followed, stays
// inside the real `root`; otherwise why not ("it leads outside the folder", or the system's error).
std::expected<std::filesystem::path, std::string> resolve_inside(const std::filesystem::path& root,
                                                                 const std::filesystem::path& relative);

// Reads a regular file inside `root` whole, refusing anything larger than `limit` bytes. A file
// that is not regular (a folder, a pipe, a device) is refused without blocking on it.
std::expected<std::string, std::string> read_inside(const std::filesystem::path& root,
                                                     const std::filesystem::path& relative, std::uintmax_t limit);

}  // namespace orvex_fs
