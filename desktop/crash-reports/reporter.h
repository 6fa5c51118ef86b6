// The crash reporter: the one object through which the program records crashes.
//
// Built and installed once at start-up (`Reporter::install`), then reached from anywhere through
// `installed()`. Installing it
//   - chains the panic hook in front of the one that was there, so that every panic caught by a
//     crash boundary leaves a report (written on the panicking thread; its summary goes into that
//     thread's written-report slot, where the boundary finds it);
//   - files one "native_crash" report for each earlier run that ended without shutting down
//     cleanly (evidence.h), and marks this run as started (a session marker in the crash folder);
//   - sets a `std::terminate` handler (an exception that escaped every boundary: a panic report,
//     then the pending marker, then the handler that was there before), and handlers of the fatal
//     signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL, which leave the pending marker (unless
//     this run announced its end already) and die by the signal's default action. The session
//     marker stays, so the next start accounts for the run. The handlers run on the thread's
//     alternate signal stack, so that a stack overflow leaves the marker too: installing gives the
//     installing thread one, and every other thread of the program must be started with
//     `orvex_thread::start` (libs/platform/thread/thread.h).
//   - makes the per-user folder and its crash folder private (0700 whatever the file-creation
//     mask, tightened when they exist open to others) and removes the temporaries that writers
//     which died left in the crash folder (crash_repository::open_folder).
//
// The crash folder is the per-user folder's "crashes": ~/.orvex-desktop/crashes for
// `Reporter("orvex-desktop", ...)`. The reporter writes its own messages straight to standard
// error, each line beginning "[crash-reports] ".
//
// Backtraces are added to panic reports when ORVEX_BACKTRACE is set to anything but "" or "0" when
// the reporter is made; they show the stack of the boundary that caught the panic (the panicking
// thread's stack has unwound to it by then).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/crash-reports/boundary.h"
#include "desktop/crash-reports/crash_repository.h"
#include "desktop/crash-reports/os_crash_reports.h"
#include "desktop/crash-reports/report.h"

namespace orvex_crash_reports {

class Reporter {
 public:
  // The last lines of this run's log, oldest first, at most the count asked for. Called from any
  // thread, a panicking one included: it must not wait for a lock that thread may hold.
  using LogTail = std::function<std::vector<std::string>(std::size_t max_lines)>;
  // Whether the process `pid` runs a program named `name`.
  using ProcessProbe = std::function<bool(std::uint32_t pid, std::string_view name)>;
  // The previous run's log: its lines, oldest first, or a text saying why it is not available.
  using PreviousLog = std::variant<std::vector<std::string>, std::string>;

  // How many lines of this run's log a report carries.
  static constexpr std::size_t kRecentLogLines = 200;

  // A reporter for the per-user folder `logs_folder_name` (crash_repository::logs_dir), with the
  // application's display name and version; no previous log, no log-tail supplier. Reads the
  // executable's path, the home folder and ORVEX_BACKTRACE; writes nothing.
  Reporter(std::string_view logs_folder_name, std::string app_name, std::string version);

  Reporter with_previous_log(PreviousLog log) &&;
  Reporter with_log_tail(LogTail supplier) &&;

  // Installs `reporter` as the process's reporter (see the top of this file) and answers the
  // summary of the last report filed for an earlier run, or none. When a reporter is installed
  // already, nothing happens and none is answered.
  static std::optional<report::CrashSummary> install(Reporter reporter);

  // ---- recording ----

  // Writes the report of a panic (kind "backend_panic") on the panicking thread: the payload's
  // message, the location, the thread's name ("unnamed" for a thread never named, "main" for the
  // main thread), the last 200 log lines. Once saved, its summary goes into this thread's
  // written-report slot; with backtraces on, the file is then rewritten with "backtrace".
  // Answers the report file's path.
  crash_repository::Result<std::filesystem::path> record_panic(const boundary::PanicInfo& info) const;

  // The hook's recording step: `record_panic`, reporting its failure (or an exception thrown while
  // recording) on standard error. Never throws.
  void on_panic(const boundary::PanicInfo& info) const noexcept;

  // Writes a report of `kind` and answers its summary.
  crash_repository::Result<report::CrashSummary> record(report::CrashKind kind, report::ErrorInfo error,
                                                        report::CrashContext context) const;

  // A context for `record`: the last 200 log lines (none without a supplier), no metadata.
  report::CrashContext context() const;

  // The app name and version, build type "release", whole seconds since the reporter was made.
  report::AppInfo app_info() const;

  // ---- this run ----

  // Writes this run's session marker; a failure is reported on standard error. Called by install.
  void begin_session() const;
  // Removes this run's session marker, failures ignored; called during the clean shutdown.
  void end_session() const;
  // Leaves the pending marker: this process is about to end itself, for `message`.
  crash_repository::Result<void> mark_going_down(std::string_view message) const;

  // ---- the stored reports ----

  crash_repository::Result<std::vector<report::CrashSummary>> list() const;
  crash_repository::Result<report::CrashReport> read(std::string_view id) const;
  crash_repository::Result<std::vector<crash_repository::Attachment>> attachments(std::string_view id) const;
  // The number of report files deleted.
  crash_repository::Result<std::size_t> clear() const;

  // ---- the operating system's own crash reports ----

  // `orvex_crash_reports::find_macos_report` over this reporter's folders and process name.
  diagnostic_reports_adapter::Outcome find_macos_report(std::uint32_t pid, report::Timestamp since) const;

  // ---- what the reporter holds ----

  const std::filesystem::path& crash_folder() const noexcept { return crash_folder_; }
  const std::string& app_name() const noexcept { return app_name_; }
  const std::string& version() const noexcept { return version_; }
  // The file name of the running executable; the app name when it cannot be learned.
  const std::string& process_name() const noexcept { return process_name_; }
  const std::vector<std::filesystem::path>& macos_report_dirs() const noexcept { return macos_report_dirs_; }
  const ProcessProbe& process_probe() const noexcept { return probe_; }
  const std::optional<PreviousLog>& previous_log() const noexcept { return previous_log_; }
  bool captures_backtraces() const noexcept { return backtraces_; }

 private:
  std::filesystem::path crash_folder_;
  std::string app_name_;
  std::string version_;
  std::chrono::steady_clock::time_point started_;
  std::string process_name_;
  std::vector<std::filesystem::path> macos_report_dirs_;
  ProcessProbe probe_;
  std::optional<PreviousLog> previous_log_;
  LogTail log_tail_;
  bool backtraces_ = false;
};

// The installed reporter, or null before `Reporter::install`. Never freed once set.
const Reporter* installed() noexcept;

// For code about to end the process itself that holds no reporter (a fatal out-of-memory handler):
// leaves the pending marker in the installed reporter's folder. False without an installed
// reporter, or when the marker could not be written.
bool announce_abort(std::string_view message);

}  // namespace orvex_crash_reports
