#include "libs/platform/http/suspend_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "libs/testing/fake_suspend_source.h"

namespace orvexcode_util::suspend_clock {
namespace {

using namespace std::chrono_literals;
using orvex_testing::FakeSuspendSource;

// Two samples, each as (awake, continuous), and whether the machine slept between them.
TEST(SuspendClockTest, ResumedWhenTheSleepIncludingClockRanMoreThan100msAhead) {
  struct Case {
    const char* name;
    Sample earlier;
    Sample later;
    bool resumed;
  };
  const Case cases[] = {
      {"no time passed", {5s, 9s}, {5s, 9s}, false},
      {"both clocks ran alike", {5s, 9s}, {65s, 69s}, false},
      {"100 ms apart is jitter", {5s, 9s}, {6s, 10s + 100ms}, false},
      {"one nanosecond more is sleep", {5s, 9s}, {6s, 10s + 100ms + 1ns}, true},
      {"101 ms", {5s, 9s}, {6s, 10s + 101ms}, true},
      {"a whole second", {5s, 9s}, {5s, 10s}, true},
      {"a 30 s sleep", {5s, 9s}, {5s + 10ms, 39s + 10ms}, true},
      {"the awake clock went backwards", {5s, 9s}, {4s, 60s}, false},
      {"the sleep-including clock went backwards", {5s, 9s}, {6s, 8s}, false},
      {"the sleep-including clock fell behind", {5s, 9s}, {65s, 10s}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sample::resumed_since(c.later, c.earlier), c.resumed);
  }
}

// A sample is the awake time since the sampler was made and the sleep-including clock as read.
TEST(SuspendClockTest, SamplesCountAwakeTimeFromTheOrigin) {
  auto source = std::make_shared<FakeSuspendSource>();
  const std::chrono::nanoseconds continuous_at_start = *source->continuous_now();
  const Sampler sampler(source);
  EXPECT_EQ(sampler.sample(), (Sample{.awake = 0s, .continuous = continuous_at_start}));
  source->advance_awake(3s);
  source->advance_continuous(40s);
  EXPECT_EQ(sampler.sample(), (Sample{.awake = 3s, .continuous = continuous_at_start + 40s}));
}

TEST(SuspendClockTest, NoSampleWithoutASleepIncludingReading) {
  const Sampler sampler(std::make_shared<FakeSuspendSource>(/*continuous=*/false));
  EXPECT_EQ(sampler.sample(), std::nullopt);
}

// The system's clocks: both read, and neither goes backwards.
TEST(SuspendClockTest, TheSystemClocksGiveSamples) {
  const Sampler sampler;
  const std::optional<Sample> first = sampler.sample();
  const std::optional<Sample> second = sampler.sample();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(first->awake, 0ns);
  EXPECT_GT(first->continuous, 0ns);
  EXPECT_GE(second->awake, first->awake);
  EXPECT_GE(second->continuous, first->continuous);
}

}  // namespace
}  // namespace orvexcode_util::suspend_clock
