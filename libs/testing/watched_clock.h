// A manual clock that tells when an alarm is set on it, so that a test advances it only once the
// code under test waits on it. Waits end when their condition holds; a bound of 20 s only keeps a
// broken test from hanging.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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
  // What `look` reads, under the lock the changes take.
  template <class Look>
  auto look(Look&& look) {
    std::lock_guard lock(mu_);
    return look();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// A door a thread of the code under test stops at until the test opens it. It opens when it
// goes, however the test ends, so no thread is left waiting on what the test's frame held.
class Door {
 public:
  Door() = default;
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
  ~Door() { open(); }

  // The stopping thread's side: says it came, then waits (20 s at most) for the door to open.
  void pass() {
    signal_.change([this] { reached_ = true; });
    (void)signal_.wait([this] { return open_; });
  }
  // Whether a thread came to the door within 20 s.
  bool wait_reached() {
    return signal_.wait([this] { return reached_; });
  }
  void open() {
    signal_.change([this] { open_ = true; });
  }

 private:
  Signal signal_;
  bool reached_ = false;
  bool open_ = false;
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
  bool wait_for_alarm(std::chrono::nanoseconds since_start) const { return wait_for_alarms(since_start, 1); }
  // Waits until `count` alarms in all have been set for that time.
  bool wait_for_alarms(std::chrono::nanoseconds since_start, std::size_t count) const {
    return signal_.wait([&] { return count_at(since_start) >= count; });
  }
  // How many alarms wait for the clock to move now.
  std::size_t pending() const { return inner_.alarms(); }
  // How many alarms have been set for that time so far.
  std::size_t alarms_at(std::chrono::nanoseconds since_start) const {
    return signal_.look([&] { return count_at(since_start); });
  }

 private:
  std::size_t count_at(std::chrono::nanoseconds since_start) const {
    return static_cast<std::size_t>(std::ranges::count(alarms_, orvex_clock::SteadyTime{} + since_start));
  }

  orvex_clock::ManualClock inner_;
  mutable Signal signal_;
  mutable std::vector<orvex_clock::SteadyTime> alarms_;
};

}  // namespace orvex_testing
