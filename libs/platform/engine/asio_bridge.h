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
// queued there. Every completion handler is the continuation of the task that awaits it, and says
// so to Asio: an operation that completes at once (a read of bytes already there, a write the
// socket takes whole) is run on the same worker after the step that started it, rather than handed
// to another worker to be woken for it.
//
// With `until`, the timer runs alongside the operation: a timer that ends first cancels the
// operation (by terminal cancellation), and the task resumes once the operation has completed. An
// operation that ends first cancels the timer and resumes the task at once: the timer's handler,
// which comes later, finds the operation done in a state of its own and touches nothing of the
// awaiting frame. Should the engine shut down first, the pending handlers are destroyed unrun and
// the task is freed with the others.
//
// A plain `use_task` await may be freed while it waits (a cancelled race child): the operation's
// I/O object goes with the frame and cancels the operation, whose handler then finds the await
// abandoned and drops what it brought. An await with `until` must not be freed while it waits.
#include <chrono>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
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

// Where the completion of a cancellable task's operation lands, apart from the awaiting frame,
// which a cancel may free while the operation is pending.
template <class... Results>
struct OpLanding {
  std::mutex mu;
  bool abandoned = false;  // under mu: the await was freed; its operation's end goes nowhere
  std::optional<std::tuple<Results...>> results;
};

template <class Executor, class Initiation, class Args, class... Results>
class [[nodiscard]] OpAwaiter {
 public:
  OpAwaiter(Executor executor, Initiation initiation, Args args)
      : executor_(std::move(executor)), initiation_(std::move(initiation)), args_(std::move(args)) {}
  OpAwaiter(OpAwaiter&&) = default;
  OpAwaiter(const OpAwaiter&) = delete;
  OpAwaiter& operator=(const OpAwaiter&) = delete;
  // Freed while suspended (a cancelled task): the handler, when it comes, must not resume it.
  ~OpAwaiter() {
    if (landing_ == nullptr) return;
    std::lock_guard lock(landing_->mu);
    landing_->abandoned = true;
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    TaskContext* task = &running_task();
    // An ordinary task's frame outlives the operation (or goes with the whole engine, its
    // handlers unrun): the results land in it. A cancellable one's may not.
    if (task->life != nullptr) landing_ = std::make_shared<OpLanding<Results...>>();
    Handler handler{landing_ == nullptr ? this : nullptr, landing_, task, handle, task->life};
    // The operation may complete, and the task resume elsewhere, as soon as it has started:
    // nothing of this frame is touched once the dispatch has begun (hence the executor's copy).
    const Executor executor = executor_;
    boost::asio::dispatch(executor, [handler = std::move(handler), init = std::move(initiation_),
                                     args = std::move(args_)]() mutable {
      if (handler.landing == nullptr) {
        start_initiation(init, args, std::move(handler));
        return;
      }
      // The operation's I/O object may live in the frame: the operation starts only while the
      // await is still there, and the await's destructor waits for a start in progress, so the
      // frame's end cancels whatever was started.
      std::shared_ptr<OpLanding<Results...>> landing = handler.landing;
      std::lock_guard lock(landing->mu);
      if (landing->abandoned) return;
      start_initiation(init, args, std::move(handler));
    });
  }
  std::tuple<Results...> await_resume() { return std::move(landing_ != nullptr ? *landing_->results : *results_); }

 private:
  struct Handler {
    OpAwaiter* self;  // null when the results land apart
    std::shared_ptr<OpLanding<Results...>> landing;
    TaskContext* task;
    std::coroutine_handle<> handle;
    std::shared_ptr<TaskLife> life;
    void operator()(Results... results) {
      if (landing == nullptr) {
        self->results_.emplace(std::move(results)...);
        resume_completed(task, handle, nullptr);
        return;
      }
      {
        std::lock_guard lock(landing->mu);
        if (landing->abandoned) return;
        landing->results.emplace(std::move(results)...);
      }
      resume_completed(task, handle, life);  // drops the resumption should the task be cancelled now
    }
    friend bool asio_handler_is_continuation(Handler*) noexcept { return true; }
  };

  Executor executor_;
  Initiation initiation_;
  Args args_;
  std::optional<std::tuple<Results...>> results_;
  std::shared_ptr<OpLanding<Results...>> landing_;
};

// What the timer's handler of one deadline await shares with the operation's, apart from the
// awaiting frame, which may be gone by the time the cancelled timer's handler runs. Touched on
// the strand only.
struct DeadlineLanding {
  boost::asio::cancellation_signal cancel;
  bool op_done = false;
};

// Not safe to free while suspended: its handlers write into it and resume the raw task. For the
// workbench's own server code, never inside a task that can be cancelled (a race's child).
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
    life_ = task_->life;
    // Both are started in one step on the strand, and both handlers run there: the flags need no
    // lock.
    const Executor executor = token_.executor;
    boost::asio::dispatch(executor, [this, init = std::move(initiation_), args = std::move(args_)]() mutable {
      auto landing = std::make_shared<DeadlineLanding>();
      token_.timer->expires_at(token_.deadline);
      token_.timer->async_wait(TimerHandler{this, landing});
      start_initiation(init, args, OpHandler{this, std::move(landing)});
    });
  }
  Timed<Results...> await_resume() { return Timed<Results...>{std::move(*results_), timed_out_}; }

 private:
  // The operation's end: the frame still awaits it, whatever the timer did.
  struct OpHandler {
    DeadlineAwaiter* self;
    std::shared_ptr<DeadlineLanding> landing;

    using cancellation_slot_type = boost::asio::cancellation_slot;
    cancellation_slot_type get_cancellation_slot() const noexcept { return landing->cancel.slot(); }

    void operator()(Results... results) {
      landing->op_done = true;
      self->results_.emplace(std::move(results)...);
      self->token_.timer->cancel();
      resume_completed(self->task_, self->handle_, self->life_);
    }
    friend bool asio_handler_is_continuation(OpHandler*) noexcept { return true; }
  };
  // The frame is touched only while the operation has not ended, so it is still there.
  struct TimerHandler {
    DeadlineAwaiter* self;
    std::shared_ptr<DeadlineLanding> landing;
    void operator()(const boost::system::error_code& ec) {
      if (ec || landing->op_done) return;
      self->timed_out_ = true;
      landing->cancel.emit(boost::asio::cancellation_type::terminal);
    }
  };

  UseTaskUntil<Executor> token_;
  Initiation initiation_;
  Args args_;
  std::optional<std::tuple<Results...>> results_;
  TaskContext* task_ = nullptr;
  std::coroutine_handle<> handle_;
  std::shared_ptr<TaskLife> life_;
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
