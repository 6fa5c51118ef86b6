#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <memory>
#include <vector>
#include <csignal>
#include <system_error>
#include <thread>

#include "libs/platform/engine/engine.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;

// A signal raised before anyone waits is kept; one raised while a task waits wakes it.
TEST(SignalWaiterTest, DeliversTheSignalsItCatches) {
  Engine engine(2);
  for (int signal : {SIGUSR2, SIGTERM}) {
    SCOPED_TRACE(signal);
    SignalWaiter waiter(engine, {SIGTERM, SIGUSR2});
    std::raise(signal);
    EXPECT_EQ(block_on(engine, [](SignalWaiter& w) -> Task<int> { co_return co_await w.next(); }(waiter)), signal);

    auto next = spawn(engine, [](SignalWaiter& w) -> Task<int> { co_return co_await w.next(); }(waiter));
    std::this_thread::sleep_for(10ms);
    std::raise(signal);
    EXPECT_EQ(next.get(), signal);
  }
}

TEST(SignalWaiterTest, RefusesSignalsThatCannotBeCaught) {
  Engine engine(1);
  EXPECT_THROW(SignalWaiter(engine, {SIGKILL}), std::system_error);
}

// Waiters made at the same moment on several threads of a new engine (as the program's start-up
// does with its shutdown and second-launch listeners) all still get their signals.
TEST(SignalWaiterTest, WaitersMadeAtOnceOnManyThreadsAllDeliver) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Engine engine(kThreads);
    std::vector<std::unique_ptr<SignalWaiter>> waiters(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        waiters[i] = std::make_unique<SignalWaiter>(engine, std::initializer_list<int>{SIGUSR2});
      });
    }
    for (auto& t : threads) t.join();
    std::raise(SIGUSR2);
    for (auto& waiter : waiters) {
      EXPECT_EQ(block_on(engine, [](SignalWaiter& w) -> Task<int> { co_return co_await w.next(); }(*waiter)), SIGUSR2);
    }
  }
}

}  // namespace
}  // namespace orvex_engine
