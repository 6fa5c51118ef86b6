#pragma once
// A cancellation signal shared by everyone who holds a copy.
//
//   CancelToken token = CancelToken::make();
//   ... hand copies to the work and to whoever may stop it ...
//   token.cancel();                 // from any thread; later calls do nothing
//   if (token.cancelled()) ...      // polling
//   co_await token.wait();          // from a task: resumes once cancelled (at once if it already is)
//
// A waiting task is woken by being queued on its own engine, never run on the thread that
// cancels. Racing the token against other work goes the engine's usual way: each contender feeds
// one channel and the task takes the first item; the token's contender is `on_cancel`, which
// needs no task of its own and stops watching when the registration is dropped:
//
//   auto first = std::make_shared<Channel<Outcome>>(2);
//   auto watch = token.on_cancel([first] { first->try_send(Outcome::cancelled); });
//   spawn(engine, work(first));                      // sends Outcome::done when it ends
//   Outcome outcome = *co_await first->recv();
//
// The state is a `std::stop_source`: its callbacks are what wake waiters, and dropping a
// registration while its callback runs on another thread waits for that call to return, so a
// waiter freed before the cancel (its engine shut down) leaves nothing behind that a later cancel
// could touch.
#include <atomic>
#include <coroutine>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "libs/platform/engine/engine.h"

namespace orvex_engine {

class CancelToken {
 public:
  class WaitAwaiter;

  // A new token, not cancelled.
  static CancelToken make() { return CancelToken(); }

  // Cancels the token for every copy: wakes the waiting tasks and runs the `on_cancel` callbacks,
  // on this thread, before returning. Later calls do nothing.
  void cancel() noexcept { source_.request_stop(); }

  bool cancelled() const noexcept { return source_.stop_requested(); }

  // `co_await wait()` from a task: resumes once the token is cancelled, without suspending when it
  // already is.
  WaitAwaiter wait() const noexcept;

  // Calls `callback()` once when the token is cancelled: on the cancelling thread, or at once on
  // this one when it already is. Dropping the returned registration before that stops the watch;
  // dropping it while the callback runs on another thread waits for the callback to return. The
  // callback must not throw (`cancel` is noexcept: an exception ends the process).
  template <class F>
  [[nodiscard]] std::stop_callback<std::decay_t<F>> on_cancel(F&& callback) const {
    return std::stop_callback<std::decay_t<F>>(source_.get_token(), std::forward<F>(callback));
  }

 private:
  CancelToken() = default;

  std::stop_source source_;
};

class [[nodiscard]] CancelToken::WaitAwaiter {
 public:
  explicit WaitAwaiter(std::stop_token token) noexcept : token_(std::move(token)) {}
  WaitAwaiter(const WaitAwaiter&) = delete;
  WaitAwaiter& operator=(const WaitAwaiter&) = delete;

  bool await_ready() const noexcept { return token_.stop_requested(); }

  bool await_suspend(std::coroutine_handle<> handle) {
    wake_ = detail::Wake::of(detail::running_task(), handle);
    // A cancel that lands while the callback is being registered runs it right here; it then only
    // marks the phase and the task goes on without suspending.
    callback_.emplace(token_, Fire{this});
    return phase_.exchange(Phase::waiting, std::memory_order_acq_rel) != Phase::fired;
  }

  void await_resume() const noexcept {}

 private:
  enum class Phase : unsigned char { registering, waiting, fired };

  struct Fire {
    WaitAwaiter* self;
    void operator()() const noexcept {
      // The awaiter stays alive until this returns: freeing it drops `callback_`, which waits.
      if (self->phase_.exchange(Phase::fired, std::memory_order_acq_rel) == Phase::waiting) self->wake_.post();
    }
  };

  std::stop_token token_;
  detail::Wake wake_;
  std::atomic<Phase> phase_{Phase::registering};
  std::optional<std::stop_callback<Fire>> callback_;  // last: dropped first
};

inline CancelToken::WaitAwaiter CancelToken::wait() const noexcept { return WaitAwaiter(source_.get_token()); }

}  // namespace orvex_engine
