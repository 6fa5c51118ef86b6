// The OpenAI adapter against a real server on 127.0.0.1: building it, the exact bodies it sends
// for conversations and options, the calls it refuses before sending, refused replies by route,
// and what it logs.
#include "libs/agent/provider/orvexcode-provider/openai.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/tests/collected_items.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvexcode_provider::openai {
namespace {

using orvex_testing::Reply;
using orvex_testing::Step;
using orvexcode_message::inference::ToolDefinition;
using testing_items::collect;
using testing_items::describe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace tool_choice = orvexcode_message::inference::tool_choice;

constexpr std::string_view kKey = "sk-proj-abcdefghijklmnop0123";

ModelInfo model(std::string id = "gpt-4o", bool tools = true) {
  ModelInfo info;
  info.id = std::move(id);
  info.provider_id = "openai";
  info.name = "Test Model";
  info.capabilities.tool_call = tools;
  return info;
}

ToolDefinition tool(std::string name) {
  return {std::move(name), "Looks things up", *orvex_json::read(R"({"type":"object","properties":{}})")};
}

Reply finished() {
  return orvex_testing::sse_reply(
      {orvex_testing::sse_event(R"({"choices":[{"delta":{"content":"ok"},"finish_reason":"stop"}]})"),
       orvex_testing::sse_done()});
}

class OpenAITest : public testing_items::AdapterTest {
 protected:
  std::shared_ptr<OpenAIProvider> made(ModelInfo info = model(), bool native = false) {
    auto built = native ? OpenAIProvider::native(std::string(kKey), server_.url("/v1"), std::move(info))
                        : OpenAIProvider::with_base_url(std::string(kKey), server_.url("/v1/"), std::move(info));
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? *built : nullptr;
  }
  // The body of the last request the server read.
  std::string last_body() {
    const auto request = server_.wait_for_request(server_.requests().size() - 1);
    return request ? request->body : "no request";
  }

};

TEST_F(OpenAITest, Construction) {
  struct Case {
    const char* name;
    std::string key;
    std::string base_url;
    std::string want;  // the stored root, or the error's text
  };
  const Case cases[] = {
      {"trailing slashes go", "k", "http://127.0.0.1:9/v1///", "http://127.0.0.1:9/v1"},
      {"a root of slashes becomes empty", "k", "///", ""},
      {"a tab in the key is taken", "a\tb", "http://h/v1", "http://h/v1"},
      {"an empty key is taken", "", "http://h/v1", "http://h/v1"},
      {"a line feed in the key", "sk-a\nX-Injected: 1", "http://h/v1", "Invalid API key for provider: openai"},
      {"a DEL in the key", "sk-a\x7f", "http://h/v1", "Invalid API key for provider: openai"},
      {"a NUL in the key", std::string("sk-a\0b", 6), "http://h/v1", "Invalid API key for provider: openai"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = OpenAIProvider::with_base_url(c.key, c.base_url, model());
    EXPECT_EQ(built ? (*built)->base_url() : built.error().to_string(), c.want);
  }

  auto standard = OpenAIProvider::create(std::string(kKey), model());
  ASSERT_TRUE(standard.has_value());
  EXPECT_EQ((*standard)->base_url(), "https://api.openai.com/v1");
  EXPECT_FALSE((*standard)->is_native());
  EXPECT_EQ((*standard)->provider_id(), "openai");
  EXPECT_EQ((*standard)->model_info(), model());
  auto native = OpenAIProvider::native(std::string(kKey), std::nullopt, model());
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ((*native)->base_url(), "https://api.openai.com/v1");
  EXPECT_TRUE((*native)->is_native());
  EXPECT_EQ((*native)->native_route_identity(), std::nullopt);
}

TEST_F(OpenAITest, HeadersAndExtraHeadersInOrder) {
  auto built = OpenAIProvider::build(std::string(kKey), server_.url("/v1"), model(),
                                     {{"X-Team", "one"}, {"Content-Type", "application/json; charset=utf-8"},
                                      {"x-team", "two"}},
                                     false);
  ASSERT_TRUE(built.has_value());
  std::vector<std::string> names;
  for (const auto& header : (*built)->client().headers()) names.push_back(header.name + ": " + header.value);
  EXPECT_THAT(names, ElementsAre("authorization: Bearer " + std::string(kKey),
                                 "content-type: application/json; charset=utf-8", "x-team: two"));
  EXPECT_THAT((*built)->client().debug_string(), Not(HasSubstr(kKey)));

  server_.reply(finished());
  items(*built);
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/v1/chat/completions");
  EXPECT_EQ(request->header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(request->header("x-team"), "two");
}

TEST_F(OpenAITest, RequestBodies) {
  struct Case {
    const char* name;
    std::string model_id;
    std::vector<Message> conversation;
    GenerateOptions options;
    std::string want;
  };
  const auto options = [](auto fill) {
    GenerateOptions made;
    fill(made);
    return made;
  };
  const auto with_provider = [](const char* json) { return *orvex_json::read(json); };
  const std::vector<Case> cases = {
      {"a plain model: sampling settings and the system role",
       "gpt-4o",
       {Message::user("hi")},
       options([](GenerateOptions& o) {
         o.system = "Be brief.";
         o.max_tokens = 64;
         o.temperature = 0.7f;
         o.top_p = 0.5f;
         o.presence_penalty = -1.25f;
         o.reasoning_effort = ReasoningEffort::High;
       }),
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"hi"}],)"
       R"("max_tokens":64,"temperature":0.699999988079071,"top_p":0.5,"presence_penalty":-1.25,"stream":true,)"
       R"("stream_options":{"include_usage":true}})"},
      {"nothing set",
       "gpt-4.1",
       {Message::user("hi")},
       {},
       R"({"model":"gpt-4.1","messages":[{"role":"user","content":"hi"}],"stream":true,)"
       R"("stream_options":{"include_usage":true}})"},
      {"a NaN and an infinite setting are null",
       "gpt-4o",
       {Message::user("hi")},
       options([](GenerateOptions& o) {
         o.temperature = std::numeric_limits<float>::quiet_NaN();
         o.top_p = std::numeric_limits<float>::infinity();
       }),
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"temperature":null,"top_p":null,)"
       R"("stream":true,"stream_options":{"include_usage":true}})"},
      {"an explicit effort makes any model a reasoning request",
       "gpt-4o",
       {Message::user("hi")},
       options([&](GenerateOptions& o) {
         o.system = "Be brief.";
         o.max_tokens = 64;
         o.temperature = 0.7f;
         o.provider_options = with_provider(R"({"reasoning_effort":"high"})");
         o.reasoning_effort = ReasoningEffort::Low;
       }),
       R"({"model":"gpt-4o","messages":[{"role":"developer","content":"Be brief."},{"role":"user","content":"hi"}],)"
       R"("max_completion_tokens":64,"reasoning_effort":"high","stream":true,"stream_options":{"include_usage":true}})"},
      {"a reasoning model without any effort sends none",
       "o3-mini",
       {Message::user("hi")},
       options([](GenerateOptions& o) { o.temperature = 0.2f; }),
       R"({"model":"o3-mini","messages":[{"role":"user","content":"hi"}],"stream":true,)"
       R"("stream_options":{"include_usage":true}})"},
      {"a reasoning model takes the options' effort",
       "GPT-5",
       {Message::user("hi")},
       options([](GenerateOptions& o) { o.reasoning_effort = ReasoningEffort::Medium; }),
       R"({"model":"GPT-5","messages":[{"role":"user","content":"hi"}],"reasoning_effort":"medium","stream":true,)"
       R"("stream_options":{"include_usage":true}})"},
      {"gpt-6-sol with tools and no explicit effort sends none",
       "gpt-6-sol-mini",
       {Message::user("hi")},
       options([&](GenerateOptions& o) {
         o.tools = {tool("lookup")};
         o.reasoning_effort = ReasoningEffort::High;
       }),
       R"({"model":"gpt-6-sol-mini","messages":[{"role":"user","content":"hi"}],"reasoning_effort":"none",)"
       R"("tools":[{"type":"function","function":{"name":"lookup","description":"Looks things up",)"
       R"("parameters":{"type":"object","properties":{}}}}],"stream":true,"stream_options":{"include_usage":true}})"},
      {"gpt-6-luna with tools keeps an explicit effort",
       "gpt-6-luna",
       {Message::user("hi")},
       options([&](GenerateOptions& o) {
         o.tools = {tool("lookup")};
         o.provider_options = with_provider(R"({"reasoning_effort":"low"})");
         o.tool_choice = tool_choice::Required{};
       }),
       R"({"model":"gpt-6-luna","messages":[{"role":"user","content":"hi"}],"reasoning_effort":"low",)"
       R"("tools":[{"type":"function","function":{"name":"lookup","description":"Looks things up",)"
       R"("parameters":{"type":"object","properties":{}}}}],"tool_choice":"required","stream":true,)"
       R"("stream_options":{"include_usage":true}})"},
      {"a named tool choice",
       "gpt-4o",
       {Message::user("hi")},
       options([&](GenerateOptions& o) {
         o.tools = {tool("a"), tool("b")};
         o.tool_choice = tool_choice::Named{"b"};
       }),
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"tools":[)"
       R"({"type":"function","function":{"name":"a","description":"Looks things up","parameters":{"type":"object","properties":{}}}},)"
       R"({"type":"function","function":{"name":"b","description":"Looks things up","parameters":{"type":"object","properties":{}}}}],)"
       R"("tool_choice":{"type":"function","function":{"name":"b"}},"stream":true,"stream_options":{"include_usage":true}})"},
      {"the automatic choice",
       "gpt-4o",
       {Message::user("hi")},
       options([&](GenerateOptions& o) {
         o.tools = {tool("a")};
         o.tool_choice = tool_choice::Auto{};
       }),
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"tools":[)"
       R"({"type":"function","function":{"name":"a","description":"Looks things up","parameters":{"type":"object","properties":{}}}}],)"
       R"("tool_choice":"auto","stream":true,"stream_options":{"include_usage":true}})"},
      {"knowledge search is required until a search has answered",
       "gpt-4o",
       {Message::user("hi")},
       options([&](GenerateOptions& o) { o.tools = {tool("search_knowledge")}; }),
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"tools":[)"
       R"({"type":"function","function":{"name":"search_knowledge","description":"Looks things up","parameters":{"type":"object","properties":{}}}}],)"
       R"("tool_choice":{"type":"function","function":{"name":"search_knowledge"}},"stream":true,"stream_options":{"include_usage":true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(finished());
    EXPECT_THAT(items(made(model(c.model_id)), c.options, c.conversation),
                ElementsAre("text start", "text ok", "text end", "finish end_turn"));
    EXPECT_EQ(last_body(), c.want);
  }
}

