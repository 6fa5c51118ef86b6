// The crash folder and every file in it, as plain functions over the folder's path; no state of
// its own and no lock.
//
//   crash-<%Y%m%d-%H%M%S UTC>-<first 8 characters of the id>.json   one CrashReport, pretty JSON
//   <report stem>.<extension>            an attachment beside its report ("macos.ips", "previous.log")
//   pending-crash.json                   the PendingMarker of a run that knew it was going down
//   session-<pid>.json                   the SessionMarker of a running (or uncleanly ended) run
//
// Every file is written whole (a temporary file beside it, flushed to the disk and renamed over
// it) and readable by its owner alone (0600): reports carry log lines, paths and error details.
// The folder is made 0700 with any missing ancestors, whatever the file-creation mask, so that no
// other user can read reports or plant and swap markers. A crash during a write leaves the old
// file or the new one, and maybe a temporary file that no reader takes for a report, a marker or
// an attachment; the next `open_folder` removes it (it may hold a whole copy of a report deleted
// since).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/crash-reports/report.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"

namespace orvex_crash_reports::crash_repository {

enum class ErrorKind : std::uint8_t {
  Io,           // the system's error (code)
  InvalidData,  // a file that is not the JSON it should be (message)
  NotFound,     // `find` found no report of that id (message)
};

struct Error {
  ErrorKind kind = ErrorKind::Io;
  std::error_code code;  // Io: the system's error
  std::string message;   // InvalidData and NotFound: the text; Io: what was being done, or empty

  static Error io(std::error_code code, std::string doing = {});
  static Error invalid_data(std::string message);
  static Error not_found(std::string message);

  // The display form: InvalidData and NotFound give their message; Io gives the system's text,
  // after "<doing>: " when there is one.
  std::string to_string() const;
};

template <class T>
using Result = std::expected<T, Error>;

// How many report files `save` keeps.
inline constexpr std::size_t kKeptReports = 50;
// What a file of the crash folder (a report, a session marker) is read to: a report carries the
// last lines of the log, at most about a megabyte, and its stack; a larger file is no report of
// ours and reads as the folder's other unreadable files do.
inline constexpr std::size_t kFileBytes = std::size_t{16} << 20;

struct PendingMarker {
  std::string message;     // why the process is going down
  std::string created_at;  // UTC time of writing, RFC 3339 with "+00:00"
  std::uint32_t pid = 0;   // the writer's process id

  friend bool operator==(const PendingMarker&, const PendingMarker&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<PendingMarker>("PendingMarker", field("message", &PendingMarker::message),
                                             field("created_at", &PendingMarker::created_at),
                                             field("pid", &PendingMarker::pid));
  }
};

struct SessionMarker {
  std::uint32_t pid = 0;
  report::Timestamp started_at;  // "startedAt", RFC 3339 ending in "Z"
  std::string version;           // the application version of the run

  friend bool operator==(const SessionMarker&, const SessionMarker&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<SessionMarker>("SessionMarker", field("pid", &SessionMarker::pid),
                                             field("startedAt", &SessionMarker::started_at),
                                             field("version", &SessionMarker::version));
  }
};

struct Attachment {
  std::string name;        // the file name (invalid UTF-8 replaced); empty without one
  std::string path;        // the file's path as displayed
  std::uint64_t bytes = 0; // its size, 0 when that cannot be read

