// Sorting event-stream lines and decoding streamed chat-completions chunks into stream items.
#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"
#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/write.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"
#include "libs/testing/captured_log.h"

namespace orvexcode_provider::chat_completion_wire {
namespace {

using orvexcode_message::stream::StreamChunk;
namespace item = orvexcode_message::stream::stream_chunk;
using testing_items::describe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;


// Every item of the lines and of the end, or "error <message>" for a failed end.
std::vector<std::string> decode(const std::vector<std::string>& lines, bool strict) {
  StreamDecoder decoder(strict);
  std::vector<std::string> seen;
  for (const std::string& line : lines) {
    for (const StreamChunk& chunk : decoder.line(line)) seen.push_back(describe(chunk));
  }
  auto ended = decoder.end();
  if (!ended) {
    const auto* invalid = ended.error().get<error::provider_error::InvalidResponse>();
    seen.push_back(invalid ? "error " + invalid->message : "other error " + ended.error().to_string());
    return seen;
  }
  for (const StreamChunk& chunk : *ended) seen.push_back(describe(chunk));
  return seen;
}

TEST(StreamDataTest, SortsLines) {
  struct Case {
    const char* line;
    std::optional<std::string_view> payload;
  };
  const std::vector<Case> cases = {
      {"data: [DONE]", std::nullopt},
      {"[DONE]", std::nullopt},
      {": keep-alive", std::nullopt},
      {"event: completion", std::nullopt},
      {"retry: 3000", std::nullopt},
      {"id: 7", std::nullopt},
      {"x-trace_id-2: abc", std::nullopt},
      {"id", std::nullopt},
      {"data", std::nullopt},
      {"event", std::nullopt},
      {"retry", std::nullopt},
      {"data:", std::nullopt},
      {"data:   \t", std::nullopt},
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {R"(data: {"choices":[]})", R"({"choices":[]})"},
      {R"(data:{"choices":[]}  )", R"({"choices":[]})"},
      {"\u3000 {\"choices\":[]} ", R"({"choices":[]})"},
      {"two words: x", "two words: x"},
      {":", std::nullopt},
      {"no colon at all", "no colon at all"},
      {"datum", "datum"},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_data(c.line), c.payload) << "line: " << c.line;
}

TEST(ResolvedProviderTest, TakesAPrintableNameFromTheRouting) {
  const std::string longest(128, 'p');
  struct Case {
    std::string metadata;
    std::optional<std::string> provider;
  };
  const std::vector<Case> cases = {
      {R"({"gateway":{"routing":{"finalProvider":"groq","resolvedProvider":"other"}}})", "groq"},
      {R"({"gateway":{"routing":{"resolvedProvider":"fireworks"}}})", "fireworks"},
      {R"({"gateway":{"routing":{"finalProvider":7,"resolvedProvider":"fireworks"}}})", std::nullopt},
      {R"({"gateway":{"routing":{"finalProvider":")" + longest + R"("}}})", longest},
      {R"({"gateway":{"routing":{"finalProvider":")" + longest + R"(p"}}})", std::nullopt},
      {R"({"gateway":{"routing":{"finalProvider":"two words"}}})", std::nullopt},
      {R"({"gateway":{"routing":{"finalProvider":"caf\u00e9"}}})", std::nullopt},
      {R"({"gateway":{"routing":{"finalProvider":""}}})", std::nullopt},
      {R"({"gateway":{"routing":["groq"]}})", std::nullopt},
      {R"({"gateway":"groq"})", std::nullopt},
      {R"({"routing":{"finalProvider":"groq"}})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved_provider(*orvex_json::read(c.metadata)), c.provider) << c.metadata;
}

std::string chunk(std::string_view delta, std::string_view finish = "null", std::string_view rest = "") {
  return fmt::format(R"(data: {{"choices":[{{"delta":{},"finish_reason":{}}}]{}}})", delta, finish, rest);
}

struct Fixture {
  const char* name;
  bool strict;
  std::vector<std::string> lines;
  std::vector<std::string> items;
};

TEST(StreamDecoderTest, Fixtures) {
  const std::string usage1 = R"(,"usage":{"prompt_tokens":1,"completion_tokens":2})";
  const std::string usage2 =
      R"(,"usage":{"prompt_tokens":10,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":3},)"
      R"("completion_tokens_details":{"reasoning_tokens":4}})";
  const std::string routed = R"(,"providerMetadata":{"gateway":{"routing":{"finalProvider":"groq"}}})";
  const std::string too_long =
      R"(,"providerMetadata":{"gateway":{"routing":{"finalProvider":")" + std::string(129, 'p') + R"("}}})";
  const std::vector<Fixture> fixtures = {
      {"reasoning, then text, then reasoning again",
       false,
       {": hello", "event: chunk", chunk(R"({"reasoning_content":"think"})"), chunk(R"({"content":"Hi"})"),
        chunk(R"({"reasoning":"more","content":""})"), chunk(R"({"content":" there"})", R"("stop")"),
        "data: [DONE]"},
       {"reasoning start", "reasoning think", "reasoning end", "text start", "text Hi", "reasoning start",
        "reasoning more", "reasoning end", "text  there", "text end", "finish end_turn"}},
      {"reasoning_content wins over reasoning; one chunk with reasoning and content",
       false,
       {chunk(R"({"reasoning_content":"a","reasoning":"b","content":"c"})", R"("length")")},
       {"reasoning start", "reasoning a", "reasoning end", "text start", "text c", "text end", "finish max_tokens"}},
      {"reasoning left open is closed at the end",
       false,
       {chunk(R"({"reasoning":"r"})", R"("stop")")},
       {"reasoning start", "reasoning r", "reasoning end", "finish end_turn"}},
      {"an empty tool-call list closes reasoning",
       false,
       {chunk(R"({"reasoning":"r"})"), chunk(R"({"tool_calls":[]})", R"("stop")")},
       {"reasoning start", "reasoning r", "reasoning end", "finish end_turn"}},
      {"tool calls at index 2, then 0: the gap is dropped, index order at the end",
       false,
       {chunk(R"({"tool_calls":[{"index":2,"id":"c2","function":{"name":"write","arguments":"{\"a\":"}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"id":"c0","function":{"name":"read","arguments":"{}"}}]})"),
        chunk(R"({"tool_calls":[{"index":2,"function":{"arguments":"1}"}},{"index":2,"function":{}}]})",
              R"("tool_calls")")},
       {"tool start [c2] write", "tool start [c0] read", "tool [c0] read {}", "tool [c2] write {\"a\":1}",
        "finish tool_use"}},
      {"a name before its id starts with an empty id; without an id no call",
       false,
       {chunk(R"({"tool_calls":[{"index":0,"function":{"name":"read"}}]})"),
        chunk(R"({"tool_calls":[{"index":1,"id":null,"function":{"name":"write"}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"id":"late","function":null}]})", R"("tool_calls")")},
       {"tool start [] read", "tool start [] write", "tool [late] read ", "finish tool_use"}},
      {"an unknown finish reason is end_turn when lenient",
       false,
       {chunk(R"({"content":"x"})", R"("weird")")},
       {"text start", "text x", "text end", "finish end_turn"}},
      {"an unknown finish reason is other when strict",
       true,
       {chunk(R"({"content":"x"})", R"("weird")")},
       {"text start", "text x", "text end", "finish other"}},
      {"the content filter", true, {chunk("{}", R"("content_filter")")}, {"finish content_filter"}},
      {"no finish reason, lenient",
       false,
       {chunk(R"({"content":"x"})")},
       {"text start", "text x", "text end", "finish end_turn"}},
      {"no finish reason, strict",
       true,
       {chunk(R"({"content":"x"})")},
       {"text start", "text x", "error stream ended without a completion reason"}},
      {"an empty body, lenient", false, {}, {}},
      {"an empty body, strict", true, {}, {"error stream ended without a completion reason"}},
      {"only the end marker, lenient", false, {"data: [DONE]", ""}, {}},
      {"the last of two usage objects, on a chunk without choices",
       false,
       {chunk(R"({"content":"x"})", "null", usage1), chunk("{}", R"("stop")"),
        std::string(R"(data: {"choices":[])") + usage2 + "}"},
       {"text start", "text x", "text end", "finish end_turn usage in 10 out 5 cached 3 reasoning 4 reported ior"}},
      {"usage with only the output count",
       false,
       {std::string(R"(data: {"usage":{"completion_tokens":7}})")},
       {"finish end_turn usage in 0 out 7 cached 0 reasoning 0 reported -or"}},
      {"an empty usage object is still a usage without counts",
       false,
       {std::string(R"({"usage":{}})")},
       {"finish end_turn usage in 0 out 0 cached 0 reasoning 0 reported ---"}},
      {"the resolved provider comes before the text end",
       false,
       {chunk(R"({"content":"x"})", R"("stop")", routed)},
       {"text start", "text x", "provider groq", "text end", "finish end_turn"}},
      {"a later finishing chunk without metadata clears the provider",
       false,
       {chunk("{}", R"("stop")", routed), chunk("{}", R"("stop")")},
       {"finish end_turn"}},
      {"metadata on a chunk without a finish reason is not read",
       false,
       {chunk("{}", R"("stop")", routed), chunk("{}", "null", too_long)},
       {"provider groq", "finish end_turn"}},
      {"a provider of 129 bytes is ignored", false, {chunk("{}", R"("stop")", too_long)}, {"finish end_turn"}},
      {"choices of one chunk feed one decoder in order",
       false,
       {R"(data: {"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"},"finish_reason":"stop"},{}]})"},
       {"text start", "text a", "text b", "text end", "finish end_turn"}},
      {"unreadable lines are tolerated after a chunk when lenient",
       false,
       {"data: {not json", chunk(R"({"content":"x"})", R"("stop")"), "two words: x",
        chunk(R"({"content":5})")},
       {"text start", "text x", "text end", "finish end_turn"}},
      {"unreadable lines fail a strict stream",
       true,
       {chunk(R"({"content":"x"})", R"("stop")"), "data: {not json"},
       {"text start", "text x", "error stream contained malformed completion data"}},
      {"only unreadable lines: not a chat-completions stream",
       false,
       {"<html>", "data: {\"error\":", ": comment", "[DONE]"},
       {"error the endpoint did not answer with an OpenAI-compatible stream; the first of 2 unreadable lines "
        "was: <html>"}},
      {"a delta without an index makes its line unreadable",
       false,
       {chunk(R"({"tool_calls":[{"id":"c","function":{"name":"read"}}]})"), chunk(R"({"content":"x"})")},
       {"text start", "text x", "text end", "finish end_turn"}},
      {"a tool-call index above 1023 makes its line unreadable",
       false,
       {chunk(R"({"tool_calls":[{"index":1024,"id":"c","function":{"name":"read"}}]})"),
        chunk(R"({"tool_calls":[{"index":4294967296,"id":"d","function":{"name":"read"}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"x"}},{"index":18446744073709551615}]})"),
        chunk(R"({"tool_calls":[{"index":1023,"id":"z","function":{"name":"last"}}]})", R"("tool_calls")")},
       {"tool start [z] last", "tool [z] last ", "finish tool_use"}},
      {"a tool-call index above 1023 fails a strict stream",
       true,
       {chunk(R"({"tool_calls":[{"index":1024,"id":"c","function":{"name":"read"}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"read"}}]})", R"("tool_calls")")},
       {"tool start [a] read", "error stream contained malformed completion data"}},
      {"strict: a call that never got an id fails the identity check",
       true,
       {chunk(R"({"tool_calls":[{"index":0,"function":{"name":"read"}}]})", R"("tool_calls")")},
       {"tool start [] read", "error invalid final tool identity"}},
      {"strict: an id used twice fails the identity check",
       true,
       {chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"a"}},)"
              R"({"index":1,"id":"c","function":{"name":"b"}}]})",
              R"("tool_calls")")},
       {"tool start [c] a", "tool start [c] b", "error duplicate final tool identity"}},
      {"strict: usable calls pass",
       true,
       {chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"a","arguments":"{}"}}]})", R"("tool_calls")")},
       {"tool start [c] a", "tool [c] a {}", "finish tool_use"}},
  };
  for (const Fixture& f : fixtures) EXPECT_EQ(decode(f.lines, f.strict), f.items) << f.name;
}

