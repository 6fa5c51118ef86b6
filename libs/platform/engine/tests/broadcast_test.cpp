#include "libs/platform/engine/broadcast.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/engine/tests/eventually.h"
#include "libs/platform/engine/tests/freed.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Freed;
using Kind = BroadcastError::Kind;

TaskLocal<std::string> listener_name;

template <class T>
std::vector<T> drain(typename Broadcast<T>::Receiver& rx) {
  std::vector<T> got;
  for (auto value = rx.try_recv(); value; value = rx.try_recv()) got.push_back(*value);
  return got;
}

// A receiver that reads nothing while more than the capacity is sent is told once how many it
// missed, then reads from the oldest value still held; receivers see only what was sent after
// they subscribed.
TEST(BroadcastTest, LaggingReceiverIsToldOnceAndContinuesAtTheOldest) {
  struct Case {
    std::size_t capacity;
    int sent;
    std::uint64_t missed;  // 0: no lag
  };
  const Case cases[] = {{4, 4, 0}, {4, 5, 1}, {4, 11, 7}, {1, 3, 2}, {4096, 4097, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", sent " << c.sent);
    Broadcast<int> channel(c.capacity);
    EXPECT_EQ(channel.send(-1), 0u);  // nobody listens: dropped
    auto rx = channel.subscribe();
    for (int i = 0; i < c.sent; ++i) EXPECT_EQ(channel.send(i), 1u);  // never waits for the reader
    auto late = channel.subscribe();

    if (c.missed > 0) {
      auto first = rx.try_recv();
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error(), BroadcastError::lagged(c.missed));
    }
    std::vector<int> expected;
    for (int i = static_cast<int>(c.missed); i < c.sent; ++i) expected.push_back(i);
    EXPECT_EQ(drain<int>(rx), expected);
    EXPECT_EQ(rx.try_recv().error(), BroadcastError::empty());

    EXPECT_EQ(late.try_recv().error(), BroadcastError::empty());
    channel.send(100);
    EXPECT_EQ(*late.try_recv(), 100);
    EXPECT_EQ(*rx.try_recv(), 100);
  }
}

// A reader racing a sender that keeps overwriting its ring: every value is either read, in order,
// or counted in a lag, exactly.
TEST(BroadcastTest, ReaderRacingAnOverwritingSenderAccountsForEveryValue) {
  constexpr std::uint64_t kSent = 200000;
  Broadcast<std::uint64_t> channel(8);
  auto rx = channel.subscribe();
  std::thread sender([&] {
    for (std::uint64_t i = 0; i < kSent; ++i) channel.send(i);
  });
  std::uint64_t want = 0;
  while (want < kSent) {
    auto got = rx.recv_blocking();
    if (got) {
      ASSERT_EQ(*got, want);
      ++want;
    } else {
      ASSERT_EQ(got.error().kind, Kind::lagged);
      ASSERT_GT(got.error().missed, 0u);
      want += got.error().missed;
    }
  }
  sender.join();
  EXPECT_EQ(want, kSent);
  EXPECT_EQ(rx.try_recv().error(), BroadcastError::empty());
}

