#include "libs/protocol/types/orvexcode-message/chat_message_wire.h"

#include <gtest/gtest.h>

#include "libs/testing/json.h"

namespace orvexcode_message::chat_message_wire {
namespace {

using conversation::Message;
using conversation::Role;
using orvex_testing::json;
namespace part = conversation::content_part;
namespace image = conversation::image_source;

std::string wire_text(std::span<const Message> messages, std::optional<std::string> instructions,
                      bool developer_role) {
  orvex_json::Array list;
  for (auto& m : convert_messages(messages, instructions, developer_role)) list.push_back(std::move(m));
  return orvex_json::to_string(orvex_json::Value(std::move(list)));
}

Message message(Role role, std::vector<conversation::ContentPart> parts) {
  return Message{role, std::move(parts), std::nullopt};
}

TEST(ConvertMessages, WritesEachShapeAsItsExactJson) {
  struct Case {
    std::string_view name;
    std::vector<Message> messages;
    std::optional<std::string> instructions;
    bool developer_role;
    std::string_view expected;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, false, "[]"},
      {"instructions alone", {}, "Be brief.", false, R"([{"role":"system","content":"Be brief."}])"},
      {"empty instructions", {}, "", true, R"([{"role":"developer","content":""}])"},
      {"developer role leaves system messages alone", {message(Role::System, {part::Text{"s"}})}, "i", true,
       R"([{"role":"developer","content":"i"},{"role":"system","content":"s"}])"},
      {"one text part is a plain string", {Message::user("hello")}, std::nullopt, false,
       R"([{"role":"user","content":"hello"}])"},
      {"two text parts stay two items", {message(Role::User, {part::Text{"a"}, part::Text{"b"}})}, std::nullopt,
       false, R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}])"},
      {"one image is an array", {message(Role::User, {part::Image{image::Url{"https://e/x.png?a=1&b"}}})},
       std::nullopt, false,
       R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"https://e/x.png?a=1&b"}}]}])"},
      {"base64 image becomes a data URL",
       {message(Role::User, {part::Text{"see"}, part::Image{image::Base64{"image/png", "iVBORw0KGgo="}}})},
       std::nullopt, false,
       R"([{"role":"user","content":[{"type":"text","text":"see"},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]}])"},
      {"assistant call alone has empty content",
       {message(Role::Assistant, {part::ToolUse{"call_1", "read", json(R"({"path":"a.txt","line":3})")}})},
       std::nullopt, false,
       R"([{"role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function",)"
       R"("function":{"name":"read","arguments":"{\"path\":\"a.txt\",\"line\":3}"}}]}])"},
      {"assistant text, reasoning and two calls",
       {message(Role::Assistant,
                {part::Thinking{"plan"}, part::Text{"ok"}, part::ToolUse{"c1", "a", json("null")},
                 part::ToolUse{"c2", "b", json(R"("text")")}, part::ToolUse{"c3", "c", json(R"([1.0, -0, 1e2])")}})},
       std::nullopt, false,
       R"([{"role":"assistant","content":"ok","tool_calls":[)"
       R"({"id":"c1","type":"function","function":{"name":"a","arguments":"null"}},)"
       R"({"id":"c2","type":"function","function":{"name":"b","arguments":"\"text\""}},)"
       R"({"id":"c3","type":"function","function":{"name":"c","arguments":"[1.0,-0,1e2]"}}]}])"},
      {"reasoning only is dropped", {message(Role::Assistant, {part::Thinking{"x"}})}, std::nullopt, false, "[]"},
      {"empty message is dropped", {message(Role::User, {})}, std::nullopt, false, "[]"},
      {"call in a user message is dropped",
       {message(Role::User, {part::ToolUse{"c", "n", json("{}")}}),
        message(Role::User, {part::Text{"t"}, part::ToolUse{"c", "n", json("{}")}})},
       std::nullopt, false, R"([{"role":"user","content":"t"}])"},
      {"call in a system message is dropped", {message(Role::System, {part::ToolUse{"c", "n", json("{}")}})},
       std::nullopt, false, "[]"},
      {"results outside tool messages are dropped",
       {message(Role::Assistant, {part::ToolResult{"c", "r", std::nullopt}, part::Text{"x"}})}, std::nullopt, false,
       R"([{"role":"assistant","content":"x"}])"},
      {"tool message expands in place, flag and text dropped",
       {Message::user("q"),
        message(Role::Tool, {part::ToolResult{"c1", "one", true}, part::Text{"ignored"},
                             part::ToolResult{"c2", "two", std::nullopt}}),
        Message::user("next")},
       std::nullopt, false,
       R"([{"role":"user","content":"q"},{"role":"tool","tool_call_id":"c1","content":"one"},)"
       R"({"role":"tool","tool_call_id":"c2","content":"two"},{"role":"user","content":"next"}])"},
      {"tool message without results yields nothing", {message(Role::Tool, {part::Text{"t"}})}, std::nullopt, false,
       "[]"},
      {"same roles are not merged", {Message::user("a"), Message::user("b")}, std::nullopt, false,
       R"([{"role":"user","content":"a"},{"role":"user","content":"b"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wire_text(c.messages, c.instructions, c.developer_role), c.expected);
  }
}

TEST(ConvertMessages, DropsProvenance) {
  Message m = Message::user("q");
  m.provenance = conversation::UserInputProvenance{"i", "t", conversation::input_origin::Memory{"s"}, {}};
  EXPECT_EQ(wire_text(std::span(&m, 1), std::nullopt, false), R"([{"role":"user","content":"q"}])");
}

}  // namespace
}  // namespace orvexcode_message::chat_message_wire
