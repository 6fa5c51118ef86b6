#include "libs/agent/provider/codex-client/requests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/testing/json.h"

namespace orvex_codex_client::requests {
namespace {

using orvex_testing::json;

// A schema the strict rewrite accepts, and its rewritten form.
constexpr const char* kStrictable = R"({"type":"object","properties":{"path":{"type":"string"}}})";
constexpr const char* kStrictForm =
    R"({"type":"object","properties":{"path":{"type":"string"}},"additionalProperties":false,"required":["path"]})";
// A schema outside the strict vocabulary ("default" is no strict key).
constexpr const char* kLoose = R"({"type":"object","properties":{"n":{"type":"integer","default":3}}})";

ResponsesApiRequest with_temperature(double t) {
  ResponsesApiRequest r;
  r.temperature = t;
  return r;
}

// One record and the exact text it must be written as.
template <class T>
struct WriteCase {
  const char* name;
  T value;
  std::string text;
};

template <class T, std::size_t N>
void expect_written(const WriteCase<T> (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(orvex_json::to_json(c.value), c.text) << c.name;
  }
}

TEST(ResponsesRequestTest, WritesTheBodyWithKeysInWireOrder) {
  ResponsesApiRequest reasoning_and_cap = ResponsesApiRequest::text("m", "hi").with_reasoning_effort("low");
  reasoning_and_cap.max_output_tokens = 10;
  reasoning_and_cap.temperature = 0.5;

  // Every field set, each with a distinct value, so that any misplaced key shows.
  ResponsesApiRequest full;
  full.model = "gpt";
  full.metadata = json(R"({"b":1,"a":[true,null]})");
  full.prompt_cache_key = "conv-1";
  full.previous_response_id = "resp_9";
  full.stream = false;
  full.store = true;
  full.max_output_tokens = 4294967295u;
  full.reasoning = ReasoningConfig{.effort = "xhigh"};
  full.temperature = 1.0;
  full.tool_choice = tool_choice::Mode{tool_choice::Required{}};
  full.tools = std::vector<Tool>{Tool{.type = "function", .name = "t", .description = std::nullopt,
                                      .strict = std::nullopt, .parameters = std::nullopt}};
  full.text_format = json(R"({"format":{"type":"json_schema","name":"out"}})");
  full.instructions = "be brief";
  full.input = {ConversationItem::assistant_message("ok")};

  ResponsesApiRequest empty_tools;
  empty_tools.tools = std::vector<Tool>{};

  const WriteCase<ResponsesApiRequest> cases[] = {
      {"default", ResponsesApiRequest{}, R"({"model":"codex","input":[],"store":false,"stream":true})"},
      {"text",
       ResponsesApiRequest::text("m", "hi"),
       R"({"model":"m","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}],)"
       R"("store":false,"stream":true})"},
      {"empty text keeps the item and its part",
       ResponsesApiRequest::text("m", ""),
       R"({"model":"m","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":""}]}],)"
       R"("store":false,"stream":true})"},
      {"reasoning and output cap after temperature",
       reasoning_and_cap,
       R"({"model":"m","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}],)"
       R"("temperature":0.5,"reasoning":{"effort":"low"},"max_output_tokens":10,"store":false,"stream":true})"},
      {"NaN temperature", with_temperature(std::nan("")),
       R"({"model":"codex","input":[],"temperature":null,"store":false,"stream":true})"},
      {"infinite temperature", with_temperature(-std::numeric_limits<double>::infinity()),
       R"({"model":"codex","input":[],"temperature":null,"store":false,"stream":true})"},
      {"empty tool list is written", empty_tools,
       R"({"model":"codex","input":[],"tools":[],"store":false,"stream":true})"},
      {"every field",
       full,
       R"({"model":"gpt","input":[{"type":"message","role":"assistant","content":[{"type":"output_text","text":"ok"}]}],)"
       R"("instructions":"be brief","text":{"format":{"type":"json_schema","name":"out"}},)"
       R"("tools":[{"type":"function","name":"t"}],"tool_choice":"required","temperature":1.0,)"
       R"("reasoning":{"effort":"xhigh"},"max_output_tokens":4294967295,"store":true,"stream":false,)"
       R"("previous_response_id":"resp_9","metadata":{"b":1,"a":[true,null]},"prompt_cache_key":"conv-1"})"},
  };
  expect_written(cases);
}

