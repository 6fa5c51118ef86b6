// The Codex adapter against a real server on 127.0.0.1 standing in for the Responses API and the
// model catalogue: its constructors and sign-in modes, the Codex home it reads, the request body
// it sends, the structured-output block and cache key, refused calls and model discovery.
#include "libs/agent/provider/orvexcode-provider/codex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libs/agent/provider/codex-auth/auth.h"
#include "libs/agent/provider/orvexcode-provider/codex_structured_output.h"
#include "libs/agent/provider/orvexcode-provider/tests/codex_fixture.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvexcode_provider::codex {
namespace {

using error::ProviderError;
using orvexcode_message::conversation::ContentPart;
using orvexcode_message::conversation::Role;
using testing_codex::Event;
using testing_codex::events_reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace part = orvexcode_message::conversation::content_part;
namespace pe = error::provider_error;

const std::vector<Event> kHello{{"response.output_text.delta", R"({"delta":"hello"})"},
                                {"response.done", R"({"response":{"status":"completed"}})"}};
const std::vector<std::string> kHelloItems{"text start", "text hello", "text end", "finish end_turn"};
constexpr std::string_view kNotAuthenticated =
    "failed Provider error: Not authenticated. Run 'codex login' or set OPENAI_API_KEY.";

Message message(Role role, std::vector<ContentPart> parts) {
  Message m;
  m.role = role;
  m.content = std::move(parts);
  return m;
}

orvex_json::Value json(std::string_view text) {
  auto value = orvex_json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : orvex_json::Value();
}

class CodexTest : public ::testing::Test, protected testing_codex::CodexFixture {
 protected:
  // The body of the one request a call with these inputs sends.
  std::string body_of(std::vector<Message> conversation, GenerateOptions options) {
    server_.reply("POST", "/v1/responses", events_reply(kHello));
    const std::size_t before = server_.requests().size();
    EXPECT_EQ(items(signed_in(), std::move(conversation), std::move(options)), kHelloItems);
    auto sent = server_.wait_for_request(before);
    return sent ? sent->body : std::string("no request");
  }

  orvex_testing::SavedEnv env_{std::string(kCodexHomeEnv).c_str(), "HOME"};
  orvex_testing::TempDir own_home_{"codex-own-home"};
};

// ---- Codex home and constructors ----

TEST_F(CodexTest, TheCodexHomeIsTheVariableWhenSetAndNotEmptyElseTheDefault) {
  const std::string var(kCodexHomeEnv);
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv(var.c_str());
  EXPECT_EQ(codex_home(), std::filesystem::path("/home/someone/.codex"));
  ::setenv(var.c_str(), "", 1);
  EXPECT_EQ(codex_home(), std::filesystem::path("/home/someone/.codex"));
  ::setenv(var.c_str(), "/srv/codex", 1);
  EXPECT_EQ(codex_home(), std::filesystem::path("/srv/codex"));
}

TEST_F(CodexTest, LocalAuthBuildsWithoutASignInAndReadsTheHomeTheVariableNames) {
  ::setenv(std::string(kCodexHomeEnv).c_str(), own_home_.path().c_str(), 1);
  const std::shared_ptr<CodexProvider> adapter = CodexProvider::with_local_auth(models::gpt_5_5(), endpoints());
  EXPECT_EQ(adapter->provider_id(), "openai-codex");
  EXPECT_EQ(adapter->model_info(), models::gpt_5_5());
  EXPECT_FALSE(adapter->supports_credential_admission());
  EXPECT_THAT(items(adapter), ElementsAre(kNotAuthenticated));
  EXPECT_TRUE(server_.requests().empty());

  orvex_testing::write_file(own_home_.path() / "auth.json", R"({"auth_mode":"api_key","openai_api_key":"sk-home"})");
  server_.reply("POST", "/v1/responses", events_reply(kHello));
  EXPECT_EQ(items(adapter), kHelloItems);
  auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("authorization"), "Bearer sk-home");
}

