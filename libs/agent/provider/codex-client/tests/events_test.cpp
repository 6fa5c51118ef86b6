#include "libs/agent/provider/codex-client/events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/testing/json.h"

namespace orvex_codex_client::events {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;

constexpr const char* kStringOrNum = "data did not match any variant of untagged enum StringOrNum";

Object object(const char* text) { return json(text).as_object(); }

// One event type with its data and the event it must become.
struct ParseCase {
  const char* name;
  const char* type;
  std::string data;
  ResponseEvent expected;
};

void expect_parsed(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    auto got = ResponseEvent::parse(c.type, c.data);
    if (!got) {
      ADD_FAILURE() << c.name << ": " << got.error();
      continue;
    }
    EXPECT_EQ(got->value.index(), c.expected.value.index()) << c.name;
    EXPECT_TRUE(*got == c.expected) << c.name;
  }
}

// One event type with data that must fail, and the failure's text.
struct FailCase {
  const char* name;
  const char* type;
  std::string data;
  std::string error;
};

void expect_failed(const std::vector<FailCase>& cases) {
  for (const auto& c : cases) {
    auto got = ResponseEvent::parse(c.type, c.data);
    if (got) {
      ADD_FAILURE() << c.name << ": parsed as alternative " << got->value.index();
      continue;
    }
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
}

ToolCall function_call(std::string id, std::optional<std::string> name, std::optional<std::string> arguments) {
  ToolCall call;
  call.id = std::move(id);
  call.type = "function";
  call.function = FunctionCall{name.value_or(""), arguments.value_or(""), {}};
  call.name = std::move(name);
  call.arguments = std::move(arguments);
  return call;
}

TEST(ResponseEventTest, ParsesTheEventsOfAReply) {
  ToolCall numbered;
  numbered.id = "7";
  numbered.type = "function";
  numbered.function = FunctionCall{"read", "{}", {}};

  ToolCall with_extra;
  with_extra.id = "c1";
  with_extra.type = "function";
  with_extra.extra = object(R"({"index":0})");

  ContentPart text_part;
  text_part.type = "output_text";
  text_part.text = "hi";

  expect_parsed({
      {"done ignores a payload that is not JSON", "done", "not json", {event::Done{}}},
      {"[DONE] likewise", "[DONE]", "{", {event::Done{}}},
      {"an unlisted type keeps its data", "response.reasoning.delta", R"({"a":1,"b":[2]})",
       {event::Unrecognised{"response.reasoning.delta", json(R"({"a":1,"b":[2]})")}}},
      {"an unlisted type whose data is not JSON", "ping", "not json", {event::Unrecognised{"ping", Value()}}},
      {"the type is compared exactly", "Done", "x", {event::Unrecognised{"Done", Value()}}},
      {"session id", "session.created", R"({"session":{"id":"s-1"}})", {event::SessionCreated{"s-1"}}},
      {"session id not a string", "session.created", R"({"session":{"id":4}})", {event::SessionCreated{""}}},
      {"session missing", "session.created", "{}", {event::SessionCreated{""}}},
      {"conversation id", "conversation.created", R"({"conversation":{"id":"c-1"}})",
       {event::ConversationCreated{"c-1"}}},
      {"text delta", "response.output_text.delta", R"({"item_id":"m1","delta":"Hel"})",
       {event::OutputTextDelta{"m1", "Hel"}}},
      {"text delta under its other name", "response.text.delta", R"({"item_id":"m1","delta":"lo"})",
       {event::OutputTextDelta{"m1", "lo"}}},
      {"text delta without strings", "response.output_text.delta", R"({"item_id":5,"delta":["x"]})",
       {event::OutputTextDelta{"", ""}}},
      {"finished text counts bytes", "response.output_text.done", R"({"item_id":"m1","text":"héllo"})",
       {event::OutputTextDone{"m1", 6}}},
      {"finished text not a string", "response.output_text.done", R"({"item_id":"m1","text":12})",
       {event::OutputTextDone{"m1", 0}}},
      {"content part added", "response.content_part.added",
       R"({"item_id":"m1","part":{"type":"output_text","text":"hi"}})", {event::ContentPartAdded{"m1", text_part}}},
      {"content part done", "response.content_part.done", R"({"part":{"type":"output_text","text":"hi"}})",
       {event::ContentPartDone{"", text_part}}},
      {"tool call created, numeric id", "response.tool_call.created",
       R"({"item_id":"i1","tool_call":{"id":7,"type":"function","function":{"name":"read","arguments":"{}"}}})",
       {event::ToolCallCreated{"i1", numbered}}},
      {"tool call done keeps unknown keys", "response.tool_call.done",
       R"({"item_id":"i1","tool_call":{"id":"c1","type":"function","index":0}})",
       {event::ToolCallDone{"i1", with_extra}}},
      {"arguments delta as a string", "response.function_call_arguments.delta", R"({"item_id":"i1","delta":"{\"p"})",
       {event::ArgumentsDelta{"i1", ToolCallDelta{"{\"p", {}}}}},
      {"arguments delta as an object", "response.tool_call.delta",
       R"({"item_id":"i1","delta":{"arguments":"x","index":3}})",
       {event::ArgumentsDelta{"i1", ToolCallDelta{"x", object(R"({"index":3})")}}}},
      {"arguments delta as a number", "response.tool_call.delta", R"({"delta":{"arguments":1.5}})",
       {event::ArgumentsDelta{"", ToolCallDelta{"1.5", {}}}}},
      {"function call item added without call id or arguments", "response.output_item.added",
       R"({"item":{"type":"function_call","id":"fc_1","name":"read"}})",
       {event::ToolCallCreated{"fc_1", function_call("fc_1", "read", std::nullopt)}}},
      {"function call item done prefers the call id", "response.output_item.done",
       R"({"item":{"type":"function_call","id":"fc_1","call_id":"call_9","name":"read","arguments":"{}","status":"completed"}})",
       {event::ToolCallDone{"fc_1", function_call("call_9", "read", "{}")}}},
      {"function call item with fields that are not strings", "response.output_item.done",
       R"({"item":{"type":"function_call","id":3,"call_id":4,"name":5,"arguments":{}}})",
       {event::ToolCallDone{"", function_call("", std::nullopt, std::nullopt)}}},
      {"a message item is not a tool call", "response.output_item.done",
       R"({"item":{"type":"message","id":"m1"}})",
       {event::Unrecognised{"response.output_item.done", json(R"({"item":{"type":"message","id":"m1"}})")}}},
      {"an item without a type", "response.output_item.added", R"({"item":{}})",
       {event::Unrecognised{"response.output_item.added", json(R"({"item":{}})")}}},
      {"no item at all", "response.output_item.added", "[1]",
       {event::Unrecognised{"response.output_item.added", json("[1]")}}},
  });
}

