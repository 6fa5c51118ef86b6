// The Anthropic Messages adapter: building it, the model-version rules, the request body for a
// table of conversations and options, and, against a real server on 127.0.0.1, what it sends, the
// refused replies with their exact error texts, and that its key reaches no log line.
#include "libs/agent/provider/orvexcode-provider/anthropic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/tests/collected_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvexcode_provider::anthropic {
namespace {

using orvex_testing::Reply;
using orvex_testing::Step;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace cp = orvexcode_message::conversation::content_part;
namespace is = orvexcode_message::conversation::image_source;
namespace tc = orvexcode_message::inference::tool_choice;
using orvexcode_message::conversation::Role;

constexpr std::string_view kKey = "sk-ant-api03-test-key-0123456789";

ModelInfo model(std::string id, bool temperature = true) {
  ModelInfo info;
  info.id = std::move(id);
  info.provider_id = "anthropic";
  info.capabilities.temperature = temperature;
  info.limit.output = 1024;
  return info;
}

Message message(Role role, std::vector<orvexcode_message::conversation::ContentPart> parts) {
  return Message{.role = role, .content = std::move(parts), .provenance = std::nullopt};
}
Message text(Role role, std::string text) { return message(role, {cp::Text{std::move(text)}}); }
cp::ToolUse call(std::string id) { return cp::ToolUse{std::move(id), "read", *orvex_json::read(R"({"path":"a"})")}; }
cp::ToolResult result(std::string id, std::optional<bool> is_error = std::nullopt) {
  return cp::ToolResult{std::move(id), "ok", is_error};
}

std::shared_ptr<AnthropicProvider> adapter_for(ModelInfo info) {
  auto built = AnthropicProvider::create(std::string(kKey), std::move(info));
  EXPECT_TRUE(built.has_value());
  return *built;
}

TEST(AnthropicTest, Building) {
  const auto base_of = [](AnthropicProvider::Built built) { return built ? (*built)->base_url() : built.error().to_string(); };
  EXPECT_EQ(base_of(AnthropicProvider::create(std::string(kKey), model("claude-haiku-4-5"))), kDefaultBaseUrl);
  EXPECT_EQ(base_of(AnthropicProvider::with_base_url(std::string(kKey), "http://127.0.0.1:9//", model("m"))),
            "http://127.0.0.1:9");
  EXPECT_EQ(base_of(AnthropicProvider::native(std::string(kKey), std::nullopt, model("m"))), kDefaultBaseUrl);
  EXPECT_TRUE((*AnthropicProvider::native(std::string(kKey), "http://127.0.0.1:9/", model("m")))->is_native());
  EXPECT_FALSE((*AnthropicProvider::create(std::string(kKey), model("m")))->is_native());
  EXPECT_EQ(base_of(AnthropicProvider::create("with\ttab", model("m"))), kDefaultBaseUrl);
  for (const std::string& key : std::vector<std::string>{"line\nbreak", std::string("nul\0x", 5), "del\x7f"}) {
    EXPECT_EQ(base_of(AnthropicProvider::create(key, model("m"))), "Invalid API key for provider: anthropic");
  }
  // The key is sent but never shown.
  const auto made = *AnthropicProvider::create(std::string(kKey), model("m"));
  EXPECT_THAT(made->client().debug_string(), HasSubstr("x-api-key: Sensitive"));
  EXPECT_EQ(made->provider_id(), "anthropic");
}

TEST(AnthropicTest, ModelVersions) {
  struct Case {
    std::string_view id;
    std::optional<ClaudeVersion> want;
  };
  const Case cases[] = {
      {"claude-opus-4-7", ClaudeVersion{"opus", 4, 7}},
      {"claude-sonnet-4-5-20250929", ClaudeVersion{"sonnet", 4, 5}},
      {"claude-3-5-sonnet-20241022", ClaudeVersion{"sonnet", 3, 5}},
      {"claude-fable-5", ClaudeVersion{"fable", 5, 0}},
      {"claude-opus-+4-+7", ClaudeVersion{"opus", 4, 7}},
      {"claude-opus-100-4", ClaudeVersion{"opus", 4, 0}},
      {"claude--4-5", ClaudeVersion{"", 4, 5}},
      {"claude-4-5", std::nullopt},
      {"claude-opus", std::nullopt},
      {"claude-", std::nullopt},
      {"claude", std::nullopt},
      {"gpt-4o", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(claude_version(c.id), c.want) << c.id;
}

TEST(AnthropicTest, RequestBodies) {
  struct Case {
    const char* name;
    ModelInfo info;
    std::vector<Message> conversation;
    GenerateOptions options;
    std::string want;  // the body text, or the error's text
  };
  const std::string hi = R"({"role":"user","content":[{"type":"text","text":"hi"}]})";
  const std::string cached = R"("cache_control":{"type":"ephemeral"})";
  const auto with = [](auto set) {
    GenerateOptions options;
    set(options);
    return options;
  };
  const auto sampled = with([](GenerateOptions& o) {
    o.temperature = 0.7f;
    o.top_p = 0.9f;
  });
  const auto forced = with([](GenerateOptions& o) {
    o.tools = {{"read", "Read a file", *orvex_json::read(R"({"type":"object"})")}};
    o.tool_choice = tc::Named{"read"};
  });
  const std::string read_tool = R"("tools":[{"name":"read","description":"Read a file","input_schema":{"type":"object"}}])";
  const auto effort = [&](std::string options) {
    return with([&](GenerateOptions& o) { o.provider_options = *orvex_json::read(options); });
  };
  const Case cases[] = {
      {"one user message", model("claude-sonnet-4-5"), {Message::user("hi")}, {},
       R"({"model":"claude-sonnet-4-5","messages":[)" + hi + R"(],"max_tokens":1024,"stream":true})"},
      {"system messages joined, a limit and sampling", model("claude-sonnet-4-5"),
       {text(Role::System, "A"), text(Role::System, "B"), Message::user("hi")},
       with([](GenerateOptions& o) {
         o.max_tokens = 50;
         o.temperature = 0.7f;
         o.top_p = 0.9f;
       }),
       R"({"model":"claude-sonnet-4-5","messages":[)" + hi + R"(],"max_tokens":50,"system":[{"type":"text","text":"A\n\nB",)" +
           cached + R"(}],"temperature":0.699999988079071,"top_p":0.8999999761581421,"stream":true})"},
      {"the options' system prompt leads the system messages", model("claude-sonnet-4-5"),
       {text(Role::System, "B"), Message::user("hi")}, with([](GenerateOptions& o) { o.system = "A"; }),
       R"({"model":"claude-sonnet-4-5","messages":[)" + hi + R"(],"max_tokens":1024,"system":[{"type":"text","text":"A\n\nB",)" +
           cached + R"(}],"stream":true})"},
      {"two messages carry no cache marker", model("m"), {Message::user("a"), text(Role::Assistant, "b")}, {},
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"a"}]},)"
       R"({"role":"assistant","content":[{"type":"text","text":"b"}]}],"max_tokens":1024,"stream":true})"},
      {"with three the second message's last block is marked", model("m"),
       {Message::user("a"), message(Role::Assistant, {cp::Thinking{"t"}, cp::Text{"b"}}), Message::user("c")}, {},
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"a"}]},)"
       R"({"role":"assistant","content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"b",)" + cached +
           R"(}]},{"role":"user","content":[{"type":"text","text":"c"}]}],"max_tokens":1024,"stream":true})"},
      {"images and a call whose arguments are text", model("m"),
       {message(Role::User, {cp::Image{is::Url{"https://x/a.png"}}, cp::Image{is::Base64{"image/png", "AAAA"}}}),
        message(Role::Assistant, {cp::ToolUse{"c1", "grep", orvex_json::Value(R"({"q":"x"})")}}),
        message(Role::Tool, {result("c1", true)})},
       {},
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"image","source":{"type":"url","url":"https://x/a.png"}},)"
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]},)"
       R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"grep","input":{},)" + cached +
           R"(}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":true}]}],)"
           R"("max_tokens":1024,"stream":true})"},
      {"only the calls without results are removed", model("m"),
       {Message::user("q"), message(Role::Assistant, {cp::Text{"t"}, call("c1"), call("c2")}),
        message(Role::Tool, {result("c1")})},
       {},
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"q"}]},)"
       R"({"role":"assistant","content":[{"type":"text","text":"t"},{"type":"tool_use","id":"c1","name":"read","input":{"path":"a"},)" +
           cached + R"(}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":false}]}],)"
           R"("max_tokens":1024,"stream":true})"},
      {"calls that all lack results leave a placeholder", model("m"),
       {Message::user("q"), message(Role::Assistant, {call("c1")}), Message::user("next")}, {},
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"q"}]},)"
       R"({"role":"assistant","content":[{"type":"text","text":"[Tool calls removed due to missing results]",)" + cached +
           R"(}]},{"role":"user","content":[{"type":"text","text":"next"}]}],"max_tokens":1024,"stream":true})"},
      {"results after a user message answer no call", model("m"),
       {Message::user("q"), message(Role::User, {result("x")})}, {},
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"q"}]},)"
       R"({"role":"user","content":[{"type":"text","text":"[Tool results removed due to missing tool calls]"}]}],)"
       R"("max_tokens":1024,"stream":true})"},
      {"tool messages in a row become one user message; a system message flushes them", model("m"),
       {Message::user("q"), message(Role::Assistant, {call("a"), call("b")}), message(Role::Tool, {result("a")}),
        message(Role::Tool, {result("b")}), text(Role::System, "S"), message(Role::Assistant, {cp::Text{"done"}})},
       {},
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"q"}]},)"
       R"({"role":"assistant","content":[{"type":"tool_use","id":"a","name":"read","input":{"path":"a"}},)"
       R"({"type":"tool_use","id":"b","name":"read","input":{"path":"a"}}]},)"
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"ok","is_error":false},)"
       R"({"type":"tool_result","tool_use_id":"b","content":"ok","is_error":false,)" + cached +
           R"(}]},{"role":"assistant","content":[{"type":"text","text":"done"}]}],"max_tokens":1024,)"
           R"("system":[{"type":"text","text":"S",)" + cached + R"(}],"stream":true})"},
      {"opus 4.7 drops sampling", model("claude-opus-4-7"), {Message::user("hi")}, sampled,
       R"({"model":"claude-opus-4-7","messages":[)" + hi + R"(],"max_tokens":1024,"stream":true})"},
      {"haiku 4.5 keeps it", model("claude-haiku-4-5"), {Message::user("hi")}, sampled,
       R"({"model":"claude-haiku-4-5","messages":[)" + hi +
           R"(],"max_tokens":1024,"temperature":0.699999988079071,"top_p":0.8999999761581421,"stream":true})"},
      {"an id without a version keeps it", model("my-model"), {Message::user("hi")}, sampled,
       R"({"model":"my-model","messages":[)" + hi +
           R"(],"max_tokens":1024,"temperature":0.699999988079071,"top_p":0.8999999761581421,"stream":true})"},
      {"a model without the temperature capability", model("claude-haiku-4-5", false), {Message::user("hi")}, sampled,
       R"({"model":"claude-haiku-4-5","messages":[)" + hi + R"(],"max_tokens":1024,"stream":true})"},
      {"sonnet 5.5 turns a forced tool into auto", model("claude-sonnet-5-5"), {Message::user("hi")}, forced,
       R"({"model":"claude-sonnet-5-5","messages":[)" + hi + R"(],"max_tokens":1024,)" + read_tool +
           R"(,"tool_choice":{"type":"auto"},"stream":true})"},
      {"fable 5.1 too", model("claude-fable-5-1"), {Message::user("hi")}, forced,
       R"({"model":"claude-fable-5-1","messages":[)" + hi + R"(],"max_tokens":1024,)" + read_tool +
           R"(,"tool_choice":{"type":"auto"},"stream":true})"},
      {"fable 5 keeps the forced tool", model("claude-fable-5"), {Message::user("hi")}, forced,
       R"({"model":"claude-fable-5","messages":[)" + hi + R"(],"max_tokens":1024,)" + read_tool +
           R"(,"tool_choice":{"type":"tool","name":"read"},"stream":true})"},
      {"any tool", model("claude-sonnet-4-5"), {Message::user("hi")},
       with([](GenerateOptions& o) { o.tool_choice = tc::Required{}; }),
       R"({"model":"claude-sonnet-4-5","messages":[)" + hi + R"(],"max_tokens":1024,"tool_choice":{"type":"any"},"stream":true})"},
      {"the knowledge search is asked for until it has answered", model("m"), {Message::user("hi")},
       with([](GenerateOptions& o) { o.tools = {{"search_knowledge", "Search", orvex_json::Object{}}}; }),
       R"({"model":"m","messages":[)" + hi +
           R"(],"max_tokens":1024,"tools":[{"name":"search_knowledge","description":"Search","input_schema":{}}],)"
           R"("tool_choice":{"type":"tool","name":"search_knowledge"},"stream":true})"},
      {"effort none disables thinking", model("m"), {Message::user("hi")}, effort(R"({"reasoning_effort":"none"})"),
       R"({"thinking":{"type":"disabled"},"model":"m","messages":[)" + hi + R"(],"max_tokens":1024,"stream":true})"},
      {"another effort is sent by name", model("m"), {Message::user("hi")}, effort(R"({"reasoning_effort":"high"})"),
       R"({"output_config":{"effort":"high"},"model":"m","messages":[)" + hi + R"(],"max_tokens":1024,"stream":true})"},
      {"an effort that is no text", model("m"), {Message::user("hi")}, effort(R"({"reasoning_effort":3})"),
       "Provider error: reasoning effort must be a capability slug"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = adapter_for(c.info)->request(c.conversation, c.options);
    EXPECT_EQ(body ? body->to_json() : body.error().to_string(), c.want);
  }
}

