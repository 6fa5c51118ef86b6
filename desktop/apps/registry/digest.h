// The content digest of a package folder: one SHA-256 over the relative path, length and bytes of
// every file below it, hidden (dot) files and folders left out, in byte order of the paths. It
// changes when a file is added, removed, renamed or edited, and not with time stamps, permissions
// or listing order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex_apps::registry {

// Appends to `list` the path relative to `root` ("/" between folders) of every file, link to a
// file or broken link below `current`, walking folders (links to folders too) and passing over
// every item whose name begins with "." and items that cannot be read. False when a folder cannot
// be listed, or when a link leads back to a folder the walk is inside.
bool collect_files(const std::filesystem::path& root, const std::filesystem::path& current,
                   std::vector<std::string>& list);

// The digest of the folder as 64 lower-case hexadecimal digits (of empty input for a folder
// without files); none when the walk fails or a file cannot be read. Files are read a piece at a
// time.
std::optional<std::string> content_digest(const std::filesystem::path& folder);

}  // namespace orvex_apps::registry
