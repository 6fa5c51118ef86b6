// Evidence of earlier runs that ended without shutting down cleanly.
//
// A run can end without writing anything: it is killed, loses power, is force-quit or dies in
// native code. While it runs, the reporter keeps a session marker in the crash folder (from start
// to clean end) and, when it knows it is going down, a pending marker. At the next start,
// `Reporter::install` turns every run that left such markers into one "native_crash" report that
// says what is known: whether the run announced its end, whether it wrote a report of its own,
// what macOS recorded (os_crash_reports.h), and the run's log, attached beside the report as
// "<stem>.previous.log". Since macOS may write its own report after the next start, the stored
// report can be completed later by `look_again_for_macos_report`, which a thread named
// "orvex-crash-evidence" calls 20 s after start-up and, when nothing was found then, 120 s later.
//
// Start-up order: `read_previous_log` runs before the process log starts (it would otherwise read
// this run's log); its answer goes to `Reporter::with_previous_log`; `Reporter::install` calls
// `account_for_earlier_runs` before it writes this run's own session marker; with a summary,
// the caller starts the thread with `start_looking_again`.
//
// Context metadata of a previous-run report:
//   "previous-pid"                 the run's pid
//   "previous-started-at"          its start, RFC 3339 in UTC with "+00:00"
//   "previous-version"             the session marker's version (with a session marker)
//   "marked-at"                    the pending marker's "created_at" (with a pending marker)
//   "evidence.announced"           the pending marker's message (with a pending marker)
//   "evidence.last-crash-record"   "<id> (<kind label>): <message>", or "none written during that run"
//   "evidence.macos-report"        `attach_macos_report`'s text (once the report was saved)
//   "evidence.log"                 `attach_log`'s text (once the report was saved)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/crash-reports/crash_repository.h"
#include "desktop/crash-reports/os_crash_reports.h"
#include "desktop/crash-reports/report.h"
#include "desktop/crash-reports/reporter.h"
#include "libs/platform/clock/clock.h"

namespace orvex_crash_reports::evidence {

using PreviousLog = Reporter::PreviousLog;

// How many lines of the previous run's log are read at start-up.
inline constexpr std::size_t kPreviousLogLines = 2000;
// A run whose start cannot be learned is searched from this long before now.
inline constexpr std::chrono::hours kUnknownStartBack{24};

// What the evidence uses of the reporter; `of` takes it from one, tests build their own.
struct Env {
  std::filesystem::path crash_folder;
  std::string process_name;                              // the name macOS files reports under
  std::vector<std::filesystem::path> macos_report_dirs;  // none on Linux
  Reporter::ProcessProbe process_probe;                  // whether a pid runs `process_name` now
  std::optional<PreviousLog> previous_log;
  std::function<report::AppInfo()> app_info;
  const orvex_clock::Clock* clock = nullptr;  // the system clock when null

  // The reporter's: it must outlive the Env (app_info calls it).
  static Env of(const Reporter& reporter);
};

// One unclean earlier run: at least one of the two markers.
struct PreviousRun {
  std::optional<crash_repository::SessionMarker> session;
  std::optional<crash_repository::PendingMarker> pending;

  friend bool operator==(const PreviousRun&, const PreviousRun&) = default;
};

// What is worked out about a run before its report is written.
struct RunFacts {
  std::uint32_t pid = 0;
  report::Timestamp start;  // the session's start; else the pending marker's time; else a day back
  PreviousLog log;
  std::optional<report::CrashSummary> last_crash_record;  // written during that run, not "native_crash"
  diagnostic_reports_adapter::Outcome macos;
};

// The previous run's log, read before the process log starts: the last kPreviousLogLines lines of
// the log at `log_path` (lines of its previous rotation first when it has fewer), or
// "there is no log at <path>" when there is no file there.
PreviousLog read_previous_log(const std::filesystem::path& log_path);

// The unclean runs, oldest first: each session marker (oldest first) that is neither this
// process's nor that of a live instance (`process_probe` says its pid runs the program now); the
// pending marker joins the run of its pid, else is a run of its own, placed before the first run
// that started after the marker was written (last when its time cannot be read). A marker is never
// joined to another run: its account would then stand in that run's report.
std::vector<PreviousRun> previous_runs(std::span<const crash_repository::SessionMarker> sessions,
                                       std::optional<crash_repository::PendingMarker> pending, std::uint32_t this_pid,
                                       const Env& env);

// The error of a run's report: its message (the announced end, else macOS's headline, else the
// report the run wrote, else the plain unclean end), and location, thread and backtrace from
// macOS's report when one was found.
report::ErrorInfo describe(const PreviousRun& run, const RunFacts& facts);

// Writes the log's lines beside the report as "<stem>.previous.log" and answers the evidence text:
// "<n> lines attached as <file name>", "<n> lines read but not attached: <error>", "the log was
// empty", or for a log that is a text, "unavailable: <text>" (nothing written).
std::string attach_log(const std::filesystem::path& report_path, const PreviousLog& log);

// Files one "native_crash" report per run, in order (the last is the most recent run, the only one
// given the previous log), and removes each accounted run's session marker whether or not its
// report was saved. Answers the summary of the last report saved. Never fails.
std::optional<report::CrashSummary> record(const Env& env, std::span<const PreviousRun> runs);

// What `Reporter::install` does with the markers it took: `previous_runs` for this process, then
// `record`.
std::optional<report::CrashSummary> account_for_earlier_runs(const Env& env,
                                                             std::optional<crash_repository::PendingMarker> pending,
                                                             std::span<const crash_repository::SessionMarker> sessions);
std::optional<report::CrashSummary> account_for_earlier_runs(const Reporter& reporter,
                                                             std::optional<crash_repository::PendingMarker> pending,
                                                             std::span<const crash_repository::SessionMarker> sessions);

// Searches macOS's folders again for the report `id` of an earlier run whose first search found
// nothing ("evidence.macos-report" begins "not found"). When found now, attaches it, rewrites the
// report's error from it if the report had no better account, and answers true. False when the
// report is not such a report, lacks the keys needed, or nothing is found; an error when the
// report cannot be read or rewritten.
crash_repository::Result<bool> look_again_for_macos_report(const Env& env, std::string_view id);
crash_repository::Result<bool> look_again_for_macos_report(const Reporter& reporter, std::string_view id);

// ---- the "orvex-crash-evidence" thread ----

// When to look again after start-up, and once more when the first look found nothing.
struct LookAgainWaits {
  std::chrono::seconds first{20};
  std::chrono::seconds second{120};
};

// One look: none when no reporter is installed (the thread then ends); otherwise what
// `look_again_for_macos_report` answers.
using LookAgain = std::function<std::optional<crash_repository::Result<bool>>(std::string_view id)>;
using Sleep = std::function<void(std::chrono::seconds)>;

// The thread's body: waits `first`, looks; when that found nothing, waits `second` and looks once
// more. Logs an error of a look (warning) and an attached report (info); ends silently otherwise.
void look_again_later(std::string_view id, const LookAgain& look, const Sleep& sleep, LookAgainWaits waits = {});

// Starts the detached thread "orvex-crash-evidence" (the system shows its first 15 bytes; started
// with orvex_thread::start, so that a fatal signal on it is recorded like any other) running
// `look_again_later` for the report `id` with the installed reporter and real sleeps. Answers the
// error text when the thread cannot be started.
std::expected<void, std::string> start_looking_again(std::string id);
std::expected<void, std::string> start_looking_again(std::string id, LookAgain look, Sleep sleep,
                                                     LookAgainWaits waits = {});

}  // namespace orvex_crash_reports::evidence
