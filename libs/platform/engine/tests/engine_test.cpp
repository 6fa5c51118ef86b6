#include "libs/platform/engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TaskLocal<std::string> tag;

std::string seen() {
  const std::string* value = tag.get();
  return value != nullptr ? *value : "<none>";
}

std::map<std::string, int> thread_names() {
  std::map<std::string, int> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  return names;
}

std::string own_thread_name() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(EngineTest, ThreadsAreNamed) {
  const std::map<std::string, int> before = thread_names();
  Engine engine(3, 2);
  std::map<std::string, int> names = thread_names();
  EXPECT_EQ(names["orvex-engine"] - (before.contains("orvex-engine") ? before.at("orvex-engine") : 0), 3);
  EXPECT_EQ(names["orvex-blocking"] - (before.contains("orvex-blocking") ? before.at("orvex-blocking") : 0), 2);
}

TEST(EngineTest, CurrentAndGlobal) {
  EXPECT_EQ(Engine::current(), nullptr);
  {
    Engine engine(2);
    Engine::install(engine);
    EXPECT_EQ(Engine::global(), &engine);
    block_on(engine, [](Engine& e) -> Task<void> {
      EXPECT_EQ(Engine::current(), &e);
      EXPECT_EQ(co_await blocking([] { return Engine::current(); }), nullptr);
    }(engine));
  }
  EXPECT_EQ(Engine::global(), nullptr);  // a destroyed engine does not stay installed
}

// Blocking calls run on the blocking threads, hand back values and exceptions, and leave the
// workers free: with one worker, a second task runs while the first one's call is still waiting.
TEST(EngineTest, BlockingCalls) {
  Engine engine(1, 2);
  block_on(engine, []() -> Task<void> {
    EXPECT_EQ(co_await blocking([] { return own_thread_name(); }), "orvex-blocking");
    int calls = 0;
    co_await blocking([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    try {
      co_await blocking([]() -> int { throw std::runtime_error("read failed"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "read failed");
    }
    EXPECT_EQ(own_thread_name(), "orvex-engine");
  }());

  std::atomic<bool> released{false};
  auto waiting = spawn(engine, [](std::atomic<bool>& released) -> Task<bool> {
    co_return co_await blocking([&] { return eventually([&] { return released.load(); }); });
  }(released));
  block_on(engine, [](std::atomic<bool>& released) -> Task<void> {
    released = true;
    co_return;
  }(released));
  EXPECT_TRUE(waiting.get());
}

TEST(EngineTest, SwitchToCarriesTheTaskAndItsLocals) {
  Engine a(1);
  Engine b(1);
  block_on(a, [](Engine& a, Engine& b) -> Task<void> {
    TaskLocal<std::string>::Scoped scoped(tag, std::make_shared<const std::string>("moving"));
    EXPECT_EQ(Engine::current(), &a);
    co_await sleep_for(1ms);
    co_await switch_to(b);
    EXPECT_EQ(Engine::current(), &b);
    EXPECT_EQ(seen(), "moving");
    co_await sleep_for(1ms);  // the timer now runs on b
    EXPECT_EQ(Engine::current(), &b);
    co_await switch_to(a);
    EXPECT_EQ(Engine::current(), &a);
  }(a, b));

  Engine stopped(1);
  stopped.shutdown();
  EXPECT_THROW(block_on(a, [](Engine& s) -> Task<void> { co_await switch_to(s); }(stopped)), EngineStopped);

  // A task that moved to b belongs to b: shutting a down leaves it running.
  std::atomic<bool> moved{false};
  auto mover = spawn(a, [](Engine& b, std::atomic<bool>& moved) -> Task<int> {
    co_await switch_to(b);
    moved = true;
    co_await sleep_for(20ms);
    co_return 7;
  }(b, moved));
  ASSERT_TRUE(eventually([&] { return moved.load(); }));
  a.shutdown();
  EXPECT_EQ(mover.get(), 7);
}

// Shutting down frees every task still waiting (on a long timer, a channel that outlives the
// engine, a channel inside another waiting task's frame, behind a blocking call), after the
// blocking call in progress returns; whoever waits for them gets EngineStopped, and no new task
// is taken.
TEST(EngineTest, ShutdownFreesWaitingTasks) {
  auto token = std::make_shared<int>(0);
  auto outer = std::make_unique<Channel<int>>(1);
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::vector<JoinHandle<void>> handles;
  {
    Engine engine(2, 1);
    handles.push_back(spawn(engine, [](auto, std::atomic<int>& started) -> Task<void> {
      TaskLocal<std::string>::Scoped scoped(tag, std::make_shared<const std::string>("sleeper"));
      ++started;
      co_await sleep_for(1h);
    }(token, started)));
    handles.push_back(spawn(engine, [](auto, std::atomic<int>& started, Channel<int>& ch) -> Task<void> {
      ++started;
      co_await ch.recv();
    }(token, started, *outer)));
    handles.push_back(spawn(engine, [](auto token, std::atomic<int>& started) -> Task<void> {
      Channel<int> inner(1);
      auto waiter = spawn(*Engine::current(), [](auto, Channel<int>& ch, std::atomic<int>& started) -> Task<void> {
        ++started;
        co_await ch.recv();
      }(token, inner, started));
      ++started;
      co_await sleep_for(1h);
    }(token, started)));
    handles.push_back(spawn(engine, [](auto, std::atomic<int>& started, std::atomic<bool>& release) -> Task<void> {
      co_await blocking([&] {
        ++started;
        eventually([&] { return release.load(); });
      });
      co_await sleep_for(1h);
    }(token, started, release)));
    ASSERT_TRUE(eventually([&] { return started == 5; }));

    std::thread releaser([&] {
      std::this_thread::sleep_for(20ms);
      release = true;
    });
    engine.shutdown();
    releaser.join();
    EXPECT_EQ(token.use_count(), 1);  // every frame is gone
    EXPECT_EQ(seen(), "<none>");      // guards freed with the frames did not touch this thread

    EXPECT_THROW(spawn(engine, []() -> Task<int> { co_return 1; }()).get(), EngineStopped);
  }
  for (auto& h : handles) EXPECT_THROW(h.get(), EngineStopped);
  // The freed receiver left the outlasting channel's waiting line: a value now waits in the queue.
  EXPECT_TRUE(outer->try_send(1));
  EXPECT_EQ(outer->size(), 1u);
}

}  // namespace
}  // namespace orvex_engine
