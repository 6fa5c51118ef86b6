#include "libs/protocol/types/orvexcode-message/inference.h"

#include <gtest/gtest.h>

#include "libs/protocol/types/models-api/inference_options.h"
#include "libs/protocol/types/orvexcode-message/reasoning_options.h"
#include "libs/testing/json.h"

namespace orvexcode_message::inference {
namespace {

using conversation::Message;
using conversation::Role;
using orvex_testing::json;
namespace part = conversation::content_part;

ToolDefinition tool(std::string name) { return {std::move(name), "d", json("{}")}; }

Message results(std::vector<part::ToolResult> list) {
  Message m{Role::Tool, {}, std::nullopt};
  for (auto& r : list) m.content.emplace_back(std::move(r));
  return m;
}

TEST(EffectiveToolChoice, ForcesKnowledgeSearchUntilAToolSucceeds) {
  const ToolChoice search = tool_choice::Named{"search_knowledge"};
  struct Case {
    std::string_view name;
    std::optional<ToolChoice> explicit_choice;
    std::vector<ToolDefinition> tools;
    std::vector<Message> conversation;
    std::optional<ToolChoice> expected;
  };
  const Case cases[] = {
      {"explicit auto wins", tool_choice::Auto{}, {tool("search_knowledge")}, {}, tool_choice::Auto{}},
      {"explicit named kept", tool_choice::Named{"x"}, {}, {}, tool_choice::Named{"x"}},
      {"explicit required kept", tool_choice::Required{}, {}, {}, tool_choice::Required{}},
      {"no tools", std::nullopt, {}, {}, std::nullopt},
      {"other names only", std::nullopt,
       {tool("Search_knowledge"), tool("search_knowledge2"), tool("search")}, {}, std::nullopt},
      {"offered, empty conversation", std::nullopt, {tool("read"), tool("search_knowledge")}, {}, search},
      {"short plain result lifts it", std::nullopt, {tool("search_knowledge")},
       {results({{"c", "ok", std::nullopt}})}, std::nullopt},
      {"empty plain result lifts it", std::nullopt, {tool("search_knowledge")},
       {results({{"c", "", std::nullopt}})}, std::nullopt},
      {"flag false but error text", std::nullopt, {tool("search_knowledge")},
       {results({{"c", "Tool error: not found", false}})}, search},
      {"prefix alone", std::nullopt, {tool("search_knowledge")}, {results({{"c", "Tool error:", false}})}, search},
      {"prefix in other case lifts it", std::nullopt, {tool("search_knowledge")},
       {results({{"c", "tool error: x", false}})}, std::nullopt},
      {"flagged error", std::nullopt, {tool("search_knowledge")}, {results({{"c", "plain", true}})}, search},
      {"a later success among failures", std::nullopt, {tool("search_knowledge")},
       {Message::user("q"), results({{"a", "Tool error: x", std::nullopt}, {"b", "x", true}}),
        results({{"c", "found", std::nullopt}})},
       std::nullopt},
      {"result in a user message counts", std::nullopt, {tool("search_knowledge")},
       {Message{Role::User, {part::ToolResult{"c", "ok", std::nullopt}}, std::nullopt}}, std::nullopt},
      {"text alone does not", std::nullopt, {tool("search_knowledge")}, {Message::user("ok")}, search},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateOptions options;
    options.tool_choice = c.explicit_choice;
    options.tools = c.tools;
    EXPECT_EQ(options.effective_tool_choice(c.conversation), c.expected);
  }
}

TEST(ExplicitReasoningEffort, ReturnsAValidSlugAsWrittenOrAnErrorText) {
  using models_api::inference_options::kBadSlugs;
  struct Case {
    std::optional<std::string_view> provider_options;  // JSON text
    std::optional<std::string_view> slug;
    std::string_view error = {};
  };
  const std::string longest = "\"" + std::string(64, 'x') + "\"";
  const std::string too_long = "\"" + std::string(65, 'x') + "\"";
  const std::string with_longest = R"({"reasoning_effort":)" + longest + "}";
  const std::string with_too_long = R"({"reasoning_effort":)" + too_long + "}";
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {R"({})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"(["reasoning_effort"])", std::nullopt},
      {R"("reasoning_effort")", std::nullopt},
      {R"({"reasoning_effort":"high"})", "high"},
      {R"({"reasoning_effort":"xhigh"})", "xhigh"},
      {R"({"reasoning_effort":"Max.v2_b-1"})", "Max.v2_b-1"},
      {with_longest, std::string_view(longest).substr(1, 64)},
      {R"({"reasoning_effort":null})", std::nullopt, kEffortNotText},
      {R"({"reasoning_effort":3})", std::nullopt, kEffortNotText},
      {R"({"reasoning_effort":true})", std::nullopt, kEffortNotText},
      {R"({"reasoning_effort":["low"]})", std::nullopt, kEffortNotText},
      {R"({"reasoning_effort":{"level":"low"}})", std::nullopt, kEffortNotText},
      {R"({"reasoning_effort":""})", std::nullopt, kBadSlugs},
      {R"({"reasoning_effort":"very high"})", std::nullopt, kBadSlugs},
      {R"({"reasoning_effort":"h\u00e9"})", std::nullopt, kBadSlugs},
      {with_too_long, std::nullopt, kBadSlugs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider_options.value_or("(absent)"));
    GenerateOptions options;
    options.reasoning_effort = ReasoningEffort::Low;  // the typed level is not consulted
    if (c.provider_options) options.provider_options = json(*c.provider_options);
    auto effort = options.explicit_reasoning_effort();
    if (c.error.empty()) {
      ASSERT_TRUE(effort.has_value()) << effort.error();
      EXPECT_EQ(*effort, c.slug);
    } else {
      ASSERT_FALSE(effort.has_value());
      EXPECT_EQ(effort.error(), c.error);
    }
  }
}

TEST(ValidateEffort, AppliesTheDeclaredOptionsSlugRule) {
  EXPECT_TRUE(reasoning_options::validate_effort("medium").has_value());
  EXPECT_EQ(reasoning_options::validate_effort("a/b").error(), models_api::inference_options::kBadSlugs);
}

TEST(ReasoningEffortJson, ReadsAndWritesTheThreeLevels) {
  const std::pair<ReasoningEffort, std::string_view> cases[] = {
      {ReasoningEffort::Low, "\"low\""}, {ReasoningEffort::Medium, "\"medium\""}, {ReasoningEffort::High, "\"high\""}};
  for (const auto& [level, text] : cases) {
    EXPECT_EQ(orvex_json::to_json(level), text);
    EXPECT_EQ(orvex_json::from_text<ReasoningEffort>(text), level);
  }
  EXPECT_EQ(orvex_json::from_text<ReasoningEffort>("\"xhigh\"").error().to_string(),
            "unknown variant `xhigh`, expected one of `low`, `medium`, `high` at line 1 column 7");
}

TEST(ToolDefinitionJson, WritesItsThreeKeysWithTheSchemaUnchanged) {
  ToolDefinition def{"read", "", json(R"({"type":"object","properties":{"z":{},"a":{}},"required":[]})")};
  EXPECT_EQ(orvex_json::to_json(def),
            R"({"name":"read","description":"","parameters":{"type":"object","properties":{"z":{},"a":{}},"required":[]}})");
}

TEST(GenerateOptionsCopy, SharesTheCancellationAndCopiesTheRest) {
  GenerateOptions original;
  original.cancel = orvex_engine::CancelToken::make();
  original.provider_options = json(R"({"k":1})");
  GenerateOptions copy = original;
  copy.provider_options->as_object().set("k", 2);
  copy.cancel->cancel();
  EXPECT_TRUE(original.cancel->cancelled());
  EXPECT_EQ(orvex_json::to_string(*original.provider_options), R"({"k":1})");
}

}  // namespace
}  // namespace orvexcode_message::inference
