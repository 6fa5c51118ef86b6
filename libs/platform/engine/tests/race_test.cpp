#include "libs/platform/engine/race.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/tests/eventually.h"
#include "libs/platform/engine/tests/freed.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Freed;
using Reply = std::expected<std::string, std::string>;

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
  Engine engine(1);  // the owner runs only while its children wait (none is mid-step)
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
  Engine engine(1);  // the owner runs only while its children wait (none is mid-step)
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
  Engine engine(1);  // the owner runs only while its children wait (none is mid-step)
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

// What a cancelled child waits on, and the wake that tries to reach it afterwards.
struct WaitKind {
  const char* name;
  // The child's wait; sets `*woke` should it ever be resumed past it.
  std::function<Task<void>(std::atomic<bool>* woke)> wait;
  // After the cancel: tries to wake the freed child; answers whether the wait had been let go
  // (the value stays queued, the one-shot takes it with nobody to wake, the alarm was gone).
  std::function<bool()> wake;
};

struct Waits {
  orvex_clock::ManualClock clock;
  Channel<int> channel{1};
  std::optional<OneShotSender<int>> sender;
  std::optional<OneShotReceiver<int>> receiver;
  CancelToken token = CancelToken::make();

  Waits() {
    auto [tx, rx] = one_shot<int>();
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
  }

  std::vector<WaitKind> kinds() {
    return {
        {"a channel",
         [this](std::atomic<bool>* woke) -> Task<void> {
           co_await channel.recv();
           woke->store(true);
         },
         [this] { return channel.try_send(1) && channel.size() == 1; }},
        {"a one-shot",
         [this](std::atomic<bool>* woke) -> Task<void> {
           (void)co_await receiver->wait(clock, std::nullopt);
           woke->store(true);
         },
         [this] { return sender->send(1); }},
        {"a clock sleep",
         [this](std::atomic<bool>* woke) -> Task<void> {
           co_await sleep_until(clock, clock.steady_now() + 10s);
           woke->store(true);
         },
         [this] {
           clock.advance(11s);
           return clock.alarms() == 0;
         }},
        {"an engine sleep",
         [](std::atomic<bool>* woke) -> Task<void> {
           co_await sleep_for(1h);
           woke->store(true);
         },
         [] { return true; }},
        {"a cancel token",
         [this](std::atomic<bool>* woke) -> Task<void> {
           co_await token.wait();
           woke->store(true);
         },
         [this] {
           token.cancel();
           return true;
         }},
    };
  }
};

