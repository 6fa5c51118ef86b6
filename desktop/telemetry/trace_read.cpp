#include "desktop/telemetry/trace_read.h"

#include <algorithm>
#include <array>

#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/trace_files.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"

namespace orvex_telemetry::trace::read {

namespace {

struct OwnerRow {
  std::string_view prefix;
  std::string_view owner;
};

// Tried in order; the first prefix that starts the name wins.
constexpr std::array<OwnerRow, 23> kOwners{{
    {"cmd.code.", "codemode"},
    {"cmd.app.", "packages"},
    {"cmd.apps.", "packages"},
    {"cmd.chat.", "chat"},
    {"cmd.voice.", "voice"},
    {"cmd.window.", "workbench"},
    {"cmd.workspace.", "workbench"},
    {"cmd.terminal.", "terminal"},
    {"cmd.", "core"},
    {"isolate.", "codemode"},
    {"app.", "packages"},
    {"dev.", "packages"},
    {"window.", "workbench"},
    {"workspace.", "workbench"},
    {"ui.", "ui"},
    {"pty.", "terminal"},
    {"voice.", "voice"},
    {"stt.", "voice"},
    {"tts.", "voice"},
    {"model.", "provider"},
    {"turn.", "chat"},
    {"task.", "chat"},
    {"mail.", "agents"},
}};

bool failed(Outcome o) noexcept { return o == Outcome::Error || o == Outcome::Cancelled || o == Outcome::Timeout; }

// A copy of the member, or null when it is absent.
orvex_json::Value member_or_null(const orvex_json::Value* object, std::string_view key) {
  const orvex_json::Value* v = object != nullptr ? object->find(key) : nullptr;
  return v != nullptr ? *v : orvex_json::Value();
}

}  // namespace

std::string_view owner_of(std::string_view name) noexcept {
  for (const OwnerRow& row : kOwners) {
    if (name.starts_with(row.prefix)) return row.owner;
  }
  return "core";
}

bool TraceFilter::keeps(const recorder::TraceRow& row) const noexcept {
  if (since && !(row.start_ms >= *since)) return false;
  if (kind) {
    const std::optional<TraceKind> wanted = TraceKind::parse(*kind);
    if (!wanted || *wanted != row.kind) return false;
  }
  if (lane && (!row.labels.lane || orvex_json::word_of(*row.labels.lane) != *lane)) return false;
  if (workspace && (!row.labels.workspace || *row.labels.workspace != *workspace)) return false;
  if (slow_only && row.kept != recorder::KeepReason::slow) return false;
  if (errors_only && !failed(row.outcome)) return false;
  return true;
}

std::size_t TraceFilter::effective_limit() const noexcept {
  if (!limit) return kDefaultLimit;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxLimit));
}

orvex_json::Value file_settings(const files_repository::FileConfig& config) {
  orvex_json::Object out;
  out.reserve(3);
  out.push_back(
      "dir", config.folder ? orvex_json::Value(orvex_json::lossy_utf8(config.folder->native())) : orvex_json::Value());
  out.push_back("retentionDays", config.days);
  out.push_back("enabled", config.enabled);
  return out;
}

orvex_json::Value traces(const TraceFilter& filter) {
  return traces(filter, recorder::tracer(), files_repository::files());
}

orvex_json::Value traces(const TraceFilter& filter, const recorder::Tracer& tracer,
                         const files_repository::TraceFiles& files) {
  const std::vector<recorder::TraceRow> rows =
      tracer.rows([&filter](const recorder::TraceRow& row) { return filter.keeps(row); }, filter.effective_limit());
  const recorder::KeptCounts counts = tracer.kept_counts();
  const files_repository::FileConfig config = files.config();

  orvex_json::Array listed;
  listed.reserve(rows.size());
  for (const recorder::TraceRow& row : rows) listed.push_back(orvex_json::to_value(row));
  orvex_json::Object kept;
  kept.reserve(3);
  kept.push_back("slow", static_cast<std::uint64_t>(counts.slow));
  kept.push_back("errors", static_cast<std::uint64_t>(counts.error));
  kept.push_back("sampled", static_cast<std::uint64_t>(counts.sampled));

  orvex_json::Object out;
  out.reserve(3);
  out.push_back("traces", std::move(listed));
  out.push_back("kept", std::move(kept));
  out.push_back("files", file_settings(config));
  return out;
}

std::optional<orvex_json::Value> trace(std::string_view trace_id) { return trace(trace_id, recorder::tracer()); }

