// The OpenRouter adapter and its reply decoder: the decoder's rules line by line, the same lines
// through a real server on 127.0.0.1 one byte per write, the exact request, refusals, failed
// sends, cancellation and read errors.
#include "libs/agent/provider/orvexcode-provider/openrouter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/openrouter_stream.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/agent/provider/orvexcode-provider/tests/collected_items.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvexcode_provider::openrouter {
namespace {

using namespace std::chrono_literals;
using orvex_testing::Reply;
using orvex_testing::Step;
using orvexcode_message::inference::ToolDefinition;
using testing_items::collect;
using testing_items::describe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kKey = "sk-or-v1-test-0123456789abcdef";

ModelInfo model() { return registry::get_model_info("openai/gpt-4o", "openrouter"); }

// The decoder's items for a list of lines.
std::vector<std::string> decoded(const std::vector<std::string>& lines) {
  ReplyDecoder decoder;
  std::vector<std::string> seen;
  for (const std::string& line : lines) {
    for (const auto& chunk : decoder.line(line)) seen.push_back(describe(chunk));
  }
  return seen;
}

std::string data(std::string_view json) { return "data: " + std::string(json); }

struct DecoderCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> want;
};

const std::vector<DecoderCase>& decoder_cases() {
  static const std::vector<DecoderCase> cases = {
      {"a call in three deltas, then its finish",
       {data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"lookup"}}]}}]})"),
        data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"w\":"}}]}}]})"),
        data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]}}]})"),
        data(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})")},
       {"tool start [c1] lookup", "tool [c1] lookup {\"w\":1}", "finish tool_use"}},
      {"a first index of 2 makes three entries, only the named one is handed on",
       {data(R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c3","function":{"name":"x","arguments":"{}"}}]}}]})"),
        data(R"({"choices":[{"finish_reason":"tool_calls"}]})")},
       {"tool start [c3] x", "tool [c3] x {}", "finish tool_use"}},
      {"a name sent twice starts twice, and the second wins",
       {data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"first"}}]}}]})"),
        data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"second"}}]}}]})"),
        data(R"({"choices":[{"finish_reason":"tool_calls"}]})")},
       {"tool start [c1] first", "tool start [c1] second", "tool [c1] second ", "finish tool_use"}},
      {"a delta without a function sets only the id",
       {data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"n"}}]}}]})"),
        data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"late"}]}}]})"),
        data(R"({"choices":[{"finish_reason":"tool_calls"}]})")},
       {"tool start [] n", "tool [late] n ", "finish tool_use"}},
      {"empty content gives nothing, the first text starts it",
       {data(R"({"choices":[{"delta":{"content":""}}]})"), data(R"({"choices":[{"delta":{"content":"a"}}]})"),
        data(R"({"choices":[{"delta":{"content":"b"}}]})")},
       {"text start", "text a", "text b"}},
      {"stop with usage after text",
       {data(R"({"choices":[{"delta":{"content":"a"}}]})"),
        data(R"({"choices":[{"finish_reason":"stop"}],"usage":{"prompt_tokens":10,"completion_tokens":3}})")},
       {"text start", "text a", "text end", "finish end_turn usage in 10 out 3 cached 0 reasoning 0 reported --r"}},
      {"a usage without both counts drops the whole chunk",
       {data(R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}],"usage":{"prompt_tokens":10}})")},
       {}},
      {"a second finish hands the calls on again and ends the text again",
       {data(R"({"choices":[{"delta":{"content":"a","tool_calls":[{"index":0,"id":"c1","function":{"name":"n"}}]}}]})"),
        data(R"({"choices":[{"finish_reason":"tool_calls"}]})"), data(R"({"choices":[{"finish_reason":"stop"}]})")},
       {"text start", "text a", "tool start [c1] n", "text end", "tool [c1] n ", "finish tool_use", "text end",
        "tool [c1] n ", "finish end_turn"}},
      {"finish reasons",
       {data(R"({"choices":[{"finish_reason":"length"}]})"),
        data(R"({"choices":[{"finish_reason":"content_filter"}]})"),
        data(R"({"choices":[{"finish_reason":"function_call"}]})")},
       {"finish max_tokens", "finish content_filter", "finish end_turn"}},
      {"an index above 1023 drops its chunk, and nothing is made for it",
       {data(R"({"choices":[{"delta":{"tool_calls":[{"index":1024,"id":"big","function":{"name":"x"}}]}}]})"),
        data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"n"}}]}}]})"),
        data(R"({"choices":[{"finish_reason":"tool_calls"}]})")},
       {"tool start [c1] n", "tool [c1] n ", "finish tool_use"}},
      {"a delta without an index drops its chunk",
       {data(R"({"choices":[{"delta":{"content":"a","tool_calls":[{"id":"c1"}]}}]})")}, {}},
      {"what is not a payload",
       {"", "   ", "data: [DONE]", "data: ", R"(data:{"choices":[{"delta":{"content":"no space"}}]})",
        R"(data: {"object":"no choices"})", ": comment"},
       {}},
      {"a bare JSON line, blanks around a line",
       {R"({"choices":[{"delta":{"content":"bare"}}]})", "  " + data(R"({"choices":[{"delta":{"content":"x"}}]})") + " \r"},
       {"text start", "text bare", "text x"}},
  };
  return cases;
}

