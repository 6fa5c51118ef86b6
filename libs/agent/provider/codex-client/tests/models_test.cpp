#include "libs/agent/provider/codex-client/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "libs/agent/provider/codex-client/client.h"
#include "libs/agent/provider/codex-client/tests/codex_home.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/scripted_server.h"

namespace orvex_codex_client {
namespace {

using namespace std::chrono_literals;
using models_api::openai_compat::OpenAIModel;
using orvex_engine::block_on;
using orvex_testing::Reply;
using orvex_testing::Step;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A model the catalogue lists for the API, with `more` members after the slug.
std::string listed(std::string_view slug, std::string_view more = "") {
  std::string text = R"({"slug":")" + std::string(slug) + R"(","visibility":"list","supported_in_api":true)";
  if (!more.empty()) text += "," + std::string(more);
  return text + "}";
}
std::string hidden(std::string_view slug, std::string_view more = "") {
  std::string text = R"({"slug":")" + std::string(slug) + R"(","visibility":"hide","supported_in_api":true)";
  if (!more.empty()) text += "," + std::string(more);
  return text + "}";
}
std::string catalog(const std::vector<std::string>& models) {
  std::string text = R"({"models":[)";
  for (std::size_t i = 0; i < models.size(); ++i) text += (i ? "," : "") + models[i];
  return text + "]}";
}
std::vector<std::string> times(std::size_t n, const std::function<std::string(std::size_t)>& make) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(make(i));
  return out;
}
std::string word_list(std::size_t n) {
  std::string text = "[";
  for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"w" : "\"w") + std::to_string(i) + "\"";
  return text + "]";
}
std::string efforts(std::size_t n) {
  std::string text = "[";
  for (std::size_t i = 0; i < n; ++i) text += (i ? ",{\"effort\":\"e" : "{\"effort\":\"e") + std::to_string(i) + "\"}";
  return text + "]";
}

std::vector<std::string> ids(const std::vector<OpenAIModel>& models) {
  std::vector<std::string> out;
  for (const OpenAIModel& m : models) out.push_back(m.id);
  return out;
}

