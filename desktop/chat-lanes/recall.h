// What memory recalled for a turn of the fast lane, and what it was asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvex_telemetry::latency {
class Timeline;
}

namespace orvex_chat_lanes::core {
class LanesCore;
}

namespace orvex_chat_lanes::recall {

// What a turn asks memory for: the turn's text, the names it mentions and, for a live stream,
// whether the recall is about the named viewers only.
struct Cue {
  std::string text;
  std::vector<std::string> names;
  bool live = false;
  friend bool operator==(const Cue&, const Cue&) = default;
};

// The memory notes recalled for a turn.
struct Recalled {
  std::string text;                   // the recalled-notes block; empty when nothing was recalled
  std::vector<std::string> subjects;  // what was looked up
  std::uint64_t notes = 0;            // how many notes were recalled
  std::uint64_t tokens = 0;           // estimated tokens of the text

  // Records a non-empty recall on the turn's timeline, in the trace and in the log.
  void note(core::LanesCore& core, orvex_telemetry::latency::Timeline& timeline) const;

  friend bool operator==(const Recalled&, const Recalled&) = default;
};

}  // namespace orvex_chat_lanes::recall
