// The desktop program's side of crash reporting: installing the crash reporter at start-up and
// ending its session at an orderly shutdown, the crash boundary around every command, the crash
// commands of the `system` namespace (list, read, clear, a crash a web view reports), and the test
// crashes with which the person checks that each part of the program is contained and recorded.
//
// The reporter itself (its folder, markers, records and panic hook) is desktop/crash-reports.
//
// On Linux the operating system writes no crash report of its own, so after an unclean previous
// run nothing is looked for again later: `install` answers its sentence and starts no thread.
#pragma once

#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/crash-reports/boundary.h"
#include "desktop/crash-reports/reporter.h"
#include "desktop/diagnostics/trace_log.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_native_views {
class NativeViews;
}

namespace orvex_diagnostics::crash {

using orvex_host::host::DispatchResult;

// ---- installation ----

// The previous run's log, read before this run's log starts: its last 2000 lines (the rotated
// file's in front when needed), or "there is no log at " and the path.
orvex_crash_reports::Reporter::PreviousLog read_previous_log();

// Installs the crash reporter once, with the identifier (the per-user folder's name), the display
// name "Orvex", the application version, the process log's tail and the previous log. Logs "crash
// reports are written to " and the folder at info, and answers, after a run that did not end in
// order, "the previous run did not shut down cleanly; it is recorded as <id> in <folder>: <message>".
std::optional<std::string> install(std::string_view identifier, orvex_crash_reports::Reporter::PreviousLog previous);

// Tells the installed reporter that this run ends in order; nothing without one.
void end_session();

// ---- the boundary around every command ----

// The command's work inside the crash boundary named "the command " + the command's name, awaited
// in place of the work: its own result, or, when it panicked, the boundary's sentence logged at
// error and answered as "internal". An awaitable of its own, not a task, so that the boundary adds
// no coroutine frame to a command's path.
class [[nodiscard]] ContainedCommand {
  using Contained = orvex_crash_reports::boundary::ContainFuture<DispatchResult>;

 public:
  ContainedCommand(std::string_view name, orvex_engine::Task<DispatchResult> work);
  ContainedCommand(ContainedCommand&&) = delete;

  auto operator co_await() & noexcept { return contained_.or_else(&panicked); }
  auto operator co_await() && noexcept { return contained_.or_else(&panicked); }

 private:
  static DispatchResult panicked(orvex_crash_reports::boundary::Contained contained);

  Contained contained_;
};

inline ContainedCommand contained_command(std::string_view name, orvex_engine::Task<DispatchResult> work) {
  return ContainedCommand(name, std::move(work));
}

// ---- the crash commands ----

// `system.crashes`: {"crashes": the summaries, "folder"}.
DispatchResult list();
// `system.crashReport`: {"report", "text", "attachments"} of the record `id`.
DispatchResult read(std::string_view id);
DispatchResult read_from_args(orvex_json::Value args);
// `system.clearCrashes`: {"removed"}.
DispatchResult clear();
// `system.reportCrash`: traces the report, then records a "js_error" crash on the surface's
// behalf: {"recorded": true, "id", "path"}, or {"recorded": false} without a reporter or when the
// record could not be written. The message is kept to 16 KiB and the stack to 256 KiB.
DispatchResult from_webview(trace::TraceLog& trace, std::string surface, std::string message,
                            std::optional<std::string> stack);
DispatchResult from_webview_args(trace::TraceLog& trace, orvex_json::Value args);

inline constexpr std::size_t kReportedMessageLimit = 16 * 1024;
inline constexpr std::size_t kReportedStackLimit = 256 * 1024;

// ---- test crashes ----

// What can be crashed on purpose, by its exact lower-case word.
class Site {
 public:
  enum Value : unsigned char { window, backend, thread, dispatch, abort, page };

  constexpr Site(Value value) : value_(value) {}  // NOLINT: a site is its value
  constexpr operator Value() const { return value_; }

  // The site of exactly that word, or none.
  static std::optional<Site> parse(std::string_view word);
  std::string_view word() const;

 private:
  Value value_;
};

// What a test crash reaches of the running program.
struct Reach {
  orvex_host::host::Host& host;
  trace::TraceLog& trace;
  // The application shell's web views; null before the shell runs.
  std::shared_ptr<orvex_native_views::NativeViews> views;
  // Times the wait for a page's health after its process was ended.
  const orvex_clock::Clock& clock;
};

// `system.testCrash`: decodes {site, label?}, parses the site and crashes it.
orvex_engine::Task<DispatchResult> cause_from_args(Reach reach, orvex_json::Value args);
// Crashes the site; "dispatch" never answers normally (its panic is the command's).
orvex_engine::Task<DispatchResult> cause(Reach reach, Site site, std::optional<std::string> label);

// `system.crashSurfaces`: {"surfaces": the four fixed surfaces, then one entry per window}.
orvex_json::Value crashable_surfaces(const std::vector<orvex_desktop_model::WindowInfo>& windows);

}  // namespace orvex_diagnostics::crash
