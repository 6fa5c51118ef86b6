// The operating system's own crash reports: when the program dies where it cannot record anything
// itself (a fatal signal, a stack overflow, an abort, the script engine out of memory), macOS
// writes an ".ips" file into the user's diagnostic reports folder, often seconds after the process
// is gone. This finds that file for a process id and a time, reads the few facts used from it,
// turns them into a one-line headline and a known cause, and copies it beside our own report.
//
// An ".ips" file as read here: its first line is one JSON object (the header, which must be JSON
// but is not used), and everything after the first line feed is a second JSON object (the body):
//   {"exception": {"type", "signal"}, "faultingThread": index into "threads",
//    "threads": [{"name", "queue", "frames": [{"symbol", "imageIndex"}]}],
//    "usedImages": [{"name"}], "pid"}
// Every key is optional, and a key of an unexpected type counts as absent.
//
// Linux keeps no such reports: `default_dirs` names no folder there, and a lookup without folders
// answers that nothing is collected on this platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/crash-reports/report.h"

namespace orvex_crash_reports::ips {

// How many frames of the crashed thread are kept.
inline constexpr std::size_t kMaxFrames = 16;

// What is kept of one ".ips" file.
struct MacosCrash {
  std::optional<std::string> exception;  // "EXC_BAD_ACCESS (SIGSEGV)", "an exception", ...
  std::optional<std::string> thread;     // the crashed thread's name, queue or "#<index>"
  std::vector<std::string> frames;       // the crashed thread's frames, innermost first, at most 16
  std::optional<std::uint32_t> pid;      // the process that crashed

  // "macOS recorded EXC_BAD_ACCESS (SIGSEGV) on thread 'main' in a ← b ← c (stack overflow)": the
  // exception (or "a crash"), the thread, the first three frames and the cause, each when known.
  std::string headline() const;

  // The known cause that the frames show, or none (the table in os_crash_reports.cpp).
  std::optional<std::string_view> cause() const;

  friend bool operator==(const MacosCrash&, const MacosCrash&) = default;
};

// Reads an ".ips" file's content; `file_name` starts every error text ("<name>: not a crash report
// (one line only)", "<name>: the header is not JSON: <reader's message>", "<name>: the report is
// not JSON: <reader's message>").
std::expected<MacosCrash, std::string> parse(std::string_view file_name, std::string_view content);

}  // namespace orvex_crash_reports::ips

namespace orvex_crash_reports::diagnostic_reports_adapter {

// The ".ips" file of the process looked for.
struct Found {
  std::filesystem::path path;
  ips::MacosCrash crash;

  friend bool operator==(const Found&, const Found&) = default;
};

// The outcome of a search: found; not found (no matching file, and nothing went wrong); or
// unavailable, with the text that says why the search could not be done or was incomplete.
using Outcome = std::expected<std::optional<Found>, std::string>;

// How far before `since` a report file's modification time may lie and still count.
inline constexpr std::chrono::seconds kSlack{300};

// The folders macOS files its crash reports in for this user: below the home folder,
// "Library/Logs/DiagnosticReports/Retired", then "Library/Logs/DiagnosticReports". Empty without a
// home folder, and empty on platforms whose system keeps no such reports (Linux).
std::vector<std::filesystem::path> default_dirs();

// Looks through the folders, in order, for "<process_name>-*.ips" files modified no earlier than
// `since` minus kSlack whose body names `pid`; the one modified last wins (the first found on a tie;
// each folder is read in byte order of the file names). A missing folder is skipped; other folder
// errors, unreadable files and files that do not parse become notes, which make the outcome
// unavailable (joined with "; ") only when no file matched.
Outcome find(std::span<const std::filesystem::path> folders, std::string_view process_name, std::uint32_t pid,
             std::chrono::system_clock::time_point since);

}  // namespace orvex_crash_reports::diagnostic_reports_adapter

namespace orvex_crash_reports {

// The unavailable text of a lookup without folders.
inline constexpr std::string_view kNotCollected = "not collected on this platform";

// The lookup the reporter makes for an earlier run: unavailable with kNotCollected when there are
// no folders to look in; otherwise `diagnostic_reports_adapter::find` from `since`.
diagnostic_reports_adapter::Outcome find_macos_report(std::span<const std::filesystem::path> folders,
                                                      std::string_view process_name, std::uint32_t pid,
                                                      report::Timestamp since);

// Describes an outcome as the evidence text of a report, copying a found ".ips" file beside the
// report at `report_path` (as "<stem>.macos.ips"):
//   "not found for pid <pid> in <folder>, <folder>"
//   "could not be collected: <why>"
//   "attached as <copy's file name> (from <.ips path>)"
//   "found at <.ips path> but could not be copied: <error>"
std::string attach_macos_report(const std::filesystem::path& report_path,
                                std::span<const std::filesystem::path> folders,
                                const diagnostic_reports_adapter::Outcome& outcome, std::uint32_t pid);

}  // namespace orvex_crash_reports
