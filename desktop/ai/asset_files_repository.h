// Files a package saves into its workspace, never replacing one, and the asset manifest
// `assets.json` of the folder they go to.
//
// A new file is created only where nothing is (O_CREAT | O_EXCL), in a folder reached from the
// workspace root one component at a time without following a link, so a symbolic-link folder
// cannot lead the file out of the workspace and two saves to one path leave the first file. Appends
// to one manifest are serialised within the process and across processes (a lock on the folder
// itself, so no lock file is left beside the manifest), and the manifest is re-read under both
// locks and replaced whole, so no entry is lost.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_ai::asset_files_repository {

// Whether anything exists at the path (links followed).
bool taken(const std::filesystem::path& path);

struct WriteError {
  enum class Kind : unsigned char {
    exists,   // something is already at the path
    outside,  // a folder on the way is a symbolic link
    failed,   // "create <folder>: <error>" or "write <path>: <error>"
  };
  Kind kind = Kind::failed;
  std::string text;
};

// Writes `bytes` to a new file at `relative` (plain names only) under `root`, making the missing
// folders on the way.
std::expected<void, WriteError> write_new(const std::filesystem::path& root, const std::filesystem::path& relative,
                                          std::string_view bytes);

// Removes the file; errors are ignored.
void take_back(const std::filesystem::path& path);

// Appends `entry` to the "assets" list of folder/assets.json (a new {"assets": []} when there is
// none), other keys and their order kept, written with two-space indentation and a final newline.
// The error texts: "<manifest> cannot be read: …", "<manifest> is not JSON: …", "<manifest> has
// no assets list", "write <manifest>: …"; nothing is written on any of them.
std::expected<void, std::string> append_manifest(const std::filesystem::path& folder, const orvex_json::Value& entry);

}  // namespace orvex_ai::asset_files_repository
