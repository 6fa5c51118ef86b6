// The OpenAI-compatible adapter against real servers on 127.0.0.1: building it from an endpoint,
// the request it sends, its reply stream with cancellation, read errors and strictness, the watch
// over a native route, credential admission and the native model listing.
#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/agent/provider/orvexcode-provider/tests/collected_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/read.h"
#include "libs/testing/fake_suspend_source.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvexcode_provider::openai_compatible {
namespace {

using namespace std::chrono_literals;
using error::ProviderError;
using orvex_testing::Reply;
using orvex_testing::Step;
using orvex_testing::sse_done;
using orvex_testing::sse_event;
using testing_items::collect;
using testing_items::cancel_after;
using testing_items::stall_after;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace pe = error::provider_error;
namespace admission = orvex_request_phases::admission;

constexpr std::string_view kKey = "local-gateway-key-0123456789";

ModelInfo model() {
  ModelInfo info;
  info.id = "llama3.2";
  info.provider_id = "custom";
  info.name = "llama3.2";
  return info;
}

std::string chunk(std::string_view delta, std::string_view finish = "null") {
  return sse_event(fmt::format(R"({{"choices":[{{"index":0,"delta":{},"finish_reason":{}}}]}})", delta, finish));
}

// Refuses every request with a fixed text, and counts the questions.
class Refusing final : public admission::Admission {
 public:
  orvex_engine::Task<admission::Admitted> admit_unidentified() override {
    ++asked;
    co_return std::unexpected(std::string("no unidentified credentials here"));
  }
  orvex_engine::Task<admission::Admitted> admit(admission::CredentialAuthority authority) override {
    ++asked;
    co_return std::unexpected("refused " + authority.authority);
  }
  int asked = 0;
};

class OpenAICompatibleTest : public testing_items::AdapterTest {
 protected:
  std::shared_ptr<OpenAICompatibleProvider> made(bool native, std::optional<std::string> key = std::string(kKey),
                                                 std::string path = "/v1") {
    auto built = OpenAICompatibleProvider::custom_policy(server_.url(path), std::move(key), model(), native,
                                                         {.clocks = clocks_, .catalog_limit = catalog_limit_});
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? *built : nullptr;
  }


  std::expected<std::optional<std::vector<ModelInfo>>, ProviderError> listed(SharedLanguageModel adapter) {
    return orvex_engine::block_on(engine_, adapter->discover_models());
  }

  std::chrono::milliseconds catalog_limit_ = kCatalogLimit;
  std::shared_ptr<orvex_testing::FakeSuspendSource> clocks_ = std::make_shared<orvex_testing::FakeSuspendSource>();
};

TEST_F(OpenAICompatibleTest, BuildingFromAnEndpoint) {
  struct Case {
    const char* name;
    std::optional<std::string> endpoint;
    std::optional<std::string> key;
    std::string want;  // the base URL, or the error's text
  };
  const Case cases[] = {
      {"trailing slashes go", "http://127.0.0.1:9/v1///", std::nullopt, "http://127.0.0.1:9/v1"},
      {"blanks around the setting go", "  https://gateway.example/v1 ", std::nullopt, "https://gateway.example/v1"},
      {"a scheme in capitals", "HTTP://127.0.0.1:9/v1", std::nullopt,
       "Provider error: the endpoint must start with http:// or https:// - got HTTP://127.0.0.1:9/v1"},
      {"no scheme", "localhost:11434/v1", std::nullopt,
       "Provider error: the endpoint must start with http:// or https:// - got localhost:11434/v1"},
      {"a key that breaks its header", "http://127.0.0.1:9/v1", "key\nX-Injected: 1",
       "Invalid API key for provider: openai-compatible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = OpenAICompatibleProvider::custom(c.endpoint, c.key, model());
    EXPECT_EQ(built ? (*built)->base_url() : built.error().to_string(), c.want);
  }
}

TEST_F(OpenAICompatibleTest, ExtraHeadersAreCheckedAndReplaceDefaults) {
  const auto with = [&](std::string name, std::string value) {
    return OpenAICompatibleProvider::build(
        {.base_url = server_.url("/v1"), .model = model(), .api_key = std::string(kKey), .headers = {{name, value}}},
        false);
  };
  EXPECT_EQ(with("bad name", "v").error().to_string(), "Provider error: Invalid header name: invalid HTTP header name");
  EXPECT_EQ(with("x-ok", "a\rb").error().to_string(),
            "Provider error: Invalid header value: failed to parse header value");

  auto replaced = with("Authorization", "Token other");
  ASSERT_TRUE(replaced.has_value());
  server_.reply(orvex_testing::sse_reply({chunk(R"({"content":"x"})", R"("stop")"), sse_done()}));
  items(*replaced);
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->header("authorization"), "Token other");
  std::size_t authorizations = 0;
  for (const auto& header : request->headers) {
    authorizations += header.name.size() == 13 && strncasecmp(header.name.c_str(), "authorization", 13) == 0;
  }
  EXPECT_EQ(authorizations, 1u);
}

TEST_F(OpenAICompatibleTest, AFullReplyAndTheRequestThatAskedForIt) {
  server_.reply("POST", "/v1/chat/completions",
                orvex_testing::sse_reply({chunk(R"({"content":"Hel"})"), chunk(R"({"content":"lo"})", R"("stop")"),
                                          sse_done()}));
  GenerateOptions options;
  options.system = "Be brief.";
  options.max_tokens = 64;
  EXPECT_THAT(items(made(false, std::string(kKey), "/v1//"), std::move(options)),
              ElementsAre("text start", "text Hel", "text lo", "text end", "finish end_turn"));

  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/v1/chat/completions");
  EXPECT_EQ(request->header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(request->header("content-type"), "application/json");
  const auto body = request->json();
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(body->find("model")->as_string(), "llama3.2");
  EXPECT_TRUE(body->find("stream")->as_bool());
  const auto& messages = body->find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].find("role")->as_string(), "system");
  EXPECT_EQ(messages[0].find("content")->as_string(), "Be brief.");
  EXPECT_EQ(messages[1].find("role")->as_string(), "user");
}