// A JSON string's contents: the text with its quotation marks and reverse solidi escaped.
std::string escaped(std::string_view text) {
  std::string quoted;
  orvex_json::write_string(quoted, text);
  return quoted.substr(1, quoted.size() - 2);
}

TEST(StreamDecoderTest, PiecesSplitAtEveryByteJoinUp) {
  // A delta is a JSON string and so carries whole characters: cuts inside an escape or inside a
  // multi-byte character are skipped.
  const std::string arguments = R"({"path":"/tmp/å b.txt","n":[1,2]})";
  const std::string text = "Grüße, 世界";
  const std::string quoted_arguments = escaped(arguments);
  for (std::size_t cut = 0; cut <= quoted_arguments.size(); ++cut) {
    const std::string head = quoted_arguments.substr(0, cut);
    const std::string tail = quoted_arguments.substr(cut);
    if (!orvex_json::read("\"" + head + "\"") || !orvex_json::read("\"" + tail + "\"")) continue;
    const std::vector<std::string> lines = {
        chunk(fmt::format(R"({{"tool_calls":[{{"index":0,"id":"c","function":{{"name":"edit","arguments":"{}"}}}}]}})",
                          head)),
        chunk(fmt::format(R"({{"tool_calls":[{{"index":0,"function":{{"arguments":"{}"}}}}]}})", tail),
              R"("tool_calls")")};
    EXPECT_THAT(decode(lines, true),
                ElementsAre("tool start [c] edit", "tool [c] edit " + arguments, "finish tool_use"))
        << "cut at " << cut;
  }
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    if (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;
    std::string joined;
    StreamDecoder decoder(false);
    for (const std::string& piece : {text.substr(0, cut), text.substr(cut)}) {
      for (const StreamChunk& got : decoder.line(chunk(fmt::format(R"({{"content":"{}"}})", piece)))) {
        if (const auto* delta = std::get_if<item::TextDelta>(&got)) joined += delta->delta;
      }
    }
    EXPECT_EQ(joined, text) << "cut at " << cut;
  }
}

