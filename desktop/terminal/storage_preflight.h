// The disk-space guard before large work: whether a command line starts a large build, the
// preflight that refuses work below its floor ("low_disk_space") and warns between the floor and
// the warning level, and the storage report of `storage.report`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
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

// The measuring budgets of the scans behind a refusal and behind the report.
inline constexpr std::chrono::seconds kPreflightScanBudget{4};
inline constexpr std::chrono::seconds kReportScanBudget{20};
// Free space is told apart in bands of this size: warnings within one band share a dedupe key.
inline constexpr std::uint64_t kPressureBand = 5368709120;  // 5 GiB

// What the preflight and the report read of the machine: the volume of a path and the consumers
// of a scan within a measuring budget.
struct Probe {
  std::function<std::optional<Volume>(const std::string& path)> volume;
  std::function<std::vector<scan::Consumer>(std::chrono::steady_clock::duration budget)> consumers;
};
// The probe of this machine: `volume_for` and `scan::consumers_within` with `clock`.
Probe machine_probe(orvex_host::host::Host& host, const orvex_clock::Clock& clock);

// Checks the volume of `path` for the work: success, or "low_disk_space". The forms without a
// clock measure on the system's.
std::expected<void, orvex_wm_types::error::ApiError> preflight(orvex_host::host::Host& host, Work work,
                                                               const std::string& path);
std::expected<void, orvex_wm_types::error::ApiError> preflight(orvex_host::host::Host& host, Work work,
                                                               const std::string& path,
                                                               const orvex_clock::Clock& clock);
std::expected<void, orvex_wm_types::error::ApiError> preflight(orvex_host::host::Host& host, Work work,
                                                               const std::string& path, const Probe& probe);
// Logs a warning and posts a notice about disk pressure; never fails.
void warn(orvex_host::host::Host& host, Work work, std::uint64_t total_bytes, std::uint64_t free_bytes,
          Verdict verdict, std::optional<std::string> message);
// The storage report object; never fails. Blocks for the scan.
orvex_json::Value report(orvex_host::host::Host& host);
orvex_json::Value report(orvex_host::host::Host& host, const orvex_clock::Clock& clock);
orvex_json::Value report(orvex_host::host::Host& host, const Probe& probe);

}  // namespace orvex_terminal::storage
