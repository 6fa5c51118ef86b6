// The streamed chat-completions request body, by its exact compact text.
#include "libs/agent/provider/orvexcode-provider/chat_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/protocol/types/orvexcode-message/chat_message_wire.h"

namespace orvexcode_provider::chat_completion_wire {
namespace {

using orvexcode_message::inference::GenerateOptions;
using orvexcode_message::inference::ReasoningEffort;
using orvexcode_message::inference::ToolDefinition;

orvex_json::Value json(std::string_view text) { return *orvex_json::read(text); }

std::string body(const GenerateOptions& options, orvex_json::Array tools = {}) {
  orvex_json::Array messages{json(R"({"role":"user","content":"hi"})")};
  return ChatRequest::streaming("m-1", std::move(messages), std::move(tools), options).to_json();
}

TEST(ChatRequestTest, MembersInTheirOrder) {
  struct Case {
    const char* name;
    GenerateOptions options;
    const char* expected;
  };
  const auto with = [](auto set) {
    GenerateOptions options;
    set(options);
    return options;
  };
  const std::vector<Case> cases = {
      {"nothing set", {},
       R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"stream":true,)"
       R"("stream_options":{"include_usage":true}})"},
      {"sampling and length, floats in their shortest form",
       with([](GenerateOptions& o) {
         o.presence_penalty = 0.5f;
         o.top_p = 0.9f;
         o.temperature = 0.7f;
         o.max_tokens = 4096;
       }),
       R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"max_tokens":4096,"temperature":0.7,)"
       R"("top_p":0.9,"presence_penalty":0.5,"stream":true,"stream_options":{"include_usage":true}})"},
      {"the effort alone", with([](GenerateOptions& o) { o.reasoning_effort = ReasoningEffort::Medium; }),
       R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"stream":true,)"
       R"("stream_options":{"include_usage":true},"reasoning_effort":"medium"})"},
      {"provider options copied in the fixed order, an effort given again keeping its place",
       with([](GenerateOptions& o) {
         o.reasoning_effort = ReasoningEffort::High;
         o.provider_options = json(
             R"({"response_format":{"type":"json_object"},"provider":{"order":["a"]},"unknown":1,)"
             R"("reasoning_effort":"low","parallel_tool_calls":false,"service_tier":"flex","metadata":{"k":"v"},)"
             R"("reasoning":{"max_tokens":9},"require_completion":true})");
       }),
       R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"stream":true,)"
       R"("stream_options":{"include_usage":true},"reasoning_effort":"low","provider":{"order":["a"]},)"
       R"("metadata":{"k":"v"},"service_tier":"flex","reasoning":{"max_tokens":9},"parallel_tool_calls":false,)"
       R"("response_format":{"type":"json_object"}})"},
      {"provider options that are no object are ignored",
       with([](GenerateOptions& o) { o.provider_options = json(R"([{"provider":"x"}])"); }),
       R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"stream":true,)"
       R"("stream_options":{"include_usage":true}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(c.options), c.expected) << c.name;
}

TEST(ChatRequestTest, ToolEntriesInTheGivenOrder) {
  const std::vector<ToolDefinition> tools = {
      {.name = "read", .description = "Reads a file", .parameters = json(R"({"type":"object","properties":{}})")},
      {.name = "write", .description = "", .parameters = json(R"({"type":"object"})")},
  };
  EXPECT_EQ(body({}, convert_tools(tools)),
            R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"tools":[)"
            R"({"type":"function","function":{"name":"read","description":"Reads a file",)"
            R"("parameters":{"type":"object","properties":{}}}},)"
            R"({"type":"function","function":{"name":"write","description":"","parameters":{"type":"object"}}}],)"
            R"("stream":true,"stream_options":{"include_usage":true}})");
  EXPECT_TRUE(convert_tools({}).empty());
}

TEST(ChatRequestTest, CarriesTheConvertedConversation) {
  const std::vector<orvexcode_message::conversation::Message> conversation = {
      orvexcode_message::conversation::Message::user("hello")};
  auto messages = orvexcode_message::chat_message_wire::convert_messages(conversation, "be brief", false);
  EXPECT_EQ(ChatRequest::streaming("m", std::move(messages), {}, {}).to_json(),
            R"({"model":"m","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hello"}],)"
            R"("stream":true,"stream_options":{"include_usage":true}})");
}

}  // namespace
}  // namespace orvexcode_provider::chat_completion_wire
