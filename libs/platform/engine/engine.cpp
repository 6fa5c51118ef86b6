#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/thread_runtime.h"

#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/engine/blocking_bound.h"
#include "libs/platform/engine/spin.h"

#include "libs/platform/thread/thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;

namespace orvex_engine {
namespace detail {

constinit thread_local TaskContext* running = nullptr;
constinit thread_local Engine* current_engine = nullptr;
// The engine whose worker this thread is; unlike `current_engine`, never a stand-in's.
constinit thread_local Engine* worker_engine = nullptr;

// A spinning worker's offer to take the next resumption straight from the thread that posts it.
// Posted through the io_context, a resumption also wakes a parked worker whenever one is parked,
// though a spinning one takes it first: the futex wake-up costs the poster, and the woken worker
// is often put on the poster's own core and runs before it. A resumption handed to an open offer
// touches neither. The offer is open only while its worker spins between polls (never while it
// runs a handler), so what it takes runs at once. Either side ends an open offer with one
// exchange: the poster claims it (then fills it), or the worker closes it (then it runs what was
// filled, if the poster came first).
// One cache line each, so that a worker's spin reads only its own.
struct alignas(64) Offer {
  static constexpr int kClosed = 0;
  static constexpr int kOpen = 1;
  static constexpr int kClaimed = 2;
  static constexpr int kFilled = 3;

  std::atomic<int> state{kClosed};
  // Written by the poster between its claim and `kFilled`, then read by the worker.
  TaskContext* task = nullptr;
  std::coroutine_handle<> handle;
  std::shared_ptr<TaskLife> life;
  bool counted = false;
};

struct EngineQueue {
  explicit EngineQueue(int concurrency)
      : io(concurrency), offers(std::make_unique<Offer[]>(static_cast<std::size_t>(concurrency))),
        offer_count(static_cast<std::size_t>(concurrency)) {}
  asio::io_context io;
  std::unique_ptr<Offer[]> offers;  // one per worker
  std::size_t offer_count;
  alignas(64) std::atomic<int> open{0};  // how many offers are open, a hint that spares posters the scan
  // Resumptions posted from outside the engine into the io_context and not yet started. While any
  // is queued, later ones queue behind it rather than go to an offer, so that what one thread
  // posts starts in the order it posted it.
  alignas(64) std::atomic<int> queued{0};

