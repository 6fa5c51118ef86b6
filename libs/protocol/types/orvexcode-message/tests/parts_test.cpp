#include "libs/protocol/types/orvexcode-message/parts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/json/codec.h"
#include "libs/protocol/types/orvexcode-message/tests/record_cases.h"
#include "libs/protocol/types/orvexcode-protocol/identity.h"
#include "libs/testing/json.h"

namespace orvexcode_message::session_record {
namespace {

using orvex_json::from_text;
using orvex_json::to_json;
using orvex_testing::json;

// One message of every part kind, as stored: the fixture of the whole-record round trip.
constexpr std::string_view kWhole =
    R"({"message":{"role":"assistant","id":"msg_a","session_id":"ses_1","time":{"created":10,"completed":20},)"
    R"("error":{"type":"aborted"},"parent_id":"msg_u","model_id":"m","provider_id":"p","agent":"build",)"
    R"("path":{"cwd":"/w","root":"/w"},"summary":true,"cost":0.125,)"
    R"("tokens":{"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}},"finish":"stop"},"parts":[)"
    R"({"type":"text","id":"prt_1","session_id":"ses_1","message_id":"msg_a","text":"héllo \"x\"\n",)"
    R"("synthetic":false,"ignored":true,"time":{"start":11,"end":12},"metadata":{"z":1,"a":[1.0,null]},"order":0},)"
    R"({"type":"reasoning","id":"prt_2","session_id":"ses_1","message_id":"msg_a","text":"think",)"
    R"("time":{"start":-1},"order":1},)"
    R"({"type":"tool","id":"prt_3","session_id":"ses_1","message_id":"msg_a","call_id":"call_1","tool":"read",)"
    R"("state":{"status":"completed","input":{"path":"a"},"output":"A","title":"a","metadata":null,)"
    R"("time":{"start":13,"end":14,"compacted":0},"attachments":[{"order":7,"id":"prt_9","session_id":"ses_1",)"
    R"("message_id":"msg_a","path":"a.png","mime":"image/png"}]},"lifecycle":{"phase":"completed",)"
    R"("input_bytes_received":12,"input_complete":true,"output_bytes_received":1,"terminal_status":"success"},)"
    R"("metadata":{},"order":2},)"
    R"({"type":"file","order":3,"id":"prt_4","session_id":"ses_1","message_id":"msg_a","path":"b.txt",)"
    R"("mime":"text/plain","url":"file:///w/b.txt"},)"
    R"({"type":"step-start","id":"prt_5","session_id":"ses_1","message_id":"msg_a"},)"
    R"({"type":"step-finish","id":"prt_6","session_id":"ses_1","message_id":"msg_a","reason":"stop",)"
    R"("snapshot":"snap","cost":1e-7,"tokens":{"input":4294967295,"output":0,"reasoning":0,"cache":{"read":0,"write":0}}},)"
    R"({"type":"snapshot","id":"prt_7","session_id":"ses_1","message_id":"msg_a","snapshot":"s"},)"
    R"({"type":"patch","id":"prt_8","session_id":"ses_1","message_id":"msg_a","patch":"p"},)"
    R"({"type":"subtask","id":"prt_10","session_id":"ses_1","message_id":"msg_a","subtask_session_id":"ses_2"},)"
    R"({"type":"agent","id":"prt_11","session_id":"ses_1","message_id":"msg_a","agent":"plan"},)"
    R"({"type":"retry","id":"prt_12","session_id":"ses_1","message_id":"msg_a","reason":"rate limited"},)"
    R"({"type":"compaction","id":"prt_13","session_id":"ses_1","message_id":"msg_a","original_message_id":"msg_0",)"
    R"("compaction_type":"auto","messages_before":18446744073709551615,"messages_after":1,)"
    R"("tokens_before":4294967295,"tokens_after":0,"summary":"short"}]})";

