#pragma once
// Child tasks run side by side for one caller, which takes the first to finish (or gives up at a
// deadline) and cancels the rest.
//
//   orvex_engine::Race<Reply> race(clock);
//   race.add(ask(first_copy));
//   auto first = co_await race.next(deadline);       // a child's end, or why none came
//   if (!first) { race.add(ask(second_copy)); ... }  // children may join while the race runs
//   race.cancel(first->index);                       // or let the race go: it cancels the rest
//
// A child is owned by the race, never detached: cancelling it (or destroying the race) frees it
// at the wait where it stands, so everything its frame holds (an HTTP transfer, a child process)
// is closed before `cancel` returns, and nothing resumes it afterwards. Each child is a task of
// the caller's own engine (the engine of the task calling `add`), spawned cancellable: it costs
// no thread, starts with a copy of the caller's task locals, and a wake-up for it still in flight
// on another thread when it is cancelled finds it gone and is dropped (see `TaskLife` in
// engine.h). What a child spawns runs on that engine as any other task, unaffected by the race.
//
// A child that is in the middle of a step on another worker when it is cancelled, or inside a
// blocking call, is freed as soon as that step or call returns, by the thread running it; it
// never continues past that point. So a child must hold what it uses rather than lean on the
// owner's frame, which may end right after the cancel.
//
// The race is driven by the one task that owns it: `add`, `cancel`, `next` and the destructor are
// called from that task (never from inside a child).
#include <concepts>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"

namespace orvex_engine {

// Why a race's wait ended without a child's end.
enum class RaceEnd : unsigned char {
  deadline,  // the deadline came first
  empty,     // no child is running and no end is waiting to be taken
};

// One child's end: its index (in the order added, from 0) and its value.
template <class T>
struct Finished {
  std::size_t index = 0;
  T value;
  // Written out rather than defaulted: a defaulted comparison's exception specification is
  // worked out with the type, which fails for values that cannot be compared.
  friend bool operator==(const Finished& a, const Finished& b)
    requires std::equality_comparable<T>
  {
    return a.index == b.index && a.value == b.value;
  }
};

namespace detail {

// The part of a race's state that knows nothing of the children's type: who waits, and which
// children have ended and wait to be taken.
class RaceCore {
 public:
  std::mutex mu;

  // Under mu.
  std::size_t running = 0;
  std::vector<std::size_t> ended;  // children that ended and were not taken, in no order
  TaskContext* waiter = nullptr;
  std::coroutine_handle<> waiter_handle;
  std::uint64_t wait_no = 0;
  bool timed_out = false;

  // Under mu: the waiting task's wake-up, taken off the state.
  Wake take_waiter() noexcept;
  // Under mu: removes and answers, of the children that ended and were not taken, the one added
  // first.
  std::optional<std::size_t> take_oldest_ended() noexcept;
  // Under mu: forgets `index` among the ended.
  void forget_ended(std::size_t index) noexcept;
  // Sets the alarm that ends the wait number `number` at `deadline` (by the clock's own alarm
  // or the engine's timer).
  static void arm(const std::shared_ptr<RaceCore>& core, std::uint64_t number, const orvex_clock::Clock& clock,
                  orvex_clock::SteadyTime deadline, Engine& engine);
};

template <class T>
struct RaceSlot {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;  // the child ended or was cancelled
};

template <class T>
class RaceState final : public RaceCore {
 public:
  std::deque<RaceSlot<T>> slots;  // under mu

  // The child `index` ended; dropped (after the lock) when it was cancelled meanwhile.
  void finish(std::size_t index, std::optional<T> value, std::exception_ptr error) {
    Wake wake;
    {
      std::lock_guard lock(mu);
      RaceSlot<T>& slot = slots[index];
      if (slot.done) return;
      slot.value = std::move(value);
      slot.error = error;
      slot.done = true;
      --running;
      ended.push_back(index);
      wake = take_waiter();
    }
    wake.post();
  }
};

// The body of one child.
template <class T>
Task<void> run_child(std::shared_ptr<RaceState<T>> state, std::size_t index, Locals inherited, Task<T> child) {
  current_locals() = std::move(inherited);
  std::optional<T> value;
  std::exception_ptr error;
  try {
    value.emplace(co_await std::move(child));
  } catch (...) {
    error = std::current_exception();
  }
  child = Task<T>();  // its frame is gone before the race hears of the end
  state->finish(index, std::move(value), error);
}

}  // namespace detail

template <class T>
class Race {
 public:
  using Result = std::expected<Finished<T>, RaceEnd>;

  // Deadlines are points of `clock`, which must outlive the race.
  explicit Race(const orvex_clock::Clock& clock)
      : clock_(&clock), state_(std::make_shared<detail::RaceState<T>>()) {}
  Race(const Race&) = delete;
  Race& operator=(const Race&) = delete;
  // Cancels every child still running and drops the ends not taken.
  ~Race() {
    for (std::size_t i = 0; i < children_.size(); ++i) cancel(i);
  }

