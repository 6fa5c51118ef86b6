#include "desktop/diagnostics/perf_reads.h"

#include <algorithm>
#include <utility>

#include "desktop/consent/gate.h"
#include "desktop/diagnostics/ring.h"
#include "desktop/settings/credentials.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/trace_diagnose.h"
#include "desktop/telemetry/trace_files.h"
#include "desktop/telemetry/trace_read.h"
#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/redact.h"

namespace orvex_diagnostics::perf_reads {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace files_repository = orvex_telemetry::trace::files_repository;
namespace read_ns = orvex_telemetry::trace::read;

constexpr std::uint32_t kMinDays = files_repository::kMinDays;
constexpr std::uint32_t kMaxDays = files_repository::kMaxDays;

struct SetSettingsArgs {
  std::optional<bool> file_recording;
  std::optional<std::uint32_t> retention_days;

  static auto json_record() {
    using orvex_json::field;
    using S = SetSettingsArgs;
    return orvex_json::record<S>("Args", field("fileRecording", &S::file_recording),
                                 field("retentionDays", &S::retention_days))
        .refuse_unknown();
  }
};

template <class T>
Result<T> decoded_or_empty(const Value& args) {
  if (args.is_null()) return T{};
  return orvex_wm_types::error::parse<T>(args);
}

std::unexpected<ApiError> no_kept_trace(std::string_view id) {
  return std::unexpected(ApiError(code::not_found, "no kept trace " + std::string(id)));
}

std::string masked(std::string_view text, const std::vector<std::string>& keys) {
  return orvex_crash_reports::redact::redact_with(text, std::span<const std::string>(keys));
}

}  // namespace

std::vector<std::string> saved_keys() {
  std::vector<std::string> keys;
  for (auto& [entry, key] : orvex_settings::provider::load_credentials().api_keys) keys.push_back(std::move(key));
  return keys;
}

Value scrubbed(const Value& value, const std::vector<std::string>& keys) {
  switch (value.kind()) {
    case orvex_json::Kind::String:
      return Value(masked(value.as_string(), keys));
    case orvex_json::Kind::Array: {
      orvex_json::Array out;
      out.reserve(value.as_array().size());
      for (const Value& item : value.as_array()) out.push_back(scrubbed(item, keys));
      return Value(std::move(out));
    }
    case orvex_json::Kind::Object: {
      orvex_json::Object out;
      out.reserve(value.as_object().size());
      for (const auto& [key, item] : value.as_object()) out.push_back(key, scrubbed(item, keys));
      return Value(std::move(out));
    }
    default:
      return value;
  }
}

Result<std::optional<std::string>> trace_id(const Value& args) {
  const Value* given = args.find("traceId");
  if (given == nullptr || given->is_null()) return std::optional<std::string>();
  if (!given->is_string()) return std::unexpected(ApiError(code::invalid_args, "traceId must be a string"));
  return std::optional<std::string>(given->as_string());
}

Result<Value> export_trace(const Value& args) {
  const std::vector<std::string> keys = saved_keys();
  Result<std::optional<std::string>> id = trace_id(args);
  if (!id) return std::unexpected(std::move(id.error()));
  Value trace;
  if (*id) {
    std::optional<Value> kept = read_ns::trace(**id);
    if (!kept) return no_kept_trace(**id);
    trace = std::move(*kept);
  }
  Value ops = read_ns::ops(orvex_telemetry::perf::recorder());
  const Value* ops_member = ops.find("ops");
  orvex_json::Object out;
  out.push_back("version", app_version());
  out.push_back("trace", std::move(trace));
  out.push_back("ops", ops_member != nullptr ? *ops_member : Value());
  return Value(orvex_json::Object{{"json", masked(orvex_json::to_pretty_string(Value(std::move(out))), keys)}});
}

Result<Value> diagnose(const Value& args) {
  auto decoded = decoded_or_empty<orvex_telemetry::trace::diagnose::DiagnoseArgs>(args);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::vector<std::string> keys = saved_keys();
  const auto evidence = orvex_telemetry::trace::diagnose::gather(app_version());
  return scrubbed(orvex_telemetry::trace::diagnose::digest(*decoded, evidence), keys);
}

Value settings_json(std::uint32_t retention_days, bool file_recording) {
  const files_repository::FileConfig config = files_repository::files().config();
  orvex_json::Object out;
  out.push_back("fileRecording", file_recording);
  out.push_back("retentionDays", retention_days);
  out.push_back("dir", config.folder ? Value(orvex_json::path_text(*config.folder)) : Value());
  return Value(std::move(out));
}

