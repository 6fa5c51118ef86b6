#include "libs/platform/engine/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

using testing::eventually;

// Waits for the token and answers the engine the task was resumed on.
Task<Engine*> wait_on(CancelToken token, std::atomic<int>* waiting = nullptr) {
  if (waiting != nullptr) waiting->fetch_add(1);
  co_await token.wait();
  co_return Engine::current();
}

// Tasks on two engines wait on copies of one token; a cancel from a plain thread wakes every one
// of them on its own engine, and every copy reads cancelled. A wait on a cancelled token ends at
// once.
TEST(CancelTokenTest, CancelWakesEveryWaiterOnItsOwnEngine) {
  Engine first(2);
  Engine second(1);
  CancelToken token = CancelToken::make();
  const CancelToken copy = token;
  EXPECT_FALSE(copy.cancelled());

  std::atomic<int> waiting{0};
  std::vector<std::pair<Engine*, JoinHandle<Engine*>>> waiters;
  for (Engine* engine : {&first, &second, &first, &second}) {
    waiters.emplace_back(engine, spawn(*engine, wait_on(copy, &waiting)));
  }
  ASSERT_TRUE(eventually([&] { return waiting.load() == 4; }));
  std::thread([token]() mutable { token.cancel(); }).join();
  for (auto& [engine, handle] : waiters) EXPECT_EQ(handle.get(), engine);

  EXPECT_TRUE(token.cancelled());
  EXPECT_TRUE(copy.cancelled());
  token.cancel();  // again: nothing happens
  EXPECT_EQ(block_on(first, wait_on(copy)), &first);
}

// Cancels racing with tasks that are just starting to wait: every wait ends (a lost wake-up
// would hang a round).
TEST(CancelTokenTest, CancelRacingTheWaitIsNeverLost) {
  Engine engine(4);
  for (int round = 0; round < 200; ++round) {
    CancelToken token = CancelToken::make();
    std::vector<JoinHandle<Engine*>> handles;
    for (int i = 0; i < 3; ++i) handles.push_back(spawn(engine, wait_on(token)));
    std::thread canceller([token]() mutable { token.cancel(); });
    for (auto& handle : handles) EXPECT_EQ(handle.get(), &engine);
    canceller.join();
  }
}

enum class Outcome { done, cancelled };

// Work that ends when `gate` is closed, then reports to the race.
Task<void> work(std::shared_ptr<Channel<int>> gate, std::shared_ptr<Channel<Outcome>> race) {
  co_await gate->recv();
  race->try_send(Outcome::done);
}

// The token raced against other work the engine's usual way, through one channel: the cancel
// wins while the work is held, the work wins when it ends first, and a watch dropped after the
// race is never called by a later cancel.
TEST(CancelTokenTest, RacesOtherWorkThroughAChannel) {
  Engine engine(2);
  auto race_once = [&engine](CancelToken token, std::shared_ptr<Channel<int>> gate,
                             std::shared_ptr<std::atomic<int>> calls) -> Task<Outcome> {
    auto race = std::make_shared<Channel<Outcome>>(2);
    auto watch = token.on_cancel([race, calls] {
      calls->fetch_add(1);
      race->try_send(Outcome::cancelled);
    });
    spawn(engine, work(std::move(gate), race));
    co_return *co_await race->recv();
  };

  {  // the cancel comes first
    CancelToken token = CancelToken::make();
    auto gate = std::make_shared<Channel<int>>(1);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto handle = spawn(engine, race_once(token, gate, calls));
    token.cancel();
    EXPECT_EQ(handle.get(), Outcome::cancelled);
    EXPECT_EQ(calls->load(), 1);
    gate->close();  // lets the work end
  }
  {  // the work comes first; the cancel after the race calls nothing
    CancelToken token = CancelToken::make();
    auto gate = std::make_shared<Channel<int>>(1);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto handle = spawn(engine, race_once(token, gate, calls));
    gate->close();
    EXPECT_EQ(handle.get(), Outcome::done);
    token.cancel();
    EXPECT_EQ(calls->load(), 0);
  }
  {  // already cancelled: the watch is called at once, on the registering thread
    CancelToken token = CancelToken::make();
    token.cancel();
    const std::thread::id here = std::this_thread::get_id();
    std::optional<std::thread::id> called_on;
    auto watch = token.on_cancel([&called_on] { called_on = std::this_thread::get_id(); });
    EXPECT_EQ(called_on, here);
  }
}

// A task freed while it waits (its engine shut down) leaves nothing behind: the cancel that comes
// later touches no freed memory (the sanitizer build checks this) and wakes nobody.
TEST(CancelTokenTest, WaiterFreedBeforeTheCancelLeavesNothing) {
  CancelToken token = CancelToken::make();
  {
    Engine engine(1);
    std::atomic<int> waiting{0};
    auto handle = spawn(engine, wait_on(token, &waiting));
    ASSERT_TRUE(eventually([&] { return waiting.load() == 1; }));
    engine.shutdown();
    EXPECT_THROW(handle.get(), EngineStopped);
  }
  token.cancel();
  EXPECT_TRUE(token.cancelled());
}

}  // namespace
}  // namespace orvex_engine
