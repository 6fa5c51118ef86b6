// Suspend-clock readings that a test moves by hand while a watched request runs on the engine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "libs/platform/http/suspend_clock.h"
#include "libs/testing/scripted_server.h"

namespace orvex_testing {

class FakeSuspendSource final : public orvexcode_util::suspend_clock::Source {
 public:
  // `continuous`: whether the sleep-including clock gives readings at all.
  explicit FakeSuspendSource(bool continuous = true) : continuous_(continuous) {}

  std::chrono::nanoseconds awake_now() const override {
    std::lock_guard lock(mu_);
    return awake_;
  }
  // Counts as one reading of the clocks (a sampler reads this one for every sample).
  std::optional<std::chrono::nanoseconds> continuous_now() const override {
    std::lock_guard lock(mu_);
    ++readings_;
    changed_.notify_all();
    if (!continuous_) return std::nullopt;
    return continuous_clock_;
  }

  // Time passes awake: the awake clock moves on alone.
  void advance_awake(std::chrono::nanoseconds by) {
    std::lock_guard lock(mu_);
    awake_ += by;
    ++moves_;
    readings_ = 0;
  }
  // The machine sleeps: the sleep-including clock moves on alone.
  void advance_continuous(std::chrono::nanoseconds by) {
    std::lock_guard lock(mu_);
    continuous_clock_ += by;
    ++moves_;
    readings_ = 0;
  }

  // Waits until the clocks were moved `moves` times in all and read `count` times since they were
  // last moved (or made); false after the scripted server's generous deadline.
  bool wait_for_readings(std::size_t count, std::size_t moves = 0) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kScriptedWait,
                             [&] { return moves_ >= moves && readings_ >= count; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  const bool continuous_;
  std::chrono::nanoseconds awake_{std::chrono::hours(1)};
  std::chrono::nanoseconds continuous_clock_{std::chrono::hours(2)};
  std::size_t moves_ = 0;
  mutable std::size_t readings_ = 0;
};

}  // namespace orvex_testing