  // Hands the resumption to an open offer; false when none was open.
  bool offer(TaskContext* task, std::coroutine_handle<> handle, std::shared_ptr<TaskLife>& life, bool counted) noexcept {
    if (open.load(std::memory_order_acquire) <= 0) return false;
    for (std::size_t i = 0; i < offer_count; ++i) {
      Offer& offer = offers[i];
      int expected = Offer::kOpen;
      if (!offer.state.compare_exchange_strong(expected, Offer::kClaimed, std::memory_order_acquire)) continue;
      offer.task = task;
      offer.handle = handle;
      offer.life = std::move(life);
      offer.counted = counted;
      offer.state.store(Offer::kFilled, std::memory_order_release);
      return true;
    }
    return false;
  }
};

namespace {

// Resumes `handle` of `task` through the task's life, when it has one: dropped when the task is
// cancelled or gone; else the thread counts as inside the frame until the step ends. `counted`:
// the resumption of a blocking call, counted inside since its submit.
void resume_guarded(TaskContext* task, std::coroutine_handle<> handle, TaskLife* life, bool counted) noexcept;

// The queue of the engine whose worker this thread is, or null.
constinit thread_local EngineQueue* worker_queue = nullptr;

// A worker's own posts still go through the io_context: it, or a worker it wakes, takes them
// there, and handing them to another spinning worker instead moved the task to another core for
// nothing (a yield's round trip took 2.7 times as long).
void post_guarded(EngineQueue& queue, TaskContext* task, std::coroutine_handle<> handle,
                  std::shared_ptr<TaskLife> life, bool counted) noexcept {
  if (worker_queue == &queue) {
    asio::post(queue.io, [task, handle, life = std::move(life), counted] {
      resume_guarded(task, handle, life.get(), counted);
    });
    return;
  }
  if (queue.queued.load(std::memory_order_acquire) == 0 && queue.offer(task, handle, life, counted)) return;
  queue.queued.fetch_add(1, std::memory_order_acq_rel);
  asio::post(queue.io, [&queue, task, handle, life = std::move(life), counted] {
    queue.queued.fetch_sub(1, std::memory_order_acq_rel);
    resume_guarded(task, handle, life.get(), counted);
  });
}

}  // namespace

namespace {

// The engine whose blocking pool this thread belongs to, or null.
constinit thread_local Engine* blocking_engine = nullptr;

std::atomic<Engine*> global_engine{nullptr};

void resume_here(TaskContext* task, std::coroutine_handle<> handle) noexcept {
  LocalsBinding locals(&task->locals);
  TaskContext* previous = std::exchange(running, task);
  handle.resume();  // may end the task and free `task`
  running = previous;
}

// A thread left the frame of a cancellable task: the last to leave a cancelled one frees it.
void leave(TaskLife& life) noexcept;

// Resumes `handle` of `task` through the task's life, when it has one: dropped when the task is
// cancelled or gone; else the thread counts as inside the frame until the step ends. `counted`:
// the resumption of a blocking call, counted inside since its submit.
void resume_guarded(TaskContext* task, std::coroutine_handle<> handle, TaskLife* life, bool counted) noexcept {
  if (life == nullptr) {
    resume_here(task, handle);
    return;
  }
  bool resume = false;
  {
    std::lock_guard lock(life->mu);
    if (!life->cancelled && life->root) {
      if (!counted) ++life->active;
      resume = true;
    } else if (!counted) {
      return;  // nothing of the task is touched
    }
  }
  if (resume) resume_here(task, handle);
  leave(*life);
}


void write_unhandled(std::exception_ptr error) {
  std::string line = "orvex-engine: task ended by an exception: ";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    line.append(e.what());
  } catch (...) {
    line.append("(not a std::exception)");
  }
  line.push_back('\n');
  std::fputs(line.c_str(), stderr);
}

void report(const std::shared_ptr<const UnhandledHandler>& handler, std::exception_ptr error) noexcept {
  try {
    if (handler != nullptr) {
      (*handler)(error);
    } else {
      write_unhandled(error);
    }
  } catch (...) {
    std::fputs("orvex-engine: the handler of task exceptions threw\n", stderr);
  }
}

// How often a spinning worker polls the io_context: each poll takes the io_context's lock, which
// the threads posting work need too. Every 3 µs keeps a channel between two tasks at its rate
// with four workers spinning (looked at every pause, half of it), while a hand-off still costs a
// fraction of a wake-up.
constexpr std::chrono::nanoseconds kWorkerLookEvery = std::chrono::microseconds(3);

// Threads for blocking calls. A job waiting here belongs to a suspended task, so the queue is a
// list threaded through the jobs themselves.
//
// The pool starts `floor` threads, and one more, at once, for a job submitted while more jobs are
// queued than threads wait idle, until it has `bound`; beyond that jobs wait in the queue. A thread
// that waits `idle` without a job ends, unless that would leave fewer than `floor`. A new thread
// is started under the pool's lock and takes the lock before it looks at the pool, so its handle
// is in place before it can end. A thread that ends cannot join itself: it parks its handle in
// `left_` and joins those parked before it (which have let go of the pool and are only returning),
// so the handles of ended threads do not pile up; `stop` joins whatever is left.
class BlockingPool {
 public:
  // Throws what std::thread throws when the first threads cannot be made.
  void start(Engine& owner, std::size_t floor, std::size_t bound, std::chrono::steady_clock::duration idle,
             ThreadStart on_start) {
    owner_ = &owner;
    on_start_ = std::move(on_start);
    floor_ = floor;
    bound_ = std::max(bound, floor);
    idle_ = idle;
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < floor; ++i) add_thread();
  }

  std::size_t bound() const noexcept { return bound_; }

  void submit(BlockingJob& job) {
    std::lock_guard lock(mu_);
    if (stopping_) return;  // shutting down: the task is freed with the others
    job.next = nullptr;
    *tail_ = &job;
    tail_ = &job.next;
    ++queued_;
    if (queued_ > waiting_ && count_ < bound_) {
      try {
        add_thread();
        return;
      } catch (...) {
        // No thread can be made now: the job waits for one of those running, as at the bound.
      }
    }
    ready_.notify_one();
  }