TEST(ResponseEventTest, ParsesTheResponseOfCreatedAndCompletedEvents) {
  Response minimal;
  minimal.id = "resp_1";

  Response full;
  full.id = "resp_2";
  full.object = "response";
  full.created = -5;
  full.created_at = "1700000000";
  full.model = "gpt-5";
  full.status = "completed";
  OutputItem item;
  item.type = "message";
  item.id = "m1";
  item.role = "assistant";
  item.content.push_back(ContentPart{"output_text", "hi", std::nullopt, {}});
  full.output.push_back(item);
  ResponseUsage usage;
  usage.input_tokens = 10;
  usage.output_tokens = 4;
  usage.total_tokens = 14;
  usage.extra = object(R"({"output_tokens_details":{"reasoning_tokens":2}})");
  full.usage = usage;
  full.error = ResponseError{"500", "", {}};
  full.extra = object(R"({"zeta":1,"alpha":{"k":true},"mid":null})");

  const std::string full_text =
      R"({"id":"resp_2","zeta":1,"object":"response","created":-5,"created_at":1700000000,"model":"gpt-5",)"
      R"("output":[{"type":"message","id":"m1","role":"assistant","content":[{"type":"output_text","text":"hi"}]}],)"
      R"("alpha":{"k":true},"usage":{"input_tokens":10,"output_tokens":4,"total_tokens":14,)"
      R"("output_tokens_details":{"reasoning_tokens":2}},"status":"completed","error":{"code":500},"mid":null})";

  expect_parsed({
      {"created", "response.created", R"({"response":{"id":"resp_1"}})", {event::Created{minimal}}},
      {"in progress", "response.in_progress", R"({"response":{"id":"resp_1"}})", {event::Created{minimal}}},
      {"completed", "response.completed", R"({"type":"response.completed","response":)" + full_text + "}",
       {event::Completed{full}}},
      {"done", "response.done", R"({"response":{"id":"resp_1","usage":null,"error":null,"status":null}})",
       {event::Completed{minimal}}},
  });
}

