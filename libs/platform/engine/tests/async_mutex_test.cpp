#include "libs/platform/engine/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/spawn_here.h"
#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;

// Tasks that hold the lock across a sleep never overlap, each one's turn comes in the order the
// tasks asked, and a guard freed early lets the next one in at once.
TEST(AsyncMutexTest, HoldersDoNotOverlapAcrossWaitsAndTakeTurnsInOrder) {
  Engine engine(4);
  AsyncMutex mu;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::mutex order_mu;
  std::vector<int> order;

  auto holder = [&](int n) -> Task<void> {
    AsyncMutex::Guard held = co_await mu.lock();
    const int now = ++inside;
    most = std::max(most.load(), now);
    {
      const std::lock_guard lock(order_mu);
      order.push_back(n);
    }
    co_await sleep_for(5ms);
    --inside;
    if (n % 2 == 0) held.unlock();
    co_await sleep_for(1ms);
  };
  // They ask one after another: each task's first step, run here, takes the lock or joins the
  // queue for it before the next task is started.
  std::vector<JoinHandle<void>> tasks;
  for (int n = 0; n < 6; ++n) tasks.push_back(spawn_here(engine, holder(n)));
  for (auto& task : tasks) task.get();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  // Free again: one more task takes it at once.
  spawn(engine, [&]() -> Task<void> { auto held = co_await mu.lock(); }()).get();
}

// A plain thread (here one of the blocking pool) waits its turn behind a task that holds the lock
// across a wait, and the task that asks after it waits for the thread.
TEST(AsyncMutexTest, APlainThreadTakesItsTurnBetweenTasks) {
  Engine engine(2);
  AsyncMutex mu;
  Channel<int> go(1);
  std::mutex order_mu;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    const std::lock_guard lock(order_mu);
    order.push_back(std::move(what));
  };
  std::atomic<bool> first_holds{false};
  std::atomic<bool> thread_asked{false};
  // Named, so that their captures outlive the tasks.
  auto first_task = [&]() -> Task<void> {
    auto held = co_await mu.lock();
    first_holds = true;
    co_await go.recv();
    note("task");
  };
  auto plain_task = [&]() -> Task<void> {
    co_await blocking([&] {
      thread_asked = true;
      auto held = mu.lock_blocking();
      note("thread");
    });
  };
  auto after_task = [&]() -> Task<void> {
    auto held = co_await mu.lock();
    note("after");
  };
  auto first = spawn(engine, first_task());
  ASSERT_TRUE(testing::eventually([&] { return first_holds.load(); }));
  auto plain = spawn(engine, plain_task());
  ASSERT_TRUE(testing::eventually([&] { return thread_asked.load(); }));
  go.try_send(1);
  plain.get();
  first.get();
  block_on(engine, after_task());
  EXPECT_EQ(order, (std::vector<std::string>{"task", "thread", "after"}));
}

TEST(AsyncMutexDeathTest, LockingBlockingOnAWorkerAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Engine engine(1);
        AsyncMutex mu;
        auto locking = [&]() -> Task<void> {
          auto held = mu.lock_blocking();
          co_return;
        };
        block_on(engine, locking());
      },
      "called on an engine worker");
}

// Trying never waits: it takes a free lock and is refused while the lock is held.
TEST(AsyncMutexTest, TryLockTakesOnlyAFreeLock) {
  Engine engine(2);
  AsyncMutex mu;
  auto first = mu.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mu.try_lock());
  std::atomic<bool> asked{false};
  std::atomic<bool> got{false};
  auto wait_for_it = [&]() -> Task<void> {
    Task<AsyncMutex::Guard> taking = mu.lock();
    asked = true;
    auto held = co_await std::move(taking);
    got = true;
    EXPECT_FALSE(mu.try_lock());
  };
  auto waiter = spawn(engine, wait_for_it());
  ASSERT_TRUE(testing::eventually([&] { return asked.load(); }));
  first->unlock();
  waiter.get();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(mu.try_lock());
}

}  // namespace
}  // namespace orvex_engine
