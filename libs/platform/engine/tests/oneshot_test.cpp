#include "libs/platform/engine/oneshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using Wait = OneShotReceiver<std::string>::Result;

Task<Wait> wait_for(OneShotReceiver<std::string> rx, const orvex_clock::Clock& clock,
                    std::optional<orvex_clock::SteadyTime> deadline, std::atomic<bool>* waiting = nullptr) {
  if (waiting != nullptr) waiting->store(true);
  co_return co_await rx.wait(clock, deadline);
}

// How each wait ends: by a value sent before or during the wait, by the sender going away, by
// the manual clock passing the deadline, or never by a deadline that is absent.
TEST(OneShotTest, EndsByValueCloseOrDeadline) {
  Engine engine(2);
  orvex_clock::ManualClock clock;

  {  // sent before anyone waits
    auto [tx, rx] = one_shot<std::string>();
    EXPECT_TRUE(tx.send("early"));
    EXPECT_EQ(block_on(engine, wait_for(std::move(rx), clock, std::nullopt)), Wait("early"));
  }
  {  // sent while the task waits, from a plain thread
    auto [tx, rx] = one_shot<std::string>();
    std::atomic<bool> waiting{false};
    auto handle = spawn(engine, wait_for(std::move(rx), clock, clock.steady_now() + 10s, &waiting));
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    std::thread([&tx] { EXPECT_TRUE(tx.send("late")); }).join();
    EXPECT_EQ(handle.get(), Wait("late"));
    EXPECT_FALSE(tx.send("twice"));
  }
  {  // the sender goes away unsent
    auto [tx, rx] = one_shot<std::string>();
    auto handle = spawn(engine, wait_for(std::move(rx), clock, std::nullopt));
    { auto gone = std::move(tx); }
    EXPECT_EQ(handle.get(), Wait(std::unexpect, OneShotEnd::closed));
  }
  {  // the deadline passes on the manual clock, and only once it is reached
    orvex_clock::ManualClock clock;  // without the spent alarm of the wait above
    auto [tx, rx] = one_shot<std::string>();
    auto handle = spawn(engine, wait_for(std::move(rx), clock, clock.steady_now() + 120s));
    ASSERT_TRUE(eventually([&] { return clock.alarms() == 1; }));
    clock.advance(119s);
    EXPECT_EQ(clock.alarms(), 1u);
    clock.advance(1s);
    EXPECT_EQ(handle.get(), Wait(std::unexpect, OneShotEnd::timeout));
    EXPECT_TRUE(eventually([&] { return !tx.receiver_open(); }));  // the frame goes just after the result
  }
  {  // a deadline already past ends the wait without suspending
    auto [tx, rx] = one_shot<std::string>();
    EXPECT_EQ(block_on(engine, wait_for(std::move(rx), clock, clock.steady_now())),
              Wait(std::unexpect, OneShotEnd::timeout));
  }
}

// The real clock's deadline is served by the engine's timer.
TEST(OneShotTest, SystemClockDeadlineUsesTheEngineTimer) {
  Engine engine(1);
  orvex_clock::SystemClock clock;
  auto [tx, rx] = one_shot<std::string>();
  EXPECT_EQ(block_on(engine, wait_for(std::move(rx), clock, clock.steady_now() + 5ms)),
            Wait(std::unexpect, OneShotEnd::timeout));
}

// A receiver may wait again after a time-out and still get the value.
TEST(OneShotTest, WaitsAgainAfterATimeout) {
  Engine engine(2);
  orvex_clock::ManualClock clock;
  auto [tx, rx] = one_shot<std::string>();
  std::atomic<bool> first_ended{false};
  auto handle = spawn(engine, [](OneShotReceiver<std::string> rx, orvex_clock::ManualClock& clock,
                                 std::atomic<bool>& first_ended) -> Task<Wait> {
    Wait first = co_await rx.wait(clock, clock.steady_now() + 1s);
    EXPECT_EQ(first, Wait(std::unexpect, OneShotEnd::timeout));
    first_ended.store(true);
    co_return co_await rx.wait(clock, std::nullopt);
  }(std::move(rx), clock, first_ended));
  ASSERT_TRUE(eventually([&] { return clock.alarms() == 1; }));
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return first_ended.load(); }));
  EXPECT_TRUE(tx.send("after"));
  EXPECT_EQ(handle.get(), Wait("after"));
}

// A waiting task freed by its engine's shutdown closes its end: the sender sees nobody waits,
// and a stale alarm firing later touches nothing.
TEST(OneShotTest, FreedWaiterClosesItsEnd) {
  orvex_clock::ManualClock clock;
  auto [tx, rx] = one_shot<std::string>();
  {
    Engine engine(1);
    std::atomic<bool> waiting{false};
    auto handle = spawn(engine, wait_for(std::move(rx), clock, clock.steady_now() + 5s, &waiting));
    ASSERT_TRUE(eventually([&] { return clock.alarms() == 1; }));
    EXPECT_TRUE(tx.receiver_open());
    engine.shutdown();
    EXPECT_THROW(handle.get(), EngineStopped);
  }
  EXPECT_FALSE(tx.receiver_open());
  EXPECT_FALSE(tx.send("nobody"));
  clock.advance(10s);
}

// Many threads race to answer one wait: exactly one send lands and that is the value received.
TEST(OneShotTest, ExactlyOneOfManySendersLands) {
  Engine engine(2);
  orvex_clock::ManualClock clock;
  for (int round = 0; round < 50; ++round) {
    auto [tx, rx] = one_shot<std::string>();
    auto shared = std::make_shared<OneShotSender<std::string>>(std::move(tx));
    std::mutex mu;  // senders are not meant to be shared; the race is on who sends first
    auto handle = spawn(engine, wait_for(std::move(rx), clock, std::nullopt));
    std::atomic<int> landed{0};
    std::string winner;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        std::lock_guard lock(mu);
        if (shared->send("t" + std::to_string(t))) {
          landed.fetch_add(1);
          winner = "t" + std::to_string(t);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(landed.load(), 1);
    EXPECT_EQ(handle.get(), Wait(winner));
  }
}

}  // namespace
}  // namespace orvex_engine