TEST(MessageWithParts, EveryPartKindRoundTripsByteForByte) {
  auto read = from_text<MessageWithParts>(kWhole);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(to_json(*read), kWhole);
  ASSERT_EQ(read->parts.size(), 12u);

  // Each kind in the listed order, and its identity reachable through the accessors.
  const std::string_view ids[] = {"prt_1", "prt_2", "prt_3",  "prt_4",  "prt_5",  "prt_6",
                                  "prt_7", "prt_8", "prt_10", "prt_11", "prt_12", "prt_13"};
  for (std::size_t i = 0; i < read->parts.size(); ++i) {
    const MessagePart& part = read->parts[i];
    EXPECT_EQ(part.index(), i);
    EXPECT_EQ(part_id(part), ids[i]);
    EXPECT_EQ(part_session_id(part), "ses_1");
    EXPECT_EQ(part_message_id(part), "msg_a");
  }
  const auto& compaction = std::get<CompactionPart>(read->parts[11]);
  EXPECT_EQ(compaction.messages_before, 18446744073709551615u);

  // A copy is deep and equal; changing it leaves the original alone.
  MessageWithParts copy = *read;
  EXPECT_EQ(copy, *read);
  std::get<ToolPart>(copy.parts[2]).state = tool_state::Pending{json("{}"), "{}"};
  EXPECT_NE(copy, *read);
  EXPECT_EQ(to_json(*read), kWhole);
}

TEST(MessageWithParts, BothKeysAreRequired) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"parts":[]})", "missing field `message`"},
      {R"({"message":{"role":"user","id":"m","session_id":"s","time":{"created":1},"agent":"a",)"
       R"("model":{"provider_id":"p","model_id":"m"}}})",
       "missing field `parts`"},
      {R"({"parts":[],"parts":[]})", "duplicate field `parts`"},
      {R"({"message":null,"parts":[]})", "invalid type: null, expected internally tagged enum Message"},
  };
  expect_refused<MessageWithParts>(cases);
}

// (stored text, the text it is written back as): keys in any order, "type" anywhere, nulls for
// optional keys, defaults filled in, unknown keys dropped.
TEST(MessagePart, ReadingNormalisesToTheWrittenForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"text":"t","message_id":"m","session_id":"s","id":"p","type":"text"})",
       R"({"type":"text","id":"p","session_id":"s","message_id":"m","text":"t"})"},
      {R"({"type":"text","id":"p","session_id":"s","message_id":"m","text":"t","metadata":null,"order":null,)"
       R"("synthetic":null,"ignored":null,"time":null,"extra":{"x":1}})",
       R"({"type":"text","id":"p","session_id":"s","message_id":"m","text":"t"})"},
      {R"({"type":"compaction","id":"p","session_id":"s","message_id":"m"})",
       R"({"type":"compaction","id":"p","session_id":"s","message_id":"m","original_message_id":"",)"
       R"("compaction_type":"","messages_before":0,"messages_after":0,"tokens_before":0,"tokens_after":0})"},
      {R"({"type":"file","id":"p","session_id":"s","message_id":"m","path":"a","mime":"text/plain"})",
       R"({"type":"file","id":"p","session_id":"s","message_id":"m","path":"a","mime":"text/plain"})"},
      {R"({"type":"step-finish","id":"p","session_id":"s","message_id":"m","reason":"r","cost":2,)"
       R"("tokens":{"input":1,"output":1,"cache":{"read":0,"write":0}}})",
       R"({"type":"step-finish","id":"p","session_id":"s","message_id":"m","reason":"r","cost":2.0,)"
       R"("tokens":{"input":1,"output":1,"reasoning":0,"cache":{"read":0,"write":0}}})"},
      {R"({"type":"step-start","id":"p","session_id":"s","message_id":"m","text":"dropped"})",
       R"({"type":"step-start","id":"p","session_id":"s","message_id":"m"})"},
  };
  for (const auto& [text, written] : cases) {
    auto read = from_text<MessagePart>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().to_string();
    EXPECT_EQ(to_json(*read), written) << text;
  }
}

