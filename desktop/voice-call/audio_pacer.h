// The pump's schedule: one frame every period from the start. `due` is pure: the caller passes the
// time. A pump that has fallen more than ten periods behind renders ten frames, reports the rest as
// skipped, and restarts its schedule from now.
#pragma once

#include <chrono>
#include <cstdint>
#include <variant>

namespace orvex_voice_call::audio::pacer {

inline constexpr std::uint64_t kMostFramesPerTick = 10;

struct Wait {
  std::chrono::nanoseconds for_;
  friend bool operator==(const Wait&, const Wait&) = default;
};

struct Due {
  std::uint64_t frames = 0;
  std::uint64_t late = 0;     // whole periods behind
  std::uint64_t skipped = 0;  // periods given up
  friend bool operator==(const Due&, const Due&) = default;
};

class Pacer {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  Pacer(std::chrono::nanoseconds period, Instant start) : period_(period), next_(start) {}

  std::variant<Wait, Due> due(Instant now);

 private:
  std::chrono::nanoseconds period_;
  Instant next_;
};

}  // namespace orvex_voice_call::audio::pacer
