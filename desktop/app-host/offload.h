// Long op bodies handed from the package isolate to the engine of background tasks.
//
// An asynchronous op whose work is slow (a command's dispatch, a model call) gives that work to
// `off_isolate` as a body: a task that owns everything it uses and never reaches into the
// isolate. The body runs as a task of its own on the engine, or, in an op's task spawned
// cancellable (`app_ext::Bodies::async_in_place`) on a worker of the bodies' engine, inside that
// task; the op only waits for it to end:
//
//   auto ended = offload::off_isolate(call.state, dispatch(host, id, command, std::move(args)));
//   return answer(co_await std::move(ended));   // the body's output, or why it did not finish
//
// The isolate keeps its calls in flight (`Calls`, in its op state): when the isolate goes, each
// body still running is aborted where it waits, and nothing is answered. A body the engine frees
// before it ends (the engine shuts down) answers "the call did not finish: task N was
// cancelled". A body that throws ends its isolate as a crash: the isolate is stopped and, once
// its event loop has ended, the same exception is thrown again on the isolate's thread. A body
// run inside the op's task is stopped with that task when the isolate goes.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/spawn_here.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/isolate_handle.h"
#include "libs/platform/v8/op_state.h"

namespace orvex_app_host::offload {

// How the text of a call that did not finish begins.
inline constexpr std::string_view kDidNotFinish = "the call did not finish: ";

// The offloaded calls of one isolate that have not ended, and the first body that threw.
class Calls {
 public:
  // `isolate` is stopped when a body throws (none: nothing is stopped); the bodies run on
  // `engine`, else on the engine of background tasks (`Engine::global()`), else on the calling
  // thread's.
  static std::shared_ptr<Calls> make(std::shared_ptr<orvex_v8::IsolateHandle> isolate,
                                     orvex_engine::Engine* engine = nullptr);
  // Aborts every call still running.
  ~Calls();
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  // Where the bodies run; std::logic_error when there is no engine at all.
  orvex_engine::Engine& engine() const;
  // Keeps the running task under its number.
  void add(std::uint64_t number, std::shared_ptr<orvex_engine::detail::TaskLife> life);
  // Aborts the task `number` (nothing when it ended) and forgets it.
  void abort(std::uint64_t number) noexcept;
  // Forgets the task `number`, aborting nothing.
  void forget(std::uint64_t number) noexcept;
  // A body threw: the first such exception is kept and the isolate stopped.
  void panicked(std::exception_ptr error) noexcept;
  // The exception kept, or null.
  std::exception_ptr panic() const;
  // How many calls are running.
  std::size_t running() const;

 private:
  Calls(std::shared_ptr<orvex_v8::IsolateHandle> isolate, orvex_engine::Engine* engine);
  // Forgets the task `number` and hands back its life (null when it ended).
  std::shared_ptr<orvex_engine::detail::TaskLife> take(std::uint64_t number) noexcept;

  std::shared_ptr<orvex_v8::IsolateHandle> isolate_;
  orvex_engine::Engine* engine_;
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, std::shared_ptr<orvex_engine::detail::TaskLife>> tasks_;  // under mu_
  std::exception_ptr panic_;                                                                 // under mu_
};

// The isolate's calls, put into its op state on first use (stopping nothing, on the engine of
// background tasks) unless `Calls::make` put them there first. On the isolate's thread.
std::shared_ptr<Calls> calls(orvex_v8::OpState& state);
// The exception a body of the isolate threw, or null.
std::exception_ptr panic_of(const orvex_v8::OpState& state);

// The owner of one running call: aborts it when dropped (an ended call: nothing to do).
class AbortOnDrop {
 public:
  AbortOnDrop(std::weak_ptr<Calls> calls, std::uint64_t number) noexcept : calls_(std::move(calls)), number_(number) {}
  AbortOnDrop(AbortOnDrop&& other) noexcept
      : calls_(std::move(other.calls_)), number_(std::exchange(other.number_, 0)) {}
  AbortOnDrop& operator=(AbortOnDrop&&) = delete;
  AbortOnDrop(const AbortOnDrop&) = delete;
  ~AbortOnDrop() {
    if (number_ == 0) return;
    if (const std::shared_ptr<Calls> held = calls_.lock()) held->abort(number_);
  }

  std::uint64_t number() const noexcept { return number_; }
  // The isolate's calls, while the isolate lives.
  std::shared_ptr<Calls> calls() const noexcept { return calls_.lock(); }