TEST(ResponseEventTest, ParsesErrorsAndRateLimitsStraightFromTheirData) {
  EventError error;
  error.code = "rate_limit_exceeded";
  error.message = "Slow down";
  error.type = "requests";
  error.extra = object(R"({"param":null,"retry":2})");

  RateLimits limits;
  limits.requests_remaining = 9;
  limits.tokens_limit = 4294967295u;
  limits.reset_at = "12.25";
  limits.extra = object(R"({"window":"1m"})");

  expect_parsed({
      {"error", "error",
       R"({"code":"rate_limit_exceeded","message":"Slow down","type":"requests","param":null,"retry":2})",
       {event::Error{error}}},
      {"empty error", "error", "{}", {event::Error{EventError{}}}},
      {"rate limits", "rate_limits.updated",
       R"({"requests_remaining":9,"requests_limit":null,"tokens_limit":4294967295,"reset_at":12.25,"window":"1m"})",
       {event::RateLimitsUpdated{limits}}},
  });
}

TEST(ResponseEventTest, FailsOnMalformedPayloadsOfKnownTypes) {
  expect_failed({
      {"not JSON under a known type", "response.output_text.delta", "not json", "expected ident at line 1 column 2"},
      {"not JSON under error", "error", "{", "EOF while parsing an object at line 1 column 1"},
      {"no response", "response.created", "{}", "invalid type: null, expected struct Response"},
      {"a response that is an array", "response.completed", R"({"response":[]})",
       "invalid type: sequence, expected struct Response at line 1 column 12"},
      {"no part", "response.content_part.added", R"({"item_id":"m1"})",
       "invalid type: null, expected struct ContentPart"},
      {"no tool call", "response.tool_call.done", "{}", "invalid type: null, expected struct ToolCall"},
      {"no delta", "response.function_call_arguments.delta", "{}",
       "invalid type: null, expected struct ToolCallDelta"},
      {"a null tool call id", "response.tool_call.created", R"({"tool_call":{"id":null}})",
       std::string(kStringOrNum) + " at line 1 column 23"},
      {"a boolean text field", "response.created", R"({"response":{"model":true}})",
       std::string(kStringOrNum) + " at line 1 column 25"},
      {"an object as an optional text field", "response.created", R"({"response":{"status":{}}})",
       std::string(kStringOrNum) + " at line 1 column 24"},
      {"a created stamp that is text", "response.created", R"({"response":{"created":"now"}})",
       R"(invalid type: string "now", expected i64 at line 1 column 28)"},
      {"a null created stamp", "response.created", R"({"response":{"created":null}})",
       "invalid type: null, expected i64 at line 1 column 27"},
      {"null output", "response.created", R"({"response":{"output":null}})",
       "invalid type: null, expected a sequence at line 1 column 26"},
      {"null input tokens", "response.completed", R"({"response":{"usage":{"input_tokens":null}}})",
       "invalid type: null, expected u32 at line 1 column 41"},
      {"negative output tokens", "response.completed", R"({"response":{"usage":{"output_tokens":-1}}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 40"},
      {"a named key given twice", "response.created", R"({"response":{"id":"a","id":"b"}})",
       "duplicate field `id` at line 1 column 26"},
      {"an unnamed key given twice", "response.created", R"({"response":{"x":1,"x":2}})",
       "duplicate field `x` at line 1 column 22"},
      {"a duplicate in a nested record", "response.completed",
       R"({"response":{"output":[{"content":[{"type":"a","type":"b"}]}]}})",
       "duplicate field `type` at line 1 column 53"},
      {"the first failure in reading order", "response.created", R"({"response":{"created":"x","id":true}})",
       R"(invalid type: string "x", expected i64 at line 1 column 26)"},
      {"a failure in the rest after a text field", "response.created", R"({"response":{"id":true,"created":"x"}})",
       std::string(kStringOrNum) + " at line 1 column 22"},
      {"an error code that is a boolean", "error", R"({"code":false})", std::string(kStringOrNum) + " at line 1 column 13"},
      {"an error key given twice", "error", R"({"message":"a","message":"b"})",
       "duplicate field `message` at line 1 column 24"},
      {"a rate limit beyond 32 bits", "rate_limits.updated", R"({"tokens_remaining":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {"rate limits that are not an object", "rate_limits.updated", "[]",
       "invalid type: sequence, expected struct RateLimits at line 1 column 0"},
  });
}

