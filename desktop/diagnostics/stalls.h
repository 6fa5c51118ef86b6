// Stall tracking: late main-thread heartbeats and late web-view frames that belong to one freeze
// are gathered into one stall; 7 s after its end the stall is finished, logged and kept in the
// stall ring ("stalls.jsonl", 100 records), read back by `system.stalls`.
//
// Times are milliseconds on the performance recorder's process clock; they become wall-clock UTC
// only when a stall is turned into JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/diagnostics/ring.h"
#include "desktop/telemetry/frames.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::stalls {

inline constexpr std::uint64_t kThresholdMs = 250;
inline constexpr std::uint64_t kMergeWithinMs = 250;
inline constexpr std::uint64_t kSettleMs = 7000;
inline constexpr std::uint64_t kOpsBeforeMs = 2000;
inline constexpr std::size_t kOpsListed = 25;

// The "windowOps" category of an operation name ("close", "fold", "open", "restack", "setRect"),
// or none when it counts in none.
std::optional<std::string_view> window_category(std::string_view op);

// One freeze still being gathered.
struct Open {
  std::vector<orvex_telemetry::perf::OpRun> ops;
  std::vector<orvex_json::Value> in_flight;
  orvex_json::Value app_nap;
  orvex_json::Value speech;
  std::optional<orvex_telemetry::perf::frames::StallTags> tags;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::map<std::string, std::uint64_t> worst;

  // The stall record; `now_ms` (process clock) and `wall_now` place "startedAt".
  orvex_json::Value to_json(bool settling, std::uint64_t now_ms, orvex_clock::WallTime wall_now) const;
};

class Stalls {
 public:
  using Tag = std::function<orvex_json::Value()>;
  // `clock` (the wall clock of "startedAt") must outlive the tracker; `app_nap` gives the
  // keep-awake tag of a new stall.
  Stalls(const orvex_clock::Clock& clock, Tag app_nap);

  void add(std::string_view surface, std::uint64_t start, std::uint64_t lateness,
           const std::optional<orvex_telemetry::perf::frames::StallTags>& tags, std::vector<orvex_json::Value> in_flight,
           const orvex_telemetry::perf::Recorder& recorder);
  // Finishes the stalls that have settled by `now`: logs each and keeps it in the ring.
  void tick(std::uint64_t now);
  // The open stalls (with "settling") then the ring's newest, newest first; at most `n`.
  std::vector<orvex_json::Value> recent(std::size_t n, std::uint64_t now) const;

  ring::Ring& ring() { return ring_; }
  const ring::Ring& ring() const { return ring_; }

 private:
  const orvex_clock::Clock& clock_;
  Tag app_nap_;
  ring::Ring ring_;
  mutable std::mutex mu_;
  std::vector<Open> open_;
};

// The process-wide tracker.
Stalls& stalls();

// The telemetry stall sink, forwarding to `stalls()`.
class ProcessStalls final : public orvex_telemetry::perf::frames::StallSink {
 public:
  void webview(std::string_view key, std::uint64_t start_ms, std::uint64_t gap_ms,
               const std::optional<orvex_telemetry::perf::frames::StallTags>& tags,
               orvex_telemetry::perf::Recorder& recorder) override;
  void main_thread(std::uint64_t start_ms, std::uint64_t length_ms, std::vector<orvex_json::Value> snapshots,
                   orvex_telemetry::perf::Recorder& recorder) override;
  void tick(std::uint64_t since_start_ms) override;
};

// The answer of `system.stalls`: {"thresholdMs", "stalls", "file", "note"}.
orvex_json::Value report(const orvex_json::Value& args);
orvex_json::Value report(const Stalls& from, const orvex_json::Value& args, std::uint64_t now);

// {"last10Minutes", "worstMs", "latest"} for the self-diagnosis.
orvex_json::Value summary();
orvex_json::Value summary(const Stalls& from, std::uint64_t now, orvex_clock::WallTime wall_now);

}  // namespace orvex_diagnostics::stalls
