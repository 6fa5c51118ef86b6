// How the playback of each voice call went: what the page reports about its playback windows,
// what the voice core reports per spoken reply and per clip, and what the audio pump counts when
// it catches up or resyncs. When the call ends its record becomes a one-line summary (for the
// call's log line) and a report kept among the last eight calls; the call in progress and those
// are the performance report's "voice.playback".
//
// Audio is counted in frames at 48 kHz: 48 frames are one millisecond. One process-wide record
// behind one lock, held only to update counters or build a report; the pump's counters are
// atomics of their own, so that the audio thread never waits for the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf::voice {

inline constexpr std::size_t kRecentCalls = 8;
inline constexpr std::size_t kDepthBuckets = 1024;
inline constexpr std::size_t kCoreQueue = 512;
inline constexpr std::uint64_t kFramesPerMs = 48;
inline constexpr std::uint64_t kPumpBlockMs = 20;

// The call's audio pump counters, shared by the pump thread and the record.
struct PumpCounters {
  std::atomic<std::uint64_t> catch_ups{0};
  std::atomic<std::uint64_t> caught_up_blocks{0};
  std::atomic<std::uint64_t> resyncs{0};
  std::atomic<std::uint64_t> lost_blocks{0};

  // After each pacing tick: the blocks it caught up and the blocks it lost.
  void record(std::uint64_t caught, std::uint64_t lost) noexcept;
};

struct CoreQueue {
  std::deque<std::uint64_t> starve_ms;   // dead air of the latest replies, zeros included
  std::deque<std::uint64_t> deficit_ms;  // deficits of the latest clips that had one
  std::uint64_t replies = 0;
  std::uint64_t starved_replies = 0;
  std::uint64_t starve_ms_total = 0;
  std::uint64_t reprimes = 0;
  std::uint64_t reprime_ms_total = 0;
  std::uint64_t clips = 0;
  std::uint64_t deficit_clips = 0;
  std::uint64_t reprimes_armed = 0;
};

struct CallRecord {
  std::vector<std::uint64_t> depth;  // bucket i: depths up to (i + 1) × depth_bucket frames
  std::uint64_t windows = 0;
  std::uint64_t starves = 0;
  std::uint64_t starved_frames = 0;
  std::uint64_t dropped = 0;
  std::uint64_t played = 0;
  std::uint64_t received = 0;
  std::uint64_t trimmed = 0;
  std::uint64_t cushion = 0;
  std::uint64_t peak_cushion = 0;
  std::uint64_t depth_bucket = 0;
  CoreQueue core;
  std::shared_ptr<PumpCounters> pump;
  std::uint64_t call = 0;
  std::uint64_t started_ms = 0;

  // The call report; "endedMs" null unless `ended`.
  orvex_json::Value report(bool ended, std::uint64_t ended_at) const;
  // The depth percentile `p` (0.5, 0.95) in milliseconds; none without depths or a bucket width.
  std::optional<std::uint64_t> depth_percentile(double p) const;
  // Audible gaps: starves, dropped frames, starved replies or lost pump blocks.
  bool degraded() const;
  // The line the call logs when it ends.
  std::string summary() const;
};

struct Ended {
  bool degraded = false;
  std::string line;
};

// The playback record; the process has one (`global`), tests their own.
class Playback {
 public:
  // `now` gives milliseconds since the process started.
  explicit Playback(std::function<std::uint64_t()> now);

  void call_started(std::uint64_t call, std::shared_ptr<PumpCounters> counters);
  // A text frame of the page on the audio channel; anything but a playback report is ignored.
  void page_window(std::string_view text);
  void reply(std::uint64_t reprimes, float dead_air_ms, float reprime_ms);
  void clip(bool armed, float deficit_ms);
  // Ends the call of that number: its summary, or none when another call (or none) is current.
  std::optional<Ended> call_ended(std::uint64_t call);
  // {"current": the call in progress or null, "recent": the ended calls, oldest first}.
  orvex_json::Value report() const;
  // A copy of the call in progress.
  std::optional<CallRecord> current() const;

 private:
  void archive(const CallRecord& record);  // with mu_ held

  std::function<std::uint64_t()> now_;
  mutable std::mutex mu_;
  std::deque<orvex_json::Value> recent_;  // guarded by mu_
  std::optional<CallRecord> current_;     // guarded by mu_
};

// The process's record, on `since_start`.
Playback& global();

void call_started(std::uint64_t call, std::shared_ptr<PumpCounters> counters);
void page_window(std::string_view text);
void reply(std::uint64_t reprimes, float dead_air_ms, float reprime_ms);
void clip(bool armed, float deficit_ms);
std::optional<Ended> call_ended(std::uint64_t call);
orvex_json::Value report();

// The decimal text of the value, or "-" without one.
std::string fmt_opt(std::optional<std::uint64_t> value);

}  // namespace orvex_telemetry::perf::voice
