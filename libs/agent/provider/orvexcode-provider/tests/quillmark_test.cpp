// The Quillmark adapter against real servers on 127.0.0.1: building it, switching its model, the
// exact request it sends, its reply stream read whole, byte by byte and raced against a token,
// refusals by route, failed sends, cancellation of a silent service and read errors.
#include "libs/agent/provider/orvexcode-provider/quillmark.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/quillmark_models.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/agent/provider/orvexcode-provider/tests/collected_items.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvexcode_provider::quillmark {
namespace {

using namespace std::chrono_literals;
using orvex_testing::Reply;
using orvex_testing::Step;
using orvex_testing::sse_done;
using orvex_testing::sse_event;
using orvexcode_message::inference::ToolDefinition;
using testing_items::collect;
using testing_items::describe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace tool_choice = orvexcode_message::inference::tool_choice;

constexpr std::string_view kKey = "qm-test-key-0123456789abcdef";

std::string chunk(std::string_view delta, std::string_view finish = "null") {
  return sse_event(fmt::format(R"({{"choices":[{{"index":0,"delta":{},"finish_reason":{}}}]}})", delta, finish));
}

std::string item_text(const StreamItem& item) { return item ? describe(*item) : "error " + item.error().to_string(); }

// The items of one call, published as they come so that another thread can watch them.
struct Seen {
  std::mutex mu;
  std::vector<std::string> items;
  bool has(std::string_view text) {
    std::lock_guard lock(mu);
    return std::ranges::find(items, text) != items.end();
  }
};

orvex_engine::Task<void> publish(SharedLanguageModel adapter, GenerateOptions options, std::shared_ptr<Seen> seen) {
  std::vector<Message> conversation{Message::user("hi")};  // not a temporary inside the await (GCC 12)
  auto stream = co_await adapter->generate(std::move(conversation), std::move(options));
  if (!stream) co_return;
  while (auto item = co_await (*stream)->next()) {
    std::lock_guard lock(seen->mu);
    seen->items.push_back(item_text(*item));
  }
}

GenerateOptions with_token() {
  GenerateOptions options;
  options.cancel = orvex_engine::CancelToken::make();
  return options;
}

// The same bytes as one write each.
std::vector<Step> byte_by_byte(std::string_view bytes) {
  std::vector<Step> steps;
  for (char c : bytes) steps.push_back(Step::write(std::string(1, c)));
  return steps;
}

class QuillmarkTest : public testing_items::AdapterTest {
 protected:
  std::shared_ptr<QuillmarkProvider> made(bool native, ModelInfo model = models::orvex_gpt(),
                                          std::string path = "", Tuning tuning = {}) {
    auto built = QuillmarkProvider::build(std::string(kKey), std::move(model), server_.url(path), native, tuning);
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? *built : nullptr;
  }


};

TEST_F(QuillmarkTest, Building) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string_view> base_url;
    bool native;
    std::string want;  // the base URL, or the error's text
  };
  const Case cases[] = {
      {"an empty key", "", "http://127.0.0.1:9", false, "Invalid API key for provider: quillmark"},
      {"an empty key on the native route", "", std::nullopt, true, "Invalid API key for provider: quillmark"},
      {"a line feed in the key", "key\nX-Injected: 1", std::nullopt, true, "Invalid API key for provider: quillmark"},
      {"DEL in the key", "key\x7f", "http://127.0.0.1:9", false, "Invalid API key for provider: quillmark"},
      {"a tab is allowed", "key\twith-tab", "http://127.0.0.1:9", false, "http://127.0.0.1:9"},
      {"trailing slashes go", "k", "http://127.0.0.1:9/root///", false, "http://127.0.0.1:9/root"},
      {"native without a base URL takes the service's root", "k", std::nullopt, true, "https://api.orvex.dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = c.native ? QuillmarkProvider::native(c.key, models::orvex_gpt(), c.base_url)
                                : QuillmarkProvider::with_base_url(c.key, models::orvex_gpt(), *c.base_url);
    EXPECT_EQ(built ? (*built)->base_url() : built.error().to_string(), c.want);
    if (built) {
      EXPECT_EQ((*built)->is_native(), c.native);
    }
  }
  const auto plain = QuillmarkProvider::create("k", models::orvex_qwen());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)->base_url(), kDefaultBaseUrl);
  EXPECT_FALSE((*plain)->is_native());
  EXPECT_EQ((*plain)->provider_id(), "quillmark");
  EXPECT_EQ((*plain)->client()->debug_string(),
            "native=false headers=[content-type: application/json, authorization: Sensitive]");
  // The registry's connection probe asks the same service.
  const registry::ProviderEntry* entry = registry::get_provider("quillmark");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->probe.has_value());
  EXPECT_EQ(entry->probe->url, std::string(kDefaultBaseUrl) + "/v1/models");
}