// Senders on many threads at once, receivers in tasks and on a plain thread: every receiver gets
// every value, each sender's values in the order sent, and tasks resume on their own engine with
// their locals.
TEST(BroadcastTest, ManySendersManyReceiversKeepEachSendersOrder) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 1000;
  constexpr int kTotal = kSenders * kPerSender;
  using Item = std::pair<int, int>;  // sender, sequence number
  using Got = std::map<int, std::vector<int>>;
  Engine engine(3);
  Engine other(1);
  std::optional<Broadcast<Item>> channel(std::in_place, kTotal);  // room for everything: no lag

  auto listen = [](Broadcast<Item>::Receiver rx, Engine& engine, std::string name) -> Task<Got> {
    TaskLocal<std::string>::Scoped scoped(listener_name, std::make_shared<const std::string>(name));
    Got got;
    for (int n = 0; n < kTotal; ++n) {
      auto item = co_await rx.recv();
      if (!item) {
        ADD_FAILURE() << "receive failed, kind " << static_cast<int>(item.error().kind);
        break;
      }
      EXPECT_EQ(Engine::current(), &engine);
      EXPECT_EQ(*listener_name.get(), name);
      got[item->first].push_back(item->second);
    }
    co_return got;
  };
  std::vector<JoinHandle<Got>> tasks;
  tasks.push_back(spawn(engine, listen(channel->subscribe(), engine, "a")));
  tasks.push_back(spawn(engine, listen(channel->subscribe(), engine, "b")));
  tasks.push_back(spawn(other, listen(channel->subscribe(), other, "c")));
  Got plain;
  std::thread plain_thread([rx = channel->subscribe(), &plain]() mutable {
    for (int n = 0; n < kTotal; ++n) {
      auto item = rx.recv_blocking();
      ASSERT_TRUE(item);
      plain[item->first].push_back(item->second);
    }
  });

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&channel, s] {
      for (int i = 0; i < kPerSender; ++i) channel->send({s, i});
    });
  }
  for (auto& t : senders) t.join();
  plain_thread.join();

  std::vector<int> in_order(kPerSender);
  for (int i = 0; i < kPerSender; ++i) in_order[i] = i;
  std::vector<Got> results{plain};
  for (auto& task : tasks) results.push_back(task.get());
  for (const Got& got : results) {
    ASSERT_EQ(got.size(), std::size_t{kSenders});
    for (const auto& [sender, sequence] : got) EXPECT_EQ(sequence, in_order) << "sender " << sender;
  }
}

// One value wakes every task waiting for it, however many wait (more than are woken at once).
TEST(BroadcastTest, OneSendWakesEveryWaitingTask) {
  constexpr int kWaiters = 40;
  Engine engine(2);
  Broadcast<int> channel(2);
  std::atomic<int> waiting{0};
  std::vector<JoinHandle<int>> tasks;
  for (int i = 0; i < kWaiters; ++i) {
    tasks.push_back(spawn(engine, [](Broadcast<int>::Receiver rx, std::atomic<int>& waiting) -> Task<int> {
      ++waiting;
      auto got = co_await rx.recv();
      co_return got ? *got : -1;
    }(channel.subscribe(), waiting)));
  }
  ASSERT_TRUE(eventually([&] { return waiting.load() == kWaiters; }));
  EXPECT_EQ(channel.send(5), std::size_t{kWaiters});
  for (auto& task : tasks) EXPECT_EQ(task.get(), 5);
}

// Once the channel is gone, receivers read what is left and then get `closed`; receivers waiting
// in a task or on a thread are woken with it.
TEST(BroadcastTest, ClosingWakesWaitersAfterTheRest) {
  Engine engine(1);
  std::optional<Broadcast<int>> channel(std::in_place, 8);
  auto idle_task = channel->subscribe();
  auto idle_thread = channel->subscribe();
  auto with_rest = channel->subscribe();

  std::atomic<bool> waiting{false};
  auto task = spawn(engine, [](Broadcast<int>::Receiver& rx, std::atomic<bool>& waiting) -> Task<BroadcastError> {
    waiting = true;
    auto got = co_await rx.recv();
    co_return got ? BroadcastError::empty() : got.error();
  }(idle_task, waiting));
  std::optional<Broadcast<int>::Result> thread_got;
  std::thread thread([&] { thread_got = idle_thread.recv_blocking(); });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));

  // Drain what the waiters are sent, so that only `with_rest` has something left at the close.
  channel->send(1);
  EXPECT_EQ(task.get(), BroadcastError::empty());
  thread.join();
  ASSERT_TRUE(thread_got.has_value() && thread_got->has_value());

  waiting = false;
  auto second = spawn(engine, [](Broadcast<int>::Receiver& rx, std::atomic<bool>& waiting) -> Task<BroadcastError> {
    waiting = true;
    auto got = co_await rx.recv();
    co_return got ? BroadcastError::empty() : got.error();
  }(idle_task, waiting));
  thread_got.reset();
  std::thread second_thread([&] { thread_got = idle_thread.recv_blocking(); });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  channel.reset();
  EXPECT_EQ(second.get(), BroadcastError::closed());
  second_thread.join();
  ASSERT_TRUE(thread_got.has_value());
  EXPECT_EQ(*thread_got, Broadcast<int>::Result(std::unexpect, BroadcastError::closed()));

  EXPECT_EQ(*with_rest.try_recv(), 1);
  EXPECT_EQ(with_rest.try_recv().error(), BroadcastError::closed());
}

