#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/codemode/reply_wake.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"

namespace orvex_codemode_host::codemode::reply_wake {
namespace {

using namespace std::chrono_literals;

class ReplyWake : public ::testing::Test {
 protected:
  ~ReplyWake() override { engine_.shutdown(); }

  // Sleeps on the signal until woken or the test's clock passes `for_time`.
  orvex_engine::JoinHandle<bool> sleep(std::shared_ptr<WakeSignal> signal, std::chrono::nanoseconds for_time) {
    return orvex_engine::spawn(engine_, sleep_task(std::move(signal), clock_.get(), clock_->steady_now() + for_time));
  }
  static orvex_engine::Task<bool> sleep_task(std::shared_ptr<WakeSignal> signal, const orvex_clock::Clock* clock,
                                             orvex_clock::SteadyTime until) {
    co_return co_await signal->wait_until(*clock, until);
  }

  orvex_engine::Engine engine_{1};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  Registry registry_;
};

TEST_F(ReplyWake, AReplyCutsTheSleepOfItsTaskShort) {
  auto signal = registry_.notify_of("t-1", "run-1");
  auto sleeping = sleep(signal, 1h);
  registry_.wake_task("t-1");
  EXPECT_TRUE(sleeping.get());
  EXPECT_FALSE(signal->pending());

  // Without a reply the sleep lasts until its time.
  auto quiet = sleep(signal, 5s);
  clock_->advance(5s);
  EXPECT_FALSE(quiet.get());
}

TEST_F(ReplyWake, AReplyWhileNobodySleepsEndsTheNextSleepAtOnce) {
  auto signal = registry_.notify_of("t-2", "run-2");
  registry_.wake_task("t-2");
  registry_.wake_task("t-2");  // one pending wake, however many replies
  EXPECT_TRUE(sleep(signal, 1h).get());
  auto next = sleep(signal, 1s);
  clock_->advance(1s);
  EXPECT_FALSE(next.get());

  // Also before the task's first sleep took its signal.
  registry_.wake_task("t-3");
  EXPECT_TRUE(sleep(registry_.notify_of("t-3", "run-3"), 1h).get());
}

TEST_F(ReplyWake, SignalsGoWithTheRunsThatTookThem) {
  registry_.notify_of("t-4", "run-4");
  registry_.notify_of("t-4", "run-5");
  registry_.notify_of("t-5", "run-4");
  EXPECT_EQ(registry_.size(), 2u);
  registry_.release_run("run-4");
  EXPECT_EQ(registry_.size(), 1u);  // t-4 is still held by run-5
  registry_.release_run("run-5");
  EXPECT_EQ(registry_.size(), 0u);

  // Wakes nobody took are kept for the newest keys only.
  for (std::size_t i = 0; i < Registry::kUnclaimedLimit + 10; ++i) registry_.wake_task("reply-" + std::to_string(i));
  EXPECT_EQ(registry_.size(), Registry::kUnclaimedLimit);
  EXPECT_FALSE(registry_.notify_of("reply-0", "run-6")->pending());
  EXPECT_TRUE(registry_.notify_of("reply-" + std::to_string(Registry::kUnclaimedLimit + 9), "run-6")->pending());
}

}  // namespace
}  // namespace orvex_codemode_host::codemode::reply_wake
