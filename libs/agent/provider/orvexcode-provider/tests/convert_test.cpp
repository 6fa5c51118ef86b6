#include "libs/agent/provider/orvexcode-provider/convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/json.h"

namespace orvexcode_provider::convert {
namespace {

namespace cp = orvexcode_message::conversation::content_part;
namespace is = orvexcode_message::conversation::image_source;
using orvex_testing::json;

std::string text_of(const orvex_json::Array& list) { return orvex_json::to_string(orvex_json::Value(list)); }

struct PartCase {
  std::string label;
  ContentPart part;
  std::string anthropic;
  std::string google;
};

std::vector<PartCase> part_cases() {
  return {
      {"text", cp::Text{"Hello \"there\"\n"}, R"({"type":"text","text":"Hello \"there\"\n"})",
       R"({"text":"Hello \"there\"\n"})"},
      {"image url", cp::Image{is::Url{"https://example.com/a.png"}},
       R"({"type":"image","source":{"type":"url","url":"https://example.com/a.png"}})",
       R"({"fileData":{"fileUri":"https://example.com/a.png"}})"},
      {"image base64", cp::Image{is::Base64{"image/png", "iVBORw0KGgo="}},
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo="}})",
       R"({"inlineData":{"mimeType":"image/png","data":"iVBORw0KGgo="}})"},
      {"tool call with an object", cp::ToolUse{"call_1", "read_file", json(R"({"path":"a.txt","lines":[1,2]})")},
       R"({"type":"tool_use","id":"call_1","name":"read_file","input":{"path":"a.txt","lines":[1,2]}})",
       R"({"functionCall":{"name":"read_file","args":{"path":"a.txt","lines":[1,2]}}})"},
      {"tool call with null", cp::ToolUse{"call_2", "now", orvex_json::Value()},
       R"({"type":"tool_use","id":"call_2","name":"now","input":{}})",
       R"({"functionCall":{"name":"now","args":null}})"},
      {"tool call with an object's text", cp::ToolUse{"call_3", "grep", orvex_json::Value(R"({"q":"x"})")},
       R"({"type":"tool_use","id":"call_3","name":"grep","input":{}})",
       R"({"functionCall":{"name":"grep","args":"{\"q\":\"x\"}"}})"},
      {"tool call with an array", cp::ToolUse{"call_4", "sum", json("[1,2]")},
       R"({"type":"tool_use","id":"call_4","name":"sum","input":{}})",
       R"({"functionCall":{"name":"sum","args":[1,2]}})"},
      {"tool result", cp::ToolResult{"call_1", "two lines", false},
       R"({"type":"tool_result","tool_use_id":"call_1","content":"two lines","is_error":false})",
       R"({"functionResponse":{"name":"call_1","response":{"content":"two lines"}}})"},
      {"failed tool result", cp::ToolResult{"call_5", "Tool error: missing", true},
       R"({"type":"tool_result","tool_use_id":"call_5","content":"Tool error: missing","is_error":true})",
       R"({"functionResponse":{"name":"call_5","response":{"content":"Tool error: missing"}}})"},
      {"tool result without a flag", cp::ToolResult{"call_6", "ok", std::nullopt},
       R"({"type":"tool_result","tool_use_id":"call_6","content":"ok","is_error":false})",
       R"({"functionResponse":{"name":"call_6","response":{"content":"ok"}}})"},
      {"thinking", cp::Thinking{"weigh it"}, R"({"type":"thinking","thinking":"weigh it"})",
       R"({"text":"[Thinking: weigh it]"})"},
      {"empty thinking", cp::Thinking{""}, R"({"type":"thinking","thinking":""})", R"({"text":"[Thinking: ]"})"},
  };
}

TEST(ConvertTest, EachPartBecomesItsBlockAndItsGooglePart) {
  for (const auto& c : part_cases()) {
    SCOPED_TRACE(c.label);
    const std::vector<ContentPart> one = {c.part};
    EXPECT_EQ(text_of(anthropic_content_blocks(one)), "[" + c.anthropic + "]");
    EXPECT_EQ(text_of(google_parts(one)), "[" + c.google + "]");
  }
}

TEST(ConvertTest, PartListsKeepTheirLengthAndOrder) {
  std::vector<ContentPart> parts;
  std::string anthropic;
  std::string google;
  for (const auto& c : part_cases()) {
    parts.push_back(c.part);
    anthropic += (anthropic.empty() ? "" : ",") + c.anthropic;
    google += (google.empty() ? "" : ",") + c.google;
  }
  EXPECT_EQ(text_of(anthropic_content_blocks(parts)), "[" + anthropic + "]");
  EXPECT_EQ(text_of(google_parts(parts)), "[" + google + "]");
  EXPECT_EQ(text_of(anthropic_content_blocks({})), "[]");
  EXPECT_EQ(text_of(google_parts({})), "[]");
}

// Only an input that is neither an object nor null is reported, once per call, with the call and
// the value replaced.
TEST(ConvertTest, AnthropicWarnsOnceForEachInputThatIsNoObject) {
  auto& log = orvex_testing::captured_log();
  log.take();
  const std::vector<ContentPart> parts = {
      cp::ToolUse{"call_1", "read_file", json(R"({"path":"a"})")},
      cp::ToolUse{"call_2", "now", orvex_json::Value()},
      cp::ToolUse{"call_3", "grep", orvex_json::Value(R"({"q":"x"})")},
      cp::ToolUse{"call_4", "count", json("7")},
  };
  anthropic_content_blocks(parts);
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 2U);
  for (const auto& line : lines) {
    EXPECT_EQ(line.level, orvex_log::Level::warn);
    EXPECT_EQ(line.target, kLogTarget);
  }
  EXPECT_EQ(lines[0].text,
            R"(Tool use input is not an object, wrapping in empty object tool_id=call_3 tool_name=grep input_type=String("{\"q\":\"x\"}"))");
  EXPECT_EQ(lines[1].text,
            "Tool use input is not an object, wrapping in empty object tool_id=call_4 tool_name=count "
            "input_type=Number(7)");

  google_parts(parts);
  EXPECT_TRUE(log.take().empty());
}

TEST(ConvertTest, ToolsBecomeAnthropicToolsAndGoogleDeclarations) {
  const std::vector<ToolDefinition> tools = {
      {"read_file", "Read a file", json(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})")},
      {"now", "", json("{}")},
  };
  EXPECT_EQ(text_of(anthropic_tools(tools)),
            R"([{"name":"read_file","description":"Read a file","input_schema":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}},)"
            R"({"name":"now","description":"","input_schema":{}}])");
  EXPECT_EQ(text_of(google_function_declarations(tools)),
            R"([{"name":"read_file","description":"Read a file","parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}},)"
            R"({"name":"now","description":"","parameters":{}}])");
  EXPECT_EQ(text_of(anthropic_tools({})), "[]");
  EXPECT_EQ(text_of(google_function_declarations({})), "[]");
}

}  // namespace
}  // namespace orvexcode_provider::convert
