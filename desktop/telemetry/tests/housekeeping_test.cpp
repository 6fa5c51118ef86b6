// The boot housekeeping's order around its two gates, on a watched clock: the tests move the clock
// only once the thread waits on it, and wait for the thread's steps, never for time.
#include "desktop/telemetry/housekeeping.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/watched_clock.h"

namespace orvex_diagnostics::housekeeping {
namespace {

using namespace std::chrono_literals;
using orvex_testing::CapturedLine;
using orvex_testing::Signal;
using orvex_testing::WatchedClock;

constexpr std::string_view kTarget = "orvex_diagnostics::housekeeping";

// What the two works did, in order, as the thread did it.
class Steps {
 public:
  void add(std::string step) {
    signal_.change([&] { done_.push_back(std::move(step)); });
  }
  // The steps once there are at least `n` of them (what there is after 20 s otherwise).
  std::vector<std::string> after(std::size_t n) {
    std::vector<std::string> seen;
    signal_.wait([&] {
      seen = done_;
      return seen.size() >= n;
    });
    return seen;
  }

 private:
  Signal signal_;
  std::vector<std::string> done_;
};

// This module's log lines since the last call.
std::vector<CapturedLine> logged() {
  std::vector<CapturedLine> mine;
  for (CapturedLine& line : orvex_testing::captured_log().take()) {
    if (line.target == kTarget) mine.push_back(std::move(line));
  }
  return mine;
}

std::string own_thread_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

class Housekeeping : public ::testing::Test {
 protected:
  void SetUp() override { logged(); }

  SpawnOptions options() {
    SpawnOptions made;
    made.clock = clock_;
    made.first_frame = &frame_;
    return made;
  }

