// The OpenAI reply stream: a table of replies decoded line by line, and the same replies served by
// a real server one byte per write through the adapter; then how the stream ends on cancellation,
// a broken connection, a silent server and a stalled native reply.
#include "libs/agent/provider/orvexcode-provider/openai_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/openai.h"
#include "libs/agent/provider/orvexcode-provider/tests/collected_items.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/fake_suspend_source.h"
#include "libs/testing/scripted_server.h"

namespace orvexcode_provider::openai {
namespace {

using namespace std::chrono_literals;
using orvex_testing::Reply;
using orvex_testing::Step;
using testing_items::collect;
using testing_items::cancel_after;
using testing_items::describe;
using testing_items::stall_after;
using ::testing::ElementsAre;
using ::testing::StartsWith;

ModelInfo model() {
  ModelInfo info;
  info.id = "gpt-4o";
  info.provider_id = "openai";
  info.name = "GPT-4o";
  info.capabilities.tool_call = true;
  return info;
}

// One "data:" line of a chunk with one choice.
std::string choice(std::string_view delta, std::string_view finish = "null") {
  return fmt::format(R"(data: {{"choices":[{{"index":0,"delta":{},"finish_reason":{}}}]}})", delta, finish);
}

std::string call(std::string_view entries) { return choice(fmt::format(R"({{"tool_calls":[{}]}})", entries)); }

struct Case {
  const char* name;
  std::vector<std::string> lines;
  bool require_completion;
  std::vector<std::string> want;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"text in two pieces, then stop",
       {choice(R"({"role":"assistant","content":""})"), "", choice(R"({"content":"Hel"})"), "",
        choice(R"({"content":"lo"})"), choice("{}", R"("stop")"), "data: [DONE]"},
       false,
       {"text start", "text Hel", "text lo", "text end", "finish end_turn"}},
      {"the service's usual order gives two finishes, the second with the usage",
       {choice(R"({"content":"x"})"), choice("{}", R"("tool_calls")"),
        R"(data: {"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":3},"completion_tokens_details":{"reasoning_tokens":2}}})"},
       false,
       {"text start", "text x", "text end", "finish tool_use",
        "finish end_turn usage in 10 out 5 cached 3 reasoning 2 reported ior"}},
      {"usage-only chunk with one count: only that one is reported",
       {R"(data: {"choices":[],"usage":{"completion_tokens":5}})"},
       false,
       {"finish end_turn usage in 0 out 5 cached 0 reasoning 0 reported -or"}},
      {"usage beside a choice without a finish is dropped",
       {R"(data: {"choices":[{"delta":{"content":"a"}}],"usage":{"prompt_tokens":9}})", choice("{}", R"("length")")},
       false,
       {"text start", "text a", "text end", "finish max_tokens"}},
      {"finish reasons: function_call and unknown texts end the turn",
       {choice("{}", R"("function_call")"), choice("{}", R"("content_filter")"), choice("{}", R"("weird")"),
        choice("{}", R"("length")")},
       false,
       {"finish end_turn", "finish content_filter", "finish end_turn", "finish max_tokens"}},
      {"calls announced out of order come out by position, arguments joined",
       {call(R"({"index":1,"id":"call_b","function":{"name":"second","arguments":"{\"b\""}})"),
        call(R"({"index":0,"id":"call_a","function":{"name":"first","arguments":""}})"),
        call(R"({"index":1,"function":{"arguments":":1}"}})"), call(R"({"index":0,"function":{"arguments":"{}"}})"),
        choice("{}", R"("tool_calls")")},
       false,
       {"tool start [call_b] second", "tool start [call_a] first", "tool [call_a] first {}",
        R"(tool [call_b] second {"b":1})", "finish tool_use"}},
      {"a name before the id starts the call without one; the id comes later",
       {call(R"({"index":0,"function":{"name":"late"}})"), call(R"({"index":0,"id":"call_1"})"),
        choice("{}", R"("tool_calls")")},
       true,
       {"tool start [] late", "tool [call_1] late ", "finish tool_use"}},
      {"a call without an id is dropped without a word",
       {call(R"({"index":0,"function":{"name":"nameless","arguments":"{}"}})"), choice("{}", R"("tool_calls")")},
       false,
       {"tool start [] nameless", "finish tool_use"}},
      {"a call without an id fails a required completion, after the text end",
       {choice(R"({"content":"a"})"), call(R"({"index":0,"function":{"name":"nameless"}})"),
        choice("{}", R"("tool_calls")")},
       true,
       {"text start", "text a", "tool start [] nameless", "text end",
        "error Invalid response: invalid final tool identity"}},
      {"a skipped position fails a required completion",
       {call(R"({"index":1,"id":"call_1","function":{"name":"f"}})"), choice("{}", R"("tool_calls")")},
       true,
       {"tool start [call_1] f", "error Invalid response: invalid final tool identity"}},
      {"two calls with one id fail a required completion",
       {call(R"({"index":0,"id":"same","function":{"name":"f"}},{"index":1,"id":"same","function":{"name":"g"}})"),
        choice("{}", R"("tool_calls")")},
       true,
       {"tool start [same] f", "tool start [same] g", "error Invalid response: duplicate final tool identity"}},
      {"the calls are handed on once: a second finish has none",
       {call(R"({"index":0,"id":"c","function":{"name":"f"}})"), choice("{}", R"("tool_calls")"),
        choice("{}", R"("stop")")},
       true,
       {"tool start [c] f", "tool [c] f ", "finish tool_use", "finish end_turn"}},
      {"index 1023 is the last position taken",
       {call(R"({"index":1023,"id":"c","function":{"name":"f","arguments":"{}"}})"), choice("{}", R"("tool_calls")")},
       false,
       {"tool start [c] f", "tool [c] f {}", "finish tool_use"}},
      {"index 1024 makes the whole chunk unreadable, the valid entry beside it too",
       {call(R"({"index":0,"id":"c","function":{"name":"f"}},{"index":1024,"id":"d","function":{"name":"g"}})"),
        choice(R"({"content":"after"})", R"("stop")")},
       false,
       {"text start", "text after", "text end", "finish end_turn"}},
      {"index 1024 under a required completion",
       {call(R"({"index":1024,"id":"d","function":{"name":"g"}})")},
       true,
       {"error Invalid response: stream contained malformed completion data"}},
      {"payloads that are no chunk are skipped",
       {R"(data: {"error":{"message":"overloaded"}})", R"(data: {"choices":[{"finish_reason":"stop"}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"x"}]}}]})", "data: {not json",
        R"(data: {"choices":[{"delta":{"content":"ok"},"finish_reason":null}]})", ": keep-alive", "event: ping"},
       false,
       {"text start", "text ok"}},
      {"a payload that is no chunk fails a required completion",
       {choice(R"({"content":"a"})"), R"(data: {"error":{"message":"overloaded"}})", choice(R"({"content":"b"})")},
       true,
       {"text start", "text a", "error Invalid response: stream contained malformed completion data"}},
      {"the resolved provider is read only beside a finish reason",
       {R"(data: {"choices":[{"delta":{"content":"a"}}],"providerMetadata":{"gateway":{"routing":{"finalProvider":"early"}}}})",
        R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}],"providerMetadata":{"gateway":{"routing":{"finalProvider":"upstream-1"}}}})"},
       false,
       {"text start", "text a", "provider upstream-1", "text end", "finish end_turn"}},
      {"two choices in one chunk, in order",
       {R"(data: {"choices":[{"delta":{"content":"a"},"finish_reason":"stop"},{"delta":{"content":"b"},"finish_reason":"length"}]})"},
       false,
       {"text start", "text a", "text end", "finish end_turn", "text start", "text b", "text end", "finish max_tokens"}},
      {"a body that ends without a finish makes nothing up",
       {choice(R"({"content":"a"})"), call(R"({"index":0,"id":"c","function":{"name":"f"}})"), "data: [DONE]"},
       false,
       {"text start", "text a", "tool start [c] f"}},
      {"a body that ends without a finish fails a required completion",
       {choice(R"({"content":"a"})"), "data: [DONE]"},
       true,
       {"text start", "text a", "error Invalid response: stream ended without a completion reason"}},
  };
  return table;
}

