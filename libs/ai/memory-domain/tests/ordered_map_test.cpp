#include "libs/ai/memory-domain/ordered_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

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

// Removing a set of keys at once leaves what removing them one by one leaves, with every key's
// lookup answering its place, for scanned and indexed maps and one that shrinks from one to the other.
TEST(OrderedMap, ErasingKeysAtOnceMatchesOneByOne) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"scanned, keys absent", 5, {"x", "k9"}},
      {"scanned", 5, {"k3", "k0", "x", "k3"}},
      {"indexed, the first and the last", Map::kIndexFrom + 8, {"k0", "k23"}},
      {"indexed, from the middle", Map::kIndexFrom + 8, {"k12", "k5", "k13", "absent"}},
      {"indexed, shrinking to a scanned size", Map::kIndexFrom + 2, {"k1", "k4", "k7", "k10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Map at_once;
    for (std::size_t i = 0; i < c.size; ++i) at_once.insert_or_assign("k" + std::to_string(i), static_cast<int>(i));
    Map one_by_one = at_once;
    std::size_t present = 0;
    for (const auto& k : std::set<std::string>(c.keys.begin(), c.keys.end())) present += one_by_one.erase(k) ? 1 : 0;
    EXPECT_EQ(at_once.erase_keys(c.keys), present);
    EXPECT_EQ(order(at_once), order(one_by_one));
    for (std::size_t i = 0; i < c.size; ++i) {
      const std::string k = "k" + std::to_string(i);
      EXPECT_EQ(at_once.position(k), one_by_one.position(k)) << k;
    }
    at_once.insert_or_assign("late", 1);
    EXPECT_EQ(at_once.position("late"), at_once.size() - 1);
  }
}

// Where the index finds each key is where a scan over the entries finds it, and keys that are not
// there are not found: through the table's growth, removals one at a time and at once, and copies.
TEST(OrderedMap, IndexAnswersAsAScanDoes) {
  const auto scanned = [](const Map& m, std::string_view key) {
    std::size_t i = 0;
    for (const auto& [k, _] : m) {
      if (k == key) return i;
      ++i;
    }
    return Map::npos;
  };
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t erase_every;  // erase one key in this many (0: none), then more at once
  };
  const Case cases[] = {
      {"at the threshold", Map::kIndexFrom, 0},
      {"through many growths", 5000, 0},
      {"after removals one at a time", 600, 7},
      {"after removals at once", 3000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Map m;
    for (std::size_t i = 0; i < c.size; ++i) m.insert_or_assign("key-" + std::to_string(i * 7919), static_cast<int>(i));
    if (c.erase_every != 0) {
      std::vector<std::string> at_once;
      for (std::size_t i = 0; i < c.size; i += c.erase_every) {
        const std::string k = "key-" + std::to_string(i * 7919);
        if (c.size < 1000)
          EXPECT_TRUE(m.erase(k));
        else
          at_once.push_back(k);
      }
      m.erase_keys(at_once);
    }
    m.insert_or_assign("late", -1);
    const Map copy = m;
    for (std::size_t i = 0; i < c.size + 20; ++i) {
      const std::string k = "key-" + std::to_string(i * 7919);
      EXPECT_EQ(m.position(k), scanned(m, k)) << k;
      EXPECT_EQ(copy.position(k), scanned(m, k)) << k;
    }
    EXPECT_EQ(m.position("late"), m.size() - 1);
    EXPECT_EQ(m.position("key-"), Map::npos);
  }
}

// The flat table answers as a map of its keys does through inserts and removals from the middle
// of its probe runs (a small table whose runs are long, a large one), keys added again past the
// removals, and across a move.
TEST(FlatIndex, AnswersAsAMapThroughRemovals) {
  struct Case {
    const char* name;
    std::size_t keys;
    std::size_t erase_every;  // one key in this many is removed, then every other one of them added back
  };
  const Case cases[] = {
      {"a few keys, long runs", 7, 2},
      {"many keys", 4000, 3},
      {"every key removed", 300, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys;  // the values are positions in this list
    for (std::size_t i = 0; i < c.keys; ++i) keys.push_back("k" + std::to_string(i * 31));
    detail::FlatIndex index;
    std::map<std::string, std::size_t, std::less<>> expected;
    const auto is = [&](std::string_view key) { return [&, key](std::size_t v) { return keys[v % keys.size()] == key; }; };
    for (std::size_t i = 0; i < keys.size(); ++i) {
      index.insert(keys[i], i);
      expected[keys[i]] = i;
    }
    for (std::size_t i = 0; i < keys.size(); i += c.erase_every) {
      EXPECT_TRUE(index.erase(keys[i], is(keys[i])));
      EXPECT_FALSE(index.erase(keys[i], is(keys[i])));
      expected.erase(keys[i]);
    }
    for (std::size_t i = 0; i < keys.size(); i += 2 * c.erase_every) {
      index.insert(keys[i], i + keys.size());  // the same key, another value
      expected[keys[i]] = i + keys.size();
    }
    detail::FlatIndex moved = std::move(index);
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(moved.size(), expected.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto it = expected.find(keys[i]);
      EXPECT_EQ(moved.find(keys[i], is(keys[i])), it == expected.end() ? detail::FlatIndex::npos : it->second)
          << keys[i];
    }
    EXPECT_EQ(moved.find("absent", is("absent")), detail::FlatIndex::npos);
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
