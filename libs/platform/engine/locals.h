#pragma once
// Values that travel with the running task.
//
// Every task the engine runs owns one `Locals`; while one of its coroutines runs, on whichever
// engine thread resumed it (or on a blocking-pool thread it handed a call to), this thread's
// current locals are that task's. Outside any task a thread uses its own `Locals`, so plain
// threads (isolate threads, the main thread) can carry values too. A `TaskLocal<T>` names one
// slot; reading it is a thread-local load and an index, no lock, no allocation.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "libs/platform/engine/task.h"

namespace orvex_engine {

// How many task-local values the program may declare (each declaration takes one for good).
inline constexpr std::size_t kLocalSlots = 16;

struct Locals {
  std::array<std::shared_ptr<const void>, kLocalSlots> slots{};
};

namespace detail {
// The running task's locals, or null for "this thread's own".
extern constinit thread_local Locals* bound_locals;
Locals& thread_own_locals() noexcept;
std::size_t claim_local_slot() noexcept;  // aborts when more than kLocalSlots are declared
}  // namespace detail

// The locals in effect on this thread now.
inline Locals& current_locals() noexcept {
  Locals* bound = detail::bound_locals;
  return bound != nullptr ? *bound : detail::thread_own_locals();
}

// Makes `locals` current on this thread until the binding ends; the previous binding comes back
// afterwards. The engine binds a task's locals around every resumption of the task.
class LocalsBinding {
 public:
  explicit LocalsBinding(Locals* locals) noexcept : previous_(detail::bound_locals) {
    detail::bound_locals = locals;
  }
  ~LocalsBinding() { detail::bound_locals = previous_; }
  LocalsBinding(const LocalsBinding&) = delete;
  LocalsBinding& operator=(const LocalsBinding&) = delete;

 private:
  Locals* previous_;
};

// One named slot of the locals, holding an immutable shared `T` or nothing.
template <class T>
class TaskLocal {
 public:
  TaskLocal() : index_(detail::claim_local_slot()) {}
  TaskLocal(const TaskLocal&) = delete;
  TaskLocal& operator=(const TaskLocal&) = delete;

  // The value in effect, or null. The pointer stays valid until the slot is changed on this
  // task or thread; copy what you need before awaiting.
  const T* get() const noexcept {
    return static_cast<const T*>(current_locals().slots[index_].get());
  }

  // Puts `value` in the slot and answers what was there.
  std::shared_ptr<const T> exchange(std::shared_ptr<const T> value) const noexcept {
    auto& slot = current_locals().slots[index_];
    auto previous = std::static_pointer_cast<const T>(std::move(slot));
    slot = std::move(value);
    return previous;
  }

  // Sets the slot for the lifetime of the guard and puts the previous value back afterwards.
  // Use it on one thread or within one task; for a value that must hold across co_await, the
  // guard lives in the coroutine frame and the engine carries the task's locals.
  class Scoped {
   public:
    Scoped(const TaskLocal& local, std::shared_ptr<const T> value) noexcept
        : local_(local), previous_(local.exchange(std::move(value))) {}
    ~Scoped() { local_.exchange(std::move(previous_)); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    const TaskLocal& local_;
    std::shared_ptr<const T> previous_;
  };

 private:
  std::size_t index_;
};

// Runs `inner` to completion with `slot` holding `value` for this task. The guard lives in the
// coroutine frame, so the value holds across every suspension of `inner` (the engine binds the
// task's locals on each resumption), and the slot's earlier value comes back when `inner` ends or
// throws. Tasks spawned from inside start with empty locals and never see it.
template <class V, class T>
Task<T> with_local(const TaskLocal<V>& slot, std::shared_ptr<const V> value, Task<T> inner) {
  typename TaskLocal<V>::Scoped in(slot, std::move(value));
  if constexpr (std::is_void_v<T>) {
    co_await std::move(inner);
  } else {
    co_return co_await std::move(inner);
  }
}

}  // namespace orvex_engine
