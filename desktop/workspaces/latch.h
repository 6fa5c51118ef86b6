// A one-shot gate: closed when made, open for good once opened. Shared across threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvex_workspaces::latch {

class Latch {
 public:
  Latch() = default;
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // Opens the gate and wakes every waiter.
  void open();
  bool is_open() const;
  // Waits at most `timeout` for the gate to open; answers whether it is open when the wait ends
  // (at once when it was open before).
  bool wait_for(std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace orvex_workspaces::latch
