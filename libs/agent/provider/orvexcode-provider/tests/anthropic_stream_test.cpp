// Reading the Anthropic event stream: cutting events out of the text, what each event makes, the
// byte buffer with its UTF-8 decoding and its size limit, and the reply stream against a real
// server on 127.0.0.1 (whole and one byte per write), with its read errors, cancellation, the
// read time-out and the watch over a native route.
#include "libs/agent/provider/orvexcode-provider/anthropic_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "libs/agent/provider/orvexcode-provider/anthropic.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_suspend_source.h"
#include "libs/testing/scripted_server.h"

namespace orvexcode_provider::anthropic {
namespace {

using namespace std::chrono_literals;
using orvex_testing::Reply;
using orvex_testing::Step;
using orvex_testing::sse_event;
using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace item = orvexcode_message::stream::stream_chunk;

// Stream items as short texts; tool-call fragments and the whole usage of a finish spelled out.
std::string describe(const StreamChunk& chunk) {
  if (const auto* delta = std::get_if<item::ToolCallDelta>(&chunk)) {
    return fmt::format("tool delta [{}] {}", delta->id, delta->delta);
  }
  if (const auto* finish = std::get_if<item::Finish>(&chunk)) {
    const auto& u = finish->usage;
    return fmt::format("finish {} in {} out {} read {} write {}{}",
                       orvex_json::to_value(finish->reason).as_string(), u.input_tokens, u.output_tokens,
                       u.cache_read_tokens, u.cache_write_tokens, u.reported ? " reported" : "");
  }
  return testing_items::describe(chunk);
}

std::string describe(const StreamItem& got) { return got ? describe(*got) : "error " + got.error().to_string(); }

// The events of a reply in order, each made by one `sse_event`.
std::string events(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  std::string body;
  for (const auto& [name, data] : list) body += sse_event(name, data);
  return body;
}

// A complete reply: text, a tool call in two fragments, and the message delta.
const std::string kReply = events({
    {"message_start", R"({"type":"message_start","message":{"id":"msg_1"}})"},
    {"content_block_start", R"({"index":0,"content_block":{"type":"text","text":""}})"},
    {"ping", R"({"type":"ping"})"},
    {"content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"Grüße 🙂"}})"},
    {"content_block_stop", R"({"index":0})"},
    {"content_block_start", R"({"index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"read"}})"},
    {"content_block_delta", R"({"index":1,"delta":{"type":"input_json_delta","partial_json":"{\"path\":"}})"},
    {"content_block_delta", R"({"index":1,"delta":{"type":"input_json_delta","partial_json":"\"a.txt\"}"}})"},
    {"content_block_stop", R"({"index":1})"},
    {"message_delta", R"({"delta":{"stop_reason":"tool_use"},"usage":{"input_tokens":10,"output_tokens":3}})"},
    {"message_stop", R"({"type":"message_stop"})"},
});
const std::vector<std::string> kReplyItems = {
    "text start",       "text Grüße 🙂",  "text end", "tool start [toolu_1] read", R"(tool delta [toolu_1] {"path":)",
    R"(tool delta [toolu_1] "a.txt"})", R"(tool [toolu_1] read {"path":"a.txt"})",
    "finish tool_use in 10 out 3 read 0 write 0 reported",
};

