#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/codemode/handover.h"

namespace orvex_codemode_host::codemode::handover {
namespace {

TEST(Handover, TheFirstOfDetachAndFinishedDecides) {
  Handover waited;
  EXPECT_FALSE(waited.finished());  // settled in time: the caller gets the outcome
  EXPECT_FALSE(waited.detach());    // too late to hand over
  EXPECT_EQ(waited.state(), Handover::kFinished);

  Handover handed;
  EXPECT_TRUE(handed.detach());    // the caller answers that the job runs on
  EXPECT_TRUE(handed.finished());  // so the outcome goes out as a detached run's notice
  EXPECT_EQ(handed.state(), Handover::kDetached);
}

// The wait budget running out at the moment the run settles: whichever side wins, both agree on
// who delivers the outcome, so it is delivered exactly once.
TEST(Handover, ARaceEndsWithExactlyOneDelivery) {
  for (int round = 0; round < 2000; ++round) {
    Handover cell;
    std::atomic<bool> go{false};
    bool detach_won = false;
    bool finished_saw_detach = false;
    std::thread waiter([&] {
      while (!go) {
      }
      detach_won = cell.detach();
    });
    std::thread finalizer([&] {
      while (!go) {
      }
      finished_saw_detach = cell.finished();
    });
    go = true;
    waiter.join();
    finalizer.join();
    ASSERT_EQ(detach_won, finished_saw_detach) << "round " << round;
  }
}

}  // namespace
}  // namespace orvex_codemode_host::codemode::handover
