#include "libs/ai/memory-domain/dag_node.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/platform/json/json.h"

namespace memory_domain::dag::node {
namespace {

Digest counting() {
  Digest d;
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 9 + 1);
  return d;
}

TEST(NodeId, ParseShortAndDigest) {
  const NodeId good = NodeId::of_digest(counting());
  ASSERT_EQ(good.text.size(), 45u);
  EXPECT_EQ(good.text[0], 'u');
  EXPECT_EQ(NodeId::parse(good.text), good);
  EXPECT_EQ(good.digest(), counting());
  const std::string s = good.short_id();
  EXPECT_EQ(s.size(), 11u);
  EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_EQ(s, "AQoTHCUuN0A");
  EXPECT_EQ(good.text, "uAQEKExwlLjdASVJbZG12f4iRmqOstb7H0Nni6_T9Bg8Y");  // as Python's base64 writes it
  EXPECT_EQ(NodeId("genesis").short_id(), "genesis");
  EXPECT_EQ(NodeId("genesis").digest(), std::nullopt);

  std::string version0 = good.text;
  version0[2] = 'A';  // version byte 0x00
  std::string plus = good.text;
  plus[10] = '+';
  std::string slash = good.text;
  slash[10] = '/';
  std::string stray_bits = good.text;
  stray_bits.back() = stray_bits.back() == 'A' ? 'B' : 'A';  // 44 characters carry 264 bits: 0 spare
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"", false},
               {"u", false},
               {"x" + good.text.substr(1), false},
               {"uAg" + good.text.substr(3), false},  // version byte 0x02
               {version0, false},
               {good.text + "=", false},
               {plus, false},
               {slash, false},
               {good.text.substr(0, 44), false},
               {stray_bits, true}};
  for (const auto& c : cases) EXPECT_EQ(NodeId::parse(c.text).has_value(), c.ok) << c.text;
  EXPECT_LT(NodeId("u"), NodeId("uA"));
  EXPECT_LT(NodeId("uB"), NodeId("ua"));
  EXPECT_EQ(orvex_json::to_json(std::vector<NodeId>{NodeId("x")}), R"(["x"])");
}

// A stored id reads, compares, converts and writes as the id it was made from, whether its text
// is kept in place or, beyond the inline room, on the heap; and so do its copies and what it is
// assigned.
TEST(StoredId, ReadsAsTheIdItHolds) {
  const std::string good = NodeId::of_digest(counting()).text;
  const std::string texts[] = {"",
                               "u",
                               "genesis",
                               good,
                               std::string(StoredId::kInline, 'q'),
                               std::string(StoredId::kInline + 1, 'r'),
                               good + good + good,
                               std::string("a\0\"\\b", 5)};
  for (const auto& text : texts) {
    const NodeId id(text);
    const StoredId stored(id);
    EXPECT_EQ(stored.view(), text);
    EXPECT_EQ(stored.id(), id);
    EXPECT_TRUE(stored == id);
    EXPECT_EQ(orvex_json::to_json(stored), orvex_json::to_json(id)) << text;
    const auto read = orvex_json::from_text<StoredId>(orvex_json::to_json(id));
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->view(), text);
    for (const auto& other : texts) {
      StoredId assigned(other);
      EXPECT_EQ(assigned == stored, other == text) << other << " / " << text;
      assigned = stored;
      EXPECT_EQ(assigned.view(), text);
      StoredId moved(other);
      moved = StoredId(stored);
      EXPECT_EQ(moved, stored);
    }
  }
  EXPECT_FALSE(orvex_json::from_text<StoredId>("3").has_value());
}

TEST(Hlc, TimeFloorsAndKeepsToTheCalendar) {
  EXPECT_EQ(ids::format_time(Hlc{-1, 0}.time()), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(ids::format_time(Hlc{0, 0}.time()), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(ids::format_time(Hlc{1'700'000'000'123'456, 3}.time()), "2023-11-14T22:13:20.123456Z");
  EXPECT_EQ((Hlc{std::numeric_limits<std::int64_t>::max(), 0}.time()), ids::Timestamp{});
  EXPECT_EQ((Hlc{std::numeric_limits<std::int64_t>::min(), 0}.time()), ids::Timestamp{});
  EXPECT_LT((Hlc{5, 9}), (Hlc{6, 0}));
  EXPECT_LT((Hlc{5, 1}), (Hlc{5, 2}));
  EXPECT_EQ(orvex_json::to_json(Hlc{-3, 2}), R"({"micros":-3,"counter":2})");
  EXPECT_EQ(orvex_json::from_text<Hlc>(R"({"micros":1})").error().message, "missing field `counter`");
}

}  // namespace
}  // namespace memory_domain::dag::node
