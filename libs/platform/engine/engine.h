#pragma once
// The async runtime every background task runs on.
//
// An `Engine` is a pool of worker threads ("orvex-engine") running tasks, plus a pool of threads
// ("orvex-blocking") for calls that block (SQLite, files, child processes, script isolates), which
// never run on the workers. The blocking pool grows under load and shrinks when idle (see the
// constructor), so a call that holds its thread for long (an isolate for a script's whole run)
// does not keep the calls behind it waiting while the pool is below its bound. Tasks are
// `Task<T>` coroutines started with `spawn`; inside a task, `co_await` `sleep_for`, `yield`,
// `switch_to`, `blocking`, a `JoinHandle`, a channel or a `SignalWaiter`.
//
// Every task owns its `Locals` (empty at `spawn`; a task does not inherit its spawner's), bound on
// whichever thread runs it: on the worker that resumes it after any wait, and on the blocking
// thread while its blocking call runs. A task runs on one thread at a time, so its locals need no
// lock.
//
// Shutting an engine down stops its workers after the step they are running, lets the blocking
// calls in progress return, drops the ones not started, and frees the frames of every task that
// has not ended; whoever waits for such a task gets `EngineStopped`.
//
// A task spawned cancellable (`detail::spawn_cancellable`, what a `Race` runs its children as) can
// also be freed alone, on a live engine, by `detail::cancel_task`: every wake-up queued for it
// carries its `TaskLife`, so one that arrives after the cancel finds the task gone and touches
// nothing of it. Its awaitables must therefore be safe to free while suspended; all of this
// folder's are, except `DeadlineAwaiter` (asio_bridge.h).
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"

namespace orvex_engine {

class Engine;

// What waiting for a task answers when its engine stopped before the task ended, and what
// `switch_to` an engine that has stopped throws.
class EngineStopped : public std::runtime_error {
 public:
  EngineStopped() : std::runtime_error("orvex-engine: the engine stopped before the task ended") {}
};

using UnhandledHandler = std::function<void(std::exception_ptr)>;
// Run on a thread of an engine as it starts, with the thread's name.
using ThreadStart = std::function<void(std::string_view name)>;

namespace detail {

struct EngineAccess;
struct TimerBox;
struct RootPromise;
void destroy_timer(TimerBox* timer) noexcept;

// What lets a cancellable task be freed while wake-ups for it may be in flight on other threads.
// Every path that queues or runs a resumption of the task holds the life, taken while the task was
// known to be alive, and runs the resumption only when the task is neither cancelled nor gone.
struct TaskLife {
  std::mutex mu;
  // Under mu.
  bool cancelled = false;
  int active = 0;  // threads inside the frame (a step, or a blocking call from submit to resume)
  std::coroutine_handle<RootPromise> root;  // null once the frame is gone (or being freed)
};

// What the engine keeps for one spawned task: its locals, the engine it runs on, its place in
// that engine's list of live tasks, its timer (made by its first sleep) and, for a task spawned
// cancellable, its life (null for the others).
struct TaskContext {
  TaskContext() = default;
  TaskContext(const TaskContext&) = delete;
  TaskContext& operator=(const TaskContext&) = delete;
  ~TaskContext() {
    if (timer != nullptr) destroy_timer(timer);
  }

