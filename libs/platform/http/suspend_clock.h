// The suspend clock: two monotonic clocks read side by side, one that stops while the machine
// sleeps (CLOCK_MONOTONIC on Linux) and one that keeps counting through sleep (CLOCK_BOOTTIME).
// When the second has run ahead of the first between two samples, the machine slept in between.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace orvexcode_util::suspend_clock {

// Where the two clocks are read; tests pass their own.
class Source {
 public:
  virtual ~Source() = default;
  // The sleep-excluding clock, from any fixed origin.
  virtual std::chrono::nanoseconds awake_now() const = 0;
  // The sleep-including clock; none when it reads a negative time.
  virtual std::optional<std::chrono::nanoseconds> continuous_now() const = 0;
};

// CLOCK_MONOTONIC and CLOCK_BOOTTIME.
std::shared_ptr<const Source> system_source();

struct Sample {
  // Time since the sampler's origin on the sleep-excluding clock.
  std::chrono::nanoseconds awake{0};
  // The sleep-including clock's reading.
  std::chrono::nanoseconds continuous{0};

  // Whether the machine slept between `earlier` and `later`: the sleep-including clock advanced
  // more than 100 ms further than the sleep-excluding one. False when either went backwards.
  static bool resumed_since(const Sample& later, const Sample& earlier) noexcept;

  friend bool operator==(const Sample&, const Sample&) = default;
};

class Sampler {
 public:
  // Reads the system's clocks; the origin is now.
  Sampler();
  // Reads `source` (null: the system's clocks); the origin is its awake clock's reading now.
  explicit Sampler(std::shared_ptr<const Source> source);

  // None when the sleep-including clock reads a negative time.
  std::optional<Sample> sample() const;

 private:
  std::shared_ptr<const Source> source_;
  std::chrono::nanoseconds origin_;
};

}  // namespace orvexcode_util::suspend_clock