  // Drops the calls not started and waits for the ones in progress.
  void stop() {
    std::list<std::thread> all;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      head_ = nullptr;
      tail_ = &head_;
      queued_ = 0;
      all.splice(all.end(), threads_);
      all.splice(all.end(), left_);
      ready_.notify_all();
    }
    for (std::thread& t : all) t.join();
  }

 private:
  using Handle = std::list<std::thread>::iterator;

  // Under mu_.
  void add_thread() {
    const Handle self = threads_.emplace(threads_.end());
    try {
      *self = orvex_thread::start("orvex-blocking", [this, self] {  // named before start-up returns
        if (on_start_) on_start_("orvex-blocking");
        run(self);
      });
    } catch (...) {
      threads_.erase(self);
      throw;
    }
    ++count_;
  }

  // Under `lock`: waits for a job or the stop. False when the idle time passed without either and
  // this thread may end.
  bool wait_for_work(std::unique_lock<std::mutex>& lock) {
    using clock = std::chrono::steady_clock;
    const auto ready = [&] { return stopping_ || head_ != nullptr; };
    const clock::time_point now = clock::now();
    ++waiting_;
    bool woken = true;
    if (count_ <= floor_ || idle_ > clock::time_point::max() - now) {
      ready_.wait(lock, ready);
    } else {
      woken = ready_.wait_until(lock, now + idle_, ready);
    }
    --waiting_;
    // The count may have fallen to the floor while this thread waited.
    return woken || count_ <= floor_;
  }

  // Under `lock`, not stopping: takes this thread out of the pool and joins the threads that
  // ended before it.
  void leave(Handle self, std::unique_lock<std::mutex>& lock) {
    --count_;
    std::list<std::thread> ended;
    ended.splice(ended.end(), left_);
    left_.splice(left_.end(), threads_, self);
    lock.unlock();
    for (std::thread& t : ended) t.join();
  }

  void run(Handle self) {
    blocking_engine = owner_;
    std::unique_lock lock(mu_);
    for (;;) {
      if (stopping_) return;  // `self` may already be in stop's hands
      if (head_ == nullptr) {
        if (!wait_for_work(lock)) {
          leave(self, lock);
          return;
        }
        continue;
      }
      BlockingJob* job = head_;
      head_ = job->next;
      if (head_ == nullptr) tail_ = &head_;
      --queued_;
      lock.unlock();
      // A cancellable task counts as active from the submit on, so it is alive here.
      TaskContext* task = job->task;
      const std::coroutine_handle<> handle = job->handle;
      std::shared_ptr<TaskLife> life = task->life;
      {
        LocalsBinding locals(&task->locals);
        job->run(job);
      }
      // `job` lives in the task's frame: not touched again. The resumption ends the count.
      post_guarded(*queue_of(*owner_), task, handle, std::move(life), true);
      lock.lock();
    }
  }

  Engine* owner_ = nullptr;
  ThreadStart on_start_;  // set before the first thread starts, then only read
  std::size_t floor_ = 1;
  std::size_t bound_ = 1;
  std::chrono::steady_clock::duration idle_{};

  std::mutex mu_;
  std::condition_variable ready_;
  // Under mu_.
  BlockingJob* head_ = nullptr;
  BlockingJob** tail_ = &head_;
  std::size_t queued_ = 0;   // jobs in the queue
  std::size_t waiting_ = 0;  // threads waiting for a job
  std::size_t count_ = 0;    // threads in the pool (started, not ended)
  bool stopping_ = false;
  std::list<std::thread> threads_;  // the handles of the threads in the pool
  std::list<std::thread> left_;     // the handles of ended threads, to be joined
};

}  // namespace

