// The Gemini reply decoder, fed lines directly and again as a real reply sent one byte per chunk
// from 127.0.0.1; how the reply stream ends on read errors, cancellation and the body's end; and
// what an undecodable event leaves in the log.
#include "libs/agent/provider/orvexcode-provider/google_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/tests/google_fixture.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"
#include "libs/testing/captured_log.h"

namespace orvexcode_provider::google {
namespace {

using orvex_testing::Reply;
using orvex_testing::Step;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_gemini::GeminiTest;
using testing_gemini::kKey;
using testing_items::describe;

std::string text_event(std::string_view text) {
  return fmt::format(R"(data: {{"candidates":[{{"content":{{"role":"model","parts":[{{"text":"{}"}}]}}}}]}})", text);
}

struct DecodeCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> want;
};

const std::vector<DecodeCase>& decode_cases() {
  static const std::vector<DecodeCase> cases = {
      {"texts, then a stop with usage",
       {text_event("Hel"), "", text_event("lo"), "",
        R"(data: {"candidates":[{"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":7,"candidatesTokenCount":2,"totalTokenCount":9}})"},
       {"text start", "text Hel", "text lo", "text end",
        "finish stop usage in 7 out 2 cached 0 reasoning 0 reported --r"}},
      {"function calls are numbered through the stream; no args is an empty object",
       {R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"read","args":{"b":1,"a":[true,null]}}}]}}]})",
        R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"now"}}]}}]})"},
       {"tool start [call_0] read", R"(tool [call_0] read {"b":1,"a":[true,null]})", "tool start [call_1] now",
        "tool [call_1] now {}"}},
      {"a part with text and a call gives the text first",
       {R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{}},"text":"x"}]}}]})"},
       {"text start", "text x", "tool start [call_0] f", "tool [call_0] f {}"}},
      {"max tokens without usage and without text",
       {R"(data: {"candidates":[{"finishReason":"MAX_TOKENS"}]})"},
       {"finish max_tokens"}},
      {"safety and unknown reasons",
       {R"(data: {"candidates":[{"finishReason":"SAFETY"},{"finishReason":"RECITATION"}]})"},
       {"finish content_filter", "finish stop"}},
      {"two finishing candidates after text close the text once",
       {R"(data: {"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":"STOP"},{"content":{"parts":[{"text":"b"}]},"finishReason":"STOP"}]})"},
       {"text start", "text a", "text end", "finish stop", "text start", "text b", "text end", "finish stop"}},
      {"markers, blanks, comments and event lines yield nothing",
       {"data: [DONE]", "", "   ", ": keep-alive", "event: message", "data: ", "id: 4"},
       {}},
      {"data: without its space is read whole and skipped",
       {R"(data:{"candidates":[{"finishReason":"STOP"}]})", text_event("after")},
       {"text start", "text after"}},
      {"a bare JSON line is an event", {R"({"candidates":[{"finishReason":"STOP"}]})"}, {"finish stop"}},
      {"an empty text opens the text", {text_event("")}, {"text start", "text "}},
      {"a call without a name skips its whole event",
       {R"(data: {"candidates":[{"content":{"parts":[{"text":"lost"},{"functionCall":{"args":{}}}]}}]})",
        R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"g"}}]}}]})"},
       {"tool start [call_0] g", "tool [call_0] g {}"}},
      {"usage without a finish is not kept",
       {R"(data: {"usageMetadata":{"promptTokenCount":3}})", R"(data: {"candidates":[{"finishReason":"STOP"}]})"},
       {"finish stop"}},
      {"a usage count beyond 32 bits skips the event",
       {R"(data: {"candidates":[{"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":4294967296}})"},
       {}},
      {"usage with absent counts is reported as zero",
       {R"(data: {"candidates":[{"finishReason":"STOP"}],"usageMetadata":{}})"},
       {"finish stop usage in 0 out 0 cached 0 reasoning 0 reported --r"}},
      {"unknown members and a null content are ignored",
       {R"(data: {"candidates":[{"content":null,"index":0,"safetyRatings":[]}],"modelVersion":"x"})",
        R"(data: {"candidates":[{"content":{"role":"model"},"finishReason":"STOP"}]})"},
       {"finish stop"}},
      {"the end of the body makes up no closing items", {text_event("cut")}, {"text start", "text cut"}},
  };
  return cases;
}

