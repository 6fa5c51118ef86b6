#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/thread_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/spawn_here.h"
#include "libs/platform/engine/spin.h"
#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TaskLocal<std::string> tag;

std::string seen() {
  const std::string* value = tag.get();
  return value != nullptr ? *value : "<none>";
}

std::map<std::string, int> thread_names() {
  std::map<std::string, int> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  return names;
}

std::string own_thread_name() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(EngineTest, ThreadsAreNamed) {
  const std::map<std::string, int> before = thread_names();
  Engine engine(3, 2);
  std::map<std::string, int> names = thread_names();
  EXPECT_EQ(names["orvex-engine"] - (before.contains("orvex-engine") ? before.at("orvex-engine") : 0), 3);
  EXPECT_EQ(names["orvex-blocking"] - (before.contains("orvex-blocking") ? before.at("orvex-blocking") : 0), 2);
}

// The start hook runs on every worker, under the worker's name, before the worker takes any
// task, and on no blocking thread: every task, wherever it runs, finds its thread already started.
// The start hook runs on every thread of the engine, workers and blocking threads, before the
// thread runs anything.
TEST(EngineTest, TheStartHookRunsOnEachThreadBeforeItsFirstTask) {
  std::mutex mu;
  std::map<std::thread::id, std::string> started;
  Engine engine(3, 2, 2, Engine::kDefaultBlockingIdle, [&](std::string_view name) {
    std::lock_guard lock(mu);
    started.emplace(std::this_thread::get_id(), name);
  });
  const auto hooked_as = [&]() -> std::string {
    std::lock_guard lock(mu);
    const auto it = started.find(std::this_thread::get_id());
    return it != started.end() ? it->second : "not hooked";
  };
  for (int i = 0; i < 64; ++i) {
    const auto [worker, blocking_thread] = block_on(engine, [&]() -> Task<std::pair<std::string, std::string>> {
      std::string here = hooked_as();
      std::string there = co_await blocking(hooked_as);
      co_return std::pair{std::move(here), std::move(there)};
    }());
    ASSERT_EQ(worker, "orvex-engine");
    ASSERT_EQ(blocking_thread, "orvex-blocking");
  }
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return started.size() == 5;
  }));
}

TEST(EngineTest, CurrentAndGlobal) {
  EXPECT_EQ(Engine::current(), nullptr);
  EXPECT_EQ(runtime_of_thread(), nullptr);
  {
    Engine engine(2);
    Engine::install(engine);
    EXPECT_EQ(Engine::global(), &engine);
    block_on(engine, [](Engine& e) -> Task<void> {
      EXPECT_EQ(Engine::current(), &e);
      EXPECT_EQ(co_await blocking([] { return Engine::current(); }), nullptr);
      // A blocking-pool thread knows its runtime, where work it does may start tasks.
      EXPECT_EQ(runtime_of_thread(), &e);
      EXPECT_EQ(co_await blocking([] { return runtime_of_thread(); }), &e);
    }(engine));
  }
  EXPECT_EQ(Engine::global(), nullptr);  // a destroyed engine does not stay installed
}

