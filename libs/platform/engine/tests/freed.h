#pragma once
// Counts, in tests, the frames freed: one is placed in a task's frame and counts as it goes.
#include <atomic>

namespace orvex_engine::testing {

struct Freed {
  explicit Freed(std::atomic<int>* count) : count(count) {}
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  ~Freed() { count->fetch_add(1); }
  std::atomic<int>* count;
};

}  // namespace orvex_engine::testing
