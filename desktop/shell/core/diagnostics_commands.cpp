#include "desktop/shell/core/diagnostics_commands.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/chat-lanes/live_log.h"
#include "desktop/consent/gate.h"
#include "desktop/diagnostics/bundle.h"
#include "desktop/diagnostics/crash.h"
#include "desktop/diagnostics/health.h"
#include "desktop/diagnostics/mail.h"
#include "desktop/diagnostics/perf_commands.h"
#include "desktop/diagnostics/perf_reads.h"
#include "desktop/diagnostics/stalls.h"
#include "desktop/native-views/api.h"
#include "desktop/provider/build_identity.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/support.h"
#include "desktop/shell/core/system_commands.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/latency_stats.h"
#include "desktop/telemetry/latency_voice_load.h"
#include "desktop/telemetry/logging.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/path.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::diagnostics_commands {
namespace {

namespace code = orvex_wm_types::error::code;
namespace logging = orvex_telemetry::logging;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kTarget = "orvex_desktop::api";
constexpr std::size_t kLogLines = 1000;
constexpr std::uint64_t kTraceEntries = 40;
// Turns the latency report shows by default and at most (the latency log keeps no more); the
// voice-load verdicts always read every kept turn.
constexpr std::uint64_t kLatencyTurns = 20;
constexpr std::uint64_t kLatencyTurnsMax = orvex_telemetry::latency::Log::kCapacity;
constexpr std::string_view kLatencyNote =
    "Milliseconds from the start of the turn. For a spoken turn that is when the person stopped talking, not when "
    "the workbench noticed.";

constexpr auto kSystemNames = std::to_array<std::string_view>({
    "system.clearCrashes",
    "system.clearLogs",
    "system.crashReport",
    "system.crashSurfaces",
    "system.crashes",
    "system.diagnose",
    "system.healthTimeline",
    "system.help",
    "system.latency",
    "system.logs",
    "system.mailRecords",
    "system.perf",
    "system.reportCrash",
    "system.setLogLevel",
    "system.stalls",
    "system.supportBundle",
    "system.testCrash",
});
static_assert(orvex_text::strictly_sorted(kSystemNames), "the diagnostics commands stay in byte order");

std::string_view level_word(logging::Level level) {
  switch (level) {
    case logging::Level::error: return "error";
    case logging::Level::warn: return "warn";
    case logging::Level::info: return "info";
    case logging::Level::debug: return "debug";
    case logging::Level::trace: return "trace";
    case logging::Level::off: break;
  }
  return "off";
}

// Absent or null arguments mean a deep run with the 40 newest trace entries.
orvex_engine::Task<DispatchResult> diagnose(std::shared_ptr<api::Core> core, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::DiagnoseArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  const std::uint64_t trace = decoded->trace.value_or(kTraceEntries);
  const bool deep = decoded->deep.value_or(true);
  Value answer = co_await wiring::diagnostics::diagnose(std::move(core), trace, deep);
  co_return DispatchResult(std::move(answer));
}

// The recent turns with the percentiles of their first token, first audio and answer, how fast
// live chat was answered, and how spoken turns fare under load.
DispatchResult latency(api::Core& core, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::LatencyArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  namespace latency = orvex_telemetry::latency;
  const std::uint64_t n = decoded->limit ? std::min(*decoded->limit, kLatencyTurnsMax) : kLatencyTurns;
  const latency::Log& log = core.latency();
  orvex_json::Array turns = log.recent(static_cast<std::size_t>(n));
  const orvex_json::Array kept = log.recent(static_cast<std::size_t>(kLatencyTurnsMax));
  Value first_token = latency::percentiles(turns, "model.firstToken");
  Value first_audio = latency::percentiles(turns, "playback.start");
  Value total = latency::percentiles(turns, "answered");
  orvex_json::Object out;
  out.push_back("turns", std::move(turns));
  out.push_back("firstToken", std::move(first_token));
  out.push_back("firstAudio", std::move(first_audio));
  out.push_back("total", std::move(total));
  out.push_back("live", orvex_chat_lanes::live::log().report());
  out.push_back("voiceLoad", latency::voice_load::report(kept));
  out.push_back("note", kLatencyNote);
  return Value(std::move(out));
}

DispatchResult logs(Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::LogsArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const auto limit = decoded->limit ? static_cast<std::size_t>(*decoded->limit) : kLogLines;
  orvex_json::Array lines;
  for (const logging::Line& line : logging::log().since(decoded->after.value_or(0), limit)) {
    lines.push_back(orvex_json::to_value(line));
  }
  orvex_json::Object out;
  out.push_back("lines", std::move(lines));
  out.push_back("path", orvex_json::path_text(logging::path()));
  out.push_back("level", level_word(logging::level()));
  return Value(std::move(out));
}

DispatchResult set_log_level(Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::SetLogLevelArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::optional<logging::Level> level = logging::parse_level(decoded->level);
  if (!level || *level == logging::Level::off) {
    return std::unexpected(ApiError("bad-request", "no such log level: " + decoded->level +
                                                       ". One of error, warn, info, debug, trace."));
  }
  logging::set_level(*level);
  ORVEX_LOG_WARN(kTarget, "log level set to {}", level_word(*level));
  return Value(orvex_json::Object{{"level", level_word(*level)}});
}

// What the support bundle takes from the core beyond the host: whether the caller stands for the
// person, the command port's token, the shell's version and the build's identity.
orvex_diagnostics::bundle::Facts bundle_facts(const api::Core& core, const orvex_wm_types::caller::Caller& caller) {
  // The running program's identity does not change: read once.
  static const orvex_provider::build_identity::BuildIdentity identity =
      orvex_provider::build_identity::BuildIdentity::current(api::system::version(), std::nullopt);
  orvex_diagnostics::bundle::Facts facts;
  facts.person = orvex_policy::permissions::consent_gate::stands_for_the_person(caller);
  facts.tokens = core.port_tokens();
  if (const auto views = core.native_views()) {
    std::string shell = views->shell_version();
    constexpr std::string_view kToolkit = "WebKitGTK ";
    if (shell.starts_with(kToolkit)) shell.erase(0, kToolkit.size());
    facts.shell_version = std::move(shell);
  }
  facts.build_sha = identity.short_revision().value_or("unknown");
  facts.build = orvex_json::to_value(identity.provenance).as_string();
  return facts;
}

}  // namespace