TEST(Catalog, WhatIsKeptAndWhatRefusesTheWhole) {
  enum class Want { models, invalid, json };
  struct Case {
    const char* name;
    std::string text;
    Want want;
    std::vector<std::string> ids = {};
  };
  const auto hide = [](std::size_t i) { return hidden("h" + std::to_string(i)); };
  const std::string slug_1024(1024, 's');
  const std::vector<Case> cases = {
      {"empty", R"({"models":[]})", Want::models},
      {"other keys ignored", R"({"object":"list","models":[],"extra":{"a":1}})", Want::models},
      {"128 hidden", catalog(times(128, hide)), Want::models},
      {"129 hidden", catalog(times(129, hide)), Want::invalid},
      {"not JSON", R"({"models":[)", Want::json},
      {"no models", R"({"data":[]})", Want::json},
      {"models not an array", R"({"models":{}})", Want::json},
      {"catalogue not an object", "[]", Want::json},
      // Visibility and support.
      {"listed and supported", catalog({listed("a")}), Want::models, {"a"}},
      {"other visibility skipped",
       catalog({hidden("a"), R"({"slug":"b","visibility":"hide","supported_in_api":false})"}), Want::models},
      {"not supported skipped", catalog({R"({"slug":"a","visibility":"list","supported_in_api":false})"}),
       Want::models},
      {"empty visibility", catalog({R"({"slug":"a","visibility":"","supported_in_api":false})"}), Want::invalid},
      {"no visibility", catalog({R"({"slug":"a","supported_in_api":true})"}), Want::invalid},
      {"visibility not a string", catalog({R"({"slug":"a","visibility":1,"supported_in_api":true})"}), Want::invalid},
      {"hidden without supported_in_api", catalog({R"({"slug":"a","visibility":"hide"})"}), Want::invalid},
      {"supported_in_api a string", catalog({R"({"slug":"a","visibility":"list","supported_in_api":"true"})"}),
       Want::invalid},
      {"element not an object", catalog({"1"}), Want::invalid},
      // Null where a key may only be absent.
      {"listed, priority null", catalog({listed("a", R"("priority":null)")}), Want::invalid},
      {"hidden, priority null", catalog({hidden("a", R"("priority":null)")}), Want::models},
      {"listed, input_modalities null", catalog({listed("a", R"("input_modalities":null)")}), Want::invalid},
      {"listed, additional_speed_tiers null", catalog({listed("a", R"("additional_speed_tiers":null)")}),
       Want::invalid},
      {"context_window null", catalog({listed("a", R"("context_window":null)")}), Want::models, {"a"}},
      // Typed entry.
      {"no slug", catalog({R"({"visibility":"list","supported_in_api":true})"}), Want::json},
      {"priority a string", catalog({listed("a", R"("priority":"1")")}), Want::json},
      {"priority beyond 32 bits", catalog({listed("a", R"("priority":2147483648)")}), Want::json},
      {"negative context window", catalog({listed("a", R"("context_window":-1)")}), Want::json},
      {"reasoning levels null", catalog({listed("a", R"("supported_reasoning_levels":null)")}), Want::json},
      {"level without effort", catalog({listed("a", R"("supported_reasoning_levels":[{}])")}), Want::json},
      // Slugs.
      {"two listed with one slug", catalog({listed("a"), listed("b"), listed("a")}), Want::invalid},
      {"hidden duplicate", catalog({listed("a"), hidden("a")}), Want::models, {"a"}},
      {"slug with a space", catalog({listed("a b")}), Want::invalid},
      {"slug with a tab", catalog({listed("a\\tb")}), Want::invalid},
      {"slug with DEL", catalog({listed("a\\u007fb")}), Want::invalid},
      {"empty slug", catalog({listed("")}), Want::invalid},
      {"slug of 1024 bytes", catalog({listed(slug_1024)}), Want::models, {slug_1024}},
      {"slug of 1025 bytes", catalog({listed(slug_1024 + "s")}), Want::invalid},
      {"multi-byte slug", catalog({listed("mod\xc3\xa8le")}), Want::models, {"mod\xc3\xa8le"}},
      // List limits and efforts.
      {"16 reasoning levels",
       catalog({listed("a", R"("supported_reasoning_levels":)" + efforts(16))}),
       Want::models,
       {"a"}},
      {"17 reasoning levels", catalog({listed("a", R"("supported_reasoning_levels":)" + efforts(17))}), Want::invalid},
      {"32 modalities", catalog({listed("a", R"("input_modalities":)" + word_list(32))}), Want::models, {"a"}},
      {"33 modalities", catalog({listed("a", R"("input_modalities":)" + word_list(33))}), Want::invalid},
      {"33 speed tiers", catalog({listed("a", R"("additional_speed_tiers":)" + word_list(33))}), Want::invalid},
      {"hidden with too many levels", catalog({hidden("a", R"("supported_reasoning_levels":)" + efforts(17))}),
       Want::models},
      {"effort not a capability slug",
       catalog({listed("a", R"("supported_reasoning_levels":[{"effort":"very high"}])")}), Want::invalid},
      {"effort twice", catalog({listed("a", R"("supported_reasoning_levels":[{"effort":"low"},{"effort":"low"}])")}),
       Want::invalid},
      // Order.
      {"by priority, absent last",
       catalog({listed("five", R"("priority":5)"), listed("none"), listed("neg", R"("priority":-1)")}),
       Want::models,
       {"neg", "five", "none"}},
      {"equal priorities keep catalogue order",
       catalog({listed("b", R"("priority":1)"), listed("x"), listed("a", R"("priority":1)"),
                listed("max", R"("priority":2147483647)")}),
       Want::models,
       {"b", "a", "x", "max"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = models::parse(c.text);
    switch (c.want) {
      case Want::models:
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(ids(*got), c.ids);
        break;
      case Want::invalid:
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().to_string(), "Unexpected response: invalid Codex model catalog");
        break;
      case Want::json:
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().is<error::api::Json>()) << got.error().to_string();
        break;
    }
  }
}

TEST(Catalog, BytesBeyondTheLimitAreRefusedBeforeReading) {
  std::string text = R"({"models":[]})";
  text.resize(models::kMaxCatalogBytes, ' ');
  EXPECT_TRUE(models::parse(text));
  text.push_back(' ');
  const auto got = models::parse(text);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), models::invalid().to_string());
}

