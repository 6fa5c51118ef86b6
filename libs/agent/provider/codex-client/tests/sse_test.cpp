// The framer of streamed replies: blocks, separators, keep-alives, "[DONE]", the buffer bound,
// the tally and its closing record, and how a body that breaks off or stalls ends the stream.
#include "libs/agent/provider/codex-client/sse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/scripted_server.h"

namespace orvex_codex_client::streaming {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An item as a short text: "delta a" for a text delta, "done" for Done, "other <type> <json>" for
// an unrecognised event, "error <display text>" for an error.
std::string describe(const Item& item) {
  if (!item) return "error " + item.error().to_string();
  const events::ResponseEvent& event = *item;
  if (const auto* delta = event.get<events::event::OutputTextDelta>()) return "delta " + delta->delta;
  if (event.is<events::event::Done>()) return "done";
  if (const auto* other = event.get<events::event::Unrecognised>()) {
    return "other " + other->event_type + " " + orvex_json::to_string(other->data);
  }
  return "event #" + std::to_string(event.value.index());
}

// Everything the framer makes of `chunks`, pushed one after the other.
std::vector<std::string> frame_all(SseStream& stream, const std::vector<std::string>& chunks) {
  std::vector<std::string> seen;
  for (const std::string& chunk : chunks) {
    if (auto pushed = stream.push(chunk); !pushed) seen.push_back("error " + pushed.error().to_string());
    while (std::optional<Item> item = stream.parse_buffered_event()) seen.push_back(describe(*item));
  }
  return seen;
}

std::vector<std::string> frame_all(const std::vector<std::string>& chunks, bool native = false) {
  SseStream stream = SseStream::detached(native);
  return frame_all(stream, chunks);
}

// The same bytes one at a time.
std::vector<std::string> bytewise(const std::string& body, bool native = false) {
  std::vector<std::string> chunks;
  for (const char c : body) chunks.emplace_back(1, c);
  return frame_all(chunks, native);
}

const std::string kDeltaA = "event: response.output_text.delta\ndata: {\"delta\":\"a\"}\n\n";
const std::string kDeltaB = "event: response.output_text.delta\r\ndata: {\"delta\":\"b\"}\r\n\r\n";

TEST(SseFraming, BlocksAndSeparators) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"LF and CRLF separators frame alike, in order", kDeltaA + kDeltaB, {"delta a", "delta b"}},
      {"CRLF first, then LF", kDeltaB + kDeltaA, {"delta b", "delta a"}},
      {"data lines are joined with a line break",
       "event: x.unknown\ndata: {\ndata: }\n\n",
       {"other x.unknown {}"}},
      {"a later event line wins", "event: a\nevent: response.output_text.delta\ndata: {\"delta\":\"z\"}\n\n", {"delta z"}},
      {"comments, ids and retry lines are passed over",
       ": comment\nid: 7\nretry: 10\nevent: response.output_text.delta\ndata: {\"delta\":\"c\"}\n\n",
       {"delta c"}},
      {"blanks around event and data are trimmed",
       "event:   response.output_text.delta  \ndata:   {\"delta\":\"d\"}  \n\n",
       {"delta d"}},
      {"a block of comments only is a keep-alive", ": ping\n\n" + kDeltaA, {"delta a"}},
      {"a block with an event line and no data is a keep-alive", "event: response.created\n\n" + kDeltaA, {"delta a"}},
      {"without an event line the type is message", "data: {\"type\":\"response.output_text.delta\",\"delta\":\"m\"}\n\n",
       {R"(other message {"type":"response.output_text.delta","delta":"m"})"}},
      {"[DONE] right after data:", "data:[DONE]\n\n", {"done"}},
      {"[DONE] between blanks", "data:   [DONE]  \n\n", {"done"}},
      {"[DONE] ends the block at once", "data: [DONE]\ndata: {\n\n", {"done"}},
      {"bytes without a closing blank line stay buffered", kDeltaA + "data: {\"delta\":\"x\"}\n", {"delta a"}},
      {"a payload its type cannot decode",
       "event: response.output_text.delta\ndata: {\n\n" + kDeltaA,
       {"error SSE parsing error: Failed to parse response.output_text.delta event: EOF while parsing an object at "
        "line 1 column 1",
        "delta a"}},
      {"a block that is not UTF-8 is lost and the stream goes on",
       "event: x\ndata: \xff\n\n" + kDeltaA,
       {"error SSE parsing error: Invalid UTF-8 in SSE event: invalid utf-8 sequence of 1 bytes from index 15",
        "delta a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_all({c.body}), c.items);
    // Chunk boundaries never change what is framed, wherever they fall (inside "\r\n\r\n" too).
    EXPECT_EQ(bytewise(c.body), c.items);
  }
}

TEST(SseFraming, NativeRecoveryParsesMessageEventsByTheirOwnType) {
  const std::string body = "data: {\"type\":\"response.output_text.delta\",\"delta\":\"m\"}\n\n";
  EXPECT_THAT(frame_all({body}, true), ElementsAre("delta m"));
  EXPECT_THAT(frame_all({"event: response.output_item.added\ndata: {\"item\":{\"type\":\"function_call\"}}\n\n"}, true),
              ElementsAre("error SSE parsing error: invalid native tool identity"));
}