TEST_F(QuillmarkTest, SwitchingModelsKeepsTheClientAndRoute) {
  const auto qwen = made(true, models::orvex_qwen(), "/root/");
  const auto gpt = qwen->with_model("orvex/gpt");
  ASSERT_TRUE(gpt.has_value());
  ASSERT_NE(*gpt, nullptr);
  EXPECT_EQ((*gpt)->model_info(), models::orvex_gpt());
  EXPECT_EQ((*gpt)->model_info().name, "Orvex GPT");
  const auto sibling = std::dynamic_pointer_cast<const QuillmarkProvider>(*gpt);
  ASSERT_NE(sibling, nullptr);
  EXPECT_EQ(sibling->client(), qwen->client());
  EXPECT_TRUE(sibling->is_native());
  EXPECT_EQ(sibling->base_url(), server_.url("/root"));
  EXPECT_EQ(qwen->model_info(), models::orvex_qwen());

  for (const std::string_view other : {"Orvex/GPT", "orvex/gpt ", "gpt-4o", ""}) {
    const auto none = qwen->with_model(other);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, nullptr) << other;
  }

  server_.reply(orvex_testing::sse_reply({chunk(R"({"content":"x"})", R"("stop")"), sse_done()}));
  EXPECT_THAT(items(*gpt), ElementsAre("text start", "text x", "text end", "finish end_turn"));
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->target, "/root/v1/chat/completions");
  EXPECT_EQ(request->json()->find("model")->as_string(), "orvex/gpt");
}

TEST_F(QuillmarkTest, TheRequestBody) {
  const orvex_json::Value schema = *orvex_json::read(R"({"type":"object","properties":{}})");
  const ToolDefinition lookup{"lookup", "Looks a word up.", schema};
  const ToolDefinition search{"search_knowledge", "Searches.", schema};
  struct Case {
    const char* name;
    std::vector<Message> conversation;
    GenerateOptions options;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"a bare conversation", {Message::user("hi")}, {},
                   R"({"model":"orvex/gpt","messages":[{"role":"user","content":"hi"}],"stream":true,)"
                   R"("stream_options":{"include_usage":true}})"});
  {
    GenerateOptions options;
    options.system = "Be brief.";
    options.max_tokens = 64;
    options.temperature = 0.7f;
    options.top_p = 0.5f;
    options.tools = {lookup};
    options.tool_choice = tool_choice::Named{"lookup"};
    options.provider_options = *orvex_json::read(R"({"reasoning_effort":"high","require_completion":false})");
    cases.push_back({"every option, the tool choice last", {Message::user("hi")}, std::move(options),
                     R"({"model":"orvex/gpt","messages":[{"role":"system","content":"Be brief."},)"
                     R"({"role":"user","content":"hi"}],"max_tokens":64,"temperature":0.7,)"
                     R"("top_p":0.5,"tools":[{"type":"function","function":{"name":"lookup",)"
                     R"("description":"Looks a word up.","parameters":{"type":"object","properties":{}}}}],)"
                     R"("stream":true,"stream_options":{"include_usage":true},"reasoning_effort":"high",)"
                     R"("tool_choice":{"type":"function","function":{"name":"lookup"}}})"});
  }
  for (const auto& [choice, text] : {std::pair<orvexcode_message::inference::ToolChoice, std::string>{
                                         tool_choice::Auto{}, R"("auto")"},
                                     {tool_choice::Required{}, R"("required")"}}) {
    GenerateOptions options;
    options.tool_choice = choice;
    cases.push_back({"a plain tool choice", {Message::user("hi")}, std::move(options),
                     R"({"model":"orvex/gpt","messages":[{"role":"user","content":"hi"}],"stream":true,)"
                     R"("stream_options":{"include_usage":true},"tool_choice":)" + text + "}"});
  }
  {
    GenerateOptions options;
    options.tools = {search};
    cases.push_back({"knowledge search is made to run first", {Message::user("hi")}, std::move(options),
                     R"({"model":"orvex/gpt","messages":[{"role":"user","content":"hi"}],"tools":[{"type":)"
                     R"("function","function":{"name":"search_knowledge","description":"Searches.","parameters":)"
                     R"({"type":"object","properties":{}}}}],"stream":true,"stream_options":{"include_usage":true},)"
                     R"("tool_choice":{"type":"function","function":{"name":"search_knowledge"}}})"});
  }
  const auto adapter = made(false);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    server_.reply(orvex_testing::sse_reply({chunk(R"({"content":"x"})", R"("stop")")}));
    items(adapter, std::move(cases[i].options), std::move(cases[i].conversation));
    const auto request = server_.wait_for_request(i);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->body, cases[i].want);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/v1/chat/completions");
    EXPECT_EQ(request->header("authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(request->header("content-type"), "application/json");
  }
}