TEST(Catalog, EntriesBecomeModels) {
  const auto got = models::parse(catalog(
      {listed("gpt-5", R"("priority":3,"context_window":272000,"input_modalities":["text","image"],)"
                       R"("additional_speed_tiers":["fast"],"description":"ignored",)"
                       R"("supported_reasoning_levels":[{"effort":"low","description":"quick"},{"effort":"high"}])")}));
  ASSERT_TRUE(got) << got.error().to_string();
  OpenAIModel want;
  want.inference_options.service_tiers = {"priority"};
  want.inference_options.reasoning_efforts = {"low", "high"};
  want.context_window = 272000;
  want.supports_functions = true;
  want.supports_vision = true;
  want.id = "gpt-5";
  want.object = "model";
  want.owned_by = "openai";
  want.root = "gpt-5";
  EXPECT_THAT(*got, ElementsAre(want));
}

TEST(Catalog, VisionTiersAndContextWindow) {
  struct Case {
    const char* name;
    std::string members;
    std::optional<bool> vision;
    std::vector<std::string> tiers;
    std::optional<std::uint64_t> context_window;
  };
  const std::vector<Case> cases = {
      {"nothing declared", "", std::nullopt, {}, std::nullopt},
      {"modalities without image", R"("input_modalities":["text"])", false, {}, std::nullopt},
      {"empty modalities", R"("input_modalities":[])", false, {}, std::nullopt},
      {"image", R"("input_modalities":["image"])", true, {}, std::nullopt},
      {"Fast in another case", R"("additional_speed_tiers":["Fast"])", std::nullopt, {}, std::nullopt},
      {"other tiers", R"("additional_speed_tiers":["slow","fast"])", std::nullopt, {"priority"}, std::nullopt},
      {"context window 0 is absent", R"("context_window":0)", std::nullopt, {}, std::nullopt},
      {"largest context window", R"("context_window":4294967295)", std::nullopt, {}, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = models::parse(catalog({listed("m", c.members)}));
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].supports_vision, c.vision);
    EXPECT_EQ((*got)[0].inference_options.service_tiers, c.tiers);
    EXPECT_EQ((*got)[0].context_window, c.context_window);
  }
}

class DiscoveryTest : public ::testing::Test {
 protected:
  provider::Endpoints local() const { return {.chatgpt_origin = server_.url(""), .api_origin = server_.url("")}; }
  CodexClient client() const { return CodexClient::create(home_.manager(), local()); }

  std::expected<std::string, error::ApiError> get(const CodexClient& client, std::size_t limit,
                                                  std::chrono::milliseconds within = models::kDiscoveryLimit) {
    return block_on(engine_, client.get_bounded("models", limit, std::chrono::steady_clock::now() + within));
  }
  std::expected<std::vector<OpenAIModel>, error::ApiError> list(
      const CodexClient& client, std::chrono::milliseconds within = models::kDiscoveryLimit) {
    return block_on(engine_, client.models(within));
  }

  test_support::CodexHome home_;
  orvex_testing::ScriptedServer server_;
  orvex_engine::Engine engine_{2};
};

TEST_F(DiscoveryTest, ChatgptCredentialsAskTheBackendWithTheClientVersion) {
  home_.write_chatgpt("access-1", "acct-7");
  server_.reply(
      "GET", "/backend-api/codex/models",
      orvex_testing::json_reply(200, catalog({listed("b", R"("priority":2)"), listed("a", R"("priority":1)")})));
  const auto got = list(client());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"a", "b"}));

  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->target, "/backend-api/codex/models?client_version=0.165.0");
  EXPECT_EQ(request->header("accept"), "application/json");
  EXPECT_EQ(request->header("authorization"), "Bearer access-1");
  EXPECT_EQ(request->header("chatgpt-account-id"), "acct-7");
  EXPECT_EQ(request->header("version"), "0.165.0");
  EXPECT_EQ(request->header("originator"), "orvex");
  EXPECT_EQ(request->header("origin"), server_.url(""));
}

TEST_F(DiscoveryTest, PathsByEndpointAndCredentials) {
  const provider::Provider custom{
      .headers = {}, .name = "azure", .base_url = server_.url("/az/"), .query_params = {{{"api-version", "1"}}}};
  struct Case {
    const char* name;
    bool chatgpt;
    bool custom;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"API key on the OpenAI API", false, false, "/v1/models"},
      {"API key on a custom endpoint", false, true, "/az/models?api-version=1"},
      {"ChatGPT tokens on a custom endpoint", true, true, "/az/models?client_version=0.165.0&api-version=1"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.chatgpt) {
      home_.write_chatgpt("access-1", "acct-7");
    } else {
      home_.write_api_key("sk-test");
    }
    server_.reply(orvex_testing::json_reply(200, catalog({listed("m")})));
    const CodexClient codex = c.custom ? CodexClient::with_provider(home_.manager(), custom, local()) : client();
    const auto got = list(codex);
    ASSERT_TRUE(got) << got.error().to_string();
    const auto request = server_.wait_for_request(i);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, c.target);
    EXPECT_EQ(request->header("accept"), "application/json");
    EXPECT_EQ(request->header("authorization"), c.chatgpt ? "Bearer access-1" : "Bearer sk-test");
    EXPECT_EQ(request->header("version"), std::nullopt);
  }
}