struct TimerBox {
  explicit TimerBox(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
};

void destroy_timer(TimerBox* timer) noexcept { delete timer; }

[[noreturn]] void not_in_task() noexcept {
  std::fputs("orvex-engine: a task's awaitable was awaited outside a task running on an engine\n", stderr);
  std::abort();
}

[[noreturn]] void waits_on_engine_thread(const char* what) noexcept {
  std::fprintf(stderr, "orvex-engine: %s called on an engine worker, which must never block; await instead\n",
               what);
  std::abort();
}

struct EngineAccess {
  static Engine::Impl& impl(Engine& engine) noexcept { return *engine.impl_; }
  static const Engine::Impl& impl(const Engine& engine) noexcept { return *engine.impl_; }
};

}  // namespace detail

struct Engine::Impl {
  Impl(Engine& owner_engine, std::size_t threads)
      : owner(owner_engine),
        queue(std::make_shared<detail::EngineQueue>(static_cast<int>(threads))),
        io(queue->io),
        work(io.get_executor()),
        signal_service(io) {}

  // Under tasks_mu.
  void link(detail::TaskContext& task) noexcept {
    task.listed = true;
    task.prev = nullptr;
    task.next = tasks;
    if (tasks != nullptr) tasks->prev = &task;
    tasks = &task;
  }
  void unlink(detail::TaskContext& task) noexcept {
    if (task.prev != nullptr) {
      task.prev->next = task.next;
    } else {
      tasks = task.next;
    }
    if (task.next != nullptr) task.next->prev = task.prev;
    task.prev = task.next = nullptr;
    task.listed = false;
  }

  std::shared_ptr<const UnhandledHandler> unhandled() {
    std::lock_guard lock(handler_mu);
    return handler;
  }

  void run_worker(std::size_t index) {
    detail::current_engine = &owner;
    detail::worker_engine = &owner;
    detail::worker_queue = queue.get();
    for (;;) {
      try {
        run_handlers(queue->offers[index]);
        return;
      } catch (...) {
        detail::report(unhandled(), std::current_exception());
      }
    }
  }

  // Runs handlers until the io_context stops. A worker that has run out of them keeps polling
  // (handlers queued, then the reactor without waiting) for a short while before it parks in
  // `run_one`, so that work handed over by a thread that is still running (the reply to a request
  // this worker just sent on, a resumption from an isolate or a blocking thread) finds it awake
  // rather than paying a wake-up. How long is learnt (`SpinBudget`): a worker at rest, or on a
  // machine without a core to spare, sleeps at once as before. Between its polls the worker's
  // offer is open (`Offer`): a resumption posted meanwhile is handed to it directly.
  void run_handlers(detail::Offer& offer) {
    SpinBudget spin;
    for (;;) {
      // Work already queued (a post of this worker's own) is taken first, with no offer opened.
      if (io.poll_one() > 0) {
        spin.found();
        continue;
      }
      open_offer(offer);
      bool handed = false;
      const bool found = spin_until(
          [&offer] { return offer.state.load(std::memory_order_acquire) != detail::Offer::kOpen; },
          [this, &offer, &handed] {
            handed = !close_offer(offer);
            if (handed || io.poll_one() > 0) return true;
            open_offer(offer);
            return false;
          },
          spin.budget(), detail::kWorkerLookEvery);
      if (!handed) handed = !close_offer(offer);
      if (handed) run_offered(offer);
      if (found || handed) {
        spin.found();
        continue;
      }
      if (io.stopped()) return;
      const auto parked_at = std::chrono::steady_clock::now();
      if (io.run_one() == 0) return;  // stopped
      spin.parked(std::chrono::steady_clock::now() - parked_at);
    }
  }

