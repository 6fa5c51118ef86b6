// Trace day files: kept traces appended as JSON Lines to one file per UTC day, "YYYY-MM-DD.jsonl",
// in the configured folder, with files past the retention deleted once a day.
//
// Callers never wait for the disk: `write` offers the line to a bounded queue (1024 jobs) of the
// writer thread "trace-files", and a full queue drops it (counted by `dropped`). The writer starts
// with the first configuration that names a folder and then runs for as long as its `TraceFiles`
// lives (for the process-wide one, the whole process); later configurations only change what it
// does. Day files are created 0600 and folders 0700: the lines hold ids and error details.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"

namespace orvex_engine {
template <class T>
class Channel;
}  // namespace orvex_engine

namespace orvex_telemetry::trace::files_repository {

// Why a finished trace was kept: it was slow, it failed, or it is one of the one in ten sampled.
enum class KeepReason : std::uint8_t { slow, error, sampled };

inline auto json_words(std::type_identity<KeepReason>) {
  return orvex_json::words<KeepReason>(
      {{KeepReason::slow, "slow"}, {KeepReason::error, "error"}, {KeepReason::sampled, "sampled"}});
}

inline constexpr std::uint32_t kMinDays = 1;
inline constexpr std::uint32_t kMaxDays = 90;
inline constexpr std::size_t kQueueJobs = 1024;
// A day file at or above this size takes no more sampled lines; slow and failed ones still go in.
inline constexpr std::uint64_t kSampledCapBytes = 100ull * 1024 * 1024;

struct FileConfig {
  std::optional<std::filesystem::path> folder;  // nothing is written without one
  std::uint32_t days = 7;                       // retention, 1 to 90 once stored
  bool enabled = true;
  friend bool operator==(const FileConfig&, const FileConfig&) = default;
};

class TraceFiles {
 public:
  // `clock` gives the wall-clock time that names the day files; `wake_every` is how long the
  // writer waits for a job before it checks the day anyway (an hour in the process).
  explicit TraceFiles(std::shared_ptr<const orvex_clock::Clock> clock,
                      std::chrono::milliseconds wake_every = std::chrono::hours(1));
  // Closes the queue; the writer handles what is queued and ends, and is joined.
  ~TraceFiles();
  TraceFiles(const TraceFiles&) = delete;
  TraceFiles& operator=(const TraceFiles&) = delete;

  FileConfig config() const;
  // Stores the config with the retention clamped to 1..90; starts the writer when the config names
  // a folder and none runs yet; hands the writer the config without waiting.
  void configure(FileConfig config);
  // Offers one kept trace's line (without its line feed) to the writer, when recording is enabled
  // and a writer runs. Never waits.
  void write(std::shared_ptr<const std::string> line, KeepReason reason);
  // Lines that could not be queued (full or closed queue).
  std::uint64_t dropped() const noexcept;

  // Waits until the writer has handled every job queued before this call. False when no writer
  // runs, the queue is full, or the writer did not get there within `timeout`.
  bool flush(std::chrono::milliseconds timeout);

  struct Job;

 private:
  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::chrono::milliseconds wake_every_;

  mutable std::mutex config_mu_;
  FileConfig config_;

  std::mutex queue_mu_;
  std::shared_ptr<orvex_engine::Channel<Job>> queue_;  // none until a writer was started
  std::optional<FileConfig> pending_config_;  // the latest configuration, not queued yet
  std::thread writer_;

  std::atomic<std::uint64_t> dropped_{0};
};

// The process-wide trace files, on the system clock, created on first use.
TraceFiles& files();

// Deletes the day files in `folder` whose date lies more than `days` days before `today` (a day
// name); returns the paths deleted. Other files, and files that cannot be deleted, are left alone.
std::vector<std::filesystem::path> sweep(const std::filesystem::path& folder, std::string_view today,
                                         std::uint32_t days);

// The day number (days since 1970-01-01) of a day name "YYYY-MM-DD", or none.
std::optional<std::int64_t> days_of(std::string_view day_name);

// Days since 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;

// The UTC day name of a wall-clock time; a time before 1970 counts as 1970-01-01.
std::string day_name(orvex_clock::WallTime at);

}  // namespace orvex_telemetry::trace::files_repository
