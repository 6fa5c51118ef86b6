#include "libs/platform/engine/semaphore.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

// As many holders as there are permits (0 counting as 1) get in; each freed permit lets in the
// next waiter in the order they asked; a waiter cancelled in the queue takes none.
TEST(SemaphoreTest, PermitsBoundTheHoldersAndGoInTheOrderAsked) {
  for (const std::size_t permits : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    const std::size_t allowed = permits == 0 ? 1 : permits;
    // One worker: each task runs to its wait before the next one starts, so they ask in the
    // order spawned.
    Engine engine(1);
    Semaphore semaphore(permits);
    std::mutex mu;
    std::vector<int> entered;
    std::vector<std::unique_ptr<Channel<int>>> done;
    const int holders = static_cast<int>(allowed) + 3;
    for (int n = 0; n < holders; ++n) done.push_back(std::make_unique<Channel<int>>(1));
    auto holder = [&](int n) -> Task<void> {
      auto permit = co_await semaphore.acquire();
      {
        const std::lock_guard lock(mu);
        entered.push_back(n);
      }
      co_await done[static_cast<std::size_t>(n)]->recv();
    };
    const auto entered_count = [&] {
      const std::lock_guard lock(mu);
      return entered.size();
    };
    std::vector<JoinHandle<void>> tasks;
    std::shared_ptr<detail::TaskLife> cancelled;
    for (int n = 0; n < holders; ++n) {
      if (n == static_cast<int>(allowed)) {
        // The first waiter is cancelled while it waits.
        cancelled = detail::spawn_cancellable(engine, holder(n));
        continue;
      }
      tasks.push_back(spawn(engine, holder(n)));
      if (n < static_cast<int>(allowed)) ASSERT_TRUE(testing::eventually([&] { return entered_count() == std::size_t(n) + 1; }));
    }
    detail::cancel_task(*cancelled);
    std::vector<int> expected;
    for (int n = 0; n < static_cast<int>(allowed); ++n) expected.push_back(n);
    for (int n = static_cast<int>(allowed) + 1; n < holders; ++n) {
      // One permit back: the next live waiter in, and no other.
      done[expected[static_cast<std::size_t>(n) - allowed - 1]]->try_send(1);
      expected.push_back(n);
      ASSERT_TRUE(testing::eventually([&] { return entered_count() == expected.size(); }));
    }
    for (auto& channel : done) channel->try_send(1);
    for (auto& task : tasks) task.get();
    const std::lock_guard lock(mu);
    EXPECT_EQ(entered, expected) << permits;
  }
}

}  // namespace
}  // namespace orvex_engine
