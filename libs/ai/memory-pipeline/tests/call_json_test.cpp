// The strict JSON prompt call: its refusals before any model call, the request it builds, the
// "llm.call" and "retrieval.step" events, and the strict parse of the reply; direct calls over a
// fake provider, navigation over the real binding and a chat-completions stand-in.
#include <gtest/gtest.h>

#include <mutex>

#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-pipeline/prompts.h"
#include "libs/ai/memory-pipeline/stage.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"
#include "libs/ai/memory-provider-orvex/provider.h"
#include "libs/ai/memory-retrieval/tests/python_oracle.h"
#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/scripted_server.h"

namespace memory_pipeline::stage {
namespace {

using memory_llm::LlmError;

struct ObserverOutput {
  std::vector<std::string> observations;
  static auto json_record() {
    return orvex_json::record<ObserverOutput>("ObserverOutput",
                                              orvex_json::field("observations", &ObserverOutput::observations));
  }
};

using memory_pipeline::testing::RecordingEvents;

std::vector<std::string> keys(const orvex_json::Object& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.members()) out.push_back(key);
  return out;
}

using memory_pipeline::testing::reply;

const orvex_json::Value kSchema = strict_object(orvex_json::Object{
    {"observations", orvex_json::Value(orvex_json::Object{{"type", orvex_json::Value("array")}})}});

class CallJsonTest : public ::testing::Test {
 protected:
  CallJsonTest() {
    memory_domain::state::MemoryState s;
    s.wiki = memory_domain::testing::fixture_wiki();
    context_.state = memory_domain::shared::SharedState(std::move(s));
    context_.llm = fake_;
    context_.events = events_;
  }

  StageResult<ObserverOutput> call(std::string prompt = "observer",
                                   std::optional<std::vector<std::string>> navigation = std::nullopt,
                                   memory_domain::config::StageModel model = {"configured-model", "low"},
                                   orvex_json::Value input = orvex_json::Value(orvex_json::Object{
                                       {"messages", orvex_json::Value(orvex_json::Array{})}})) {
    return orvex_engine::block_on(engine_, context_.call_json_prompt<ObserverOutput>("observer", std::move(prompt), model,
                                                                                     "observations", kSchema,
                                                                                     std::move(input), std::move(navigation)));
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeLlmProvider> fake_ = std::make_shared<orvex_testing::FakeLlmProvider>();
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  StageContext context_;
};

TEST_F(CallJsonTest, RefusesBeforeAnyModelCall) {
  context_.config.observer.model = "   ";
  EXPECT_EQ(call(), std::unexpected(PipelineError::llm(
                        LlmError::rejected("Choose a model for the observer stage before processing this memory"))));
  context_.config = memory_domain::config::MemoryConfig::unconfigured();
  EXPECT_EQ(call(), std::unexpected(PipelineError::llm(LlmError::rejected("Connect model access before processing this memory"))));
  context_.config = {};
  EXPECT_EQ(call("observer", std::nullopt, {" \u00a0", "low"}),
            std::unexpected(PipelineError::llm(LlmError::rejected("Choose a model for the observer stage"))));
  EXPECT_EQ(call("summary"), std::unexpected(PipelineError::missing_prompt("summary")));
  EXPECT_EQ(fake_->calls(), 0u);
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(CallJsonTest, DirectCallBuildsItsRequestAndRecordsTheExchange) {
  fake_->reply(reply("{\"observations\":[\"a\"]}\n"));
  auto result = call();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->observations, std::vector<std::string>{"a"});

  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.stage, "observer");
  EXPECT_EQ(request.system, *prompts::load("observer"));
  EXPECT_EQ(request.model, "configured-model");
  EXPECT_EQ(request.effort, "low");
  EXPECT_EQ(request.schema_name, "observations");
  EXPECT_EQ(request.json_schema, kSchema);
  EXPECT_TRUE(request.tools.empty());
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_EQ(request.messages[0].content, "Input:\n{\n  \"messages\": []\n}");

  const auto events = events_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "llm.call");
  const auto& payload = events[0].second;
  EXPECT_EQ(keys(payload),
            (std::vector<std::string>{"stage", "model", "effort", "latency_ms", "usage", "system", "input", "output"}));
  EXPECT_EQ(orvex_json::to_string(*payload.find("model")), R"("answering-model")");
  EXPECT_EQ(orvex_json::to_string(*payload.find("effort")), R"("low")");
  EXPECT_EQ(orvex_json::to_string(*payload.find("latency_ms")), "12");
  EXPECT_EQ(orvex_json::to_string(*payload.find("usage")),
            R"({"input_tokens":10,"output_tokens":4,"reasoning_tokens":1})");
  EXPECT_EQ(orvex_json::to_string(*payload.find("input")), R"({"messages":[]})");
  EXPECT_EQ(payload.find("output")->as_string(), "{\"observations\":[\"a\"]}\n");
}

