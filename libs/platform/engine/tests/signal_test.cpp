#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace orvex_engine
