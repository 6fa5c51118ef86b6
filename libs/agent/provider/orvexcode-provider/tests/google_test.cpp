// The Gemini adapter against real servers on 127.0.0.1: the request each conversation and its
// options make (byte for byte), refused statuses, failures to connect, the read time-out and the
// watch of a native route, and the key, which travels in a header and shows in no URL, error
// text or log line.
#include "libs/agent/provider/orvexcode-provider/google.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/tests/google_fixture.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/json.h"
#include "libs/testing/sockets.h"

namespace orvexcode_provider::google {
namespace {

using namespace std::chrono_literals;
using orvex_testing::json;
using orvex_testing::Reply;
using orvex_testing::Step;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing_gemini::gemini_model;
using testing_gemini::GeminiTest;
using testing_gemini::kKey;
namespace cp = orvexcode_message::conversation::content_part;
namespace is = orvexcode_message::conversation::image_source;
using orvexcode_message::conversation::Role;
using orvexcode_message::inference::ToolDefinition;

constexpr std::string_view kStop = R"({"candidates":[{"finishReason":"STOP"}]})";

Reply stopped() { return orvex_testing::sse_reply({orvex_testing::sse_event(kStop)}); }

Message message(Role role, std::vector<orvexcode_message::conversation::ContentPart> content) {
  return Message{.role = role, .content = std::move(content), .provenance = std::nullopt};
}

GenerateOptions with_effort(std::string_view effort) {
  GenerateOptions options;
  options.provider_options = json(fmt::format(R"({{"reasoning_effort":"{}"}})", effort));
  options.reasoning_effort = orvexcode_message::inference::ReasoningEffort::Low;  // never read
  return options;
}

class GoogleProviderTest : public GeminiTest {};

TEST_F(GoogleProviderTest, ConstructorsAndTheEndpoint) {
  const auto plain = GoogleProvider::create(std::string(kKey), gemini_model());
  const auto native = GoogleProvider::native(std::string(kKey), gemini_model());
  ASSERT_TRUE(plain.has_value() && native.has_value());
  EXPECT_EQ((*plain)->endpoint(),
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
  EXPECT_FALSE((*plain)->is_native());
  EXPECT_TRUE((*native)->is_native());
  EXPECT_EQ((*native)->provider_id(), "google");
  EXPECT_EQ((*native)->model_info(), gemini_model());
  EXPECT_EQ((*native)->client().debug_string(),
            "native=true headers=[content-type: application/json, x-goog-api-key: Sensitive]");
  EXPECT_EQ(made()->endpoint(), server_.url("/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse"));
}

TEST_F(GoogleProviderTest, TheRequestOfEachConversation) {
  struct Case {
    const char* name;
    std::vector<Message> conversation;
    GenerateOptions options;
    std::string body;
  };
  std::vector<Case> cases;
  cases.push_back({"no settings give an empty generation config",
                   {Message::user("hi")},
                   {},
                   R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{}})"});
  {
    GenerateOptions options = with_effort("high");
    options.system = "Be brief.";
    options.temperature = 0.7f;
    options.top_p = 0.9f;
    options.presence_penalty = 0.5f;
    options.max_tokens = 256;
    options.tool_choice = orvexcode_message::inference::tool_choice::Required{};
    options.tools = {ToolDefinition{"read_file", "Reads a file", json(R"({"type":"object","required":["path"]})")}};
    cases.push_back(
        {"every setting, one tool, the tool choice not sent",
         {Message::user("hi")},
         std::move(options),
         R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"temperature":0.699999988079071,)"
         R"("topP":0.8999999761581421,"presencePenalty":0.5,"maxOutputTokens":256,"thinkingConfig":{"thinkingLevel":"high"}},)"
         R"("systemInstruction":{"parts":[{"text":"Be brief."}]},"tools":[{"functionDeclarations":[{"name":"read_file",)"
         R"("description":"Reads a file","parameters":{"type":"object","required":["path"]}}]}]})"});
  }
  cases.push_back(
      {"the effort none is a thinking budget of 0",
       {Message::user("hi")},
       with_effort("none"),
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})"});
  {
    GenerateOptions options;
    options.reasoning_effort = orvexcode_message::inference::ReasoningEffort::High;
    options.tools = {ToolDefinition{"a", "A", json("{}")}, ToolDefinition{"b", "B", json(R"({"type":"object"})")}};
    cases.push_back({"system messages are not sent; two tools share one declaration list",
                     {message(Role::System, {cp::Text{"rules"}}), Message::user("hi")},
                     std::move(options),
                     R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{},"tools":)"
                     R"([{"functionDeclarations":[{"name":"a","description":"A","parameters":{}},)"
                     R"({"name":"b","description":"B","parameters":{"type":"object"}}]}]})"});
  }
  cases.push_back(
      {"a tool round; an empty message is left out",
       {Message::user("weather?"),
        message(Role::Assistant, {cp::ToolUse{"call_0", "get_weather", json(R"({"city":"Oslo"})")}}),
        message(Role::Tool, {cp::ToolResult{"call_0", "sunny", true}}), message(Role::Assistant, {}),
        Message::user("thanks")},
       {},
       R"({"contents":[{"role":"user","parts":[{"text":"weather?"}]},)"
       R"({"role":"model","parts":[{"functionCall":{"name":"get_weather","args":{"city":"Oslo"}}}]},)"
       R"({"role":"function","parts":[{"functionResponse":{"name":"get_weather","response":{"content":"sunny"}}}]},)"
       R"({"role":"user","parts":[{"text":"thanks"}]}],"generationConfig":{}})"});
  cases.push_back(
      {"a result names the latest call with its id before it, else keeps its id",
       {message(Role::Tool, {cp::ToolResult{"call_0", "early", std::nullopt}}),
        message(Role::Assistant, {cp::ToolUse{"call_0", "first", json("{}")}}),
        message(Role::Tool, {cp::ToolResult{"call_0", "1", std::nullopt}}),
        message(Role::Assistant,
                {cp::ToolUse{"call_0", "second", json("null")}, cp::ToolUse{"call_1", "third", json("[]")}}),
        message(Role::Tool, {cp::ToolResult{"call_0", "2", std::nullopt}, cp::ToolResult{"call_1", "3", std::nullopt},
                             cp::ToolResult{"call_9", "orphan", std::nullopt}})},
       {},
       R"({"contents":[{"role":"function","parts":[{"functionResponse":{"name":"call_0","response":{"content":"early"}}}]},)"
       R"({"role":"model","parts":[{"functionCall":{"name":"first","args":{}}}]},)"
       R"({"role":"function","parts":[{"functionResponse":{"name":"first","response":{"content":"1"}}}]},)"
       R"({"role":"model","parts":[{"functionCall":{"name":"second","args":null}},{"functionCall":{"name":"third","args":[]}}]},)"
       R"({"role":"function","parts":[{"functionResponse":{"name":"second","response":{"content":"2"}}},)"
       R"({"functionResponse":{"name":"third","response":{"content":"3"}}},)"
       R"({"functionResponse":{"name":"call_9","response":{"content":"orphan"}}}]}],"generationConfig":{}})"});
  cases.push_back(
      {"images and reasoning",
       {message(Role::User, {cp::Text{"see"}, cp::Image{is::Url{"https://example.com/a.png"}},
                             cp::Image{is::Base64{"image/png", "iVBORw0KGgo="}}}),
        message(Role::Assistant, {cp::Thinking{"hmm"}, cp::Text{"a cat"}})},
       {},
       R"({"contents":[{"role":"user","parts":[{"text":"see"},{"fileData":{"fileUri":"https://example.com/a.png"}},)"
       R"({"inlineData":{"mimeType":"image/png","data":"iVBORw0KGgo="}}]},)"
       R"({"role":"model","parts":[{"text":"[Thinking: hmm]"},{"text":"a cat"}]}],"generationConfig":{}})"});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    SCOPED_TRACE(c.name);
    server_.reply(stopped());
    EXPECT_THAT(items(made(), std::move(c.conversation), std::move(c.options)), ElementsAre("finish stop"));
    const auto request = server_.wait_for_request(i);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->body, c.body);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(request->header("x-goog-api-key"), kKey);
    EXPECT_EQ(request->header("content-type"), "application/json");
  }
}

