#pragma once
// Awaiting Asio's asynchronous operations from engine tasks.
//
// This header brings Asio in: include it only from the .cpp files that do network I/O.
//
//   tcp::socket socket(asio::make_strand(orvex_engine::io_of(engine)));
//   auto [ec, n] = co_await socket.async_read_some(buffer, orvex_engine::use_task(socket));
//   asio::steady_timer timer(socket.get_executor());
//   auto timed = co_await socket.async_read_some(buffer, orvex_engine::use_task(socket).until(timer, deadline));
//
// The token names the executor through which the operation is started (`asio::dispatch`). Give
// every stream a strand of the engine's io_context (`asio::make_strand(io_of(engine))`) and start
// every operation on it through that strand, so that operations started by tasks on different
// workers (a WebSocket's reader and writer) never touch the stream from two threads at once; a
// timer used with `until` must be on the same strand.
//
// The task resumes with the operation's completion arguments as a tuple, errors included
// (operation_aborted too): inline when the completion runs on a worker of the task's engine, else
// queued there. With `until`, the timer runs alongside the operation: whichever ends first cancels
// the other (the operation by terminal cancellation), and the task resumes only once both have
// completed, so neither touches the awaiting frame afterwards. Should the engine shut down first,
// the pending handlers are destroyed unrun and the task is freed with the others.
#include <chrono>
#include <coroutine>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/is_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "libs/platform/engine/engine.h"

namespace orvex_engine {

// The io_context the engine's workers run.
boost::asio::io_context& io_of(Engine& engine) noexcept;

// What an operation awaited with a deadline answers: its completion arguments, and whether the
// deadline passed while it was still running (it was then cancelled, and its arguments carry the
// error it ended with).
template <class... Results>
struct Timed {
  std::tuple<Results...> results;
  bool timed_out = false;
};

template <class Executor>
struct UseTaskUntil {
  Executor executor;
  boost::asio::steady_timer* timer;
  std::chrono::steady_clock::time_point deadline;
};

// The completion token that makes an initiating function's result awaitable from a task.
template <class Executor>
class UseTask {
 public:
  explicit UseTask(Executor executor) : executor_(std::move(executor)) {}
  const Executor& executor() const noexcept { return executor_; }

  // The same operation bounded by `deadline`, measured by `timer` (on the same strand).
  UseTaskUntil<Executor> until(boost::asio::steady_timer& timer,
                               std::chrono::steady_clock::time_point deadline) const {
    return UseTaskUntil<Executor>{executor_, &timer, deadline};
  }

 private:
  Executor executor_;
};

// A token starting operations through `executor`.
template <class Executor>
  requires(boost::asio::execution::is_executor<Executor>::value || boost::asio::is_executor<Executor>::value)
UseTask<Executor> use_task(Executor executor) {
  return UseTask<Executor>(std::move(executor));
}

// A token starting operations through the executor of an I/O object (a socket, a timer, a
// WebSocket stream).
template <class IoObject>
  requires requires(IoObject& object) { object.get_executor(); }
auto use_task(IoObject& object) {
  return UseTask<std::decay_t<decltype(object.get_executor())>>(object.get_executor());
}

namespace detail {

// Starts `initiation` with `handler` and the stored arguments.
template <class Initiation, class Args, class Handler>
void start_initiation(Initiation& initiation, Args& args, Handler&& handler) {
  std::apply([&](auto&... a) { std::move(initiation)(std::forward<Handler>(handler), std::move(a)...); }, args);
}

template <class Executor, class Initiation, class Args, class... Results>
class [[nodiscard]] OpAwaiter {
 public:
  OpAwaiter(Executor executor, Initiation initiation, Args args)
      : executor_(std::move(executor)), initiation_(std::move(initiation)), args_(std::move(args)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    TaskContext* task = &running_task();
    // The operation may complete, and the task resume elsewhere, as soon as it has started:
    // nothing of this frame is touched once the dispatch has begun (hence the executor's copy).
    const Executor executor = executor_;
    boost::asio::dispatch(executor, [this, task, handle, init = std::move(initiation_), args = std::move(args_)]() mutable {
      start_initiation(init, args, Handler{this, task, handle});
    });
  }
  std::tuple<Results...> await_resume() { return std::move(*results_); }

