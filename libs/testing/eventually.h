#pragma once
// Waiting in tests for something another thread does, with a generous deadline instead of a fixed
// sleep.
#include <chrono>
#include <thread>

namespace orvex_testing {

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orvex_testing
