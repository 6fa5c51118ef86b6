#include "libs/protocol/types/orvexcode-message/tool_part.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/json/codec.h"
#include "libs/protocol/types/orvexcode-message/parts.h"
#include "libs/protocol/types/orvexcode-message/tests/record_cases.h"
#include "libs/testing/json.h"

namespace orvexcode_message::session_record {
namespace {

using orvex_json::from_text;
using orvex_json::to_json;
using orvex_testing::json;

// (state, its exact text): "status" first, optional keys left out, and read back equal.
TEST(ToolState, JsonFormsAreExactAndReadBack) {
  const FilePart shot{{}, "prt_a", "s", "m", "a.png", "image/png", {}};
  const FilePart log{2, "prt_b", "s", "m", "b.log", "text/plain", "file:///b.log"};
  const std::pair<ToolState, std::string_view> cases[] = {
      {tool_state::Pending{json(R"({"b":1,"a":2})"), R"({"b":1,"a":2})"},
       R"({"status":"pending","input":{"b":1,"a":2},"raw":"{\"b\":1,\"a\":2}"})"},
      {tool_state::Running{json("null"), {}, {}, {5, {}, {}}},
       R"({"status":"running","input":null,"time":{"start":5}})"},
      {tool_state::Running{json("[1]"), "Reading", json(R"({"n":1})"), {5, 0, 0}},
       R"({"status":"running","input":[1],"title":"Reading","metadata":{"n":1},"time":{"start":5,"end":0,"compacted":0}})"},
      {tool_state::Completed{json("{}"), "out", "t", json("null"), {-3, 4, {}}, {}},
       R"({"status":"completed","input":{},"output":"out","title":"t","metadata":null,"time":{"start":-3,"end":4}})"},
      {tool_state::Completed{json("{}"), "", "", json("{}"), {1, {}, 9}, std::vector<FilePart>{shot, log}},
       R"({"status":"completed","input":{},"output":"","title":"","metadata":{},"time":{"start":1,"compacted":9},)"
       R"("attachments":[{"id":"prt_a","session_id":"s","message_id":"m","path":"a.png","mime":"image/png"},)"
       R"({"order":2,"id":"prt_b","session_id":"s","message_id":"m","path":"b.log","mime":"text/plain",)"
       R"("url":"file:///b.log"}]})"},
      {tool_state::Error{json(R"("x")"), "boom", {}, {9223372036854775807, {}, {}}},
       R"({"status":"error","input":"x","error":"boom","time":{"start":9223372036854775807}})"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(to_json(state), text);
    auto read = from_text<ToolState>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().to_string();
    EXPECT_EQ(*read, state) << text;
    EXPECT_EQ(to_json(*read), text);  // JSON values come back with their keys in order
  }
}

// (stored text, the text it is written back as).
TEST(ToolState, ReadingTakesOnlyTheNamedStatesKeys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"input":1,"raw":"1","status":"pending"})", R"({"status":"pending","input":1,"raw":"1"})"},
      {R"({"status":"running","input":1,"raw":"1","output":"o","time":{"start":1}})",
       R"({"status":"running","input":1,"time":{"start":1}})"},
      {R"({"status":"running","input":1,"metadata":null,"title":null,"time":{"start":1,"end":null}})",
       R"({"status":"running","input":1,"time":{"start":1}})"},
      {R"({"status":"error","input":1,"error":"e","output":"o","title":"t","time":{"start":1}})",
       R"({"status":"error","input":1,"error":"e","time":{"start":1}})"},
      {R"({"status":"completed","input":1,"output":"o","title":"t","metadata":null,"time":{"start":1},)"
       R"("attachments":[{"type":"file","id":"p","session_id":"s","message_id":"m","path":"a","mime":"b"}]})",
       R"({"status":"completed","input":1,"output":"o","title":"t","metadata":null,"time":{"start":1},)"
       R"("attachments":[{"id":"p","session_id":"s","message_id":"m","path":"a","mime":"b"}]})"},
  };
  for (const auto& [text, written] : cases) {
    auto read = from_text<ToolState>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().to_string();
    EXPECT_EQ(to_json(*read), written) << text;
  }
}

// (stored text, the decoder's message): the first missing key in declared order is named.
TEST(ToolState, ReadingRefusesBrokenStatesNamingTheCause) {
  constexpr std::string_view kFour = "expected one of `pending`, `running`, `completed`, `error`";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"input":1,"raw":"1"})", "missing field `status`"},
      {R"({"status":"Pending","input":1,"raw":"1"})", "unknown variant `Pending`, " + std::string(kFour)},
      {R"({"status":"done","input":1})", "unknown variant `done`, " + std::string(kFour)},
      {R"({"status":null})", "invalid type: null, expected variant identifier"},
      {R"({"status":"pending","raw":"1"})", "missing field `input`"},
      {R"({"status":"completed","input":1,"title":"t","time":{"start":1}})", "missing field `output`"},
      {R"({"status":"completed","input":1,"output":"o","title":"t","time":{"start":1}})", "missing field `metadata`"},
      {R"({"status":"completed","input":1,"output":"o","metadata":{},"time":{"start":1}})", "missing field `title`"},
      {R"({"status":"completed","input":1,"output":"o","title":null,"metadata":{},"time":{"start":1}})",
       "invalid type: null, expected a string"},
      {R"({"status":"error","input":1,"error":"e"})", "missing field `time`"},
      {R"({"status":"running","input":1,"time":{}})", "missing field `start`"},
      {R"({"status":"running","input":1,"time":{"start":1,"compacted":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"status":"running","input":1,"input":2,"time":{"start":1}})", "duplicate field `input`"},
  };
  expect_refused<ToolState>(cases);
}