// A child suspended at a wait is freed by `cancel` before it returns (a destructor in its frame
// ran), and the wake that comes afterwards reaches nothing. One worker: the owner runs only
// while the child is suspended.
TEST(RaceTest, CancelFreesAChildAtItsWaitAndALaterWakeDoesNothing) {
  Engine engine(1);
  Waits waits;
  for (const WaitKind& kind : waits.kinds()) {
    SCOPED_TRACE(kind.name);
    std::atomic<int> freed{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> woke{false};
    auto child = [&]() -> Task<int> {
      Freed guard(&freed);
      waiting.store(true);
      co_await kind.wait(&woke);
      co_return 1;
    };
    auto body = [&]() -> Task<std::string> {
      Race<int> race(waits.clock);
      race.add(child());
      while (!waiting.load()) co_await yield();
      race.cancel(0);
      std::string seen = "freed " + std::to_string(freed.load()) + ", running " + std::to_string(race.running());
      race.cancel(0);  // again: nothing
      auto none = co_await race.next(std::nullopt);
      seen += !none && none.error() == RaceEnd::empty ? ", empty" : ", ?";
      co_return seen;
    };
    EXPECT_EQ(block_on(engine, body()), "freed 1, running 0, empty");
    EXPECT_TRUE(kind.wake());
    block_on(engine, []() -> Task<void> { co_await yield(); }());  // a stray resumption would run by now
    EXPECT_FALSE(woke.load());
    EXPECT_EQ(freed.load(), 1);
  }
}

// A child that a thread is inside when it is cancelled (its blocking call, or a step on another
// worker) is freed by that thread as it leaves, never goes on past that point, and the
// resumption it queued on its way out is dropped. `go` holds the thread inside until the owner
// has cancelled.
TEST(RaceTest, ChildBeingRunWhenCancelledIsFreedAsItsThreadLeaves) {
  struct Flags {
    std::atomic<int> freed{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> go{false};
    std::atomic<bool> past{false};
    void hold() {
      inside.store(true);
      while (!go.load()) std::this_thread::yield();
    }
  };
  struct Case {
    const char* name;
    std::size_t workers;
    Task<int> (*child)(Flags&);
  };
  const Case cases[] = {
      {"inside a blocking call", 1,
       [](Flags& f) -> Task<int> {
         Freed guard(&f.freed);
         co_await blocking([&f] { f.hold(); });
         f.past.store(true);
         co_return 1;
       }},
      {"in a step on another worker", 2,
       [](Flags& f) -> Task<int> {
         Freed guard(&f.freed);
         f.hold();
         co_await yield();
         f.past.store(true);
         co_return 1;
       }},
  };
  orvex_clock::ManualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine(c.workers);
    Flags flags;
    auto body = [&]() -> Task<std::string> {
      Race<int> race(clock);
      race.add(c.child(flags));
      while (!flags.inside.load()) co_await yield();
      race.cancel(0);
      std::string seen = "freed " + std::to_string(flags.freed.load()) + ", running " + std::to_string(race.running());
      flags.go.store(true);
      while (flags.freed.load() == 0) co_await yield();
      co_return seen;
    };
    EXPECT_EQ(block_on(engine, body()), "freed 0, running 0");
    block_on(engine, []() -> Task<void> { co_await yield(); }());
    EXPECT_EQ(flags.freed.load(), 1);
    EXPECT_FALSE(flags.past.load());
  }
}

// A race's child stays on the engine it was spawned on: switching engines is refused, and the
// refusal reaches the owner as the child's exception.
TEST(RaceTest, ChildCannotSwitchEngines) {
  Engine engine(1);
  Engine other(1);
  orvex_clock::ManualClock clock;
  auto child = [&]() -> Task<int> {
    co_await switch_to(other);
    co_return 1;
  };
  auto body = [&]() -> Task<std::string> {
    Race<int> race(clock);
    race.add(child());
    try {
      (void)co_await race.next(std::nullopt);
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "switched";
  };
  EXPECT_EQ(block_on(engine, body()), "orvex-engine: a cancellable task (a race's child) cannot switch engines");
}

// Shutting the engine down while owners wait on their races frees owners and children alike,
// whichever goes first.
TEST(RaceTest, ShutdownFreesOwnersAndChildren) {
  auto engine = std::make_unique<Engine>(2);
  orvex_clock::ManualClock clock;
  Channel<int> never(1);
  std::atomic<int> freed{0};
  std::atomic<int> waiting{0};
  auto child = [&]() -> Task<int> {
    Freed guard(&freed);
    waiting.fetch_add(1);
    co_await never.recv();
    co_return 1;
  };
  auto owner = [&]() -> Task<void> {
    Freed guard(&freed);
    Race<int> race(clock);
    race.add(child());
    race.add(child());
    (void)co_await race.next(std::nullopt);
  };
  std::vector<JoinHandle<void>> owners;
  for (int i = 0; i < 4; ++i) owners.push_back(spawn(*engine, owner()));
  ASSERT_TRUE(eventually([&] { return waiting.load() == 8; }));
  engine->shutdown();
  EXPECT_EQ(freed.load(), 12);
  for (JoinHandle<void>& handle : owners) EXPECT_THROW(handle.get(), EngineStopped);
}

// Many races on a multi-worker engine, each child woken from another thread at the moment it is
// cancelled: the wake either resumes the child before the cancel (whose end is then dropped) or
// reaches nothing; every child is freed exactly once, and no end of a cancelled child surfaces.
TEST(RaceTest, WakesInFlightAtTheCancelReachNothing) {
  constexpr int kRounds = 3000;
  Engine engine(4);
  orvex_clock::ManualClock clock;
  std::atomic<int> freed{0};

  // A plain thread that runs, for each round, the wake the owner hands it.
  std::mutex mu;
  std::function<void()> pending;
  std::atomic<int> handed{0};
  std::atomic<int> woken{0};
  std::jthread waker([&](std::stop_token stop) {
    for (int round = 1; !stop.stop_requested();) {
      if (handed.load() < round) {
        std::this_thread::yield();
        continue;
      }
      std::function<void()> wake;
      {
        std::lock_guard lock(mu);
        wake = std::move(pending);
      }
      wake();
      woken.store(round++);
    }
  });

  auto body = [&]() -> Task<std::string> {
    int late_ends = 0;
    for (int round = 1; round <= kRounds; ++round) {
      auto channel = std::make_shared<Channel<int>>(1);
      auto [tx, rx] = one_shot<int>();
      auto sender = std::make_shared<OneShotSender<int>>(std::move(tx));
      auto token = std::make_shared<CancelToken>(CancelToken::make());
      std::atomic<bool> waiting{false};
      auto child = [](int kind, std::shared_ptr<Channel<int>> channel, OneShotReceiver<int> rx,
                      std::shared_ptr<CancelToken> token, const orvex_clock::Clock& clock, std::atomic<int>* freed,
                      std::atomic<bool>* waiting) -> Task<int> {
        Freed guard(freed);
        waiting->store(true);
        if (kind == 0) co_return (co_await channel->recv()).value_or(0);
        if (kind == 1) co_return (co_await rx.wait(clock, std::nullopt)).value_or(0);
        co_await token->wait();
        co_return 2;
      };
      const int kind = round % 3;
      Race<int> race(clock);
      race.add(child(kind, channel, std::move(rx), token, clock, &freed, &waiting));
      while (!waiting.load()) co_await yield();
      {
        std::lock_guard lock(mu);
        pending = [kind, channel, sender, token] {
          if (kind == 0) (void)channel->try_send(1);
          if (kind == 1) (void)sender->send(1);
          if (kind == 2) token->cancel();
        };
      }
      handed.store(round);
      for (int spin = 0; spin < round % 64; ++spin) std::this_thread::yield();  // varies the moment
      race.cancel(0);
      if (race.running() != 0) ++late_ends;
      auto none = co_await race.next(std::nullopt);
      if (none) ++late_ends;
      while (woken.load() < round) co_await yield();
    }
    co_return "late ends " + std::to_string(late_ends);
  };
  EXPECT_EQ(block_on(engine, body()), "late ends 0");
  ASSERT_TRUE(eventually([&] { return freed.load() == kRounds; }));
  block_on(engine, []() -> Task<void> { co_await yield(); }());
  EXPECT_EQ(freed.load(), kRounds);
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
