// The disk-space guard before large work: whether a command line starts a large build, the
// preflight that refuses work below its floor ("low_disk_space") and warns between the floor and
// the warning level, and the storage report of `storage.report`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_terminal::storage {

// The pressure a volume is under.
enum class Verdict : std::uint8_t { Ok, Warn, Refuse };
std::string_view json_name(Verdict verdict);  // "ok", "warn", "refuse"

// The kind of work checked: a build (floor `buildFreeBytes`, "Starting this build") or a worktree
// (floor `worktreeFreeBytes`, "Creating a worktree").
enum class Work : std::uint8_t { Build, Worktree };

// The program one shell command segment runs, or none.
std::optional<std::string> program_of(std::string_view segment);
// Whether any segment of the command line runs one of `programs`.
bool is_build_command(std::string_view command_line, const std::vector<std::string>& programs);

// Checks the volume of `path` for the work: success, or "low_disk_space".
std::expected<void, orvex_wm_types::error::ApiError> preflight(orvex_host::host::Host& host, Work work,
                                                               const std::string& path);
// Logs a warning and posts a notice about disk pressure; never fails.
void warn(orvex_host::host::Host& host, Work work, std::uint64_t total_bytes, std::uint64_t free_bytes,
          Verdict verdict, std::optional<std::string> message);
// The storage report object; never fails. Blocks for the scan.
orvex_json::Value report(orvex_host::host::Host& host);

}  // namespace orvex_terminal::storage
