// Bounded record rings mirrored to JSON Lines files in the diagnostics folder.
//
// Three kinds of record outlive a restart: slow and failed mail deliveries, agent and package
// health changes, and finished stalls. Each kind lives in a `Ring` that keeps its newest records
// in memory, which is all that reports read, and mirrors every record into "<name>" in the
// diagnostics folder so that the newest ones are there again after a restart. All file work is
// done by one writer thread ("diagnostics-writer"), so recording never waits on the disk: a push
// serialises the record and queues one line.
//
// A ring file holds one compact JSON text per line, oldest first. It grows by appending and is cut
// back to its newest `capacity` lines whenever it holds more than twice that many; the cut is a
// whole-file replacement (`write_file_atomic`), so a reader or a crash sees the old file or the new
// one. Files are their owner's alone (0600 in a 0700 folder): they hold addresses, ids and reasons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <expected>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_diagnostics {

// The process-wide application version, set once: the first setting wins.
void set_app_version(std::string_view version);
// The version set, or "0.1.0" before any.
std::string app_version();

// The diagnostics folder for the settings file `settings_file`: the value of
// VAVOVEZ_ER_DIAGNOSTICS when set, else "diagnostics" beside the settings file.
std::filesystem::path diagnostics_folder(const std::filesystem::path& settings_file);

// Attaches the stall, mail and health rings, in that order, to the diagnostics folder of the
// settings file. Called once at start-up.
void attach(const std::filesystem::path& settings_file);

}  // namespace orvex_diagnostics

namespace orvex_diagnostics::ring {

// The text trimmed, and when longer than `limit` bytes cut to its longest prefix of at most that
// many bytes that ends on a character boundary, followed by "…".
std::string clip(std::string_view text, std::size_t limit);

class Ring {
 public:
  Ring(std::string name, std::size_t capacity) : name_(std::move(name)), capacity_(capacity) {}
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Loads the newest `capacity` records of "<folder>/<name>" and mirrors later records into it.
  // Records pushed before follow the loaded ones, in memory and in the file. The folder is made
  // private (0700) when it is missing; a folder that exists is left as it is.
  void attach(const std::filesystem::path& folder);
  // Records one value: kept in memory (the oldest dropped past `capacity`) and, once attached,
  // queued for the file.
  void push(orvex_json::Value record);
  // Copies of the newest `n` records (all when fewer), newest first.
  std::vector<orvex_json::Value> recent(std::size_t n) const;
  // The attached file, or none before `attach`.
  std::optional<std::filesystem::path> path() const;
  // The file's path as text for a report, or null before `attach`.
  orvex_json::Value path_json() const;

  std::string_view name() const { return name_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void keep_locked(orvex_json::Value record);

  const std::string name_;
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<orvex_json::Value> entries_;
  std::optional<std::filesystem::path> path_;
};

}  // namespace orvex_diagnostics::ring

namespace orvex_diagnostics::ring_repository {

// How many jobs the writer's queue holds; a record past that stays in memory only.
inline constexpr std::size_t kQueueLimit = 8192;
// The most bytes `load_tail` reads from the end of a file.
inline constexpr std::size_t kTailBytes = std::size_t{4} << 20;

// Serialises the record and queues its line for the writer (starting the writer on first use).
void append(const std::filesystem::path& path, const orvex_json::Value& record, std::size_t keep);

// `append` of a record already serialised to one line of compact JSON.
void append_serialised(const std::filesystem::path& path, std::string line, std::size_t keep);

// Appends the line and "\n" to the file in one write, making its folder (0700) and the file (0600)
// when missing. The error on failure.
std::optional<std::string> append_line(const std::filesystem::path& path, std::string_view line);
// The same for text of whole lines, each ending in "\n"; a failed write leaves none of it.
std::optional<std::string> append_text(const std::filesystem::path& path, std::string_view text);

// The file's last `kTailBytes` at most, from the first line that starts within them; the error of
// a missing file or of one that is no regular file.
std::expected<std::string, std::error_code> tail_text(const std::filesystem::path& path);

// The lines of the file that are not blank, untrimmed, oldest first; a line that is not valid
// UTF-8 is left out alone. Empty for a missing or unreadable file. Reads what `tail_text` reads.
std::vector<std::string> read_lines(const std::filesystem::path& path);

// The JSON values of the file's last `keep` lines that are not blank, oldest first, dropping lines
// that do not parse. Reads at most `kTailBytes` from the end of the file.
std::vector<orvex_json::Value> load_tail(const std::filesystem::path& path, std::size_t keep);

// Cuts the file back to its newest `keep` lines; answers how many lines it holds afterwards (all
// of them, unchanged, when the rewrite failed).
std::size_t compact(const std::filesystem::path& path, std::size_t keep);

// Waits until every job queued before the call was handled (for tests and benchmarks).
void flush();
// How many records did not fit into the queue since the process started.
std::uint64_t overflowed();

}  // namespace orvex_diagnostics::ring_repository
