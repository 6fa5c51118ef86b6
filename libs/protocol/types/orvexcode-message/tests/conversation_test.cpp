#include "libs/protocol/types/orvexcode-message/conversation.h"

#include <gtest/gtest.h>

#include "libs/testing/json.h"

namespace orvexcode_message::conversation {
namespace {

using orvex_testing::json;
namespace part = content_part;

TEST(MessageUser, HoldsOneTextPartEvenWhenEmpty) {
  Message m = Message::user("");
  EXPECT_EQ(m.role, Role::User);
  ASSERT_EQ(m.content.size(), 1u);
  EXPECT_EQ(m.content[0], ContentPart(part::Text{""}));
  EXPECT_FALSE(m.provenance.has_value());
  EXPECT_EQ(orvex_json::to_json(m), R"({"role":"user","content":[{"type":"text","text":""}]})");
}

TEST(MessageText, JoinsOnlyTextParts) {
  const std::pair<std::vector<ContentPart>, std::string_view> cases[] = {
      {{part::Text{"a"}, part::Thinking{"b"}, part::Text{"c"}}, "ac"},
      {{part::Image{image_source::Url{"https://x/y.png"}}, part::ToolUse{"c1", "read", json("{}")}}, ""},
      {{part::ToolResult{"c1", "out", std::nullopt}, part::Text{"only"}}, "only"},
      {{}, ""},
  };
  for (const auto& [content, text] : cases) {
    Message m{Role::Assistant, content, std::nullopt};
    EXPECT_EQ(m.text(), text);
  }
}

TEST(MessageText, RoleNamesAreTheVariantNames) {
  const std::pair<Role, std::string_view> cases[] = {
      {Role::System, "System"}, {Role::User, "User"}, {Role::Assistant, "Assistant"}, {Role::Tool, "Tool"}};
  for (const auto& [role, name] : cases) EXPECT_EQ(role_name(role), name);
}

TEST(MessageJson, WritesEachShapeWithItsKeysInOrder) {
  UserInputProvenance full{"in-1", "turn-1", input_origin::Tool{"call-9"},
                           {SkillBinding{0, 6, "pdf", "/skills/pdf", "PDF", true},
                            SkillBinding{7, 9, "x", "/s/x", std::nullopt, false}}};
  const std::pair<Message, std::string_view> cases[] = {
      {{Role::System, {}, std::nullopt}, R"({"role":"system","content":[]})"},
      {{Role::Assistant,
        {part::Thinking{"hmm"}, part::Text{"hi"},
         part::ToolUse{"c1", "edit", json(R"({"b":1.50,"a":[true,null],"n":-0})")}},
        std::nullopt},
       R"({"role":"assistant","content":[{"type":"thinking","text":"hmm"},{"type":"text","text":"hi"},)"
       R"({"type":"tool_use","id":"c1","name":"edit","input":{"b":1.50,"a":[true,null],"n":-0}}]})"},
      {{Role::Assistant, {part::ToolUse{"c2", "noop", json("\"text input\"")}}, std::nullopt},
       R"({"role":"assistant","content":[{"type":"tool_use","id":"c2","name":"noop","input":"text input"}]})"},
      {{Role::Tool,
        {part::ToolResult{"c1", "done", std::nullopt}, part::ToolResult{"c2", "bad", false},
         part::ToolResult{"c3", "worse", true}},
        std::nullopt},
       R"({"role":"tool","content":[{"type":"tool_result","tool_use_id":"c1","content":"done"},)"
       R"({"type":"tool_result","tool_use_id":"c2","content":"bad","is_error":false},)"
       R"({"type":"tool_result","tool_use_id":"c3","content":"worse","is_error":true}]})"},
      {{Role::User,
        {part::Image{image_source::Base64{"image/png", "iVBORw0K"}}, part::Image{image_source::Url{"https://e/a.jpg"}}},
        std::nullopt},
       R"({"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png",)"
       R"("data":"iVBORw0K"}},{"type":"image","source":{"type":"url","url":"https://e/a.jpg"}}]})"},
      {{Role::User, {part::Text{"q"}}, UserInputProvenance{"in-1", "turn-1", std::nullopt, {}}},
       R"({"role":"user","content":[{"type":"text","text":"q"}],"provenance":{"input_id":"in-1","turn_id":"turn-1"}})"},
      {{Role::User, {part::Text{"q"}}, full},
       R"({"role":"user","content":[{"type":"text","text":"q"}],"provenance":{"input_id":"in-1","turn_id":"turn-1",)"
       R"("origin":{"type":"tool","call_id":"call-9"},"skills":[{"raw_start":0,"raw_end":6,"name":"pdf",)"
       R"("path":"/skills/pdf","display_source":"PDF","owns_trailing_separator":true},{"raw_start":7,"raw_end":9,)"
       R"("name":"x","path":"/s/x","owns_trailing_separator":false}]}})"},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(orvex_json::to_json(message), text);
}

TEST(ProvenanceJson, WritesAndReadsBackEveryOrigin) {
  const std::pair<InputOrigin, std::string_view> cases[] = {
      {input_origin::Memory{"src-1"}, R"({"type":"memory","source_id":"src-1"})"},
      {input_origin::Tool{"call-1"}, R"({"type":"tool","call_id":"call-1"})"},
      {input_origin::Approval{"call-2"}, R"({"type":"approval","call_id":"call-2"})"},
  };
  for (const auto& [origin, text] : cases) {
    EXPECT_EQ(orvex_json::to_json(origin), text);
    UserInputProvenance p{"i", "t", origin, {SkillBinding{1, 2, "n", "p", "d", true}}};
    auto back = orvex_json::from_text<UserInputProvenance>(orvex_json::to_json(p));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, p);
  }
}

// (text, the record read, or the decoder's full message)
TEST(ProvenanceJson, ReadsDefaultsAndReportsFaults) {
  struct Case {
    std::string_view text;
    std::optional<UserInputProvenance> value;
    std::string_view error = {};
  };
  const Case cases[] = {
      {R"({"turn_id":"t","input_id":"i"})", UserInputProvenance{"i", "t", std::nullopt, {}}},
      {R"({"input_id":"i","turn_id":"t","origin":null,"extra":[1,{"a":2}]})",
       UserInputProvenance{"i", "t", std::nullopt, {}}},
      {R"({"input_id":"i","turn_id":"t","origin":{"call_id":"c","type":"approval","more":1}})",
       UserInputProvenance{"i", "t", input_origin::Approval{"c"}, {}}},
      {R"({"input_id":"i","turn_id":"t","skills":[{"raw_start":3,"raw_end":4,"name":"n","path":"p"}]})",
       UserInputProvenance{"i", "t", std::nullopt, {SkillBinding{3, 4, "n", "p", std::nullopt, false}}}},
      {R"({"input_id":"i","turn_id":"t","skills":[{"raw_start":18446744073709551615,"raw_end":0,"name":"n",)"
       R"("path":"p","display_source":null,"owns_trailing_separator":true}]})",
       UserInputProvenance{"i", "t", std::nullopt, {SkillBinding{18446744073709551615u, 0, "n", "p", std::nullopt, true}}}},
      {R"({"input_id":"i"})", std::nullopt, "missing field `turn_id` at line 1 column 16"},
      {R"({"input_id":null,"turn_id":"t"})", std::nullopt, "invalid type: null, expected a string at line 1 column 16"},
      {R"({"input_id":"i","turn_id":"t","input_id":"j"})", std::nullopt,
       "duplicate field `input_id` at line 1 column 40"},
      {R"({"input_id":"i","turn_id":"t","origin":{"type":"web","call_id":"c"}})", std::nullopt,
       "unknown variant `web`, expected one of `memory`, `tool`, `approval` at line 1 column 52"},
      {R"({"input_id":"i","turn_id":"t","origin":{"type":"Memory","source_id":"s"}})", std::nullopt,
       "unknown variant `Memory`, expected one of `memory`, `tool`, `approval` at line 1 column 55"},
      {R"({"input_id":"i","turn_id":"t","origin":{"source_id":"s"}})", std::nullopt,
       "missing field `type` at line 1 column 56"},
      {R"({"input_id":"i","turn_id":"t","origin":{"type":"memory"}})", std::nullopt,
       "missing field `source_id` at line 1 column 56"},
      {R"({"input_id":"i","turn_id":"t","origin":{"type":"tool","type":"tool","call_id":"c"}})", std::nullopt,
       "duplicate field `type` at line 1 column 60"},
      {R"({"input_id":"i","turn_id":"t","origin":"memory"})", std::nullopt,
       R"(invalid type: string "memory", expected internally tagged enum InputOrigin at line 1 column 47)"},
      {R"({"input_id":"i","turn_id":"t","skills":null})", std::nullopt,
       "invalid type: null, expected a sequence at line 1 column 43"},
      {R"({"input_id":"i","turn_id":"t","skills":[{"raw_start":1,"name":"n","path":"p"}]})", std::nullopt,
       "missing field `raw_end` at line 1 column 77"},
      {R"({"input_id":"i","turn_id":"t","skills":[{"raw_start":18446744073709551616,"raw_end":0,"name":"n","path":"p"}]})",
       std::nullopt, "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 73"},
      {R"({"input_id":"i","turn_id":"t","skills":[{"raw_start":-1,"raw_end":0,"name":"n","path":"p"}]})",
       std::nullopt, "invalid value: integer `-1`, expected u64 at line 1 column 55"},
      {R"({"input_id":"i","turn_id":"t","skills":[{"raw_start":1,"raw_end":2,"name":"n","path":"p",)"
       R"("owns_trailing_separator":false,"owns_trailing_separator":true}]})",
       std::nullopt, "duplicate field `owns_trailing_separator` at line 1 column 146"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = orvex_json::from_text<UserInputProvenance>(c.text);
    if (c.value) {
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      EXPECT_EQ(*read, *c.value);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().to_string(), c.error);
    }
  }
}

TEST(MessageCopy, IsDeep) {
  Message original{Role::Assistant, {part::ToolUse{"c", "t", json(R"({"k":[1]})")}},
                   UserInputProvenance{"i", "t", input_origin::Memory{"m"}, {SkillBinding{}}}};
  Message copy = original;
  std::get<part::ToolUse>(copy.content[0]).input.as_object().set("k", "changed");
  copy.provenance->skills[0].name = "changed";
  EXPECT_EQ(orvex_json::to_json(std::get<part::ToolUse>(original.content[0]).input), R"({"k":[1]})");
  EXPECT_EQ(original.provenance->skills[0].name, "");
}

}  // namespace
}  // namespace orvexcode_message::conversation
