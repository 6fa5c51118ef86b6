// The reflector over memories made by real commits: when it is due, its input, what it commits and
// reports, and a confidence outside the unit interval.
#include <gtest/gtest.h>

#include "libs/ai/memory-pipeline/reflector.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"
#include "libs/ai/memory-retrieval/bm25.h"

namespace memory_pipeline::testing {
namespace {

using memory_domain::models::ObservationKind;

reflector::Reflector make() {
  return reflector::Reflector(std::make_shared<memory_retrieval::bm25::Bm25Retriever>(1.4, 0.75, 2), 3);
}

// n open observations of the kinds given (facts after them), from one message.
std::vector<std::string> open(Pipeline& p, std::size_t n, std::vector<ObservationKind> kinds = {}) {
  const auto m = p.say(Speaker::User, "I moved to Oslo");
  std::vector<payload::ObservationDraft> drafts;
  for (std::size_t i = 0; i < n; ++i) {
    drafts.push_back({"observation " + std::to_string(i), i < kinds.size() ? kinds[i] : ObservationKind::Fact,
                      Speaker::User, 0.8, {m}});
  }
  return p.observe({m}, std::move(drafts));
}

std::string reflections_reply(const std::vector<std::string>& used, const std::vector<std::string>& discard,
                              double confidence = 0.8) {
  std::string out = R"({"reflections":[)";
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (i) out += ",";
    out += R"({"text":"The user lives in Oslo","kind":"fact","observation_ids":[")" + used[i] +
           R"("],"confidence":)" + stage::number_text(confidence) + R"(,"promote":true,"reason":"durable"})";
  }
  out += R"(],"discard_observation_ids":[)";
  for (std::size_t i = 0; i < discard.size(); ++i) out += (i ? ",\"" : "\"") + discard[i] + "\"";
  return out + "]}";
}

TEST(Reflector, IsDueAtItsThresholdAtOnceForCorrectionsOrWhenForced) {
  const auto stage = make();
  {
    Pipeline p;
    EXPECT_FALSE(p.due(stage, true));
    open(p, 5);
    EXPECT_FALSE(p.due(stage, false)) << "five facts under the threshold of six";
    EXPECT_TRUE(p.due(stage, true));
  }
  for (auto kind : {ObservationKind::Correction, ObservationKind::Deletion}) {
    Pipeline p;
    open(p, 2, {ObservationKind::Fact, kind});
    EXPECT_TRUE(p.due(stage, false));
  }
}

TEST(Reflector, CommitsTheBatchAndReportsWhatIsLeftOpen) {
  const auto stage = make();
  Pipeline p;
  const auto obs = open(p, 5);
  p.answer(reflections_reply({obs[0], obs[1]}, {obs[2]}));
  auto outcome = p.run(stage);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->summary, "5 observations -> 2 reflections, 1 discarded, 2 left open");
  const auto input = p.input_of(0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : input.as_object().members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"observations", "wiki_index", "relevant_pages"}));
  EXPECT_EQ(text_of(input.find("observations")->as_array()[0]),
            text_of(json(R"({"id":")" + obs[0] + R"(","text":"observation 0","kind":"fact","speaker":"user","certainty":0.8})")));
  EXPECT_EQ(p.fake->requests()[0].schema_name, "reflections");
  EXPECT_EQ(p.last_payload().find("batch")->as_array().size(), 5u);
  EXPECT_EQ(p.events->types(), (std::vector<std::string>{"llm.call", "reflection.created", "reflection.created",
                                                         "observation.discarded"}));
}

TEST(Reflector, AFastLaneCorrectionAndProgressiveRetrievalWithoutNavigation) {
  const auto stage = make();
  Pipeline p;
  p.config.retrieval.strategy = memory_domain::config::RetrievalStrategy::Progressive;
  p.config.retrieval.navigate_reflector = false;
  const auto obs = open(p, 2, {ObservationKind::Correction});
  p.answer(reflections_reply({obs[0], obs[1]}, {}));
  auto outcome = p.run(stage);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->summary, "2 observations -> 2 reflections, 0 discarded (fast lane)");
  EXPECT_TRUE(p.input_of(0).find("wiki_index") != nullptr);
  EXPECT_TRUE(p.fake->requests()[0].tools.empty()) << "no navigation tools";
}

TEST(Reflector, AConfidenceOutsideTheUnitIntervalChangesNothing) {
  const auto stage = make();
  Pipeline p;
  const auto obs = open(p, 2);
  const std::size_t nodes = p.nodes();
  const std::string state = p.state_text();
  p.answer(reflections_reply({obs[0]}, {}, -0.1));
  auto outcome = p.run(stage);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "reflector returned invalid output: confidence must be between 0 and 1, got -0.1");
  EXPECT_EQ(p.nodes(), nodes);
  EXPECT_EQ(p.state_text(), state);
}

}  // namespace
}  // namespace memory_pipeline::testing
