// A flag one thread raises once and others wait for, each with a limit of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvex_thread {

class Finished {
 public:
  void mark() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    changed_.notify_all();
  }
  bool is_set() const {
    std::lock_guard lock(mu_);
    return finished_;
  }
  // True once marked; false when `limit` passed first.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [this] { return finished_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool finished_ = false;
};

}  // namespace orvex_thread
