#include "libs/protocol/types/models-api/openai_compat.h"

#include <gtest/gtest.h>

namespace models_api::openai_compat {
namespace {

constexpr std::string_view kPermission =
    R"({"id":"perm-1","object":"model_permission","created":1700000000,"allow_create_engine":false,)"
    R"("allow_sampling":true,"allow_logprobs":true,"allow_search_indices":false,"allow_view":true,)"
    R"("allow_fine_tuning":false,"organization":"*","group":null,"is_blocking":false})";

TEST(OpenAIModelJson, MinimalEntryReadsWithEverythingOptionalAbsent) {
  auto model = orvex_json::from_text<OpenAIModel>(
      R"({"id":"m-1","object":"model","created":1700000000,"owned_by":"someone","extra":{"x":1}})");
  ASSERT_TRUE(model.has_value()) << model.error().to_string();
  OpenAIModel expected;
  expected.id = "m-1";
  expected.object = "model";
  expected.created = 1700000000;
  expected.owned_by = "someone";
  EXPECT_EQ(*model, expected);
  EXPECT_EQ(orvex_json::to_json(*model),
            R"({"inference_options":{"service_tiers":[],"routing_providers":[],"reasoning_efforts":[]},)"
            R"("id":"m-1","object":"model","created":1700000000,"owned_by":"someone"})");
}

TEST(OpenAIModelJson, FullEntryReadsEveryKey) {
  std::string text = R"({"root":"m","parent":null,"permission":[)" + std::string(kPermission) +
                     R"(],"supports_json_mode":true,"supports_vision":false,"supports_functions":true,)"
                     R"("supports_streaming":true,"max_output_tokens":8192,"context_window":200000,)"
                     R"("inference_options":{"reasoning_efforts":["low","xhigh"],"cached_input_per_million":"0.5"},)"
                     R"("owned_by":"o","created":-5,"object":"model","id":"m-2"})";
  auto model = orvex_json::from_text<OpenAIModel>(text);
  ASSERT_TRUE(model.has_value()) << model.error().to_string();
  EXPECT_EQ(model->inference_options.reasoning_efforts, (std::vector<std::string>{"low", "xhigh"}));
  EXPECT_EQ(model->inference_options.cached_input_per_million->text(), "0.5");
  EXPECT_EQ(model->context_window, 200000u);
  EXPECT_EQ(model->max_output_tokens, 8192u);
  EXPECT_EQ(model->supports_streaming, true);
  EXPECT_EQ(model->supports_functions, true);
  EXPECT_EQ(model->supports_vision, false);
  EXPECT_EQ(model->supports_json_mode, true);
  EXPECT_EQ(model->created, -5);
  EXPECT_EQ(model->root, "m");
  EXPECT_EQ(model->parent, std::nullopt);
  ASSERT_TRUE(model->permission.has_value());
  ASSERT_EQ(model->permission->size(), 1u);
  const OpenAIPermission& p = model->permission->front();
  EXPECT_EQ(p.id, "perm-1");
  EXPECT_TRUE(p.allow_sampling && p.allow_logprobs && p.allow_view);
  EXPECT_FALSE(p.allow_create_engine || p.allow_search_indices || p.allow_fine_tuning || p.is_blocking);
  EXPECT_EQ(p.organization, "*");
  EXPECT_EQ(p.group, std::nullopt);
}

// (text, the decoder's full message)
TEST(OpenAIModelJson, RefusesMalformedEntries) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"m","object":"model","created":1})", "missing field `owned_by` at line 1 column 39"},
      {R"({"object":"model","created":1,"owned_by":"o"})", "missing field `id` at line 1 column 45"},
      {R"({"id":"m","id":"n","object":"model","created":1,"owned_by":"o"})",
       "duplicate field `id` at line 1 column 14"},
      {R"({"id":"m","object":"model","created":1.5,"owned_by":"o"})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 40"},
      {R"({"id":"m","object":"model","created":9223372036854775808,"owned_by":"o"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 56"},
      {R"({"id":"m","object":"model","created":1,"owned_by":"o","context_window":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 73"},
      {R"({"id":"m","object":"model","created":1,"owned_by":"o","inference_options":null})",
       "invalid type: null, expected struct InferenceOptions at line 1 column 78"},
      {R"({"id":"m","object":"model","created":1,"owned_by":"o","inference_options":{"service_tiers":[""]}})",
       ""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto model = orvex_json::from_text<OpenAIModel>(text);
    if (message.empty()) {
      // Reading does not validate: the caller checks the declared options.
      ASSERT_TRUE(model.has_value()) << model.error().to_string();
      EXPECT_FALSE(model->inference_options.validate().has_value());
      continue;
    }
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error().to_string(), message);
  }
}

TEST(OpenAIPermissionJson, GroupIsOptionalEveryOtherKeyRequired) {
  std::string without_group(kPermission);
  without_group.erase(without_group.find(R"("group":null,)"), std::string_view(R"("group":null,)").size());
  auto read = orvex_json::from_text<OpenAIPermission>(without_group);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->group, std::nullopt);

  std::string with_group(kPermission);
  with_group.replace(with_group.find("null"), 4, R"("team")");
  read = orvex_json::from_text<OpenAIPermission>(with_group);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->group, "team");

  std::string without_blocking(kPermission);
  without_blocking.replace(without_blocking.find(R"(,"is_blocking":false)"),
                           std::string_view(R"(,"is_blocking":false)").size(), "");
  read = orvex_json::from_text<OpenAIPermission>(without_blocking);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "missing field `is_blocking`");
}

}  // namespace
}  // namespace models_api::openai_compat
