#include "libs/protocol/types/orvexcode-message/session_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/tests/record_cases.h"
#include "libs/protocol/types/orvexcode-protocol/identity.h"

namespace orvexcode_message::session_record {
namespace {

using orvex_json::from_text;
using orvex_json::to_json;

constexpr std::string_view kUser =
    R"({"role":"user","id":"msg_u","session_id":"ses_1","time":{"created":1700000000123},"agent":"build",)"
    R"("model":{"provider_id":"anthropic","model_id":"m-1"}})";
constexpr std::string_view kAssistant =
    R"({"role":"assistant","id":"msg_a","session_id":"ses_1","time":{"created":-5},"parent_id":"msg_u",)"
    R"("model_id":"m-1","provider_id":"anthropic","agent":"build","path":{"cwd":"/w/sub","root":"/w"},)"
    R"("cost":0.0,"tokens":{"input":0,"output":0,"reasoning":0,"cache":{"read":0,"write":0}}})";

UserMessage user() {
  UserMessage m;
  m.id = "msg_u";
  m.session_id = "ses_1";
  m.time.created = 1700000000123;
  m.agent = "build";
  m.model = {"anthropic", "m-1"};
  return m;
}

AssistantMessage assistant() {
  AssistantMessage m;
  m.id = "msg_a";
  m.session_id = "ses_1";
  m.time.created = -5;
  m.parent_id = "msg_u";
  m.model_id = "m-1";
  m.provider_id = "anthropic";
  m.agent = "build";
  m.path = {"/w/sub", "/w"};
  return m;
}

orvex_clock::WallTime at_ns(std::int64_t ns) { return orvex_clock::WallTime{std::chrono::nanoseconds{ns}}; }

// (message, its exact text): written byte for byte, and read back equal.
TEST(SessionMessage, JsonFormsAreExactAndReadBack) {
  UserMessage full = user();
  full.turn_id = "turn_1";
  full.summary = UserSummary{"Title", "Body", {{"a.txt", "old\n", "new\n", 1, 2}, {"b.txt", "", "x", 4294967295, 0}}};
  full.system = "Be brief.";
  full.tools = {{{"write", false}, {"read", true}}};
  UserMessage empty_summary = user();
  empty_summary.summary = UserSummary{};

  AssistantMessage done = assistant();
  done.time.completed = 1700000001000;
  done.error = message_error::Api{65535, "overloaded"};
  done.summary = false;
  done.cost = 0.25;
  done.tokens = {10, 20, 3, {4, 5}};
  done.finish = "stop";

  const std::pair<Message, std::string> cases[] = {
      {user(), std::string(kUser)},
      {full,
       R"({"role":"user","id":"msg_u","turn_id":"turn_1","session_id":"ses_1","time":{"created":1700000000123},)"
       R"("summary":{"title":"Title","body":"Body","diffs":[{"file":"a.txt","before":"old\n","after":"new\n",)"
       R"("additions":1,"deletions":2},{"file":"b.txt","before":"","after":"x","additions":4294967295,"deletions":0}]},)"
       R"("agent":"build","model":{"provider_id":"anthropic","model_id":"m-1"},"system":"Be brief.",)"
       R"("tools":{"read":true,"write":false}})"},
      {empty_summary,
       R"({"role":"user","id":"msg_u","session_id":"ses_1","time":{"created":1700000000123},"summary":{"diffs":[]},)"
       R"("agent":"build","model":{"provider_id":"anthropic","model_id":"m-1"}})"},
      {assistant(), std::string(kAssistant)},
      {done,
       R"({"role":"assistant","id":"msg_a","session_id":"ses_1","time":{"created":-5,"completed":1700000001000},)"
       R"("error":{"type":"api","status":65535,"message":"overloaded"},"parent_id":"msg_u","model_id":"m-1",)"
       R"("provider_id":"anthropic","agent":"build","path":{"cwd":"/w/sub","root":"/w"},"summary":false,"cost":0.25,)"
       R"("tokens":{"input":10,"output":20,"reasoning":3,"cache":{"read":4,"write":5}},"finish":"stop"})"},
  };
  for (const auto& [message, text] : cases) {
    EXPECT_EQ(to_json(message), text);
    auto read = from_text<Message>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().to_string();
    EXPECT_EQ(*read, message) << text;
  }
}

TEST(SessionMessage, ErrorsAreTaggedByTypeFirst) {
  const std::pair<MessageError, std::string_view> cases[] = {
      {message_error::Auth{"bad key"}, R"({"type":"auth","message":"bad key"})"},
      {message_error::Unknown{"?"}, R"({"type":"unknown","message":"?"})"},
      {message_error::OutputLength{"too long"}, R"({"type":"output_length","message":"too long"})"},
      {message_error::Aborted{}, R"({"type":"aborted"})"},
      {message_error::Api{0, ""}, R"({"type":"api","status":0,"message":""})"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(to_json(error), text);
    EXPECT_EQ(from_text<MessageError>(text), error) << text;
  }
}

// (stored text, the message it reads as): what reading forgives.
TEST(SessionMessage, ReadingSkipsUnknownKeysAndFillsWhatMayBeMissing) {
  UserMessage no_diffs = user();
  no_diffs.summary = UserSummary{};
  AssistantMessage no_reasoning = assistant();
  no_reasoning.tokens = {7, 8, 0, {1, 2}};
  UserMessage with_tools = user();
  with_tools.tools = {{{"a", true}, {"b", false}}};

  const std::pair<std::string_view, Message> cases[] = {
      // "role" last, an unknown key, nulls for every optional key
      {R"({"id":"msg_u","session_id":"ses_1","time":{"created":1700000000123},"agent":"build","extra":[1],)"
       R"("model":{"model_id":"m-1","provider_id":"anthropic"},"turn_id":null,"summary":null,"system":null,)"
       R"("tools":null,"role":"user"})",
       user()},
      {R"({"role":"user","id":"msg_u","session_id":"ses_1","time":{"created":1700000000123},"summary":{},)"
       R"("agent":"build","model":{"provider_id":"anthropic","model_id":"m-1"}})",
       no_diffs},
      {R"({"role":"assistant","id":"msg_a","session_id":"ses_1","time":{"created":-5,"completed":null},)"
       R"("error":null,"parent_id":"msg_u","model_id":"m-1","provider_id":"anthropic","agent":"build",)"
       R"("path":{"cwd":"/w/sub","root":"/w"},"summary":null,"cost":0,"finish":null,)"
       R"("tokens":{"input":7,"output":8,"cache":{"read":1,"write":2}}})",
       no_reasoning},
      // the tools map compares as a map: the order of its entries does not count
      {R"({"role":"user","id":"msg_u","session_id":"ses_1","time":{"created":1700000000123},"agent":"build",)"
       R"("model":{"provider_id":"anthropic","model_id":"m-1"},"tools":{"b":false,"a":true}})",
       with_tools},
  };
  for (const auto& [text, message] : cases) {
    auto read = from_text<Message>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().to_string();
    EXPECT_EQ(*read, message) << text;
  }
}

// (stored text, the decoder's message): nothing is filled in for a broken record.
TEST(SessionMessage, ReadingRefusesBrokenRecordsNamingTheCause) {
  const std::string user_text(kUser);
  const std::string assistant_text(kAssistant);
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::pair<std::string, std::string_view> cases[] = {
      {replaced(user_text, R"("role":"user")", R"("role":"system")"),
       "unknown variant `system`, expected `user` or `assistant`"},
      {replaced(user_text, R"("role":"user",)", ""), "missing field `role`"},
      {replaced(user_text, R"("id":"msg_u",)", ""), "missing field `id`"},
      {replaced(user_text, R"("agent":"build",)", ""), "missing field `agent`"},
      {replaced(user_text, R"("model_id":"m-1")", R"("model_id":null)"), "invalid type: null, expected a string"},
      {replaced(user_text, R"("agent":"build",)", R"("agent":"build","agent":"plan",)"), "duplicate field `agent`"},
      {replaced(user_text, R"({"created":1700000000123})", "{}"), "missing field `created`"},
      {replaced(user_text, "1700000000123", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {replaced(user_text, "1700000000123", "1.5"), "invalid type: floating point `1.5`, expected i64"},
      {replaced(user_text, R"("agent")", R"("tools":{"read":1},"agent")"),
       "invalid type: integer `1`, expected a boolean"},
      {replaced(user_text, R"("agent")", R"("summary":{"diffs":[{"file":"a","before":"","after":"","additions":1}]},"agent")"),
       "missing field `deletions`"},
      {replaced(assistant_text, R"("parent_id":"msg_u",)", ""), "missing field `parent_id`"},
      {replaced(assistant_text, R"("cost":0.0,)", ""), "missing field `cost`"},
      {replaced(assistant_text, R"("cost":0.0)", R"("cost":"0")"), "invalid type: string \"0\", expected f64"},
      {replaced(assistant_text, R"("path":{"cwd":"/w/sub",)", R"("path":{)"), "missing field `cwd`"},
      {replaced(assistant_text, R"(,"cache":{"read":0,"write":0})", ""), "missing field `cache`"},
      {replaced(assistant_text, R"("input":0)", R"("input":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {replaced(assistant_text, R"("read":0)", R"("read":-1)"), "invalid value: integer `-1`, expected u32"},
      {replaced(assistant_text, R"("parent_id")", R"("error":{"type":"api","status":65536,"message":""},"parent_id")"),
       "invalid value: integer `65536`, expected u16"},
      {replaced(assistant_text, R"("parent_id")", R"("error":{"type":"api","status":-1,"message":""},"parent_id")"),
       "invalid value: integer `-1`, expected u16"},
      {replaced(assistant_text, R"("parent_id")", R"("error":{"type":"api","message":""},"parent_id")"),
       "missing field `status`"},
      {replaced(assistant_text, R"("parent_id")", R"("error":{"type":"auth"},"parent_id")"),
       "missing field `message`"},
      {replaced(assistant_text, R"("parent_id")", R"("error":{"type":"Aborted"},"parent_id")"),
       "unknown variant `Aborted`, expected one of `auth`, `unknown`, `output_length`, `aborted`, `api`"},
      {replaced(assistant_text, R"("parent_id")", R"("error":"aborted","parent_id")"),
       "invalid type: string \"aborted\", expected internally tagged enum MessageError"},
  };
  expect_refused<Message>(cases);
}

TEST(SessionMessage, CreatedMessagesCarryOnlyWhatTheyAreGiven) {
  orvex_clock::ManualClock clock(at_ns(1'700'000'000'123'999'999));

  const UserMessage u = UserMessage::create("ses_1", "build", ModelRef{"anthropic", "m-1"}, clock);
  EXPECT_EQ(u.id.substr(0, 4), "msg_");
  EXPECT_EQ(orvexcode_protocol::identity::Identifier::time_ms(u.id), 1700000000123u);
  UserMessage expected_user = user();
  expected_user.id = u.id;
  EXPECT_EQ(u, expected_user);
  EXPECT_EQ(to_json(Message(u)), to_json(Message(expected_user)));  // "role", "id", "session_id", "time", "agent", "model"

  AssistantMessage a = AssistantMessage::create("ses_1", "msg_u", "build", "anthropic", "m-1", "", "", clock);
  EXPECT_EQ(a.id.substr(0, 4), "msg_");
  EXPECT_NE(a.id, u.id);
  AssistantMessage expected = assistant();
  expected.id = a.id;
  expected.time.created = 1700000000123;
  expected.path = {"", ""};  // still written, as two empty texts
  EXPECT_EQ(a, expected);
  EXPECT_EQ(to_json(Message(a)),
            R"({"role":"assistant","id":")" + a.id +
                R"(","session_id":"ses_1","time":{"created":1700000000123},"parent_id":"msg_u","model_id":"m-1",)"
                R"("provider_id":"anthropic","agent":"build","path":{"cwd":"","root":""},"cost":0.0,)"
                R"("tokens":{"input":0,"output":0,"reasoning":0,"cache":{"read":0,"write":0}}})");

  // complete sets the completion time and the finish reason; a second call replaces both and
  // leaves cost, tokens and error alone.
  a.cost = 1.5;
  a.error = message_error::Aborted{};
  clock.advance(std::chrono::milliseconds(10));
  a.complete("stop", clock);
  EXPECT_EQ(a.time.completed, 1700000000133);
  EXPECT_EQ(a.finish, "stop");
  clock.advance(std::chrono::milliseconds(5));
  a.complete("length", clock);
  expected.time.completed = 1700000000138;
  expected.finish = "length";
  expected.cost = 1.5;
  expected.error = message_error::Aborted{};
  EXPECT_EQ(a, expected);
}

TEST(SessionMessage, TimesAreWholeMillisecondsRoundedDown) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0},
      {999'999, 0},
      {1'700'000'000'123'999'999, 1'700'000'000'123},
      {-1, -1},  // before the epoch, rounding down goes further back
      {-1'000'000, -1},
      {-1'000'001, -2},
  };
  for (const auto& [ns, ms] : cases) {
    orvex_clock::ManualClock clock(at_ns(ns));
    EXPECT_EQ(MessageTime::now(clock).created, ms) << ns;
  }
  // The system clock's reading lies between two readings taken around it.
  const auto before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t now = MessageTime::now().created;
  const auto after = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_LE(before.count(), now);
  EXPECT_LE(now, after.count());
}

}  // namespace
}  // namespace orvexcode_message::session_record
