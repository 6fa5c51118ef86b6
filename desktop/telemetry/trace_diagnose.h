// What was slow or failing in a time window, and why: one JSON document for an agent or a person,
// built from what the process still holds in memory.
//
// Two steps. `gather` copies everything needed into an `Evidence` record: the kept trace lines,
// the trace-file settings, the operations table and the live view. It is the only step that reads
// shared state, and it takes one lock at a time (the trace recorder's once per trace looked up).
// `digest` turns the evidence and the caller's arguments into the diagnosis without touching
// shared state: coverage and caveats, findings in plain sentences, the slowest and the failed
// traces with their stages, durations per trace kind, the slowest operations, the worst stalls of
// the window, what runs now, and where to look next.
//
// Trace lines are read defensively: a missing or mistyped field never fails the diagnosis
// (numbers count as 0, copied values become null), and span trees that loop end all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf {
class Recorder;
}  // namespace orvex_telemetry::perf

namespace orvex_telemetry::trace::recorder {
class Tracer;
}  // namespace orvex_telemetry::trace::recorder

namespace orvex_telemetry::trace::files_repository {
class TraceFiles;
}  // namespace orvex_telemetry::trace::files_repository

namespace orvex_telemetry::trace::diagnose {

// The arguments of "perf.diagnose"; every key is optional, null counts as absent, unknown keys and
// keys given twice are refused.
struct DiagnoseArgs {
  static constexpr std::size_t kDefaultLimit = 5;
  static constexpr std::size_t kMaxLimit = 20;

  std::optional<double> since{};  // window start, Unix ms
  std::optional<double> until{};  // window end, Unix ms; the gathering time when absent
  std::optional<std::string> kind{};
  std::optional<std::string> workspace{};
  std::optional<std::string> task{};
  std::optional<std::string> trace_id{};  // this trace, or traces linked to it
  std::optional<std::uint64_t> limit{};   // length of the slowest and findings lists

  // 5 without a limit, 0 taken as 1, at most 20.
  std::size_t effective_limit() const noexcept;

  static auto json_record() {
    using orvex_json::field;
    using A = DiagnoseArgs;
    return orvex_json::record<A>("DiagnoseArgs", field("since", &A::since), field("until", &A::until),
                                 field("kind", &A::kind), field("workspace", &A::workspace), field("task", &A::task),
                                 field("traceId", &A::trace_id), field("limit", &A::limit))
        .refuse_unknown();
  }
};

// A snapshot of what the diagnosis reads; read-only once gathered.
struct Evidence {
  static constexpr std::size_t kMaxRows = 2000;

  std::vector<orvex_json::Value> rows;  // kept trace lines read as JSON, newest first
  orvex_json::Value files;              // {"dir", "retentionDays", "enabled"}
  orvex_json::Value ops;                // the operations table (trace::read::ops)
  orvex_json::Value live;               // the live view (trace::read::live)
  double uptime_ms = 0;                 // whole ms since process start
  double now_ms = 0;                    // the trace clock's Unix ms
  std::string version;
};

// Gathers from the process-wide trace recorder, trace files and performance recorder.
Evidence gather(std::string_view version);
// The same from recorders of one's own (the in-flight list is the process's).
Evidence gather(std::string_view version, const recorder::Tracer& tracer, const files_repository::TraceFiles& files,
                const perf::Recorder& perf);

// The diagnosis. Pure over its inputs; never fails.
orvex_json::Value digest(const DiagnoseArgs& args, const Evidence& evidence);

// A trace line's summary: {"traceId", "kind", "name", "startMs", "durMs", "outcome", "kept",
// "unattributedMs", "droppedSpans", "labels", "links", "stages"}.
orvex_json::Value summary(const orvex_json::Value& record);
// The trace's non-root spans by time of their own (their duration less that of their children),
// largest first, at most 5: {"name", "parent" (the parent span's name), "kind", "durMs", "selfMs",
// "outcome", "labels"}.
orvex_json::Array stages(const orvex_json::Value& record);
// A failed trace: {"traceId", "kind", "name", "startMs", "durMs", "outcome", "spans": the first 5
// failed spans as {"name", "outcome", "error", "detail"}}.
orvex_json::Value failure(const orvex_json::Value& record);

}  // namespace orvex_telemetry::trace::diagnose