  Locals locals;
  Engine* engine = nullptr;
  std::coroutine_handle<> root;
  TaskContext* prev = nullptr;
  TaskContext* next = nullptr;
  bool listed = false;  // in its engine's list of live tasks
  TimerBox* timer = nullptr;
  std::shared_ptr<TaskLife> life;
};

// The task this thread is running now, or null.
extern constinit thread_local TaskContext* running;
// The engine whose worker this thread is, or null.
extern constinit thread_local Engine* current_engine;

[[noreturn]] void not_in_task() noexcept;
[[noreturn]] void waits_on_engine_thread(const char* what) noexcept;

inline TaskContext& running_task() noexcept {
  TaskContext* task = running;
  if (task == nullptr) not_in_task();
  return *task;
}

// Queues `handle` (a coroutine of `task`) to resume on `engine`'s workers with the task bound.
// Reads nothing from `task` before it runs. `life` is the task's own (`task->life`, taken while
// the task is known to be alive): with one, the resumption is dropped should the task be
// cancelled or gone by then.
void post_resume(Engine& engine, TaskContext* task, std::coroutine_handle<> handle,
                 std::shared_ptr<TaskLife> life) noexcept;

// Resumes `handle` (a coroutine of `task`) after an outside completion, such as an Asio handler:
// on the calling thread when it is a worker of the task's engine, else queued on that engine.
// `life` as for `post_resume`; with one, nothing of `task` is read unless it is still alive.
void resume_completed(TaskContext* task, std::coroutine_handle<> handle, std::shared_ptr<TaskLife> life) noexcept;

// An engine's queue of work, held apart from the engine: a thread that picked a waiting task
// under some lock and wakes it after letting go holds the queue, so the wake stays safe even if
// the engine shuts down and is destroyed in between (the task is then freed, the wake never run).
struct EngineQueue;
std::shared_ptr<EngineQueue> queue_of(Engine& engine) noexcept;
void post_resume(EngineQueue& queue, TaskContext* task, std::coroutine_handle<> handle,
                 std::shared_ptr<TaskLife> life) noexcept;

// A waiting task picked under a lock, to be woken once the lock is released.
struct Wake {
  std::shared_ptr<EngineQueue> queue;
  TaskContext* task = nullptr;
  std::coroutine_handle<> handle;
  std::shared_ptr<TaskLife> life;  // the task's, when it was spawned cancellable

  // Under the lock that keeps the waiting task (and so its engine) alive.
  static Wake of(TaskContext& task, std::coroutine_handle<> handle) noexcept {
    return Wake{queue_of(*task.engine), &task, handle, task.life};
  }
  void post() const noexcept {
    if (queue != nullptr) post_resume(*queue, task, handle, life);
  }
};

// ---- spawning and joining ----

class JoinStateBase {
 public:
  JoinStateBase() = default;
  JoinStateBase(const JoinStateBase&) = delete;
  JoinStateBase& operator=(const JoinStateBase&) = delete;
  ~JoinStateBase();  // hands an exception nobody took to the engine's handler

  // The task ended (its value or `error` is in place); wakes whoever waits.
  void complete(Engine& engine);
  // The task's frame was freed before it ended.
  void abandon() noexcept;

  // For an awaiting task: false when the task has already ended (do not suspend), else the
  // waiter is registered and `registered` set before anyone can resume it.
  bool register_waiter(TaskContext& task, std::coroutine_handle<> handle, bool& registered);
  void forget_waiter() noexcept;
  // Blocks the calling plain thread until the task has ended.
  void wait();

  std::exception_ptr error;

 protected:
  void check_error() {
    observed_ = true;
    if (error) std::rethrow_exception(error);
  }

 private:
  enum class Phase : unsigned char { running, done, abandoned };

  Wake take_waiter() noexcept;  // under mu_

  std::mutex mu_;
  std::condition_variable ended_;
  Phase phase_ = Phase::running;
  bool observed_ = false;
  bool plain_waiting_ = false;
  TaskContext* waiter_ = nullptr;
  std::coroutine_handle<> waiter_handle_;
  std::shared_ptr<const UnhandledHandler> handler_;
};

template <class T>
class JoinState final : public JoinStateBase {
 public:
  T take() {
    check_error();
    return std::move(*value);
  }
  std::optional<T> value;
};

template <>
class JoinState<void> final : public JoinStateBase {
 public:
  void take() { check_error(); }
};

struct RootPromise;

struct RootTask {
  using promise_type = RootPromise;
  std::coroutine_handle<RootPromise> handle;
};

// Unlists the ended task from its engine, publishes its end and frees its frame.
void finish_task(std::coroutine_handle<RootPromise> root) noexcept;
// Lists the task on `engine` and queues its first step; frees it (abandoned) when the engine
// has stopped.
void start_task(Engine& engine, std::coroutine_handle<RootPromise> root);

// Cancels a task spawned with `spawn_cancellable`: from now on nothing resumes it. A task
// suspended at a wait is freed there before this returns (its frame destroyed with its locals
// bound); one in the middle of a step, or inside a blocking call, is freed by its own thread as
// soon as that step or call returns. A task that has ended (or was freed) is left as it is. Not
// for use from inside the task itself.
void cancel_task(TaskLife& life) noexcept;

struct RootPromise {
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<RootPromise> root) const noexcept { finish_task(root); }
    void await_resume() const noexcept {}
  };