TEST_F(CallJsonTest, RepliesParseWholeOrFailAfterTheyWereRecorded) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {"prose around the value", "Here you go: {\"observations\":[]}",
       "observer returned invalid output: expected value at line 1 column 1"},
      {"a code fence", "```json\n{\"observations\":[]}\n```",
       "observer returned invalid output: expected value at line 1 column 1"},
      {"text after the value", "{\"observations\":[]} done",
       "observer returned invalid output: trailing characters at line 1 column 21"},
      {"a missing member", "{}", "observer returned invalid output: missing field `observations` at line 1 column 2"},
      {"an empty array", "[]",
       "observer returned invalid output: invalid length 0, expected struct ObserverOutput with 1 element at line 1 "
       "column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reply(reply(c.reply));
    const std::size_t before = events_->events().size();
    auto result = call();
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<error::pipeline_error::InvalidOutput>(result.error().value));
    EXPECT_EQ(result.error().to_string(), c.error);
    const auto events = events_->events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().second.find("output")->as_string(), c.reply);
  }
}

TEST_F(CallJsonTest, AModelErrorEmitsNothing) {
  fake_->fail(LlmError::unavailable("Provider stream failed"));
  EXPECT_EQ(call(), std::unexpected(PipelineError::llm(LlmError::unavailable("Provider stream failed"))));
  EXPECT_EQ(call().error().to_string(), "no scripted reply");
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(CallJsonTest, NavigationWithoutPinnedPagesStillGuidesAndLoops) {
  fake_->reply(reply(R"({"observations":[]})"));
  auto result = call("observer", std::vector<std::string>{});
  ASSERT_TRUE(result) << result.error().to_string();
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system, std::string(*prompts::load("observer")) + "\n\n" +
                                    std::string(*prompts::load("navigation")) + "\n\n" +
                                    std::string(prompts::navigation_run_note()));
  EXPECT_FALSE(requests[0].tools.empty());  // the navigator's tools
  const auto events = events_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(keys(events[0].second),
            (std::vector<std::string>{"stage", "model", "effort", "latency_ms", "usage", "system", "input", "output",
                                      "rounds", "steps", "loaded_chars", "stopped", "trail"}));
  EXPECT_EQ(orvex_json::to_string(*events[0].second.find("stopped")), R"("answered")");
  EXPECT_EQ(orvex_json::to_string(*events[0].second.find("trail")), "[]");
}

TEST_F(CallJsonTest, TheUserMessageIsPythonsIndentedDump) {
  std::vector<orvex_json::Value> inputs = {
      *orvex_json::read(R"({"text":"Grüße, 東京 🙂","n":[1.5,0.1,-2,1e-7,12345678.9],"nested":{"empty":[],"o":{}}})"),
      *orvex_json::read(R"({"messages":[{"id":"m1","role":"user","content":"naïve café \"quoted\"\n"}],"ok":true,"none":null})"),
      *orvex_json::read(R"({"big":1e300,"small":5e-324,"list":[[],[{}],"x"]})"),
  };
  std::vector<orvex_json::Value> mine;
  for (const auto& input : inputs) {
    fake_->reply(reply(R"({"observations":[]})"));
    ASSERT_TRUE(call("observer", std::nullopt, {"m", "low"}, input));
    mine.push_back(orvex_json::Value(fake_->requests().back().messages[0].content));
  }
  const auto theirs = memory_retrieval::testing::python_on(
      "import json, sys\n"
      "for line in open(sys.argv[1]):\n"
      "    print(json.dumps('Input:\\n' + json.dumps(json.loads(line), indent=2)))\n",
      inputs);
  ASSERT_EQ(theirs.size(), mine.size());
  for (std::size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], theirs[i]);
}

TEST_F(CallJsonTest, NavigationThroughTheBindingRecordsStepsBeforeTheCall) {
  orvex_testing::ScriptedServer server;
  orvex_testing::FakeModelEndpoint endpoint(server);
  endpoint.tool_round("observations", {{"read_page", R"({"slug":"people/mira-holt"})"}});
  endpoint.on_schema("observations", [](const orvex_json::Value&) { return R"({"observations":["x"]})"; });
  auto adapter = orvexcode_provider::openai_compatible::OpenAICompatibleProvider::custom(
      server.url("/v1"), std::nullopt, orvexcode_provider::registry::get_model_info("fake-model", "custom"));
  ASSERT_TRUE(adapter);
  context_.llm = memory_provider_orvex::OrvexProvider::over(*adapter);
  context_.config.retrieval.pinned_pages = {"me"};
  auto result = call("observer", std::vector<std::string>{"me"}, {"fake-model", "low"});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->observations, std::vector<std::string>{"x"});
  EXPECT_EQ(events_->types(), (std::vector<std::string>{"retrieval.step", "llm.call"}));
  const auto events = events_->events();
  EXPECT_EQ(orvex_json::to_string(*events[0].second.find("stage")), R"("observer")");
  EXPECT_EQ(orvex_json::to_string(*events[0].second.find("tool")), R"("read_page")");
  EXPECT_EQ(orvex_json::to_string(*events[1].second.find("rounds")), "2");
  EXPECT_EQ(orvex_json::to_string(*events[1].second.find("steps")), "1");
  EXPECT_EQ(orvex_json::to_string(*events[1].second.find("model")), R"("fake-model")");
  // The second round carried the tool's answer back under the call's id.
  auto second = server.wait_for_request(1);
  ASSERT_TRUE(second);
  EXPECT_NE(second->body.find(R"("tool_call_id":"call_1")"), std::string::npos) << second->body;
}

}  // namespace
}  // namespace memory_pipeline::stage