 private:
  std::weak_ptr<Calls> calls_;
  std::uint64_t number_;
};

// The body's output, or the did-not-finish text.
template <class T>
using Ended = std::expected<T, std::string>;

// A new task number: from 1, counted across the process.
std::uint64_t next_number() noexcept;
// "the call did not finish: task <number> was cancelled"
std::string cancelled_text(std::uint64_t number);

namespace detail {

template <class T>
using Output = std::expected<T, std::exception_ptr>;

template <class T>
orvex_engine::Task<void> run_body(orvex_engine::OneShotSender<Output<T>> done, orvex_engine::Task<T> body) {
  try {
    T output = co_await std::move(body);
    done.send(Output<T>(std::move(output)));
  } catch (...) {
    done.send(std::unexpected(std::current_exception()));
  }
}

// The cancellable task this thread runs as one of `engine`'s workers, whose life the isolate's
// calls may keep in place of a task of the body's own; else null.
std::shared_ptr<orvex_engine::detail::TaskLife> life_in_place(const orvex_engine::Engine& engine) noexcept;

// Forgets the call `number` among the isolate's calls once its body ended in place, without
// cancelling anything: the task it names is the one running it.
class ForgetOnDrop {
 public:
  ForgetOnDrop(std::weak_ptr<Calls> calls, std::uint64_t number) noexcept : calls_(std::move(calls)), number_(number) {}
  ForgetOnDrop(const ForgetOnDrop&) = delete;
  ForgetOnDrop& operator=(const ForgetOnDrop&) = delete;
  ~ForgetOnDrop() {
    if (const std::shared_ptr<Calls> held = calls_.lock()) held->forget(number_);
  }
  std::shared_ptr<Calls> calls() const noexcept { return calls_.lock(); }

 private:
  std::weak_ptr<Calls> calls_;
  std::uint64_t number_;
};

// The body run inside the op's own task, which the isolate's calls keep under `number` and cancel,
// body and all, when the isolate goes.
template <class T>
orvex_engine::Task<Ended<T>> run_in_place(std::weak_ptr<Calls> isolate_calls, std::uint64_t number,
                                          orvex_engine::Task<T> body) {
  const ForgetOnDrop kept(std::move(isolate_calls), number);
  try {
    co_return co_await std::move(body);
  } catch (...) {
    if (const std::shared_ptr<Calls> calls = kept.calls()) calls->panicked(std::current_exception());
    throw;
  }
}

// The op's side of one call: on its first step (on the engine) it starts the body, kept among the
// isolate's calls while the isolate lives, then waits for its end. In an op's task spawned
// cancellable on a worker of the body's engine the body runs in that same task: the task is what
// the isolate's calls keep and stop. Elsewhere the body is a task of its own; on one of the body's
// engine's workers its first step runs at once, on this thread: a body that ends in that step (a
// command answered from what the core holds) costs no wake-up of another worker, nor one more to
// bring its output back here.
template <class T>
orvex_engine::Task<Ended<T>> hand_off(std::weak_ptr<Calls> isolate_calls, std::uint64_t number,
                                      orvex_engine::Task<T> body) {
  bool in_place = false;
  {
    const std::shared_ptr<Calls> held = isolate_calls.lock();
    if (held == nullptr) co_return std::unexpected(cancelled_text(number));  // the isolate is gone
    if (std::shared_ptr<orvex_engine::detail::TaskLife> life = life_in_place(held->engine())) {
      held->add(number, std::move(life));
      in_place = true;
    }
  }
  // Held across no wait: the isolate's calls go with the isolate.
  if (in_place) co_return co_await run_in_place<T>(std::move(isolate_calls), number, std::move(body));
  auto [done, ended] = orvex_engine::one_shot<Output<T>>();
  {
    const std::shared_ptr<Calls> held = isolate_calls.lock();
    if (held == nullptr) co_return std::unexpected(cancelled_text(number));  // the isolate is gone
    orvex_engine::Engine& engine = held->engine();
    orvex_engine::Task<void> task = run_body<T>(std::move(done), std::move(body));
    held->add(number, orvex_engine::detail::on_worker_of(engine)
                          ? orvex_engine::detail::spawn_cancellable_here(engine, std::move(task))
                          : orvex_engine::detail::spawn_cancellable(engine, std::move(task)));
  }
  const AbortOnDrop owner(std::move(isolate_calls), number);
  const orvex_clock::SystemClock clock;
  auto outcome = co_await ended.wait(clock, std::nullopt);
  if (!outcome) co_return std::unexpected(cancelled_text(number));  // freed before it ended
  if (!*outcome) {
    if (const std::shared_ptr<Calls> calls = owner.calls()) calls->panicked(outcome->error());
    std::rethrow_exception(outcome->error());
  }
  co_return std::move(**outcome);
}

}  // namespace detail

// The task that runs `body` off the isolate and answers its output; its number is taken now. Made
// on the isolate's thread (it finds the isolate's calls in the op state); the body is started when
// the task first runs.
template <class T>
orvex_engine::Task<Ended<T>> off_isolate(orvex_v8::OpState& state, orvex_engine::Task<T> body) {
  // The waiting side holds the calls only weakly: they go with the isolate.
  return detail::hand_off<T>(calls(state), next_number(), std::move(body));
}

}  // namespace orvex_app_host::offload