// A value is freed as soon as no receiver still has to read it: read by all of them, or given up
// by a receiver that went away. A slot is not a place where a value lingers.
TEST(BroadcastTest, ValuesAreFreedOnceNoReceiverNeedsThem) {
  Broadcast<std::shared_ptr<int>> channel(16);
  auto a = channel.subscribe();
  std::optional<Broadcast<std::shared_ptr<int>>::Receiver> b(channel.subscribe());
  EXPECT_EQ(channel.receiver_count(), 2u);

  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  std::weak_ptr<int> first_watch = first, second_watch = second;
  channel.send(std::move(first));
  channel.send(std::move(second));

  EXPECT_EQ(**a.try_recv(), 1);  // a copy; b still has to read it
  EXPECT_FALSE(first_watch.expired());
  EXPECT_EQ(**b->try_recv(), 1);  // the last reader takes it out
  EXPECT_TRUE(first_watch.expired());

  EXPECT_EQ(**a.try_recv(), 2);
  EXPECT_FALSE(second_watch.expired());
  b.reset();  // gives up its share
  EXPECT_TRUE(second_watch.expired());
  EXPECT_EQ(channel.receiver_count(), 1u);

  // Moving a receiver keeps one subscription.
  auto moved = std::move(a);
  EXPECT_EQ(channel.receiver_count(), 1u);
  channel.send(std::make_shared<int>(3));
  EXPECT_EQ(**moved.try_recv(), 3);
}

// A task freed while it waits (its engine shut down) leaves the channel usable.
TEST(BroadcastTest, WaiterFreedByEngineShutdownIsForgotten) {
  Broadcast<int> channel(4);
  auto rx = channel.subscribe();
  auto other = channel.subscribe();
  {
    Engine engine(1);
    std::atomic<bool> waiting{false};
    auto task = spawn(engine, [](Broadcast<int>::Receiver& rx, std::atomic<bool>& waiting) -> Task<void> {
      waiting = true;
      (void)co_await rx.recv();
      ADD_FAILURE() << "woken after its engine stopped";
    }(rx, waiting));
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    engine.shutdown();
    EXPECT_THROW(task.get(), EngineStopped);
  }
  EXPECT_EQ(channel.send(7), 2u);
  EXPECT_EQ(*rx.try_recv(), 7);
  EXPECT_EQ(*other.recv_blocking(), 7);
}

// A race's child that receives, holding its own receiver, until it is freed: marks its start and
// each wait.
Task<int> keep_receiving(Broadcast<int>::Receiver rx, std::atomic<int>* started, std::atomic<int>* waits,
                         std::atomic<int>* freed) {
  Freed guard(freed);
  started->fetch_add(1);
  for (;;) {
    waits->fetch_add(1);
    auto got = co_await rx.recv();
    if (!got && got.error().kind == Kind::closed) co_return -1;
  }
}

