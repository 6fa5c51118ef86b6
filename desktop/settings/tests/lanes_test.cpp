#include "desktop/settings/lanes.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"

namespace orvex_settings::lanes {
namespace {

TEST(LaneWords, ParseIsExact) {
  struct Case {
    std::string_view word;
    std::optional<Lane::Value> lane;
  } cases[] = {
      {"fast", Lane::Fast}, {"task", Lane::Task}, {"Fast", std::nullopt}, {" fast", std::nullopt},
      {"main", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto lane = Lane::parse(c.word);
    EXPECT_EQ(lane ? std::optional(lane->value) : std::nullopt, c.lane) << c.word;
  }
}

TEST(LaneJson, WrittenOnlyWhenSet) {
  struct Case {
    LaneModels lanes;
    std::string text;
  } cases[] = {
      {{}, "{}"},
      {{std::nullopt, ModelChoice{"openai", "gpt", std::nullopt}}, R"({"task":{"providerId":"openai","modelId":"gpt"}})"},
      {{ModelChoice{"anthropic", "claude", Effort::Medium}, ModelChoice{"xai", "grok", Effort::High}},
       R"({"fast":{"providerId":"anthropic","modelId":"claude","effort":"medium"},)"
       R"("task":{"providerId":"xai","modelId":"grok","effort":"high"}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_json::to_json(c.lanes), c.text);
    EXPECT_EQ(orvex_json::to_value(c.lanes), *orvex_json::read(c.text));
    EXPECT_EQ(orvex_json::from_text<LaneModels>(c.text).value(), c.lanes) << c.text;
  }
  EXPECT_TRUE(LaneModels{}.empty());
  EXPECT_FALSE((LaneModels{std::nullopt, ModelChoice{"p", "m", std::nullopt}}.empty()));
}

TEST(LaneJson, Reading) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"main":{"x":1},"task":{"providerId":"p","modelId":"m","note":1}})", ""},
      {R"({"fast":null})", ""},
      {R"({"fast":{"providerId":"p","modelId":"m","effort":null}})", ""},
      {R"({"fast":{"providerId":"p"}})", "missing field `modelId` at line 1 column 26"},
      {R"({"fast":{"modelId":"m"}})", "missing field `providerId` at line 1 column 23"},
      {R"({"fast":{"providerId":"p","modelId":"m","effort":"Medium"}})",
       "unknown variant `Medium`, expected one of `low`, `medium`, `high` at line 1 column 57"},
      {R"({"fast":{"providerId":"p","modelId":"m","effort":"max"}})",
       "unknown variant `max`, expected one of `low`, `medium`, `high` at line 1 column 54"},
      {R"({"fast":{"providerId":"p","modelId":"m","effort":2}})", "invalid type: integer `2`, expected a string at line 1 column 50"},
      {R"({"task":{"providerId":"p","modelId":"m"},"task":null})", "duplicate field `task` at line 1 column 47"},
      {R"({"fast":{"providerId":null,"modelId":"m"}})", "invalid type: null, expected a string at line 1 column 26"},
  };
  for (const Case& c : cases) {
    auto read = orvex_json::from_text<LaneModels>(c.text);
    EXPECT_EQ(read ? "" : read.error().to_string(), c.error) << c.text;
  }
  // A null effort reads as none and is written without the member.
  auto choice = orvex_json::from_text<ModelChoice>(R"({"providerId":"p","modelId":"m","effort":null})");
  ASSERT_TRUE(choice);
  EXPECT_EQ(orvex_json::to_json(*choice), R"({"providerId":"p","modelId":"m"})");
  // The lanes object with only the task lane reads with the fast lane absent.
  auto only_task = orvex_json::from_text<LaneModels>(R"({"task":{"providerId":"p","modelId":"m"}})").value();
  EXPECT_FALSE(only_task.fast);
}

TEST(LaneModelsSet, ReplacesAndClearsOneLane) {
  LaneModels lanes;
  const ModelChoice a{"p", "a", std::nullopt};
  const ModelChoice b{"q", "b", Effort::Low};
  lanes.set(Lane::Fast, a);
  lanes.set(Lane::Task, b);
  EXPECT_EQ(lanes.fast, a);
  EXPECT_EQ(lanes.task, b);
  lanes.set(Lane::Fast, b);
  EXPECT_EQ(lanes.fast, b);
  lanes.set(Lane::Fast, std::nullopt);
  EXPECT_FALSE(lanes.fast);
  EXPECT_EQ(lanes.task, b);
}

}  // namespace
}  // namespace orvex_settings::lanes