TEST(AnthropicEventsTest, EventsAreCutFromTheFrontOfTheText) {
  struct Case {
    const char* name;
    std::string buffer;
    std::vector<SseEvent> want;
    std::string left;
  };
  const Case cases[] = {
      {"two events", "event: ping\ndata: {}\n\nevent: a\ndata: 1\n\n", {{"ping", "{}"}, {"a", "1"}}, ""},
      {"a comment block is passed over", ": keep-alive\n\nevent: a\ndata: 1\n\n", {{"a", "1"}}, ""},
      {"carriage returns", "event: a\r\ndata: 1\r\n\r\nevent: b\r\n\n", {{"a", "1"}, {"b", ""}}, ""},
      {"the second data line counts", "data: 1\ndata: 2\n\n", {{"", "2"}}, ""},
      {"fields without the blank are no fields", "data:1\nevent:a\nid: 7\n\nevent: b\n\n", {{"b", ""}}, ""},
      {"an unfinished block stays", "event: a\ndata: 1\n\nevent: b\ndata: 2\n", {{"a", "1"}}, "event: b\ndata: 2\n"},
      {"a lone carriage return after a line feed is no blank line yet", "data: 1\n\r", {}, "data: 1\n\r"},
      {"an empty name is a name", "event: \n\n", {{"", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.buffer;
    std::vector<SseEvent> got;
    while (auto event = extract_sse_event(buffer)) got.push_back(std::move(*event));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(buffer, c.left);
  }
}

TEST(AnthropicEventsTest, WhatEachEventMakes) {
  struct Case {
    const char* name;
    std::vector<SseEvent> events;
    std::vector<std::string> want;  // one entry per event: "nothing", an item, or "error <text>"
  };
  const Case cases[] = {
      {"blocks of text and thinking both end with a text end",
       {{"content_block_start", R"({"content_block":{"type":"thinking"}})"},
        {"content_block_delta", R"({"delta":{"type":"thinking_delta","thinking":"hm"}})"},
        {"content_block_stop", "{}"},
        {"content_block_start", R"({"content_block":{"type":"text"}})"},
        {"content_block_delta", R"({"delta":{"type":"text_delta"}})"},
        {"content_block_stop", ""}},
       {"reasoning start", "reasoning hm", "text end", "text start", "text ", "text end"}},
      {"a tool call without fragments has empty arguments; a missing id is empty",
       {{"content_block_start", R"({"content_block":{"type":"tool_use","name":"ls"}})"},
        {"content_block_stop", "{}"}},
       {"tool start [] ls", "tool [] ls "}},
      {"a second tool start replaces the first and empties its arguments",
       {{"content_block_start", R"({"content_block":{"type":"tool_use","id":"a","name":"x"}})"},
        {"content_block_delta", R"({"delta":{"type":"input_json_delta","partial_json":"{\"q\""}})"},
        {"content_block_start", R"({"content_block":{"type":"tool_use","id":"b","name":"y"}})"},
        {"content_block_delta", R"({"delta":{"type":"input_json_delta","partial_json":"{}"}})"},
        {"content_block_stop", "{}"}},
       {"tool start [a] x", R"(tool delta [a] {"q")", "tool start [b] y", "tool delta [b] {}", "tool [b] y {}"}},
      {"fragments outside a tool call, other block and delta types, a block index far past any limit",
       {{"content_block_delta", R"({"delta":{"type":"input_json_delta","partial_json":"{"}})"},
        {"content_block_start", R"({"index":18446744073709551615,"content_block":{"type":"server_tool_use"}})"},
        {"content_block_delta", R"({"index":99999999999,"delta":{"type":"signature_delta","signature":"s"}})"}},
       {"nothing", "nothing", "nothing"}},
      {"events that make nothing, whatever their data",
       {{"ping", "not json"}, {"message_start", ""}, {"message_stop", "{"}, {"mystery", "{}"}, {"", "{}"}},
       {"nothing", "nothing", "nothing", "nothing", "nothing"}},
      {"usage adds the cached input; stop reasons",
       {{"message_delta",
         R"({"delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":10,"output_tokens":4,)"
         R"("cache_read_input_tokens":5,"cache_creation_input_tokens":2}})"},
        {"message_delta", R"({"delta":{"stop_reason":"stop_sequence"},"usage":{}})"},
        {"message_delta", R"({"delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":null}})"},
        {"message_delta", R"({"delta":{"stop_reason":"refusal"},"usage":{}})"},
        {"message_delta", R"({"delta":{},"usage":{}})"}},
       {"finish end_turn in 17 out 4 read 5 write 2 reported", "finish stop in 0 out 0 read 0 write 0 reported",
        "finish max_tokens in 0 out 0 read 0 write 0 reported", "finish other in 0 out 0 read 0 write 0 reported",
        "finish other in 0 out 0 read 0 write 0 reported"}},
      {"the input sum stays at the largest count",
       {{"message_delta",
         R"({"delta":{},"usage":{"input_tokens":4294967295,"cache_read_input_tokens":4294967295,)"
         R"("cache_creation_input_tokens":1}})"}},
       {"finish other in 4294967295 out 0 read 4294967295 write 1 reported"}},
      {"an error event",
       {{"error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"}},
       {"error Provider error: Overloaded"}},
      {"malformed data",
       {{"content_block_delta", "{"},
        {"content_block_start", R"({"content_block":{}})"},
        {"message_delta", R"({"delta":{}})"},
        {"message_delta", R"({"delta":{},"usage":{"output_tokens":4294967296}})"},
        {"error", R"({"error":"boom"})"}},
       {"error JSON error: EOF while parsing an object at line 1 column 1",
        "error JSON error: missing field `type` at line 1 column 19",
        "error JSON error: missing field `usage` at line 1 column 12",
        "error JSON error: invalid value: integer `4294967296`, expected u32 at line 1 column 47",
        "error JSON error: invalid type: string \"boom\", expected struct ErrorContent at line 1 column 15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenToolCall call;
    std::vector<std::string> got;
    for (const SseEvent& event : c.events) {
      ParsedEvent parsed = parse_sse_event(event, call);
      got.push_back(!parsed ? "error " + parsed.error().to_string() : *parsed ? describe(**parsed) : "nothing");
    }
    EXPECT_EQ(got, c.want);
  }
}

// The events the buffer gives for `pieces` fed in order, or "error <text>" where it refuses.
std::vector<std::string> cut(const std::vector<std::string>& pieces) {
  SseBuffer buffer;
  std::vector<std::string> got;
  for (const std::string& piece : pieces) {
    buffer.feed(piece);
    for (;;) {
      auto next = buffer.next();
      if (!next) {
        got.push_back("error " + next.error());
        return got;
      }
      if (!*next) break;
      got.push_back(fmt::format("{}|{}", (*next)->event, (*next)->data));
    }
  }
  return got;
}

std::vector<std::string> bytes_of(std::string_view text) {
  std::vector<std::string> pieces;
  for (const char c : text) pieces.emplace_back(1, c);
  return pieces;
}

TEST(AnthropicEventsTest, TheBufferDecodesOneUtf8StreamAcrossPieces) {
  // "é" split between pieces, "🙂" fed byte by byte: each appears once, whole.
  EXPECT_THAT(cut({"data: caf\xC3", "\xA9\n\n"}), ElementsAre("|café"));
  EXPECT_THAT(cut(bytes_of("data: \xF0\x9F\x99\x82!\n\n")), ElementsAre("|🙂!"));
  // Invalid bytes, and a character cut short by what follows it, become U+FFFD.
  EXPECT_THAT(cut({"data: a\xFF", "b\xE2\x82", "c\n\n"}), ElementsAre("|a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"));
  // A blank line split as "\n" | "\r" | "\n".
  EXPECT_THAT(cut({"event: a\n", "\r", "\nevent: b\n\n"}), ElementsAre("a|", "b|"));
  EXPECT_EQ(cut(bytes_of(kReply)), cut({kReply}));
}

// The same text fed in pieces of every size from one byte to past the short pieces' limit gives
// the events it gives fed whole: blank lines of both kinds split at every place, line feeds at a
// piece's end, characters of two to four bytes and invalid bytes at every offset, comments and
// stray fields, lines longer than a short piece.
TEST(AnthropicEventsTest, EveryPieceSizeCutsTheSameEvents) {
  const std::string text = std::string(kReply) +
                           ": a comment\n\nid: 7\n\n"
                           "event: a\r\ndata: {\"t\":\"caf\xC3\xA9 \xF0\x9F\x99\x82 \xE2\x82\xAC\"}\r\n\r\n"
                           "event: b\ndata: x\xFFy\xE2\x82z\n\n"
                           "data: " + std::string(100, 'q') + "\n\n"
                           "event: c\n\n\n\nevent: d\n\r\n";
  const std::vector<std::string> whole = cut({text});
  ASSERT_EQ(whole.size(), 16u);
  for (std::size_t size = 1; size <= 80; ++size) {
    SCOPED_TRACE(size);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
    EXPECT_EQ(cut(pieces), whole);
  }
}

TEST(AnthropicEventsTest, ABlockPastTenMebibytesIsRefused) {
  const std::string refused = "error an event of the reply is longer than 10485760 bytes";
  const std::string at_limit = "data: " + std::string(kMaxEventBlock - 6, 'x');
  EXPECT_EQ(cut({at_limit + "\n\n"}).size(), 1u);
  // Whole but one byte too long, and unfinished past the limit and the blank line's first bytes.
  EXPECT_THAT(cut({at_limit + "y\n\n"}), ElementsAre(refused));
  EXPECT_THAT(cut({at_limit, "\n\r"}), ElementsAre());
  EXPECT_THAT(cut({at_limit, "\n\rz"}), ElementsAre(refused));
  // Short pieces after the limit: still none while the blank line may yet follow, then refused.
  EXPECT_THAT(cut({at_limit, "zz"}), ElementsAre());
  EXPECT_THAT(cut({at_limit, "z", "zz"}), ElementsAre(refused));
  // What is cut is let go: the buffer holds one event plus one piece at most.
  SseBuffer buffer;
  for (int i = 0; i < 1000; ++i) {
    buffer.feed(sse_event("content_block_delta", R"({"delta":{"type":"text_delta","text":"chunk"}})"));
    ASSERT_TRUE(buffer.next().value().has_value());
  }
  EXPECT_EQ(buffer.held(), 0u);
}

// `text` cut into pieces of `size` bytes.
std::vector<std::string> in_pieces(std::string_view text, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += size) pieces.emplace_back(text.substr(at, size));
  return pieces;
}

// Each item's size and first bytes: what a failure prints instead of blocks of mebibytes.
std::vector<std::string> summary(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& each : items) out.push_back(fmt::format("{} bytes: {}", each.size(), each.substr(0, 60)));
  return out;
}

// Invalid bytes count at the length of their replacements, however the block arrives and
// wherever in it they are: the limit holds for the text as it is cut, and bytes replaced while
// the block is still open come out as they do in a short block.
TEST(AnthropicEventsTest, LongBlocksAreMeasuredWithTheirReplacements) {
  const std::string refused = "error an event of the reply is longer than 10485760 bytes";
  const std::string replacement = "\xEF\xBF\xBD";
  auto repeated = [](std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
  };
  // Five mebibytes of invalid bytes: fifteen once replaced.
  const std::string tripled = "data: " + std::string(kMaxEventBlock / 2, '\xFF');
  // Invalid bytes whose replacements just fit.
  const std::size_t fitting = (kMaxEventBlock - 6) / 3;
  const std::string fits = "data: " + std::string(fitting, '\xFF');
  // Characters of three bytes up to the limit, split between pieces of 4 KiB.
  const std::size_t euros = (kMaxEventBlock - 6) / 3;
  const std::string valid = "data: " + repeated("\xE2\x82\xAC", euros);
  // Invalid bytes and a split character early in a block of four mebibytes, and then more text.
  const std::string open_head = "data: " + std::string(std::size_t{1} << 20, 'x');
  const std::string open_tail = std::string(std::size_t{3} << 20, 'y');
  const std::string open = open_head + "\xE2\x82" + "a\xFF" + "\xE2\x82\xAC" + open_tail;
  const std::string open_data =
      open_head.substr(6) + replacement + "a" + replacement + "\xE2\x82\xAC" + open_tail;
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"tripled past the limit, unfinished, whole", {tripled}, {refused}},
      {"tripled past the limit, unfinished, in pieces", in_pieces(tripled, 4 << 10), {refused}},
      {"tripled past the limit, complete", {tripled + "\n\n"}, {refused}},
      {"tripled past the limit, in short pieces", in_pieces(tripled + "\n\n", 48), {refused}},
      {"replacements that fit, whole", {fits + "\n\n"}, {"|" + repeated(replacement, fitting)}},
      {"replacements that fit, in pieces", in_pieces(fits + "\n\n", 4 << 10), {"|" + repeated(replacement, fitting)}},
      {"valid characters at the limit, in pieces", in_pieces(valid + "\n\n", 4 << 10), {"|" + valid.substr(6)}},
      {"replaced while open, in pieces", in_pieces(open + "\n\nevent: b\n\n", 4 << 10), {"|" + open_data, "b|"}},
      {"replaced while open, in short pieces", in_pieces(open + "\n\nevent: b\n\n", 40), {"|" + open_data, "b|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> got = cut(c.pieces);
    EXPECT_EQ(summary(got), summary(c.want));
    EXPECT_TRUE(got == c.want);
  }
}

// Every item of one call: "failed <text>" when generate fails, "error <text>" for an error item.
orvex_engine::Task<std::vector<std::string>> collect(SharedLanguageModel adapter, GenerateOptions options) {
  std::vector<std::string> seen;
  std::vector<Message> conversation{Message::user("hi")};
  auto stream = co_await adapter->generate(std::move(conversation), std::move(options));
  if (!stream) {
    seen.push_back("failed " + stream.error().to_string());
    co_return seen;
  }
  while (auto item = co_await (*stream)->next()) seen.push_back(describe(*item));
  co_return seen;
}

// The items of a reply whose token is cancelled after its first item; then `gate` lets the rest
// of the reply go.
orvex_engine::Task<std::vector<std::string>> cancel_after_first(SharedLanguageModel adapter, GenerateOptions options,
                                                                orvex_testing::Gate gate) {
  std::vector<std::string> seen;
  orvex_engine::CancelToken token = *options.cancel;
  std::vector<Message> conversation{Message::user("hi")};
  auto stream = co_await adapter->generate(std::move(conversation), std::move(options));
  if (!stream) co_return seen;
  while (auto item = co_await (*stream)->next()) {
    seen.push_back(describe(*item));
    if (seen.size() == 1) {
      token.cancel();
      gate.open();
    }
  }
  co_return seen;
}

// The items of a reply; once its first text has come, 600 s pass awake.
orvex_engine::Task<std::vector<std::string>> stall_after_first_text(
    SharedLanguageModel adapter, std::shared_ptr<orvex_testing::FakeSuspendSource> clocks) {
  std::vector<std::string> seen;
  std::vector<Message> conversation{Message::user("hi")};
  auto stream = co_await adapter->generate(std::move(conversation), {});
  if (!stream) co_return seen;
  while (auto item = co_await (*stream)->next()) {
    seen.push_back(describe(*item));
    if (seen.back() == "text a") {
      clocks->advance_awake(600s);
      clocks->advance_continuous(600s);
    }
  }
  co_return seen;
}

class AnthropicReplyTest : public ::testing::Test {
 protected:
  std::shared_ptr<AnthropicProvider> made(bool native = false, Tuning tuning = {}) {
    ModelInfo model;
    model.id = "claude-sonnet-4-5";
    model.limit.output = 1024;
    if (!tuning.clocks) tuning.clocks = clocks_;
    auto built = native ? AnthropicProvider::native("sk-ant-test-key-0123456789", server_.url(""), model, tuning)
                        : AnthropicProvider::with_base_url("sk-ant-test-key-0123456789", server_.url(""), model,
                                                           tuning);
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? *built : nullptr;
  }

  std::vector<std::string> items(SharedLanguageModel adapter, GenerateOptions options = {}) {
    return orvex_engine::block_on(engine_, collect(std::move(adapter), std::move(options)));
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  std::shared_ptr<orvex_testing::FakeSuspendSource> clocks_ = std::make_shared<orvex_testing::FakeSuspendSource>();
};

TEST_F(AnthropicReplyTest, RepliesReadWholeAndOneBytePerWrite) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;
  };
  std::string crlf;
  for (const char c : kReply) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Case cases[] = {
      {"a full reply", kReply, kReplyItems},
      {"the same with carriage returns", crlf, kReplyItems},
      {"a comment and a ping in one piece with a delta",
       ": keep-alive\n\n" + events({{"ping", "{}"}, {"content_block_delta", R"({"delta":{"type":"text_delta","text":"x"}})"}}),
       {"text x"}},
      {"no message delta: no finish, and an unfinished event is dropped",
       events({{"content_block_start", R"({"content_block":{"type":"text"}})"}, {"content_block_stop", "{}"}}) +
           "event: message_delta\ndata: {",
       {"text start", "text end"}},
      {"an error event ends the stream",
       events({{"error", R"({"error":{"message":"Overloaded"}})"},
               {"content_block_delta", R"({"delta":{"type":"text_delta","text":"x"}})"}}),
       {"error Provider error: Overloaded"}},
      {"malformed data ends the stream",
       events({{"content_block_start", "[]"}, {"content_block_delta", R"({"delta":{"type":"text_delta"}})"}}),
       {"error JSON error: invalid length 0, expected struct ContentBlockStart with 1 element at line 1 column 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool split : {false, true}) {
      SCOPED_TRACE(split ? "one byte per write" : "whole");
      Reply reply{.headers = {{"Content-Type", "text/event-stream"}}, .framing = Reply::Framing::chunked};
      for (const std::string& piece : split ? bytes_of(c.body) : std::vector<std::string>{c.body}) {
        reply.steps.push_back(Step::write(piece));
      }
      server_.reply("POST", "/v1/messages", std::move(reply));
      EXPECT_EQ(items(made()), c.want);
    }
  }
}

TEST_F(AnthropicReplyTest, ReadErrorsEndTheStream) {
  const std::string text = sse_event("content_block_delta", R"({"delta":{"type":"text_delta","text":"a"}})");
  server_.reply({.steps = {Step::write(text), Step::reset()}, .framing = Reply::Framing::chunked});
  auto got = items(made());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "text a");
  EXPECT_THAT(got[1], StartsWith("error Request failed: "));

  server_.reply({.steps = {Step::write("event: ping\ndata: " + std::string(kMaxEventBlock, 'x'))},
                 .framing = Reply::Framing::chunked});
  EXPECT_THAT(items(made()), ElementsAre("error Request failed: an event of the reply is longer than 10485760 bytes"));
}

// Off the native route the HTTP client's read time-out ends a reply that stops sending.
TEST_F(AnthropicReplyTest, AReplyThatStopsSendingTimesOut) {
  orvex_testing::Gate gate;
  const std::string text = sse_event("content_block_delta", R"({"delta":{"type":"text_delta","text":"a"}})");
  server_.reply({.steps = {Step::write(text), Step::wait(gate)}, .framing = Reply::Framing::chunked});
  auto got = items(made(false, {.clocks = nullptr, .read_timeout = 1s}));
  gate.open();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "text a");
  EXPECT_THAT(got[1], StartsWith("error Request failed: "));
}

TEST_F(AnthropicReplyTest, ANativeReplyThatStallsEnds) {
  orvex_testing::Gate gate;
  const std::string text = sse_event("content_block_delta", R"({"delta":{"type":"text_delta","text":"a"}})");
  server_.reply({.steps = {Step::write(text), Step::wait(gate)}, .framing = Reply::Framing::chunked});
  EXPECT_THAT(orvex_engine::block_on(engine_, stall_after_first_text(made(true), clocks_)),
              ElementsAre("text a", "error IO error: The connected stream stopped sending bytes"));
  gate.open();
}

// Cancelled before the reply: the only item is the cancellation. Cancelled while streaming: the
// events that arrive after it are not decoded, also those already in the same piece.
TEST_F(AnthropicReplyTest, CancellationIsReadBeforeEachPieceAndEachEvent) {
  server_.reply(orvex_testing::sse_reply({kReply}));
  GenerateOptions options;
  options.cancel = orvex_engine::CancelToken::make();
  options.cancel->cancel();
  EXPECT_THAT(items(made(), options), ElementsAre("error Operation cancelled"));

  const auto delta = [](std::string_view text) {
    return sse_event("content_block_delta", fmt::format(R"({{"delta":{{"type":"text_delta","text":"{}"}}}})", text));
  };
  for (const bool same_piece : {true, false}) {
    SCOPED_TRACE(same_piece ? "same piece" : "next piece");
    orvex_testing::Gate gate;
    std::vector<Step> steps = same_piece ? std::vector<Step>{Step::write(delta("a") + delta("b"))}
                                         : std::vector<Step>{Step::write(delta("a")), Step::wait(gate),
                                                             Step::write(delta("b"))};
    server_.reply({.steps = std::move(steps), .framing = Reply::Framing::chunked});
    GenerateOptions streaming;
    streaming.cancel = orvex_engine::CancelToken::make();
    EXPECT_THAT(orvex_engine::block_on(engine_, cancel_after_first(made(), std::move(streaming), gate)),
                ElementsAre("text a", "error Operation cancelled"));
  }
}

}  // namespace
}  // namespace orvexcode_provider::anthropic
