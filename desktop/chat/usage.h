// What each assistant answer cost: how long the model call took and the tokens it read and
// wrote, keyed by the answer's message index; and how the newest request's context was filled.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_chat::chat::usage {

// One answer.
struct Timing {
  std::optional<std::uint64_t> task_ms;  // the turn's "task.start" mark, from the turn's start
  std::uint64_t ms = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;

  // {"ms", "inputTokens", "outputTokens"} and "taskMs" when present.
  orvex_json::Value to_json() const;
  // The timing back from `to_json`'s form; none when a count is missing or not one.
  static std::optional<Timing> from_json(const orvex_json::Value& value);
  friend bool operator==(const Timing&, const Timing&) = default;
};

// How the newest request's context was filled.
struct ContextUse {
  std::vector<std::pair<std::string, std::uint64_t>> parts;  // name and tokens
  std::uint64_t used = 0;
  std::uint64_t window = 0;
  std::uint64_t budget = 0;

  // {"window", "budget"}, then "used" when not 0 and "parts" when not empty.
  orvex_json::Value to_json() const;
  friend bool operator==(const ContextUse&, const ContextUse&) = default;
};

// The timings of the newest answers, by absolute message index, and the newest context use.
// Not synchronised: its owner guards it.
struct Usage {
  static constexpr std::size_t kMaxTimings = 500;

  std::optional<ContextUse> context;
  std::map<std::uint64_t, Timing> timings;

  // Inserts or replaces the timing of that index; beyond 500 entries the smallest indices go.
  void record(std::uint64_t index, Timing timing);
  // A copy of the entries with index in [from, to); empty unless from < to.
  std::map<std::uint64_t, Timing> timings_in(std::uint64_t from, std::uint64_t to) const;
  // Forgets every timing and the context use.
  void clear();
};

}  // namespace orvex_chat::chat::usage
