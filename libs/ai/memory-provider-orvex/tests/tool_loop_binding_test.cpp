// The wiki navigator's tool loop through the binding over the OpenAI-compatible adapter, with the
// model's tool calls streamed in the chat-completions wire format by a stand-in endpoint.
#include <gtest/gtest.h>

#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-provider-orvex/provider.h"
#include "libs/ai/memory-retrieval/tool_loop.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/scripted_server.h"

namespace memory_provider_orvex {
namespace {

using memory_retrieval::navigation::StopReason;
using memory_retrieval::navigation::WikiNavigator;
using orvex_testing::FakeModelEndpoint;

memory_domain::shared::SharedState fixture_state() {
  memory_domain::state::MemoryState s;
  s.wiki = memory_domain::testing::fixture_wiki();
  return memory_domain::shared::SharedState(std::move(s));
}

class ToolLoopBindingTest : public ::testing::Test {
 protected:
  ToolLoopBindingTest() {
    auto adapter = orvexcode_provider::openai_compatible::OpenAICompatibleProvider::custom(
        server_.url("/v1"), std::nullopt, orvexcode_provider::registry::get_model_info("fake-model", "custom"));
    EXPECT_TRUE(adapter);
    if (adapter) provider_ = OrvexProvider::over(*adapter);
    endpoint_.on_schema("answer", [](const orvex_json::Value&) { return "done"; });
  }
  memory_llm::LlmRequest request() const {
    auto r = memory_llm::LlmRequest::make("reflector", "sys",
                                          {{memory_llm::Role::User, "Input:\n{}", {}, std::nullopt, std::nullopt}},
                                          "fake-model", "low");
    r.schema_name = "answer";
    r.json_schema = orvex_json::Value(orvex_json::Object{});
    return r;
  }
  memory_llm::Result<memory_retrieval::tool_loop::ToolLoopResult> go(WikiNavigator& nav) {
    return orvex_engine::block_on(engine_, memory_retrieval::tool_loop::run_tool_loop(
                                               request(), provider_, nav, [this](const auto& s) { steps_.push_back(s); }));
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  FakeModelEndpoint endpoint_{server_};
  std::shared_ptr<OrvexProvider> provider_;
  std::vector<memory_retrieval::navigation::NavStep> steps_;
};

TEST_F(ToolLoopBindingTest, NavigationRunsUntilItStops) {
  endpoint_.tool_round("answer", {{"read_page", R"({"slug":"me"})"}});
  endpoint_.tool_round("answer", {{"list_folder", "{}"}});
  WikiNavigator nav(fixture_state(), 2, 10000, {});
  auto result = go(nav);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->response.text, "done");
  EXPECT_EQ(result->rounds, 3u);
  EXPECT_EQ(result->stop_reason, StopReason::MaxSteps);
  EXPECT_EQ(steps_.size(), 2u);
  EXPECT_EQ(result->response.usage.input_tokens, 120u);  // 40 a round, summed
  // The third round offers no tools and carries both answers under their call ids.
  auto third = server_.wait_for_request(2);
  ASSERT_TRUE(third);
  auto body = third->json();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("tools"), nullptr);
  EXPECT_NE(third->body.find(R"("tool_call_id":"call_1")"), std::string::npos);
}

TEST_F(ToolLoopBindingTest, SkippedCallsAreAnsweredAndBudgetsHold) {
  endpoint_.tool_round("answer", {{"list_folder", "{}"}, {"read_page", R"({"slug":"me"})"}});
  WikiNavigator one(fixture_state(), 1, 10000, {});
  auto result = go(one);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(steps_.size(), 1u);
  auto second = server_.wait_for_request(1);
  ASSERT_TRUE(second);
  EXPECT_NE(second->body.find("Not executed: navigation stopped (max_steps). Answer with what you have."),
            std::string::npos);

  std::vector<FakeModelEndpoint::Call> many(129, {"list_folder", "{}"});
  endpoint_.tool_round("answer", many);
  WikiNavigator wide(fixture_state(), 1000, 100000000, {});
  EXPECT_EQ(go(wide), std::unexpected(memory_llm::LlmError::rejected("Tool call budget exhausted")));
}

TEST_F(ToolLoopBindingTest, StreamingRoundsReachTheObserver) {
  endpoint_.tool_round("answer", {{"search", R"({"query":"Mira"})"}});
  WikiNavigator nav(fixture_state(), 5, 10000, {});
  orvex_testing::LoggingObserver observer;
  auto result = orvex_engine::block_on(
      engine_, memory_retrieval::tool_loop::run_tool_loop_streaming(request(), provider_, nav, observer));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->response.text, "done");
  EXPECT_EQ(std::count(observer.log.begin(), observer.log.end(), "observe:restart"), 1);
  EXPECT_EQ(observer.log.back(), "checkpoint");
  EXPECT_NE(std::find(observer.log.begin(), observer.log.end(), "observe:done"), observer.log.end());
}

}  // namespace
}  // namespace memory_provider_orvex
