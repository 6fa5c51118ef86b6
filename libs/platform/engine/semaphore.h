#pragma once
// A counting semaphore that tasks hold across waits: `co_await semaphore.acquire()` suspends the
// task (never its worker) until one of its permits is free, in the order the tasks asked, and
// answers a guard that puts the permit back when it goes out of scope.
//
//   orvex_engine::Semaphore readings(3);
//   auto permit = co_await readings.acquire();
//   ... co_await whatever ...
//
// It is a channel that holds the permits: taking one takes it from the channel, freeing it puts it
// back. A task freed while it waits (its engine shutting down, or the task cancelled) takes
// nothing; one freed while it holds a permit frees it with its guard.
#include <cstddef>
#include <optional>
#include <utility>

#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/task.h"

namespace orvex_engine {

class Semaphore {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit() { release(); }

    // Puts the permit back before the guard goes.
    void release() noexcept {
      if (semaphore_ != nullptr) std::exchange(semaphore_, nullptr)->permits_.try_send(Token{});
    }
    // The same, by the name a lock's guard goes by (`AsyncMutex`).
    void unlock() noexcept { release(); }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* semaphore) noexcept : semaphore_(semaphore) {}
    Semaphore* semaphore_;
  };

  // `permits` permits, at least one.
  explicit Semaphore(std::size_t permits) : permits_(permits == 0 ? 1 : permits) {
    for (std::size_t i = 0; i < (permits == 0 ? 1 : permits); ++i) permits_.try_send(Token{});
  }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // `co_await acquire()`: the guard of a permit, once one is this task's.
  Task<Permit> acquire() {
    co_await permits_.recv();
    co_return Permit(this);
  }
  // A permit when one is free now; never waits (and never passes a task that waits).
  std::optional<Permit> try_acquire() {
    if (!permits_.try_recv()) return std::nullopt;
    return Permit(this);
  }

  // The same for a plain thread (a blocking-pool thread included), which it blocks until a permit
  // is free. Not for engine workers: it aborts there, as `JoinHandle::get` does.
  Permit acquire_blocking() {
    if (Engine::current() != nullptr) detail::waits_on_engine_thread("Semaphore::acquire_blocking()");
    permits_.recv_blocking();
    return Permit(this);
  }

 private:
  struct Token {};
  Channel<Token> permits_;
};

}  // namespace orvex_engine
