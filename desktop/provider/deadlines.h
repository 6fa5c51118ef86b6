// How long a model call waits for its first sign of real output (text, reasoning or a tool call)
// before another copy of the request is sent alongside, learned from the calls before it; and a
// count, by provider, of the requests waiting past a deadline right now.
//
// `FirstProgress` and `StallBoard` exist once per process (`global()`), shared by every model
// call of every lane and task; fresh ones can be made for tests. Each has one lock, held for a
// single map operation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/settings/model_deadlines.h"
#include "libs/protocol/types/orvexcode-message/inference.h"

namespace orvex_provider::progress {

using Duration = std::chrono::nanoseconds;

// `d` times `factor`, computed on seconds as a 64-bit floating-point number and turned back into
// nanoseconds, saturating at the largest duration.
Duration scaled(Duration d, double factor);

// "none" for a model without the reasoning capability; otherwise the effort ("low", "medium",
// "high"), unset counting as medium.
std::string_view effort_label(bool reasoning, std::optional<orvexcode_message::inference::ReasoningEffort> effort);

// The deadline of each effort label: the cap of a call with that label.
struct EffortDeadlines {
  Duration none = std::chrono::seconds(6);
  Duration low = std::chrono::seconds(8);
  Duration medium = std::chrono::seconds(15);
  Duration high = std::chrono::seconds(40);

  // The settings' deadlines, clamped to 1 to 600 s first.
  static EffortDeadlines from(const orvex_settings::model_deadlines::ModelDeadlines& settings);
  // The deadline of the label; an unknown label counts as "none".
  Duration cap(std::string_view label) const;
};

// "<model id>|<lane>|<effort label>".
std::string progress_key(std::string_view model_id, std::string_view lane, std::string_view label);

// Samples of the time to first progress, by progress key: whole milliseconds, oldest first, at
// most 64 per key. Keys are never removed.
class FirstProgress {
 public:
  static constexpr std::size_t kMaxSamples = 64;
  static constexpr std::size_t kMinSamples = 8;

  static std::shared_ptr<FirstProgress> global();

  void record(std::string_view key, Duration first_progress);
  // The 95th percentile of the key's samples; none with fewer than 8.
  std::optional<Duration> p95(std::string_view key) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::deque<std::uint64_t>, std::less<>> samples_;
};

// The deadlines of one model call, kept across its retries.
struct Plan {
  std::string key;
  Duration cap{};
  Duration first_deadline{};  // the wait before the first extra request
  Duration ceiling{};         // the longest any later wait may grow
  Duration idle_limit{};      // the longest pause between two stream items once a request has won
  std::uint32_t expiries = 0;  // deadlines passed so far in this call
  std::uint32_t requests = 0;  // requests started so far in this call

  // The plan of a call under `key` whose cap is `cap`: the first deadline waits at least three
  // times the key's 95th percentile; the ceiling is at least twice the cap; the idle limit four
  // times the cap, at least 30 s.
  static Plan make(std::string key, Duration cap, const FirstProgress& samples);

  // The deadline after `deadline`: 1.5 times it, at most the ceiling.
  Duration after(Duration deadline) const;
};

class StallBoard;

// While it exists, one request to its provider counts as stalled.
class Stalled {
 public:
  Stalled(std::string key, std::shared_ptr<StallBoard> board) noexcept : key_(std::move(key)), board_(std::move(board)) {}
  Stalled(Stalled&&) noexcept = default;
  Stalled& operator=(Stalled&&) = delete;
  Stalled(const Stalled&) = delete;
  Stalled& operator=(const Stalled&) = delete;
  ~Stalled();

 private:
  std::string key_;
  std::shared_ptr<StallBoard> board_;  // null once moved from
};

// By provider id, how many requests wait past a deadline now; a key whose count falls to 0 is
// removed.
class StallBoard {
 public:
  static std::shared_ptr<StallBoard> global();

  static Stalled stall(const std::shared_ptr<StallBoard>& board, std::string_view key);
  std::uint64_t count(std::string_view key) const;

 private:
  friend class Stalled;
  void release(const std::string& key);

  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t, std::less<>> counts_;
};

}  // namespace orvex_provider::progress