TEST(AnthropicTest, RepairsAreLoggedWithTheIdsTheyRemove) {
  auto& log = orvex_testing::captured_log();
  log.take();
  const std::vector<Message> conversation{Message::user("q"),
                                          message(Role::Assistant, {call("c2"), call("c1"), call("c3")}),
                                          message(Role::Tool, {result("c3"), result("zz")})};
  ASSERT_TRUE(adapter_for(model("m"))->request(conversation, {}).has_value());
  std::vector<std::string> warnings;
  for (const auto& line : log.take()) {
    if (line.level == orvex_log::Level::warn) warnings.push_back(line.text);
  }
  EXPECT_THAT(warnings, ElementsAre(R"(ANTHROPIC: Removing 2 orphaned tool_use blocks from message 1: {"c1", "c2"})",
                                    R"(ANTHROPIC: Removing 1 orphaned tool_result blocks from message 2: {"zz"})"));
}

// The service takes a tool call only when the user turn right after it answers it ahead of any
// other content, and a result only as the answer to a call of the turn right before it. A result
// that came later is moved up to its call; what stays unpaired is dropped, one debug line each.
TEST(AnthropicTest, ToolCallsAndResultsArePairedTurnByTurn) {
  struct Case {
    const char* name;
    std::vector<Message> conversation;
    std::string want;                // the request's "messages"
    std::vector<std::string> drops;  // the debug lines of the dropped parts
  };
  const auto cached = [](std::string block) {
    block.pop_back();
    return block + R"(,"cache_control":{"type":"ephemeral"}})";
  };
  const auto use = [](std::string id) {
    return R"({"type":"tool_use","id":")" + id + R"(","name":"read","input":{"path":"a"}})";
  };
  const auto answer = [](std::string id) {
    return R"({"type":"tool_result","tool_use_id":")" + id + R"(","content":"ok","is_error":false})";
  };
  const auto words = [](std::string_view said) { return R"({"type":"text","text":")" + std::string(said) + R"("})"; };
  const auto turn = [](std::string_view role, std::vector<std::string> blocks) {
    std::string out = R"({"role":")" + std::string(role) + R"(","content":[)";
    for (std::size_t i = 0; i < blocks.size(); ++i) out += (i == 0 ? "" : ",") + blocks[i];
    return out + "]}";
  };
  const auto messages = [](std::vector<std::string> turns) {
    std::string out = "[";
    for (std::size_t i = 0; i < turns.size(); ++i) out += (i == 0 ? "" : ",") + turns[i];
    return out + "]";
  };
  const auto unanswered = [](std::string id, std::size_t index) {
    return "ANTHROPIC: Dropping tool_use " + id + " of message " + std::to_string(index) +
           ": no tool_result answers it";
  };
  const auto callless = [](std::string id, std::size_t index) {
    return "ANTHROPIC: Dropping tool_result for " + id + " in message " + std::to_string(index) +
           ": no earlier tool_use has that id";
  };
  const auto repeated = [](std::string id, std::size_t index) {
    return "ANTHROPIC: Dropping tool_result for " + id + " in message " + std::to_string(index) +
           ": an earlier tool_result answered that call";
  };
  const Message q = Message::user("q");
  const Message later = Message::user("later");
  const std::string ask = turn("user", {words("q")});
  const std::string results_gone = words(kToolResultsRemoved);
  const std::string calls_gone = words(kToolCallsRemoved);
  const Case cases[] = {
      {"a call answered by the next message stays as it is",
       {q, message(Role::Assistant, {call("a")}), message(Role::Tool, {result("a")})},
       messages({ask, turn("assistant", {cached(use("a"))}), turn("user", {answer("a")})}),
       {}},
      {"a result that came after the person's words moves ahead of them",
       {q, message(Role::Assistant, {call("a")}), later, message(Role::Tool, {result("a")})},
       messages({ask, turn("assistant", {cached(use("a"))}), turn("user", {answer("a"), words("later")})}),
       {}},
      {"a result with no call anywhere is dropped",
       {q, message(Role::Assistant, {cp::Text{"t"}}), message(Role::Tool, {result("x")}), later},
       messages({ask, turn("assistant", {words("t")}), turn("user", {cached(results_gone)}),
                 turn("user", {words("later")})}),
       {callless("x", 2)}},
      {"a call with no result anywhere is dropped",
       {q, message(Role::Assistant, {cp::Text{"t"}, call("a")}), later},
       messages({ask, turn("assistant", {cached(words("t"))}), turn("user", {words("later")})}),
       {unanswered("a", 1)}},
      {"two calls answered in the other order stay as they are: the service pairs them by id",
       {q, message(Role::Assistant, {call("a"), call("b")}), message(Role::Tool, {result("b")}),
        message(Role::Tool, {result("a")})},
       messages({ask, turn("assistant", {use("a"), cached(use("b"))}), turn("user", {answer("b"), answer("a")})}),
       {}},
      // Nothing between the call and its result answered the call, so the result is moved back:
      // a later assistant turn answers no call of an earlier one.
      {"a result for a call of an older turn moves back across the turn between",
       {q, message(Role::Assistant, {call("a")}), later, message(Role::Assistant, {call("b")}),
        message(Role::Tool, {result("b")}), message(Role::Tool, {result("a")})},
       messages({ask, turn("assistant", {use("a")}), turn("user", {answer("a"), words("later")}),
                 turn("assistant", {cached(use("b"))}), turn("user", {answer("b")})}),
       {}},
      {"a call followed at once by another turn gets a user turn of its own for its result",
       {q, message(Role::Assistant, {call("a")}), message(Role::Assistant, {call("b")}),
        message(Role::Tool, {result("b"), result("a")})},
       messages({ask, turn("assistant", {use("a")}), turn("user", {answer("a")}), turn("assistant", {cached(use("b"))}),
                 turn("user", {answer("b")})}),
       {}},
      {"a second result for an answered call is dropped",
       {q, message(Role::Assistant, {call("a")}), message(Role::Tool, {result("a")}), later,
        message(Role::Tool, {result("a")})},
       messages({ask, turn("assistant", {use("a")}), turn("user", {answer("a")}),
                 turn("user", {cached(words("later"))}), turn("user", {results_gone})}),
       {repeated("a", 4)}},
      {"a duplicate in the same message is dropped and the first copy stays",
       {q, message(Role::Assistant, {call("a")}), message(Role::Tool, {result("a"), result("a")})},
       messages({ask, turn("assistant", {cached(use("a"))}), turn("user", {answer("a")})}),
       {repeated("a", 2)}},
      {"a result before its call answers nothing: both are dropped",
       {q, message(Role::Tool, {result("a")}), message(Role::Assistant, {call("a")}), later},
       messages({ask, turn("user", {results_gone}), turn("assistant", {cached(calls_gone)}),
                 turn("user", {words("later")})}),
       {callless("a", 1), unanswered("a", 2)}},
  };
  auto& log = orvex_testing::captured_log();
  const auto adapter = adapter_for(model("m"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.take();
    const auto body = adapter->request(c.conversation, {});
    ASSERT_TRUE(body.has_value()) << body.error().to_string();
    EXPECT_EQ(orvex_json::to_string(orvex_json::Value(body->messages)), c.want);
    std::vector<std::string> drops;
    for (const auto& line : log.take()) {
      if (line.level == orvex_log::Level::debug && line.text.starts_with("ANTHROPIC: Dropping")) {
        drops.push_back(line.text);
      }
    }
    EXPECT_EQ(drops, c.drops);
  }
}

class AnthropicServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<AnthropicProvider> made(bool native = false, std::string path = "/") {
    auto built = native ? AnthropicProvider::native(std::string(kKey), server_.url(path), model("claude-haiku-4-5"))
                        : AnthropicProvider::with_base_url(std::string(kKey), server_.url(path), model("claude-haiku-4-5"));
    EXPECT_TRUE(built.has_value());
    return *built;
  }
  std::vector<std::string> items(SharedLanguageModel adapter, std::vector<Message> conversation = {Message::user("hi")},
                                 GenerateOptions options = {}) {
    return orvex_engine::block_on(engine_, testing_items::collect(std::move(adapter), std::move(conversation), std::move(options)));
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
};

TEST_F(AnthropicServerTest, WhatIsSent) {
  server_.reply("POST", "/base/v1/messages", orvex_testing::sse_reply({}));
  const auto adapter = made(false, "/base//");
  const std::vector<Message> conversation{text(Role::System, "Be brief."), Message::user("hi")};
  GenerateOptions options;
  options.temperature = 0.5f;
  EXPECT_TRUE(items(adapter, conversation, options).empty());
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/base/v1/messages");
  EXPECT_EQ(request->header("x-api-key"), kKey);
  EXPECT_EQ(request->header("anthropic-beta"), kBetaFeatures);
  EXPECT_EQ(request->header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request->header("content-type"), "application/json");
  EXPECT_FALSE(request->header("authorization").has_value());
  EXPECT_EQ(request->body, adapter->request(conversation, options)->to_json());
}

TEST_F(AnthropicServerTest, RefusedReplies) {
  struct Case {
    const char* name;
    bool native;
    Reply reply;
    std::string want;
  };
  const std::string long_body(70000, 'a');
  const Case cases[] = {
      {"429 with whole seconds", false, {.status = 429, .headers = {{"Retry-After", " 12 "}}, .steps = {Step::write("slow")}},
       "failed Rate limited, retry after Some(12s)"},
      {"429 with a date", false,
       {.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
       "failed Rate limited, retry after None"},
      {"a blank 500", false, {.status = 500, .steps = {Step::write(" \n")}}, "failed API error (500): HTTP 500"},
      {"529 with a body", false, {.status = 529, .steps = {Step::write("overloaded")}}, "failed API error (529): overloaded"},
      {"400 carries the body, an echoed key masked", false,
       {.status = 400, .steps = {Step::write(R"({"error":"bad key )" + std::string(kKey) + R"("})")}},
       R"(failed Invalid response: HTTP 400: {"error":"bad key [redacted key]"})"},
      {"a native route reads the body too", true, {.status = 404, .steps = {Step::write("no such model")}},
       "failed Invalid response: HTTP 404: no such model"},
      {"the body's charset", false,
       {.status = 401, .headers = {{"Content-Type", "text/plain; charset=iso-8859-1"}}, .steps = {Step::write("caf\xE9")}},
       "failed Invalid response: HTTP 401: café"},
      {"invalid UTF-8 is replaced", false, {.status = 403, .steps = {Step::write("a\xFF" "b")}},
       "failed Invalid response: HTTP 403: a\xEF\xBF\xBD" "b"},
      {"at most 64 KiB of the body is read", false, {.status = 413, .steps = {Step::write(long_body)}},
       "failed Invalid response: HTTP 413: " + std::string(64 * 1024, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    EXPECT_THAT(items(made(c.native)), ElementsAre(c.want));
  }
}

TEST_F(AnthropicServerTest, AClosedPortByRoute) {
  const orvex_testing::LoopbackSocket bound;
  for (const bool native : {true, false}) {
    auto adapter = native ? AnthropicProvider::native(std::string(kKey), bound.url(""), model("m"))
                          : AnthropicProvider::with_base_url(std::string(kKey), bound.url(""), model("m"));
    ASSERT_TRUE(adapter.has_value());
    const auto got = items(*adapter);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], StartsWith(native ? "failed Connection unavailable before request delivery: "
                                          : "failed Request failed: "));
  }
}

// Sizes, statuses and counts are logged; the key, also when the server echoes it, never is.
TEST_F(AnthropicServerTest, NoLogLineCarriesTheKey) {
  auto& log = orvex_testing::captured_log();
  log.take();
  server_.reply({.status = 401, .steps = {Step::write("invalid x-api-key " + std::string(kKey))}});
  EXPECT_THAT(items(made()), ElementsAre("failed Invalid response: HTTP 401: invalid x-api-key [redacted key]"));
  bool warned = false;
  for (const auto& line : log.take()) {
    EXPECT_THAT(line.text, ::testing::Not(HasSubstr(kKey)));
    if (line.target == kLogTarget && line.level == orvex_log::Level::warn) {
      EXPECT_EQ(line.text, "Anthropic request failed status=401 body=invalid x-api-key [redacted key]");
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace orvexcode_provider::anthropic