// A key of blanks is no key: no authorization header, and a native route holds no admission.
TEST_F(OpenAICompatibleTest, ABlankKeySendsNoAuthorization) {
  for (const bool native : {false, true}) {
    SCOPED_TRACE(native ? "native" : "custom");
    const auto adapter = made(native, std::string("   "));
    EXPECT_FALSE(adapter->supports_credential_admission());
    server_.reply(orvex_testing::sse_reply({chunk(R"({"content":"x"})", R"("stop")"), sse_done()}));
    items(adapter);
    const auto request = server_.wait_for_request(server_.requests().size() - 1);
    ASSERT_TRUE(request.has_value());
    EXPECT_FALSE(request->header("authorization").has_value());
  }
  EXPECT_TRUE(made(true)->supports_credential_admission());
  EXPECT_FALSE(made(false)->supports_credential_admission());
}

TEST_F(OpenAICompatibleTest, RefusedRepliesByRoute) {
  struct Case {
    const char* name;
    bool native;
    Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {"429", false, {.status = 429, .headers = {{"Retry-After", "7"}}, .steps = {Step::write("slow")}},
       "failed Rate limited, retry after Some(7s)"},
      {"a blank 503", false, {.status = 503, .steps = {Step::write(" ")}}, "failed API error (503): HTTP 503"},
      {"401 on a custom route carries the body, its key masked", false,
       {.status = 401, .steps = {Step::write("bad key " + std::string(kKey))}},
       "failed Provider error: API error 401 Unauthorized: bad key [redacted key]"},
      {"401 on a native route reads no body", true, {.status = 401, .steps = {Step::write("bad key")}},
       "failed API error (401): Provider request refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    EXPECT_THAT(items(made(c.native)), ElementsAre(c.want));
  }
}

TEST_F(OpenAICompatibleTest, HowTheReplyStreamEnds) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<orvex_json::Value> provider_options;
    std::vector<std::string> want;
  };
  const std::string unfinished = chunk(R"({"content":"x"})");
  const Case cases[] = {
      {"a reply without a finish, lenient", {Step::write(unfinished)}, std::nullopt,
       {"text start", "text x", "text end", "finish end_turn"}},
      {"a reply without a finish, strict", {Step::write(unfinished)},
       *orvex_json::read(R"({"require_completion":true})"),
       {"text start", "text x", "error Invalid response: stream ended without a completion reason"}},
      {"require_completion as text stays lenient", {Step::write(unfinished)},
       *orvex_json::read(R"({"require_completion":"true"})"), {"text start", "text x", "text end", "finish end_turn"}},
      {"an empty reply is what a fresh decoder ends with", {}, std::nullopt, {}},
      {"a reset mid-reply is an IO error, and the decoder's end is never asked", {Step::write(unfinished), Step::reset()},
       *orvex_json::read(R"({"require_completion":true})"), {"text start", "text x", "error IO error: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply({.headers = {{"Content-Type", "text/event-stream"}}, .steps = c.steps,
                   .framing = Reply::Framing::chunked});
    GenerateOptions options;
    options.provider_options = c.provider_options;
    std::vector<std::string> got = items(made(false), std::move(options));
    // An IO error's own text is the HTTP client's: compare its start.
    if (!got.empty() && got.back().starts_with("error IO error: ")) got.back() = "error IO error: ";
    EXPECT_EQ(got, c.want);
  }
}

