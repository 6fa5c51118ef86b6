#pragma once
// A lock that tasks hold across waits: `co_await mutex.lock()` suspends the task (never its worker)
// until the lock is free, in the order the tasks asked, and answers a guard that frees it again
// when it goes out of scope.
//
//   orvex_engine::AsyncMutex mu;
//   auto held = co_await mu.lock();
//   ... co_await whatever ...
//
// It is a semaphore of one permit: taking the lock takes the permit, freeing it puts it back.
// A task freed while it waits (its engine shutting down) takes nothing; one freed while it holds
// the lock frees it with its guard.
#include "libs/platform/engine/semaphore.h"

namespace orvex_engine {

class AsyncMutex {
 public:
  using Guard = Semaphore::Permit;

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // `co_await lock()`: the guard, once the lock is this task's.
  Task<Guard> lock() { return permit_.acquire(); }
  // The guard for a plain thread, blocking it until the lock is free; aborts on an engine worker.
  Guard lock_blocking() { return permit_.acquire_blocking(); }
  // The guard when the lock is free now; none when it is held (or a task waits for it).
  std::optional<Guard> try_lock() { return permit_.try_acquire(); }

 private:
  Semaphore permit_{1};
};

}  // namespace orvex_engine
