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
// is closed before `cancel` returns, and nothing wakes it afterwards. To make that safe while the
// child's wake-ups may be in flight on other threads, each child runs on an engine of its own (one
// worker, one blocking thread) that is shut down to cancel it; the child starts with a copy of
// the caller's task locals. Whatever a child spawns on its current engine runs there too and
// ends with it, so a winner's value that leans on such tasks (a reply stream read ahead by a task
// of its own) stays usable only while the race lives: keep the race until the value is used up.
//
// The race is driven by the one task that owns it: `add`, `cancel`, `next` and the destructor are
// called from that task (never from inside a child). Cancelling a child that sits in a blocking
// call waits for that call to return.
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
  friend bool operator==(const Finished&, const Finished&) = default;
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

  void finish(std::size_t index, std::optional<T> value, std::exception_ptr error) {
    Wake wake;
    {
      std::lock_guard lock(mu);
      RaceSlot<T>& slot = slots[index];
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

// The body of one child on its own engine.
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

// Frees a child's engine, and with it the child at its wait.
void stop_child_engine(std::unique_ptr<Engine>& engine) noexcept;
std::unique_ptr<Engine> make_child_engine();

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
    for (std::unique_ptr<Engine>& engine : engines_) detail::stop_child_engine(engine);
  }

  // Starts `child` now, alongside those running, and answers its index.
  std::size_t add(Task<T> child) {
    std::size_t index;
    {
      std::lock_guard lock(state_->mu);
      index = state_->slots.size();
      state_->slots.emplace_back();
      ++state_->running;
    }
    engines_.push_back(detail::make_child_engine());
    spawn(*engines_.back(), detail::run_child<T>(state_, index, current_locals(), std::move(child)));
    return index;
  }

  // Cancels the child `index`: frees it at its wait when it is still running, or drops its end
  // when it ended and was not taken. Does nothing to a child already taken or cancelled.
  void cancel(std::size_t index) {
    if (index >= engines_.size() || !engines_[index]) return;
    detail::stop_child_engine(engines_[index]);  // the child has ended or is freed from here on
    std::optional<T> dropped;  // destroyed after the lock is let go
    {
      std::lock_guard lock(state_->mu);
      detail::RaceSlot<T>& slot = state_->slots[index];
      if (!slot.done) --state_->running;
      slot.done = true;
      state_->forget_ended(index);
      dropped = std::move(slot.value);
      slot.value.reset();
      slot.error = nullptr;
    }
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
  // passed at the same moment. The child taken stays with the race (its engine too) until the
  // race ends or it is cancelled.
  NextAwaiter next(std::optional<orvex_clock::SteadyTime> deadline) noexcept { return NextAwaiter(*this, deadline); }

 private:
  const orvex_clock::Clock* clock_;
  std::shared_ptr<detail::RaceState<T>> state_;
  std::vector<std::unique_ptr<Engine>> engines_;  // one per child, by index; null once cancelled
};

// Runs `children` side by side and answers the first to end, or `deadline` when the clock
// reaches the deadline first, or `empty` when there are no children. The others are cancelled
// (freed at their waits) before this returns, and so is the winner's engine: its value must not
// lean on tasks it spawned (use a `Race` for that).
template <class T>
Task<typename Race<T>::Result> first_of(const orvex_clock::Clock& clock, std::vector<Task<T>> children,
                                        std::optional<orvex_clock::SteadyTime> deadline) {
  Race<T> race(clock);
  for (Task<T>& child : children) race.add(std::move(child));
  co_return co_await race.next(deadline);
}

}  // namespace orvex_engine