  // Opens a closed offer.
  void open_offer(detail::Offer& offer) noexcept {
    if (offer.state.load(std::memory_order_relaxed) != detail::Offer::kClosed) return;
    queue->open.fetch_add(1, std::memory_order_relaxed);
    offer.state.store(detail::Offer::kOpen, std::memory_order_release);
  }
  // Closes the offer; false when a poster claimed it first (then it waits until the poster has
  // filled it). A closed offer stays closed.
  bool close_offer(detail::Offer& offer) noexcept {
    int expected = detail::Offer::kOpen;
    if (offer.state.compare_exchange_strong(expected, detail::Offer::kClosed, std::memory_order_acq_rel)) {
      queue->open.fetch_sub(1, std::memory_order_relaxed);
      return true;
    }
    if (expected == detail::Offer::kClosed) return true;
    queue->open.fetch_sub(1, std::memory_order_relaxed);
    while (offer.state.load(std::memory_order_acquire) != detail::Offer::kFilled) cpu_relax();
    return false;
  }
  // Runs what a poster handed to the filled offer, then closes it; after a stop it is dropped
  // unrun, as a handler still queued in the io_context is.
  void run_offered(detail::Offer& offer) noexcept {
    detail::TaskContext* task = std::exchange(offer.task, nullptr);
    const std::coroutine_handle<> handle = std::exchange(offer.handle, {});
    const std::shared_ptr<detail::TaskLife> life = std::move(offer.life);
    const bool counted = offer.counted;
    offer.state.store(detail::Offer::kClosed, std::memory_order_relaxed);
    if (io.stopped()) return;
    detail::resume_guarded(task, handle, life.get(), counted);
  }

  Engine& owner;
  std::shared_ptr<detail::EngineQueue> queue;  // outlives the engine while a late wake holds it
  asio::io_context& io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // Asio makes an io_context's signal service with its first signal_set. Two sets made at once on
  // two threads would each make one, and the one thrown away unregisters the signal pipe from the
  // reactor as it goes, after which no signal reaches any set. Making the service here, before any
  // task runs, leaves every later set to share it.
  asio::signal_set signal_service;
  std::vector<std::thread> workers;
  detail::BlockingPool pool;

  std::mutex tasks_mu;
  detail::TaskContext* tasks = nullptr;  // every task spawned here (or moved here) that has not ended
  bool accepting = true;
  // Cancelled tasks taken off the list whose frames are being freed; shutdown waits for them.
  int freeing = 0;
  // First steps running on threads of their own (`spawn_here`); shutdown waits for them too.
  int stepping_here = 0;
  std::condition_variable freed;

  std::mutex handler_mu;
  std::shared_ptr<const UnhandledHandler> handler;  // null: the default

  std::mutex shutdown_mu;
  bool shut_down = false;
};

Engine::Engine(std::size_t threads, std::size_t blocking_threads, std::size_t max_blocking_threads,
               std::chrono::steady_clock::duration blocking_idle, ThreadStart on_worker_start)
    : impl_(std::make_unique<Impl>(*this, std::max<std::size_t>(threads, 1))) {
  threads = std::max<std::size_t>(threads, 1);
  blocking_threads = std::max<std::size_t>(blocking_threads, 1);
  try {
    impl_->pool.start(*this, blocking_threads, max_blocking_threads, blocking_idle, on_worker_start);
    impl_->workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      impl_->workers.push_back(orvex_thread::start("orvex-engine", [impl = impl_.get(), on_worker_start, i] {
        if (on_worker_start) on_worker_start("orvex-engine");
        impl->run_worker(i);
      }));
    }
  } catch (...) {
    shutdown();
    throw;
  }
}

Engine::~Engine() {
  shutdown();
  Engine* self = this;
  detail::global_engine.compare_exchange_strong(self, nullptr);
}

void Engine::shutdown() {
  if (detail::current_engine == this || detail::blocking_engine == this) {
    std::fputs("orvex-engine: shutdown() called on one of the engine's own threads\n", stderr);
    std::abort();
  }
  Impl& impl = *impl_;
  std::lock_guard once(impl.shutdown_mu);
  if (impl.shut_down) return;
  {
    std::lock_guard lock(impl.tasks_mu);
    impl.accepting = false;
  }
  impl.work.reset();
  impl.io.stop();
  for (std::thread& t : impl.workers) t.join();
  impl.workers.clear();
  impl.pool.stop();
  {
    std::unique_lock lock(impl.tasks_mu);
    impl.freed.wait(lock, [&] { return impl.stepping_here == 0; });
  }
  // Nothing runs the tasks any more: free the frames of those that have not ended. Handlers still
  // queued for them are destroyed, never run, with the io_context.
  for (;;) {
    detail::TaskContext* task;
    {
      std::lock_guard lock(impl.tasks_mu);
      task = impl.tasks;
      if (task == nullptr) break;
      impl.unlink(*task);
    }
    if (task->life != nullptr) {
      // A cancel from a thread of another engine may have taken the frame first: it frees it.
      std::lock_guard lock(task->life->mu);
      if (!std::exchange(task->life->root, {})) continue;
    }
    LocalsBinding locals(&task->locals);  // destructors in the frame see the task's locals
    task->root.destroy();
  }
  {
    std::unique_lock lock(impl.tasks_mu);
    impl.freed.wait(lock, [&] { return impl.freeing == 0; });
  }
  impl.shut_down = true;
}