 private:
  struct Handler {
    OpAwaiter* self;
    TaskContext* task;
    std::coroutine_handle<> handle;
    void operator()(Results... results) {
      self->results_.emplace(std::move(results)...);
      resume_completed(task, handle);
    }
  };

  Executor executor_;
  Initiation initiation_;
  Args args_;
  std::optional<std::tuple<Results...>> results_;
};

template <class Executor, class Initiation, class Args, class... Results>
class [[nodiscard]] DeadlineAwaiter {
 public:
  DeadlineAwaiter(UseTaskUntil<Executor> token, Initiation initiation, Args args)
      : token_(std::move(token)), initiation_(std::move(initiation)), args_(std::move(args)) {}
  DeadlineAwaiter(const DeadlineAwaiter&) = delete;
  DeadlineAwaiter& operator=(const DeadlineAwaiter&) = delete;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    task_ = &running_task();
    handle_ = handle;
    // Both are started in one step on the strand, and both handlers run there: the counter and
    // the flags need no lock.
    const Executor executor = token_.executor;
    boost::asio::dispatch(executor, [this, init = std::move(initiation_), args = std::move(args_)]() mutable {
      token_.timer->expires_at(token_.deadline);
      token_.timer->async_wait(TimerHandler{this});
      start_initiation(init, args, boost::asio::bind_cancellation_slot(cancel_.slot(), OpHandler{this}));
    });
  }
  Timed<Results...> await_resume() { return Timed<Results...>{std::move(*results_), timed_out_}; }

 private:
  void finish() {
    if (--pending_ == 0) resume_completed(task_, handle_);
  }

  struct OpHandler {
    DeadlineAwaiter* self;
    void operator()(Results... results) {
      self->results_.emplace(std::move(results)...);
      self->op_done_ = true;
      self->token_.timer->cancel();
      self->finish();
    }
  };
  struct TimerHandler {
    DeadlineAwaiter* self;
    void operator()(const boost::system::error_code& ec) {
      if (!ec && !self->op_done_) {
        self->timed_out_ = true;
        self->cancel_.emit(boost::asio::cancellation_type::terminal);
      }
      self->finish();
    }
  };

  UseTaskUntil<Executor> token_;
  Initiation initiation_;
  Args args_;
  boost::asio::cancellation_signal cancel_;
  std::optional<std::tuple<Results...>> results_;
  TaskContext* task_ = nullptr;
  std::coroutine_handle<> handle_;
  int pending_ = 2;
  bool op_done_ = false;
  bool timed_out_ = false;
};

}  // namespace detail
}  // namespace orvex_engine

template <class Executor, class R, class... Args>
struct boost::asio::async_result<orvex_engine::UseTask<Executor>, R(Args...)> {
  template <class Initiation, class... InitArgs>
  static auto initiate(Initiation&& initiation, orvex_engine::UseTask<Executor> token, InitArgs&&... args) {
    using Stored = std::tuple<std::decay_t<InitArgs>...>;
    return orvex_engine::detail::OpAwaiter<Executor, std::decay_t<Initiation>, Stored, std::decay_t<Args>...>(
        token.executor(), std::forward<Initiation>(initiation), Stored(std::forward<InitArgs>(args)...));
  }
};

template <class Executor, class R, class... Args>
struct boost::asio::async_result<orvex_engine::UseTaskUntil<Executor>, R(Args...)> {
  template <class Initiation, class... InitArgs>
  static auto initiate(Initiation&& initiation, orvex_engine::UseTaskUntil<Executor> token, InitArgs&&... args) {
    using Stored = std::tuple<std::decay_t<InitArgs>...>;
    return orvex_engine::detail::DeadlineAwaiter<Executor, std::decay_t<Initiation>, Stored, std::decay_t<Args>...>(
        std::move(token), std::forward<Initiation>(initiation), Stored(std::forward<InitArgs>(args)...));
  }
};