TEST(SseFraming, TheBufferHoldsTenMebibytesAtMost) {
  SseStream stream = SseStream::detached(false);
  const std::string half(kMaxBuffer / 2, 'x');
  ASSERT_TRUE(stream.push(half));
  ASSERT_TRUE(stream.push(half));  // exactly the bound
  EXPECT_EQ(stream.buffered(), kMaxBuffer);
  const auto refused = stream.push("y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "SSE parsing error: SSE buffer exceeded maximum size of 10485760 bytes");
  EXPECT_EQ(stream.buffered(), kMaxBuffer);  // the chunk was dropped, the buffer kept
  // Once framed, the bytes no longer count against the bound.
  SseStream other = SseStream::detached(false);
  const std::string block = "data: " + std::string(kMaxBuffer - 8, 'a') + "\n\n";
  ASSERT_EQ(block.size(), kMaxBuffer);
  ASSERT_TRUE(other.push(block));
  ASSERT_TRUE(other.parse_buffered_event().has_value());
  EXPECT_TRUE(other.push(kDeltaA));
}

TEST(SseTally, CountsWhatArrivedAndLogsOnce) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  (void)log.take();
  {
    SseStream stream = SseStream::detached(false);
    const std::string a = "event: a.delta\ndata: 12\n\n";
    const std::string b = "event: b\ndata: 1234\n\n";
    frame_all(stream, {": ping\n\n", a, b, b, "data: [DONE]\n\n", b});
    const Tally& tally = stream.tally();
    EXPECT_EQ(tally.events, 4u);
    EXPECT_EQ(tally.keepalives, 1u);
    EXPECT_EQ(tally.data_bytes, 2u + 4u * 3);
    EXPECT_TRUE(tally.finished);
    EXPECT_TRUE(tally.last_output.has_value());
    EXPECT_THAT(tally.fields(tally.started), ::testing::EndsWith("kinds=b=3,a.delta=1"));
  }  // dropped after "[DONE]": nothing more is written
  std::vector<orvex_testing::CapturedLine> closing;
  for (auto& line : log.take()) {
    if (line.target == kLogTarget && line.text.starts_with("SSE stream")) closing.push_back(std::move(line));
  }
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].level, orvex_log::Level::debug);
  EXPECT_THAT(closing[0].text, StartsWith("SSE stream done events=3 keepalives=1 data_bytes=10 ms="));
  EXPECT_THAT(closing[0].text, HasSubstr(" kinds=b=2,a.delta=1"));

  { SseStream dropped = SseStream::detached(false); }
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::info);
  EXPECT_EQ(lines[0].text, "SSE stream dropped events=0 keepalives=0 data_bytes=0 ms=0 kinds=");
}

TEST(SseStreamCut, TextsOfABrokenAndATimedOutBody) {
  Tally tally(std::chrono::steady_clock::now());
  tally.events = 12;
  const error::ApiError cut = stream_cut(orvex_http::Error{orvex_http::Error::Kind::other, "Recv failure", 104}, tally);
  const auto* broken = cut.get<error::api::StreamCut>();
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(broken->timed_out);
  EXPECT_EQ(broken->events, 12u);
  EXPECT_EQ(broken->detail, "the connection closed mid-reply (Recv failure)");
  const error::ApiError late = stream_cut(orvex_http::Error{orvex_http::Error::Kind::timeout, "too slow", 0}, tally);
  EXPECT_TRUE(late.get<error::api::StreamCut>()->timed_out);
  EXPECT_THAT(late.to_string(), ::testing::MatchesRegex(
                                    "the reply was cut off after [0-9]+ ms and 12 events: the server sent nothing for "
                                    "longer than the read timeout"));
}

// The framer over a real body.
class ResponseStreamTest : public ::testing::Test {
 protected:
  // Every item of the stream made from the reply to one GET.
  std::vector<std::string> read_all(std::chrono::seconds read_timeout = 0s) {
    return orvex_engine::block_on(engine_, [](orvex_http::Response response) -> orvex_engine::Task<std::vector<std::string>> {
      std::vector<std::string> seen;
      auto head = co_await response.head();
      if (!head) co_return std::vector<std::string>{"no head: " + head.error().text};
      ResponseStream stream(SseStream::from_response_policy(std::move(response), false));
      while (std::optional<Item> item = co_await stream.next()) seen.push_back(describe(*item));
      EXPECT_TRUE(stream.ended);
      co_return seen;
    }(client_.send({.url = server_.url("/responses"), .read_timeout = read_timeout})));
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  orvex_http::Client client_ = *orvex_http::Client::create();
};

TEST_F(ResponseStreamTest, ReadsOnAfterDoneUntilTheBodyEnds) {
  using orvex_testing::Step;
  server_.reply({.steps = {Step::write(kDeltaA), Step::write("data: [DONE]\n\n"), Step::write(kDeltaB),
                           Step::write("data: {\"delta\":\"lost\"}\n")},
                 .framing = orvex_testing::Reply::Framing::chunked});
  EXPECT_THAT(read_all(), ElementsAre("delta a", "done", "delta b"));
}

TEST_F(ResponseStreamTest, ABodyThatBreaksOffIsACut) {
  using orvex_testing::Step;
  server_.reply({.steps = {Step::write(kDeltaA), Step::reset()}, .content_length = 100000});
  const std::vector<std::string> seen = read_all();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "delta a");
  EXPECT_THAT(seen[1], ::testing::MatchesRegex("error the reply was cut off after [0-9]+ ms and 1 events: the "
                                               "connection closed mid-reply \\(.+\\)"));
}

TEST_F(ResponseStreamTest, ABodyThatStallsPastTheReadTimeOutIsACutThatTimedOut) {
  using orvex_testing::Step;
  orvex_testing::Gate gate;
  server_.reply({.steps = {Step::write(kDeltaA), Step::wait(gate)}, .content_length = 100000});
  const std::vector<std::string> seen = read_all(1s);
  gate.open();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[1], HasSubstr("1 events: the server sent nothing for longer than the read timeout"));
}

}  // namespace
}  // namespace orvex_codex_client::streaming
