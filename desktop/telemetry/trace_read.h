// Reading what the telemetry recorders hold, as the JSON answers of the performance commands:
// the kept request traces with a filter ("perf.traces"), one whole trace ("perf.trace"), the
// per-operation timing table ("perf.ops") and what runs right now ("perf.live"). Also the owner
// of an operation name: the area of the workbench it belongs to.
//
// Nothing here fails and nothing here changes the recorders. Each read takes one recorder's lock
// for one copy or lookup and never holds two locks at once, so the parts of one answer are each
// consistent but not taken at one instant.
//
// The functions without a recorder argument read the process-wide recorders; the overloads that
// take them are the same reads over recorders of one's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf {
class Recorder;
namespace inflight {
class List;
}  // namespace inflight
}  // namespace orvex_telemetry::perf

namespace orvex_telemetry::trace::files_repository {
struct FileConfig;
class TraceFiles;
}  // namespace orvex_telemetry::trace::files_repository

namespace orvex_telemetry::trace::read {

// The owner of an operation name by its first matching prefix ("cmd.window." gives "workbench",
// "model." gives "provider", ...); "core" when no prefix matches.
std::string_view owner_of(std::string_view name) noexcept;

// Which kept traces "perf.traces" lists. Decoded from the command's arguments: unknown keys and
// keys given twice are refused; "slowOnly" and "errorsOnly" refuse null, the others take null as
// absent.
struct TraceFilter {
  static constexpr std::size_t kDefaultLimit = 100;
  static constexpr std::size_t kMaxLimit = 2000;

  std::optional<double> since{};  // Unix ms: traces that started at or after it
  std::optional<std::string> kind{};
  std::optional<std::string> lane{};
  std::optional<std::string> workspace{};
  bool slow_only = false;    // only traces kept for being slow
  bool errors_only = false;  // only failed traces (error, cancelled, timeout)
  std::optional<std::uint64_t> limit{};

  // Whether the row passes every condition given. A kind or lane text that names no kind or lane
  // matches no row.
  bool keeps(const recorder::TraceRow& row) const noexcept;
  // The most rows listed: 100 without a limit, 0 taken as 1, at most 2000.
  std::size_t effective_limit() const noexcept;

  static auto json_record() {
    using orvex_json::field;
    using F = TraceFilter;
    return orvex_json::record<F>("TraceFilter", field("since", &F::since), field("kind", &F::kind),
                                 field("lane", &F::lane), field("workspace", &F::workspace),
                                 field("slowOnly", &F::slow_only, false), field("errorsOnly", &F::errors_only, false),
                                 field("limit", &F::limit))
        .refuse_unknown();
  }
};

// The trace-file settings as the answers show them: {"dir" (the folder as UTF-8 text, invalid
// bytes replaced; null without one), "retentionDays", "enabled"}.
orvex_json::Value file_settings(const files_repository::FileConfig& config);

// {"traces": the rows that pass the filter, newest first, at most its limit; "kept": {"slow",
// "errors", "sampled"} over the whole ring, whatever the filter; "files": the file settings}.
orvex_json::Value traces(const TraceFilter& filter);
orvex_json::Value traces(const TraceFilter& filter, const recorder::Tracer& tracer,
                         const files_repository::TraceFiles& files);

// The kept line of the newest kept trace with that id, read as JSON; none when no such trace is
// in memory or its line does not read.
std::optional<orvex_json::Value> trace(std::string_view trace_id);
std::optional<orvex_json::Value> trace(std::string_view trace_id, const recorder::Tracer& tracer);

// {"ops": one row per operation name with samples, by name in ascending byte order: {"name",
// "owner", "p50Ms", "p95Ms", "worstMs", "n", "trend"}; then "frames", "stalls", "resources" and
// "startup" copied from the recorder's report (null when it has no such member)}.
orvex_json::Value ops(const perf::Recorder& recorder);

// The same from a report and the per-operation samples already taken.
orvex_json::Value ops_from(const orvex_json::Value& report,
                           std::span<const std::pair<std::string, std::vector<std::uint64_t>>> samples);

// {"inflight": the in-flight operations (those of the main thread first) as {"name", "owner",
// "runningMs"}, then the open root traces with owner "trace"; "stalls60s": the report's stalls at
// most 60 s old; "cpu": {"corePct", "childrenPct"} and "memoryMb" of the latest resource sample,
// null without one}.
orvex_json::Value live(const perf::Recorder& recorder);
orvex_json::Value live(const perf::Recorder& recorder, const recorder::Tracer& tracer,
                       const perf::inflight::List& inflight);

// The same from what was already taken: an in-flight snapshot ({"main": [...], "elsewhere":
// [...]}), the open root traces (name, running ms), the recorder's report and the present in
// milliseconds since process start.
orvex_json::Value live_from(const orvex_json::Value& inflight_snapshot,
                            std::span<const std::pair<std::string, double>> open_roots, const orvex_json::Value& report,
                            std::uint64_t now_since_start_ms);

}  // namespace orvex_telemetry::trace::read