std::vector<std::string_view> names() {
  std::vector<std::string_view> out = {"palette.list", "palette.run"};
  out.insert(out.end(), kSystemNames.begin(), kSystemNames.end());
  for (std::string_view name : orvex_diagnostics::perf_commands::names()) out.push_back(name);
  return out;
}

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                          orvex_wm_types::caller::Caller caller, std::string name,
                                                          Value args) {
  if (orvex_diagnostics::perf_commands::handles(name)) {
    co_return orvex_diagnostics::perf_commands::dispatch(core->settings_store(), core->bus(), caller, name, args);
  }
  if (name == "system.diagnose") co_return co_await diagnose(std::move(core), std::move(args));
  if (name == "system.stalls") co_return DispatchResult(orvex_diagnostics::stalls::report(args));
  if (name == "system.mailRecords") co_return DispatchResult(orvex_diagnostics::mail::report(args));
  if (name == "system.healthTimeline") co_return DispatchResult(orvex_diagnostics::health::report(args));
  if (name == "system.perf") co_return DispatchResult(orvex_diagnostics::perf_reads::system_perf(args));
  if (name == "system.latency") co_return latency(*core, std::move(args));
  if (name == "system.logs") co_return logs(std::move(args));
  if (name == "system.clearLogs") {
    logging::log().clear();
    co_return DispatchResult(Value(orvex_json::Object{{"cleared", true}}));
  }
  if (name == "system.setLogLevel") co_return set_log_level(std::move(args));
  namespace crash = orvex_diagnostics::crash;
  if (name == "system.crashes") co_return crash::list();
  if (name == "system.crashReport") co_return crash::read_from_args(std::move(args));
  if (name == "system.clearCrashes") co_return crash::clear();
  if (name == "system.reportCrash") co_return crash::from_webview_args(core->trace_log(), std::move(args));
  if (name == "system.crashSurfaces") co_return DispatchResult(support::crashable_surfaces(*core));
  if (name == "palette.list") co_return DispatchResult(support::palette_list(*core));
  if (name == "palette.run") co_return support::palette_run(core, caller, args);
  if (name == "system.help") co_return DispatchResult(support::help_report(*core));
  if (name == "system.testCrash") {
    crash::Reach reach{*core, core->trace_log(), core->native_views(), core->clock()};
    co_return co_await crash::cause_from_args(reach, std::move(args));
  }
  if (name == "system.supportBundle") {
    orvex_diagnostics::bundle::Facts facts = bundle_facts(*core, caller);
    co_return co_await orvex_diagnostics::bundle::from_args(*core, std::move(args), std::move(facts));
  }
  co_return std::nullopt;
}

}  // namespace orvex_desktop::diagnostics_commands
