// Whether a shipped package's copy in the apps folder still matches what the program ships,
// without reading every file on each check: a stamp per package, kept in ".seed-stamps.json" of
// the apps folder, made from the names, sizes and modification times of the shipped folder and of
// the installed copy, and the shipped copy's content digest when it was seeded. A check reads only
// directory entries and file metadata while the shipped folder keeps its stamp; the content
// digest decides when it moved.
//
// Only a change of the shipped copy counts: an edit the person made to the installed copy is
// theirs, and is never seeded over.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_apps::seed_stamp {

// ".seed-stamps.json" of the apps folder.
std::filesystem::path stamps_path();

// 64 lower-case hexadecimal digits over every file's relative path, size and modification time
// (hidden files and folders left out); none when the folder cannot be walked, a file's metadata
// cannot be read or a time lies before the epoch. No file's data is read.
std::optional<std::string> fingerprint(const std::filesystem::path& folder);

// Package id to stamp; empty when the file is missing, unreadable or not such an object.
std::map<std::string, std::string> read(const std::filesystem::path& stamps);

// Records the package's stamp: a fresh read, the stamp set, the whole map written to a temporary
// file renamed over the file, all under the file's lock. A failure is ignored.
void remember(const std::filesystem::path& stamps, std::string_view package_id, std::string_view stamp);

// Records the stamp of a copy just made: "<shipped fingerprint>:<installed fingerprint>:<shipped
// digest>" (the digest left out when it cannot be taken); nothing when a fingerprint is missing.
void remember_copy(std::string_view package_id, const std::filesystem::path& shipped,
                   const std::filesystem::path& installed, const std::filesystem::path& stamps);

// Whether the shipped copy changed since the package was seeded: false while the shipped folder
// keeps the fingerprint recorded; otherwise true only when its content digest differs from the
// one recorded, and a digest that still matches refreshes the stamp. A stamp recorded without a
// digest is held against both folders: changed when their digests differ. A folder that cannot be
// fingerprinted or digested counts as unchanged.
bool content_changed(std::string_view package_id, const std::filesystem::path& shipped,
                     const std::filesystem::path& installed, const std::filesystem::path& stamps);

}  // namespace orvex_apps::seed_stamp
