#include "desktop/chat-lanes/rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

namespace rows = orvex_chat_lanes::lanes::rows;

TEST(RowsSecondsLeft, RoundsDownAndSwitchesToMinutesAtTwo) {
  constexpr std::uint64_t kNow = 1'760'000'000'000;
  struct Case {
    std::uint64_t deadline;
    std::string_view expected;
  };
  const Case cases[] = {
      {kNow - 5'000, "due"},            // already past
      {kNow, "due"},
      {kNow + 999, "due"},              // less than a second
      {kNow + 1'000, "1 s left"},
      {kNow + 1'999, "1 s left"},
      {kNow + 119'999, "119 s left"},   // just under two minutes stays in seconds
      {kNow + 120'000, "2 min left"},
      {kNow + 179'999, "2 min left"},
      {kNow + 3'600'000, "60 min left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows::seconds_left(c.deadline, kNow), c.expected) << "deadline now + " << static_cast<std::int64_t>(c.deadline - kNow);
  }
  EXPECT_EQ(rows::seconds_left(0, 0), "due");
}

}  // namespace