TEST(StreamDecoderTest, LogsTheLengthOfAnUnreadablePayloadNeverItsText) {
  auto& log = orvex_testing::captured_log();
  log.take();
  for (const bool strict : {false, true}) {
    StreamDecoder decoder(strict);
    EXPECT_TRUE(decoder.line("data: {secret-token-123").empty());
    EXPECT_TRUE(decoder.line(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":5000}]}}]})").empty());
    EXPECT_EQ(decoder.unreadable_count(), 2u);
  }
  std::vector<std::string> texts;
  for (const auto& line : log.take()) {
    if (line.target == kLogTarget) texts.push_back(line.text);
  }
  ASSERT_EQ(texts.size(), 4u);
  for (const std::string& text : texts) EXPECT_THAT(text, Not(HasSubstr("secret"))) << text;
  EXPECT_THAT(texts[0], HasSubstr("Failed to parse chunk"));
  EXPECT_THAT(texts[0], HasSubstr("(17 bytes)"));
  EXPECT_THAT(texts[1], HasSubstr("tool call index 5000 is above 1023"));
  EXPECT_THAT(texts[2], HasSubstr("Malformed strict completion data"));
  EXPECT_THAT(texts[3], HasSubstr("Malformed strict completion data"));
}

TEST(StreamDecoderTest, KeepsTheFirst200CharactersOfTheFirstUnreadableLine) {
  std::string first;
  for (int i = 0; i < 250; ++i) first += "é";
  StreamDecoder decoder(false);
  decoder.line(first);
  decoder.line("second unreadable");
  auto ended = decoder.end();
  ASSERT_FALSE(ended.has_value());
  std::string kept;
  for (int i = 0; i < 200; ++i) kept += "é";
  EXPECT_EQ(ended.error().get<error::provider_error::InvalidResponse>()->message,
            "the endpoint did not answer with an OpenAI-compatible stream; the first of 2 unreadable lines was: " +
                kept);
}

}  // namespace
}  // namespace orvexcode_provider::chat_completion_wire