TEST_F(CodexTest, AnApiKeySignInKeepsTheKeyInMemoryAndCallsWithItUnchanged) {
  ::setenv(std::string(kCodexHomeEnv).c_str(), own_home_.path().c_str(), 1);
  auto adapter = CodexProvider::with_api_key(" sk-untrimmed", models::gpt_5_5(), endpoints());
  ASSERT_TRUE(adapter.has_value()) << adapter.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(own_home_.path() / "auth.json"));

  server_.reply("POST", "/v1/responses", events_reply(kHello));
  EXPECT_EQ(items(*adapter), kHelloItems);
  auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("authorization"), "Bearer  sk-untrimmed");
}

TEST_F(CodexTest, ARefusedApiKeySignInIsAnInvalidKeyAndNoAdapter) {
  ::setenv(std::string(kCodexHomeEnv).c_str(), own_home_.path().c_str(), 1);
  auto adapter = CodexProvider::with_api_key("sk-short", models::gpt_5_5(), endpoints());
  ASSERT_FALSE(adapter.has_value());
  ASSERT_TRUE(adapter.error().is<pe::InvalidApiKey>());
  EXPECT_EQ(adapter.error().to_string(), "Invalid API key for provider: openai-codex (Invalid API key)");
}

TEST_F(CodexTest, NativeRecoveryKeepsModelAndManagerAndSendsWithTheSameCredentials) {
  const std::shared_ptr<CodexProvider> plain = signed_in();
  auto recovering = CodexProvider::with_native_recovery(plain);
  ASSERT_TRUE(recovering.has_value()) << recovering.error().to_string();
  EXPECT_TRUE((*recovering)->supports_credential_admission());
  EXPECT_FALSE(plain->supports_credential_admission());
  EXPECT_EQ((*recovering)->model_info(), plain->model_info());
  EXPECT_EQ((*recovering)->auth(), plain->auth());
  EXPECT_EQ((*recovering)->client().provider(), plain->client().provider());

  server_.reply("POST", "/v1/responses", events_reply(kHello));
  EXPECT_EQ(items(*recovering), kHelloItems);
  auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("authorization"), "Bearer " + std::string(testing_codex::kKey));
}

// ---- The request ----

struct BodyCase {
  std::string name;
  std::vector<Message> conversation;
  GenerateOptions options;
  std::string body;
};

GenerateOptions with(auto&& fill) {
  GenerateOptions options;
  fill(options);
  return options;
}

