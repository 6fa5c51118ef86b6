// A clock whose monotonic time moves on by one second each time it is read, from 0: for code that
// times its own steps, so that every step takes a known time.
#pragma once

#include <atomic>
#include <chrono>

#include "libs/platform/clock/clock.h"

namespace orvex_testing {

class SteppingClock final : public orvex_clock::Clock {
 public:
  orvex_clock::WallTime now() const override { return std::chrono::system_clock::now(); }
  orvex_clock::SteadyTime steady_now() const override {
    return orvex_clock::SteadyTime{} + std::chrono::seconds(1) * reads_++;
  }

 private:
  mutable std::atomic<int> reads_{0};
};

}  // namespace orvex_testing