void Engine::set_unhandled(UnhandledHandler handler) {
  auto shared = handler ? std::make_shared<const UnhandledHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(impl_->handler_mu);
  impl_->handler = std::move(shared);
}

std::size_t blocking_bound(const Engine& engine) noexcept {
  return detail::EngineAccess::impl(engine).pool.bound();
}

void Engine::install(Engine& engine) noexcept { detail::global_engine.store(&engine, std::memory_order_release); }

Engine* Engine::global() noexcept { return detail::global_engine.load(std::memory_order_acquire); }

Engine* runtime_of_thread() noexcept {
  return detail::current_engine != nullptr ? detail::current_engine : detail::blocking_engine;
}

namespace detail {

namespace {


// Under life.mu, with nobody inside the frame: takes the frame of a cancelled task off its engine
// and counts it as being freed there.
std::coroutine_handle<RootPromise> take_frame(TaskLife& life) noexcept {
  std::coroutine_handle<RootPromise> root = std::exchange(life.root, {});
  TaskContext& task = root.promise().context;
  auto& impl = EngineAccess::impl(*task.engine);
  std::lock_guard lock(impl.tasks_mu);
  if (task.listed) impl.unlink(task);
  ++impl.freeing;
  return root;
}

// Frees a frame taken by `take_frame`, as a shutdown does.
void free_taken(std::coroutine_handle<RootPromise> root) noexcept {
  TaskContext& task = root.promise().context;
  auto& impl = EngineAccess::impl(*task.engine);
  {
    LocalsBinding locals(&task.locals);  // destructors in the frame see the task's locals
    root.destroy();
  }
  std::lock_guard lock(impl.tasks_mu);
  if (--impl.freeing == 0) impl.freed.notify_all();
}

void leave(TaskLife& life) noexcept {
  std::coroutine_handle<RootPromise> root;
  {
    std::lock_guard lock(life.mu);
    if (--life.active > 0 || !life.cancelled || !life.root) return;
    root = take_frame(life);
  }
  free_taken(root);
}

}  // namespace

void cancel_task(TaskLife& life) noexcept {
  std::coroutine_handle<RootPromise> root;
  {
    std::lock_guard lock(life.mu);
    life.cancelled = true;
    if (life.active > 0 || !life.root) return;  // the thread inside frees it as it leaves
    root = take_frame(life);
  }
  free_taken(root);
}

void post_resume(Engine& engine, TaskContext* task, std::coroutine_handle<> handle,
                 std::shared_ptr<TaskLife> life) noexcept {
  post_guarded(*EngineAccess::impl(engine).queue, task, handle, std::move(life), false);
}

std::shared_ptr<EngineQueue> queue_of(Engine& engine) noexcept { return EngineAccess::impl(engine).queue; }

void post_resume(EngineQueue& queue, TaskContext* task, std::coroutine_handle<> handle,
                 std::shared_ptr<TaskLife> life) noexcept {
  post_guarded(queue, task, handle, std::move(life), false);
}

namespace {

// Lists the task on its engine; false (the frame freed, whoever waits gets EngineStopped) when the
// engine has stopped. `here`: its first step is about to run on the calling thread.
bool list_task(Engine& engine, std::coroutine_handle<RootPromise> root, bool here) {
  TaskContext& task = root.promise().context;
  task.engine = &engine;
  task.root = root;
  if (task.life != nullptr) task.life->root = root;  // not yet shared with any other thread
  auto& impl = EngineAccess::impl(engine);
  bool accepted;
  {
    std::lock_guard lock(impl.tasks_mu);
    accepted = impl.accepting;
    if (accepted) impl.link(task);
    if (accepted && here) ++impl.stepping_here;
  }
  if (!accepted) {
    if (task.life != nullptr) task.life->root = {};
    root.destroy();  // never started
  }
  return accepted;
}

}  // namespace

void start_task(Engine& engine, std::coroutine_handle<RootPromise> root) {
  if (!list_task(engine, root, false)) return;
  // Should the engine stop before this runs, the frame is freed by the shutdown and the queued
  // step is destroyed unrun.
  TaskContext& task = root.promise().context;
  post_resume(engine, &task, root, task.life);
}

bool on_worker_of(const Engine& engine) noexcept { return worker_engine == &engine; }

void start_task_here(Engine& engine, std::coroutine_handle<RootPromise> root) {
  if (!list_task(engine, root, true)) return;
  // Listed, the task is the engine's: a shutdown that comes while the step runs waits for it, as
  // for a worker's step, before it frees the frames left. For the step this thread stands in for
  // one of the engine's workers (`Engine::current`), as the step's code may take it to be.
  // A cancellable task's step counts as inside its frame, so that a cancel meanwhile waits for
  // the step to end before the frame goes.
  TaskContext& context = root.promise().context;
  const std::shared_ptr<TaskLife> life = context.life;
  Engine* const was = std::exchange(current_engine, &engine);
  resume_guarded(&context, root, life.get(), false);
  current_engine = was;
  auto& impl = EngineAccess::impl(engine);
  const std::lock_guard lock(impl.tasks_mu);
  if (--impl.stepping_here == 0) impl.freed.notify_all();
}

void finish_task(std::coroutine_handle<RootPromise> root) noexcept {
  RootPromise& promise = root.promise();
  promise.finished = true;
  Engine& engine = *promise.context.engine;
  promise.join->complete(engine);
  if (promise.context.life != nullptr) {
    // From here on a cancel, or a resumption still in flight, finds the frame gone.
    std::lock_guard lock(promise.context.life->mu);
    promise.context.life->root = {};
  }
  auto& impl = EngineAccess::impl(engine);
  {
    std::lock_guard lock(impl.tasks_mu);
    impl.unlink(promise.context);
  }
  root.destroy();
}

JoinStateBase::~JoinStateBase() {
  if (phase_ == Phase::done && error && !observed_) report(handler_, error);
}

void JoinStateBase::complete(Engine& engine) {
  std::shared_ptr<const UnhandledHandler> handler;
  if (error) handler = EngineAccess::impl(engine).unhandled();
  Wake wake;
  {
    std::lock_guard lock(mu_);
    phase_ = Phase::done;
    handler_ = std::move(handler);
    wake = take_waiter();
    if (plain_waiting_) ended_.notify_all();
  }
  wake.post();
}

Wake JoinStateBase::take_waiter() noexcept {
  TaskContext* waiter = std::exchange(waiter_, nullptr);
  return waiter != nullptr ? Wake::of(*waiter, waiter_handle_) : Wake{};
}

void JoinStateBase::abandon() noexcept {
  Wake wake;
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::running) return;
    phase_ = Phase::abandoned;
    error = std::make_exception_ptr(EngineStopped());
    wake = take_waiter();
    if (plain_waiting_) ended_.notify_all();
  }
  wake.post();
}

