// One forced pass of the default stages through the real model binding (the OpenAI-compatible
// adapter over a chat-completions stand-in on 127.0.0.1), over a memory made by real commits.
#include <gtest/gtest.h>

#include "libs/ai/memory-pipeline/runner.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"
#include "libs/ai/memory-pipeline/tests/sister_answers.h"
#include "libs/ai/memory-provider-orvex/provider.h"
#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/scripted_server.h"

namespace memory_pipeline::testing {
namespace {

std::string first_id(const orvex_json::Value& input, std::string_view list) {
  const auto* items = input.find(list);
  if (items == nullptr || !items->is_array() || items->as_array().empty()) return "none";
  return *items->as_array()[0].string_at("id");
}

TEST(BindingPass, ObservesReflectsAndPromotesIntoTheEntityWiki) {
  orvex_testing::ScriptedServer server;
  orvex_testing::FakeModelEndpoint endpoint(server);
  endpoint.on_schema("observations", [](const orvex_json::Value& input) {
    return R"({"observations":[{"text":"Mira Holt is the user's sister","kind":"fact","speaker":"user","certainty":0.9,"source_message_ids":[")" +
           first_id(input, "messages") + R"("]}]})";
  });
  endpoint.on_schema("reflections", [](const orvex_json::Value& input) {
    return R"({"reflections":[{"text":"Mira Holt is the user's sister","kind":"fact","observation_ids":[")" +
           first_id(input, "observations") +
           R"("],"confidence":0.9,"promote":true,"reason":"family"}],"discard_observation_ids":[]})";
  });
  endpoint.on_schema("wiki_ops",
                     [](const orvex_json::Value& input) { return sister_wiki_ops(first_id(input, "reflections")); });
  auto adapter = orvexcode_provider::openai_compatible::OpenAICompatibleProvider::custom(
      server.url("/v1"), std::nullopt, orvexcode_provider::registry::get_model_info("fake-model", "custom"));
  ASSERT_TRUE(adapter);

  Pipeline p;
  p.config.wiki.entities = true;
  for (auto* stage : {&p.config.observer, &p.config.reflector, &p.config.promoter}) stage->model = "fake-model";
  p.say(Speaker::User, "My sister Mira Holt is visiting", true);
  p.say(Speaker::Assistant, "How nice!");
  auto context = p.context();
  context.llm = memory_provider_orvex::OrvexProvider::over(*adapter);
  const auto runner = runner::PipelineRunner::create();
  auto outcomes = p.wait(runner.tick(context, true));
  ASSERT_TRUE(outcomes) << outcomes.error().to_string();
  EXPECT_EQ(*outcomes, (std::vector<stage::StageOutcome>{
                           {"observer", true, "2 messages -> 1 observations"},
                           {"reflector", true, "1 observations -> 1 reflections, 0 discarded"},
                           {"promoter", true, "1 reflections -> 2 ops applied, 0 rejected"}}));

  std::vector<std::string> names;
  for (const auto& request : server.requests()) {
    auto body = orvex_json::read(request.body);
    ASSERT_TRUE(body);
    names.push_back(*body->find("response_format")->find("json_schema")->string_at("name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"observations", "reflections", "wiki_ops"}));
  p.memory.state.read([](const auto& s) {
    ASSERT_EQ(s.observations.size(), 1u);
    ASSERT_EQ(s.reflections.size(), 1u);
    EXPECT_EQ(s.reflections[0].status, memory_domain::models::ReflectionStatus::Promoted);
    const auto* page = s.wiki.page("people/mira-holt");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->claims.size(), 1u);
    EXPECT_EQ(page->claims[0].text, "Is the user's sister");
    EXPECT_TRUE(s.unobserved_in(std::nullopt).empty());
  });
}

}  // namespace
}  // namespace memory_pipeline::testing