TEST(ResponsesRequestTest, BuildersReplaceEarlierValuesAndLeaveTheSourceAlone) {
  const ResponsesApiRequest base = ResponsesApiRequest{}.with_reasoning_effort("low").with_tools(
      {Tool::function_with_params("a", "first", json(kStrictable))});

  const ResponsesApiRequest changed =
      base.with_reasoning_effort(orvexcode_message::inference::ReasoningEffort::High).with_tools({});

  EXPECT_EQ(to_json(changed), R"({"model":"codex","input":[],"tools":[],"reasoning":{"effort":"high"},)"
                              R"("store":false,"stream":true})");
  EXPECT_EQ(base.reasoning->effort, "low");
  ASSERT_EQ(base.tools->size(), 1u);
}

TEST(ResponsesRequestTest, WritesEachItemShapeWithOnlyItsKeys) {
  ConversationItem call;
  call.type = "function_call";
  call.call_id = "call_1";
  call.name = "read";
  call.arguments = R"({"path":"a\"b"})";
  ConversationItem result;
  result.type = "function_call_output";
  result.call_id = "call_1";
  result.output = "line 1\nline 2";

  const WriteCase<ConversationItem> cases[] = {
      {"user", ConversationItem::user_message("hi"),
       R"({"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]})"},
      {"assistant", ConversationItem::assistant_message("yes"),
       R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"yes"}]})"},
      {"user parts kept as given",
       ConversationItem::user_parts({ContentItem::input_image("data:image/png;base64,AAAA"),
                                     ContentItem::input_text("what is this?")}),
       R"({"type":"message","role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,AAAA"},)"
       R"({"type":"input_text","text":"what is this?"}]})"},
      {"user parts may be empty", ConversationItem::user_parts({}), R"({"type":"message","role":"user","content":[]})"},
      {"function call", call,
       R"({"type":"function_call","call_id":"call_1","name":"read","arguments":"{\"path\":\"a\\\"b\"}"})"},
      {"function call output", result,
       R"({"type":"function_call_output","call_id":"call_1","output":"line 1\nline 2"})"},
  };
  expect_written(cases);
}

TEST(ResponsesRequestTest, FunctionToolsCarryTheStrictVerdictAndTheSchemaAfterIt) {
  const WriteCase<Tool> cases[] = {
      {"strictable schema is rewritten", Tool::function_with_params("read", "Reads a file", json(kStrictable)),
       R"({"type":"function","name":"read","description":"Reads a file","strict":true,"parameters":)" +
           std::string() + kStrictForm + "}"},
      {"loose schema stays as it was", Tool::function_with_params("when", "", json(kLoose)),
       R"({"type":"function","name":"when","description":"","strict":false,"parameters":)" + std::string() +
           kLoose + "}"},
      {"from a model call's tool definition",
       Tool::function_with_params(orvexcode_message::inference::ToolDefinition{
           .name = "read", .description = "Reads a file", .parameters = json(kStrictable)}),
       R"({"type":"function","name":"read","description":"Reads a file","strict":true,"parameters":)" +
           std::string() + kStrictForm + "}"},
      {"strict false is written, absent is not",
       Tool{.type = "function", .name = std::nullopt, .description = std::nullopt, .strict = false,
            .parameters = std::nullopt},
       R"({"type":"function","strict":false})"},
  };
  expect_written(cases);
}

TEST(ResponsesRequestTest, ToolChoiceModesAreBareStringsAndTheFunctionFormAnObject) {
  const WriteCase<ToolChoice> cases[] = {
      {"auto", tool_choice::Mode{tool_choice::Auto{}}, R"("auto")"},
      {"none", tool_choice::Mode{tool_choice::None{}}, R"("none")"},
      {"required", tool_choice::Mode{tool_choice::Required{}}, R"("required")"},
      {"a mode's own text", tool_choice::Mode{tool_choice::Auto{.text = "own text"}}, R"("own text")"},
      {"function", tool_choice::Function{.function = {.name = "read"}},
       R"({"type":"function","function":{"name":"read"}})"},
  };
  expect_written(cases);
}

}  // namespace
}  // namespace orvex_codex_client::requests