TEST_F(DiscoveryTest, BodyLimitIsExact) {
  home_.write_api_key("sk-test");
  const std::size_t limit = models::kMaxCatalogBytes;
  const auto reply_of = [](std::size_t size) {
    const std::string quarter(size / 4, 'x');
    return Reply{.steps = {Step::write(quarter), Step::write(quarter), Step::write(quarter),
                           Step::write(quarter + std::string(size % 4, 'y'))}};
  };
  server_.reply(reply_of(limit));
  const auto whole = get(client(), limit);
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->size(), limit);

  server_.reply(reply_of(limit + 1));
  const auto over = get(client(), limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "Unexpected response: provider discovery response is too large");

  // The same through the model list.
  server_.reply(reply_of(limit + 1));
  const auto listed_over = list(client());
  ASSERT_FALSE(listed_over);
  EXPECT_EQ(listed_over.error().to_string(), over.error().to_string());
}

TEST_F(DiscoveryTest, RefusedStatusesGoThroughTheResponseMapping) {
  home_.write_api_key("sk-test");
  const std::vector<int> statuses = {404, 401, 500, 418, 302};
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const int status = statuses[i];
    SCOPED_TRACE(status);
    Reply reply = orvex_testing::json_reply(status, R"({"error":{"message":"the server's own text"}})");
    reply.reason = "";
    if (status == 302) reply.headers.push_back({"Location", "/v1/elsewhere"});
    server_.reply("GET", "/v1/models", reply);
    const auto got = list(client());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(),
              error::ApiError::from_response(static_cast<std::uint16_t>(status), "provider discovery request failed")
                  .to_string());
    EXPECT_EQ(server_.requests().size(), i + 1) << "a redirect is never followed";
  }
  const auto not_found = error::ApiError::from_response(404, "provider discovery request failed");
  EXPECT_TRUE(not_found.is<error::api::NotFound>());
  EXPECT_EQ(not_found.to_string(), "Not found: provider discovery request failed");
}

TEST_F(DiscoveryTest, ASilentServerTimesOut) {
  home_.write_api_key("sk-test");
  orvex_testing::Gate gate;
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"nothing at all", Reply{.steps = {Step::wait(gate)}, .framing = Reply::Framing::raw}},
      {"stalled mid-body", Reply{.steps = {Step::write(R"({"models":)"), Step::wait(gate)}, .content_length = 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    const auto got = list(client(), 200ms);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<error::api::Timeout>()) << got.error().to_string();
    EXPECT_EQ(got.error().to_string(), "Request timeout");
  }
}

TEST_F(DiscoveryTest, FailuresBeforeAndAtTheSend) {
  // No credentials: nothing is sent.
  const auto unauthenticated = list(client());
  ASSERT_FALSE(unauthenticated);
  EXPECT_EQ(unauthenticated.error().to_string(), "Unauthorized: Not authenticated");
  // A key that would split the request's headers: nothing is sent either.
  home_.write(R"({"auth_mode":"api_key","openai_api_key":"sk-a\r\nX-Injected: 1"})");
  const auto injected = list(client());
  ASSERT_FALSE(injected);
  EXPECT_TRUE(injected.error().is<error::api::InvalidHeaderValue>());
  EXPECT_TRUE(server_.requests().empty());

  // A catalogue that does not decode.
  home_.write_api_key("sk-test");
  server_.reply(orvex_testing::json_reply(200, catalog({listed("a b")})));
  const auto invalid = list(client());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().to_string(), models::invalid().to_string());

  // Nobody listening.
  std::string closed_origin;
  {
    orvex_testing::ScriptedServer gone;
    closed_origin = gone.url("");
  }
  const CodexClient unreachable =
      CodexClient::create(home_.manager(), {.chatgpt_origin = closed_origin, .api_origin = closed_origin});
  const auto refused = list(unreachable);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<error::api::Network>()) << refused.error().to_string();
}

}  // namespace
}  // namespace orvex_codex_client
