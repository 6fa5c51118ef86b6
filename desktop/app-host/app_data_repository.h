// The private data folders of packages and the append-only record histories kept in them.
//
// Every package has one folder per owner (the package alone, or the package within one
// workspace) under "app-data" beside the settings file, named by a digest so that no package or
// workspace name appears in a path. In an owner folder each key is a folder of revision files
// "1.json", "2.json", ...; a revision is published by hard-linking a fully written and synced
// pending file under its number, which never replaces an existing name, so of two writers that
// built on the same revision exactly one publishes and the other hears of a conflict. Readers
// only ever see complete revisions.
//
// The "app-data" folder, the owner folder and the key folder are reached from the base folder one
// component at a time without following links (O_NOFOLLOW | O_DIRECTORY and the *at calls): a
// link put in place of one of them is refused, never followed.
//
// Errors are plain messages; callers wrap them in their own codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libs/platform/json/value.h"

namespace orvex_app_host::app_data_repository {

// The largest record, as compact JSON text (8 MiB).
inline constexpr std::size_t kMaxRecordBytes = 8'388'608;

// The owner folder of a package, alone or within a workspace: the base folder (the settings
// file's folder, "." when the path has none), "app-data", then the first 16 bytes of the SHA-256
// of "<len>:<package>:<len>:<workspace>" as 32 lower-case hex digits (an absent workspace is
// the empty text, so the description ends in ":0:"). Touches no file.
std::filesystem::path owner_dir(const std::filesystem::path& settings_file, std::string_view package_id,
                                std::optional<std::string_view> workspace_id);

// Whether the "app-data" folder (the owner folder's parent), the owner folder and `key_dir` all
// exist as real folders: false when one of them is missing; path + " is not a regular directory"
// when one is something else (a link to a folder included); "inspect " + path + ": " + error when
// one cannot be examined.
std::expected<bool, std::string> safe_directories(const std::filesystem::path& owner,
                                                  const std::filesystem::path& key_dir);

struct Latest {
  std::uint64_t revision = 0;           // 0: nothing was written under the key
  std::optional<orvex_json::Value> record;  // none for revision 0
};

// The highest revision of `key` with its record.
std::expected<Latest, std::string> read_latest(const std::filesystem::path& owner, std::string_view key);

// What an append came to.
struct Conflict {
  std::uint64_t current;  // the key's latest revision, which the writer must read again
};
struct Failed {
  std::string message;  // nothing was published
};
struct Uncertain {
  std::string message;  // the revision is published, its durability is not confirmed
};
struct Appended {
  std::uint64_t revision;
};
using AppendOutcome = std::variant<Conflict, Failed, Uncertain, Appended>;

// Publishes `record` as revision `expected` + 1 of `key` when `expected` is still the latest,
// making the folders on first use; then `confirm`s the key.
AppendOutcome append(const std::filesystem::path& owner, std::string_view key, std::uint64_t expected,
                     const orvex_json::Value& record);

// Forces the key folder, the owner folder, the "app-data" folder and the base folder to the disk,
// in that order: "checkpoint directory disappeared" when one of the first three is gone,
// "sync " + path + ": " + error when one cannot be synced.
std::expected<void, std::string> confirm(const std::filesystem::path& owner, std::string_view key);

}  // namespace orvex_app_host::app_data_repository