TEST(ResponseEventTest, TheEnvelopeTakesTheLastOfARepeatedKey) {
  auto got = ResponseEvent::parse("response.output_text.delta", R"({"delta":"a","delta":"b"})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get<event::OutputTextDelta>()->delta, "b");

  auto response = ResponseEvent::parse("response.created", R"({"response":{"id":"a"},"response":{"id":"b"}})");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->get<event::Created>()->response.id, "b");
}

TEST(DeserTest, ReadsTextOrNumber) {
  const struct {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("abc")", "abc"},
      {R"("")", ""},
      {"7", "7"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"3.0", "3"},
      {"-0.0", "-0"},
      {"1e2", "100"},
      {"1.5e-7", "0.00000015"},
      {"0.1", "0.1"},
      {"18446744073709551616", "18446744073709552000"},
      {"1e21", "1000000000000000000000"},
  };
  for (const auto& c : cases) {
    std::string out;
    orvex_json::Failure f;
    EXPECT_TRUE(deser::string_or_number(json(c.json), out, f)) << c.json;
    EXPECT_EQ(out, c.text) << c.json;

    std::optional<std::string> optional;
    EXPECT_TRUE(deser::optional_string_or_number(json(c.json), optional, f)) << c.json;
    EXPECT_EQ(optional, c.text) << c.json;
  }

  for (const char* bad : {"null", "true", "[]", "{}"}) {
    std::string out;
    orvex_json::Failure f;
    EXPECT_FALSE(deser::string_or_number(json(bad), out, f)) << bad;
    EXPECT_EQ(f.message, kStringOrNum) << bad;
  }
  for (const char* bad : {"false", "[1]", R"({"a":1})"}) {
    std::optional<std::string> out;
    orvex_json::Failure f;
    EXPECT_FALSE(deser::optional_string_or_number(json(bad), out, f)) << bad;
    EXPECT_EQ(f.message, kStringOrNum) << bad;
  }
  std::optional<std::string> absent = "before";
  orvex_json::Failure f;
  EXPECT_TRUE(deser::optional_string_or_number(Value(), absent, f));
  EXPECT_EQ(absent, std::nullopt);
}

TEST(DeserTest, KeepsUnnamedKeysInTheOrderRead) {
  auto call = orvex_json::from_text<ToolCall>(R"({"z":1,"id":"c","b":{"q":[1,2]},"type":"t","a":"x"})");
  ASSERT_TRUE(call) << call.error().to_string();
  EXPECT_EQ(orvex_json::to_json(call->extra), R"({"z":1,"b":{"q":[1,2]},"a":"x"})");
  EXPECT_EQ(call->id, "c");
  EXPECT_EQ(call->type, "t");
}

EventError error_of(const char* data) {
  auto parsed = orvex_json::from_text<EventError>(data);
  if (!parsed) throw std::invalid_argument(parsed.error().to_string());
  return std::move(*parsed);
}

