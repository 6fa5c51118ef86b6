// The xAI adapter: the OpenAI adapter's requests and errors under its own provider id, against a
// real server on 127.0.0.1.
#include "libs/agent/provider/orvexcode-provider/xai.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/tests/collected_items.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"
#include "libs/agent/provider/orvexcode-provider/xai_models.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/scripted_server.h"

namespace orvexcode_provider::xai {
namespace {

using orvex_testing::Step;
using testing_items::collect;
using testing_items::describe;
using ::testing::ElementsAre;

constexpr std::string_view kKey = "xai-abcdefghijklmnopqrstu";

class XaiTest : public testing_items::AdapterTest {
 protected:
  std::shared_ptr<XaiProvider> made(ModelInfo info = models::grok_4_6()) {
    auto built = XaiProvider::create(std::string(kKey), std::move(info), server_.url("/v1/"));
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? *built : nullptr;
  }

};

TEST_F(XaiTest, AnOpenAIAdapterUnderItsOwnId) {
  auto standard = XaiProvider::create(std::string(kKey), models::grok_3());
  ASSERT_TRUE(standard.has_value());
  EXPECT_EQ((*standard)->provider_id(), "xai");
  EXPECT_EQ((*standard)->inner().provider_id(), "openai");
  EXPECT_EQ((*standard)->model_info(), models::grok_3());
  EXPECT_EQ((*standard)->inner().base_url(), "https://api.x.ai/v1");
  EXPECT_FALSE((*standard)->inner().is_native());

  auto refused = XaiProvider::create("xai-key\r\n", models::grok_4_6());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Invalid API key for provider: openai");
}

// xAI ids are never reasoning-model ids: only an explicit effort makes a reasoning request.
TEST_F(XaiTest, RequestBodies) {
  struct Case {
    const char* name;
    ModelInfo info;
    std::optional<std::string> provider_options;
    std::string want;
  };
  const Case cases[] = {
      {"sampling settings and the system role", models::grok_4_6(), std::nullopt,
       R"({"model":"grok-4.6","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"hi"}],)"
       R"("max_tokens":100,"temperature":0.5,"stream":true,"stream_options":{"include_usage":true}})"},
      {"the reasoning model grok-3-mini is no reasoning request by itself", models::grok_3_mini(), std::nullopt,
       R"({"model":"grok-3-mini","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"hi"}],)"
       R"("max_tokens":100,"temperature":0.5,"stream":true,"stream_options":{"include_usage":true}})"},
      {"an explicit effort", models::grok_4_6(), R"({"reasoning_effort":"high"})",
       R"({"model":"grok-4.6","messages":[{"role":"developer","content":"Be brief."},{"role":"user","content":"hi"}],)"
       R"("max_completion_tokens":100,"reasoning_effort":"high","stream":true,"stream_options":{"include_usage":true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply("POST", "/v1/chat/completions",
                  orvex_testing::sse_reply({orvex_testing::sse_event(
                      R"({"choices":[{"delta":{"content":"ok"},"finish_reason":"stop"}]})")}));
    GenerateOptions options;
    options.system = "Be brief.";
    options.max_tokens = 100;
    options.temperature = 0.5f;
    options.reasoning_effort = ReasoningEffort::High;
    if (c.provider_options) options.provider_options = *orvex_json::read(*c.provider_options);
    EXPECT_THAT(items(made(c.info), std::move(options)),
                ElementsAre("text start", "text ok", "text end", "finish end_turn"));
    const auto request = server_.wait_for_request(server_.requests().size() - 1);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->body, c.want);
    EXPECT_EQ(request->header("authorization"), "Bearer " + std::string(kKey));
  }
}

TEST_F(XaiTest, RefusalsCarryTheOpenAILabel) {
  server_.reply({.status = 403, .steps = {Step::write("denied for " + std::string(kKey))}});
  EXPECT_THAT(items(made()),
              ElementsAre("failed Provider error: OpenAI API error 403 Forbidden: denied for [redacted key]"));
}

}  // namespace
}  // namespace orvexcode_provider::xai
