#pragma once
// A notify-all for tasks and plain threads, for waiting on a condition that others change.
//
// A waiter first registers and then tests its condition, so that a notification landing between
// the test and the wait is never missed:
//
//   for (;;) {
//     auto notified = notify.notified();  // registered for the next notify_all from here on
//     if (condition()) break;
//     co_await notified;                  // (or notified.wait() on a plain thread)
//   }
//
// `notify_all` wakes every registration taken before it; one taken after it waits for the next.
// A notification without a change of the condition only costs the waiter one more round.
//
// A registration keeps the notifier's state alive, so the `Notify` may be destroyed while tasks
// wait on it (they are then woken only by their own cancellation). A waiting task may be
// cancelled and freed (in a `Race`, or as its engine shuts down): its registration leaves the
// waiting line as it goes, and a wake-up already picked for it is dropped (see `TaskLife`). A
// waiting task is woken by being queued on its own engine, never run on the notifying thread.
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <mutex>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/engine/waiter_list.h"

namespace orvex_engine {

class Notify {
  struct Shared;

 public:
  class Notified;

  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;
  ~Notify();

  // Registers for the next notification.
  Notified notified() const;
  // Wakes every registration taken before this call.
  void notify_all() const noexcept;

  // A registration for one notification. Used by one task or thread, awaited at most once; it
  // must not be moved while a task waits on it.
  class [[nodiscard]] Notified : private detail::Waiter {
   public:
    Notified(Notified&& other) noexcept : shared_(std::move(other.shared_)), seen_(other.seen_) {}
    Notified(const Notified&) = delete;
    Notified& operator=(const Notified&) = delete;
    Notified& operator=(Notified&&) = delete;
    ~Notified();

    // Whether a notification came since registering.
    bool ready() const noexcept;
    // For plain threads: blocks until a notification came since registering.
    void wait();

    // `co_await notified`: completes once a notification came since registering.
    bool await_ready() const noexcept { return ready(); }
    bool await_suspend(std::coroutine_handle<> awaiting);
    void await_resume() noexcept { suspended = false; }

   private:
    friend class Notify;
    Notified(std::shared_ptr<Shared> shared, std::uint64_t seen) noexcept : shared_(std::move(shared)), seen_(seen) {}

    std::shared_ptr<Shared> shared_;
    std::uint64_t seen_ = 0;  // the count of notifications when registered
  };

 private:
  std::shared_ptr<Shared> shared_;
};

// A task that ends (answering true) once the registration is notified: a child for a `Race`
// beside a deadline.
Task<bool> woken(Notify::Notified notified);

}  // namespace orvex_engine
