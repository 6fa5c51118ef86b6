// The performance reads of the `perf` namespace (the operations table, the live snapshot, kept
// traces, their export and diagnosis with saved API keys masked), the trace settings, the sink
// that sends every kept trace to the trace day files and to the event bus as "perf.trace", the
// read behind `system.perf`, and the performance section of a support bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/trace_sink.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::perf_reads {

using orvex_wm_types::error::Result;

// "perf.ops", "perf.live", "perf.trace", "perf.traces", "perf.export", "perf.diagnose" and
// "perf.settings"; any other name is "not_found" "no read <name>".
Result<orvex_json::Value> read(const orvex_settings::settings::SettingsStore& settings, std::string_view name,
                               const orvex_json::Value& args);

// `perf.setSettings`: the person's alone; saves and reconfigures the trace files.
Result<orvex_json::Value> set_settings(orvex_settings::settings::SettingsStore& settings,
                                       const orvex_wm_types::caller::Caller& caller, const orvex_json::Value& args);

// {"fileRecording", "retentionDays", "dir" (the folder the trace files use now, or null)}.
orvex_json::Value settings_json(std::uint32_t retention_days, bool file_recording);

// The trace folder of the settings file: "traces" in the diagnostics folder.
std::filesystem::path trace_folder(const std::filesystem::path& settings_file);
// Hands the trace folder, the retention and the flag to the process-wide trace files.
void configure(const std::filesystem::path& settings_file, std::uint32_t retention_days, bool file_recording);
// `configure`, then a `Recording` on `bus` as the tracer's sink. Once, at start-up.
void attach(const std::filesystem::path& settings_file, std::uint32_t retention_days, bool file_recording,
            std::shared_ptr<orvex_host::events::EventBus> bus);

// The tracer's sink: each kept trace goes to the trace files (without waiting) and to the bus.
class Recording final : public orvex_telemetry::trace::recorder::TraceSink {
 public:
  explicit Recording(std::shared_ptr<orvex_host::events::EventBus> bus) : bus_(std::move(bus)) {}
  void kept(const orvex_telemetry::trace::recorder::Trace& trace, std::shared_ptr<const std::string> line) override;

 private:
  std::shared_ptr<orvex_host::events::EventBus> bus_;
};

// The `system.perf` report, with "slowLimit" (0 to 64, else 20) slow operations.
orvex_json::Value system_perf(const orvex_json::Value& args);

// {"traces": the kept traces of the tracer's newest 200 rows}.
orvex_json::Value for_bundle();

// The key texts of the saved provider credentials, read anew.
std::vector<std::string> saved_keys();
// Every text value, at any depth, masked with the keys.
orvex_json::Value scrubbed(const orvex_json::Value& value, const std::vector<std::string>& keys);
// The argument "traceId": a text, or none when absent or null; another value is "invalid_args".
Result<std::optional<std::string>> trace_id(const orvex_json::Value& args);
Result<orvex_json::Value> export_trace(const orvex_json::Value& args);
Result<orvex_json::Value> diagnose(const orvex_json::Value& args);

}  // namespace orvex_diagnostics::perf_reads
