// Giving disk space back by removing what the storage scan found, named by its ids and nothing
// else: shared caches need the word "shared", worktrees are never removed, and every path passes a
// guard again right before it goes. A folder is first moved aside as "<name>.orvex-removing" and
// then deleted, so an interrupted removal never leaves a half-deleted build folder under its own
// name; the next cleaning of the same thing finishes it. Every cleaning is recorded in
// "storage-cleanups.json" beside the settings file (the last 50). The start-up sweep removes this
// program's old scratch from the temporary folder.
//
// Removal never follows a link: a link inside a build folder goes as a link, its target stays.
// In the temporary folder, which other users share, only real files and folders this user owns are
// removed, and none that a running process holds (a browser's live profile, a capture being
// written): a cleaning lists those in `refused` as kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/terminal/storage_scan.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_terminal::storage::clean {

// The measuring budget of the scan behind a plan or a cleaning.
inline constexpr std::chrono::seconds kScanBudget{20};
// How long the sweep may walk one scratch entry to learn whether it changed recently; an entry
// whose walk does not finish in time is kept.
inline constexpr std::chrono::milliseconds kScratchWalkBudget{750};
// How many outcomes the history keeps.
inline constexpr std::size_t kHistoryLimit = 50;
// How large the history file is read at the most (its outcomes are a few hundred bytes each); a
// larger one reads as no history.
inline constexpr std::size_t kHistoryBytes = std::size_t{1} << 20;
// The ending of a folder moved aside for removal.
inline constexpr std::string_view kRemovingSuffix = ".orvex-removing";
// The history file's name, in the folder of the settings file.
inline constexpr std::string_view kHistoryName = "storage-cleanups.json";

// Why one id is not removed.
struct Refusal {
  std::string id;
  std::string reason;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
orvex_json::Value to_json(const Refusal& refusal);  // {"id", "reason"}

// What removing the named ids would do.
struct Plan {
  std::vector<scan::Consumer> items;  // in scan order
  std::uint64_t reclaim_bytes = 0;
  bool approximate = false;  // some item's size is a lower bound
  std::vector<Refusal> refused;
  bool needs_confirmation = false;  // some item is shared
};
// {"items", "reclaimBytes", "approximate", "refused", "needsConfirmation"}
orvex_json::Value to_json(const Plan& plan);

// What one cleaning did.
struct Outcome {
  std::vector<std::string> removed;  // ids, in plan order
  std::uint64_t reclaimed_bytes = 0;
  std::vector<Refusal> failed;   // refused by the last-moment guard, or stopped part-way
  std::vector<Refusal> refused;  // the plan's refusals, then the shared items not confirmed
  std::string at;                // RFC 3339, UTC, "+00:00"
  std::optional<std::uint64_t> free_bytes_after;
};
// {"removed", "reclaimedBytes", "failed", "refused", "at", "freeBytesAfter"}
orvex_json::Value to_json(const Outcome& outcome);

// Every source folder of every workspace in the settings, each canonical (or as written when it
// cannot be resolved).
std::vector<std::string> open_folders(orvex_host::host::Host& host);

// The path a removal of `path` acts on: its parent folder resolved, its own last component kept
// (a link there is removed as itself); the whole path resolved when it ends in "." or "..".
std::string reached_path(const std::string& path);

// Why `path` may not be removed, or none: empty, relative, fewer than four components, the home
// folder, holding a ".git", or holding an open workspace folder. All but the first two are judged
// on `reached_path`, so neither ".." nor a link on the way steers a removal past them.
std::optional<std::string> guard(const std::string& path, const std::vector<std::string>& open);

// Why the consumer may not be removed, or none: not disposable, blocked, a scratch id that names
// no scratch prefix, or the guard's reason for its path.
std::optional<std::string> refusal_for(const scan::Consumer& consumer, const std::vector<std::string>& open);

// The plan for `ids` (empty: every consumer without a refusal) over the consumers of a scan.
Plan assemble(orvex_host::host::Host& host, const std::vector<std::string>& ids,
              const std::vector<scan::Consumer>& consumers);
// Scans (20 s of measuring on `clock`) and assembles. Removes nothing. Blocks.
Plan plan(orvex_host::host::Host& host, const std::vector<std::string>& ids, const orvex_clock::Clock& clock);

// Scans (20 s of measuring on `clock`), then `perform_on`. Blocks for the whole deletion.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> perform(orvex_host::host::Host& host,
                                                                          const std::vector<std::string>& ids,
                                                                          const std::optional<std::string>& confirm,
                                                                          const orvex_clock::Clock& clock);
// Removes the items of the plan for `ids` over `consumers`, one cleaning at a time in the process,
// and records the outcome. "invalid_args" for no ids; every other trouble is in the outcome.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> perform_on(
    orvex_host::host::Host& host, const std::vector<std::string>& ids, const std::optional<std::string>& confirm,
    const std::vector<scan::Consumer>& consumers, const orvex_clock::Clock& clock);

// What one removal of scratch did.
struct ScratchRemoval {
  std::uint64_t bytes = 0;        // given back
  std::size_t removed = 0;        // entries removed
  std::vector<std::string> kept;  // why each entry a live process holds was kept (`scan::kept_reason`)
};

// Removes the entries of the temporary folder whose names start with `prefix` (real files and
// folders of this user only, none that a live process holds: `scan::holder_of`); with an age,
// only those in which nothing changed for that long.
ScratchRemoval remove_scratch(std::string_view prefix, std::optional<std::chrono::seconds> age,
                              const orvex_clock::Clock& clock);
// The start-up sweep: every scratch prefix with the settings' retention, unless `autoClean` is
// off. Answers the bytes given back.
std::uint64_t sweep_scratch(orvex_host::host::Host& host, const orvex_clock::Clock& clock);

// Where the history is kept.
std::filesystem::path history_path(orvex_host::host::Host& host);
// The recorded outcomes, oldest first; empty when the file is missing or holds no JSON array.
std::vector<orvex_json::Value> history(orvex_host::host::Host& host);

}  // namespace orvex_terminal::storage::clean