  // Made from the coroutine's own parameters: keeps hold of the spawned task (a parameter).
  template <class T>
  RootPromise(JoinState<T>*, Task<T>& task) noexcept
      : child_(&task), free_child_([](void* t) noexcept { *static_cast<Task<T>*>(t) = Task<T>(); }) {}
  RootPromise(const RootPromise&) = delete;
  RootPromise& operator=(const RootPromise&) = delete;
  ~RootPromise() {
    // Parameters outlive the promise, but the spawned task's frame must go while the locals it
    // may touch (its guards put values back as they end) still exist.
    free_child_(child_);
    if (!finished && join) join->abandon();
  }

  RootTask get_return_object() noexcept {
    return RootTask{std::coroutine_handle<RootPromise>::from_promise(*this)};
  }
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void return_void() const noexcept {}
  void unhandled_exception() const noexcept { std::terminate(); }  // the body catches everything

  TaskContext context;
  std::shared_ptr<JoinStateBase> join;
  bool finished = false;

 private:
  void* child_;
  void (*free_child_)(void*) noexcept;
};

template <class T>
RootTask run_root(JoinState<T>* state, Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      state->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
}

// ---- awaitables ----

void start_sleep(TaskContext& task, std::coroutine_handle<> handle,
                 std::chrono::steady_clock::time_point deadline);
// Calls `fire` on one of `engine`'s threads once the system's monotonic time reaches `at`; never
// when the engine shuts down first. Nothing cancels it: `fire` checks whether it is still wanted.
void start_alarm(Engine& engine, std::chrono::steady_clock::time_point at, std::function<void()> fire);
// Moves the task onto `target` and queues it there; false (nothing changed) when `target` has
// stopped. Not for cancellable tasks: their life is tied to the engine they were spawned on.
bool move_task(TaskContext& task, Engine& target, std::coroutine_handle<> handle);

struct [[nodiscard]] SleepAwaiter {
  std::chrono::steady_clock::time_point deadline;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const { start_sleep(running_task(), handle, deadline); }
  void await_resume() const noexcept {}
};

struct [[nodiscard]] YieldAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const noexcept {
    TaskContext& task = running_task();
    post_resume(*task.engine, &task, handle, task.life);
  }
  void await_resume() const noexcept {}
};

struct [[nodiscard]] SwitchAwaiter {
  enum class Refusal : unsigned char { none, stopped, cancellable };
  Engine* target;
  Refusal refused = Refusal::none;
  bool await_ready() const noexcept;
  bool await_suspend(std::coroutine_handle<> handle) {
    TaskContext& task = running_task();
    if (task.life != nullptr) {
      refused = Refusal::cancellable;
      return false;
    }
    if (move_task(task, *target, handle)) return true;
    refused = Refusal::stopped;
    return false;
  }
  void await_resume() const;
};

// A call handed to the blocking pool; `run` calls it with the task's locals bound. A cancellable
// task counts as active (not to be freed) from the submit until the call's resumption is taken.
struct BlockingJob {
  void (*run)(BlockingJob*) noexcept = nullptr;
  BlockingJob* next = nullptr;
  TaskContext* task = nullptr;
  std::coroutine_handle<> handle;
};

void submit_blocking(BlockingJob& job);

template <class F, class R>
class [[nodiscard]] BlockingAwaiter : private BlockingJob {
 public:
  explicit BlockingAwaiter(F&& f) : f_(std::move(f)) {}
  explicit BlockingAwaiter(const F& f) : f_(f) {}
  BlockingAwaiter(const BlockingAwaiter&) = delete;
  BlockingAwaiter& operator=(const BlockingAwaiter&) = delete;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    task = &running_task();
    handle = awaiting;
    run = &invoke;
    submit_blocking(*this);
  }
  R await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return std::move(*result_);
    }
  }

 private:
  static void invoke(BlockingJob* job) noexcept {
    auto* self = static_cast<BlockingAwaiter*>(job);
    try {
      if constexpr (std::is_void_v<R>) {
        self->f_();
      } else {
        self->result_.emplace(self->f_());
      }
    } catch (...) {
      self->error_ = std::current_exception();
    }
  }

  struct Nothing {};
  F f_;
  [[no_unique_address]] std::conditional_t<std::is_void_v<R>, Nothing, std::optional<R>> result_;
  std::exception_ptr error_;
};

}  // namespace detail

