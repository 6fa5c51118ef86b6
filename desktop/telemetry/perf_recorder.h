// The process-wide performance recorder: how long named operations take.
//
// Per operation name it keeps the latest 256 durations with a call count and a saturating total;
// across names the latest 4096 finished operations and the latest 64 slow ones. It also keeps the
// start-up stages as they are first reached, the frame reports of the web views with the stalls
// they name (frames.h), and the latest resource samples of the process tree. Everything is
// bounded: at most 512 names, samples under further new names are only counted. A slow sample
// and a new start-up stage are also written to the log, after the recorder's lock is released.
//
// All state sits in one struct behind one mutex. The lock is held only for lookups, ring pushes
// and copies; reports are assembled, other modules asked and the log written after it is
// released, so no other lock is ever taken while it is held. Recording one sample allocates
// nothing once its name is known.
//
// Times are whole milliseconds since the process-start instant (`since_start`).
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

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf {

inline constexpr std::size_t kMaxOpNames = 512;
inline constexpr std::size_t kSamplesPerOp = 256;
inline constexpr std::size_t kRecentOps = 4096;
inline constexpr std::size_t kSlowOps = 64;
inline constexpr std::size_t kStallRecords = 32;
inline constexpr std::size_t kResourceSamples = 60;

// Sets the process-start instant to now unless it is set already. Start-up calls it first thing
// on the main thread; any earlier reader of `since_start` sets it to the moment of its read.
void process_started() noexcept;
// Whole milliseconds since the process-start instant, saturating.
std::uint64_t since_start() noexcept;
// Whole milliseconds from the process-start instant to `at`; 0 when `at` is earlier.
std::uint64_t since_start_at(std::chrono::steady_clock::time_point at) noexcept;

// The duration from which an operation of that name counts as slow, by the name's prefix:
// 250 ms for "cmd.window.", "cmd.workspace.", "cmd.terminal.", "cmd.system.viewport",
// "cmd.system.state", "ui.window." and "ui.frame."; 750 ms for "window." and "workspace.";
// 3 s for "isolate."; never for "pty." (the largest duration); 5 s for every other name.
std::chrono::nanoseconds slow_after(std::string_view name) noexcept;

// The budget violations of a performance report, as texts: operations whose p95 over at least 10
// retained samples exceeds their budget, then start-up stages reached later than theirs. Members
// that are missing or not unsigned integers give no text.
std::vector<std::string> over_budget(const orvex_json::Value& report);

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

// The operations of one name that ran during an interval (`Recorder::ran_between`).
struct OpRun {
  std::string name;
  std::uint64_t count = 0;
  std::uint64_t total_ms = 0;
  std::uint64_t longest_ms = 0;
  friend bool operator==(const OpRun&, const OpRun&) = default;
};

// A start-up stage and the milliseconds since start when it was first marked.
using StartupStage = std::pair<std::string, std::uint64_t>;

struct FrameReport;  // frames.h

class Recorder {
 public:
  // Stamps come from the system clock. `clock` (for tests) must outlive the recorder; its steady
  // time is measured from the process-start instant like the system clock's.
  Recorder();
  explicit Recorder(const orvex_clock::Clock& clock);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Records one sample (negative durations count as 0). Never fails.
  void record(std::string_view name, std::chrono::nanoseconds duration);

  // Marks a start-up stage unless it was marked before (the first mark wins) and logs it.
  void startup(std::string_view stage);
  // The stages in marking order.
  std::vector<StartupStage> startup_stages() const;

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

  // The operations among the recent ones that ran during [from_ms, to_ms]: those that ended at or
  // after `from_ms` and started at or before `to_ms`, by name, sorted by total descending and
  // equal totals by name.
  std::vector<OpRun> ran_between(std::uint64_t from_ms, std::uint64_t to_ms) const;

  // The performance report, with at most `slow_limit` slow records (newest first).
  orvex_json::Value report(std::size_t slow_limit = kSlowOps) const;
  // The report followed by "withinBudget" and "overBudget" (`over_budget` of it).
  orvex_json::Value report_with_budget(std::size_t slow_limit = kSlowOps) const;

  // Takes in one frame report of a web view (frames.h); its sizes and numbers are bounded before
  // any lock is taken. Stalls of 250 ms or more go to the installed stall sink when this is the
  // process-wide recorder.
  void frames(FrameReport report);

  // Keeps one resource sample of the process tree; the latest 60 are kept.
  void resources(orvex_json::Value sample);
  // The newest resource sample, or nothing before the first.
  std::optional<orvex_json::Value> latest_resources() const;

 private:
  struct Inner;
  std::uint64_t now_ms() const noexcept;

  const orvex_clock::Clock& clock_;
  mutable std::mutex mu_;
  std::unique_ptr<Inner> inner_;  // guarded by mu_
};

// The process-wide recorder, created on first use.
Recorder& recorder() noexcept;

// Records one sample in the process-wide recorder.
void record(std::string_view name, std::chrono::nanoseconds duration);

// Marks a start-up stage in the process-wide recorder, then hands all stages to the start-up
// trace, which is filed once "commandApi", "firstFrame" and "sessionRestored" are all marked.
void startup(std::string_view stage);

namespace detail {

// A ring of at most N values that grows to N and then overwrites its oldest one.
template <class T, std::size_t N>
class Ring {
 public:
  void push(T value) {
    if (items_.size() < N) {
      items_.push_back(std::move(value));
    } else {
      items_[head_] = std::move(value);
      head_ = (head_ + 1) % N;
    }
  }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  // The i-th value from the oldest; i < size().
  const T& at(std::size_t i) const { return items_[(head_ + i) % items_.size()]; }
  // The newest value; the ring must not be empty.
  const T& newest() const { return head_ == 0 ? items_.back() : items_[head_ - 1]; }
  // Calls f on each value, oldest first.
  template <class F>
  void each(F&& f) const {
    for (std::size_t i = head_; i < items_.size(); ++i) f(items_[i]);
    for (std::size_t i = 0; i < head_; ++i) f(items_[i]);
  }
  // Calls f on each value, newest first, until f answers false.
  template <class F>
  void each_newest_first(F&& f) const {
    for (std::size_t i = head_; i-- > 0;) {
      if (!f(items_[i])) return;
    }
    for (std::size_t i = items_.size(); i-- > head_;) {
      if (!f(items_[i])) return;
    }
  }

 private:
  std::vector<T> items_;
  std::size_t head_ = 0;  // the oldest value once full
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept;
// Whole milliseconds of a duration, 0 when negative.
std::uint64_t whole_ms(std::chrono::nanoseconds d) noexcept;

}  // namespace detail
}  // namespace orvex_telemetry::perf