// Blocking calls run on the blocking threads, hand back values and exceptions, and leave the
// workers free: with one worker, a second task runs while the first one's call is still waiting.
TEST(EngineTest, BlockingCalls) {
  Engine engine(1, 2);
  block_on(engine, []() -> Task<void> {
    EXPECT_EQ(co_await blocking([] { return own_thread_name(); }), "orvex-blocking");
    int calls = 0;
    co_await blocking([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    try {
      co_await blocking([]() -> int { throw std::runtime_error("read failed"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "read failed");
    }
    EXPECT_EQ(own_thread_name(), "orvex-engine");
  }());

  std::atomic<bool> released{false};
  auto waiting = spawn(engine, [](std::atomic<bool>& released) -> Task<bool> {
    co_return co_await blocking([&] { return eventually([&] { return released.load(); }); });
  }(released));
  block_on(engine, [](std::atomic<bool>& released) -> Task<void> {
    released = true;
    co_return;
  }(released));
  EXPECT_TRUE(waiting.get());
}

// What the blocking calls of a test saw: how many started, how many run at once at most, and on
// which threads (by kernel thread id).
struct CallLog {
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::mutex mu;
  std::set<pid_t> threads;  // under mu

  void enter() {
    const int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    {
      std::lock_guard lock(mu);
      threads.insert(::gettid());
    }
    ++started;
  }
  void leave() { --running; }
  std::set<pid_t> taken() {
    std::lock_guard lock(mu);
    return std::exchange(threads, {});
  }
};

// A task whose blocking call enters the log and holds its thread until `open` says so (or the
// test gave up); it answers whether it was let go rather than given up on.
Task<bool> held_call(CallLog& log, const std::function<bool()>& open, const std::atomic<bool>& gave_up) {
  auto call = [&] {
    log.enter();
    const bool let_go = eventually([&] { return open() || gave_up.load(); });
    log.leave();
    return let_go && !gave_up.load();
  };
  co_return co_await blocking(std::move(call));
}

// The threads of this process named "orvex-blocking".
std::set<pid_t> blocking_threads() {
  std::set<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "orvex-blocking") found.insert(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// Whether the thread `tid` of this process has not ended.
bool thread_alive(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

// Starts `n` held calls on `engine` and answers their handles.
std::vector<JoinHandle<bool>> hold(Engine& engine, int n, CallLog& log, const std::function<bool()>& open,
                                   const std::atomic<bool>& gave_up) {
  std::vector<JoinHandle<bool>> handles;
  for (int i = 0; i < n; ++i) handles.push_back(spawn(engine, held_call(log, open, gave_up)));
  return handles;
}

// Runs `n` calls that each hold their thread until all of them have started, and answers the
// threads they ran on (empty when they could not all run at once).
std::set<pid_t> burst(Engine& engine, int n) {
  CallLog log;
  std::atomic<bool> gave_up{false};
  const std::function<bool()> all_started = [&] { return log.started.load() == n; };
  auto handles = hold(engine, n, log, all_started, gave_up);
  const bool all = eventually(all_started);
  gave_up = !all;  // lets the calls go when the pool could not run them all at once
  EXPECT_TRUE(all) << log.started.load() << " of " << n << " calls started";
  for (auto& h : handles) EXPECT_TRUE(h.get());
  return all ? log.taken() : std::set<pid_t>{};
}

// A hundred calls that each wait until all of them have started run at once on a pool that starts
// with two threads: each call submitted while the pool is busy gets a thread of its own.
TEST(EngineTest, BlockingPoolGrowsSoEveryCallRunsAtOnce) {
  constexpr int kCalls = 100;
  Engine engine(2, 2, 128);
  EXPECT_EQ(burst(engine, kCalls).size(), std::size_t{kCalls});
}

// Threads started for a burst end once idle for the idle time, down to the floor and no further:
// the floor's threads serve the next calls. The next burst grows the pool again.
TEST(EngineTest, IdleBlockingThreadsEndDownToTheFloorAndThePoolGrowsAgain) {
  constexpr int kCalls = 12;
  constexpr int kFloor = 3;
  const std::set<pid_t> others = blocking_threads();  // of engines other than this test's
  Engine engine(2, kFloor, 64, 20ms);
  const auto pool = [&] {
    std::set<pid_t> own;
    std::ranges::set_difference(blocking_threads(), others, std::inserter(own, own.end()));
    return own;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "burst " << round);
    EXPECT_EQ(burst(engine, kCalls).size(), std::size_t{kCalls});
    std::set<pid_t> kept;
    EXPECT_TRUE(eventually([&] { return (kept = pool()).size() == std::size_t{kFloor}; }))
        << kept.size() << " threads left";
    EXPECT_EQ(burst(engine, kFloor), kept);
  }
}

// At its bound the pool starts no more threads: the calls beyond it wait for a thread to come free
// and then all finish.
TEST(EngineTest, BlockingPoolStopsGrowingAtItsBound) {
  constexpr int kCalls = 12;
  constexpr int kBound = 4;
  Engine engine(1, 1, kBound);
  CallLog log;
  std::atomic<bool> gave_up{false};
  std::atomic<bool> open{false};
  const std::function<bool()> opened = [&] { return open.load(); };
  auto handles = hold(engine, kCalls, log, opened, gave_up);
  EXPECT_TRUE(eventually([&] { return log.started.load() == kBound; }));
  open = true;
  for (auto& h : handles) EXPECT_TRUE(h.get());
  EXPECT_EQ(log.started.load(), kCalls);
  EXPECT_EQ(log.most.load(), kBound);
  EXPECT_EQ(log.taken().size(), std::size_t{kBound});
}

// Shutting down waits for the calls in progress on threads started on demand, as on the first ones:
// the calls return only once the engine's one worker has ended (the shutdown is under way), and
// the shutdown returns only after all of them.
TEST(EngineTest, ShutdownWaitsForCallsOnThreadsStartedOnDemand) {
  constexpr int kCalls = 6;
  CallLog log;
  std::atomic<bool> gave_up{false};
  std::vector<JoinHandle<bool>> handles;
  {
    Engine engine(1, 1, kCalls);
    const pid_t worker = block_on(engine, []() -> Task<pid_t> { co_return ::gettid(); }());
    const std::function<bool()> worker_gone = [worker] { return !thread_alive(worker); };
    handles = hold(engine, kCalls, log, worker_gone, gave_up);
    ASSERT_TRUE(eventually([&] { return log.started.load() == kCalls; }));
    engine.shutdown();
    EXPECT_EQ(log.running.load(), 0);
  }
  // Nothing was left to resume the tasks: they were freed with their calls' results.
  for (auto& h : handles) EXPECT_THROW(h.get(), EngineStopped);
}

TEST(EngineTest, SwitchToCarriesTheTaskAndItsLocals) {
  Engine a(1);
  Engine b(1);
  block_on(a, [](Engine& a, Engine& b) -> Task<void> {
    TaskLocal<std::string>::Scoped scoped(tag, std::make_shared<const std::string>("moving"));
    EXPECT_EQ(Engine::current(), &a);
    co_await sleep_for(1ms);
    co_await switch_to(b);
    EXPECT_EQ(Engine::current(), &b);
    EXPECT_EQ(seen(), "moving");
    co_await sleep_for(1ms);  // the timer now runs on b
    EXPECT_EQ(Engine::current(), &b);
    co_await switch_to(a);
    EXPECT_EQ(Engine::current(), &a);
  }(a, b));

  Engine stopped(1);
  stopped.shutdown();
  EXPECT_THROW(block_on(a, [](Engine& s) -> Task<void> { co_await switch_to(s); }(stopped)), EngineStopped);

  // A task that moved to b belongs to b: shutting a down leaves it running.
  std::atomic<bool> moved{false};
  auto mover = spawn(a, [](Engine& b, std::atomic<bool>& moved) -> Task<int> {
    co_await switch_to(b);
    moved = true;
    co_await sleep_for(20ms);
    co_return 7;
  }(b, moved));
  ASSERT_TRUE(eventually([&] { return moved.load(); }));
  a.shutdown();
  EXPECT_EQ(mover.get(), 7);
}

// Shutting down frees every task still waiting (on a long timer, a channel that outlives the
// engine, a channel inside another waiting task's frame, behind a blocking call), after the
// blocking call in progress returns; whoever waits for them gets EngineStopped, and no new task
// is taken.
TEST(EngineTest, ShutdownFreesWaitingTasks) {
  auto token = std::make_shared<int>(0);
  auto outer = std::make_unique<Channel<int>>(1);
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::vector<JoinHandle<void>> handles;
  {
    Engine engine(2, 1);
    handles.push_back(spawn(engine, [](auto, std::atomic<int>& started) -> Task<void> {
      TaskLocal<std::string>::Scoped scoped(tag, std::make_shared<const std::string>("sleeper"));
      ++started;
      co_await sleep_for(1h);
    }(token, started)));
    handles.push_back(spawn(engine, [](auto, std::atomic<int>& started, Channel<int>& ch) -> Task<void> {
      ++started;
      co_await ch.recv();
    }(token, started, *outer)));
    handles.push_back(spawn(engine, [](auto token, std::atomic<int>& started) -> Task<void> {
      Channel<int> inner(1);
      auto waiter = spawn(*Engine::current(), [](auto, Channel<int>& ch, std::atomic<int>& started) -> Task<void> {
        ++started;
        co_await ch.recv();
      }(token, inner, started));
      ++started;
      co_await sleep_for(1h);
    }(token, started)));
    handles.push_back(spawn(engine, [](auto, std::atomic<int>& started, std::atomic<bool>& release) -> Task<void> {
      co_await blocking([&] {
        ++started;
        eventually([&] { return release.load(); });
      });
      co_await sleep_for(1h);
    }(token, started, release)));
    ASSERT_TRUE(eventually([&] { return started == 5; }));

    std::thread releaser([&] {
      std::this_thread::sleep_for(20ms);
      release = true;
    });
    engine.shutdown();
    releaser.join();
    EXPECT_EQ(token.use_count(), 1);  // every frame is gone
    EXPECT_EQ(seen(), "<none>");      // guards freed with the frames did not touch this thread

    EXPECT_THROW(spawn(engine, []() -> Task<int> { co_return 1; }()).get(), EngineStopped);
  }
  for (auto& h : handles) EXPECT_THROW(h.get(), EngineStopped);
  // The freed receiver left the outlasting channel's waiting line: a value now waits in the queue.
  EXPECT_TRUE(outer->try_send(1));
  EXPECT_EQ(outer->size(), 1u);
}

// A task spawned here runs its first step on the calling thread before `spawn_here` returns, and
// the steps after a wait on the engine's workers; one that ends in its first step has ended.
TEST(EngineTest, SpawnHereRunsTheFirstStepOnTheCallingThread) {
  Engine engine(2);
  struct Seen {
    std::thread::id first;
    Engine* first_on = nullptr;  // the step stands in for a worker
    std::thread::id after;
    Engine* after_on = nullptr;
  };
  Seen seen;
  auto stepping = [](Seen& s, bool waits) -> Task<int> {
    s.first = std::this_thread::get_id();
    s.first_on = Engine::current();
    if (!waits) co_return 1;
    co_await yield();
    s.after = std::this_thread::get_id();
    s.after_on = Engine::current();
    co_return 7;
  };

  auto ended = spawn_here(engine, stepping(seen, false));
  EXPECT_EQ(seen.first, std::this_thread::get_id());
  EXPECT_EQ(seen.first_on, &engine);
  EXPECT_EQ(Engine::current(), nullptr) << "the thread is itself again after the step";
  EXPECT_EQ(ended.get(), 1);

  seen = Seen{};
  auto waited = spawn_here(engine, stepping(seen, true));
  EXPECT_EQ(seen.first, std::this_thread::get_id());
  EXPECT_EQ(waited.get(), 7);
  EXPECT_NE(seen.after, std::this_thread::get_id());
  EXPECT_EQ(seen.after_on, &engine);
}

// A cancellable task started here: its first step runs on the calling thread; one that waits
// after it is freed at its wait by a cancel, and one that ended in its first step leaves the
// cancel nothing to do.
TEST(EngineTest, SpawnCancellableHereRunsTheFirstStepHereAndCancelsAtTheWait) {
  Engine engine(2);
  struct Freed {
    std::atomic<bool>* flag;
    ~Freed() { flag->store(true); }
  };
  std::atomic<bool> freed{false};
  std::thread::id first;
  auto [never_sent, never] = one_shot<int>();
  auto waiting = [](std::atomic<bool>& flag, std::thread::id& at, OneShotReceiver<int>& wait) -> Task<void> {
    const Freed guard{&flag};
    at = std::this_thread::get_id();
    const orvex_clock::SystemClock clock;
    (void)co_await wait.wait(clock, std::nullopt);
    ADD_FAILURE() << "a cancelled task was resumed";
  };
  const std::shared_ptr<detail::TaskLife> life =
      detail::spawn_cancellable_here(engine, waiting(freed, first, never));
  EXPECT_EQ(first, std::this_thread::get_id());
  EXPECT_FALSE(freed.load()) << "the task waits";
  detail::cancel_task(*life);
  EXPECT_TRUE(freed.load()) << "freed at its wait before the cancel returned";

  bool ran = false;
  auto ending = [](bool& flag) -> Task<void> {
    flag = true;
    co_return;
  };
  const std::shared_ptr<detail::TaskLife> ended = detail::spawn_cancellable_here(engine, ending(ran));
  EXPECT_TRUE(ran) << "the first step ran before the spawn returned";
  detail::cancel_task(*ended);
  (void)never_sent;
}

// The state letter of one of this process's threads: 'S' while it sleeps in the kernel (a worker
// parked on its io_context), 'R' while it runs (a worker spinning for work).
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
}

// A worker that ran out of work spins a while, then sleeps; whatever hands it work after that
// wakes it: a value sent from a plain thread, or a blocking call that ends on a blocking thread.
// Each case waits until the one worker sleeps before it hands the work over.
TEST(EngineTest, AWorkerAsleepAfterItsSpinWakesForTheNextHandOff) {
  struct Case {
    const char* name;
    bool through_blocking_call;
  };
  for (const Case& c : {Case{"a value from a plain thread", false}, Case{"a blocking call's end", true}}) {
    SCOPED_TRACE(c.name);
    Engine engine(1, 1);
    const orvex_clock::SystemClock clock;
    std::atomic<pid_t> worker{0};
    auto [reply, wait] = one_shot<int>();
    std::mutex mu;
    std::condition_variable released;
    bool release = false;
    JoinHandle<int> waiting = spawn(engine, [](std::atomic<pid_t>& worker, OneShotReceiver<int> wait,
                                               const orvex_clock::Clock& clock, bool through_blocking_call,
                                               std::mutex& mu, std::condition_variable& released,
                                               bool& release) -> Task<int> {
      worker.store(::gettid());
      if (through_blocking_call) {
        co_return co_await blocking([&] {
          std::unique_lock lock(mu);
          released.wait(lock, [&] { return release; });
          return 7;
        });
      }
      std::expected<int, OneShotEnd> got = co_await wait.wait(clock, std::nullopt);
      co_return got.value_or(-1);
    }(worker, std::move(wait), clock, c.through_blocking_call, mu, released, release));
    ASSERT_TRUE(eventually([&] { return worker.load() != 0 && thread_state(worker.load()) == 'S'; }));
    if (c.through_blocking_call) {
      {
        const std::lock_guard lock(mu);
        release = true;
      }
      released.notify_all();
    } else {
      reply.send(7);
    }
    EXPECT_EQ(waiting.get(), 7);
  }
}

// Work handed over while the worker still spins runs, however the hand-offs fall against its
// spin: a plain thread and a task answer each other many times in a row, and every answer comes.
TEST(EngineTest, HandOffsThatMeetASpinningWorkerAllRun) {
  Engine engine(2, 1);
  long sum = 0;
  for (int i = 0; i < 2000; ++i) sum += block_on(engine, [](int i) -> Task<int> { co_return i; }(i));
  EXPECT_EQ(sum, 1999L * 2000 / 2);
  const long channelled = block_on(engine, []() -> Task<long> {
    Channel<int> there(1);
    Channel<int> back(1);
    JoinHandle<void> echo = spawn(*Engine::current(), [](Channel<int>& there, Channel<int>& back) -> Task<void> {
      while (std::optional<int> v = co_await there.recv()) co_await back.send(*v);
      back.close();
    }(there, back));
    long total = 0;
    for (int i = 0; i < 2000; ++i) {
      co_await there.send(i);
      total += (co_await back.recv()).value_or(0);
    }
    there.close();
    co_await std::move(echo);
    co_return total;
  }());
  EXPECT_EQ(channelled, 1999L * 2000 / 2);
}

// Resumptions from plain threads, handed straight to spinning workers or queued, each run exactly
// once however posters and workers race for a worker's offer: four threads at once answer tasks
// that wait on one-shot values.
TEST(EngineTest, ResumptionsFromManyThreadsAtOnceEachRunOnce) {
  Engine engine(3, 1);
  const orvex_clock::SystemClock clock;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::atomic<long> sum{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&engine, &clock, &sum] {
      for (int i = 0; i < kEach; ++i) {
        auto [reply, wait] = one_shot<int>();
        JoinHandle<void> waiting = spawn(engine, [](OneShotReceiver<int> wait, const orvex_clock::Clock& clock,
                                                    std::atomic<long>& sum) -> Task<void> {
          std::expected<int, OneShotEnd> got = co_await wait.wait(clock, std::nullopt);
          sum.fetch_add(got.value_or(-1000000));
        }(std::move(wait), clock, sum));
        reply.send(i);
        waiting.get();
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(sum.load(), kThreads * (kEach - 1L) * kEach / 2);
}

// With one worker, tasks one plain thread spawns start in the order it spawned them, whether
// each is handed to the spinning worker or queued: one handed over never overtakes one queued
// before it. Batches of spawns, each waited for, catch the worker between its poll and its offer.
TEST(EngineTest, SpawnsFromOneThreadStartInTheirOrder) {
  Engine engine(1, 1);
  std::mutex mu;
  std::vector<int> started;
  constexpr int kBatches = 2000;
  constexpr int kEach = 4;
  for (int b = 0; b < kBatches; ++b) {
    std::vector<JoinHandle<void>> batch;
    for (int i = 0; i < kEach; ++i) {
      batch.push_back(spawn(engine, [](int n, std::mutex& mu, std::vector<int>& started) -> Task<void> {
        const std::scoped_lock hold(mu);
        started.push_back(n);
        co_return;
      }(b * kEach + i, mu, started)));
    }
    for (auto& handle : batch) handle.get();
  }
  const std::scoped_lock hold(mu);
  ASSERT_EQ(started.size(), static_cast<std::size_t>(kBatches * kEach));
  EXPECT_TRUE(std::ranges::is_sorted(started)) << "a later spawn started first";
}

// A worker running a long step takes no resumption meant for a spinning one: with one worker held
// in a step until a second task has run, that task runs on another worker.
TEST(EngineTest, AWorkerInALongStepHoldsNoHandOff) {
  Engine engine(2, 1);
  std::atomic<bool> second_ran{false};
  JoinHandle<void> holding = spawn(engine, [](std::atomic<bool>& second_ran) -> Task<void> {
    while (!second_ran.load()) cpu_relax();  // the step does not end until the second task ran
    co_return;
  }(second_ran));
  JoinHandle<void> second = spawn(engine, [](std::atomic<bool>& second_ran) -> Task<void> {
    second_ran.store(true);
    co_return;
  }(second_ran));
  second.get();
  holding.get();
}

// A thread's spin follows how its waits end: long sleeps take it down to nothing (a thread at
// rest spins no more), a quick wake-up or a spin that found work brings it back, up to the bound.
TEST(EngineTest, TheSpinBudgetFollowsHowWaitsEnd) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  struct Case {
    const char* name;
    std::vector<nanoseconds> sleeps;  // each a park of that length; zero: a spin that found work
    nanoseconds budget;
  };
  const std::vector<nanoseconds> at_rest(8, std::chrono::seconds(1));
  std::vector<nanoseconds> back = at_rest;
  back.push_back(microseconds(5));
  std::vector<nanoseconds> back_to_full = back;
  back_to_full.insert(back_to_full.end(), 5, nanoseconds::zero());
  // Two threads in quick turns that both parked: each sleep holds the other's wake-up.
  std::vector<nanoseconds> woken_turns = at_rest;
  woken_turns.insert(woken_turns.end(), 6, kSpinBeforePark + microseconds(40));
  std::vector<nanoseconds> slower_than_a_wake = {kSpinBeforePark + kWakeAllowance + microseconds(1)};
  const Case cases[] = {
      {"fresh", {}, kSpinBeforePark},
      {"spins that find work", {nanoseconds::zero(), nanoseconds::zero()}, kSpinBeforePark},
      {"one long sleep", {std::chrono::seconds(1)}, kSpinBeforePark / 2},
      {"at rest", at_rest, nanoseconds::zero()},
      {"a quick wake after rest", back, microseconds(2)},
      {"busy again after rest", back_to_full, kSpinBeforePark},
      {"turns paid with wake-ups after rest", woken_turns, kSpinBeforePark},
      {"a sleep longer than a spin and a wake-up", slower_than_a_wake, kSpinBeforePark / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinBudget spin;
    for (nanoseconds slept : c.sleeps) {
      if (slept == nanoseconds::zero()) {
        spin.found();
      } else {
        spin.parked(slept);
      }
    }
    EXPECT_EQ(spin.budget(), c.budget);
  }
}

}  // namespace
}  // namespace orvex_engine