TEST_F(GoogleProviderTest, AnInvalidExplicitEffortSendsNothing) {
  GenerateOptions options;
  options.provider_options = json(R"({"reasoning_effort":5})");
  EXPECT_THAT(items(made(), std::move(options)),
              ElementsAre("failed Provider error: reasoning effort must be a capability slug"));
  EXPECT_THAT(items(made(), with_effort("very high")),
              ElementsAre("failed Provider error: Inference options must be unique nonempty capability slugs"));
  EXPECT_EQ(server_.requests().size(), 0u);
}

// Every refused status is `Api` with the body, read up to 64 KiB and masked, on either route.
TEST_F(GoogleProviderTest, RefusedStatuses) {
  struct Case {
    const char* name;
    bool native;
    Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {"400",
       false,
       {.status = 400, .reason = "Bad Request", .steps = {Step::write("bad")}},
       "failed API error (400): bad"},
      {"429 keeps its body",
       false,
       {.status = 429, .headers = {{"Retry-After", "7"}}, .steps = {Step::write("slow down")}},
       "failed API error (429): slow down"},
      {"a blank 503", false, {.status = 503, .steps = {Step::write(" ")}}, "failed API error (503):  "},
      {"an echoed key is masked",
       false,
       {.status = 400, .steps = {Step::write("key " + std::string(kKey) + " is invalid")}},
       "failed API error (400): key [redacted key] is invalid"},
      {"a long body is cut at 64 KiB",
       false,
       {.status = 400, .steps = {Step::write(std::string(70000, 'x'))}},
       "failed API error (400): " + std::string(std::size_t{64} << 10, 'x')},
      {"a native route reads the body too",
       true,
       {.status = 403, .steps = {Step::write("denied")}},
       "failed API error (403): denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    EXPECT_THAT(items(made(c.native)), ElementsAre(c.want));
  }
}

TEST_F(GoogleProviderTest, ARefusalIsLoggedWithItsStatusAndMaskedBody) {
  auto& log = orvex_testing::captured_log();
  log.take();
  server_.reply({.status = 400, .reason = "Bad Request", .steps = {Step::write("bad " + std::string(kKey))}});
  items(made());
  std::vector<std::string> warnings;
  for (const auto& line : log.take()) {
    if (line.target == kLogTarget && line.level == orvex_log::Level::warn) warnings.push_back(line.text);
  }
  EXPECT_THAT(warnings, ElementsAre("Gemini error response: 400 Bad Request - bad [redacted key]"));
}

TEST_F(GoogleProviderTest, AClosedPortByRoute) {
  const orvex_testing::LoopbackSocket bound;
  for (const bool native : {true, false}) {
    auto adapter = GoogleProvider::build(std::string(kKey), bound.url(""), gemini_model(), native);
    ASSERT_TRUE(adapter.has_value());
    EXPECT_THAT(items(*adapter),
                ElementsAre(StartsWith(native ? "failed Connection unavailable before request delivery: "
                                              : "failed Request failed: ")));
  }
}

// Off the native route a reply that sends nothing for the read time-out ends with an IO error.
TEST_F(GoogleProviderTest, TheReadTimeOutEndsAQuietReply) {
  read_timeout_ = 1s;
  orvex_testing::Gate gate;
  server_.reply(
      {.steps = {Step::write("data: " + std::string(R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})") + "\n"),
                 Step::wait(gate)},
       .framing = Reply::Framing::chunked});
  EXPECT_THAT(items(made()), ElementsAre("text start", "text a", StartsWith("error IO error: ")));
  gate.open();
}

TEST_F(GoogleProviderTest, ANativeReplyThatStallsEnds) {
  orvex_testing::Gate gate;
  server_.reply(
      {.steps = {Step::write("data: " + std::string(R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})") + "\n"),
                 Step::wait(gate)},
       .framing = Reply::Framing::chunked});
  // Once the first text has come, 600 s pass awake (and as much on the sleep-including clock, so
  // nothing looks like a resume).
  const auto stall = [&](const std::vector<std::string>& seen) {
    if (seen.back() != "text a") return;
    clocks_->advance_awake(600s);
    clocks_->advance_continuous(600s);
  };
  EXPECT_THAT(items(made(true), {}, stall),
              ElementsAre("text start", "text a", "error IO error: The connected stream stopped sending bytes"));
  gate.open();
}

// A redirect to another origin keeps the method and the body but leaves the key behind.
TEST_F(GoogleProviderTest, ARedirectElsewhereDropsTheKey) {
  orvex_testing::ScriptedServer elsewhere;
  const std::string path = "/v1beta/models/gemini-2.5-flash:streamGenerateContent";
  server_.reply({.status = 307, .headers = {{"Location", elsewhere.url(path + "?alt=sse")}}});
  elsewhere.reply(stopped());
  EXPECT_THAT(items(made()), ElementsAre("finish stop"));
  const auto moved = elsewhere.wait_for_request(0);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->method, "POST");
  EXPECT_EQ(moved->target, path + "?alt=sse");
  EXPECT_FALSE(moved->header("x-goog-api-key").has_value());
  EXPECT_EQ(server_.requests().at(0).header("x-goog-api-key"), kKey);
}

