#include "libs/platform/engine/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "libs/platform/engine/engine.h"

namespace orvex_engine {
namespace {

Task<int> add(int a, int b) { co_return a + b; }

Task<std::unique_ptr<std::string>> boxed(std::string text) { co_return std::make_unique<std::string>(text); }

Task<void> fail(std::string message) {
  co_await yield();
  throw std::runtime_error(message);
}

TEST(TaskTest, LazyAndFreedWhenDroppedUnstarted) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  {
    auto body = [](std::shared_ptr<int>, bool& flag) -> Task<void> {
      flag = true;
      co_return;
    };
    Task<void> task = body(token, ran);
    EXPECT_EQ(token.use_count(), 2);  // the frame holds its copy
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);  // the frame is gone without having run
}

TEST(TaskTest, ValuesAndExceptionsReachTheAwaiter) {
  Engine engine(2);
  block_on(engine, []() -> Task<void> {
    EXPECT_EQ(co_await add(2, 3), 5);
    std::unique_ptr<std::string> text = co_await boxed("moved only");
    EXPECT_EQ(*text, "moved only");
    try {
      co_await fail("lost the disk");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "lost the disk");
    }
  }());
}

// Each finished task hands control straight back to its awaiter, so a long run of tasks that end
// without suspending does not pile up stack frames.
TEST(TaskTest, ManySynchronousAwaitsKeepTheStackFlat) {
  Engine engine(1);
  const long total = block_on(engine, []() -> Task<long> {
    long sum = 0;
    for (int i = 0; i < 1'000'000; ++i) sum += co_await add(i, 1);
    co_return sum;
  }());
  EXPECT_EQ(total, 1'000'000L * 999'999L / 2 + 1'000'000L);
}

}  // namespace
}  // namespace orvex_engine