std::vector<BodyCase> body_cases() {
  using part::Image, part::Text, part::ToolResult, part::ToolUse, part::Thinking;
  namespace source = orvexcode_message::conversation::image_source;
  return {
      {"only system messages give an empty input",
       {message(Role::System, {Text{"sys"}})},
       {},
       R"({"model":"gpt-5.5","input":[],"store":false,"stream":true})"},
      {"a user text",
       {Message::user("hi")},
       {},
       R"({"model":"gpt-5.5","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}],"store":false,"stream":true})"},
      {"two user texts are two items, other parts dropped",
       {message(Role::User, {Text{"a"}, Thinking{"t"}, Text{"b"}})},
       {},
       R"({"model":"gpt-5.5","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"a"}]},{"type":"message","role":"user","content":[{"type":"input_text","text":"b"}]}],"store":false,"stream":true})"},
      {"a user text with images is one item in part order",
       {message(Role::User, {Text{"look"}, Image{source::Url{"https://x.test/a.png"}}, Thinking{"t"},
                             Image{source::Base64{"image/png", "QUJD"}}})},
       {},
       R"({"model":"gpt-5.5","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"look"},{"type":"input_image","image_url":"https://x.test/a.png"},{"type":"input_image","image_url":"data:image/png;base64,QUJD"}]}],"store":false,"stream":true})"},
      {"assistant texts and calls, tool results",
       {message(Role::Assistant, {Text{"ok"}, ToolUse{"c1", "f", json(R"({"b":1, "a":[true]})")},
                                  ToolUse{"c2", "g", orvex_json::Value("raw text")}, Thinking{"t"}}),
        message(Role::Tool, {ToolResult{"c1", "done", true}, Text{"dropped"}})},
       {},
       R"({"model":"gpt-5.5","input":[{"type":"message","role":"assistant","content":[{"type":"output_text","text":"ok"}]},{"type":"function_call","call_id":"c1","name":"f","arguments":"{\"b\":1,\"a\":[true]}"},{"type":"function_call","call_id":"c2","name":"g","arguments":"raw text"},{"type":"function_call_output","call_id":"c1","output":"done"}],"store":false,"stream":true})"},
      {"a system text gives instructions and its cache key",
       {Message::user("hi")},
       with([](GenerateOptions& o) { o.system = "You are helpful."; }),
       R"({"model":"gpt-5.5","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}],"instructions":"You are helpful.","store":false,"stream":true,"prompt_cache_key":"df21d540-bf4c-fc07-8ed4-7da12d797888"})"},
      {"an empty system text is still sent",
       {},
       with([](GenerateOptions& o) { o.system = ""; }),
       R"({"model":"gpt-5.5","input":[],"instructions":"","store":false,"stream":true,"prompt_cache_key":"53414628-bb3f-5d9a-737b-d1c5f23b1fc2"})"},
      {"max tokens and the typed effort; sampling and tool choice are not sent",
       {},
       with([](GenerateOptions& o) {
         o.max_tokens = 300;
         o.reasoning_effort = ReasoningEffort::Medium;
         o.temperature = 0.7f;
         o.top_p = 0.5f;
         o.tool_choice = orvexcode_message::inference::tool_choice::Required{};
       }),
       R"({"model":"gpt-5.5","input":[],"reasoning":{"effort":"medium"},"max_output_tokens":300,"store":false,"stream":true})"},
      {"the provider options' effort wins and is not checked",
       {},
       with([](GenerateOptions& o) {
         o.reasoning_effort = ReasoningEffort::Low;
         o.provider_options = json(R"({"reasoning_effort":"xhigh"})");
       }),
       R"({"model":"gpt-5.5","input":[],"reasoning":{"effort":"xhigh"},"store":false,"stream":true})"},
      {"an effort that is not a string is ignored",
       {},
       with([](GenerateOptions& o) {
         o.reasoning_effort = ReasoningEffort::High;
         o.provider_options = json(R"({"reasoning_effort":3})");
       }),
       R"({"model":"gpt-5.5","input":[],"reasoning":{"effort":"high"},"store":false,"stream":true})"},
      {"a response format becomes the text block",
       {},
       with([](GenerateOptions& o) {
         o.provider_options = json(R"({"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},"name":"out","strict":true}}})");
       }),
       R"({"model":"gpt-5.5","input":[],"text":{"format":{"schema":{"type":"object"},"name":"out","strict":true,"type":"json_schema"}},"store":false,"stream":true})"},
      {"tools in order",
       {},
       with([](GenerateOptions& o) {
         o.tools = {{"find", "Finds.", json(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"],"additionalProperties":false})")},
                    {"loose", "Anything.", json(R"({"type":"object"})")}};
       }),
       R"({"model":"gpt-5.5","input":[],"tools":[{"type":"function","name":"find","description":"Finds.","strict":true,"parameters":{"type":"object","properties":{"q":{"type":"string"}},"required":["q"],"additionalProperties":false}},{"type":"function","name":"loose","description":"Anything.","strict":true,"parameters":{"type":"object","additionalProperties":false,"properties":{},"required":[]}}],"store":false,"stream":true})"},
  };
}

TEST_F(CodexTest, RequestBodiesAreExact) {
  for (BodyCase& c : body_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_of(std::move(c.conversation), std::move(c.options)), c.body);
  }
}