// Receives freed at their waits (the losing children of races, let go all at once) while senders
// on other threads keep sending: each waiter leaves the waiting line under the channel's lock,
// also while a send is moving it among the waiters it wakes (more of them than one send wakes at
// once), without a write to the waiter racing its freeing; the channel goes on serving the
// receivers left. Meant for the sanitizers (ThreadSanitizer too) as much as for the counts.
TEST(BroadcastTest, RecvsFreedWhileWaitingLeaveTheChannelToSendersOnOtherThreads) {
  constexpr int kRounds = 30;
  constexpr int kChildren = 40;
  Engine engine(4);
  orvex_clock::SystemClock clock;
  Broadcast<int> channel(4);
  auto watcher = channel.subscribe();
  std::atomic<bool> sending{true};
  std::vector<std::thread> senders;
  for (int s = 0; s < 2; ++s) {
    senders.emplace_back([&] {
      for (int i = 0; sending.load(); ++i) channel.send(i);
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    std::atomic<int> started{0};
    std::atomic<int> waits{0};
    std::atomic<int> freed{0};
    CancelToken go = CancelToken::make();
    auto owner = [&]() -> Task<void> {
      Race<int> race(clock);
      for (int i = 0; i < kChildren; ++i) race.add(keep_receiving(channel.subscribe(), &started, &waits, &freed));
      co_await go.wait();
    };  // the race lets every child go here
    auto handle = spawn(engine, owner());
    // Every child has begun (a child freed before its first step never counts as freed) and many
    // waits have been woken by the senders.
    ASSERT_TRUE(eventually([&] { return started.load() == kChildren && waits.load() >= 4 * kChildren; }));
    go.cancel();
    handle.get();
    // Waiting children were freed at once; one in the middle of a step goes when the step ends.
    EXPECT_TRUE(eventually([&] { return freed.load() == kChildren; }));
    EXPECT_TRUE(eventually([&] { return channel.receiver_count() == 1; }));
  }
  sending = false;
  for (auto& t : senders) t.join();
  for (auto got = watcher.try_recv(); got || got.error().kind != Kind::empty; got = watcher.try_recv()) {
  }
  EXPECT_EQ(channel.send(99), 1u);
  EXPECT_EQ(*watcher.try_recv(), 99);
}

// A race's child that receives one value (-1 for none).
Task<int> receive_once(Broadcast<int>::Receiver rx, std::atomic<int>* waits, std::atomic<int>* freed) {
  Freed guard(freed);
  waits->fetch_add(1);
  auto got = co_await rx.recv();
  co_return got ? *got : -1;
}

constexpr int kCancelled = -2;

Task<int> until_cancelled(CancelToken token) {
  co_await token.wait();
  co_return kCancelled;
}

// A receive raced against a deadline and a cancel: when either comes first the receive is freed at
// its wait, its receiver with it, before the race's owner goes on; when a value comes first the
// receive wins with it. Either way nothing is left subscribed.
TEST(BroadcastTest, RecvRacedAgainstADeadlineOrACancel) {
  enum class First { deadline, cancel, value };
  constexpr int kDeadline = -3;
  struct Case {
    const char* name;
    First first;
    int answer;
  };
  const Case cases[] = {
      {"the deadline", First::deadline, kDeadline},
      {"a cancel", First::cancel, kCancelled},
      {"a value", First::value, 5},
  };
  Engine engine(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_clock::ManualClock clock;
    Broadcast<int> channel(4);
    CancelToken stop = CancelToken::make();
    std::atomic<int> waits{0};
    std::atomic<int> freed{0};
    auto owner = [&]() -> Task<int> {
      Race<int> race(clock);
      race.add(receive_once(channel.subscribe(), &waits, &freed));
      race.add(until_cancelled(stop));
      const orvex_clock::SteadyTime deadline = clock.steady_now() + 10s;
      auto first = co_await race.next(deadline);
      co_return first ? first->value : kDeadline;
    };
    auto handle = spawn(engine, owner());
    ASSERT_TRUE(eventually([&] { return waits.load() == 1 && clock.alarms() == 1; }));
    EXPECT_EQ(channel.receiver_count(), 1u);
    switch (c.first) {
      case First::deadline:
        clock.advance(10s);
        break;
      case First::cancel:
        stop.cancel();
        break;
      case First::value:
        EXPECT_EQ(channel.send(5), 1u);
        break;
    }
    EXPECT_EQ(handle.get(), c.answer);
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(channel.receiver_count(), 0u);
    EXPECT_EQ(channel.send(6), 0u);
  }
}

}  // namespace
}  // namespace orvex_engine
