#pragma once
// A lock that tasks hold across waits: `co_await mutex.lock()` suspends the task (never its worker)
// until the lock is free, in the order the tasks asked, and answers a guard that frees it again
// when it goes out of scope.
//
//   orvex_engine::AsyncMutex mu;
//   auto held = co_await mu.lock();
//   ... co_await whatever ...
//
// It is a channel that holds one permit: taking the lock takes the permit, freeing it puts it back.
// A task freed while it waits (its engine shutting down) takes nothing; one freed while it holds
// the lock frees it with its guard.
#include <utility>

#include "libs/platform/engine/channel.h"

namespace orvex_engine {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { unlock(); }

    // Frees the lock before the guard goes.
    void unlock() noexcept {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->permit_.try_send(Permit{});
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() { permit_.try_send(Permit{}); }
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // `co_await lock()`: the guard, once the lock is this task's.
  Task<Guard> lock() {
    co_await permit_.recv();
    co_return Guard(this);
  }

 private:
  struct Permit {};
  Channel<Permit> permit_{1};
};

}  // namespace orvex_engine
