#include "desktop/chat/usage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "libs/platform/json/json.h"

namespace orvex_chat::chat::usage {
namespace {

std::vector<std::uint64_t> keys(const std::map<std::uint64_t, Timing>& map) {
  std::vector<std::uint64_t> out;
  for (const auto& [index, timing] : map) out.push_back(index);
  return out;
}

// The map keeps the 500 newest indices: the 501st drops the smallest; filing under a held
// index replaces it and drops nothing.
TEST(UsageTest, TimingsAreBoundedByTheSmallestIndices) {
  Usage usage;
  for (std::uint64_t i = 1; i <= 500; ++i) usage.record(i * 2, Timing{std::nullopt, i, 0, 0});
  usage.record(10, Timing{std::nullopt, 99, 1, 1});
  ASSERT_EQ(usage.timings.size(), 500u);
  EXPECT_EQ(usage.timings.begin()->first, 2u);
  EXPECT_EQ(usage.timings.at(10).ms, 99u);
  usage.record(1001, Timing{});
  EXPECT_EQ(usage.timings.size(), 500u);
  EXPECT_EQ(usage.timings.begin()->first, 4u);
  EXPECT_TRUE(usage.timings.contains(1001));
  usage.record(5, Timing{});  // a new entry between held ones: the smallest still goes
  EXPECT_EQ(usage.timings.size(), 500u);
  EXPECT_EQ(usage.timings.begin()->first, 5u);
}

TEST(UsageTest, TimingsInRangeAndClear) {
  Usage usage;
  for (std::uint64_t i : {3, 5, 8, 9}) usage.record(i, Timing{std::nullopt, i, 0, 0});
  struct Case {
    std::uint64_t from, to;
    std::vector<std::uint64_t> expected;
  } cases[] = {{0, 100, {3, 5, 8, 9}}, {5, 9, {5, 8}}, {4, 5, {}}, {9, 9, {}}, {9, 3, {}}};
  for (const Case& c : cases) EXPECT_EQ(keys(usage.timings_in(c.from, c.to)), c.expected) << c.from << ".." << c.to;
  usage.context = ContextUse{{}, 0, 100, 50};
  usage.clear();
  EXPECT_TRUE(usage.timings.empty());
  EXPECT_EQ(usage.context, std::nullopt);
}

TEST(UsageJson, MembersInOrderAndOnlyWhenPresent) {
  struct Case {
    orvex_json::Value got;
    const char* expected;
  } cases[] = {
      {Timing{std::nullopt, 1200, 800, 40}.to_json(), R"({"ms":1200,"inputTokens":800,"outputTokens":40})"},
      {Timing{350, 1200, 800, 40}.to_json(), R"({"ms":1200,"inputTokens":800,"outputTokens":40,"taskMs":350})"},
      {ContextUse{{}, 0, 8000, 6000}.to_json(), R"({"window":8000,"budget":6000})"},
      {ContextUse{{{"system", 900}, {"messages", 3100}}, 4000, 8000, 6000}.to_json(),
       R"({"window":8000,"budget":6000,"used":4000,"parts":[{"name":"system","tokens":900},)"
       R"({"name":"messages","tokens":3100}]})"},
      {ContextUse{{{"system", 900}}, 0, 8000, 6000}.to_json(),
       R"({"window":8000,"budget":6000,"parts":[{"name":"system","tokens":900}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(orvex_json::to_string(c.got), c.expected);
}

}  // namespace
}  // namespace orvex_chat::chat::usage
