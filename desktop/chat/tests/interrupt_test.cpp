#include "desktop/chat/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/testing/eventually.h"

namespace orvex_chat::chat::interrupt {
namespace {

using namespace std::chrono_literals;
using orvex_engine::Engine;
using orvex_engine::Task;
using orvex_testing::eventually;

// A stop with no turn running still moves the epoch; stops give consecutive epochs; a turn that
// began before them is stopped, one that begins after is not; concurrent stops add their number.
TEST(InterruptTest, StopsMoveTheEpochOnePerStop) {
  Interrupt interrupt;
  EXPECT_EQ(interrupt.now(), 0u);
  EXPECT_FALSE(interrupt.is_running());
  const std::uint64_t before = interrupt.now();
  EXPECT_EQ(interrupt.stop(), 1u);
  const std::uint64_t after_first = interrupt.now();
  EXPECT_EQ(after_first, 1u);
  EXPECT_FALSE(interrupt.is_stopped(after_first));
  EXPECT_EQ(interrupt.stop(), 2u);
  EXPECT_EQ(interrupt.stop(), 3u);
  EXPECT_TRUE(interrupt.is_stopped(before));
  EXPECT_TRUE(interrupt.is_stopped(after_first));
  const std::uint64_t after = interrupt.now();
  EXPECT_FALSE(interrupt.is_stopped(after));

  std::vector<std::thread> stoppers;
  for (int i = 0; i < 8; ++i) {
    stoppers.emplace_back([&] {
      for (int j = 0; j < 100; ++j) interrupt.stop();
    });
  }
  for (auto& t : stoppers) t.join();
  EXPECT_EQ(interrupt.now(), after + 800);
}

// `stopped` completes for a stop before it began and for one during its wait, whatever the
// interleaving of the stop with its test and its wait (many rounds on several workers).
TEST(InterruptTest, StoppedCompletesForAStopBeforeOrDuringTheWait) {
  Engine engine(4);
  {
    Interrupt interrupt;
    const std::uint64_t seen = interrupt.now();
    interrupt.stop();
    orvex_engine::block_on(engine, interrupt.stopped(seen));
  }
  for (int round = 0; round < 300; ++round) {
    Interrupt interrupt;
    auto waiter = orvex_engine::spawn(engine, interrupt.stopped(interrupt.now()));
    if (round % 2 == 1) std::this_thread::yield();
    interrupt.stop();
    waiter.get();
  }
}

// A waiter keeps what it waits on: the interrupt may go while it waits, and it may be cancelled.
// A turn that began after a stop is not stopped by it: its wait lasts until the deadline.
TEST(InterruptTest, TurnAfterAStopWaitsForTheNextOne) {
  Engine engine(2);
  orvex_clock::ManualClock clock;
  auto interrupt = std::make_optional<Interrupt>();
  interrupt->stop();
  const std::uint64_t seen = interrupt->now();
  std::jthread mover([&] {
    if (eventually([&] { return clock.alarms() == 1; })) clock.advance(1s);
  });
  auto body = [&]() -> Task<bool> {
    orvex_engine::Race<int> race(clock);
    race.add([](Task<void> stopped) -> Task<int> {
      co_await std::move(stopped);
      co_return 1;
    }(interrupt->stopped(seen)));
    auto first = co_await race.next(clock.steady_now() + 1s);
    interrupt.reset();
    co_return !first && first.error() == orvex_engine::RaceEnd::deadline;
  };
  EXPECT_TRUE(orvex_engine::block_on(engine, body()));
}

// Guards count the running turns and give their count back once, also when the turn fails;
// `claim` hands out a guard only from zero, to one of several claiming at once.
TEST(InterruptTest, GuardsCountRunningTurns) {
  Engine engine(1);
  Interrupt interrupt;
  {
    Running first = interrupt.running();
    std::optional<Running> second(interrupt.running());
    EXPECT_TRUE(interrupt.is_running());
    Running moved = std::move(*second);
    second.reset();  // the moved-from guard gives nothing back
    moved.release();
    moved.release();
    EXPECT_TRUE(interrupt.is_running());
  }
  EXPECT_FALSE(interrupt.is_running());

  auto failing = [](const Interrupt& interrupt) -> Task<void> {
    Running guard = interrupt.running();
    throw std::runtime_error("the model is gone");
    co_return;
  };
  EXPECT_THROW(orvex_engine::block_on(engine, failing(interrupt)), std::runtime_error);
  EXPECT_FALSE(interrupt.is_running());

  for (int round = 0; round < 50; ++round) {
    std::atomic<int> claimed{0};
    std::vector<std::optional<Running>> got(8);
    {
      std::vector<std::jthread> claimers;
      for (auto& slot : got) {
        claimers.emplace_back([&] {
          slot = interrupt.claim();
          if (slot) ++claimed;
        });
      }
    }
    EXPECT_EQ(claimed.load(), 1);
    EXPECT_TRUE(interrupt.is_running());
    EXPECT_FALSE(interrupt.claim());
    got.clear();
    EXPECT_FALSE(interrupt.is_running());
  }
  Running other = interrupt.running();
  EXPECT_FALSE(interrupt.claim());
}

}  // namespace
}  // namespace orvex_chat::chat::interrupt
