// A count of live animation tasks (slides, glides), for tests that check one stopped: each task
// holds one of these from its making until its frame goes, whether it ran to its end or was freed
// unfinished.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace orvex_windows::windows {

class TaskCount {
 public:
  explicit TaskCount(std::atomic<std::size_t>& live) noexcept : live_(&live) { live_->fetch_add(1); }
  TaskCount(TaskCount&& other) noexcept : live_(std::exchange(other.live_, nullptr)) {}
  TaskCount(const TaskCount&) = delete;
  TaskCount& operator=(const TaskCount&) = delete;
  TaskCount& operator=(TaskCount&&) = delete;
  ~TaskCount() {
    if (live_ != nullptr) live_->fetch_sub(1);
  }

 private:
  std::atomic<std::size_t>* live_;
};

}  // namespace orvex_windows::windows
