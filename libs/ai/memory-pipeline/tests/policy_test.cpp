// The promotion policy over reflections made by real commits: its four rules in order, and the
// reason's two decimals against Python's "%.2f".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "libs/ai/memory-pipeline/policy.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"
#include "libs/ai/memory-retrieval/tests/python_oracle.h"

namespace memory_pipeline::testing {
namespace {

using memory_domain::models::ObservationKind;

payload::ObservationDraft said(Speaker speaker, ObservationKind kind, const std::string& source) {
  return {"something", kind, speaker, 0.9, {source}};
}

// A memory whose observations were spoken by the user, the assistant, a tool, the system, and an
// assistant's confirmation, in that order.
struct Observed {
  Pipeline p;
  std::vector<std::string> obs;
  Observed() {
    const auto m = p.say(Speaker::User, "hello");
    obs = p.observe({m}, {said(Speaker::User, ObservationKind::Fact, m), said(Speaker::Assistant, ObservationKind::Fact, m),
                          said(Speaker::Tool, ObservationKind::Fact, m), said(Speaker::System, ObservationKind::Fact, m),
                          said(Speaker::Assistant, ObservationKind::Confirmation, m)});
  }
  // The reflection a reflector commit made of the draft.
  memory_domain::models::Reflection reflect(payload::ReflectionDraft draft) {
    p.commit(payload::Reflections{obs, {std::move(draft)}, {}});
    return p.memory.state.read([](const auto& s) { return s.reflections.back(); });
  }
};

TEST(PromotionPolicy, AppliesItsRulesInOrder) {
  enum Who { User, Assistant, Tool, System, Confirmation };
  struct Case {
    const char* name;
    ObservationKind kind;
    double confidence;
    bool promote;
    std::vector<Who> cited;
    policy::Decision expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"not proposed", ObservationKind::Fact, 0.9, false, {User}, {"reflector: duplicate", false}},
      {"0.45", ObservationKind::Fact, 0.45, true, {User}, {"confidence 0.45 below threshold", false}},
      {"0.5", ObservationKind::Preference, 0.5, true, {User}, {"confidence 0.50 below threshold", false}},
      {"at the threshold", ObservationKind::Fact, 0.6, true, {User}, {"eligible", true}},
      {"NaN is never below", ObservationKind::Fact, nan, true, {User}, {"eligible", true}},
      {"a low correction cited by the user", ObservationKind::Correction, 0.1, true, {User}, {"eligible", true}},
      {"a low deletion", ObservationKind::Deletion, 0.0, true, {Tool}, {"eligible", true}},
      {"assistant only", ObservationKind::Fact, 0.9, true, {Assistant, System},
       {"only supported by the assistant's own statements", false}},
      {"an assistant's confirmation", ObservationKind::Fact, 0.9, true, {Assistant, Confirmation}, {"eligible", true}},
      {"a tool", ObservationKind::Fact, 0.9, true, {Tool}, {"eligible", true}},
      {"nothing cited exists", ObservationKind::Fact, 0.9, true, {}, {"only supported by the assistant's own statements", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Observed o;
    std::vector<std::string> ids{"obs_missing"};
    for (Who who : c.cited) ids.push_back(o.obs.at(who));
    // The commit keeps a non-finite confidence out of the ledger, and the fold keeps only sources
    // of its batch: the policy is asked of the record with those put back.
    auto reflection = o.reflect({"r", c.kind, {o.obs[0]}, std::isnan(c.confidence) ? 0.9 : c.confidence, c.promote, "duplicate"});
    reflection.confidence = c.confidence;
    reflection.observation_ids = ids;
    const auto decided = o.p.memory.state.read(
        [&](const auto& s) { return policy::PromotionPolicy{}.decide(reflection, s, o.p.config); });
    EXPECT_EQ(decided, c.expected);
  }
}

TEST(PromotionPolicy, TwoDecimalsAsPythonPrintsThem) {
  Observed o;
  auto reflection = o.reflect({"r", ObservationKind::Fact, {o.obs[0]}, 0.5, true, ""});
  o.p.config.thresholds.min_promote_confidence = 1.0;
  std::mt19937_64 random(20270102);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<orvex_json::Value> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 300; ++i) {
    double x = unit(random);
    if (i % 3 == 0) x = std::round(x * 1000) / 1000 + 0.005;  // the halves, where rounding shows
    if (x >= 1.0) x = 0.995;
    reflection.confidence = x;
    inputs.push_back(orvex_json::Value(x));
    ours.push_back(o.p.memory.state.read(
        [&](const auto& s) { return policy::PromotionPolicy{}.decide(reflection, s, o.p.config).reason; }));
  }
  const auto theirs = memory_retrieval::testing::python_on(
      "import sys, json\nfor line in open(sys.argv[1]):\n    print(json.dumps('confidence %.2f below threshold' % json.loads(line)))\n",
      inputs);
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i].as_string()) << inputs[i].number_text();
}

}  // namespace
}  // namespace memory_pipeline::testing
