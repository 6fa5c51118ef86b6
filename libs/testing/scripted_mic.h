// Microphone samples a test hands a call's listening loop one round at a time, as the page's audio
// channel would send them: each round takes the next 1,024 samples (48 kHz, 32-bit floats) and
// moves the test's clock on by their length.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace orvex_testing {

class ScriptedMic {
 public:
  static constexpr std::size_t kRound = 1024;
  static constexpr std::chrono::nanoseconds kRoundTime{static_cast<std::int64_t>(kRound) * 1'000'000'000LL / 48'000};

  void feed(std::span<const float> samples) {
    std::lock_guard lock(mu_);
    script_.insert(script_.end(), samples.begin(), samples.end());
  }
  void feed_silence(std::size_t samples) {
    std::lock_guard lock(mu_);
    script_.insert(script_.end(), samples, 0.0F);
  }
  // Whether every sample fed has been taken.
  bool empty() const {
    std::lock_guard lock(mu_);
    return script_.empty();
  }

  // One round: the next samples to `sink` (called with their bytes), then `clock` (a test clock
  // that moves by `advance`) moved on by a round's length; nothing when no sample is left.
  // Whether a round was taken.
  template <class Sink, class Clock>
  bool round(Sink&& sink, Clock& clock) {
    std::vector<std::uint8_t> bytes;
    {
      std::lock_guard lock(mu_);
      if (script_.empty()) return false;
      const std::size_t n = std::min(kRound, script_.size());
      bytes.resize(n * sizeof(float));
      for (std::size_t i = 0; i < n; ++i) {
        const float s = script_.front();
        script_.pop_front();
        std::memcpy(bytes.data() + i * sizeof(float), &s, sizeof(float));
      }
    }
    sink(std::span<const std::uint8_t>(bytes));
    clock.advance(kRoundTime);
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::deque<float> script_;
};

}  // namespace orvex_testing