std::optional<orvex_json::Value> trace(std::string_view trace_id, const recorder::Tracer& tracer) {
  const std::shared_ptr<const std::string> line = tracer.line(trace_id);
  if (line == nullptr) return std::nullopt;
  auto parsed = orvex_json::read(*line);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

orvex_json::Value ops(const perf::Recorder& recorder) {
  const orvex_json::Value report = recorder.report();
  const auto samples = recorder.op_samples();
  return ops_from(report, samples);
}

orvex_json::Value ops_from(const orvex_json::Value& report,
                           std::span<const std::pair<std::string, std::vector<std::uint64_t>>> samples) {
  orvex_json::Array rows;
  rows.reserve(samples.size());
  for (const auto& [name, values] : samples) rows.push_back(latency::op_stats_row(name, values));
  orvex_json::Object out;
  out.reserve(5);
  out.push_back("ops", std::move(rows));
  for (std::string_view key : {"frames", "stalls", "resources", "startup"}) {
    out.push_back(std::string(key), member_or_null(&report, key));
  }
  return out;
}

orvex_json::Value live(const perf::Recorder& recorder) {
  return live(recorder, recorder::tracer(), perf::inflight::list());
}

orvex_json::Value live(const perf::Recorder& recorder, const recorder::Tracer& tracer,
                       const perf::inflight::List& inflight) {
  const orvex_json::Value snapshot = inflight.snapshot();
  const std::vector<std::pair<std::string, double>> open_roots = tracer.open_now();
  const orvex_json::Value report = recorder.report();
  return live_from(snapshot, open_roots, report, perf::since_start());
}

orvex_json::Value live_from(const orvex_json::Value& inflight_snapshot,
                            std::span<const std::pair<std::string, double>> open_roots, const orvex_json::Value& report,
                            std::uint64_t now_since_start_ms) {
  orvex_json::Array running;
  for (std::string_view group : {"main", "elsewhere"}) {
    const orvex_json::Value* list = inflight_snapshot.find(group);
    if (list == nullptr || !list->is_array()) continue;
    for (const orvex_json::Value& entry : list->as_array()) {
      const orvex_json::Value* op = entry.find("op");
      const std::string_view name = op != nullptr && op->is_string() ? std::string_view(op->as_string()) : "";
      orvex_json::Object row;
      row.reserve(3);
      row.push_back("name", name);
      row.push_back("owner", owner_of(name));
      row.push_back("runningMs", member_or_null(&entry, "forMs"));
      running.push_back(std::move(row));
    }
  }
  for (const auto& [name, ms] : open_roots) {
    orvex_json::Object row;
    row.reserve(3);
    row.push_back("name", name);
    row.push_back("owner", "trace");
    row.push_back("runningMs", ms);
    running.push_back(std::move(row));
  }

  std::uint64_t recent_stalls = 0;
  if (const orvex_json::Value* stalls = report.find("stalls"); stalls != nullptr && stalls->is_array()) {
    for (const orvex_json::Value& stall : stalls->as_array()) {
      const orvex_json::Value* at = stall.find("atMs");
      const std::optional<std::uint64_t> at_ms = at != nullptr ? at->to_u64() : std::nullopt;
      if (!at_ms) continue;
      const std::uint64_t age = now_since_start_ms > *at_ms ? now_since_start_ms - *at_ms : 0;
      if (age <= 60'000) ++recent_stalls;
    }
  }

  const orvex_json::Value* latest = nullptr;
  if (const orvex_json::Value* samples = report.find("resources"); samples != nullptr && samples->is_array()) {
    if (!samples->as_array().empty()) latest = &samples->as_array().back();
  }
  const orvex_json::Value* core = latest != nullptr ? latest->find("core") : nullptr;
  const orvex_json::Value* children = latest != nullptr ? latest->find("children") : nullptr;
  orvex_json::Object cpu;
  cpu.reserve(2);
  cpu.push_back("corePct", member_or_null(core, "cpu"));
  cpu.push_back("childrenPct", member_or_null(children, "cpu"));

  orvex_json::Object out;
  out.reserve(4);
  out.push_back("inflight", std::move(running));
  out.push_back("stalls60s", recent_stalls);
  out.push_back("cpu", std::move(cpu));
  out.push_back("memoryMb", member_or_null(core, "rssMb"));
  return out;
}

}  // namespace orvex_telemetry::trace::read