TEST_F(OpenAITest, ReasoningModelsByTheirIds) {
  for (const char* id : {"o1", "o1-preview", "o3-mini", "O4-mini", "gpt-5", "GPT-5", "gpt-05", "gpt-5.6-sol",
                         "gpt-10", "gpt-4294967295"}) {
    EXPECT_TRUE(is_reasoning_model(id)) << id;
  }
  for (const char* id : {"gpt-4o", "gpt-4.1", "gpt-4", "gpt-", "gpt-x", "gpt-4294967296", "gpt-99999999999999999999",
                         "o2", "chatgpt-5", "text-o1", ""}) {
    EXPECT_FALSE(is_reasoning_model(id)) << id;
  }
}

TEST_F(OpenAITest, CallsRefusedBeforeSending) {
  struct Case {
    const char* name;
    ModelInfo info;
    GenerateOptions options;
    std::string want;
  };
  GenerateOptions effort_number;
  effort_number.provider_options = *orvex_json::read(R"({"reasoning_effort":5})");
  GenerateOptions one_tool;
  one_tool.tools = {tool("lookup")};
  // The effort is read before the tools are looked at.
  GenerateOptions both = one_tool;
  both.provider_options = effort_number.provider_options;
  const Case cases[] = {
      {"an effort that is no text", model(), effort_number,
       "failed Provider error: reasoning effort must be a capability slug"},
      {"tools for a model that cannot call them", model("gpt-4o", false), one_tool,
       "failed Provider error: Test Model cannot call tools over the Chat Completions API; pick a model that can "
       "(GPT-6 Sol, GPT-6 Luna or GPT-5.6)"},
      {"both: the effort first", model("gpt-4o", false), both,
       "failed Provider error: reasoning effort must be a capability slug"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(items(made(c.info), c.options), ElementsAre(c.want));
  }
  EXPECT_EQ(server_.requests().size(), 0u);

  GenerateOptions bad_slug;
  bad_slug.provider_options = *orvex_json::read(R"({"reasoning_effort":"Not A Slug!"})");
  auto refused = items(made(), bad_slug);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_THAT(refused[0], StartsWith("failed Provider error: "));
  EXPECT_EQ(server_.requests().size(), 0u);

  // Without tools the same model is asked normally.
  server_.reply(finished());
  EXPECT_THAT(items(made(model("gpt-4o", false))), ElementsAre("text start", "text ok", "text end", "finish end_turn"));
}

TEST_F(OpenAITest, RefusedRepliesByRoute) {
  struct Case {
    const char* name;
    bool native;
    Reply reply;
    std::string want;
  };
  const std::string echoed = "bad key " + std::string(kKey);
  const Case cases[] = {
      {"429 with a hint", false, {.status = 429, .headers = {{"Retry-After", " 7 "}}, .steps = {Step::write("slow")}},
       "failed Rate limited, retry after Some(7s)"},
      {"429 without one", false, {.status = 429, .steps = {Step::write("slow")}}, "failed Rate limited, retry after None"},
      {"a blank 503", false, {.status = 503, .steps = {Step::write(" \n")}}, "failed API error (503): HTTP 503"},
      {"a 500 with a body", false, {.status = 500, .steps = {Step::write("upstream broke")}},
       "failed API error (500): upstream broke"},
      {"401 carries the body with the key masked", false, {.status = 401, .steps = {Step::write(echoed)}},
       "failed Provider error: OpenAI API error 401 Unauthorized: bad key [redacted key]"},
      {"404", false, {.status = 404, .steps = {Step::write("no such model")}},
       "failed Provider error: OpenAI API error 404 Not Found: no such model"},
      {"a status without a phrase", false, {.status = 499, .reason = "", .steps = {Step::write("x")}},
       "failed Provider error: OpenAI API error 499 <unknown status code>: x"},
      {"401 on the native route reads no body", true, {.status = 401, .steps = {Step::write(echoed)}},
       "failed API error (401): Provider request refused"},
      {"503 on the native route", true, {.status = 503, .steps = {Step::write("busy")}},
       "failed API error (503): HTTP 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    EXPECT_THAT(items(made(model(), c.native)), ElementsAre(c.want));
  }
}

TEST_F(OpenAITest, AClosedPortByRoute) {
  const orvex_testing::LoopbackSocket bound;
  for (const bool native : {true, false}) {
    auto adapter = native ? OpenAIProvider::native(std::string(kKey), bound.url("/v1"), model())
                          : OpenAIProvider::with_base_url(std::string(kKey), bound.url("/v1"), model());
    ASSERT_TRUE(adapter.has_value());
    const auto got = items(*adapter);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], StartsWith(native ? "failed Connection unavailable before request delivery: "
                                          : "failed Request failed: "));
  }
}

// The request is logged by counts and size, the refusal by status and masked body; the key and
// the conversation never appear.
TEST_F(OpenAITest, LogsCarryCountsNeverTheKeyOrTheText) {
  auto& log = orvex_testing::captured_log();
  log.take();
  GenerateOptions options;
  options.system = "secret system words";
  options.tools = {tool("lookup")};
  server_.reply({.status = 401, .steps = {Step::write("bad key " + std::string(kKey))}});
  std::vector<Message> conversation{Message::user("private question")};
  items(made(), options, conversation);
  std::vector<std::string> texts;
  for (const auto& line : log.take()) {
    if (line.target != "orvexcode_provider::openai") {
      EXPECT_THAT(line.text, Not(HasSubstr(kKey))) << line.target;
      continue;
    }
    texts.push_back(line.text);
  }
  EXPECT_THAT(texts, ElementsAre("Sending OpenAI API request model=gpt-4o message_count=2 tool_count=1",
                                 "Sending OpenAI request model=gpt-4o", StartsWith("Full request request_bytes="),
                                 "OpenAI API response received status=401"));
  for (const auto& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr("private question")));
    EXPECT_THAT(text, Not(HasSubstr("secret system words")));
  }
}

}  // namespace
}  // namespace orvexcode_provider::openai