TEST(EventErrorTest, SummarisesTheErrorInOneLine) {
  const std::string long_key(387, 'k');
  // {"<key>":"…"} is the key plus 7 characters, and the value counts its own.
  const std::string at_400 = R"({")" + long_key + R"(":"abcdef"})";
  const std::string at_401 = R"({")" + long_key + R"(":"abcdefé"})";
  ASSERT_EQ(orvex_json::utf8_length(at_400), 400u);
  ASSERT_EQ(orvex_json::utf8_length(at_401), 401u);

  const struct {
    const char* name;
    std::string data;
    std::string summary;
  } cases[] = {
      {"message, type and code", R"({"message":" Too fast ","type":"requests","code":"rate_limit"})",
       "Too fast type=requests code=rate_limit"},
      {"blank message and nothing else", R"({"message":"  \t"})", "no detail supplied by the provider"},
      {"nothing at all", "{}", "no detail supplied by the provider"},
      {"type and code only", R"({"message":"","code":"x","type":"y"})", "type=y code=x"},
      {"a blank type is left out", R"({"message":"m","type":" "})", "m"},
      {"a numeric code", R"({"code":42})", "code=42"},
      {"the message and code of a nested error", R"({"error":{"message":"bad","code":"quota"}})", "bad code=quota"},
      {"the first object with a non-blank message", R"({"a":{"message":" "},"b":"x","c":{"message":"second"},"d":{"message":"third"}})",
       "second"},
      {"a nested message that is not a string", R"({"error":{"message":5}})",
       R"(unrecognised error payload: {"error":{"message":5}})"},
      {"an unlisted payload", R"({"detail":"x","n":[1]})", R"(unrecognised error payload: {"detail":"x","n":[1]})"},
      {"an unlisted payload of 400 characters", R"({"message":"",")" + long_key + R"(":"abcdef"})",
       "unrecognised error payload: " + at_400},
      {"an unlisted payload of 401 characters", R"({")" + long_key + R"(":"abcdefé"})",
       "unrecognised error payload: " + at_401.substr(0, at_401.size() - 1) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.data.c_str()).summary(), c.summary) << c.name;
}

TEST(EventErrorTest, FindsTheCodeOwnOrNested) {
  const struct {
    const char* data;
    std::string code;
  } cases[] = {
      {R"({"code":" own "})", "own"},
      {R"({"code":"own","error":{"code":"nested"}})", "own"},
      {R"({"code":"  ","error":{"code":"  quota  "}})", "quota"},
      {R"({"error":{"code":7}})", ""},
      {R"({"error":"quota"})", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.data).error_code(), c.code) << c.data;
}

TEST(ResponseUsageTest, ReadsCachedAndReasoningTokens) {
  const struct {
    const char* data;
    std::uint32_t cached;
    std::uint32_t reasoning;
  } cases[] = {
      {"{}", 0, 0},
      {R"({"cached_tokens":5,"input_tokens_details":{"cached_tokens":9}})", 5, 0},
      {R"({"input_tokens_details":{"cached_tokens":9},"output_tokens_details":{"reasoning_tokens":3}})", 9, 3},
      {R"({"input_tokens_details":{"cached_tokens":4294967295}})", 4294967295u, 0},
      {R"({"input_tokens_details":{"cached_tokens":4294967296},"output_tokens_details":{"reasoning_tokens":4294967296}})",
       0, 0},
      {R"({"input_tokens_details":{"cached_tokens":-1},"output_tokens_details":{"reasoning_tokens":2.0}})", 0, 0},
      {R"({"input_tokens_details":{"cached_tokens":"9"},"output_tokens_details":7})", 0, 0},
  };
  for (const auto& c : cases) {
    auto usage = orvex_json::from_text<ResponseUsage>(c.data);
    ASSERT_TRUE(usage) << c.data << ": " << usage.error().to_string();
    EXPECT_EQ(usage->cached_input_tokens(), c.cached) << c.data;
    EXPECT_EQ(usage->reasoning_output_tokens(), c.reasoning) << c.data;
  }
}

TEST(ResponseTest, ListsOneToolCallPerOutputItem) {
  auto response = orvex_json::from_text<Response>(R"({"output":[
      {"type":"message","content":[{"type":"output_text","text":"hi"}]},
      {"type":"tool","content":[{"type":"a"},{"type":"b","tool_call":{"id":"first"}},{"type":"c","tool_call":{"id":"second"}}]},
      {"type":"empty"},
      {"type":"tool","content":[{"type":"d","tool_call":{"id":"third"}}]}]})");
  ASSERT_TRUE(response) << response.error().to_string();
  std::vector<std::string> ids;
  for (const ToolCall* call : response->tool_calls()) ids.push_back(call->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"first", "third"}));
  EXPECT_TRUE(Response{}.tool_calls().empty());
}

}  // namespace
}  // namespace orvex_codex_client::events
