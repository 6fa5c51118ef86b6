// Disk-space thresholds and scratch sweeping (settings member `storage`), read by storage
// housekeeping and the terminal's disk-space guard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_settings::storage {

// "bazel", "bazelisk", "cargo", "just", "rush", "trunk", "make": the programs whose commands count
// as builds. A fresh list each call.
std::vector<std::string> build_commands_default();

struct StorageSettings {
  std::uint64_t warn_free_bytes = 53687091200;      // 50 GiB: below this a storage-pressure warning
  std::uint64_t worktree_free_bytes = 10737418240;  // 10 GiB needed before a worktree is made
  std::uint64_t build_free_bytes = 26843545600;     // 25 GiB needed before a build starts in a terminal
  std::vector<std::string> build_commands = build_commands_default();
  std::uint64_t scratch_retention_days = 7;  // a scratch folder older than this is stale
  bool auto_clean = true;                    // stale scratch folders are removed automatically

  static auto json_record() {
    using orvex_json::field;
    using S = StorageSettings;
    const S d;
    return orvex_json::record<S>("StorageSettings", field("warnFreeBytes", &S::warn_free_bytes, d.warn_free_bytes),
                                 field("worktreeFreeBytes", &S::worktree_free_bytes, d.worktree_free_bytes),
                                 field("buildFreeBytes", &S::build_free_bytes, d.build_free_bytes),
                                 field("buildCommands", &S::build_commands, d.build_commands),
                                 field("scratchRetentionDays", &S::scratch_retention_days, d.scratch_retention_days),
                                 field("autoClean", &S::auto_clean, d.auto_clean));
  }
  friend bool operator==(const StorageSettings&, const StorageSettings&) = default;
};

}  // namespace orvex_settings::storage
