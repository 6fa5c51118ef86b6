#include "desktop/diagnostics/crash.h"

#include <utility>

#include "desktop/crash-reports/boundary.h"
#include "desktop/crash-reports/crash_repository.h"
#include "desktop/crash-reports/evidence.h"
#include "desktop/crash-reports/report.h"
#include "desktop/diagnostics/ring.h"
#include "desktop/telemetry/logging.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagnostics::crash {

namespace {

namespace code = orvex_wm_types::error::code;
namespace reports = orvex_crash_reports;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kTarget = "orvex_diagnostics::crash";
constexpr std::string_view kNeverInstalled = "the crash reporter was never installed, so nothing has been recorded";

std::unexpected<ApiError> never_installed() { return std::unexpected(ApiError(code::internal, kNeverInstalled)); }

}  // namespace

// ---- installation ----

reports::Reporter::PreviousLog read_previous_log() {
  return reports::evidence::read_previous_log(orvex_telemetry::logging::path());
}

std::optional<std::string> install(std::string_view identifier, reports::Reporter::PreviousLog previous) {
  auto reporter = reports::Reporter(identifier, "Orvex", app_version())
                      .with_log_tail([](std::size_t n) { return orvex_telemetry::logging::log().tail(n); })
                      .with_previous_log(std::move(previous));
  const std::string folder = reports::crash_repository::display(reporter.crash_folder());
  std::optional<reports::report::CrashSummary> summary = reports::Reporter::install(std::move(reporter));
  ORVEX_LOG_INFO(kTarget, "crash reports are written to {}", folder);
  if (!summary) return std::nullopt;
  return "the previous run did not shut down cleanly; it is recorded as " + summary->id + " in " + folder + ": " +
         summary->message;
}

void end_session() {
  if (const reports::Reporter* reporter = reports::installed()) reporter->end_session();
}

// ---- the boundary ----

ContainedCommand::ContainedCommand(std::string_view name, orvex_engine::Task<DispatchResult> work)
    : contained_("the command ", std::string(name), std::move(work)) {}

DispatchResult ContainedCommand::panicked(reports::boundary::Contained contained) {
  std::string sentence = contained.sentence();
  ORVEX_LOG_ERROR(kTarget, "{}", sentence);
  return std::unexpected(ApiError(code::internal, std::move(sentence)));
}

// ---- the crash commands ----

DispatchResult list() {
  const reports::Reporter* reporter = reports::installed();
  if (reporter == nullptr) return never_installed();
  auto summaries = reporter->list();
  if (!summaries) {
    return std::unexpected(ApiError(code::internal, "could not read the crash folder: " + summaries.error().to_string()));
  }
  orvex_json::Object out;
  out.push_back("crashes", orvex_json::to_value(*summaries));
  out.push_back("folder", reports::crash_repository::display(reporter->crash_folder()));
  return Value(std::move(out));
}

DispatchResult read(std::string_view id) {
  const reports::Reporter* reporter = reports::installed();
  if (reporter == nullptr) return never_installed();
  auto report = reporter->read(id);
  if (!report) {
    return std::unexpected(
        ApiError("not-found", "no crash report " + std::string(id) + ": " + report.error().to_string()));
  }
  auto attachments = reporter->attachments(id);
  orvex_json::Object out;
  out.push_back("report", orvex_json::to_value(*report));
  out.push_back("text", report->to_plain_text());
  out.push_back("attachments", attachments ? orvex_json::to_value(*attachments) : Value(orvex_json::Array{}));
  return Value(std::move(out));
}

DispatchResult read_from_args(Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::CrashReportArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return read(decoded->id);
}

DispatchResult clear() {
  const reports::Reporter* reporter = reports::installed();
  if (reporter == nullptr) return never_installed();
  auto removed = reporter->clear();
  if (!removed) {
    return std::unexpected(ApiError(code::internal, "could not clear the folder: " + removed.error().to_string()));
  }
  return Value(orvex_json::Object{{"removed", static_cast<std::uint64_t>(*removed)}});
}

DispatchResult from_webview(trace::TraceLog& trace, std::string surface, std::string message,
                            std::optional<std::string> stack) {
  // A page or any caller hands these in: one call may not write megabytes into a record.
  message = ring::clip(message, kReportedMessageLimit);
  if (stack) stack = ring::clip(*stack, kReportedStackLimit);
  trace.record("webview", "crash", Value(orvex_json::Object{{"surface", surface}, {"message", message}}));
  const reports::Reporter* reporter = reports::installed();
  if (reporter == nullptr) return Value(orvex_json::Object{{"recorded", false}});
  reports::report::CrashContext context = reporter->context();
  context.metadata["surface"] = surface;
  reports::report::ErrorInfo error;
  error.message = std::move(message);
  error.thread = std::move(surface);
  error.js_stack = std::move(stack);
  auto recorded = reporter->record(reports::report::CrashKind::JsError, std::move(error), std::move(context));
  if (!recorded) {
    ORVEX_LOG_ERROR(kTarget, "could not record a webview crash: {}", recorded.error().to_string());
    return Value(orvex_json::Object{{"recorded", false}});
  }
  orvex_json::Object out;
  out.push_back("recorded", true);
  out.push_back("id", recorded->id);
  out.push_back("path", recorded->file_path);
  return Value(std::move(out));
}

DispatchResult from_webview_args(trace::TraceLog& trace, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::ReportCrashArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::string surface(orvex_text::trim(decoded->surface));
  if (surface.empty()) surface = "webview";
  return from_webview(trace, std::move(surface), std::move(decoded->message), std::move(decoded->stack));
}

}  // namespace orvex_diagnostics::crash
