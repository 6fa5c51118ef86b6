// The trace recorder: one process-wide collector of everything the span API produces.
//
// It holds each open trace with its finished spans, links and holds. When a trace is finished
// (its root ended with no hold left, its last hold released, or it was swept or evicted) it is
// filed: judged against the recent durations of traces of the same name, and kept when it failed,
// was slow, or is one of the one in ten sampled. A kept trace is rendered as one JSON line, kept
// with a summary row in a bounded ring, and handed to the installed sink.
//
// Rows are stored in structured form and rendered only when a kept trace is filed. The lock is
// held only for single map and ring steps, never while rendering or calling the sink.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_sink.h"
#include "libs/platform/clock/clock.h"

namespace orvex_telemetry::trace::recorder {

// The slowest non-root span of a kept trace. JSON "name", "durMs".
struct Slowest {
  std::string name;
  double dur_ms = 0;

  friend bool operator==(const Slowest&, const Slowest&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Slowest>("Slowest", field("name", &Slowest::name), field("durMs", &Slowest::dur_ms));
  }
};

// The summary of a kept trace. JSON "traceId", "name", "kind", "startMs", "durMs", "outcome",
// "slowest" (null when absent), "labels"; the keep reason is not written.
struct TraceRow {
  std::string trace_id;
  std::string name;
  TraceKind kind;
  double start_ms = 0;
  double dur_ms = 0;
  Outcome outcome = Outcome::Ok;
  std::optional<Slowest> slowest;
  Labels labels;
  KeepReason kept = KeepReason::sampled;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<TraceRow>(
        "TraceRow", field("traceId", &TraceRow::trace_id), field("name", &TraceRow::name),
        field("kind", &TraceRow::kind), field("startMs", &TraceRow::start_ms), field("durMs", &TraceRow::dur_ms),
        field("outcome", &TraceRow::outcome), field("slowest", &TraceRow::slowest).null_if_absent(),
        field("labels", &TraceRow::labels));
  }
};

// How an open trace's root ended.
struct RootEnd {
  double dur_ms = 0;
  Outcome outcome = Outcome::Ok;
  Labels labels;  // cleaned
};

struct OpenTrace {
  TraceId id;
  std::optional<RootEnd> end;
  std::vector<Span> spans;
  std::vector<Link> links;
  Name name{""};
  Instant start;
  SpanId root;
  std::uint64_t dropped = 0;
  std::uint32_t holds = 0;
  TraceKind kind;
};

struct KeptTrace {
  TraceRow row;
  std::shared_ptr<const std::string> line;
};

struct KeptCounts {
  std::size_t slow = 0;
  std::size_t error = 0;
  std::size_t sampled = 0;
  friend bool operator==(const KeptCounts&, const KeptCounts&) = default;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The durations of the latest filed traces of one name: in the order they came, and the same
// values kept sorted, so that a rank among them is read without sorting them again.
class DurationHistory {
 public:
  std::size_t size() const noexcept { return arrived_.size(); }
  // The value at 0-based `pos` among the durations in ascending order; pos < size().
  double at_rank(std::size_t pos) const noexcept { return sorted_[pos]; }
  // Adds a duration, first forgetting the oldest when `limit` are held.
  void push(double ms, std::size_t limit);

 private:
  std::deque<double> arrived_;  // oldest first
  std::vector<double> sorted_;
};

// The recorder's state, behind its one lock.
struct Inner {
  std::deque<KeptTrace> kept;  // oldest first
  // Keyed by a view of the trace's own shared id, which the entry keeps alive.
  std::unordered_map<std::string_view, OpenTrace> open;
  // The durations of the latest filed traces of each name, oldest first.
  std::unordered_map<std::string, DurationHistory, TextHash, std::equal_to<>> history;
  std::uint64_t kept_bytes = 0;
  std::uint64_t lost_spans = 0;
  // No open trace started before this (a bound, exact after each sweep).
  Instant earliest_start = Instant::max();
};

class Tracer {
 public:
  static constexpr std::size_t kMaxOpen = 512;
  static constexpr std::chrono::seconds kMaxAge{600};
  static constexpr std::size_t kMaxSpans = 2000;
  static constexpr std::size_t kMaxLinks = 64;
  static constexpr std::size_t kHistoryDurations = 256;
  static constexpr std::size_t kHistoryNames = 512;
  static constexpr std::size_t kMaxKept = 2000;
  static constexpr std::uint64_t kMaxKeptBytes = 20ull * 1024 * 1024;
  static constexpr std::size_t kOpenNowMax = 32;

  // `clock` (its monotonic time) ages open traces; it must outlive the recorder.
  explicit Tracer(const orvex_clock::Clock& clock);
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  // Exclusive access to the state for as long as the result lives.
  struct Locked {
    std::unique_lock<std::mutex> guard;
    Inner& inner;
  };
  Locked lock();

  // Replaces the sink kept traces are handed to (none: they are only kept in the ring).
  void set_sink(std::shared_ptr<TraceSink> sink);

  // Opens a trace; false when one with that id is already open. Traces older than 600 s are
  // filed first, and the oldest ones while 512 are open.
  bool open(TraceId id, SpanId root, TraceKind kind, Name name, Instant start);
  // Appends a finished span to its open trace (at most 2000; the rest are counted as dropped).
  // A span whose trace is not open is counted as lost.
  void push(Span span);
  // Links an open trace to another trace id (already cleaned), unless it has 64 links or one to
  // that id.
  void link(std::string_view trace_id, std::string other, LinkWhy why);
  void hold(std::string_view trace_id);
  void release(std::string_view trace_id);
  // Records how the root ended (labels already cleaned); files the trace when no hold is left.
  void end_root(std::string_view trace_id, Outcome outcome, Labels labels, double dur_ms);

  // Copies of the kept rows that pass the filter (all without one), newest first, at most `max`.
  std::vector<TraceRow> rows(const std::function<bool(const TraceRow&)>& filter, std::size_t max) const;
  // The line of the newest kept trace with that id, or null.
  std::shared_ptr<const std::string> line(std::string_view trace_id) const;
  KeptCounts kept_counts() const;
  // Up to 32 open traces whose root has not ended, oldest first: name and age in ms.
  std::vector<std::pair<std::string, double>> open_now() const;

 private:
  void file(OpenTrace trace) noexcept;
  // Removes the trace from `open` for filing.
  static OpenTrace take(Inner& inner, std::unordered_map<std::string_view, OpenTrace>::iterator it);

  const orvex_clock::Clock& clock_;
  mutable std::mutex mu_;
  Inner inner_;
  mutable std::shared_mutex sink_mu_;
  std::shared_ptr<TraceSink> sink_;
  std::atomic<std::uint64_t> filed_{0};
};

// The process-wide recorder, on the system clock, created on first use.
Tracer& tracer();

}  // namespace orvex_telemetry::trace::recorder