TEST(ToolLifecycleSnapshot, OnlyThePhaseIsRequiredAndDefaultsAreWritten) {
  using orvexcode_protocol::update::ToolLifecyclePhase;
  using orvexcode_protocol::update::ToolTerminalStatus;
  auto minimal = from_text<ToolLifecycleSnapshot>(R"({"phase":"receiving_input"})");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  ToolLifecycleSnapshot receiving;
  receiving.phase = ToolLifecyclePhase::ReceivingInput;
  EXPECT_EQ(*minimal, receiving);
  EXPECT_EQ(to_json(*minimal),
            R"({"phase":"receiving_input","input_bytes_received":0,"input_complete":false,"output_bytes_received":0})");

  const ToolLifecycleSnapshot full{ToolLifecyclePhase::Failed, "read", "reads", "{}", 18446744073709551615u, true,
                                   "out", 3, ToolTerminalStatus::Error, json(R"({"k":[1]})")};
  const std::string text =
      R"({"phase":"failed","tool_name":"read","description":"reads","input":"{}",)"
      R"("input_bytes_received":18446744073709551615,"input_complete":true,"output":"out","output_bytes_received":3,)"
      R"("terminal_status":"error","metadata":{"k":[1]}})";
  EXPECT_EQ(to_json(full), text);
  EXPECT_EQ(from_text<ToolLifecycleSnapshot>(text), full);

  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"input_complete":true})", "missing field `phase`"},
      {R"({"phase":"Completed"})",
       "unknown variant `Completed`, expected one of `detected`, `identity_known`, `receiving_input`, "
       "`ready_to_execute`, `executing`, `streaming_output`, `completed`, `failed`, `interrupted`, `cancelled`"},
      {R"({"phase":"executing","input_complete":null})", "invalid type: null, expected a boolean"},
      // a count beyond 64 bits reads as a floating-point number, which no count accepts
      {R"({"phase":"executing","output_bytes_received":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
  };
  expect_refused<ToolLifecycleSnapshot>(refused);
}

constexpr std::string_view kTool =
    R"({"id":"prt_t","session_id":"s","message_id":"m","call_id":"call_1","tool":"bash",)"
    R"("state":{"status":"pending","input":{},"raw":""}})";

TEST(ToolPart, StandsAloneWithoutTheTagAndInAPartListWithIt) {
  const ToolPart part{"prt_t", "s", "m", "call_1", "bash", tool_state::Pending{json("{}"), ""}, {}, {}, {}};
  EXPECT_EQ(to_json(part), kTool);
  EXPECT_EQ(to_json(MessagePart(part)), R"({"type":"tool",)" + std::string(kTool.substr(1)));
  // A tagless reader skips "type", wherever it stands; the part is written back without it.
  for (const std::string& text : {std::string(kTool), R"({"type":"tool",)" + std::string(kTool.substr(1)),
                                  std::string(kTool.substr(0, kTool.size() - 1)) + R"(,"type":"file"})"}) {
    auto read = from_text<ToolPart>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().to_string();
    EXPECT_EQ(*read, part) << text;
    EXPECT_EQ(to_json(*read), kTool);
  }

  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"state":{"status":"pending","input":{},"raw":""}})", "missing field `id`"},
      {R"({"id":"p","session_id":"s","message_id":"m","call_id":"c"})", "missing field `tool`"},
      {R"({"id":"p","session_id":"s","message_id":"m","call_id":"c","tool":"t"})", "missing field `state`"},
      {R"({"id":"p","session_id":"s","message_id":"m","call_id":"c","tool":"t","order":4294967296,)"
       R"("state":{"status":"pending","input":{},"raw":""}})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  expect_refused<ToolPart>(refused);
}

