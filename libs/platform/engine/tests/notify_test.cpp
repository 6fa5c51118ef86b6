#include "libs/platform/engine/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/engine/tests/eventually.h"
#include "libs/platform/engine/tests/freed.h"

namespace orvex_engine {
namespace {

using testing::eventually;
using testing::Freed;

// A notification that lands after a waiter registered and before it waits is kept for it, in a
// task and on a plain thread; a registration taken after a notification waits for the next one.
TEST(NotifyTest, NotificationBetweenRegisteringAndWaitingIsKept) {
  Engine engine(2);
  Notify notify;
  std::atomic<bool> registered{false};
  std::atomic<bool> notified{false};
  auto task = spawn(engine, [](Notify& notify, std::atomic<bool>& registered, std::atomic<bool>& notified) -> Task<bool> {
    auto registration = notify.notified();
    registered.store(true);
    while (!notified.load()) co_await yield();  // the notification lands here
    co_await registration;
    co_return true;
  }(notify, registered, notified));
  ASSERT_TRUE(eventually([&] { return registered.load(); }));
  notify.notify_all();
  notified.store(true);
  EXPECT_TRUE(task.get());

  auto plain = notify.notified();
  notify.notify_all();
  plain.wait();  // returns at once
  EXPECT_TRUE(plain.ready());

  auto later = notify.notified();
  EXPECT_FALSE(later.ready());
  std::thread waiter([&] { later.wait(); });
  notify.notify_all();
  waiter.join();
  EXPECT_TRUE(later.ready());
}

// One notification wakes every task waiting, however many wait (more than are woken at once).
TEST(NotifyTest, OneNotificationWakesEveryWaitingTask) {
  constexpr int kWaiters = 40;
  Engine engine(3);
  Notify notify;
  std::atomic<int> registered{0};
  std::vector<JoinHandle<int>> tasks;
  for (int i = 0; i < kWaiters; ++i) {
    tasks.push_back(spawn(engine, [](Notify& notify, std::atomic<int>& registered, int i) -> Task<int> {
      auto registration = notify.notified();
      ++registered;
      co_await registration;
      co_return i;
    }(notify, registered, i)));
  }
  ASSERT_TRUE(eventually([&] { return registered.load() == kWaiters; }));
  notify.notify_all();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(tasks[i].get(), i);
}

// The usual loop, raced against a condition that another thread sets and notifies many times:
// every waiter ends, whatever the interleaving.
TEST(NotifyTest, WaitLoopSeesEveryChange) {
  Engine engine(4);
  for (int round = 0; round < 200; ++round) {
    Notify notify;
    std::atomic<bool> done{false};
    auto waiter = spawn(engine, [](Notify& notify, std::atomic<bool>& done) -> Task<void> {
      for (;;) {
        auto registration = notify.notified();
        if (done.load()) co_return;
        co_await registration;
      }
    }(notify, done));
    done.store(true);
    notify.notify_all();
    waiter.get();
  }
}

// A task freed while it waits (cancelled in a race, or its engine shut down), and a notifier
// destroyed while a task waits on it: later notifications reach nobody and nothing is woken.
TEST(NotifyTest, WaitersAndNotifierFreedWhileWaiting) {
  orvex_clock::ManualClock clock;
  Engine engine(1);
  {  // the waiting task cancelled
    Notify notify;
    std::atomic<int> freed{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> woke{false};
    auto body = [&]() -> Task<int> {
      Race<int> race(clock);
      race.add([](Notify& notify, std::atomic<int>& freed, std::atomic<bool>& waiting,
                  std::atomic<bool>& woke) -> Task<int> {
        Freed guard(&freed);
        auto registration = notify.notified();
        waiting.store(true);
        co_await registration;
        woke.store(true);
        co_return 1;
      }(notify, freed, waiting, woke));
      while (!waiting.load()) co_await yield();
      race.cancel(0);
      co_return freed.load();
    };
    EXPECT_EQ(block_on(engine, body()), 1);
    notify.notify_all();
    block_on(engine, []() -> Task<void> { co_await yield(); }());  // a stray resumption would run by now
    EXPECT_FALSE(woke.load());
  }
  {  // the notifier destroyed first, then the waiting task cancelled
    std::optional<Notify> notify(std::in_place);
    std::atomic<int> freed{0};
    std::atomic<bool> waiting{false};
    auto body = [&]() -> Task<int> {
      Race<int> race(clock);
      race.add([](Notify::Notified registration, std::atomic<int>& freed, std::atomic<bool>& waiting) -> Task<int> {
        Freed guard(&freed);
        waiting.store(true);
        co_await registration;
        co_return 1;
      }(notify->notified(), freed, waiting));
      while (!waiting.load()) co_await yield();
      notify.reset();
      race.cancel(0);
      co_return freed.load();
    };
    EXPECT_EQ(block_on(engine, body()), 1);
  }
  {  // the engine shut down under the waiting task
    Notify notify;
    {
      Engine other(1);
      std::atomic<bool> waiting{false};
      auto task = spawn(other, [](Notify& notify, std::atomic<bool>& waiting) -> Task<void> {
        auto registration = notify.notified();
        waiting.store(true);
        co_await registration;
        ADD_FAILURE() << "woken after its engine stopped";
      }(notify, waiting));
      ASSERT_TRUE(eventually([&] { return waiting.load(); }));
      other.shutdown();
      EXPECT_THROW(task.get(), EngineStopped);
    }
    notify.notify_all();
    auto registration = notify.notified();
    notify.notify_all();
    EXPECT_TRUE(registration.ready());
  }
}

}  // namespace
}  // namespace orvex_engine