TEST_F(CodexTest, AnUnsupportedResponseFormatFailsBeforeTheSignInCheckAndSendsNothing) {
  ::setenv(std::string(kCodexHomeEnv).c_str(), own_home_.path().c_str(), 1);
  GenerateOptions options;
  options.provider_options = json(R"({"response_format":null})");
  EXPECT_THAT(items(CodexProvider::with_local_auth(models::gpt_5_5(), endpoints()), {Message::user("hi")}, options),
              ElementsAre("failed Invalid response: Invalid or unsupported response_format"));
  EXPECT_THAT(items(signed_in(), {Message::user("hi")}, options),
              ElementsAre("failed Invalid response: Invalid or unsupported response_format"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST(CodexTextConfig, ResponseFormatsAreCheckedAndWrapped) {
  struct Case {
    std::string options;  // empty: no provider options
    std::string want;     // "none", "fail" or the JSON of the block
  };
  const std::string name64(64, 'n');
  const std::vector<Case> cases{
      {"", "none"},
      {"[1]", "none"},
      {R"({"other":1})", "none"},
      {R"({"response_format":null})", "fail"},
      {R"({"response_format":"json"})", "fail"},
      {R"({"response_format":{}})", "fail"},
      {R"({"response_format":{"type":1}})", "fail"},
      {R"({"response_format":{"type":"text"}})", R"({"format":{"type":"text"}})"},
      {R"({"response_format":{"type":"json_object"}})", R"({"format":{"type":"json_object"}})"},
      {R"({"response_format":{"type":"text","x":1}})", "fail"},
      {R"({"response_format":{"type":"xml"}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":"a-b_9","schema":{},"description":"d"}}})",
       R"({"format":{"name":"a-b_9","schema":{},"description":"d","type":"json_schema"}})"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":")" + name64 + R"(","schema":{}}}})",
       R"({"format":{"name":")" + name64 + R"(","schema":{},"type":"json_schema"}})"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":")" + name64 + R"(n","schema":{}}}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":"a b","schema":{}}}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":"","schema":{}}}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"schema":{}}}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":"a"}}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":"a","schema":[]}}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":"a","schema":{},"strict":"yes"}}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":"a","schema":{},"description":1}}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":"a","schema":{},"extra":1}}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":{"name":"a","schema":{}},"more":1}})", "fail"},
      {R"({"response_format":{"type":"json_schema"}})", "fail"},
      {R"({"response_format":{"type":"json_schema","json_schema":"a"}})", "fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::optional<orvex_json::Value> options;
    if (!c.options.empty()) options = json(c.options);
    auto made = structured_output::text_config(options);
    if (c.want == "fail") {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error().to_string(), "Invalid response: Invalid or unsupported response_format");
    } else if (c.want == "none") {
      ASSERT_TRUE(made.has_value());
      EXPECT_FALSE(made->has_value());
    } else {
      ASSERT_TRUE(made.has_value() && made->has_value());
      EXPECT_EQ(orvex_json::to_string(**made), c.want);
    }
  }
}

TEST(CodexCacheKey, MatchesSipHash13OfBothPrefixedTexts) {
  // Expected keys from the reference SipHash-1-3 (zero keys) over "orvex-a\xff" + text + "\xff" and
  // "orvex-b\xff" + text + "\xff".
  struct Case {
    std::string text;
    std::string key;
  };
  const std::vector<Case> cases{
      {"", "53414628-bb3f-5d9a-737b-d1c5f23b1fc2"},
      {"You are helpful.", "df21d540-bf4c-fc07-8ed4-7da12d797888"},
      {"système ✓", "3e495ecc-3ef4-76ce-f0a4-413cacfeca05"},
  };
  for (const Case& c : cases) EXPECT_EQ(cache_key::prompt_cache_key(c.text), c.key) << c.text;
}

// ---- Refused calls ----

