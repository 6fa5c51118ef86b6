#include "libs/agent/provider/orvexcode-provider/claude_cli_format.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/json/read.h"

namespace orvexcode_provider::claude_cli {
namespace {

orvex_json::Value json(std::string_view text) { return *orvex_json::read(text); }

TEST(ClaudeCliFormat, LinesDecodeIntoTheirRecordsOrFailWhole) {
  const struct {
    const char* line;
    bool decodes;
  } cases[] = {
      {R"({"type":"system","subtype":"init","session_id":"s1"})", true},
      {R"({"type":"system","session_id":null})", true},
      {R"({"type":"result","result":"done"})", true},
      {R"({"type":"result"})", false},  // "result" is required
      {R"({"type":"result","result":"x","is_error":null})", false},
      {R"({"type":"result","result":"x","num_turns":-1})", false},
      {R"({"type":"result","result":"x","num_turns":4294967296})", false},
      {R"({"type":"result","result":"x","usage":{"input_tokens":1.5}})", false},
      {R"({"type":"other"})", false},
      {R"({"session_id":"s"})", false},
      {R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"a"}]}})",
       true},
      {R"({"type":"assistant","message":{"content":[{"type":"text"}]}})", false},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"Bash"}]}})", false},
      {R"({"type":"user","message":{"role":"user","content":"plain"}})", false},
      {R"({"type":"user","message":{"content":[{"type":"text","text":"no id"}]}})", false},
      {R"({"type":"user","message":{"content":[{"tool_use_id":"t"}]},"tool_use_result":null})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":null}})", true},
      {R"({"type":"stream_event","event":{"index":2}})", false},
      {" {\"type\":\"system\"} ", true},
      {R"({"type":"system"} {"type":"system"})", false},
      {"not json at all", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_line(c.line).has_value(), c.decodes) << c.line;
  }
}

TEST(ClaudeCliFormat, DefaultsAndOptionalKeys) {
  auto result = decode_line(R"({"type":"result","result":"only"})");
  ASSERT_TRUE(result);
  const auto& r = std::get<cli_message::Result>(*result);
  EXPECT_EQ(r.result, "only");
  EXPECT_FALSE(r.is_error);
  EXPECT_FALSE(r.usage || r.session_id || r.total_cost_usd || r.num_turns);

  auto event = decode_line(R"({"type":"stream_event","event":{"type":"content_block_start","content_block":null}})");
  ASSERT_TRUE(event);
  const auto& e = std::get<cli_message::StreamEvent>(*event).event;
  EXPECT_EQ(e.index, 0U);
  EXPECT_FALSE(e.content_block);

  auto blocks = decode_line(
      R"({"type":"assistant","message":{"content":[{"type":"redacted"},{"type":"tool_use","id":"t","name":"N","input":{"b":1,"a":[2]}}]}})");
  ASSERT_TRUE(blocks);
  const auto& content = std::get<cli_message::Assistant>(*blocks).message.content;
  ASSERT_EQ(content.size(), 2U);
  EXPECT_TRUE(std::holds_alternative<content_block::Other>(content[0]));
  EXPECT_EQ(orvex_json::to_string(std::get<content_block::ToolUse>(content[1]).input), R"({"b":1,"a":[2]})");
}

TEST(ClaudeCliFormat, ToolResultContentAsText) {
  const struct {
    const char* element;
    const char* text;
  } cases[] = {
      {R"({"tool_use_id":"t"})", ""},
      {R"({"tool_use_id":"t","content":"plain"})", "plain"},
      {R"({"tool_use_id":"t","content":[{"type":"text","text":"A"},{"type":"image"},{"type":"text","text":"B"},"x"]})",
       "AB"},
      {R"({"tool_use_id":"t","content":42})", "42"},
      {R"({"tool_use_id":"t","content":{"z": 1, "a": true}})", R"({"z":1,"a":true})"},
  };
  for (const auto& c : cases) {
    auto line = decode_line(std::string(R"({"type":"user","message":{"content":[)") + c.element + "]}}");
    ASSERT_TRUE(line) << c.element;
    EXPECT_EQ(std::get<cli_message::User>(*line).message.content[0].text_content(), c.text) << c.element;
  }
}

TEST(ClaudeCliFormat, CommandOutputOfAToolResult) {
  const struct {
    const char* value;
    std::optional<std::string> output;
  } cases[] = {
      {R"({"stdout":"","stderr":"oops"})", "oops"},
      {R"({"stdout":"out","stderr":"err"})", "out"},
      {R"({"stdout":""})", std::nullopt},
      {R"({"stdout":7,"stderr":"e"})", "e"},
      {R"([])", std::nullopt},
      {R"([{"text":"a"},{"text":"b"},{"other":1}])", "ab"},
      {R"("a string")", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(3)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_tool_result_output(json(c.value)), c.output) << c.value;
  }
}

}  // namespace
}  // namespace orvexcode_provider::claude_cli