// (one stored tool part, another, whether they are equal): JSON values compare as values.
TEST(ToolPart, EqualityComparesJsonAsValues) {
  auto with = [](std::string_view state, std::string_view rest = "") {
    return R"({"id":"p","session_id":"s","message_id":"m","call_id":"c","tool":"t","state":)" + std::string(state) +
           std::string(rest) + "}";
  };
  const std::string completed = R"({"status":"completed","input":{"a":1,"b":2},"output":"o","title":"t",)"
                                R"("metadata":{"x":{"y":1,"z":2}},"time":{"start":1}})";
  const std::string attached =
      R"({"status":"completed","input":{},"output":"o","title":"t","metadata":null,"time":{"start":1},"attachments":[)"
      R"({"id":"f1","session_id":"s","message_id":"m","path":"a","mime":"b"},)"
      R"({"id":"f2","session_id":"s","message_id":"m","path":"a","mime":"b"}]})";
  const std::string swapped =
      R"({"status":"completed","input":{},"output":"o","title":"t","metadata":null,"time":{"start":1},"attachments":[)"
      R"({"id":"f2","session_id":"s","message_id":"m","path":"a","mime":"b"},)"
      R"({"id":"f1","session_id":"s","message_id":"m","path":"a","mime":"b"}]})";
  const std::string pending = R"({"status":"pending","input":{},"raw":""})";
  const std::tuple<std::string, std::string, bool> cases[] = {
      {with(completed), with(completed), true},
      // key order inside the input and the metadata does not count
      {with(completed), with(R"({"status":"completed","input":{"b":2,"a":1},"output":"o","title":"t",)"
                             R"("metadata":{"x":{"z":2,"y":1}},"time":{"start":1}})"),
       true},
      {with(pending, R"(,"metadata":{"k":1,"l":2})"), with(pending, R"(,"metadata":{"l":2,"k":1})"), true},
      // the integer 1 and the floating-point 1.0 differ
      {with(pending, R"(,"metadata":{"k":1})"), with(pending, R"(,"metadata":{"k":1.0})"), false},
      {with(completed), with(R"({"status":"completed","input":{"a":1.0,"b":2},"output":"o","title":"t",)"
                             R"("metadata":{"x":{"y":1,"z":2}},"time":{"start":1}})"),
       false},
      // completed metadata null is a value, unlike an empty object
      {with(R"({"status":"completed","input":{},"output":"o","title":"t","metadata":null,"time":{"start":1}})"),
       with(R"({"status":"completed","input":{},"output":"o","title":"t","metadata":{},"time":{"start":1}})"), false},
      // an absent optional equals only an absent one
      {with(pending), with(pending, R"(,"metadata":{})"), false},
      {with(pending), with(pending, R"(,"order":0)"), false},
      {with(pending), with(pending, R"(,"lifecycle":{"phase":"detected"})"), false},
      {with(pending, R"(,"lifecycle":{"phase":"detected"})"),
       with(pending, R"(,"lifecycle":{"phase":"detected","input_bytes_received":0})"), true},
      {with(pending, R"(,"lifecycle":{"phase":"detected","metadata":[1,2]})"),
       with(pending, R"(,"lifecycle":{"phase":"detected","metadata":[2,1]})"), false},
      // attachments compare as lists, in order
      {with(attached), with(swapped), false},
      // the same fields under a different state
      {with(pending), with(R"({"status":"running","input":{},"time":{"start":1}})"), false},
      {with(R"({"status":"error","input":{},"error":"e","time":{"start":1}})"),
       with(R"({"status":"error","input":{},"error":"e","time":{"start":1,"end":1}})"), false},
  };
  for (const auto& [a, b, equal] : cases) {
    auto left = from_text<ToolPart>(a);
    auto right = from_text<ToolPart>(b);
    ASSERT_TRUE(left && right) << a << "\n" << b;
    EXPECT_EQ(*left == *right, equal) << a << "\n" << b;
    EXPECT_EQ(MessagePart(*left) == MessagePart(*right), equal) << a << "\n" << b;
  }
}

}  // namespace
}  // namespace orvexcode_message::session_record