std::vector<std::string> decoded(const Case& c) {
  ChunkDecoder decoder(c.require_completion);
  std::vector<orvexcode_message::stream::StreamChunk> items;
  std::vector<std::string> seen;
  for (const std::string& line : c.lines) {
    items.clear();
    auto result = decoder.line(line, items);
    for (const auto& item : items) seen.push_back(describe(item));
    if (!result) {
      seen.push_back("error " + result.error().to_string());
      return seen;
    }
  }
  if (auto ended = decoder.end(); !ended) seen.push_back("error " + ended.error().to_string());
  return seen;
}

GenerateOptions strict(bool require_completion) {
  GenerateOptions options;
  if (require_completion) options.provider_options = *orvex_json::read(R"({"require_completion":true})");
  return options;
}

class OpenAIStreamTest : public ::testing::Test {
 protected:
  std::shared_ptr<OpenAIProvider> made(Tuning tuning = {}) {
    auto built = OpenAIProvider::with_base_url("sk-test-key-0123456789", server_.url("/v1"), model(), tuning);
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? *built : nullptr;
  }
  std::vector<std::string> items(SharedLanguageModel adapter, GenerateOptions options = {},
                                 testing_items::AfterItem after_item = {}) {
    std::vector<Message> conversation{Message::user("hi")};
    return orvex_engine::block_on(
        engine_, collect(std::move(adapter), std::move(conversation), std::move(options), std::move(after_item)));
  }
  // The items of a reply whose token is cancelled after its second item, then `gate` is opened.
  std::vector<std::string> cancelled_after_two(orvex_testing::Gate gate) {
    GenerateOptions options;
    options.cancel = orvex_engine::CancelToken::make();
    const orvex_engine::CancelToken token = *options.cancel;
    return items(made(), std::move(options), cancel_after(2, token, gate));
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
};

TEST_F(OpenAIStreamTest, RepliesDecodedLineByLine) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c), c.want);
  }
}

