#include "libs/execution/rurodi-model/provider.h"

#include <gtest/gtest.h>

#include "libs/platform/engine/engine.h"

namespace rurodi_model::model {
namespace {

// A provider that keeps what its generate was given and answers a fixed response.
class RecordingProvider final : public ModelProvider {
 public:
  struct Call {
    CallValue call;
    std::string system_prompt;
    std::string task_prompt;
    std::vector<Message> conversation;
    std::vector<std::string> tools;
  };
  std::string model_id() const override { return "recording"; }
  orvex_engine::Task<Generated> generate(CallValue call, std::string system_prompt, std::string task_prompt,
                                         std::vector<Message> conversation, std::vector<std::string> tools) override {
    calls.push_back({call, std::move(system_prompt), std::move(task_prompt), std::move(conversation), std::move(tools)});
    co_return answer;
  }
  std::vector<Call> calls;
  Generated answer;
};

TEST(ModelProviderDefaults, ResultSchemaCallIsPlainGenerate) {
  orvex_engine::Engine engine(1);
  RecordingProvider provider;
  EXPECT_EQ(provider.token_price(), std::nullopt);

  const CallValue call{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::vector<Message> conversation{UserMessage{"hello"}};
  provider.answer = ModelResponse{{ToolCall{"c", "get_todos", orvex_json::Object{}}}, "text", 10, 4, 2};
  auto answered = orvex_engine::block_on(
      engine, provider.generate_with_result_schema(call, "system", "task", conversation, {"get_todos"},
                                                   orvex_json::Object{{"type", "object"}}));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, *provider.answer);
  ASSERT_EQ(provider.calls.size(), 1U);
  EXPECT_EQ(provider.calls[0].call, call);
  EXPECT_EQ(provider.calls[0].system_prompt, "system");
  EXPECT_EQ(provider.calls[0].task_prompt, "task");
  EXPECT_EQ(provider.calls[0].conversation, conversation);
  EXPECT_EQ(provider.calls[0].tools, std::vector<std::string>{"get_todos"});

  // A failure comes back unchanged too.
  provider.answer = std::unexpected(Error{"rate limited", {"HTTP 429"}, {}});
  auto failed = orvex_engine::block_on(
      engine, provider.generate_with_result_schema(call, "", "", {}, {}, orvex_json::Value()));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "rate limited: HTTP 429");
}

}  // namespace
}  // namespace rurodi_model::model
