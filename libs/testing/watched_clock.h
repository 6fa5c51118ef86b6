// A manual clock that tells when an alarm is set on it, so that a test advances it only once the
// code under test waits on it. Waits end when their condition holds; a bound of 20 s only keeps a
// broken test from hanging.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "libs/platform/clock/clock.h"

namespace orvex_testing {

// Waits for another thread without sleeping: each wait ends when its condition holds.
class Signal {
 public:
  template <class Change>
  void change(Change&& change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    cv_.notify_all();
  }
  template <class Condition>
  bool wait(Condition&& condition) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), condition);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

class WatchedClock final : public orvex_clock::Clock {
 public:
  WatchedClock() = default;
  explicit WatchedClock(orvex_clock::WallTime start) : inner_(start) {}

  orvex_clock::WallTime now() const override { return inner_.now(); }
  orvex_clock::SteadyTime steady_now() const override { return inner_.steady_now(); }
  bool call_at(orvex_clock::SteadyTime at, std::function<void()> fire) const override {
    signal_.change([&] { alarms_.push_back(at); });
    return inner_.call_at(at, std::move(fire));
  }
  void advance(std::chrono::nanoseconds by) { inner_.advance(by); }

  // Waits until an alarm is set for the monotonic time `since_start` after the clock's start.
  bool wait_for_alarm(std::chrono::nanoseconds since_start) const {
    const orvex_clock::SteadyTime at = orvex_clock::SteadyTime{} + since_start;
    return signal_.wait([&] { return std::find(alarms_.begin(), alarms_.end(), at) != alarms_.end(); });
  }

 private:
  orvex_clock::ManualClock inner_;
  mutable Signal signal_;
  mutable std::vector<orvex_clock::SteadyTime> alarms_;
};

}  // namespace orvex_testing