  // Starts `child` now, alongside those running, on the engine of the calling task, and answers
  // its index. Only from a task (it aborts elsewhere).
  std::size_t add(Task<T> child) {
    Engine& engine = *detail::running_task().engine;
    std::size_t index;
    {
      std::lock_guard lock(state_->mu);
      index = state_->slots.size();
      state_->slots.emplace_back();
      ++state_->running;
    }
    children_.push_back(
        detail::spawn_cancellable(engine, detail::run_child<T>(state_, index, current_locals(), std::move(child))));
    return index;
  }

  // Cancels the child `index`: frees it at its wait when it is still running, or drops its end
  // when it ended and was not taken. Does nothing to a child already taken or cancelled.
  void cancel(std::size_t index) {
    if (index >= children_.size() || !children_[index]) return;
    std::shared_ptr<detail::TaskLife> life = std::move(children_[index]);
    std::optional<T> dropped;  // destroyed after the lock is let go
    {
      std::lock_guard lock(state_->mu);
      detail::RaceSlot<T>& slot = state_->slots[index];
      if (!slot.done) --state_->running;
      slot.done = true;  // an end that comes from here on is dropped
      state_->forget_ended(index);
      dropped = std::move(slot.value);
      slot.value.reset();
      slot.error = nullptr;
    }
    detail::cancel_task(*life);  // the child has ended, is freed here, or is freed as it leaves
  }

  // How many children are running (added, not ended, not cancelled).
  std::size_t running() const {
    std::lock_guard lock(state_->mu);
    return state_->running;
  }

  class [[nodiscard]] NextAwaiter {
   public:
    NextAwaiter(Race& race, std::optional<orvex_clock::SteadyTime> deadline) noexcept
        : race_(&race), deadline_(deadline) {}
    NextAwaiter(const NextAwaiter&) = delete;
    NextAwaiter& operator=(const NextAwaiter&) = delete;
    // Freed while suspended (its task's engine shut down): nobody may wake the task any more.
    ~NextAwaiter() {
      if (!registered_) return;
      std::lock_guard lock(race_->state_->mu);
      if (race_->state_->wait_no == wait_no_) race_->state_->waiter = nullptr;
    }

    bool await_ready() {
      detail::RaceCore& core = *race_->state_;
      std::lock_guard lock(core.mu);
      if (!core.ended.empty() || core.running == 0) return true;
      if (deadline_ && race_->clock_->steady_now() >= *deadline_) {
        core.timed_out = true;
        return true;
      }
      return false;
    }

    bool await_suspend(std::coroutine_handle<> handle) {
      detail::TaskContext& task = detail::running_task();
      std::shared_ptr<detail::RaceState<T>> state = race_->state_;
      const orvex_clock::Clock& clock = *race_->clock_;
      const std::optional<orvex_clock::SteadyTime> deadline = deadline_;
      Engine& engine = *task.engine;
      std::uint64_t number = 0;
      {
        std::lock_guard lock(state->mu);
        if (!state->ended.empty() || state->running == 0) return false;
        number = ++state->wait_no;
        wait_no_ = number;
        registered_ = true;
        state->waiter = &task;
        state->waiter_handle = handle;
      }
      if (deadline) detail::RaceCore::arm(state, number, clock, *deadline, engine);
      return true;
    }

    Result await_resume() {
      std::optional<T> value;
      std::size_t index = 0;
      {
        detail::RaceState<T>& state = *race_->state_;
        std::lock_guard lock(state.mu);
        registered_ = false;
        const bool timed_out = std::exchange(state.timed_out, false);
        std::optional<std::size_t> ended = state.take_oldest_ended();
        if (!ended) return std::unexpected(timed_out && state.running > 0 ? RaceEnd::deadline : RaceEnd::empty);
        index = *ended;
        detail::RaceSlot<T>& slot = state.slots[index];
        if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
        value = std::move(slot.value);
        slot.value.reset();
      }
      return Finished<T>{index, std::move(*value)};
    }

   private:
    Race* race_;
    std::optional<orvex_clock::SteadyTime> deadline_;
    std::uint64_t wait_no_ = 0;
    bool registered_ = false;
  };

  // `co_await next(deadline)`: the next child to end (its value; a child that threw rethrows
  // here), or `deadline` when the clock reaches the deadline first (none: no deadline), or
  // `empty` when no child is left to wait for. An end already there wins over a deadline that
  // passed at the same moment.
  NextAwaiter next(std::optional<orvex_clock::SteadyTime> deadline) noexcept { return NextAwaiter(*this, deadline); }

 private:
  const orvex_clock::Clock* clock_;
  std::shared_ptr<detail::RaceState<T>> state_;
  std::vector<std::shared_ptr<detail::TaskLife>> children_;  // by index; null once cancelled
};

// Runs `children` side by side and answers the first to end, or `deadline` when the clock
// reaches the deadline first, or `empty` when there are no children. The others are cancelled
// (freed at their waits) before this returns.
template <class T>
Task<typename Race<T>::Result> first_of(const orvex_clock::Clock& clock, std::vector<Task<T>> children,
                                        std::optional<orvex_clock::SteadyTime> deadline) {
  Race<T> race(clock);
  for (Task<T>& child : children) race.add(std::move(child));
  co_return co_await race.next(deadline);
}

}  // namespace orvex_engine
