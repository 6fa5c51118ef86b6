#include "libs/platform/engine/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

using testing::eventually;

struct Seen {
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> on_worker{0};

  void note(int i) {
    if (Engine::current() != nullptr) ++on_worker;
    const std::lock_guard lock(mu);
    order.push_back(i);
  }
  std::vector<int> taken() {
    const std::lock_guard lock(mu);
    return order;
  }
};

// Calls posted from tasks on several workers run in the order they were posted, none of them on
// a worker, and one that throws does not stop the rest.
TEST(SerialTest, CallsPostedOnWorkersRunInOrderOffTheWorkers) {
  Engine engine(4);
  auto serial = Serial::make();
  Seen seen;
  constexpr int kCalls = 200;
  auto poster = spawn(engine, [](std::shared_ptr<Serial> serial, Seen& seen) -> Task<void> {
    for (int i = 0; i < kCalls; ++i) {
      if (i == 7) serial->post([] { throw std::runtime_error("only this one"); });
      serial->post([&seen, i] { seen.note(i); });
      if (i % 10 == 0) co_await yield();  // the next posts may come from another worker
    }
  }(serial, seen));
  poster.get();
  ASSERT_TRUE(eventually([&] { return seen.taken().size() == kCalls; }));
  std::vector<int> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[i] = i;
  EXPECT_EQ(seen.taken(), expected);
  EXPECT_EQ(seen.on_worker.load(), 0);
}

// Off the engine, a call runs on the posting thread before `post` returns.
TEST(SerialTest, ACallPostedOffTheEngineRunsAtOnce) {
  auto serial = Serial::make();
  std::thread::id ran_on;
  serial->post([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvex_engine
