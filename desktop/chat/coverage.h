// The coverage window: the conversation window widened so that messages the memory observer has
// not yet noted do not leave it silently.
//
// The plain window (rolling.h) may leave out older messages freely once the observer has noted
// them: its notes stand in for them. Messages past the observed point are held in the window as
// far as a wider budget allows; those that still cannot fit are named in the note as lost, and a
// large unobserved stretch is reported as back pressure on the observer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "desktop/chat/rolling.h"

namespace orvex_chat::chat::coverage {

using Message = rurodi_model::model::Message;

// Unobserved tokens above this count put back pressure on the observer.
inline constexpr std::uint64_t kBackpressureTokens = 30000;

// A range of message indices, the end exclusive.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Planned {
  // Unobserved messages that had to leave the window anyway: exactly those before the window's
  // start; absent when none did.
  std::optional<Range> lost;
  rolling::Window window;
  // Estimated tokens of every message from the observed point to the end.
  std::uint64_t uncovered_tokens = 0;
  // Messages kept beyond the plain window only because they are not yet observed.
  std::uint64_t held_for_coverage = 0;
  bool observer_backpressure = false;
};

// The window of `messages[0, count)` for a request. Without an observer (`covered` false) the
// plain window under `window_limits`; with one, the plain window's start moved back towards the
// observed point (`observed_upto`) within the budget of `coverage_limits`.
Planned plan(std::span<const Message> messages, std::uint64_t count, rolling::Limits window_limits,
             rolling::Limits coverage_limits, bool covered, std::uint64_t observed_upto);

}  // namespace orvex_chat::chat::coverage
