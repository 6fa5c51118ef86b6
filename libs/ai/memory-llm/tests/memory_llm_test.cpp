#include "libs/ai/memory-llm/memory_llm.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"

namespace memory_llm {
namespace {

TEST(MemoryLlm, UsageAddsSaturating) {
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ((Usage{1, 2, 3} + Usage{10, 20, 30}), (Usage{11, 22, 33}));
  EXPECT_EQ((Usage{top, top - 1, 5} + Usage{1, 7, top}), (Usage{top, top, top}));
}

TEST(MemoryLlm, JsonForms) {
  const auto request = LlmRequest::make("observer", "sys", {ChatMessage{Role::Tool, "ok", {}, std::nullopt, {}}},
                                        "m", "low");
  EXPECT_EQ(orvex_json::to_json(request),
            R"({"stage":"observer","system":"sys","messages":[{"role":"tool","content":"ok","tool_calls":[],)"
            R"("call_id":null}],"schema_name":null,"json_schema":null,"tools":[],"model":"m","effort":"low"})");

  LlmResponse response;
  response.text = "hi";
  response.model = "m";
  response.tool_calls.push_back({"c1", "read_page", *orvex_json::read(R"({"z":1,"a":2})")});
  const std::string text = orvex_json::to_json(response);
  EXPECT_EQ(text,
            R"({"text":"hi","usage":{"input_tokens":0,"output_tokens":0,"reasoning_tokens":0},"latency_ms":0,)"
            R"("model":"m","tool_calls":[{"id":"c1","name":"read_page","arguments":{"z":1,"a":2}}]})");
  EXPECT_EQ(orvex_json::from_text<LlmResponse>(text), response);
  response.completion = CompletionEvidence{"openai", orvexcode_message::stream::FinishReason::ToolUse};
  EXPECT_EQ(orvex_json::from_text<LlmResponse>(orvex_json::to_json(response)), response);
  EXPECT_EQ(orvex_json::from_text<LlmResponse>(
                R"({"text":"","usage":{"input_tokens":0,"output_tokens":0,"reasoning_tokens":0},"latency_ms":0,"tool_calls":[]})")
                .error()
                .message,
            "missing field `model`");

  // Keys given twice fail; unknown keys are skipped.
  const std::string usage = R"("usage":{"input_tokens":1,"output_tokens":2,"reasoning_tokens":3},)";
  EXPECT_EQ(orvex_json::from_text<LlmResponse>(R"({"text":"a","text":"b",)" + usage +
                                               R"("latency_ms":0,"model":"m","tool_calls":[]})")
                .error()
                .message,
            "duplicate field `text`");
  auto lenient = orvex_json::from_text<LlmResponse>(R"({"text":"a",)" + usage +
                                                    R"("latency_ms":9,"model":"m","tool_calls":[],"extra":{"x":1}})");
  ASSERT_TRUE(lenient) << lenient.error().message;
  EXPECT_EQ(lenient->completion, std::nullopt);
  EXPECT_EQ(lenient->latency_ms, 9u);

  // A message with provenance writes it; one without leaves the key out.
  ChatMessage with_provenance{Role::User, "hi", {}, std::nullopt,
                              orvexcode_message::conversation::UserInputProvenance{"in1", "t1", std::nullopt, {}}};
  EXPECT_EQ(orvex_json::to_json(with_provenance),
            R"({"role":"user","content":"hi","tool_calls":[],"call_id":null,"provenance":{"input_id":"in1","turn_id":"t1"}})");

  EXPECT_EQ(LlmError::rejected("Too many tool calls").label(), "rejected");
  EXPECT_EQ(LlmError::invalid_output("x").label(), "invalid_output");
  EXPECT_EQ(LlmError::unavailable("down").to_string(), "down");
}

TEST(MemoryLlm, ProjectsChatMessagesToConversationMessages) {
  namespace conv = orvexcode_message::conversation;
  const auto no_id = message_projection::to_message({Role::Tool, "out", {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), LlmError::rejected("Tool result is missing its call ID"));

  const auto tool = message_projection::to_message({Role::Tool, "out", {}, "c9", std::nullopt});
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->role, conv::Role::Tool);
  EXPECT_EQ(tool->content,
            (std::vector<conv::ContentPart>{conv::content_part::ToolResult{"c9", "out", std::nullopt}}));

  const auto args = *orvex_json::read(R"({"slug":"me"})");
  const conv::UserInputProvenance provenance{"in", "turn", std::nullopt, {}};
  const auto assistant = message_projection::to_message(
      {Role::Assistant, "looking", {{"c1", "read_page", args}, {"c2", "search", orvex_json::Object{}}}, std::nullopt,
       provenance});
  ASSERT_TRUE(assistant);
  EXPECT_EQ(assistant->role, conv::Role::Assistant);
  EXPECT_EQ(assistant->content, (std::vector<conv::ContentPart>{
                                    conv::content_part::Text{"looking"},
                                    conv::content_part::ToolUse{"c1", "read_page", args},
                                    conv::content_part::ToolUse{"c2", "search", orvex_json::Object{}}}));
  EXPECT_EQ(assistant->provenance, provenance);

  const auto user = message_projection::to_message({Role::User, "", {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(user);
  EXPECT_EQ(user->content, (std::vector<conv::ContentPart>{conv::content_part::Text{""}}));
  EXPECT_EQ(user->provenance, std::nullopt);
}

// Streams "a", a restart and "b", then answers.
class RestartingProvider final : public LlmProvider {
 public:
  orvex_engine::Task<Result<LlmResponse>> complete(const LlmRequest&) override {
    co_return std::unexpected(LlmError::other("not used"));
  }
  orvex_engine::Task<Result<LlmResponse>> complete_streaming_checked(
      const LlmRequest& request, stream_observer::StreamObserver& observer) override {
    for (std::optional<std::string> piece : {std::optional<std::string>("a"), std::optional<std::string>(),
                                             std::optional<std::string>("b")}) {
      if (auto ok = co_await observer.observe(piece); !ok) co_return std::unexpected(ok.error());
    }
    LlmResponse response;
    response.text = "b";
    response.model = request.model;
    response.latency_ms = 4;
    co_return response;
  }
  orvex_engine::Task<orvex_json::Value> status() override { co_return orvex_json::Value(orvex_json::Object{}); }
};

TEST(MemoryLlm, DefaultStreamingEndsInTheCheckedCall) {
  orvex_engine::Engine engine(1);
  RestartingProvider provider;
  const auto request = LlmRequest::make("observer", "sys", {}, "m1", "");
  std::vector<std::optional<std::string>> seen;
  const auto streamed = orvex_engine::block_on(
      engine, provider.complete_streaming(request, [&](const std::optional<std::string>& p) { seen.push_back(p); }));
  stream_observer::SinkObserver quiet(nullptr);
  const auto checked = orvex_engine::block_on(engine, provider.complete_streaming_checked(request, quiet));
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed, checked);
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"a", std::nullopt, "b"}));
}

}  // namespace
}  // namespace memory_llm
