// The identity check of native tool calls across the events of one reply.
#include "libs/agent/provider/codex-client/identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex_codex_client::identity {
namespace {

struct Event {
  std::string type;
  std::string data;
};

struct Case {
  const char* name;
  std::vector<Event> events;
  // The index of the event that fails the check; -1 when all pass.
  int fails_at;
};

std::string added(int index, const std::string& call_id) {
  return R"({"type":"response.output_item.added","output_index":)" + std::to_string(index) +
         R"(,"item":{"type":"function_call","id":"fc_1","name":"run")" +
         (call_id.empty() ? std::string() : R"(,"call_id":")" + call_id + "\"") + "}}";
}

std::string done(int index, const std::string& call_id, const std::string& arguments) {
  return R"({"type":"response.output_item.done","output_index":)" + std::to_string(index) +
         R"(,"item":{"type":"function_call","name":"run")" +
         (call_id.empty() ? std::string() : R"(,"call_id":")" + call_id + "\"") + R"(,"arguments":")" + arguments +
         "\"}}";
}

std::string completed(const std::string& call_id, const std::string& arguments) {
  return R"({"response":{"output":[{"type":"function_call","call_id":")" + call_id + R"(","arguments":")" +
         arguments + R"("}]}})";
}

TEST(NativeToolIdentity, ChecksCallIdsAndArgumentsAcrossEvents) {
  const std::string long_id(257, 'x');
  const Case cases[] = {
      {"announced, finished and completed alike",
       {{"response.output_item.added", added(0, "call_a")},
        {"response.output_item.done", done(0, "call_a", "{}")},
        {"response.completed", completed("call_a", "{}")}},
       -1},
      {"announced without a call id, finished with one",
       {{"response.output_item.added", added(0, "")}, {"response.output_item.done", done(0, "call_a", "{}")}},
       -1},
      {"a function call without output_index", {{"response.output_item.added", R"({"item":{"type":"function_call"}})"}}, 0},
      {"a negative output_index",
       {{"response.output_item.added", R"({"output_index":-1,"item":{"type":"function_call"}})"}},
       0},
      {"the call id changes at one index",
       {{"response.output_item.added", added(0, "call_a")}, {"response.output_item.done", done(0, "call_b", "{}")}},
       1},
      {"one call id at two indexes",
       {{"response.output_item.added", added(0, "call_a")}, {"response.output_item.added", added(1, "call_a")}},
       1},
      {"finished without a call id ever given",
       {{"response.output_item.added", added(0, "")}, {"response.output_item.done", done(0, "", "{}")}},
       1},
      {"the arguments change after the call finished",
       {{"response.output_item.done", done(0, "call_a", "{}")},
        {"response.completed", completed("call_a", R"({\"x\":1})")}},
       1},
      {"an id of 257 bytes",
       {{"response.output_item.added",
         R"({"output_index":0,"item":{"type":"function_call","call_id":"c","id":")" + long_id + "\"}}"}},
       0},
      {"a name that is not a string",
       {{"response.output_item.added", R"({"output_index":0,"item":{"type":"function_call","name":7}})"}},
       0},
      {"a tool call whose function arguments are not text",
       {{"response.tool_call.done", R"({"tool_call":{"id":"t","function":{"arguments":{}}}})"}},
       0},
      {"items of another type are not checked",
       {{"response.output_item.added", R"({"item":{"type":"message","id":5}})"}},
       -1},
      {"an output item event without an item", {{"response.output_item.done", R"({"output_index":0})"}}, 0},
      {"a payload that is not JSON", {{"response.output_text.delta", "{"}}, 0},
      {"a message event named by its payload is checked as that type",
       {{"message", R"({"type":"response.output_item.added","item":{"type":"function_call"}})"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeToolIdentity identity;
    int failed = -1;
    for (std::size_t i = 0; i < c.events.size() && failed < 0; ++i) {
      const auto kind = identity.accept(c.events[i].type, c.events[i].data);
      if (!kind) {
        failed = static_cast<int>(i);
        const auto* parse = kind.error().get<error::api::SseParse>();
        ASSERT_NE(parse, nullptr);
        EXPECT_EQ(parse->text, "invalid native tool identity");
      }
    }
    EXPECT_EQ(failed, c.fails_at);
  }
}

TEST(NativeToolIdentity, AnswersTheTypeToParseUnder) {
  NativeToolIdentity identity;
  EXPECT_EQ(identity.accept("message", R"({"type":"response.output_text.delta","delta":"hi"})"),
            "response.output_text.delta");
  EXPECT_EQ(identity.accept("message", R"({"type":7})"), "message");
  EXPECT_EQ(identity.accept("response.output_text.delta", R"({"type":"other"})"), "response.output_text.delta");
}

}  // namespace
}  // namespace orvex_codex_client::identity
