#include "libs/platform/engine/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

Task<int> answer_after(std::chrono::milliseconds delay) {
  if (delay > 0ms) co_await sleep_for(delay);
  co_return 42;
}

Task<int> fail_after(std::chrono::milliseconds delay, std::string message) {
  if (delay > 0ms) co_await sleep_for(delay);
  throw std::runtime_error(message);
}

TEST(JoinHandleTest, GetFromAPlainThread) {
  Engine engine(2);
  EXPECT_EQ(spawn(engine, answer_after(1ms)).get(), 42);
  auto failing = spawn(engine, fail_after(1ms, "disk full"));
  try {
    failing.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
}

// Awaited from another task, whether the task has already ended (no suspension) or not yet.
TEST(JoinHandleTest, AwaitFromAnotherTask) {
  Engine engine(4);
  for (auto delay : {0ms, 5ms}) {
    SCOPED_TRACE(delay.count());
    block_on(engine, [](std::chrono::milliseconds delay) -> Task<void> {
      Engine& here = *Engine::current();
      auto value = spawn(here, answer_after(delay));
      auto error = spawn(here, fail_after(delay, "no route"));
      if (delay == 0ms) co_await sleep_for(5ms);  // both have ended before they are awaited
      EXPECT_EQ(co_await std::move(value), 42);
      try {
        co_await std::move(error);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no route");
      }
      EXPECT_EQ(Engine::current(), &here);
    }(delay));
  }
}

// An exception nobody takes goes to the engine's handler: whether the handle was dropped before
// the task failed or after. One that was taken is not reported again.
TEST(JoinHandleTest, UntakenExceptionsReachTheHandler) {
  Engine engine(1);
  std::mutex mu;
  std::vector<std::string> reported;
  engine.set_unhandled([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::lock_guard lock(mu);
      reported.emplace_back(e.what());
    }
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return reported.size();
  };

  spawn(engine, fail_after(2ms, "detached early"));
  ASSERT_TRUE(eventually([&] { return count() == 1; }));

  {
    auto handle = spawn(engine, fail_after(0ms, "dropped late"));
    block_on(engine, answer_after(0ms));  // one worker, first in first out: the failure has happened
    EXPECT_EQ(count(), 1u);
  }
  EXPECT_EQ(count(), 2u);  // reported by the drop itself

  EXPECT_THROW(spawn(engine, fail_after(0ms, "taken")).get(), std::runtime_error);
  spawn(engine, fail_after(0ms, "marker"));
  ASSERT_TRUE(eventually([&] { return count() == 3; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(reported, (std::vector<std::string>{"detached early", "dropped late", "marker"}));
}

TEST(JoinHandleTest, DefaultHandlerWritesToStderr) {
  Engine engine(1);
  ::testing::internal::CaptureStderr();
  {
    auto handle = spawn(engine, fail_after(0ms, "socket closed"));
    block_on(engine, answer_after(0ms));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "orvex-engine: task ended by an exception: socket closed\n");
}

TEST(JoinHandleDeathTest, WaitingOnAWorkerAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Engine engine(1);
        block_on(engine, []() -> Task<void> {
          block_on(*Engine::current(), answer_after(0ms));
          co_return;
        }());
      },
      "block_on\\(\\) called on an engine worker");
}

}  // namespace
}  // namespace orvex_engine