class OpenRouterTest : public testing_items::AdapterTest {
 protected:
  std::shared_ptr<OpenRouterProvider> made(Tuning tuning = {}, std::string path = "/api/v1") {
    auto built = OpenRouterProvider::create(std::string(kKey), model(), server_.url(path), tuning);
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? *built : nullptr;
  }


};

TEST(OpenRouterDecoderTest, LinesToItems) {
  for (const DecoderCase& c : decoder_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c.lines), c.want);
  }
}

TEST(OpenRouterDecoderTest, ASkippedChunkIsLoggedBySizeOnly) {
  orvex_testing::captured_log().take();
  const std::string payload = R"({"choices":[{"delta":{"content":"secret text"}}],"usage":{"prompt_tokens":1}})";
  EXPECT_EQ(decoded({data(payload)}), std::vector<std::string>{});
  const auto lines = orvex_testing::captured_log().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::trace);
  EXPECT_EQ(lines[0].target, kLogTarget);
  EXPECT_THAT(lines[0].text, ::testing::StartsWith("Failed to parse chunk error="));
  EXPECT_THAT(lines[0].text, ::testing::EndsWith(fmt::format(" data_len={}", payload.size())));
  EXPECT_THAT(lines[0].text, ::testing::Not(HasSubstr("secret text")));
}

// The decoder's table again, each line a server-sent line written one byte at a time. The end of
// the body ends the stream: nothing more is added.
TEST_F(OpenRouterTest, TheDecoderTableThroughTheServerByteByByte) {
  for (const DecoderCase& c : decoder_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps;
    for (const std::string& line : c.lines) {
      for (char ch : line + "\n") steps.push_back(Step::write(std::string(1, ch)));
    }
    server_.reply({.headers = {{"Content-Type", "text/event-stream"}}, .steps = steps,
                   .framing = Reply::Framing::chunked});
    EXPECT_EQ(items(made()), c.want);
  }
}

TEST_F(OpenRouterTest, Building) {
  const auto bad = OpenRouterProvider::create("key\x01", model());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "Invalid API key for provider: openrouter");
  const auto empty = OpenRouterProvider::create("", model());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->base_url(), kApiBase);
  EXPECT_EQ((*empty)->provider_id(), "openrouter");
  EXPECT_EQ((*empty)->model_info(), model());
  EXPECT_EQ((*empty)->client().debug_string(),
            "native=false headers=[authorization: Sensitive, content-type: application/json, "
            "HTTP-Referer: https://orvex.dev, X-Title: orvexcode]");
  EXPECT_EQ(made({}, "/api/v1//")->base_url(), server_.url("/api/v1"));
  // The registry's connection probe speaks to the same API with the same referer.
  const registry::ProviderEntry* entry = registry::get_provider("openrouter");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->probe.has_value());
  EXPECT_EQ(entry->probe->url, std::string(kApiBase) + "/chat/completions");
  const auto referer = std::ranges::find(entry->probe->headers, std::string_view("HTTP-Referer"),
                                         &registry::ProbeHeader::name);
  ASSERT_NE(referer, entry->probe->headers.end());
  EXPECT_EQ(referer->value, kReferer);
}

TEST_F(OpenRouterTest, TheRequest) {
  const orvex_json::Value schema = *orvex_json::read(R"({"type":"object"})");
  struct Case {
    const char* name;
    GenerateOptions options;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"bare", {},
                   R"({"model":"openai/gpt-4o","messages":[{"role":"user","content":"hi"}],"stream":true,)"
                   R"("stream_options":{"include_usage":true}})"});
  {
    GenerateOptions options;
    options.system = "Be brief.";
    options.temperature = 0.25f;
    options.presence_penalty = 0.5f;
    options.max_tokens = 7;
    options.tools = {ToolDefinition{"lookup", "Looks up.", schema}};
    options.provider_options = *orvex_json::read(R"({"provider":{"order":["a"]},"ignored":1})");
    cases.push_back({"system prompt, sampling, tools and routing", std::move(options),
                     R"({"model":"openai/gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
                     R"({"role":"user","content":"hi"}],"max_tokens":7,"temperature":0.25,"presence_penalty":0.5,)"
                     R"("tools":[{"type":"function","function":{"name":"lookup","description":"Looks up.",)"
                     R"("parameters":{"type":"object"}}}],"stream":true,"stream_options":{"include_usage":true},)"
                     R"("provider":{"order":["a"]}})"});
  }
  const auto adapter = made();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    server_.reply(orvex_testing::sse_reply({orvex_testing::sse_done()}));
    EXPECT_THAT(items(adapter, std::move(cases[i].options)), ElementsAre());
    const auto request = server_.wait_for_request(i);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->body, cases[i].want);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/api/v1/chat/completions");
    std::vector<std::string> fixed;
    for (const auto& header : request->headers) {
      if (header.name == "authorization" || header.name == "content-type" || header.name == "HTTP-Referer" ||
          header.name == "X-Title") {
        fixed.push_back(header.name + ": " + header.value);
      }
    }
    EXPECT_THAT(fixed, ElementsAre("authorization: Bearer " + std::string(kKey), "content-type: application/json",
                                   "HTTP-Referer: https://orvex.dev", "X-Title: orvexcode"));
  }
}