TEST(GeminiStreamDecoderTest, LinesToItems) {
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    GeminiStreamDecoder decoder;
    std::vector<std::string> got;
    for (const std::string& line : c.lines) {
      for (const StreamChunk& chunk : decoder.line(line)) got.push_back(describe(chunk));
    }
    EXPECT_EQ(got, c.want);
  }
}

class GeminiStreamTest : public GeminiTest {};

// The same lines as a reply, one byte per chunk, lines ended with CR LF.
TEST_F(GeminiStreamTest, OneByteChunksGiveTheSameItems) {
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps;
    for (const std::string& line : c.lines) {
      for (const char byte : line + "\r\n") steps.push_back(Step::write(std::string(1, byte)));
    }
    server_.reply({.headers = {{"Content-Type", "text/event-stream"}},
                   .steps = std::move(steps),
                   .framing = Reply::Framing::chunked});
    EXPECT_EQ(items(made()), c.want);
  }
}

TEST_F(GeminiStreamTest, AReadErrorIsOneIoItemAndTheEnd) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> want;
  };
  const std::string before = text_event("a") + "\n";
  const Case cases[] = {
      {"a line that is not UTF-8",
       {Step::write(before), Step::write("data: \xff\xfe\n"), Step::write(before)},
       {"text start", "text a", "error IO error: stream did not contain valid UTF-8"}},
      {"a line over 10 MiB",
       {Step::write(before), Step::write("data: " + std::string(std::size_t{10} << 20, 'x'))},
       {"text start", "text a", "error IO error: a line of the reply is longer than 10485760 bytes"}},
      {"a reset connection", {Step::write(before), Step::reset()}, {"text start", "text a", "error IO error: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply({.steps = c.steps, .framing = Reply::Framing::chunked});
    std::vector<std::string> got = items(made());
    // The HTTP client's own text follows "IO error: " for a reset: compare the start.
    if (!got.empty() && got.back().starts_with("error IO error: ") && c.want.back() == "error IO error: ") {
      got.back() = "error IO error: ";
    }
    EXPECT_EQ(got, c.want);
  }
}

// Cancelled before the first line, the stream is empty; cancelled while streaming, the next line
// that arrives is not decoded. Neither leaves an item behind.
TEST_F(GeminiStreamTest, CancellationEndsTheStreamSilently) {
  server_.reply(orvex_testing::sse_reply({orvex_testing::sse_event(text_event("x").substr(6))}));
  GenerateOptions options;
  options.cancel = orvex_engine::CancelToken::make();
  options.cancel->cancel();
  EXPECT_THAT(items(made(), options), IsEmpty());

  orvex_testing::Gate gate;
  server_.reply({.steps = {Step::write(text_event("a") + "\n"), Step::wait(gate),
                           Step::write(R"(data: {"candidates":[{"finishReason":"STOP"}]})"
                                       "\n")},
                 .framing = Reply::Framing::chunked});
  GenerateOptions streaming;
  streaming.cancel = orvex_engine::CancelToken::make();
  orvex_engine::CancelToken token = *streaming.cancel;
  EXPECT_THAT(items(made(), streaming,
                    [&](const std::vector<std::string>& seen) {
                      if (seen.size() < 2) return;
                      token.cancel();
                      gate.open();
                    }),
              ElementsAre("text start", "text a"));
}

// An undecodable event is logged with the reader's error and the payload's length, never with
// the payload itself.
TEST(GeminiStreamDecoderTest, LogsAnUndecodableEventByItsLength) {
  auto& log = orvex_testing::captured_log();
  log.take();
  GeminiStreamDecoder decoder({std::string(kKey)});
  EXPECT_THAT(decoder.line("data: {secret-payload"), IsEmpty());
  EXPECT_THAT(decoder.line(fmt::format(R"(data: {{"usageMetadata":{{"promptTokenCount":"{}"}}}})", kKey)), IsEmpty());
  std::vector<std::string> texts;
  for (const auto& line : log.take()) {
    if (line.target == kLogTarget) texts.push_back(line.text);
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts[0], HasSubstr("Failed to parse Gemini chunk"));
  EXPECT_THAT(texts[0], HasSubstr("data_len=15"));
  EXPECT_THAT(texts[0], Not(HasSubstr("secret")));
  EXPECT_THAT(texts[1], Not(HasSubstr(kKey)));
  EXPECT_THAT(texts[1], HasSubstr("[redacted key]"));
}

}  // namespace
}  // namespace orvexcode_provider::google