// A pool of worker threads running tasks, with a blocking pool of its own.
class Engine {
 public:
  static constexpr std::size_t kDefaultBlockingThreads = 8;
  static constexpr std::size_t kDefaultMaxBlockingThreads = 512;
  static constexpr std::chrono::seconds kDefaultBlockingIdle{60};

  // Starts `threads` workers (at least one) and `blocking_threads` blocking threads (at least one).
  //
  // The blocking pool grows on demand: a call submitted while every blocking thread is busy gets a
  // new thread at once, until the pool has `max_blocking_threads` (taken as `blocking_threads`
  // when smaller); at that bound further calls wait, in the order submitted, for a thread to come
  // free. A thread left without a call for `blocking_idle` ends, but the pool never shrinks below
  // `blocking_threads`: that many stay whether idle or not (a floor, not a number of idle threads
  // kept in reserve). The bound is what keeps a flood of calls from starting a thread each; a
  // blocking call must still never wait for work that needs another blocking thread.
  //
  // `on_worker_start`, when given, runs on each thread of the engine as it starts (the workers,
  // "orvex-engine", and the blocking threads, "orvex-blocking"), with the thread's name, before the
  // thread runs any task or call: what a thread must set for itself (its scheduling class) is set
  // there. It must not throw.
  explicit Engine(std::size_t threads, std::size_t blocking_threads = kDefaultBlockingThreads,
                  std::size_t max_blocking_threads = kDefaultMaxBlockingThreads,
                  std::chrono::steady_clock::duration blocking_idle = kDefaultBlockingIdle,
                  ThreadStart on_worker_start = {});
  // Shuts down.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Stops the workers, waits for the blocking calls in progress, frees every task that has not
  // ended and refuses new ones. Returns once done; later calls return at once. Must not be called
  // from one of this engine's own threads.
  void shutdown();

  // Receives every exception that ends a task nobody takes it from: the handle was dropped
  // before the task ended, or after without the result being taken. It is called on the thread
  // that lets go last (the worker ending the task, or the one dropping the handle). An empty
  // function restores the default, which writes "orvex-engine: task ended by an exception: "
  // and the exception's what() to stderr.
  void set_unhandled(UnhandledHandler handler);

  // The engine of all background tasks of the process, installed at start-up; null before.
  static void install(Engine& engine) noexcept;
  static Engine* global() noexcept;
  // The engine whose worker is running the calling thread, or null.
  static Engine* current() noexcept;
  // Where detached work goes: the calling thread's engine, else the process's; null when neither.
  static Engine* current_or_global() noexcept {
    Engine* engine = current();
    return engine != nullptr ? engine : global();
  }

 private:
  friend struct detail::EngineAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

inline Engine* Engine::current() noexcept { return detail::current_engine; }

inline bool detail::SwitchAwaiter::await_ready() const noexcept { return Engine::current() == target; }

// The end of a spawned task: wait for it with `co_await std::move(handle)` from a task or with
// `get()` from a plain thread; each takes the value (or the exception) once. Dropping the handle
// detaches the task, which keeps running.
template <class T>
class JoinHandle {
 public:
  JoinHandle() noexcept = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) noexcept : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  // Blocks until the task ends and answers its value or rethrows its exception (`EngineStopped`
  // when the engine stopped first). Not for engine threads: it aborts there.
  T get() {
    if (Engine::current() != nullptr) detail::waits_on_engine_thread("JoinHandle::get()");
    auto state = std::move(state_);
    state->wait();
    return state->take();
  }

  auto operator co_await() && noexcept {
    struct [[nodiscard]] Awaiter {
      std::shared_ptr<detail::JoinState<T>> state;
      bool registered = false;

      Awaiter(std::shared_ptr<detail::JoinState<T>> s) noexcept : state(std::move(s)) {}
      Awaiter(const Awaiter&) = delete;
      Awaiter& operator=(const Awaiter&) = delete;
      ~Awaiter() {
        if (registered) state->forget_waiter();  // freed while waiting: the engine shut down
      }
      bool await_ready() const noexcept { return false; }
      bool await_suspend(std::coroutine_handle<> handle) {
        return state->register_waiter(detail::running_task(), handle, registered);
      }
      T await_resume() {
        registered = false;
        return state->take();
      }
    };
    return Awaiter(std::move(state_));
  }

