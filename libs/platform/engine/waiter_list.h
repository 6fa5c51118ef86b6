// The waiting lines of channels: tasks suspended until a value or room arrives.
#pragma once

#include <array>
#include <coroutine>
#include <cstddef>
#include <mutex>

#include "libs/platform/engine/engine.h"

namespace orvex_engine::detail {

class WaiterList;

// A suspended task in one waiting line; it lives in the waiting coroutine's frame.
struct Waiter {
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  // The list holding the waiter, under the channel's lock.
  WaiterList* line = nullptr;
  // Set when the waiting task was listed, cleared by the task itself as it resumes. A waiter
  // freed while still set (its task cancelled, or its engine shut down) takes the channel's lock
  // as it goes: whoever just took it off the list may still be filling it in or reading its
  // wake-up under that lock. Read without the lock by the thread freeing the waiter, so nothing
  // else writes it while the waiter is listed (moving it to another list leaves it alone).
  bool suspended = false;
  TaskContext* task = nullptr;
  std::coroutine_handle<> handle;
};

// An intrusive first-in first-out list of waiters, guarded by its channel's lock.
class WaiterList {
 public:
  WaiterList() = default;
  WaiterList(const WaiterList&) = delete;
  WaiterList& operator=(const WaiterList&) = delete;

  bool empty() const noexcept { return head_ == nullptr; }
  // Lists the waiter of a task that is suspending.
  void push_back(Waiter& w) noexcept {
    link_back(w);
    w.suspended = true;
  }
  Waiter& pop_front() noexcept {
    Waiter& w = *head_;
    remove(w);
    return w;
  }
  void remove(Waiter& w) noexcept {
    (w.prev != nullptr ? w.prev->next : head_) = w.next;
    (w.next != nullptr ? w.next->prev : tail_) = w.prev;
    w.prev = w.next = nullptr;
    w.line = nullptr;
  }
  // Moves every waiter of `other` to the end of this list.
  void take_all(WaiterList& other) noexcept {
    while (!other.empty()) link_back(other.pop_front());
  }

 private:
  void link_back(Waiter& w) noexcept {
    w.prev = tail_;
    w.next = nullptr;
    (tail_ != nullptr ? tail_->next : head_) = &w;
    tail_ = &w;
    w.line = this;
  }

  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// The wake-up of a waiter picked under its channel's lock, posted after the lock is released.
inline Wake wake_of(const Waiter& w) noexcept { return Wake::of(*w.task, w.handle); }


// Wakes every waiter of `list` (taken out of its waiting line), a batch at a time so that `mu`,
// the lock guarding the list, is never held while posting. The list stays under the lock: a
// waiter freed meanwhile takes itself off it there.
inline void wake_all(WaiterList& list, std::mutex& mu) noexcept {
  static constexpr std::size_t kBatch = 16;
  std::array<Wake, kBatch> wakes;
  for (;;) {
    std::size_t n = 0;
    {
      std::lock_guard lock(mu);
      while (n < kBatch && !list.empty()) wakes[n++] = wake_of(list.pop_front());
    }
    if (n == 0) return;
    for (std::size_t i = 0; i < n; ++i) {
      wakes[i].post();
      wakes[i] = {};
    }
  }
}

}  // namespace orvex_engine::detail
