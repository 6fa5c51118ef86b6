#include "libs/platform/engine/locals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/engine/engine.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;

TaskLocal<std::string> request_id;

std::shared_ptr<const std::string> text(const char* s) { return std::make_shared<const std::string>(s); }

std::string seen() {
  const std::string* value = request_id.get();
  return value != nullptr ? *value : "<none>";
}

// Set once, the value is there after every kind of wait and inside a blocking call, on whichever
// worker resumes the task.
TEST(TaskLocalTest, FollowsTheTaskAcrossWaitsAndThreads) {
  Engine engine(4);
  block_on(engine, []() -> Task<void> {
    TaskLocal<std::string>::Scoped scoped(request_id, text("req-1"));
    const std::thread::id set_on = std::this_thread::get_id();
    bool moved = false;
    for (int i = 0; i < 20'000 && !moved; ++i) {
      switch (i % 3) {
        case 0:
          co_await yield();
          break;
        case 1:
          co_await sleep_for(std::chrono::microseconds(50));
          break;
        case 2:
          EXPECT_EQ(co_await blocking([] { return seen(); }), "req-1");
          break;
      }
      EXPECT_EQ(seen(), "req-1");
      moved = std::this_thread::get_id() != set_on;
    }
    EXPECT_TRUE(moved) << "never resumed on another worker";
  }());
  EXPECT_EQ(seen(), "<none>");  // the plain thread's own locals were never touched
}

// Many tasks share four workers and the blocking pool: each sees only its own value (or none),
// and a spawned task starts empty rather than inheriting.
TEST(TaskLocalTest, TasksOnTheSameThreadsDoNotSeeEachOther) {
  Engine engine(4, 2);
  auto worker = [](int n) -> Task<void> {
    const std::string mine = "task-" + std::to_string(n);
    const bool sets = n % 2 == 0;
    std::optional<TaskLocal<std::string>::Scoped> scoped;
    if (sets) scoped.emplace(request_id, std::make_shared<const std::string>(mine));
    const std::string expected = sets ? mine : "<none>";
    for (int i = 0; i < 200; ++i) {
      if (i % 10 == 0) {
        EXPECT_EQ(co_await blocking([] { return seen(); }), expected);
      } else if (i % 2 == 0) {
        co_await sleep_for(std::chrono::microseconds(i));
      } else {
        co_await yield();
      }
      EXPECT_EQ(seen(), expected);
    }
  };
  block_on(engine, [](auto worker) -> Task<void> {
    TaskLocal<std::string>::Scoped scoped(request_id, text("parent"));
    std::vector<JoinHandle<void>> handles;
    for (int n = 0; n < 16; ++n) handles.push_back(spawn(*Engine::current(), worker(n)));
    for (auto& h : handles) co_await std::move(h);
    EXPECT_EQ(seen(), "parent");
  }(worker));
}

TEST(TaskLocalTest, NestedScopedGuardsRestore) {
  Engine engine(2);
  block_on(engine, []() -> Task<void> {
    {
      TaskLocal<std::string>::Scoped outer(request_id, text("outer"));
      {
        TaskLocal<std::string>::Scoped inner(request_id, text("inner"));
        co_await yield();
        EXPECT_EQ(seen(), "inner");
        auto previous = request_id.exchange(text("swapped"));
        EXPECT_EQ(*previous, "inner");
        co_await sleep_for(1ms);
      }
      EXPECT_EQ(seen(), "outer");  // the inner guard put back what it found
      co_await yield();
      EXPECT_EQ(seen(), "outer");
    }
    EXPECT_EQ(seen(), "<none>");
  }());

  // The same on a plain thread, with its own locals.
  {
    TaskLocal<std::string>::Scoped outer(request_id, text("main-outer"));
    {
      TaskLocal<std::string>::Scoped inner(request_id, text("main-inner"));
      EXPECT_EQ(seen(), "main-inner");
    }
    EXPECT_EQ(seen(), "main-outer");
  }
  EXPECT_EQ(seen(), "<none>");
}

}  // namespace
}  // namespace orvex_engine