TEST_F(CodexTest, RefusedCallsGiveTheMappedErrors) {
  struct Case {
    int status;
    std::string body;
    std::vector<orvex_testing::Header> headers;
    std::string want;
  };
  const std::vector<Case> cases{
      {401, R"({"error":{"message":"bad key"}})", {}, "failed API error (401): Responses authentication rejected"},
      {429, R"({"error":{"message":"slow"}})", {{"retry-after", "7"}}, "failed Rate limited, retry after None"},
      {500, R"({"error":{"message":"down"}})", {}, "failed API error (500): "},
      {503, "", {}, "failed API error (503): Codex service unavailable"},
      {400, R"({"error":{"message":"no such thing"}})", {}, "failed API error (400): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    orvex_testing::Reply reply = orvex_testing::json_reply(c.status, c.body);
    for (const auto& h : c.headers) reply.headers.push_back(h);
    server_.reply("POST", "/v1/responses", std::move(reply));
    const std::vector<std::string> seen = items(signed_in());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(seen[0], StartsWith(c.want));
    EXPECT_THAT(seen[0], ::testing::Not(HasSubstr(testing_codex::kKey)));
  }
}

// ---- Discovery ----

std::string catalog() {
  return R"({"models":[)"
         R"({"slug":"gpt-5.5","visibility":"list","supported_in_api":true,"context_window":400000,"input_modalities":["text"]},)"
         R"({"slug":"gpt-next","visibility":"list","supported_in_api":true},)"
         R"({"slug":"wide","visibility":"list","supported_in_api":true,"context_window":4294967295,"input_modalities":["text","image"]},)"
         R"({"slug":"hidden","visibility":"hide","supported_in_api":true}]})";
}

TEST_F(CodexTest, DiscoveryWithAnApiKeyListsTheCatalogueAsCodexModels) {
  server_.reply("GET", "/v1/models", orvex_testing::json_reply(200, catalog()));
  auto listed = orvex_engine::block_on(engine_, signed_in()->discover_models());
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  ASSERT_TRUE(listed->has_value());
  const std::vector<ModelInfo>& found = **listed;
  ASSERT_EQ(found.size(), 3u);

  ModelInfo known = models::gpt_5_5();
  known.limit.context = 400000;
  known.capabilities.input.image = false;
  EXPECT_EQ(found[0], known);
  EXPECT_EQ(found[1], models::gpt_5_codex_model("gpt-next", "gpt-next"));
  EXPECT_EQ(found[2].name, "wide");
  EXPECT_EQ(found[2].limit.context, 4294967295u);
  EXPECT_TRUE(found[2].capabilities.input.image);

  auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/v1/models");
  EXPECT_EQ(sent->header("authorization"), "Bearer " + std::string(testing_codex::kKey));
}

TEST(CodexDiscoveredModel, AWindowPastTheLimitFieldIsTheLargestItCanHold) {
  models_api::openai_compat::OpenAIModel entry;
  entry.id = "gpt-6-sol";
  entry.context_window = 5'000'000'000ULL;
  const ModelInfo model = discovered_model(entry);
  EXPECT_EQ(model.name, "GPT-6 Sol");
  EXPECT_EQ(model.limit.context, 4294967295u);
  EXPECT_EQ(model.limit.output, 128000u);
}

TEST_F(CodexTest, DiscoveryWithChatGptTokensAsksTheBackendWithTheClientVersion) {
  home_.write_chatgpt("access-1", "acct-1");
  server_.reply("GET", "/backend-api/codex/models", orvex_testing::json_reply(200, R"({"models":[]})"));
  auto listed = orvex_engine::block_on(engine_, adapter(home_.manager(server_.url("")))->discover_models());
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  ASSERT_TRUE(listed->has_value());
  EXPECT_TRUE((*listed)->empty());
  auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/backend-api/codex/models?client_version=0.165.0");
  EXPECT_EQ(sent->header("authorization"), "Bearer access-1");
}

TEST_F(CodexTest, DiscoveryFailuresAreMapped) {
  {
    SCOPED_TRACE("not signed in");
    auto listed = orvex_engine::block_on(engine_, adapter(home_.manager(server_.url("")))->discover_models());
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().to_string(), "API error (401): Responses authentication rejected");
  }
  {
    SCOPED_TRACE("refused");
    server_.reply("GET", "/v1/models", orvex_testing::json_reply(503, "{}"));
    auto listed = orvex_engine::block_on(engine_, signed_in()->discover_models());
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().to_string(), "API error (503): Codex service unavailable");
  }
  {
    SCOPED_TRACE("not a catalogue");
    server_.reply("GET", "/v1/models", orvex_testing::json_reply(200, R"({"models":[{"slug":"a"}]})"));
    auto listed = orvex_engine::block_on(engine_, signed_in()->discover_models());
    ASSERT_FALSE(listed.has_value());
    EXPECT_THAT(listed.error().to_string(), StartsWith("Provider error: Codex API error: "));
  }
}

}  // namespace
}  // namespace orvexcode_provider::codex
