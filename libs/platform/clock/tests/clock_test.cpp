#include "libs/platform/clock/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  for (const Case& c : cases) {
    EXPECT_EQ(utc_seconds_text(c.t), c.text);
    // The numeric offset takes the place of the "Z" and nothing else changes.
    std::string offset = c.text;
    offset.replace(offset.size() - 1, 1, "+00:00");
    EXPECT_EQ(utc_seconds_text(c.t, "+00:00"), offset);
  }
}

TEST(UtcMillisText, MillisecondsInUtc) {
  struct Case {
    WallTime t;
    const char* text;
  } cases[] = {
      {WallTime{}, "1970-01-01T00:00:00.000Z"},
      {sys_days{year{2026} / 12 / 17} + hours{18} + minutes{36} + seconds{7} + microseconds{125'999},
       "2026-12-17T18:36:07.125Z"},
      {WallTime{} - milliseconds{1}, "1969-12-31T23:59:59.999Z"},
      {WallTime::min(), "1677-09-21T00:12:43.145Z"},
      {WallTime::max(), "2262-04-11T23:47:16.854Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_millis_text(c.t), c.text);
}

TEST(UtcFractionText, FractionOnlyAsFarAsItIsNotZeroInGroupsOfThree) {
  const WallTime second = sys_days{year{2026} / 12 / 17} + hours{18} + minutes{36} + seconds{7};
  struct Case {
    WallTime t;
    const char* text;
  } cases[] = {
      {second, "2026-12-17T18:36:07+00:00"},
      {second + milliseconds{250}, "2026-12-17T18:36:07.250+00:00"},
      {second + microseconds{1}, "2026-12-17T18:36:07.000001+00:00"},
      {second + milliseconds{120} + microseconds{5}, "2026-12-17T18:36:07.120005+00:00"},
      {second + nanoseconds{1}, "2026-12-17T18:36:07.000000001+00:00"},
      {second + nanoseconds{999'999'999}, "2026-12-17T18:36:07.999999999+00:00"},
      {WallTime{} - milliseconds{1}, "1969-12-31T23:59:59.999+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_fraction_text(c.t, "+00:00"), c.text);
  EXPECT_EQ(utc_fraction_text(second + milliseconds{5}, "Z"), "2026-12-17T18:36:07.005Z");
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

namespace orvex_clock {
namespace {

using namespace std::chrono;

TEST(Rfc3339Parse, AcceptedForms) {
  struct Case {
    const char* text;
    sys_seconds utc;
    std::uint32_t nanos;
    minutes offset;
  } cases[] = {
      {"2026-01-05T09:00:00-05:00", sys_days{year{2026} / 1 / 5} + hours{14}, 0, minutes{-300}},
      {"2026-01-05T14:00:00Z", sys_days{year{2026} / 1 / 5} + hours{14}, 0, minutes{0}},
      {"2026-01-05t14:00:00z", sys_days{year{2026} / 1 / 5} + hours{14}, 0, minutes{0}},
      {"2026-01-05 14:00:00+00:00", sys_days{year{2026} / 1 / 5} + hours{14}, 0, minutes{0}},
      {"2026-01-01T00:30:00+05:45", sys_days{year{2025} / 12 / 31} + hours{18} + minutes{45}, 0, minutes{345}},
      {"2024-02-29T23:59:59.5Z", sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59}, 500'000'000,
       minutes{0}},
      {"2024-02-29T23:59:59.1234567891Z", sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59},
       123'456'789, minutes{0}},
  };
  for (const Case& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->utc, c.utc) << c.text;
    EXPECT_EQ(r->nanos, c.nanos) << c.text;
    EXPECT_EQ(r->offset, c.offset) << c.text;
  }
}

TEST(Rfc3339Parse, Refused) {
  for (const char* bad : {"", "2026-01-05", "2026-01-05T09:00:00", "2026-01-05T09:00Z", "2026-02-30T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2026-01-05T24:00:00Z", "2026-01-05T09:00:60Z",
                          "2026-01-05T09:00:00.Z", "2026-01-05T09:00:00+0500", "2026-01-05T09:00:00+24:00",
                          "2026-01-05T09:00:00Zx", "26-01-05T09:00:00Z", "2026/01/05T09:00:00Z",
                          "+2026-01-05T09:00:00Z", "2026-01-05X09:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

// The instant keeps the fraction and the offset.
TEST(Rfc3339Read, InstantWithinTheWallClocksRange) {
  const std::optional<WallTime> read = read_rfc3339("2026-01-05T09:00:00.25-05:00");
  ASSERT_TRUE(read);
  EXPECT_EQ(utc_fraction_text(*read, "Z"), "2026-01-05T14:00:00.250Z");
  EXPECT_FALSE(read_rfc3339("not a time"));
}

// Every year RFC 3339 text names reads back to the same text as an instant; as a WallTime it reads
// exactly up to the last nanosecond the wall clock holds and not at all past it, never wrapped to
// another year. File times read as instants the same way.
TEST(Rfc3339Read, EveryYearRoundTripsAsAnInstantAndAsAWallTimeWhileItFits) {
  struct Case {
    const char* text;
    bool wall_time;  // within the range of WallTime
  } cases[] = {
      {"2262-04-11T23:47:16Z", true},
      {"2262-04-11T23:47:16.854775807Z", true},  // WallTime::max()
      {"2262-04-11T23:47:16.854775808Z", false},
      {"2262-04-11T23:47:17Z", false},
      {"3000-01-01T00:00:00Z", false},
      {"9999-12-31T23:59:59Z", false},
      {"9999-12-31T23:59:59.999999999Z", false},
      {"2026-01-05T14:00:00.000000001Z", true},
      {"1970-01-01T00:00:00Z", true},
      {"1969-12-31T23:59:59Z", true},
      {"1969-12-31T23:59:59.999999999Z", true},
      {"1677-09-21T00:12:43.145224192Z", true},  // WallTime::min()
      {"1677-09-21T00:12:43.145224191Z", false},
      {"0001-01-01T00:00:00Z", false},
      {"0000-01-01T00:00:00Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Rfc3339> read = parse_rfc3339(c.text);
    ASSERT_TRUE(read);
    const Instant instant{read->utc, read->nanos};
    EXPECT_EQ(utc_fraction_text(instant.seconds, instant.nanos, "Z"), c.text);
    const std::optional<WallTime> wall = read_rfc3339(c.text);
    EXPECT_EQ(wall.has_value(), c.wall_time);
    EXPECT_EQ(wall_time_of(instant), wall);
    if (wall) {
      EXPECT_EQ(utc_fraction_text(*wall, "Z"), c.text);
      EXPECT_EQ(instant_of(*wall), instant);
    }
    const timespec file{.tv_sec = read->utc.time_since_epoch().count(), .tv_nsec = read->nanos};
    EXPECT_EQ(instant_of(file), instant);
  }
  EXPECT_EQ(wall_time_of(instant_of(WallTime::max())), WallTime::max());
  EXPECT_EQ(wall_time_of(instant_of(WallTime::min())), WallTime::min());
  // Instants order as their texts do, across the end of the wall clock's range.
  EXPECT_LT(instant_of(WallTime::max()), (Instant{sys_days{year{2262} / 4 / 11} + 23h + 47min + 17s, 0}));
  EXPECT_LT((Instant{sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s, 999'999'999}), instant_of(WallTime{}));
}

}  // namespace
}  // namespace orvex_clock

namespace orvex_clock {
namespace {

using namespace std::chrono;

// Alarms of the manual clock fire when it is moved past them, earliest first; one already due
// fires at once; the system clock leaves waiting to the caller's timers.
TEST(ManualClockTest, AlarmsFireInTimeOrder) {
  ManualClock clock;
  const SteadyTime start = clock.steady_now();
  std::vector<int> fired;
  EXPECT_TRUE(clock.call_at(start + seconds{30}, [&] { fired.push_back(30); }));
  EXPECT_TRUE(clock.call_at(start + seconds{10}, [&] { fired.push_back(10); }));
  EXPECT_TRUE(clock.call_at(start + seconds{90}, [&] { fired.push_back(90); }));
  clock.advance(seconds{30});
  EXPECT_EQ(fired, (std::vector<int>{10, 30}));
  EXPECT_EQ(clock.alarms(), 1u);
  EXPECT_TRUE(clock.call_at(start, [&] { fired.push_back(0); }));
  EXPECT_EQ(fired, (std::vector<int>{10, 30, 0}));
  // An alarm may set another from inside its call without deadlocking.
  EXPECT_TRUE(clock.call_at(start + seconds{60}, [&] {
    clock.call_at(start + seconds{62}, [&] { fired.push_back(62); });
    clock.call_at(start + seconds{40}, [&] { fired.push_back(40); });  // already due: at once
  }));
  clock.advance(seconds{31});
  EXPECT_EQ(fired, (std::vector<int>{10, 30, 0, 40}));
  clock.advance(seconds{60});
  EXPECT_EQ(fired, (std::vector<int>{10, 30, 0, 40, 62, 90}));
  EXPECT_EQ(clock.alarms(), 0u);

  SystemClock system;
  EXPECT_FALSE(system.call_at(system.steady_now(), [&] { fired.push_back(-1); }));
  EXPECT_EQ(fired.size(), 6u);
}

TEST(DeadlineAfter, NoneWhenPastTheEndOfTheClock) {
  ManualClock clock;
  EXPECT_EQ(deadline_after(clock, seconds{120}), clock.steady_now() + seconds{120});
  SystemClock system;
  EXPECT_EQ(deadline_after(system, nanoseconds::max()), std::nullopt);
}

// The coarse reading counts from the steady clock's origin and never runs ahead of it; a manual
// clock answers its one time for both.
TEST(CoarseSteadyTime, SharesTheSteadyOrigin) {
  SystemClock system;
  const SteadyTime before = system.steady_now();
  const SteadyTime coarse = system.steady_now_coarse();
  const SteadyTime after = system.steady_now();
  EXPECT_LE(coarse, after);
  EXPECT_GT(coarse, before - seconds{1});  // within a tick, far within a second

  ManualClock manual;
  manual.advance(seconds{3});
  EXPECT_EQ(manual.steady_now_coarse(), manual.steady_now());
}

// The compact form picks the largest unit the duration reaches and keeps every non-zero digit.
TEST(CompactDuration, PicksTheLargestUnitReachedAndKeepsEveryDigit) {
  struct Case {
    std::chrono::nanoseconds duration;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0ns, "0ns"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {1500ns, "1.5µs"},
      {999'999ns, "999.999µs"},
      {1ms, "1ms"},
      {1250us, "1.25ms"},
      {250ms, "250ms"},
      {999'999'999ns, "999.999999ms"},
      {1s, "1s"},
      {2s, "2s"},
      {1500ms, "1.5s"},
      {1'000'000'001ns, "1.000000001s"},
      {90min, "5400s"},
      {std::chrono::nanoseconds::max(), "9223372036.854775807s"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_duration(c.duration), c.text) << c.duration.count() << "ns";
}

}  // namespace
}  // namespace orvex_clock
