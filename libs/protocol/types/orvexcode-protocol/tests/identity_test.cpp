#include "libs/protocol/types/orvexcode-protocol/identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "libs/platform/clock/clock.h"

namespace orvexcode_protocol::identity {
namespace {

using std::chrono::milliseconds;

orvex_clock::WallTime at_ms(std::int64_t ms) { return orvex_clock::WallTime(milliseconds(ms)); }

TEST(Identifier, FormOfEveryKind) {
  orvex_clock::ManualClock clock(at_ms(1'700'000'000'123));
  struct Row {
    Kind kind;
    std::string_view prefix;
  } rows[] = {{Kind::Session, "ses"}, {Kind::Message, "msg"}, {Kind::Part, "prt"}, {Kind::Project, "prj"}};
  for (const Row& r : rows) {
    const std::string id = Identifier::ascending(r.kind, clock);
    ASSERT_EQ(id.size(), 30u) << id;
    EXPECT_EQ(id.substr(0, 4), std::string(r.prefix) + "_") << id;
    EXPECT_EQ(id.find_first_not_of(Identifier::kAlphabet, 4), std::string::npos) << id;
  }
  EXPECT_TRUE(Identifier::message().starts_with("msg_"));
  EXPECT_TRUE(Identifier::part().starts_with("prt_"));
  EXPECT_TRUE(Identifier::project().starts_with("prj_"));
}

TEST(Identifier, CarriesTheClocksMilliseconds) {
  struct Row {
    std::int64_t ms;
    std::uint64_t carried;
  } rows[] = {
      {0, 0},
      {1'469'918'176'385, 1'469'918'176'385},
      {9'000'000'000'000, 9'000'000'000'000},  // year 2255, near the end of the clock's range
      {-5, 0},                                 // before the epoch: the epoch
  };
  for (const Row& r : rows) {
    orvex_clock::ManualClock clock(at_ms(r.ms));
    const std::string id = Identifier::ascending(Kind::Part, clock);
    EXPECT_EQ(Identifier::time_ms(id), r.carried) << r.ms << " " << id;
  }
  // The published ULID example's time: 1469918176385 ms is written 01ARYZ6S41.
  orvex_clock::ManualClock clock(at_ms(1'469'918'176'385));
  EXPECT_EQ(Identifier::ascending(Kind::Session, clock).substr(4, 10), "01aryz6s41");
  // A sub-millisecond part is dropped, not rounded.
  orvex_clock::ManualClock fraction(at_ms(10) + std::chrono::microseconds(999));
  EXPECT_EQ(Identifier::time_ms(Identifier::ascending(Kind::Part, fraction)), 10u);

  // The system clock stamps the plain operations.
  const auto now_ms = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  const std::uint64_t before = now_ms();
  const auto carried = Identifier::time_ms(Identifier::part());
  const std::uint64_t after = now_ms();
  ASSERT_TRUE(carried);
  EXPECT_GE(*carried, before);
  EXPECT_LE(*carried, after);
}

TEST(Identifier, TimeOfTextsThatAreNotIdentifiers) {
  for (std::string_view text : {"", "prt_01aryz6s41tsv4rrffq69g5fa", "prt-01aryz6s41tsv4rrffq69g5fav",
                                "prt_01aryz6s41tsv4rrffq69g5faV", "prt_01aryz6s41tsv4rrffq69g5fau",
                                "prt_81aryz6s41tsv4rrffq69g5fav", "PRT_01aryz6s41tsv4rrffq69g5fav"}) {
    EXPECT_FALSE(Identifier::time_ms(text)) << text;
  }
  EXPECT_TRUE(Identifier::time_ms("prt_71aryz6s41tsv4rrffq69g5fav"));
}

TEST(Identifier, OrderFollowsMillisecondsNotCalls) {
  orvex_clock::ManualClock clock(at_ms(1'700'000'000'000));
  // A millisecond later sorts later, whatever the kind, once the prefix is set aside.
  std::vector<std::string> over_time;
  for (int i = 0; i < 200; ++i) {
    over_time.push_back(Identifier::ascending(static_cast<Kind>(i % 4), clock).substr(4));
    clock.advance(milliseconds(1));
  }
  EXPECT_TRUE(std::is_sorted(over_time.begin(), over_time.end()));
  EXPECT_EQ(std::adjacent_find(over_time.begin(), over_time.end()), over_time.end());

  // Within one millisecond: one time text, distinct random parts, in no fixed order.
  std::vector<std::string> same_ms;
  for (int i = 0; i < 64; ++i) same_ms.push_back(Identifier::ascending(Kind::Message, clock));
  std::set<std::string> distinct(same_ms.begin(), same_ms.end());
  EXPECT_EQ(distinct.size(), same_ms.size());
  for (const std::string& id : same_ms) EXPECT_EQ(id.substr(0, 14), same_ms.front().substr(0, 14));
  EXPECT_FALSE(std::is_sorted(same_ms.begin(), same_ms.end()));  // 1 in 64! to fail by chance

  // The random part spends the whole alphabet.
  std::set<char> symbols;
  for (const std::string& id : same_ms) symbols.insert(id.begin() + 14, id.end());
  EXPECT_EQ(symbols.size(), 32u);

  // A clock set back gives identifiers that sort earlier.
  const std::string now = Identifier::ascending(Kind::Part, clock);
  orvex_clock::ManualClock earlier(at_ms(1'699'999'999'999));
  EXPECT_LT(Identifier::ascending(Kind::Part, earlier), now);
}

}  // namespace
}  // namespace orvexcode_protocol::identity