bool JoinStateBase::register_waiter(TaskContext& task, std::coroutine_handle<> handle, bool& registered) {
  std::lock_guard lock(mu_);
  if (phase_ != Phase::running) return false;
  waiter_ = &task;
  waiter_handle_ = handle;
  registered = true;
  return true;
}

void JoinStateBase::forget_waiter() noexcept {
  std::lock_guard lock(mu_);
  waiter_ = nullptr;
}

void JoinStateBase::wait() {
  std::unique_lock lock(mu_);
  plain_waiting_ = true;
  ended_.wait(lock, [&] { return phase_ != Phase::running; });
}

void start_sleep(TaskContext& task, std::coroutine_handle<> handle, std::chrono::steady_clock::time_point deadline) {
  if (task.timer == nullptr) task.timer = new TimerBox(EngineAccess::impl(*task.engine).io);
  asio::steady_timer& timer = task.timer->timer;
  timer.expires_at(deadline);
  timer.async_wait([t = &task, handle, life = task.life](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;  // the task is being freed
    resume_guarded(t, handle, life.get(), false);
  });
}

void start_alarm(Engine& engine, std::chrono::steady_clock::time_point at, std::function<void()> fire) {
  auto timer = std::make_shared<asio::steady_timer>(EngineAccess::impl(engine).io, at);
  asio::steady_timer& waiting = *timer;
  waiting.async_wait([timer = std::move(timer), fire = std::move(fire)](const boost::system::error_code& ec) {
    if (!ec) fire();
  });
}

