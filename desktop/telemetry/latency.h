// Turn latency: what happened, and when, during one assistant turn, and the log of the last
// turns.
//
// A `Timeline` is created when a turn starts (a typed message, a spoken turn, a turn woken by the
// inbox or a workbench turn). Whoever works on the turn adds marks at whole milliseconds from its
// start, facts (numbers, words, flags) and counts of spoken lines. Creating it opens the turn's
// root trace, under which the turn's work records its spans; the trace is closed once, with the
// phases derived from the marks (latency_turn_trace.h), when the turn is over. Task agents that
// know only the turn's id mark it through the live registry.
//
// When the turn is over it is filed into the latency `Log`, which marks it "answered", logs its
// one-line summary and keeps the last 64 turns for the command API and the diagnostics bundle.
//
// Locking: a timeline guards its marks, facts, spoken-line counters and root with one mutex each
// and never holds two at once; the log's mutex may be held while a timeline's are taken, never
// the reverse.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/telemetry/latency_buckets.h"
#include "desktop/telemetry/latency_mark.h"
#include "desktop/telemetry/latency_stats.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::latency {

// The spoken-line counters.
struct Speech {
  std::uint64_t lines = 0;    // queued for speaking
  std::uint64_t played = 0;   // finished playing
  std::uint64_t stopped = 0;  // stopped before their end
  std::uint64_t failed = 0;   // speech failed

  // Whether every queued line has ended.
  bool settled() const noexcept;
};

// How a spoken line ended.
enum class LineEnd : std::uint8_t { Played = 0, Stopped = 1, Failed = 2 };

class Timeline {
  struct Key {};

 public:
  static constexpr std::size_t kMaxMarks = 512;

  // A new timeline starting now, entered into the live registry.
  static std::shared_ptr<Timeline> start(bool voice);
  // A new timeline whose start lies `ms` milliseconds in the past (now when that instant cannot
  // be represented), entered into the live registry. `clock` measures the marks and must outlive
  // the timeline.
  static std::shared_ptr<Timeline> started_ms_ago(bool voice, std::uint64_t ms);
  static std::shared_ptr<Timeline> started_ms_ago(bool voice, std::uint64_t ms, const orvex_clock::Clock& clock);

  Timeline(Key, bool voice, std::uint64_t ms, const orvex_clock::Clock& clock);
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;
  // Closes the trace if nothing closed it before.
  ~Timeline();

  // "voice-" or "text-" and eight lower-case hexadecimal digits.
  const std::string& id() const noexcept { return id_; }
  bool voice() const noexcept { return voice_; }
  // "voice" or "text".
  std::string_view surface() const noexcept { return voice_ ? "voice" : "text"; }
  // Wall-clock milliseconds since the Unix epoch at the start (0 before the epoch).
  std::uint64_t started_at() const noexcept { return started_at_; }

  // Adds a mark at the time elapsed so far. Beyond 512 marks the mark is dropped. Marking
  // "playback.start" after filing closes the trace.
  void mark(MarkName name);
  void mark_with(MarkName name, orvex_json::Value detail);
  // Adds the mark unless one of that name exists (two racing callers may both add it; readers
  // use the first).
  void mark_once(MarkName name);
  bool has(std::string_view name) const;
  // The time of the first mark of that name.
  std::optional<std::uint64_t> at(std::string_view name) const;
  // Whole milliseconds since the start.
  std::uint64_t elapsed_ms() const noexcept;

  // Sets a fact; an existing key keeps its place.
  void fact(std::string_view key, orvex_json::Value value);
  // Adds to a counter fact: its value as an unsigned integer (0 when missing or not one) plus
  // `n`, saturating.
  void add(std::string_view key, std::uint64_t n);

  void line_queued();
  // Counts an ended line; when that was the last queued line of a filed turn, closes the trace.
  void line_ended(LineEnd how);

  // The context of the turn's root trace; none when the recorder refused it.
  std::optional<trace::TraceCtx> trace_ctx() const { return trace_; }
  // Closes the turn's trace with its phase spans; only the first call does anything.
  void close_trace();

  // "audible", "emptyTranscript", "failed", "pending", "answered", "interrupted",
  // "speechFailed" or "silent".
  std::string_view disposition() const;
  // {"id", "surface", "startedAt", "totalMs", "downstreamMs", "disposition", "speech", "stages",
  //  "buckets", "facts"}.
  orvex_json::Value to_json() const;
  // "latency <id>: <n>ms total, ..." for the process log.
  std::string summary() const;

 private:
  void add_mark(MarkName name, std::optional<orvex_json::Value> detail);
  void close_trace(bool consume) noexcept;
  std::vector<Mark> marks_copy() const;
  Speech speech_copy() const;

  const orvex_clock::Clock& clock_;
  std::optional<trace::TraceCtx> trace_;
  std::string id_;
  trace::Instant started_;
  std::uint64_t started_at_ = 0;

  mutable std::mutex marks_mu_;
  std::vector<Mark> marks_;

  mutable std::mutex facts_mu_;
  orvex_json::Object facts_;

  std::atomic<std::uint64_t> filed_{0};

  mutable std::mutex speech_mu_;
  Speech speech_;

  std::mutex root_mu_;
  std::optional<trace::Root> root_;  // empty once taken out to be closed

  bool voice_ = false;

  friend class Log;
};

namespace live {

// The timelines alive in the process, oldest first, held without keeping them alive. Each entry
// carries a copy of its timeline's id, so a search compares ids without taking a strong
// reference to every timeline it passes: a timeline whose last holder lets go meanwhile is then
// never destroyed under the registry's lock.
struct Registry {
  struct Entry {
    std::weak_ptr<Timeline> timeline;
    std::string id;
  };
  std::mutex mu;
  std::vector<Entry> entries;
};

// The process-wide registry.
extern constinit Registry LIVE;

// Enters the timeline, pruning the entries of timelines that have ended. (`Timeline::start` and
// `started_ms_ago` do this.)
void register_(const std::shared_ptr<Timeline>& timeline);
// The newest live timeline with exactly this id.
std::shared_ptr<Timeline> find(std::string_view id);
// Marks the live timeline with this id; nothing when there is none.
void mark(std::string_view id, MarkName name);

}  // namespace live

// The last 64 filed turns, oldest first.
class Log {
 public:
  static constexpr std::size_t kCapacity = 64;

  // Files the timeline once: marks "answered" unless present, logs the summary at info level
  // (target "orvex_telemetry::latency"), keeps it (dropping the oldest beyond 64) and closes its
  // trace when the turn is typed, playback has started, or every queued line has ended.
  void record(std::shared_ptr<Timeline> timeline);
  // The JSON of the newest `n` kept turns, newest first.
  orvex_json::Array recent(std::size_t n) const;

 private:
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<Timeline>> kept_;
};

}  // namespace orvex_telemetry::latency
