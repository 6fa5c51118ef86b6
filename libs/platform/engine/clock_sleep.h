#pragma once
// A task's sleep until a point of an injected clock.
//
//   co_await orvex_engine::sleep_until(clock, deadline);
//
// The deadline is watched by the clock itself when it moves by hand (`orvex_clock::ManualClock`:
// the sleep ends when a test advances it there), else by the engine's timer. A deadline already
// reached ends the sleep without suspending. A sleeping task freed with its frame (a race's loser,
// an engine shutting down) is never woken afterwards: the alarm finds the sleep gone.
#include <coroutine>
#include <cstdint>
#include <memory>
#include <mutex>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"

namespace orvex_engine {

namespace detail {

struct ClockSleepState {
  std::mutex mu;
  TaskContext* task = nullptr;  // the sleeping task while it sleeps
  std::coroutine_handle<> handle;
};

}  // namespace detail

class [[nodiscard]] ClockSleep {
 public:
  ClockSleep(const orvex_clock::Clock& clock, orvex_clock::SteadyTime deadline) noexcept
      : clock_(&clock), deadline_(deadline) {}
  ClockSleep(const ClockSleep&) = delete;
  ClockSleep& operator=(const ClockSleep&) = delete;
  // Freed while suspended: the alarm must not wake the task any more.
  ~ClockSleep() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->task = nullptr;
  }

  bool await_ready() const { return clock_->steady_now() >= deadline_; }

  void await_suspend(std::coroutine_handle<> handle) {
    detail::TaskContext& task = detail::running_task();
    state_ = std::make_shared<detail::ClockSleepState>();
    // Copied before the alarm is set: a clock past the deadline fires at once, and the task may
    // then be resumed, and this awaiter freed, on another thread.
    std::shared_ptr<detail::ClockSleepState> state = state_;
    const orvex_clock::Clock* clock = clock_;
    const orvex_clock::SteadyTime deadline = deadline_;
    Engine* engine = task.engine;
    {
      std::lock_guard lock(state->mu);
      state->task = &task;
      state->handle = handle;
    }
    auto fire = [weak = std::weak_ptr<detail::ClockSleepState>(state)] {
      std::shared_ptr<detail::ClockSleepState> s = weak.lock();
      if (!s) return;
      detail::Wake wake;
      {
        std::lock_guard lock(s->mu);
        if (s->task == nullptr) return;
        wake = detail::Wake::of(*s->task, s->handle);
        s->task = nullptr;
      }
      wake.post();
    };
    if (!clock->call_at(deadline, fire)) detail::start_alarm(*engine, deadline, std::move(fire));
  }

  void await_resume() noexcept { state_.reset(); }

 private:
  const orvex_clock::Clock* clock_;
  orvex_clock::SteadyTime deadline_;
  std::shared_ptr<detail::ClockSleepState> state_;
};

// `co_await sleep_until(clock, deadline)`: resumes once `clock` has reached `deadline`.
inline ClockSleep sleep_until(const orvex_clock::Clock& clock, orvex_clock::SteadyTime deadline) noexcept {
  return ClockSleep(clock, deadline);
}

}  // namespace orvex_engine
