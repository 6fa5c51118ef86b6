#include "libs/platform/engine/race.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using Reply = std::expected<std::string, std::string>;

// Sets its flag when the frame holding it is freed.
struct Freed {
  explicit Freed(std::atomic<int>* count) : count(count) {}
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  ~Freed() { count->fetch_add(1); }
  std::atomic<int>* count;
};

// A scripted child: marks that it waits, then answers what the test sends it (or "closed").
Task<Reply> scripted(OneShotReceiver<Reply> rx, const orvex_clock::Clock& clock, std::atomic<int>* waiting,
                     std::atomic<int>* freed) {
  Freed guard(freed);
  waiting->fetch_add(1);
  auto got = co_await rx.wait(clock, std::nullopt);
  if (!got) co_return std::unexpected(std::string("closed"));
  co_return std::move(*got);
}

struct Script {
  std::vector<OneShotSender<Reply>> senders;
  std::vector<OneShotReceiver<Reply>> receivers;
  explicit Script(int n) {
    for (int i = 0; i < n; ++i) {
      auto [tx, rx] = one_shot<Reply>();
      senders.push_back(std::move(tx));
      receivers.push_back(std::move(rx));
    }
  }
};

// The first child to answer wins, whether its answer is a value or an error; the others are
// freed at their waits (their guards run and their receivers close) before `first_of` returns.
TEST(RaceTest, FirstToAnswerWinsAndTheRestAreFreedAtTheirWaits) {
  struct Case {
    const char* name;
    Reply answer;
  };
  const Case cases[] = {
      {"a value", Reply("second")},
      {"an error", Reply(std::unexpect, "refused")},
  };
  Engine engine(2);
  orvex_clock::ManualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script(3);
    std::atomic<int> waiting{0};
    std::atomic<int> freed{0};
    std::vector<Task<Reply>> children;
    for (auto& rx : script.receivers) children.push_back(scripted(std::move(rx), clock, &waiting, &freed));
    auto handle = spawn(engine, first_of(clock, std::move(children), clock.steady_now() + 30s));
    ASSERT_TRUE(eventually([&] { return waiting.load() == 3; }));
    EXPECT_TRUE(script.senders[1].send(c.answer));
    auto first = handle.get();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 1u);
    EXPECT_EQ(first->value, c.answer);
    EXPECT_EQ(freed.load(), 3);  // the winner ended; the losers were freed where they waited
    EXPECT_FALSE(script.senders[0].receiver_open());
    EXPECT_FALSE(script.senders[2].receiver_open());
  }
}

// The deadline ends a wait while the children go on; a child added after it can still win, and
// the older one is cancelled when the race lets it go.
TEST(RaceTest, DeadlineThenALateChildWins) {
  Engine engine(2);
  orvex_clock::ManualClock clock;
  Script script(2);
  std::atomic<int> waiting{0};
  std::atomic<int> freed{0};
  std::atomic<bool> at_deadline{false};
  std::atomic<bool> second_added{false};

  auto body = [&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    Race<Reply> race(clock);
    race.add(scripted(std::move(script.receivers[0]), clock, &waiting, &freed));
    auto first = co_await race.next(clock.steady_now() + 15s);
    seen.push_back(first ? "end" : first.error() == RaceEnd::deadline ? "deadline" : "empty");
    at_deadline.store(true);
    EXPECT_EQ(race.add(scripted(std::move(script.receivers[1]), clock, &waiting, &freed)), 1u);
    EXPECT_EQ(race.running(), 2u);
    second_added.store(true);
    auto second = co_await race.next(clock.steady_now() + 15s);
    if (second) seen.push_back(std::to_string(second->index) + ":" + second->value.value_or("error"));
    EXPECT_EQ(race.running(), 1u);
    race.cancel(0);
    EXPECT_EQ(race.running(), 0u);
    seen.push_back("freed " + std::to_string(freed.load()));
    auto none = co_await race.next(std::nullopt);
    seen.push_back(!none && none.error() == RaceEnd::empty ? "empty" : "?");
    co_return seen;
  };
  auto handle = spawn(engine, body());
  ASSERT_TRUE(eventually([&] { return waiting.load() == 1 && clock.alarms() == 1; }));
  clock.advance(14s);
  EXPECT_FALSE(at_deadline.load());
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return second_added.load() && waiting.load() == 2; }));
  EXPECT_TRUE(script.senders[1].send(Reply("late")));
  EXPECT_EQ(handle.get(), (std::vector<std::string>{"deadline", "1:late", "freed 2", "empty"}));
  EXPECT_FALSE(script.senders[0].receiver_open());
}