// The same replies as bodies written one byte at a time, CRLF line ends, read through the adapter.
TEST_F(OpenAIStreamTest, RepliesServedOneByteAtATime) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (const std::string& line : c.lines) body += line + "\r\n";
    std::vector<Step> steps;
    for (char byte : body) steps.push_back(Step::write(std::string(1, byte)));
    server_.reply("POST", "/v1/chat/completions",
                  {.headers = {{"Content-Type", "text/event-stream"}}, .steps = std::move(steps),
                   .framing = Reply::Framing::chunked});
    EXPECT_EQ(items(made(), strict(c.require_completion)), c.want);
  }
}

// Only the JSON value true requires a complete reply.
TEST_F(OpenAIStreamTest, RequireCompletionMustBeTheValueTrue) {
  const std::string malformed = R"(data: {"choices":[{}]})";
  for (const char* given : {R"({"require_completion":"true"})", R"({"require_completion":1})", "[true]"}) {
    SCOPED_TRACE(given);
    server_.reply(orvex_testing::sse_reply({malformed + "\n\n", choice(R"({"content":"x"})") + "\n\n"}));
    GenerateOptions options;
    options.provider_options = *orvex_json::read(given);
    EXPECT_THAT(items(made(), std::move(options)), ElementsAre("text start", "text x"));
  }
}

// Cancelling takes effect when the next line arrives; a body that ends first just ends.
TEST_F(OpenAIStreamTest, CancellationIsSeenAtTheNextLine) {
  orvex_testing::Gate more;
  server_.reply({.steps = {Step::write(choice(R"({"content":"a"})") + "\n"), Step::wait(more),
                           Step::write(choice(R"({"content":"b"})", R"("stop")") + "\n")},
                 .framing = Reply::Framing::chunked});
  EXPECT_THAT(cancelled_after_two(more),
              ElementsAre("text start", "text a", "error Operation cancelled"));

  orvex_testing::Gate end;
  server_.reply({.steps = {Step::write(choice(R"({"content":"a"})") + "\n"), Step::wait(end)},
                 .framing = Reply::Framing::chunked});
  EXPECT_THAT(cancelled_after_two(end),
              ElementsAre("text start", "text a"));

  GenerateOptions cancelled;
  cancelled.cancel = orvex_engine::CancelToken::make();
  cancelled.cancel->cancel();
  server_.reply(orvex_testing::sse_reply({choice(R"({"content":"x"})") + "\n\n"}));
  EXPECT_THAT(items(made(), std::move(cancelled)), ElementsAre("error Operation cancelled"));
}

TEST_F(OpenAIStreamTest, ReadFailuresAreIoErrors) {
  server_.reply({.steps = {Step::write(choice(R"({"content":"a"})") + "\n"), Step::reset()},
                 .framing = Reply::Framing::chunked});
  auto broken = items(made());
  ASSERT_EQ(broken.size(), 3u);
  EXPECT_THAT(broken[2], StartsWith("error IO error: "));

  server_.reply({.steps = {Step::write(choice(R"({"content":"a"})") + "\n"), Step::write("data: \xff\n")},
                 .framing = Reply::Framing::chunked});
  EXPECT_THAT(items(made()), ElementsAre("text start", "text a", "error IO error: stream did not contain valid UTF-8"));
}

// A non-native reply that sends nothing for the read time-out fails with the HTTP client's error.
TEST_F(OpenAIStreamTest, ASilentReplyTimesOut) {
  orvex_testing::Gate gate;
  server_.reply({.steps = {Step::write(choice(R"({"content":"a"})") + "\n"), Step::wait(gate)},
                 .framing = Reply::Framing::chunked});
  auto got = items(made({.clocks = nullptr, .read_timeout = 1s}));
  gate.open();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_THAT(got[2], StartsWith("error IO error: "));
  EXPECT_THAT(got[2], ::testing::HasSubstr("Operation too slow"));
}

TEST_F(OpenAIStreamTest, ANativeReplyThatStallsEnds) {
  const auto clocks = std::make_shared<orvex_testing::FakeSuspendSource>();
  orvex_testing::Gate gate;
  server_.reply({.steps = {Step::write(choice(R"({"content":"a"})") + "\n"), Step::wait(gate)},
                 .framing = Reply::Framing::chunked});
  auto adapter = OpenAIProvider::native("sk-test-key-0123456789", server_.url("/v1"), model(), {.clocks = clocks, .read_timeout = std::nullopt});
  ASSERT_TRUE(adapter.has_value());
  EXPECT_THAT(items(*adapter, {}, stall_after("text a", clocks)),
              ElementsAre("text start", "text a", "error IO error: The connected stream stopped sending bytes"));
  gate.open();
}

}  // namespace
}  // namespace orvexcode_provider::openai