// The reply decoded by the shared chat-completions decoder, read three ways: in writes as the
// server framed them, one byte per write, and one byte per write raced against a token.
TEST_F(QuillmarkTest, RepliesReadWholeSplitAndRaced) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> provider_options;
    std::vector<std::string> want;
  };
  const std::string too_high =
      R"({"choices":[{"delta":{"tool_calls":[{"index":1024,"id":"c9","function":{"name":"x"}}]}}]})";
  const Case cases[] = {
      {"text with usage",
       chunk(R"({"content":"Hel"})") + chunk(R"({"content":"lo"})", R"("stop")") +
           sse_event(R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":3}})") + sse_done(),
       std::nullopt,
       {"text start", "text Hel", "text lo", "text end", "finish end_turn usage in 10 out 3 cached 0 reasoning 0 "
                                                         "reported ior"}},
      {"a tool call in pieces",
       chunk(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"lookup","arguments":"{\"w\":"}}]})") +
           chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]})", R"("tool_calls")"),
       std::nullopt, {"tool start [c1] lookup", "tool [c1] lookup {\"w\":1}", "finish tool_use"}},
      {"reasoning before text, CRLF lines, a last line without its feed",
       "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"hm\"}}]}\r\n\r\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}",
       std::nullopt, {"reasoning start", "reasoning hm", "reasoning end", "text start", "text ok", "text end",
                      "finish end_turn"}},
      {"an index above the limit makes its chunk unreadable",
       sse_event(too_high) + chunk(R"({"content":"x"})", R"("stop")"), std::nullopt,
       {"text start", "text x", "text end", "finish end_turn"}},
      {"required completion fails on an unreadable chunk", sse_event(too_high) + chunk(R"({"content":"x"})", R"("stop")"),
       R"({"require_completion":true})",
       {"text start", "text x", "error Invalid response: stream contained malformed completion data"}},
      {"required completion fails without a finish reason", chunk(R"({"content":"x"})"),
       R"({"require_completion":true})",
       {"text start", "text x", "error Invalid response: stream ended without a completion reason"}},
  };
  for (const Case& c : cases) {
    for (const int way : {0, 1, 2}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, way == 0 ? "whole" : way == 1 ? "byte by byte" : "raced"));
      server_.reply({.headers = {{"Content-Type", "text/event-stream"}},
                     .steps = way == 0 ? std::vector<Step>{Step::write(c.body)} : byte_by_byte(c.body),
                     .framing = Reply::Framing::chunked});
      GenerateOptions options = way == 2 ? with_token() : GenerateOptions{};
      if (c.provider_options) options.provider_options = *orvex_json::read(*c.provider_options);
      EXPECT_EQ(items(made(false), std::move(options)), c.want);
    }
  }
}

TEST_F(QuillmarkTest, RefusalsByRoute) {
  struct Case {
    const char* name;
    bool native;
    Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {"429 off the native route is a plain API error", false,
       {.status = 429, .headers = {{"Retry-After", "7"}}, .steps = {Step::write("slow down")}},
       "failed API error (429): Quillmark API error: slow down"},
      {"500 off the native route", false, {.status = 500, .steps = {Step::write("boom")}},
       "failed API error (500): Quillmark API error: boom"},
      {"an echoed key is masked", false, {.status = 401, .steps = {Step::write("bad key " + std::string(kKey))}},
       "failed API error (401): Quillmark API error: bad key [redacted key]"},
      {"an empty refusal", false, {.status = 403}, "failed API error (403): Quillmark API error: "},
      {"429 on the native route keeps its hint", true,
       {.status = 429, .headers = {{"Retry-After", "7"}}, .steps = {Step::write("slow down")}},
       "failed Rate limited, retry after Some(7s)"},
      {"401 on the native route reads no body", true, {.status = 401, .steps = {Step::write("bad key")}},
       "failed API error (401): Provider request refused"},
      {"503 on the native route", true, {.status = 503, .steps = {Step::write("busy")}},
       "failed API error (503): HTTP 503"},
  };
  orvex_testing::captured_log().take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    EXPECT_THAT(items(made(c.native)), ElementsAre(c.want));
  }
  bool warned = false;
  for (const auto& line : orvex_testing::captured_log().take()) {
    EXPECT_THAT(line.text, ::testing::Not(HasSubstr(kKey)));
    warned = warned || (line.target == kLogTarget && line.text.starts_with("Quillmark API error status=401"));
  }
  EXPECT_TRUE(warned);
}

