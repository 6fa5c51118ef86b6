// What a support bundle carries of the crash folder, and the few file operations the bundle's
// builder needs.
//
// The crash entries of a bundle, in order:
//   crashes.json          {"folder", "crashes": every summary newest first, "carriedInFull"},
//                         or {"crashes": [], "unavailable": why} when there is nothing to list
//   crashes/<report file> each of the newest `limit` reports in full
//   crashes/<attachment>  their attachments: ".ips" files byte for byte, the others as text
// Every text passes through redact::redact_with before it goes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/telemetry/logging.h"

#include "libs/platform/json/value.h"

namespace orvex_crash_reports::support {

// One file of a support bundle: its path inside the archive and its bytes.
struct SupportEntry {
  std::string name;
  std::string bytes;

  friend bool operator==(const SupportEntry&, const SupportEntry&) = default;
};

// The crash entries for the crash folder (none when no crash reporter is installed), with the
// newest `limit` reports carried in full. Always answers at least "crashes.json"; reports that
// vanished meanwhile and attachments that cannot be read are left out.
std::vector<SupportEntry> crash_entries(const std::optional<std::filesystem::path>& folder,
                                        std::span<const std::string> secrets, std::size_t limit);

// The value as pretty JSON (two spaces of indentation, ": " after keys); empty when it cannot be
// written.
std::string pretty(const orvex_json::Value& value);

}  // namespace orvex_crash_reports::support

namespace orvex_crash_reports::support_adapter {

// How much of the end of one log file is read for its last lines: the log is rotated once it
// passes `kRotateAbove`, by at most one clipped line, so this is all of any file it wrote; of a
// larger file (another writer's) only this much is read, and no line before it.
inline constexpr std::size_t kLogTailBytes =
    orvex_telemetry::logging::Log::kRotateAbove + 4 * orvex_telemetry::logging::Log::kLineBytes;

// The last `n` lines of the log at `path` (line endings removed), oldest first, taking lines from
// its previous rotation (`path` + ".1") when the log itself has fewer and was read whole. Each
// file is read as a regular file only (a FIFO or a device in its place has no lines, and says so
// in the log), within its last `kLogTailBytes`, up to its first line that is not UTF-8 text; a
// file that cannot be opened has no lines.
std::vector<std::string> log_tail(const std::filesystem::path& path, std::size_t n);

// Writes the entries into a new zip archive at `path`, each compressed with Deflate, dated
// 1980-01-01 00:00:00 and without permission bits. The file is created 0600, since it carries
// reports and logs, and never replaces an existing file; its missing parent folders are made 0700
// whatever the file-creation mask (existing ones are left as they are).
// Answers the archive's size in bytes. A failure after the file was created leaves it as written
// so far. An archive too large for the plain zip format (an entry or the archive reaching 4 GiB,
// more than 65535 entries) is refused with `file_too_large`, and a name longer than 65535 bytes
// with `filename_too_long`, rather than written corrupt.
std::expected<std::uint64_t, std::error_code> write_zip(const std::filesystem::path& path,
                                                        std::span<const support::SupportEntry> entries);

// Whether the path's metadata can be read (true for files and folders; a link is followed).
bool exists(const std::filesystem::path& path);

}  // namespace orvex_crash_reports::support_adapter