  std::shared_ptr<WatchedClock> clock_ = std::make_shared<WatchedClock>();
  Latch frame_;
  Steps steps_;
};

// The UI draws while the inbox is still settling: the sweep follows the settling at once (the clock
// never moves), on the named thread, after the settling's hold on the core was let go.
TEST_F(Housekeeping, AFrameDrawnDuringSettlingLetsTheSweepFollowAtOnce) {
  auto core = std::make_shared<int>(7);
  const std::weak_ptr<int> held = core;
  std::string thread_name;
  bool released_before_sweep = false;
  const Settled settled = spawn(
      [&, core = std::move(core)] {
        thread_name = own_thread_name();
        frame_.open();
        steps_.add("settle");
      },
      [&] {
        released_before_sweep = held.expired();
        steps_.add("sweep");
      },
      options());

  EXPECT_EQ(steps_.after(2), (std::vector<std::string>{"settle", "sweep"}));
  EXPECT_EQ(thread_name, "boot-housekeepi");  // the kernel keeps 15 bytes of a name
  EXPECT_TRUE(released_before_sweep);
  EXPECT_TRUE(settled.wait());
  EXPECT_TRUE(logged().empty());
}

// No first frame: the settled gate opens after the settling, the sweep waits 15 s of the clock,
// then runs after one information line.
TEST_F(Housekeeping, WithoutAFirstFrameTheSweepRuns15SecondsAfterSettlingWithOneLine) {
  const Settled settled = spawn([&] { steps_.add("settle"); }, [&] { steps_.add("sweep"); }, options());

  ASSERT_TRUE(clock_->wait_for_alarm(kFirstFrameLimit));
  EXPECT_TRUE(settled.wait());  // open already: answers at once
  EXPECT_EQ(steps_.after(1), std::vector<std::string>{"settle"});

  clock_->advance(kFirstFrameLimit);
  EXPECT_EQ(steps_.after(2), (std::vector<std::string>{"settle", "sweep"}));
  const std::vector<CapturedLine> lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::info);
  EXPECT_EQ(lines[0].text, "no first frame after 15s");
}

// Settling that outlasts 30 s: the waiter gives up with a warning and goes on; the thread keeps
// going and still sweeps once the frame comes.
TEST_F(Housekeeping, AWaiterGivesUpAfter30SecondsWhileTheSettlingGoesOn) {
  Signal hold;
  bool released = false;
  const Settled settled = spawn(
      [&] {
        hold.wait([&] { return released; });
        steps_.add("settle");
      },
      [&] { steps_.add("sweep"); }, options());

  std::future<bool> waited = std::async(std::launch::async, [&settled] { return settled.wait(); });
  ASSERT_TRUE(clock_->wait_for_alarm(kSettledLimit));
  clock_->advance(kSettledLimit);
  EXPECT_FALSE(waited.get());
  const std::vector<CapturedLine> lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
  EXPECT_EQ(lines[0].text, "boot housekeeping still running after 30s; restoring anyway");
  EXPECT_TRUE(steps_.after(0).empty());

  hold.change([&] { released = true; });
  frame_.open();
  EXPECT_EQ(steps_.after(2), (std::vector<std::string>{"settle", "sweep"}));
  EXPECT_TRUE(settled.wait());
}

// A thread that cannot start: a warning with the error, the gate open at once, neither work run
// and both let go (the core is not kept alive by a thread that never ran).
TEST_F(Housekeeping, AThreadThatCannotStartOpensTheGateAndRunsNothing) {
  auto core = std::make_shared<int>(7);
  const std::weak_ptr<int> held = core;
  bool ran = false;
  SpawnOptions refused = options();
  refused.start_thread = [](std::string_view, std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
  };
  const Settled settled = spawn([&ran, core] { ran = true; }, [&ran, core] { ran = true; }, std::move(refused));
  core.reset();

  EXPECT_TRUE(settled.wait());  // on the watched clock: no alarm, no wait
  EXPECT_FALSE(ran);
  EXPECT_TRUE(held.expired());
  const std::vector<CapturedLine> lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
  EXPECT_TRUE(lines[0].text.starts_with("could not start boot housekeeping: no thread")) << lines[0].text;
}

// ---- Latch ----

struct Waited {
  bool open = false;
  std::chrono::nanoseconds at{};  // the clock's time since its start when the wait ended
};

std::future<Waited> wait_in_thread(const Latch& latch, std::chrono::nanoseconds limit, const WatchedClock& clock) {
  return std::async(std::launch::async, [&latch, limit, &clock] {
    const bool open = latch.wait_for(limit, clock);
    return Waited{open, clock.steady_now() - orvex_clock::SteadyTime{}};
  });
}

// Another waiter's alarm wakes every waiter early: the longer wait neither ends then nor starts its
// limit again, and ends when the clock reaches it.
TEST(LatchWait, EarlyWakeUpsNeitherShortenNorLengthenTheWait) {
  WatchedClock clock;
  Latch latch;
  std::future<Waited> short_wait = wait_in_thread(latch, 5s, clock);
  std::future<Waited> long_wait = wait_in_thread(latch, 15s, clock);
  ASSERT_TRUE(clock.wait_for_alarm(5s));
  ASSERT_TRUE(clock.wait_for_alarm(15s));

  clock.advance(5s);
  const Waited first = short_wait.get();
  EXPECT_FALSE(first.open);
  EXPECT_EQ(first.at, 5s);

  clock.advance(10s);
  const Waited second = long_wait.get();
  EXPECT_FALSE(second.open);
  EXPECT_EQ(second.at, 15s);
}

// An open wakes the waiter with true before its limit; a latch gone before a wait's alarm fires is
// left alone by the alarm.
TEST(LatchWait, OpeningEndsTheWaitAndALaterAlarmFindsNothing) {
  WatchedClock clock;
  auto latch = std::make_unique<Latch>();
  std::future<Waited> waited = wait_in_thread(*latch, 15s, clock);
  ASSERT_TRUE(clock.wait_for_alarm(15s));
  latch->open();
  const Waited got = waited.get();
  EXPECT_TRUE(got.open);
  EXPECT_EQ(got.at, 0s);

  latch.reset();
  clock.advance(20s);  // the alarm fires with the latch gone
}

// An open latch answers at once without an alarm; a closed one with no time given answers false;
// every wait after the open answers true.
TEST(LatchWait, OpenAnswersAtOnceAndStaysOpen) {
  orvex_clock::ManualClock clock;
  Latch latch;
  EXPECT_FALSE(latch.wait_for(0s, clock));
  EXPECT_FALSE(latch.wait_for(0s));
  latch.open();
  latch.open();
  const std::size_t alarms = clock.alarms();
  EXPECT_TRUE(latch.wait_for(15s, clock));
  EXPECT_TRUE(latch.wait_for(0s, clock));
  EXPECT_EQ(clock.alarms(), alarms);
  EXPECT_TRUE(latch.wait_for(0s));
}

// On the system's clock: a closed latch times out; one opened by another thread during a long wait
// answers true.
TEST(LatchWait, OnTheSystemClock) {
  Latch latch;
  EXPECT_FALSE(latch.wait_for(1ms));
  orvex_clock::SystemClock system;
  EXPECT_FALSE(latch.wait_for(1ms, system));

  std::future<bool> waited = std::async(std::launch::async, [&latch] { return latch.wait_for(std::chrono::hours(1)); });
  latch.open();
  EXPECT_TRUE(waited.get());
  EXPECT_TRUE(latch.wait_for(std::chrono::nanoseconds::max(), system));
}

// The process's first-frame gate is one latch, opened by `first_frame`.
TEST(FirstFrame, OpensTheOneProcessLatch) {
  EXPECT_EQ(&first_frame_latch(), &first_frame_latch());
  first_frame();
  EXPECT_TRUE(first_frame_latch().wait_for(0s));
}

// ---- swept ----

TEST(Swept, ReportsFreedSpaceOnStandardOutput) {
  struct Case {
    std::uint64_t bytes;
    std::string printed;
  };
  const Case cases[] = {
      {0, ""},
      {1536, "[orvex-desktop] storage: swept 1.5 KB of old scratch\n"},
      {512, "[orvex-desktop] storage: swept 512 B of old scratch\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ::testing::internal::CaptureStdout();
    swept(c.bytes);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
}

}  // namespace
}  // namespace orvex_diagnostics::housekeeping
