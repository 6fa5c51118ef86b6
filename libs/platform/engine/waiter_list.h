// The waiting lines of channels: tasks suspended until a value or room arrives.
#pragma once

#include <atomic>
#include <coroutine>

#include "libs/platform/engine/engine.h"

namespace orvex_engine::detail {

class WaiterList;

// A suspended task in one waiting line; it lives in the waiting coroutine's frame.
struct Waiter {
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  // The list holding the waiter, changed under the channel's lock; read without it only to skip
  // that lock when the waiter goes away unlisted.
  std::atomic<WaiterList*> line{nullptr};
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
  void push_back(Waiter& w) noexcept {
    w.prev = tail_;
    w.next = nullptr;
    (tail_ != nullptr ? tail_->next : head_) = &w;
    tail_ = &w;
    w.line.store(this, std::memory_order_release);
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
    w.line.store(nullptr, std::memory_order_release);
  }
  // Moves every waiter of `other` to the end of this list.
  void take_all(WaiterList& other) noexcept {
    while (!other.empty()) push_back(other.pop_front());
  }

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// The wake-up of a waiter picked under its channel's lock, posted after the lock is released.
inline Wake wake_of(const Waiter& w) noexcept { return Wake::of(*w.task, w.handle); }

}  // namespace orvex_engine::detail
