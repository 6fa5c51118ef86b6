#include "libs/execution/rurodi-model/model.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/json/read.h"

namespace rurodi_model::model {
namespace {

using orvex_json::Object;
using orvex_json::Value;

TEST(MessageJson, StoredFormRoundTrips) {
  struct Case {
    Message message;
    const char* text;
  } cases[] = {
      {UserMessage{"fix the build"}, R"({"role":"user","content":"fix the build"})"},
      {AssistantMessage{"on it", {ToolCall{"c1", "read_file", Object{{"path", "a.txt"}, {"limit", 5}}}}},
       R"({"role":"assistant","content":"on it","tool_calls":[{"id":"c1","name":"read_file","arguments":{"path":"a.txt","limit":5}}]})"},
      // No content is written as null, and read back as none.
      {AssistantMessage{std::nullopt, {}}, R"({"role":"assistant","content":null,"tool_calls":[]})"},
      {ToolMessage{"c1", "read_file", Object{{"ok", true}, {"lines", orvex_json::Array{"x", nullptr}}}},
       R"({"role":"tool","tool_call_id":"c1","name":"read_file","content":{"ok":true,"lines":["x",null]}})"},
      {ToolMessage{"c2", "get_todos", Value()}, R"({"role":"tool","tool_call_id":"c2","name":"get_todos","content":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_json(c.message), c.text);
    EXPECT_EQ(message_value(c.message), *orvex_json::read(c.text));
    auto back = parse_message(c.text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, c.message);
  }
}

TEST(MessageJson, ReadsTheTagAnywhereAndContentAsOptional) {
  auto assistant = parse_message(R"({"tool_calls":[],"role":"assistant"})");
  ASSERT_TRUE(assistant.has_value()) << assistant.error().to_string();
  EXPECT_EQ(*assistant, Message(AssistantMessage{std::nullopt, {}}));

  auto tool = parse_message(R"({"content":[1,2],"name":"n","role":"tool","tool_call_id":"t","extra":0})");
  ASSERT_TRUE(tool.has_value()) << tool.error().to_string();
  EXPECT_EQ(*tool, Message(ToolMessage{"t", "n", orvex_json::Array{1, 2}}));
}

TEST(MessageJson, DecodingErrorsNameWhatWasExpected) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"content":"hi"})", "missing field `role` at line 1 column 16"},
      {R"({"role":"system","content":"x"})",
       "unknown variant `system`, expected one of `user`, `assistant`, `tool` at line 1 column 16"},
      {R"({"role":"user"})", "missing field `content` at line 1 column 15"},
      {R"({"role":"user","content":7})", "invalid type: integer `7`, expected a string at line 1 column 26"},
      {R"({"role":"assistant","content":"x"})", "missing field `tool_calls` at line 1 column 34"},
      {R"({"role":"assistant","tool_calls":["x"]})",
       R"(invalid type: string "x", expected struct ToolCall at line 1 column 37)"},
      {R"({"role":"assistant","tool_calls":[{"id":"1","name":"n"}]})",
       "missing field `arguments` at line 1 column 55"},
      {R"({"role":"tool","tool_call_id":"c","content":1})", "missing field `name` at line 1 column 46"},
      {R"(["user","hi"])", "invalid type: sequence, expected internally tagged enum Message at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_message(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().to_string(), c.error);
  }
}

TEST(MessageJson, EachKindIsNamedAsAVariantOfMessage) {
  EXPECT_EQ(orvex_json::from_value<UserMessage>(Value(5)).error().message,
            "invalid type: integer `5`, expected struct variant Message::User");
  EXPECT_EQ(orvex_json::from_value<AssistantMessage>(Value("x")).error().message,
            R"(invalid type: string "x", expected struct variant Message::Assistant)");
  EXPECT_EQ(orvex_json::from_value<ToolMessage>(Value(true)).error().message,
            "invalid type: boolean `true`, expected struct variant Message::Tool");
}

TEST(TaskWords, StatusScopeAndAuthorityTexts) {
  const std::pair<TaskStatus, const char*> statuses[] = {
      {TaskStatus::Queued, "queued"},       {TaskStatus::Running, "running"}, {TaskStatus::Waiting, "waiting"},
      {TaskStatus::Completed, "completed"}, {TaskStatus::Blocked, "blocked"}, {TaskStatus::Failed, "failed"},
      {TaskStatus::Cancelled, "cancelled"},
  };
  for (const auto& [status, word] : statuses) {
    EXPECT_EQ(to_text(status), word);
    EXPECT_EQ(parse_task_status(word), status);
  }
  for (const auto& [scope, word] : {std::pair{TaskNoteScope::Subtree, "subtree"}, std::pair{TaskNoteScope::Run, "run"}}) {
    EXPECT_EQ(to_text(scope), word);
    EXPECT_EQ(parse_task_note_scope(word), scope);
  }
  EXPECT_EQ(to_text(ContextAuthority::Agent), "agent");
  EXPECT_EQ(to_text(ContextAuthority::System), "system");
  EXPECT_EQ(to_text(ContextAuthority::User), "user");
}

TEST(TaskWords, OnlyTheExactWordsParse) {
  for (const char* text : {"Queued", "RUNNING", "canceled", "queued ", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_task_status(text).error(), std::string("unknown task status: ") + text);
  }
  for (const char* text : {"Run", "SUBTREE", "task"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_task_note_scope(text).error(), std::string("unknown task note scope: ") + text);
  }
}

TEST(RequiredChildren, ReadsTheStoredArray) {
  auto children = parse_required_children(
      R"([{"slot":"a","todo_title":"Write it","template_id":"t1"},)"
      R"({"slot":"b","todo_title":"Check it","template_id":"t2","after":["a"]}])");
  ASSERT_TRUE(children.has_value()) << children.error().to_string();
  EXPECT_EQ(*children, (std::vector<RequiredChild>{{"a", "Write it", "t1", {}}, {"b", "Check it", "t2", {"a"}}}));

  struct Case {
    const char* text;
    const char* error;
  } errors[] = {
      {"[5]", "invalid type: integer `5`, expected struct RequiredChild at line 1 column 2"},
      {R"([{"slot":"a","todo_title":"x"}])", "missing field `template_id` at line 1 column 30"},
      {R"([{"slot":"a","todo_title":"x","template_id":"t","after":null}])",
       "invalid type: null, expected a sequence at line 1 column 60"},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_required_children(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace rurodi_model::model