// Children that ended before the race looked are taken oldest first; a child that threw rethrows
// at the wait that takes it; a deadline already past does not hide an end that is there.
TEST(RaceTest, EndsAlreadyThereAreTakenOldestFirst) {
  Engine engine(2);
  orvex_clock::ManualClock clock;
  auto answer = [](int n) -> Task<int> { co_return n; };
  auto fail = []() -> Task<int> {
    throw std::runtime_error("child failed");
    co_return 0;
  };
  auto body = [&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    Race<int> race(clock);
    race.add(answer(10));
    race.add(fail());
    race.add(answer(30));
    while (race.running() > 0) co_await yield();
    for (int i = 0; i < 4; ++i) {
      try {
        auto got = co_await race.next(clock.steady_now());
        seen.push_back(got ? std::to_string(got->index) + "=" + std::to_string(got->value)
                           : got.error() == RaceEnd::empty ? "empty" : "deadline");
      } catch (const std::runtime_error& e) {
        seen.push_back(e.what());
      }
    }
    co_return seen;
  };
  EXPECT_EQ(block_on(engine, body()), (std::vector<std::string>{"0=10", "child failed", "2=30", "empty"}));
  EXPECT_EQ(block_on(engine, first_of(clock, std::vector<Task<int>>{}, std::nullopt)),
            Race<int>::Result(std::unexpect, RaceEnd::empty));
}

// A child that sleeps on the manual clock is freed at its sleep: moving the clock past its
// deadline afterwards wakes nothing. Children see the caller's task locals.
TEST(RaceTest, CancelledSleeperIsNeverWokenAndLocalsAreInherited) {
  static const TaskLocal<std::string> trace;
  Engine engine(2);
  orvex_clock::ManualClock clock;
  std::atomic<int> freed{0};
  std::atomic<int> asleep{0};
  auto sleeper = [&]() -> Task<std::string> {
    Freed guard(&freed);
    asleep.fetch_add(1);
    co_await sleep_until(clock, clock.steady_now() + 60s);
    co_return "woke";
  };
  auto local = []() -> Task<std::string> {
    const std::string* value = trace.get();
    co_return value != nullptr ? *value : "none";
  };
  auto body = [&]() -> Task<std::string> {
    Race<std::string> race(clock);
    race.add(sleeper());
    race.add(local());
    while (asleep.load() == 0) co_await yield();  // the sleeper has reached its sleep
    auto first = co_await race.next(std::nullopt);
    co_return first ? std::to_string(first->index) + ":" + first->value : "?";
  };
  auto traced = with_local(trace, std::make_shared<const std::string>("trace-7"), body());
  EXPECT_EQ(block_on(engine, std::move(traced)), "1:trace-7");
  EXPECT_EQ(freed.load(), 1);
  clock.advance(61s);  // the freed sleeper's alarm fires into nothing
  EXPECT_EQ(freed.load(), 1);
}

// The sleep ends once the manual clock reaches the deadline, not before; a deadline already
// reached does not suspend; the system clock's deadline is served by the engine's timer.
TEST(ClockSleepTest, EndsWhenTheClockReachesTheDeadline) {
  Engine engine(1);
  orvex_clock::ManualClock clock;
  std::atomic<bool> woke{false};
  auto sleep = [&](orvex_clock::SteadyTime until) -> Task<void> {
    co_await sleep_until(clock, until);
    woke.store(true);
  };
  auto handle = spawn(engine, sleep(clock.steady_now() + 10s));
  ASSERT_TRUE(eventually([&] { return clock.alarms() == 1; }));
  clock.advance(9s);
  EXPECT_FALSE(woke.load());
  clock.advance(1s);
  handle.get();
  EXPECT_TRUE(woke.load());

  woke.store(false);
  block_on(engine, sleep(clock.steady_now()));
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(clock.alarms(), 0u);

  orvex_clock::SystemClock system;
  auto real = [&]() -> Task<bool> {
    co_await sleep_until(system, system.steady_now() + 2ms);
    co_return true;
  };
  EXPECT_TRUE(block_on(engine, real()));
}

}  // namespace
}  // namespace orvex_engine