bool move_task(TaskContext& task, Engine& target, std::coroutine_handle<> handle) {
  if (task.life != nullptr) return false;
  Engine& from = *task.engine;
  if (&from == &target) {
    post_resume(target, &task, handle, nullptr);
    return true;
  }
  auto& from_impl = EngineAccess::impl(from);
  auto& target_impl = EngineAccess::impl(target);
  {
    std::lock_guard lock(from_impl.tasks_mu);
    from_impl.unlink(task);
  }
  {
    std::lock_guard lock(target_impl.tasks_mu);
    if (target_impl.accepting) {
      if (task.timer != nullptr) {  // bound to the old engine's io_context
        destroy_timer(task.timer);
        task.timer = nullptr;
      }
      task.engine = &target;
      target_impl.link(task);
      // Under the lock: the target cannot free the task before it is queued.
      post_resume(target, &task, handle, nullptr);
      return true;
    }
  }
  // This worker of `from` is running the task, so `from` cannot have freed its tasks yet.
  std::lock_guard lock(from_impl.tasks_mu);
  from_impl.link(task);
  return false;
}

void submit_blocking(BlockingJob& job) {
  if (TaskLife* life = job.task->life.get()) {
    std::lock_guard lock(life->mu);
    ++life->active;  // until the call's resumption is taken
  }
  EngineAccess::impl(*job.task->engine).pool.submit(job);
}

void resume_completed(TaskContext* task, std::coroutine_handle<> handle, std::shared_ptr<TaskLife> life) noexcept {
  if (life == nullptr) {
    if (current_engine == task->engine) {
      resume_here(task, handle);
    } else {
      post_resume(*task->engine, task, handle, nullptr);
    }
    return;
  }
  Engine* engine;
  {
    std::lock_guard lock(life->mu);
    if (life->cancelled || !life->root) return;
    engine = task->engine;  // alive: the frame cannot be freed while the lock is held
    if (current_engine == engine) ++life->active;
  }
  if (current_engine != engine) {
    post_resume(*engine, task, handle, std::move(life));
    return;
  }
  resume_here(task, handle);
  leave(*life);
}

void SwitchAwaiter::await_resume() const {
  if (refused == Refusal::stopped) throw EngineStopped();
  if (refused == Refusal::cancellable) {
    throw std::logic_error("orvex-engine: a cancellable task (a race's child) cannot switch engines");
  }
}

}  // namespace detail

asio::io_context& io_of(Engine& engine) noexcept { return detail::EngineAccess::impl(engine).io; }

struct SignalWaiter::Impl {
  explicit Impl(Engine& engine) : set(detail::EngineAccess::impl(engine).io) {}
  asio::signal_set set;
};

SignalWaiter::SignalWaiter(Engine& engine, std::initializer_list<int> signals)
    : impl_(std::make_unique<Impl>(engine)) {
  for (int signal : signals) {
    boost::system::error_code ec;
    impl_->set.add(signal, ec);
    if (ec) {
      std::string what = "orvex-engine: cannot catch signal ";
      what.append(std::to_string(signal));
      throw std::system_error(std::error_code(ec), what);
    }
  }
}

SignalWaiter::~SignalWaiter() = default;

void SignalWaiter::wait(detail::TaskContext& task, std::coroutine_handle<> handle,
                        const std::shared_ptr<int>& signal) {
  // The number goes into a box shared with the awaiter, not into the awaiting frame, which a
  // cancel may free while a caught signal's handler is already queued.
  impl_->set.async_wait([t = &task, handle, signal, life = task.life](const boost::system::error_code& ec, int number) {
    if (ec) return;  // the waiter or the task is being freed
    *signal = number;
    detail::resume_completed(t, handle, life);
  });
}

}  // namespace orvex_engine
