// The process log: the one log of the desktop program.
//
// Every component's log calls (the macros of libs/platform/log/log.h) reach it through the
// installed `Facade`; the process's standard output and standard error are captured into it line
// by line after `start`; the command API and the panic hook write into it directly. Each kept line
// goes to a text file (`~/.orvex-desktop/orvex.log` unless VAVOVEZ_ER_LOG moves it; rotated above
// 20 MiB, four older files) and to an in-memory ring of the last 4000 lines.
//
// File line: "HH:MM:SS.mmm LEVEL target text" with the UTC time of day and the level word
// right-aligned in five characters:
//   18:36:07.042  info orvex logging started at INFO
//
// Re-entry: the thread that holds the log's lock is remembered. A call on that same thread (a
// crash handler running while this thread was inside the log) never waits for the lock it already
// holds: `emergency` answers false at once, `tail` and `since` answer empty lists, and `say`,
// `clear` and `flush` do nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/log/log.h"

namespace orvex_telemetry::logging {

// The five levels of the logging facade (`off` names no line level).
using Level = orvex_log::Level;

// One kept line.
struct Line {
  std::uint64_t seq = 0;  // 1 for the first line of the process, never reused
  std::uint64_t at = 0;   // wall-clock milliseconds since the Unix epoch (0 before it)
  std::string level;      // the level word the writer passed
  std::string from;       // the target: a module path, "stdout", "stderr", ...
  std::string text;       // one line, without line breaks, at most 4096 bytes

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Line>("Line", field("seq", &Line::seq), field("at", &Line::at),
                                    field("level", &Line::level), field("from", &Line::from),
                                    field("text", &Line::text));
  }
  friend bool operator==(const Line&, const Line&) = default;
};

// The state behind the log's mutex.
struct Kept {
  std::deque<Line> lines;     // oldest first, at most 4000
  int file = -1;              // the open log file, or -1
  std::uint64_t written = 0;  // size of the current file when opened plus every byte written since

  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept();

  // Forces the open file's data to disk; errors are ignored.
  void sync();
};

class Log {
 public:
  static constexpr std::size_t kRingLines = 4000;
  static constexpr std::size_t kLineBytes = 4096;
  static constexpr std::uint64_t kRotateAbove = 20ull * 1024 * 1024;  // exactly this size stays

  // A log stamped by `clock` (which must outlive it), writing to `file`; without a file, to
  // `path()` as it reads at each opening. The process-wide log is `log()`.
  explicit Log(const orvex_clock::Clock& clock, std::optional<std::filesystem::path> file = std::nullopt);
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Keeps a text, one line per line feed (blank lines skipped), unless its level word names a level
  // above the current `level()`. A word that names no level is always kept, under that word.
  void say(std::string_view level, std::string_view target, std::string_view text);

  // Keeps a text without a level check and forces the file to disk, for use while the process is
  // going down. Waits at most 50 ms for the lock (trying every millisecond); answers whether the
  // text was kept.
  bool emergency(std::string_view level, std::string_view target, std::string_view text);

  // Copies of the kept lines whose seq is above `after`, oldest first; the last `limit` of them
  // when there are more.
  std::vector<Line> since(std::uint64_t after, std::size_t limit) const;

  // The last `n` kept lines, oldest first, each in the file's form without the line feed.
  std::vector<std::string> tail(std::size_t n) const;

  // Empties the ring; the file and the sequence numbers go on.
  void clear();

  // Forces the file to disk (`Kept::sync` under the lock).
  void flush();

 private:
  friend struct LogAccess;
  class Held;

  std::optional<Held> hold() const;
  void keep(std::string_view level, std::string_view target, std::string_view text);
  void keep_line(std::string_view level, std::string_view target, std::string_view text);
  void open_file();
  void rotate();

  const orvex_clock::Clock& clock_;
  const std::optional<std::filesystem::path> file_;
  mutable std::mutex mu_;
  mutable std::atomic<std::thread::id> owner_{};
  Kept kept_;                     // guarded by mu_
  std::filesystem::path opened_;  // guarded by mu_: the path of the last opening
  std::string rendered_;          // guarded by mu_: the file line being written, reused
  std::string aside_note_;        // guarded by mu_: what the last opening set aside, to be logged
  std::atomic<std::uint64_t> next_seq_{1};
};

// The process-wide log, created on first use with the system clock, writing to `path()`.
Log& log();

// The log file: VAVOVEZ_ER_LOG when set and valid UTF-8, verbatim; otherwise
// $HOME/.orvex-desktop/orvex.log ("." for an unset HOME).
std::filesystem::path path();

// The current level: the cached one, else VAVOVEZ_ER_LOG_LEVEL read by `parse_level` (INFO when
// unset, not UTF-8 or no level word), which is then cached and set as the facade's maximum level.
Level level();

// The level named by a word (surrounding white space removed, ASCII case ignored), or none.
std::optional<Level> parse_level(std::string_view word);

// Sets the cached level and the facade's maximum level.
void set_level(Level level);

// Whether a value of VAVOVEZ_ER_LOG_ALL turns `ALL` on (null: the variable is unset): any valid
// UTF-8 value but "", "0" and "false" in any ASCII case.
bool all_on(const char* value);

// The logger every component's log calls reach: admits a record by the level and the source
// (error and warn always within the level; info, debug and trace when `all` is on or the source
// begins with "orvex", "rurodi" or "codex") and keeps its message through `Log::say`.
class Facade final : public orvex_log::Logger {
 public:
  Facade(Log& log, bool all) : log_(log), all_(all) {}
  bool enabled(Level level, std::string_view target) const override;
  void log(const orvex_log::Record& record) override;
  void flush() override;

 private:
  bool admits(Level level, std::string_view source) const;
  Log& log_;
  bool all_;
};

// Installs the facade over `log()` as the process's logger (a logger already installed stays),
// sets the level again and keeps "logging started at LEVEL". For programs and tests that keep
// their own standard streams.
void install();

// `install`, then captures standard output and standard error into the log (threads
// "wm-log-stdout", "wm-log-stderr") and echoes them to the original streams (threads
// "wm-echo-stdout", "wm-echo-stderr"). Called once, on the main thread, early in start-up; a
// program calls either this or `install`.
void start();

// Descriptors for the standard output and standard error of a relaunched copy of the program,
// owned (and closed) by the caller, both close-on-exec: duplicates of the streams as they were
// before capture, or the null device for both when they are not both known.
struct SuccessorStdio {
  int out = -1;
  int err = -1;
};
SuccessorStdio successor_stdio();

// Sets an existing file's permission bits to 0600; errors are ignored.
void make_private(const std::filesystem::path& file);

// The n-th older file of a log: the path text with "." and n appended.
std::filesystem::path older(const std::filesystem::path& log_path, unsigned n);

}  // namespace orvex_telemetry::logging
