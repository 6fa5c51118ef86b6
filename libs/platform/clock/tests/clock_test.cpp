#include "libs/platform/clock/clock.h"

#include <gtest/gtest.h>

namespace orvex_clock {
namespace {

using namespace std::chrono;

TEST(UtcSecondsText, WholeSecondsInUtc) {
  struct Case {
    WallTime t;
    const char* text;
  } cases[] = {
      {WallTime{}, "1970-01-01T00:00:00Z"},
      {sys_days{year{2026} / 12 / 17} + hours{18} + minutes{36} + seconds{7} + milliseconds{999},
       "2026-12-17T18:36:07Z"},
      {sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59}, "2024-02-29T23:59:59Z"},
      // Before 1970 a fraction still rounds towards the past.
      {WallTime{} - milliseconds{1}, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_seconds_text(c.t), c.text);
}

TEST(ManualClockTest, MovesOnlyWhenTold) {
  ManualClock clock(sys_days{year{2026} / 1 / 1});
  const SteadyTime start = clock.steady_now();
  EXPECT_EQ(utc_seconds_text(clock.now()), "2026-01-01T00:00:00Z");
  clock.advance(seconds{90});
  EXPECT_EQ(utc_seconds_text(clock.now()), "2026-01-01T00:01:30Z");
  EXPECT_EQ(clock.steady_now() - start, seconds{90});
}

}  // namespace
}  // namespace orvex_clock
