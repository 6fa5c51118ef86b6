#include "libs/ai/memory-domain/ordered_map.h"

#include <gtest/gtest.h>

#include "libs/platform/json/json.h"

namespace memory_domain {
namespace {

using Map = OrderedMap<std::string, int>;

std::string order(const Map& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "=" + std::to_string(v) + " ";
  return out;
}

// Small maps are scanned and large ones indexed: every operation on both sizes.
TEST(OrderedMap, KeepsInsertionOrderThroughChanges) {
  for (std::size_t n : {std::size_t{3}, Map::kIndexFrom + 5}) {
    Map m;
    std::string expected;
    for (std::size_t i = 0; i < n; ++i) {
      m.insert_or_assign("k" + std::to_string(i), static_cast<int>(i));
      expected += "k" + std::to_string(i) + "=" + std::to_string(i) + " ";
    }
    EXPECT_EQ(order(m), expected);
    m.insert_or_assign("k1", 100);  // replaced where it stands
    EXPECT_EQ(m.position("k1"), 1u);
    EXPECT_EQ(*m.find("k1"), 100);
    EXPECT_TRUE(m.erase("k0"));
    EXPECT_FALSE(m.erase("k0"));
    EXPECT_EQ(m.position("k1"), 0u);
    EXPECT_EQ(m.position("k2"), 1u);
    EXPECT_EQ(m.find(std::string_view("k0")), nullptr);
    m.get_or_insert("new") += 5;
    EXPECT_EQ(m.back(), (Map::Entry{"new", 5}));
    EXPECT_EQ(m.position("new"), n - 1);
    Map copy = m;  // the copy's lookups stand on their own
    copy.erase("k2");
    EXPECT_EQ(*copy.find("new"), 5);
    EXPECT_EQ(m.position("k2"), 1u);
    EXPECT_EQ(m.size(), n);
  }
}

TEST(OrderedMap, EqualityIgnoresOrder) {
  const Map a{{"x", 1}, {"y", 2}};
  EXPECT_EQ(a, (Map{{"y", 2}, {"x", 1}}));
  EXPECT_NE(a, (Map{{"x", 1}, {"y", 3}}));
  EXPECT_NE(a, (Map{{"x", 1}}));
  EXPECT_NE(a, (Map{{"x", 1}, {"z", 2}}));
}

TEST(OrderedMap, JsonKeepsTheObjectsOrder) {
  auto m = orvex_json::from_text<Map>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(m);
  EXPECT_EQ(orvex_json::to_json(*m), R"({"b":3,"a":2})");
  EXPECT_EQ(orvex_json::from_text<Map>(R"({"a":"x"})").error().message, "invalid type: string \"x\", expected i32");
  EXPECT_EQ(orvex_json::from_text<Map>("[]").error().message, "invalid type: sequence, expected a map");
}

}  // namespace
}  // namespace memory_domain
