#pragma once
// A channel for exactly one value, from one sender to one waiting task, with a deadline on an
// injected clock.
//
//   auto [reply, wait] = orvex_engine::one_shot<Outcome>();
//   ... hand `reply` to whoever answers: reply.send(outcome) ...
//   std::expected<Outcome, OneShotEnd> got = co_await wait.wait(clock, deadline);
//
// The wait ends with the value, with `closed` when the sender went away without sending, or with
// `timeout` when `clock` reached the deadline first (no deadline: no time-out). A value that is
// already there wins over a deadline that passed at the same moment. The deadline is watched by
// the clock itself when it moves by hand (`orvex_clock::ManualClock`), else by the engine's timer,
// so nothing blocks a thread while a task waits.
//
// The sender learns whether anyone still waits (`receiver_open`): a receiver destroyed, with the
// task that held it, closes that end, and `send` then answers false.
#include <coroutine>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"

namespace orvex_engine {

// Why a one-shot wait ended without a value.
enum class OneShotEnd : unsigned char {
  closed,   // the sender went away without sending
  timeout,  // the deadline came first
};

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mu;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  bool timed_out = false;
  // The suspended task, while one waits; `wait_no` tells a stale alarm from the current one.
  TaskContext* task = nullptr;
  std::coroutine_handle<> handle;
  std::uint64_t wait_no = 0;

  // Under mu: the waiting task's wake-up, taken off the state.
  Wake take_waiter() noexcept {
    if (task == nullptr) return {};
    Wake wake = Wake::of(*task, handle);
    task = nullptr;
    return wake;
  }
  bool settled() const noexcept { return value.has_value() || sender_gone; }
};

}  // namespace detail

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot();

// The sending end: sends at most once. Destroying it unsent ends the wait with `closed`.
template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Hands over the value and wakes the waiter; false (the value dropped) when the receiving end
  // is gone or a value was sent already.
  bool send(T value) {
    if (!state_) return false;
    detail::Wake wake;
    {
      std::lock_guard lock(state_->mu);
      if (state_->receiver_gone || state_->settled()) return false;
      state_->value.emplace(std::move(value));
      wake = state_->take_waiter();
    }
    wake.post();
    state_.reset();
    return true;
  }

  // Whether the receiving end still exists (someone may still take the value).
  bool receiver_open() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mu);
    return !state_->receiver_gone;
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) noexcept : state_(std::move(state)) {}

  void close() noexcept {
    if (!state_) return;
    detail::Wake wake;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->value) {
        state_->sender_gone = true;
        wake = state_->take_waiter();
      }
    }
    wake.post();
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving end, held by the one task that waits.
template <class T>
class OneShotReceiver {
 public:
  using Result = std::expected<T, OneShotEnd>;

  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { close(); }

  class [[nodiscard]] WaitAwaiter {
   public:
    WaitAwaiter(std::shared_ptr<detail::OneShotState<T>> state, const orvex_clock::Clock& clock,
                std::optional<orvex_clock::SteadyTime> deadline) noexcept
        : state_(std::move(state)), clock_(&clock), deadline_(deadline) {}
    WaitAwaiter(const WaitAwaiter&) = delete;
    WaitAwaiter& operator=(const WaitAwaiter&) = delete;
    // Freed while suspended (its engine shut down): nobody may wake the task any more.
    ~WaitAwaiter() {
      if (!registered_) return;
      std::lock_guard lock(state_->mu);
      if (state_->wait_no == wait_no_) state_->task = nullptr;
    }

    bool await_ready() {
      {
        std::lock_guard lock(state_->mu);
        if (state_->settled()) return true;
      }
      if (deadline_ && clock_->steady_now() >= *deadline_) {
        std::lock_guard lock(state_->mu);
        state_->timed_out = true;
        return true;
      }
      return false;
    }

    bool await_suspend(std::coroutine_handle<> handle) {
      detail::TaskContext& task = detail::running_task();
      // Everything needed after the lock is let go is copied first: once registered, the task
      // may be resumed, and this awaiter freed, on another thread at any moment.
      std::shared_ptr<detail::OneShotState<T>> state = state_;
      const orvex_clock::Clock* clock = clock_;
      const std::optional<orvex_clock::SteadyTime> deadline = deadline_;
      Engine* engine = task.engine;
      std::uint64_t number = 0;
      {
        std::lock_guard lock(state->mu);
        if (state->settled()) return false;
        number = ++state->wait_no;
        wait_no_ = number;
        registered_ = true;
        state->task = &task;
        state->handle = handle;
      }
      if (!deadline) return true;
      std::weak_ptr<detail::OneShotState<T>> weak = state;
      auto fire = [weak = std::move(weak), number] {
        std::shared_ptr<detail::OneShotState<T>> s = weak.lock();
        if (!s) return;
        detail::Wake wake;
        {
          std::lock_guard lock(s->mu);
          if (s->wait_no != number || s->task == nullptr || s->settled()) return;
          s->timed_out = true;
          wake = s->take_waiter();
        }
        wake.post();
      };
      if (!clock->call_at(*deadline, fire)) detail::start_alarm(*engine, *deadline, std::move(fire));
      return true;
    }

    Result await_resume() {
      std::lock_guard lock(state_->mu);
      registered_ = false;
      if (state_->value) {
        Result result(std::move(*state_->value));
        state_->value.reset();
        state_->sender_gone = true;  // taken: the channel is spent
        return result;
      }
      if (state_->sender_gone) return std::unexpected(OneShotEnd::closed);
      state_->timed_out = false;  // a later wait may still receive
      return std::unexpected(OneShotEnd::timeout);
    }

   private:
    std::shared_ptr<detail::OneShotState<T>> state_;
    const orvex_clock::Clock* clock_;
    std::optional<orvex_clock::SteadyTime> deadline_;
    std::uint64_t wait_no_ = 0;
    bool registered_ = false;
  };

  // `co_await wait(clock, deadline)`: the value, or why there is none. After a time-out the
  // receiver may wait again (the sender may still send).
  WaitAwaiter wait(const orvex_clock::Clock& clock, std::optional<orvex_clock::SteadyTime> deadline) {
    return WaitAwaiter(state_, clock, deadline);
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot<T>();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) noexcept : state_(std::move(state)) {}

  void close() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_gone = true;
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// A sender that several paths may answer through (a reply, a step that was dropped, a time
// limit), any of them on any thread: the first answer counts and later ones are dropped. Destroyed
// unanswered, it closes the channel.
template <class T>
class FirstAnswer {
 public:
  explicit FirstAnswer(OneShotSender<T> sender) : sender_(std::move(sender)) {}
  void send(T value) {
    std::optional<OneShotSender<T>> taken;
    {
      std::lock_guard lock(mu_);
      taken.swap(sender_);
    }
    if (taken) taken->send(std::move(value));
  }

 private:
  std::mutex mu_;
  std::optional<OneShotSender<T>> sender_;
};

}  // namespace orvex_engine