// Whatever happens, the key shows in no URL, no error text and no log line.
TEST_F(GoogleProviderTest, TheKeyShowsNowhere) {
  auto& log = orvex_testing::captured_log();
  log.take();
  std::vector<std::string> texts;
  const auto keep = [&](const std::vector<std::string>& got) { texts.insert(texts.end(), got.begin(), got.end()); };

  server_.reply(orvex_testing::sse_reply({orvex_testing::sse_event(
      R"({"candidates":[{"content":{"parts":[{"text":")" + std::string(kKey) + R"("}]},"finishReason":"STOP"}]})")}));
  const auto echoed = items(made());
  ASSERT_EQ(echoed.size(), 4u);  // the reply's own text is the model's answer, not checked
  server_.reply({.status = 401, .headers = {{"X-Echo", std::string(kKey)}}, .steps = {Step::write(std::string(kKey))}});
  keep(items(made()));
  server_.reply({.steps = {Step::write(std::string(R"(data: {"usageMetadata":{"promptTokenCount":")") +
                                       std::string(kKey) + "\"}}\n"),
                           Step::reset()},
                 .framing = Reply::Framing::chunked});
  keep(items(made()));
  const orvex_testing::LoopbackSocket bound;
  for (const bool native : {true, false}) {
    keep(items(*GoogleProvider::build(std::string(kKey), bound.url(""), gemini_model(), native)));
  }
  // A key that would break its header fails the request before anything is sent.
  const std::size_t sent = server_.requests().size();
  const std::string broken = std::string(kKey) + "\r\nX-Injected: 1";
  keep(items(made(false, broken)));
  EXPECT_EQ(server_.requests().size(), sent);

  ASSERT_EQ(texts.size(), 5u);
  EXPECT_THAT(texts[0], StartsWith("failed API error (401): "));
  EXPECT_THAT(texts[4], StartsWith("failed Request failed: "));
  for (const std::string& text : texts) EXPECT_THAT(text, Not(HasSubstr(kKey))) << text;
  for (const auto& request : server_.requests()) EXPECT_THAT(request.target, Not(HasSubstr(kKey)));
  const auto lines = log.take();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_THAT(line.text, Not(HasSubstr(kKey))) << line.target << ": " << line.text;
}

}  // namespace
}  // namespace orvexcode_provider::google