// (stored text, the decoder's message).
TEST(MessagePart, ReadingRefusesBrokenPartsNamingTheCause) {
  constexpr std::string_view kTwelve =
      "expected one of `text`, `reasoning`, `tool`, `file`, `step-start`, `step-finish`, `snapshot`, `patch`, "
      "`subtask`, `agent`, `retry`, `compaction`";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"id":"p","session_id":"s","message_id":"m","text":"t"})", "missing field `type`"},
      {R"({"type":"Text","id":"p"})", "unknown variant `Text`, " + std::string(kTwelve)},
      {R"({"type":"step_start","id":"p"})", "unknown variant `step_start`, " + std::string(kTwelve)},
      {R"({"type":"STEP-FINISH","id":"p"})", "unknown variant `STEP-FINISH`, " + std::string(kTwelve)},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"(["text","p","s","m","t"])", "invalid type: sequence, expected internally tagged enum MessagePart"},
      {R"({"type":"text","text":"t"})", "missing field `id`"},
      {R"({"type":"text","id":"p","session_id":"s","message_id":"m"})", "missing field `text`"},
      {R"({"type":"text","id":"p","id":"q","session_id":"s","message_id":"m","text":"t"})", "duplicate field `id`"},
      {R"({"type":"text","id":"p","session_id":"s","message_id":"m","text":"t","order":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"text","id":"p","session_id":"s","message_id":"m","text":"t","order":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"text","id":"p","session_id":"s","message_id":"m","text":"t","synthetic":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"text","id":"p","session_id":"s","message_id":"m","text":"t","time":{"end":2}})",
       "missing field `start`"},
      {R"({"type":"file","id":"p","session_id":"s","message_id":"m","path":"a"})", "missing field `mime`"},
      {R"({"type":"step-finish","id":"p","session_id":"s","message_id":"m","reason":"r",)"
       R"("tokens":{"input":1,"output":1,"cache":{"read":0,"write":0}}})",
       "missing field `cost`"},
      {R"({"type":"step-finish","id":"p","session_id":"s","message_id":"m","reason":"r","cost":0})",
       "missing field `tokens`"},
      {R"({"type":"subtask","id":"p","session_id":"s","message_id":"m"})", "missing field `subtask_session_id`"},
      {R"({"type":"compaction","id":"p","session_id":"s","message_id":"m","compaction_type":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"compaction","id":"p","session_id":"s","message_id":"m","messages_before":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"compaction","id":"p","session_id":"s","message_id":"m","tokens_after":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  expect_refused<MessagePart>(cases);
}

TEST(FilePart, StandsAloneWithoutItsTagAndComparesEveryField) {
  const FilePart file{0, "p", "s", "m", "a.txt", "text/plain", "file:///a.txt"};
  const std::string alone =
      R"({"order":0,"id":"p","session_id":"s","message_id":"m","path":"a.txt","mime":"text/plain","url":"file:///a.txt"})";
  EXPECT_EQ(to_json(file), alone);  // an order of 0 is still written
  EXPECT_EQ(to_json(MessagePart(file)), R"({"type":"file",)" + alone.substr(1));
  // A tagless reader skips a "type" key.
  EXPECT_EQ(from_text<FilePart>(R"({"type":"file",)" + alone.substr(1)), file);

  const auto changed = [&](auto change) {
    FilePart other = file;
    change(other);
    return other;
  };
  const std::pair<FilePart, bool> cases[] = {
      {file, true},
      {changed([](FilePart& f) { f.order.reset(); }), false},  // absent differs from 0
      {changed([](FilePart& f) { f.url = ""; }), false},
      {changed([](FilePart& f) { f.url.reset(); }), false},
      {changed([](FilePart& f) { f.mime = "text/html"; }), false},
      {changed([](FilePart& f) { f.message_id = "m2"; }), false},
  };
  for (const auto& [other, equal] : cases) EXPECT_EQ(other == file, equal) << to_json(other);
}

TEST(TextPart, CreatedPartHasAFreshIdentityAndStartsNow) {
  orvex_clock::ManualClock clock(orvex_clock::WallTime{std::chrono::milliseconds{1'700'000'000'500}});
  const TextPart a = TextPart::create("ses_1", "msg_1", "hello", clock);
  const TextPart b = TextPart::create("ses_1", "msg_1", "hello", clock);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.substr(0, 4), "prt_");
  EXPECT_EQ(orvexcode_protocol::identity::Identifier::time_ms(a.id), 1700000000500u);
  EXPECT_EQ(to_json(MessagePart(a)), R"({"type":"text","id":")" + a.id +
                                         R"(","session_id":"ses_1","message_id":"msg_1","text":"hello",)"
                                         R"("time":{"start":1700000000500}})");
  EXPECT_EQ(from_text<MessagePart>(to_json(MessagePart(a))), MessagePart(a));
}

TEST(TextPart, MetadataComparesAsAJsonValue) {
  TextPart a{"p", "s", "m", "t", {}, {}, {}, json(R"({"a":1,"b":[true]})"), {}};
  TextPart b = a;
  b.metadata = json(R"({"b":[true],"a":1})");
  EXPECT_EQ(a, b);
  b.metadata = json(R"({"a":1.0,"b":[true]})");
  EXPECT_NE(a, b);
  b.metadata.reset();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvexcode_message::session_record
