// The process-wide performance recorder: how long named operations take.
//
// Per operation name it keeps the latest 256 durations with a call count and a saturating total;
// across names the latest 4096 finished operations and the latest 64 slow ones. Everything is
// bounded: at most 512 names, samples under further new names are only counted. A slow sample is
// also written to the log, after the recorder's lock is released.
//
// All state sits in one struct behind one mutex, so further measurements join it as further
// members. Recording one sample allocates nothing once its name is known.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf {

inline constexpr std::size_t kMaxOpNames = 512;
inline constexpr std::size_t kSamplesPerOp = 256;
inline constexpr std::size_t kRecentOps = 4096;
inline constexpr std::size_t kSlowOps = 64;

// Sets the process-start instant to now unless it is set already. Start-up calls it first thing
// on the main thread; any earlier reader of `since_start` sets it to the moment of its read.
void process_started() noexcept;
// Whole milliseconds since the process-start instant, saturating.
std::uint64_t since_start() noexcept;

// The duration from which an operation of that name counts as slow, by the name's prefix:
// 250 ms for "cmd.window.", "cmd.workspace.", "cmd.terminal.", "cmd.system.viewport",
// "cmd.system.state", "ui.window." and "ui.frame."; 750 ms for "window." and "workspace.";
// 3 s for "isolate."; never for "pty." (the largest duration); 5 s for every other name.
std::chrono::nanoseconds slow_after(std::string_view name) noexcept;

// One finished operation of the recent list.
struct RecentOp {
  std::shared_ptr<const std::string> name;
  std::uint64_t at_ms = 0;  // milliseconds since start when it was recorded (when it ended)
  std::uint64_t ms = 0;
};

// One slow operation; its JSON form is {"op", "ms", "atMs"}.
struct SlowOp {
  std::string op;
  std::uint64_t ms = 0;
  std::uint64_t at_ms = 0;
  orvex_json::Value to_json() const;
};

// The count and running total of one operation name.
struct OpTotals {
  std::uint64_t calls = 0;
  std::uint64_t total_ms = 0;
};

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Records one sample (negative durations count as 0). Never fails.
  void record(std::string_view name, std::chrono::nanoseconds duration);

  // For every operation name, its retained samples in whole milliseconds, oldest first; sorted
  // by name in ascending byte order.
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> op_samples() const;
  // The count and total of one name, or nothing when the name was never recorded.
  std::optional<OpTotals> op_totals(std::string_view name) const;
  // The latest finished operations, oldest first.
  std::vector<RecentOp> recent() const;
  // The latest slow operations, oldest first.
  std::vector<SlowOp> slow() const;
  // Samples refused because their name was new while 512 names were held.
  std::uint64_t refused() const;

 private:
  struct Inner;
  mutable std::mutex mu_;
  std::unique_ptr<Inner> inner_;  // guarded by mu_
};

// The process-wide recorder, created on first use.
Recorder& recorder() noexcept;

// Records one sample in the process-wide recorder.
void record(std::string_view name, std::chrono::nanoseconds duration);

}  // namespace orvex_telemetry::perf
