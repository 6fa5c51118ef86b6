#include "desktop/wm-types/recur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

namespace orvex_wm_types::recur {
namespace {

using orvex_desktop_model::OccurrenceOverride;
using orvex_desktop_model::Timing;

Timing timing(std::string start, std::optional<std::string> tz, std::optional<std::string> rule) {
  Timing t;
  t.start = std::move(start);
  t.tz = std::move(tz);
  t.recur = std::move(rule);
  return t;
}

Instant at(std::string_view text) {
  auto t = parse_instant(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Instant{});
}

std::vector<std::string> texts(const std::vector<Instant>& list) {
  std::vector<std::string> out;
  for (const Instant& t : list) out.push_back(format_instant(t));
  return out;
}

std::vector<std::string> expand(const Timing& t, std::optional<std::string_view> horizon = std::nullopt) {
  return texts(raw_instants(t, horizon ? std::optional<Instant>(at(*horizon)) : std::nullopt));
}

using Texts = std::vector<std::string>;

TEST(RecurExpand, RuleCases) {
  struct Case {
    const char* name;
    Timing timing;
    std::optional<const char*> horizon;
    Texts expected;
  } cases[] = {
      {"weekly on two days, counted",
       timing("2026-01-05T09:00:00-05:00", "America/New_York", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3"),
       std::nullopt,
       {"2026-01-05T14:00:00+00:00", "2026-01-07T14:00:00+00:00", "2026-01-12T14:00:00+00:00"}},
      {"weekly keeps 09:00 across the spring change",
       timing("2026-03-02T09:00:00-05:00", "America/New_York", "FREQ=WEEKLY;COUNT=3"),
       std::nullopt,
       {"2026-03-02T14:00:00+00:00", "2026-03-09T13:00:00+00:00", "2026-03-16T13:00:00+00:00"}},
      {"without a zone the UTC hour stays",
       timing("2026-03-02T09:00:00-05:00", std::nullopt, "FREQ=WEEKLY;COUNT=3"),
       std::nullopt,
       {"2026-03-02T14:00:00+00:00", "2026-03-09T14:00:00+00:00", "2026-03-16T14:00:00+00:00"}},
      {"an unknown zone falls back to the start's offset",
       timing("2026-03-02T09:00:00-05:00", "america/new_york", "FREQ=WEEKLY;COUNT=2"),
       std::nullopt,
       {"2026-03-02T14:00:00+00:00", "2026-03-09T14:00:00+00:00"}},
      {"a skipped clock time happens at the first instant after the gap",
       timing("2026-03-07T02:30:00-05:00", "America/New_York", "FREQ=DAILY;COUNT=3"),
       std::nullopt,
       {"2026-03-07T07:30:00+00:00", "2026-03-08T07:00:00+00:00", "2026-03-09T06:30:00+00:00"}},
      {"a clock time just before the gap is kept",
       timing("2026-03-07T01:59:00-05:00", "America/New_York", "FREQ=DAILY;COUNT=2"),
       std::nullopt,
       {"2026-03-07T06:59:00+00:00", "2026-03-08T06:59:00+00:00"}},
      {"a clock time at the gap's end is kept",
       timing("2026-03-07T03:00:00-05:00", "America/New_York", "FREQ=DAILY;COUNT=2"),
       std::nullopt,
       {"2026-03-07T08:00:00+00:00", "2026-03-08T07:00:00+00:00"}},
      {"a repeated clock time takes the earlier instant",
       timing("2026-10-31T01:30:00-04:00", "America/New_York", "FREQ=DAILY;COUNT=3"),
       std::nullopt,
       {"2026-10-31T05:30:00+00:00", "2026-11-01T05:30:00+00:00", "2026-11-02T06:30:00+00:00"}},
      {"monthly from the 31st passes over the shorter months",
       timing("2026-01-31T10:00:00Z", std::nullopt, "FREQ=MONTHLY;COUNT=5"),
       std::nullopt,
       {"2026-01-31T10:00:00+00:00", "2026-03-31T10:00:00+00:00", "2026-05-31T10:00:00+00:00",
        "2026-07-31T10:00:00+00:00", "2026-08-31T10:00:00+00:00"}},
      {"monthly from the 30th passes over February only",
       timing("2026-01-30T10:00:00Z", std::nullopt, "FREQ=MONTHLY;COUNT=3"),
       std::nullopt,
       {"2026-01-30T10:00:00+00:00", "2026-03-30T10:00:00+00:00", "2026-04-30T10:00:00+00:00"}},
      {"monthly from the 29th has February in a leap year",
       timing("2024-01-29T10:00:00Z", std::nullopt, "FREQ=MONTHLY;COUNT=2"),
       std::nullopt,
       {"2024-01-29T10:00:00+00:00", "2024-02-29T10:00:00+00:00"}},
      {"monthly from the 29th passes over February in a common year",
       timing("2025-01-29T10:00:00Z", std::nullopt, "FREQ=MONTHLY;COUNT=2"),
       std::nullopt,
       {"2025-01-29T10:00:00+00:00", "2025-03-29T10:00:00+00:00"}},
      {"monthly from the 28th is every month",
       timing("2025-01-28T10:00:00Z", std::nullopt, "FREQ=MONTHLY;COUNT=2"),
       std::nullopt,
       {"2025-01-28T10:00:00+00:00", "2025-02-28T10:00:00+00:00"}},
      {"monthly from the 31st every other month from August",
       timing("2026-08-31T10:00:00Z", std::nullopt, "FREQ=MONTHLY;INTERVAL=2;COUNT=3"),
       std::nullopt,
       {"2026-08-31T10:00:00+00:00", "2026-10-31T10:00:00+00:00", "2026-12-31T10:00:00+00:00"}},
      {"UNTIL in lower case ends the rule",
       timing("2027-01-05T09:00:00Z", std::nullopt, "FREQ=DAILY;UNTIL=20270107t090000z"),
       std::nullopt,
       {"2027-01-05T09:00:00+00:00", "2027-01-06T09:00:00+00:00", "2027-01-07T09:00:00+00:00"}},
      {"UNTIL as a date ends the rule at its midnight",
       timing("2027-01-05T09:00:00Z", std::nullopt, "freq=daily;until=20270107"),
       std::nullopt,
       {"2027-01-05T09:00:00+00:00", "2027-01-06T09:00:00+00:00"}},
      {"UNTIL in RFC 3339 in lower case",
       timing("2027-01-05T09:00:00Z", std::nullopt, "FREQ=DAILY;UNTIL=2027-01-06t09:00:00z"),
       std::nullopt,
       {"2027-01-05T09:00:00+00:00", "2027-01-06T09:00:00+00:00"}},
      {"monthly every other month across a year end",
       timing("2026-11-30T10:00:00Z", std::nullopt, "FREQ=MONTHLY;INTERVAL=2;COUNT=3"),
       std::nullopt,
       {"2026-11-30T10:00:00+00:00", "2027-01-30T10:00:00+00:00", "2027-03-30T10:00:00+00:00"}},
      {"yearly from 29 February passes common years over",
       timing("2024-02-29T08:00:00Z", std::nullopt, "FREQ=YEARLY;COUNT=3"),
       std::nullopt,
       {"2024-02-29T08:00:00+00:00", "2028-02-29T08:00:00+00:00", "2032-02-29T08:00:00+00:00"}},
      {"lower-case keys and values are read",
       timing("2026-01-05T09:00:00Z", std::nullopt, "freq=weekly;byday=tu;count=2"),
       std::nullopt,
       {"2026-01-06T09:00:00+00:00", "2026-01-13T09:00:00+00:00"}},
      {"a lower-case prefix is not recognised: one-off",
       timing("2026-01-05T09:00:00Z", std::nullopt, "rrule:FREQ=DAILY"),
       std::nullopt,
       {"2026-01-05T09:00:00+00:00"}},
      {"the RRULE: prefix and white space are dropped",
       timing("2026-01-05T09:00:00Z", std::nullopt, "  RRULE:FREQ=DAILY ; COUNT = 2 "),
       std::nullopt,
       {"2026-01-05T09:00:00+00:00", "2026-01-06T09:00:00+00:00"}},
      {"numeric prefixes are ignored and unknown items skipped",
       timing("2026-01-05T09:00:00Z", std::nullopt, "FREQ=WEEKLY;BYDAY=1MO,-1FR,MON;COUNT=3"),
       std::nullopt,
       {"2026-01-05T09:00:00+00:00", "2026-01-09T09:00:00+00:00", "2026-01-12T09:00:00+00:00"}},
      {"no valid day uses the start's weekday",
       timing("2026-01-07T09:00:00Z", std::nullopt, "FREQ=WEEKLY;BYDAY=XX,;COUNT=2"),
       std::nullopt,
       {"2026-01-07T09:00:00+00:00", "2026-01-14T09:00:00+00:00"}},
      {"weekly on Mondays from a Wednesday starts the next Monday",
       timing("2026-01-07T09:00:00Z", std::nullopt, "FREQ=WEEKLY;BYDAY=MO;COUNT=2"),
       std::nullopt,
       {"2026-01-12T09:00:00+00:00", "2026-01-19T09:00:00+00:00"}},
      {"repeated days are kept, days sorted within a week",
       timing("2026-01-05T09:00:00Z", std::nullopt, "FREQ=WEEKLY;BYDAY=WE,MO,WE;COUNT=4"),
       std::nullopt,
       {"2026-01-05T09:00:00+00:00", "2026-01-07T09:00:00+00:00", "2026-01-07T09:00:00+00:00",
        "2026-01-12T09:00:00+00:00"}},
      {"UNTIL equal to an instant keeps it",
       timing("2026-01-05T09:00:00Z", std::nullopt, "FREQ=DAILY;UNTIL=2026-01-07T09:00:00Z"),
       std::nullopt,
       {"2026-01-05T09:00:00+00:00", "2026-01-06T09:00:00+00:00", "2026-01-07T09:00:00+00:00"}},
      {"UNTIL as a basic date ends at its midnight UTC",
       timing("2026-01-08T00:00:00Z", std::nullopt, "FREQ=DAILY;UNTIL=20260110"),
       std::nullopt,
       {"2026-01-08T00:00:00+00:00", "2026-01-09T00:00:00+00:00", "2026-01-10T00:00:00+00:00"}},
      {"UNTIL in the basic form with a time",
       timing("2026-01-08T09:00:00Z", std::nullopt, "FREQ=DAILY;UNTIL=20260109T090000Z"),
       std::nullopt,
       {"2026-01-08T09:00:00+00:00", "2026-01-09T09:00:00+00:00"}},
      {"an unreadable UNTIL leaves the rule unbounded (the horizon ends it)",
       timing("2026-01-08T09:00:00Z", std::nullopt, "FREQ=DAILY;UNTIL=soon"),
       "2026-01-10T09:00:00Z",
       {"2026-01-08T09:00:00+00:00", "2026-01-09T09:00:00+00:00", "2026-01-10T09:00:00+00:00"}},
      {"INTERVAL=0 behaves like 1",
       timing("2026-01-08T09:00:00Z", std::nullopt, "FREQ=DAILY;INTERVAL=0;COUNT=2"),
       std::nullopt,
       {"2026-01-08T09:00:00+00:00", "2026-01-09T09:00:00+00:00"}},
      {"COUNT=0 gives no instant", timing("2026-01-08T09:00:00Z", std::nullopt, "FREQ=DAILY;COUNT=0"), std::nullopt, {}},
      {"COUNT=1 gives the start alone",
       timing("2026-01-08T09:00:00Z", std::nullopt, "FREQ=DAILY;COUNT=1"),
       std::nullopt,
       {"2026-01-08T09:00:00+00:00"}},
      {"an UNTIL before the start gives no instant",
       timing("2026-01-08T09:00:00Z", std::nullopt, "FREQ=DAILY;UNTIL=20260101T000000Z"),
       std::nullopt,
       {}},
      {"the later of two parts wins",
       timing("2026-01-08T09:00:00Z", std::nullopt, "FREQ=YEARLY;COUNT=5;FREQ=DAILY;COUNT=2"),
       std::nullopt,
       {"2026-01-08T09:00:00+00:00", "2026-01-09T09:00:00+00:00"}},
      {"an unknown frequency is a one-off",
       timing("2026-01-08T09:00:00Z", std::nullopt, "FREQ=HOURLY;COUNT=5"),
       std::nullopt,
       {"2026-01-08T09:00:00+00:00"}},
      {"a one-off ignores the horizon",
       timing("2026-01-08T09:00:00Z", std::nullopt, std::nullopt),
       "2020-01-01T00:00:00Z",
       {"2026-01-08T09:00:00+00:00"}},
      {"an unreadable start has no instants",
       timing("next tuesday", std::nullopt, "FREQ=DAILY"),
       std::nullopt,
       {}},
      {"past the wall clock's range (2262), on the zone's clock",
       timing("3000-01-01T09:00:00-05:00", "America/New_York", "FREQ=YEARLY;UNTIL=30010601T000000Z"),
       std::nullopt,
       {"3000-01-01T14:00:00+00:00", "3001-01-01T14:00:00+00:00"}},
      {"a rule runs out with the last year a stamp can name",
       timing("9998-12-31T23:59:59Z", std::nullopt, "FREQ=YEARLY;COUNT=5"),
       std::nullopt,
       {"9998-12-31T23:59:59+00:00", "9999-12-31T23:59:59+00:00"}},
      {"fractions of a second are kept",
       timing("2026-01-08T09:00:00.250+01:00", std::nullopt, "FREQ=DAILY;COUNT=2"),
       std::nullopt,
       {"2026-01-08T08:00:00.250+00:00", "2026-01-09T08:00:00.250+00:00"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand(c.timing, c.horizon ? std::optional<std::string_view>(*c.horizon) : std::nullopt), c.expected)
        << c.name;
  }
}

// What a timing holds is followed, or it is refused when set, naming the part: the rules below
// were once answered ok and then fired once, on the wrong day, or for ever.
TEST(RecurCheck, TimingsNotFollowedAreNamed) {
  const auto not_followed = [](std::string part) {
    return "recur: " + part +
           " is not followed; the parts followed are FREQ (DAILY, WEEKLY, MONTHLY or YEARLY), INTERVAL, BYDAY "
           "(weekly), COUNT, UNTIL and WKST=MO";
  };
  struct Case {
    const char* rule;
    std::optional<const char*> tz;
    std::optional<std::string> problem;
  } cases[] = {
      {"FREQ=DAILY", std::nullopt, std::nullopt},
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;INTERVAL=2;COUNT=10", "America/New_York", std::nullopt},
      {"freq=weekly;byday=tu;wkst=mo;", std::nullopt, std::nullopt},
      {"FREQ=MONTHLY;UNTIL=20270201T000000Z", std::nullopt, std::nullopt},
      {"FREQ=YEARLY;UNTIL=2027-01-05T09:00:00Z", std::nullopt, std::nullopt},
      {"FREQ=DAILY;COUNT=1", std::nullopt, std::nullopt},
      {"FREQ=HOURLY", std::nullopt,
       not_followed("FREQ=HOURLY")},
      {"FREQ=MINUTELY;INTERVAL=5", std::nullopt,
       not_followed("FREQ=MINUTELY")},
      {"FREQ=FOO", std::nullopt,
       not_followed("FREQ=FOO")},
      {"FREQ=DAILY;BYHOUR=9,17", std::nullopt,
       not_followed("BYHOUR=9,17")},
      {"FREQ=MONTHLY;BYMONTHDAY=15", std::nullopt,
       not_followed("BYMONTHDAY=15")},
      {"FREQ=MONTHLY;BYDAY=MO", std::nullopt,
       "recur: BYDAY with FREQ=MONTHLY is not followed; only weekly rules take days"},
      {"FREQ=WEEKLY;BYDAY=1MO", std::nullopt,
       "recur: BYDAY item `1MO` is not followed; days are MO, TU, WE, TH, FR, SA or SU"},
      {"FREQ=WEEKLY;WKST=SU", std::nullopt, "recur: WKST=SU is not followed: weeks start on Monday"},
      {"not a rule at all", std::nullopt, "recur: `not a rule at all` is not a NAME=VALUE part of a recurrence rule"},
      {"COUNT=3", std::nullopt, "recur: the rule has no FREQ part"},
      {"FREQ=DAILY;FREQ=WEEKLY", std::nullopt, "recur: FREQ is given twice"},
      {"FREQ=DAILY;COUNT=0", std::nullopt, "recur: COUNT=0 gives no occurrence"},
      {"FREQ=DAILY;COUNT=-1", std::nullopt, "recur: COUNT=-1 is not a whole number"},
      {"FREQ=DAILY;INTERVAL=0", std::nullopt, "recur: INTERVAL=0 is not a step"},
      {"FREQ=DAILY;UNTIL=soon", std::nullopt, "recur: UNTIL=SOON is not a date or time"},
      {"FREQ=DAILY;UNTIL=20270110t090000z", std::nullopt, std::nullopt},
      {"FREQ=DAILY;UNTIL=20270110T090000", std::nullopt, std::nullopt},
      {"FREQ=DAILY;UNTIL=20270110T09xx00Z", std::nullopt, "recur: UNTIL=20270110T09XX00Z is not a date or time"},
      {"FREQ=DAILY;UNTIL=20270110T0900Z", std::nullopt, "recur: UNTIL=20270110T0900Z is not a date or time"},
      {"FREQ=DAILY;UNTIL=20270110T", std::nullopt, "recur: UNTIL=20270110T is not a date or time"},
      {"FREQ=DAILY;UNTIL=20270110T090000ZZ", std::nullopt, "recur: UNTIL=20270110T090000ZZ is not a date or time"},
      {"FREQ=DAILY;UNTIL=20270105T085959Z", std::nullopt,
       "recur: UNTIL=20270105T085959Z is before the start, so it gives no occurrence"},
      {"FREQ=DAILY;UNTIL=20270105T090000Z", std::nullopt, std::nullopt},
      {"FREQ=DAILY", "Nowhere/Land", "tz `Nowhere/Land` is not a known time zone"},
      {"FREQ=DAILY", "america/new_york", "tz `america/new_york` is not a known time zone"},
  };
  for (const Case& c : cases) {
    const Timing t = timing("2027-01-05T09:00:00Z", c.tz ? std::optional<std::string>(*c.tz) : std::nullopt, c.rule);
    EXPECT_EQ(timing_problem(t), c.problem) << c.rule;
  }
  EXPECT_EQ(timing_problem(timing("next tuesday", std::nullopt, std::nullopt)),
            "start `next tuesday` is not an RFC 3339 time with an offset");
  EXPECT_EQ(timing_problem(timing("2027-01-05T09:00:00Z", std::nullopt, std::nullopt)), std::nullopt);
}

TEST(RecurExpand, EndlessRulesAreBounded) {
  EXPECT_EQ(raw_instants(timing("2026-01-01T00:00:00Z", std::nullopt, "FREQ=DAILY"), std::nullopt).size(), 10000u);
  // A huge interval leaves the representable dates instead of failing.
  for (const char* rule : {"FREQ=DAILY;INTERVAL=4294967295", "FREQ=WEEKLY;INTERVAL=4294967295",
                           "FREQ=MONTHLY;INTERVAL=4294967295", "FREQ=YEARLY;INTERVAL=4294967295"}) {
    EXPECT_EQ(raw_instants(timing("2026-01-01T00:00:00Z", std::nullopt, rule), std::nullopt).size(), 1u) << rule;
  }
  // 29 February every hundred years exists only in years divisible by 400; the expansion ends with
  // the year 9999, the last a stamp can name (2000, 2400, …, 9600).
  EXPECT_EQ(raw_instants(timing("2000-02-29T00:00:00Z", std::nullopt, "FREQ=YEARLY;INTERVAL=100"), std::nullopt).size(),
            20u);
}

// A window far from the rule's start lists what the walk from the start lists there: the rule is
// expanded from the window (COUNT still counted from the start), so a rule begun decades ago
// still fires. Each rule's whole walk stays under the 10,000 instants, so it is the oracle.
TEST(RecurExpand, AWindowFarFromTheStartListsWhatTheWholeWalkLists) {
  const Timing rules[] = {
      timing("1995-03-01T09:00:00Z", std::nullopt, "FREQ=DAILY;INTERVAL=3;COUNT=9000"),
      timing("1995-03-01T09:00:00-05:00", "America/New_York", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR;COUNT=4000"),
      timing("1995-03-03T09:00:00Z", std::nullopt, "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5000"),
      timing("1995-01-31T10:00:00+01:00", "Europe/Paris", "FREQ=MONTHLY;COUNT=900"),
      timing("1996-02-29T00:00:00Z", std::nullopt, "FREQ=YEARLY;COUNT=60"),
      timing("1995-03-01T09:00:00Z", std::nullopt, "FREQ=DAILY;UNTIL=20200101T000000Z"),
  };
  const std::pair<const char*, const char*> windows[] = {
      {"2027-01-04T00:00:00Z", "2027-02-04T00:00:00Z"}, {"2040-06-01T00:00:00Z", "2041-06-01T00:00:00Z"},
      {"2019-12-01T00:00:00Z", "2020-02-01T00:00:00Z"}, {"2044-01-01T00:00:00Z", "2046-01-01T00:00:00Z"},
      {"2120-01-01T00:00:00Z", "2130-01-01T00:00:00Z"}, {"1995-03-01T09:00:00Z", "1995-04-01T00:00:00Z"},
  };
  for (const Timing& rule : rules) {
    const std::vector<Instant> all = raw_instants(rule, std::nullopt);
    ASSERT_LT(all.size(), 10000u) << *rule.recur;
    for (const auto& [from_text, to_text] : windows) {
      const Instant from = at(from_text), to = at(to_text);
      Texts expected;
      for (const Instant& t : all) {
        if (from <= t && t <= to) expected.push_back(format_instant(t));
      }
      EXPECT_EQ(occurrences(rule, from, to, 100000), expected) << *rule.recur << " in " << from_text;
      EXPECT_EQ(latest_occurrence(rule, from, to), expected.empty() ? std::nullopt : std::optional(expected.back()))
          << *rule.recur << " in " << from_text;
      const auto later = std::find_if(all.begin(), all.end(), [&](const Instant& t) { return t > from; });
      EXPECT_EQ(next_occurrence(rule, from), later != all.end() ? std::optional(format_instant(*later)) : std::nullopt)
          << *rule.recur << " after " << from_text;
    }
  }
  // An endless daily rule begun in 1995, far past its first 10,000 instants, still fires now.
  const Timing daily = timing("1995-01-01T09:00:00Z", std::nullopt, "FREQ=DAILY");
  EXPECT_EQ(latest_occurrence(daily, at("2027-01-04T00:00:00Z"), at("2027-01-04T10:00:00Z")),
            "2027-01-04T09:00:00+00:00");
  EXPECT_EQ(next_occurrence(daily, at("2027-01-04T10:00:00Z")), "2027-01-05T09:00:00+00:00");
  // An occurrence moved from before the window into it is in the window.
  Timing moved = daily;
  moved.overrides["2001-05-05T09:00:00Z"] = OccurrenceOverride{false, "2027-01-04T12:00:00Z", std::nullopt};
  moved.overrides["2001-05-06T10:00:00Z"] = OccurrenceOverride{false, "2027-01-04T13:00:00Z", std::nullopt};  // no instant
  EXPECT_EQ(occurrences(moved, at("2027-01-04T00:00:00Z"), at("2027-01-04T23:00:00Z"), 10),
            (Texts{"2027-01-04T09:00:00+00:00", "2027-01-04T12:00:00+00:00"}));
  EXPECT_EQ(next_occurrence(moved, at("2027-01-04T10:00:00Z")), "2027-01-04T12:00:00+00:00");
}

TEST(RecurExpand, InstantText) {
  EXPECT_EQ(format_instant(at("2026-01-08T09:00:00.5Z")), "2026-01-08T09:00:00.500+00:00");
  EXPECT_EQ(format_instant(at("2026-01-08T09:00:00.000001Z")), "2026-01-08T09:00:00.000001+00:00");
  EXPECT_EQ(format_instant(at("2026-01-08T09:00:00.123456789Z")), "2026-01-08T09:00:00.123456789+00:00");
}

// The daily expansion on a zone's wall clock, against offsets read with an independent
// implementation of the zone database (see data/make_daily_offsets.py).
TEST(RecurExpand, DailyWallClockMatchesZoneOracle) {
  std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/desktop/wm-types/tests/data/daily_offsets.tsv");
  ASSERT_TRUE(in);
  // (zone, clock time) -> runs of (from day, offset minutes or gap)
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::string, std::string>>> runs;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string zone, hm, from, mark;
    std::getline(row, zone, '\t');
    std::getline(row, hm, '\t');
    std::getline(row, from, '\t');
    std::getline(row, mark, '\t');
    runs[{zone, hm}].emplace_back(from, mark);
  }
  ASSERT_FALSE(runs.empty());
  for (const auto& [key, list] : runs) {
    const auto& [zone, hm] = key;
    const int first_offset = std::stoi(list.front().second);
    const std::string sign = first_offset < 0 ? "-" : "+";
    const int a = std::abs(first_offset);
    char offset[16];
    std::snprintf(offset, sizeof offset, "%s%02d:%02d", sign.c_str(), a / 60, a % 60);
    const Timing t = timing("2026-01-01T" + hm + ":00" + offset, zone, "FREQ=DAILY;COUNT=400");
    const std::vector<Instant> got = raw_instants(t, std::nullopt);
    ASSERT_EQ(got.size(), 400u) << zone << " " << hm;
    std::size_t run = 0;
    date::sys_days day = date::sys_days{date::year{2026} / 1 / 1};
    for (std::size_t i = 0; i < got.size(); ++i, day += date::days{1}) {
      const std::string today = date::format("%F", day);
      while (run + 1 < list.size() && list[run + 1].first <= today) ++run;
      const std::string& mark = list[run].second;
      const date::sys_seconds wall = day + std::chrono::hours{std::stoi(hm.substr(0, 2))} +
                                     std::chrono::minutes{std::stoi(hm.substr(3, 2))};
      if (mark == "gap") {
        // A gap day's clock time happens at the instant the clocks jump: a period of the zone
        // begins there, and its clock then reads later than the time asked for, the same day.
        const date::time_zone* z = date::locate_zone(zone);
        const date::sys_info info = z->get_info(got[i].seconds);
        EXPECT_EQ(info.begin, got[i].seconds) << zone << " " << hm << " " << today;
        const date::sys_seconds clock_reads = got[i].seconds + info.offset;
        EXPECT_GT(clock_reads, wall) << zone << " " << hm << " " << today;
        EXPECT_EQ(date::floor<date::days>(clock_reads), day) << zone << " " << hm << " " << today;
        continue;
      }
      // Otherwise the clock time minus the offset.
      EXPECT_EQ(got[i].seconds, wall - std::chrono::minutes{std::stoi(mark)}) << zone << " " << hm << " " << today;
    }
  }
}

TEST(RecurEdits, OverridesAndOccurrences) {
  Timing t = timing("2026-01-05T09:00:00-05:00", "America/New_York", "FREQ=DAILY;COUNT=10");
  // Keyed at another offset than the rule instant, still the same instant.
  t.overrides["2026-01-06T14:00:00Z"] = OccurrenceOverride{true, std::nullopt, std::nullopt};
  t.overrides["2026-01-07T09:00:00-05:00"] = OccurrenceOverride{false, "2026-01-20T12:00:00Z", std::nullopt};
  t.overrides["2026-01-08T09:00:00-05:00"] = OccurrenceOverride{false, "soon", "brief only"};
  t.overrides["2026-01-09T15:00:00+01:00"] = OccurrenceOverride{false, "2026-01-04T08:00:00Z", std::nullopt};
  t.overrides["not a time"] = OccurrenceOverride{true, std::nullopt, std::nullopt};

  EXPECT_EQ(resolve_override(t, at("2026-01-06T14:00:00Z")).kind, Resolution::Skipped);
  EXPECT_EQ(resolve_override(t, at("2026-01-08T14:00:00Z")).kind, Resolution::Unchanged);
  const Resolution moved = resolve_override(t, at("2026-01-07T14:00:00Z"));
  EXPECT_EQ(moved.kind, Resolution::Moved);
  EXPECT_EQ(format_instant(moved.moved_to), "2026-01-20T12:00:00+00:00");
  EXPECT_EQ(resolve_override(t, at("2026-01-10T14:00:00Z")).kind, Resolution::Unchanged);

  // The 7th moved to the 20th, after the window: not found. The 9th moved before the window's start:
  // dropped by the window. The 6th skipped.
  EXPECT_EQ(occurrences(t, at("2026-01-05T00:00:00Z"), at("2026-01-10T23:59:59Z"), 100),
            (Texts{"2026-01-05T14:00:00+00:00", "2026-01-08T14:00:00+00:00", "2026-01-10T14:00:00+00:00"}));
  // A move into the window from a rule instant before it is found, and results come sorted; a move
  // into the window from a rule instant after it is not (the expansion ends at the window's end).
  EXPECT_EQ(occurrences(t, at("2026-01-08T00:00:00Z"), at("2026-01-31T00:00:00Z"), 100),
            (Texts{"2026-01-08T14:00:00+00:00", "2026-01-10T14:00:00+00:00", "2026-01-11T14:00:00+00:00",
                   "2026-01-12T14:00:00+00:00", "2026-01-13T14:00:00+00:00", "2026-01-14T14:00:00+00:00",
                   "2026-01-20T12:00:00+00:00"}));
  EXPECT_EQ(occurrences(t, at("2026-01-04T00:00:00Z"), at("2026-01-05T23:00:00Z"), 100),
            (Texts{"2026-01-05T14:00:00+00:00"}));
  EXPECT_EQ(occurrences(t, at("2026-01-01T00:00:00Z"), at("2026-01-31T00:00:00Z"), 2),
            (Texts{"2026-01-05T14:00:00+00:00", "2026-01-20T12:00:00+00:00"}));
  EXPECT_TRUE(occurrences(t, at("2026-01-01T00:00:00Z"), at("2026-01-31T00:00:00Z"), 0).empty());
  EXPECT_TRUE(occurrences(t, at("2026-01-31T00:00:00Z"), at("2026-01-01T00:00:00Z"), 10).empty());

  // Next occurrence: the skipped 6th is passed over; the 7th's moved start is the first that is
  // later, in rule order, though the 8th comes sooner.
  EXPECT_EQ(next_occurrence(t, at("2026-01-05T14:00:00Z")), "2026-01-20T12:00:00+00:00");
  EXPECT_EQ(next_occurrence(t, at("2026-01-13T00:00:00Z")), "2026-01-20T12:00:00+00:00");
  // Nothing is later once the rule's ten instants are used up.
  EXPECT_EQ(next_occurrence(t, at("2026-01-20T12:00:00Z")), std::nullopt);

  Timing plain = timing("2026-01-05T09:00:00-05:00", "America/New_York", "FREQ=DAILY;COUNT=10");
  EXPECT_EQ(next_occurrence(plain, at("2026-01-05T14:00:00Z")), "2026-01-06T14:00:00+00:00");
  EXPECT_EQ(next_occurrence(plain, at("2026-01-05T13:59:59.999Z")), "2026-01-05T14:00:00+00:00");
  EXPECT_EQ(next_occurrence(plain, at("2026-01-14T14:00:00Z")), std::nullopt);

  // The latest is the last of the uncapped list: the moved 7th is later than the rule's 10th.
  for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"2026-01-05T00:00:00Z", "2026-01-10T23:59:59Z"},
           {"2026-01-08T00:00:00Z", "2026-01-31T00:00:00Z"},
           {"2026-01-04T00:00:00Z", "2026-01-05T23:00:00Z"},
           {"2026-01-31T00:00:00Z", "2026-01-01T00:00:00Z"}}) {
    SCOPED_TRACE(std::string(from) + " " + to);
    const Texts all = occurrences(t, at(from), at(to), 10000);
    EXPECT_EQ(latest_occurrence(t, at(from), at(to)),
              all.empty() ? std::nullopt : std::optional<std::string>(all.back()));
  }
}

// A daily rule started long before the window: the latest is the one before the window's end,
// and a window the rule has not reached holds none.
TEST(RecurEdits, TheLatestOccurrenceOfALongRunningRule) {
  Timing daily = timing("2024-01-01T09:00:00Z", std::nullopt, "FREQ=DAILY");
  EXPECT_EQ(latest_occurrence(daily, at("2025-10-01T00:00:00Z"), at("2026-03-02T08:00:00Z")),
            "2026-03-01T09:00:00+00:00");
  EXPECT_EQ(latest_occurrence(daily, at("2023-01-01T00:00:00Z"), at("2023-12-31T00:00:00Z")), std::nullopt);
}

TEST(RecurEdits, NextOccurrenceGivesUpAfterAYear) {
  Timing yearly = timing("2026-06-01T00:00:00Z", std::nullopt, "FREQ=YEARLY");
  EXPECT_EQ(next_occurrence(yearly, at("2026-01-01T00:00:00Z")), "2026-06-01T00:00:00+00:00");
  // Every occurrence skipped: the search stops once rule instants pass 366 days beyond.
  Timing daily = timing("2026-01-01T00:00:00Z", std::nullopt, "FREQ=DAILY");
  for (int d = 1; d <= 31; ++d) {
    char key[32];
    std::snprintf(key, sizeof key, "2026-01-%02dT00:00:00Z", d);
    daily.overrides[key] = OccurrenceOverride{true, std::nullopt, std::nullopt};
  }
  EXPECT_EQ(next_occurrence(daily, at("2026-01-01T00:00:00Z")), "2026-02-01T00:00:00+00:00");
  // An occurrence moved into the past from a rule instant more than 366 days ahead ends the search,
  // though a later one would qualify.
  Timing moved = timing("2026-01-01T00:00:00Z", std::nullopt, "FREQ=YEARLY;INTERVAL=2;COUNT=3");
  moved.overrides["2028-01-01T00:00:00Z"] = OccurrenceOverride{false, "2020-01-01T00:00:00Z", std::nullopt};
  EXPECT_EQ(next_occurrence(moved, at("2026-06-01T00:00:00Z")), std::nullopt);
  EXPECT_EQ(next_occurrence(moved, at("2027-06-01T00:00:00Z")), "2030-01-01T00:00:00+00:00");
}

}  // namespace
}  // namespace orvex_wm_types::recur
