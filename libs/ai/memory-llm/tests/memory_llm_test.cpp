#include "libs/ai/memory-llm/memory_llm.h"

#include <gtest/gtest.h>

#include <limits>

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

  EXPECT_EQ(LlmError::rejected("Too many tool calls").label(), "rejected");
  EXPECT_EQ(LlmError::invalid_output("x").label(), "invalid_output");
  EXPECT_EQ(LlmError::unavailable("down").to_string(), "down");
}

}  // namespace
}  // namespace memory_llm