Result<Value> read(const orvex_settings::settings::SettingsStore& settings, std::string_view name, const Value& args) {
  if (name == "perf.ops") return read_ns::ops(orvex_telemetry::perf::recorder());
  if (name == "perf.live") return read_ns::live(orvex_telemetry::perf::recorder());
  if (name == "perf.trace") {
    const Value* given = args.find("traceId");
    if (given == nullptr || given->is_null()) {
      return std::unexpected(ApiError(code::invalid_args, "perf.trace needs { traceId }"));
    }
    if (!given->is_string()) return std::unexpected(ApiError(code::invalid_args, "traceId must be a string"));
    std::optional<Value> kept = read_ns::trace(given->as_string());
    if (!kept) return no_kept_trace(given->as_string());
    return std::move(*kept);
  }
  if (name == "perf.traces") {
    auto filter = decoded_or_empty<read_ns::TraceFilter>(args);
    if (!filter) return std::unexpected(std::move(filter.error()));
    return read_ns::traces(*filter);
  }
  if (name == "perf.export") return export_trace(args);
  if (name == "perf.diagnose") return diagnose(args);
  if (name == "perf.settings") {
    const auto perf = settings.read([](const auto& s) { return s.perf; });
    return settings_json(perf.retention_days, perf.file_recording);
  }
  return std::unexpected(ApiError(code::not_found, "no read " + std::string(name)));
}

Result<Value> set_settings(orvex_settings::settings::SettingsStore& settings,
                           const orvex_wm_types::caller::Caller& caller, const Value& args) {
  if (!orvex_policy::permissions::consent_gate::stands_for_the_person(caller)) {
    return std::unexpected(
        ApiError(code::forbidden, "perf.setSettings is the person's: change it in Settings \u25b8 Diagnostics"));
  }
  auto decoded = decoded_or_empty<SetSettingsArgs>(args);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (decoded->retention_days && (*decoded->retention_days < kMinDays || *decoded->retention_days > kMaxDays)) {
    return std::unexpected(ApiError(code::invalid_args, "retentionDays must be " + std::to_string(kMinDays) + "..=" +
                                                            std::to_string(kMaxDays)));
  }
  auto saved = settings.update([&](auto& s) {
    if (decoded->file_recording) s.perf.file_recording = *decoded->file_recording;
    if (decoded->retention_days) s.perf.retention_days = *decoded->retention_days;
    return s.perf;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  configure(settings.path(), saved->retention_days, saved->file_recording);
  return settings_json(saved->retention_days, saved->file_recording);
}

std::filesystem::path trace_folder(const std::filesystem::path& settings_file) {
  return diagnostics_folder(settings_file) / "traces";
}

void configure(const std::filesystem::path& settings_file, std::uint32_t retention_days, bool file_recording) {
  files_repository::files().configure(
      files_repository::FileConfig{.folder = trace_folder(settings_file), .days = retention_days, .enabled = file_recording});
}

void attach(const std::filesystem::path& settings_file, std::uint32_t retention_days, bool file_recording,
            std::shared_ptr<orvex_host::events::EventBus> bus) {
  configure(settings_file, retention_days, file_recording);
  orvex_telemetry::trace::recorder::tracer().set_sink(std::make_shared<Recording>(std::move(bus)));
}

void Recording::kept(const orvex_telemetry::trace::recorder::Trace& trace, std::shared_ptr<const std::string> line) {
  files_repository::files().write(std::move(line), trace.kept);
  if (bus_ == nullptr) return;
  bus_->emit(orvex_desktop_model::events::PerfTrace{
      .trace_id = trace.trace_id ? std::string(*trace.trace_id) : std::string(),
      .kind = std::string(trace.kind.word()),
      .dur_ms = trace.dur_ms});
}

Value system_perf(const Value& args) {
  std::size_t count = 20;
  if (const Value* given = args.find("slowLimit")) {
    if (auto n = given->to_u64()) count = static_cast<std::size_t>(std::min<std::uint64_t>(*n, 64));
  }
  return orvex_telemetry::perf::recorder().report_with_budget(count);
}

Value for_bundle() {
  orvex_json::Array traces;
  for (const auto& row : orvex_telemetry::trace::recorder::tracer().rows(nullptr, 200)) {
    if (std::optional<Value> kept = read_ns::trace(row.trace_id)) traces.push_back(std::move(*kept));
  }
  return Value(orvex_json::Object{{"traces", std::move(traces)}});
}

}  // namespace orvex_diagnostics::perf_reads