// A token cancelled before the first line: the only item is the cancellation. Cancelled while
// streaming: the next line that arrives is not decoded.
TEST_F(OpenAICompatibleTest, CancellationIsReadAtEachLine) {
  server_.reply(orvex_testing::sse_reply({chunk(R"({"content":"x"})", R"("stop")"), sse_done()}));
  GenerateOptions options;
  options.cancel = orvex_engine::CancelToken::make();
  options.cancel->cancel();
  EXPECT_THAT(items(made(false), options), ElementsAre("error Operation cancelled"));

  orvex_testing::Gate gate;
  server_.reply({.steps = {Step::write(chunk(R"({"content":"a"})")), Step::wait(gate),
                           Step::write(chunk(R"({"content":"b"})", R"("stop")"))},
                 .framing = Reply::Framing::chunked});
  GenerateOptions streaming;
  streaming.cancel = orvex_engine::CancelToken::make();
  const orvex_engine::CancelToken token = *streaming.cancel;
  const auto seen = orvex_engine::block_on(
      engine_, collect(made(false), {Message::user("hi")}, std::move(streaming), cancel_after(2, token, gate)));
  EXPECT_THAT(seen, ElementsAre("text start", "text a", "error Operation cancelled"));
}

TEST_F(OpenAICompatibleTest, AClosedPortByRoute) {
  const orvex_testing::LoopbackSocket bound;
  for (const bool native : {true, false}) {
    auto adapter = OpenAICompatibleProvider::custom_policy(bound.url("/v1"), std::nullopt, model(), native);
    ASSERT_TRUE(adapter.has_value());
    const auto got = items(*adapter);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], ::testing::StartsWith(native ? "failed Connection unavailable before request delivery: "
                                                     : "failed Request failed: "));
  }
}

// A native reply that stops sending for 600 s of awake time is stalled.
TEST_F(OpenAICompatibleTest, ANativeReplyThatStallsEnds) {
  orvex_testing::Gate gate;
  server_.reply({.steps = {Step::write(chunk(R"({"content":"a"})")), Step::wait(gate)},
                 .framing = Reply::Framing::chunked});
  EXPECT_THAT(orvex_engine::block_on(engine_, collect(made(true), {Message::user("hi")}, {}, stall_after("text a", clocks_))),
              ElementsAre("text start", "text a", "error IO error: The connected stream stopped sending bytes"));
  gate.open();
}

// A native route asks the running task's admission before sending; a custom route never asks.
TEST_F(OpenAICompatibleTest, ANativeRouteIsAdmittedFirst) {
  const auto refusing = std::make_shared<Refusing>();
  const auto run = [&](SharedLanguageModel adapter) {
    return orvex_engine::block_on(
        engine_, admission::scope(refusing, collect(std::move(adapter), {Message::user("hi")}, {})));
  };
  EXPECT_THAT(run(made(true)), ElementsAre("failed Provider error: refused configured"));
  EXPECT_THAT(run(made(true, std::nullopt)), ElementsAre("failed Provider error: no unidentified credentials here"));
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_EQ(refusing->asked, 2);

  server_.reply(orvex_testing::sse_reply({chunk(R"({"content":"x"})", R"("stop")"), sse_done()}));
  EXPECT_THAT(run(made(false)), ElementsAre("text start", "text x", "text end", "finish end_turn"));
  EXPECT_EQ(refusing->asked, 2);
}

TEST_F(OpenAICompatibleTest, NativeIdentityAndModelListing) {
  const auto custom = made(false);
  EXPECT_EQ(custom->native_route_identity(), std::nullopt);
  const auto none = listed(custom);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(server_.requests().size(), 0u);

  const auto native = made(true, std::string(kKey), "/v1/");
  EXPECT_EQ(native->native_route_identity(), orvex_hash::sha256_hex(server_.url("/v1")));
  server_.reply("GET", "/v1/models", orvex_testing::models_reply({"gpt-4o", "my-local-model"}));
  const auto models = listed(native);
  ASSERT_TRUE(models.has_value()) << models.error().to_string();
  ASSERT_TRUE(models->has_value());
  ASSERT_EQ((*models)->size(), 2u);
  // A model the catalogue knows keeps its record; another gets the default one.
  EXPECT_EQ((**models)[0], registry::get_model_info("gpt-4o", "custom"));
  EXPECT_EQ((**models)[1].id, "my-local-model");
  EXPECT_EQ(server_.requests()[0].header("authorization"), "Bearer " + std::string(kKey));
}

TEST_F(OpenAICompatibleTest, ASlowListingTimesOut) {
  catalog_limit_ = 200ms;
  orvex_testing::Gate gate;
  server_.reply({.steps = {Step::wait(gate)}, .content_length = 10});
  const auto got = listed(made(true));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "Invalid response: Model catalog request timed out");
  gate.open();
}

}  // namespace
}  // namespace orvexcode_provider::openai_compatible