  friend bool operator==(const Attachment&, const Attachment&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Attachment>("Attachment", field("name", &Attachment::name),
                                          field("path", &Attachment::path),
                                          field("bytes", &Attachment::bytes));
  }
};

struct FoundReport {
  std::filesystem::path path;
  report::CrashReport report;
};

// The per-user folder named `name`, hidden in the home folder: $HOME/.<name> (logs_dir("orvex-desktop")
// is ~/.orvex-desktop; the crash folder is that joined with "crashes"). Without a home folder (HOME
// unset or empty): the relative path ".<name>/logs".
std::filesystem::path logs_dir(std::string_view name);

// The file name a report is saved under: "crash-" + its UTC time as %Y%m%d-%H%M%S + "-" + the first
// 8 characters of its id (the whole id when it is shorter, or when its 9th byte is inside a
// multi-byte character) + ".json".
std::string file_name_for(const report::CrashReport& report);

// A path as displayed: its text with invalid UTF-8 replaced.
std::string display(const std::filesystem::path& path);

// Makes the folder ready to write in: made 0700 with its missing ancestors (an existing folder is
// made private too with `tighten`, as the program's own crash folder is), then the temporaries of
// writers that died before renaming them are removed (orvex_fs::sweep_leftovers_in; a younger one
// may be another process's write in progress and stays). Every function below that writes makes
// the folder this way with `keep`.
Result<void> open_folder(const std::filesystem::path& folder, orvex_fs::ExistingFolder existing);

// Saves the report into the folder (opened first), then prunes the folder to the newest
// kKeptReports reports, never the one just saved (that result is ignored). Answers the report
// file's path.
Result<std::filesystem::path> save(const std::filesystem::path& folder, const report::CrashReport& report);

// The report as pretty JSON (two-space indentation, no line feed at the end), its texts made valid
// UTF-8 first.
std::string to_json(const report::CrashReport& report);

// Reads one report file: unreadable file (Io) or not a report (InvalidData).
Result<report::CrashReport> read_file(const std::filesystem::path& path);

// The report files of the folder ("crash-*.json"), in byte order of their names. A folder that
// cannot be looked at (missing) has none.
Result<std::vector<std::filesystem::path>> files(const std::filesystem::path& folder);

// The summaries of the readable reports, newest first (equal times keep name order). Unreadable
// report files are skipped, never deleted.
Result<std::vector<report::CrashSummary>> list(const std::filesystem::path& folder);

// The first readable report (in name order) whose id is `id`; NotFound "no crash report <id>".
Result<FoundReport> find(const std::filesystem::path& folder, std::string_view id);

// Sets `key` to `value` in the report's context metadata and rewrites the file.
Result<void> annotate_at(const std::filesystem::path& path, std::string_view key, std::string_view value);

// Copies `source` beside the report, named the report's stem + "." + `extension`. Answers the copy.
Result<std::filesystem::path> copy_beside(const std::filesystem::path& report_path, std::string_view extension,
                                          const std::filesystem::path& source);

// The attachments of a report file: the files of its folder named its stem + "." + anything, but
// not ".json" files and not files being written. Never fails (nothing when the folder can't be read).
std::vector<std::filesystem::path> siblings(const std::filesystem::path& report_path);

// The attachments of the report `id`, sorted by name in byte order.
Result<std::vector<Attachment>> attachments(const std::filesystem::path& folder, std::string_view id);

// Deletes the report's attachments (failures ignored), then the report file; answers whether the
// report file itself was deleted.
bool remove_with_attachments(const std::filesystem::path& report_path);

// Deletes every report file (readable or not) with its attachments, and the temporaries of writers
// that died; answers how many report files went.
Result<std::size_t> clear(const std::filesystem::path& folder);

// Keeps the `keep` newest report files and deletes the others with their attachments; answers how
// many were deleted. Newest goes by when a report was made: the second its name carries, then,
// among reports named in the same second, the time inside the file (to the nanosecond; equal times
// go by name, unreadable files count as the oldest of their second). `spare`, the report just
// saved, is never deleted: it takes the place of the oldest that would be kept.
Result<std::size_t> prune(const std::filesystem::path& folder, std::size_t keep,
                          const std::filesystem::path& spare = {});

// Replaces the file with `bytes` atomically (temporary file beside it, full sync, rename), 0600.
Result<void> write_bytes_atomically(const std::filesystem::path& path, std::string_view bytes);

// Leaves "pending-crash.json": the message, the clock's UTC time and this process's id.
Result<void> write_pending(const std::filesystem::path& folder, std::string_view message);
Result<void> write_pending(const std::filesystem::path& folder, std::string_view message,
                           const orvex_clock::Clock& clock);

// Takes the pending marker: none when there is no file; the file is deleted once read, so a
// corrupt marker is answered as InvalidData once and never again.
Result<std::optional<PendingMarker>> take_pending(const std::filesystem::path& folder);

// Writes "session-<pid>.json" (the folder opened first).
Result<void> write_session(const std::filesystem::path& folder, const SessionMarker& marker);

// Deletes "session-<pid>.json"; a marker that is not there counts as removed.
Result<void> remove_session(const std::filesystem::path& folder, std::uint32_t pid);

// The session markers of the folder, oldest start first (equal times keep name order). Markers
// that cannot be read or parsed are deleted.
Result<std::vector<SessionMarker>> sessions(const std::filesystem::path& folder);

}  // namespace orvex_crash_reports::crash_repository