TEST_F(QuillmarkTest, AFailedSendByRoute) {
  const orvex_testing::LoopbackSocket bound;
  for (const bool native : {true, false}) {
    SCOPED_TRACE(native ? "native" : "other");
    auto adapter = QuillmarkProvider::build(std::string(kKey), models::orvex_gpt(), bound.url(""), native);
    ASSERT_TRUE(adapter.has_value());
    orvex_testing::captured_log().take();
    const auto got = items(*adapter);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], ::testing::StartsWith(native ? "failed Connection unavailable before request delivery: "
                                                     : "failed Provider error: "));
    bool warned = false;
    for (const auto& line : orvex_testing::captured_log().take()) {
      warned = warned || line.text.starts_with("Quillmark request was not sent timeout=false connect=true error=");
    }
    EXPECT_TRUE(warned);
  }
}

// A service that falls silent is left at once when the token is cancelled from elsewhere: the
// stream closes through the decoder, without an error.
TEST_F(QuillmarkTest, CancellingASilentServiceClosesTheStream) {
  for (const bool native : {false, true}) {
    SCOPED_TRACE(native ? "native" : "other");
    orvex_testing::Gate gate;
    server_.reply({.steps = {Step::write(chunk(R"({"content":"a"})")), Step::wait(gate)},
                   .framing = Reply::Framing::chunked});
    GenerateOptions options = with_token();
    orvex_engine::CancelToken token = *options.cancel;
    auto seen = std::make_shared<Seen>();
    auto handle = orvex_engine::spawn(engine_, publish(made(native), std::move(options), seen));
    ASSERT_TRUE(orvex_testing::eventually([&] { return seen->has("text a"); }));
    token.cancel();
    // The service stays silent until the stream has ended.
    EXPECT_TRUE(orvex_testing::eventually([&] { return seen->has("finish end_turn"); }));
    gate.open();
    handle.get();
    EXPECT_THAT(seen->items, ElementsAre("text start", "text a", "text end", "finish end_turn"));
  }
}

TEST_F(QuillmarkTest, ATokenCancelledBeforeTheFirstLineEndsWithNothing) {
  server_.reply(orvex_testing::sse_reply({chunk(R"({"content":"x"})", R"("stop")")}));
  GenerateOptions options = with_token();
  options.cancel->cancel();
  EXPECT_THAT(items(made(false), std::move(options)), ElementsAre());
}

TEST_F(QuillmarkTest, ReadErrorsInterruptTheStream) {
  struct Case {
    const char* name;
    Reply reply;
    Tuning tuning;
    bool both_ways = true;  // read in place and raced against a token; else raced only
  };
  orvex_testing::Gate silent;
  const std::string first = chunk(R"({"content":"a"})");
  const Case cases[] = {
      {"a reset in the middle of the body", {.steps = {Step::write(first), Step::reset()}, .framing = Reply::Framing::chunked},
       {}},
      {"a body that falls silent past the read time-out",
       {.steps = {Step::write(first), Step::wait(silent)}, .framing = Reply::Framing::chunked}, {.read_timeout = 1s},
       false},
      {"a line longer than 10 MiB",
       {.steps = {Step::write(first), Step::write(std::string((10u << 20) + 1, 'x'))},
        .framing = Reply::Framing::chunked},
       {}},
  };
  for (const Case& c : cases) {
    for (const bool raced : {false, true}) {
      if (!raced && !c.both_ways) continue;
      SCOPED_TRACE(fmt::format("{}{}", c.name, raced ? ", raced" : ""));
      server_.reply(c.reply);
      EXPECT_THAT(items(made(false, models::orvex_gpt(), "", c.tuning), raced ? with_token() : GenerateOptions{}),
                  ElementsAre("text start", "text a", "error Stream interrupted"));
    }
  }
  silent.open();
}

}  // namespace
}  // namespace orvexcode_provider::quillmark
