#include "libs/sourcebook/sb-wiki/prompts.h"

#include <gtest/gtest.h>

#include "libs/platform/json/json.h"

namespace sb_wiki::prompts {
namespace {

TEST(Prompts, ParseJsonReadsTheWholeTextOrTheOneBraceSpan) {
  struct Case {
    const char* text;
    const char* json;  // null: nothing read
  };
  const Case cases[] = {
      {"  [1, 2] ", "[1,2]"},
      {"\"plain\"", "\"plain\""},
      {"Here: {\"a\": {\"b\": 1}} hope it helps", R"({"a":{"b":1}})"},
      {"{\"a\": 1} and {\"b\": 2}", nullptr},  // only the first "{" to the last "}" is tried
      {"} before {", nullptr},
      {"no braces", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    if (c.json == nullptr) {
      EXPECT_FALSE(value.has_value()) << c.text;
    } else {
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(orvex_json::to_json(*value), c.json) << c.text;
    }
  }
}

TEST(Prompts, UnreadableNamesPurposeAttemptAndLength) {
  EXPECT_EQ(unreadable(" \n", "wiki.extract", "plain after empty"), "empty reply to wiki.extract (plain after empty)");
  const std::string detail = unreadable("  héllo  ", "wiki.place", "schema");
  EXPECT_TRUE(detail.starts_with("not JSON: ")) << detail;
  EXPECT_TRUE(detail.ends_with("; 5 characters, wiki.place (schema)")) << detail;
}

TEST(Prompts, SchemasTakeTheirNameOutOfTheObject) {
  const auto named = schema(R"({"name":"wiki_extract","type":"object"})");
  EXPECT_EQ(named.name, "wiki_extract");
  EXPECT_EQ(orvex_json::to_json(named.value), R"({"type":"object"})");
  EXPECT_EQ(schema(R"({"name":3,"type":"object"})").name, "output");
  EXPECT_EQ(wiki_placements().name, "wiki_placements");
  EXPECT_EQ(page_summaries().name, "page_summaries");
  EXPECT_EQ(wiki_placements().value.find("name"), nullptr);
  EXPECT_EQ(orvex_json::to_json(*page_summaries().value.find("required")), R"(["pages"])");
}

}  // namespace
}  // namespace sb_wiki::prompts