  explicit operator bool() const noexcept { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<detail::JoinState<T>> state_;
};

namespace detail {

// The root of a new task running `task`, its end published to `state`.
template <class T>
std::coroutine_handle<RootPromise> rooted(const std::shared_ptr<JoinState<T>>& state, Task<T> task) {
  RootTask root = run_root<T>(state.get(), std::move(task));
  root.handle.promise().join = state;
  return root.handle;
}

// The root of a new task running `task` that `cancel_task(*life)` can free, and that life.
template <class T>
std::pair<std::coroutine_handle<RootPromise>, std::shared_ptr<TaskLife>> rooted_cancellable(Task<T> task) {
  const std::coroutine_handle<RootPromise> root = rooted(std::make_shared<JoinState<T>>(), std::move(task));
  auto life = std::make_shared<TaskLife>();
  root.promise().context.life = life;
  return {root, std::move(life)};
}

}  // namespace detail

// Runs `task` on `engine` as a task of its own, with fresh empty locals.
template <class T>
JoinHandle<T> spawn(Engine& engine, Task<T> task) {
  auto state = std::make_shared<detail::JoinState<T>>();
  detail::start_task(engine, detail::rooted(state, std::move(task)));
  return JoinHandle<T>(std::move(state));
}

namespace detail {

// Runs `task` on `engine` as a task that `cancel_task(*life)` can free while it waits; no one
// joins it (an exception it lets escape goes to the engine's handler). Copies nothing of the
// caller's locals.
template <class T>
std::shared_ptr<TaskLife> spawn_cancellable(Engine& engine, Task<T> task) {
  auto [root, life] = rooted_cancellable(std::move(task));
  start_task(engine, root);
  return life;
}

}  // namespace detail

// Runs `task` on `engine` and waits for it on the calling thread, which must not be an engine
// worker (it aborts there). For main() and tests.
template <class T>
T block_on(Engine& engine, Task<T> task) {
  if (Engine::current() != nullptr) detail::waits_on_engine_thread("block_on()");
  return spawn(engine, std::move(task)).get();
}

// ---- awaitables for tasks ----

inline detail::SleepAwaiter sleep_until(std::chrono::steady_clock::time_point deadline) noexcept {
  return detail::SleepAwaiter{deadline};
}

// A duration past the end of the clock sleeps until its end.
inline detail::SleepAwaiter sleep_for(std::chrono::steady_clock::duration duration) noexcept {
  using clock = std::chrono::steady_clock;
  const clock::time_point now = clock::now();
  if (duration > clock::time_point::max() - now) return detail::SleepAwaiter{clock::time_point::max()};
  return detail::SleepAwaiter{now + duration};
}

// Queues the task behind the work already waiting on its engine.
inline detail::YieldAwaiter yield() noexcept { return {}; }

// Continues the task on `engine`'s workers (at once when it already runs there). Throws
// `EngineStopped` when that engine has stopped, and std::logic_error from a cancellable task (a
// race's child), which stays on the engine it was spawned on.
inline detail::SwitchAwaiter switch_to(Engine& engine) noexcept { return detail::SwitchAwaiter{&engine}; }

// Runs `f()` on the engine's blocking pool, with the task's locals bound there, and continues the
// task on a worker with what `f` returned or threw.
template <class F>
auto blocking(F&& f) {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  static_assert(!std::is_reference_v<R>, "a blocking call returns a value, not a reference");
  return detail::BlockingAwaiter<Fn, R>(std::forward<F>(f));
}

// Waits for signals: those listed are caught from construction on (their default action no
// longer applies) and kept in the order they arrive until `co_await next()` takes them. One task
// waits on a waiter at a time; the waiter must not outlive its engine.
class SignalWaiter {
 public:
  // Throws std::system_error when a signal cannot be caught.
  SignalWaiter(Engine& engine, std::initializer_list<int> signals);
  ~SignalWaiter();
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

  struct [[nodiscard]] NextAwaiter {
    SignalWaiter* waiter;
    std::shared_ptr<int> signal;  // shared with the wait's handler, which may outlive this frame
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      signal = std::make_shared<int>(0);
      waiter->wait(detail::running_task(), handle, signal);
    }
    int await_resume() const noexcept { return *signal; }
  };

  // The number of the next signal.
  NextAwaiter next() noexcept { return NextAwaiter{this, nullptr}; }

 private:
  void wait(detail::TaskContext& task, std::coroutine_handle<> handle, const std::shared_ptr<int>& signal);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex_engine
