#include "libs/platform/engine/main_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvex_engine {
namespace {

// Jobs from several threads run on the thread in run(), each poster's in the order posted; the
// jobs posted before stop() still run, later posts are refused.
TEST(MainQueueTest, RunsPostsInOrderOnTheRunningThread) {
  MainQueue queue;
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 1000;
  const std::thread::id main_thread = std::this_thread::get_id();
  std::map<int, std::vector<int>> ran;  // touched only by jobs
  int elsewhere = 0;

  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        ASSERT_TRUE(queue.post([&, p, i] {
          if (std::this_thread::get_id() != main_thread) ++elsewhere;
          ran[p].push_back(i);
        }));
      }
    });
  }
  std::thread stopper([&] {
    for (auto& t : posters) t.join();
    queue.stop();
    EXPECT_FALSE(queue.post([&] { ran[-1].push_back(0); }));
  });
  queue.run();
  stopper.join();

  EXPECT_EQ(elsewhere, 0);
  ASSERT_EQ(ran.size(), std::size_t{kPosters});
  std::vector<int> in_order(kPerPoster);
  for (int i = 0; i < kPerPoster; ++i) in_order[i] = i;
  for (auto& [poster, sequence] : ran) EXPECT_EQ(sequence, in_order) << "poster " << poster;
}

TEST(MainQueueTest, RunPendingRunsOnlyWhatIsQueued) {
  MainQueue queue;
  std::vector<std::string> log;
  queue.post([&] {
    log.push_back("first");
    queue.post([&] { log.push_back("posted by first"); });
  });
  queue.post([&] { log.push_back("second"); });
  queue.run_pending();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  queue.run_pending();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "posted by first"}));
}

// A job that throws ends the call; the jobs behind it are kept for the next one.
TEST(MainQueueTest, AThrowingJobLosesNoOtherJob) {
  MainQueue queue;
  std::vector<int> log;
  queue.post([&] { log.push_back(1); });
  queue.post([] { throw std::runtime_error("bad job"); });
  queue.post([&] { log.push_back(3); });
  queue.stop();
  EXPECT_THROW(queue.run(), std::runtime_error);
  EXPECT_EQ(log, std::vector<int>{1});
  queue.run();
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
}

// The wake hook fires when a post finds the queue empty, so a loop that sleeps until woken and
// then drains with run_pending() never leaves a job behind; posts onto queued jobs do not wake.
TEST(MainQueueTest, TheWakeHookFiresWhenAPostFindsTheQueueEmpty) {
  MainQueue queue;
  int wakes = 0;
  queue.set_wake([&] {
    ++wakes;
    EXPECT_TRUE(queue.pending());  // called after the job is queued, outside the lock
  });
  std::vector<int> ran;
  ASSERT_TRUE(queue.post([&] { ran.push_back(1); }));
  ASSERT_TRUE(queue.post([&] { ran.push_back(2); }));
  EXPECT_EQ(wakes, 1);
  queue.run_pending();
  EXPECT_FALSE(queue.pending());
  // A job that posts while it runs finds the queue empty (it was taken off first): one wake.
  ASSERT_TRUE(queue.post([&] {
    ran.push_back(3);
    queue.post([&] { ran.push_back(4); });
  }));
  EXPECT_EQ(wakes, 2);
  queue.run_pending();
  EXPECT_EQ(wakes, 3);
  EXPECT_TRUE(queue.pending());
  queue.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));

  queue.set_wake({});
  ASSERT_TRUE(queue.post([] {}));
  EXPECT_EQ(wakes, 3);
  queue.stop();
  EXPECT_FALSE(queue.post([] {}));
}

}  // namespace
}  // namespace orvex_engine