TEST_F(OpenRouterTest, RefusedStatuses) {
  struct Case {
    Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {{.status = 429, .headers = {{"Retry-After", "7"}}, .steps = {Step::write("slow down")}},
       "failed Provider error: OpenRouter API error 429 Too Many Requests: slow down"},
      {{.status = 502, .steps = {Step::write("upstream")}},
       "failed Provider error: OpenRouter API error 502 Bad Gateway: upstream"},
      {{.status = 401, .steps = {Step::write("bad key " + std::string(kKey))}},
       "failed Provider error: OpenRouter API error 401 Unauthorized: bad key [redacted key]"},
      {{.status = 404}, "failed Provider error: OpenRouter API error 404 Not Found: "},
  };
  orvex_testing::captured_log().take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.status);
    server_.reply(c.reply);
    EXPECT_THAT(items(made()), ElementsAre(c.want));
  }
  bool warned = false;
  for (const auto& line : orvex_testing::captured_log().take()) {
    EXPECT_THAT(line.text, ::testing::Not(HasSubstr(kKey)));
    warned = warned || (line.target == kLogTarget && line.text.starts_with("OpenRouter API error status=429"));
  }
  EXPECT_TRUE(warned);
}

TEST_F(OpenRouterTest, AFailedSend) {
  const orvex_testing::LoopbackSocket bound;
  auto adapter = OpenRouterProvider::create(std::string(kKey), model(), bound.url("/api/v1"));
  ASSERT_TRUE(adapter.has_value());
  const auto got = items(*adapter);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0], ::testing::StartsWith("failed Request failed: "));
}

// A token cancelled before the reply: the first line read ends the stream with the cancellation
// and nothing of it. Cancelled while streaming: nothing of the next line comes.
TEST_F(OpenRouterTest, CancellationIsReadAfterEachLine) {
  const std::string text = orvex_testing::sse_event(R"({"choices":[{"delta":{"content":"a"}}]})");
  server_.reply(orvex_testing::sse_reply({text}));
  GenerateOptions options;
  options.cancel = orvex_engine::CancelToken::make();
  options.cancel->cancel();
  EXPECT_THAT(items(made(), options), ElementsAre("error Operation cancelled"));

  orvex_testing::Gate gate;
  server_.reply({.steps = {Step::write(text), Step::wait(gate),
                           Step::write(orvex_testing::sse_event(R"({"choices":[{"delta":{"content":"b"}}]})"))},
                 .framing = Reply::Framing::chunked});
  GenerateOptions streaming;
  streaming.cancel = orvex_engine::CancelToken::make();
  const orvex_engine::CancelToken token = *streaming.cancel;
  EXPECT_THAT(orvex_engine::block_on(engine_, collect(made(), {Message::user("hi")}, std::move(streaming),
                                                      testing_items::cancel_after(2, token, gate))),
              ElementsAre("text start", "text a", "error Operation cancelled"));
}

TEST_F(OpenRouterTest, ReadErrorsEndTheStreamAsIo) {
  const std::string first = orvex_testing::sse_event(R"({"choices":[{"delta":{"content":"a"}}]})");
  orvex_testing::Gate silent;
  struct Case {
    const char* name;
    Reply reply;
    Tuning tuning;
    std::string want;  // the start of the last item
  };
  const Case cases[] = {
      {"a reset in the middle of the body", {.steps = {Step::write(first), Step::reset()}, .framing = Reply::Framing::chunked},
       {}, "error IO error: "},
      {"a body that falls silent past the read time-out",
       {.steps = {Step::write(first), Step::wait(silent)}, .framing = Reply::Framing::chunked}, {.read_timeout = 1s},
       "error IO error: "},
      {"a line longer than 10 MiB",
       {.steps = {Step::write(first), Step::write(std::string((10u << 20) + 1, 'x'))},
        .framing = Reply::Framing::chunked},
       {}, "error IO error: a line of the reply is longer than 10485760 bytes"},
      {"a line that is not UTF-8", {.steps = {Step::write(first), Step::write("data: \xff\n")},
                                    .framing = Reply::Framing::chunked},
       {}, "error IO error: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    const auto got = items(made(c.tuning));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "text start");
    EXPECT_EQ(got[1], "text a");
    EXPECT_THAT(got[2], ::testing::StartsWith(c.want));
  }
  silent.open();
}

}  // namespace
}  // namespace orvexcode_provider::openrouter
