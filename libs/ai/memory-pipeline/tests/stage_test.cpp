// The shared operations of the stages: the schema builders (checked as JSON Schema by
// python3-jsonschema), the unit check and its number text (against Python's decimal layout), the
// wiki part of a prompt's input on the fixture wiki, outcomes and error texts.
#include "libs/ai/memory-pipeline/stage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/ai/memory-retrieval/tests/python_oracle.h"
#include "libs/platform/json/json.h"

namespace memory_pipeline::stage {
namespace {

orvex_json::Value json(std::string_view text) { return *orvex_json::read(text); }
std::string text(const orvex_json::Value& v) { return orvex_json::to_string(v); }

TEST(StageSchemas, StrictObjectAndNullable) {
  struct Case {
    const char* name;
    orvex_json::Value made;
    std::string want;
  };
  const Case cases[] = {
      {"empty properties", strict_object(orvex_json::Object{}),
       R"({"type":"object","additionalProperties":false,"required":[],"properties":{}})"},
      {"properties keep their order", strict_object(json(R"({"b":{"type":"string"},"a":{"type":"number"}})")),
       R"({"type":"object","additionalProperties":false,"required":["b","a"],"properties":{"b":{"type":"string"},"a":{"type":"number"}}})"},
      {"no object: no required keys", strict_object(json("[1]")),
       R"({"type":"object","additionalProperties":false,"required":[],"properties":[1]})"},
      {"a type becomes a pair in place", nullable(json(R"({"type":"string","maxLength":3})")),
       R"({"type":["string","null"],"maxLength":3})"},
      {"only an enum: the pair is appended", nullable(json(R"({"enum":["a","b"]})")),
       R"({"enum":["a","b"],"type":[null,"null"]})"},
      {"a pair is not flattened", nullable(json(R"({"type":["string","null"]})")),
       R"({"type":[["string","null"],"null"]})"},
      {"a plain text stays", nullable(orvex_json::Value("string")), R"("string")"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.made), c.want) << c.name;
}

// The schemas the stages build: every nullable member has a type of its own. (`nullable` of a
// schema without one, or whose type already is a list, gives a type list JSON Schema refuses.)
TEST(StageSchemas, BuiltSchemasAreValidJsonSchema) {
  const std::vector<orvex_json::Value> schemas = {
      strict_object(orvex_json::Object{}),
      strict_object(orvex_json::Object{
          {"text", orvex_json::Value(orvex_json::Object{{"type", orvex_json::Value("string")}})},
          {"note", nullable(json(R"({"type":"string"})"))},
          {"kind", nullable(json(R"({"type":"string","enum":["fact","correction",null]})"))},
          {"items", json(R"({"type":"array","items":{"type":"number"}})")}}),
  };
  const auto checked = memory_retrieval::testing::python_on(
      "import sys, json, jsonschema\n"
      "for line in open(sys.argv[1]):\n"
      "    schema = json.loads(line)\n"
      "    try:\n"
      "        jsonschema.Draft202012Validator.check_schema(schema)\n"
      "        print('true')\n"
      "    except jsonschema.SchemaError as e:\n"
      "        print(json.dumps(str(e)))\n",
      schemas);
  for (const auto& v : checked) EXPECT_EQ(text(v), "true");
}

TEST(StageChecks, UnitIntervalAndItsNumberText) {
  for (double ok : {0.0, 1.0, -0.0, 0.5}) EXPECT_EQ(check_unit("observer", "certainty", ok), std::nullopt) << ok;
  struct Case {
    double value;
    std::string shown;
  };
  const Case bad[] = {{1.0000001, "1.0000001"}, {-0.01, "-0.01"}, {std::nan(""), "NaN"}, {1.5, "1.5"},
                      {2, "2"}, {std::numeric_limits<double>::infinity(), "inf"},
                      {-std::numeric_limits<double>::infinity(), "-inf"}, {1e22, "10000000000000000000000"}};
  for (const Case& c : bad) {
    EXPECT_EQ(check_unit("observer", "certainty", c.value),
              PipelineError::invalid_output("observer returned invalid output: certainty must be between 0 and 1, got " +
                                            c.shown));
  }
}

TEST(StageChecks, NumberTextMatchesPythonsDecimalLayout) {
  std::mt19937_64 random(20270102);
  std::vector<double> values = {0.0, -0.0, 0.1, 1.5e-7, 5e-324, 1.7976931348623157e308, 123456789012345680.0, 0.3};
  for (int i = 0; i < 300; ++i) {
    double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) values.push_back(v);
    values.push_back(std::ldexp(static_cast<double>(random() % 1000000) / 7.0, static_cast<int>(random() % 120) - 60));
  }
  std::vector<orvex_json::Value> inputs;
  for (double v : values) inputs.push_back(orvex_json::Value(number_text(v)));
  // Python reads our text back and prints its own layout of the shortest repr.
  const auto theirs = memory_retrieval::testing::python_on(
      "import sys, json\n"
      "from decimal import Decimal\n"
      "for line in open(sys.argv[1]):\n"
      "    x = float(json.loads(line))\n"
      "    s = format(Decimal(repr(x)), 'f')\n"
      "    if s.endswith('.0'): s = s[:-2]\n"
      "    print(json.dumps(s))\n",
      inputs);
  ASSERT_EQ(theirs.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(theirs[i], inputs[i]) << values[i];
}

memory_domain::state::MemoryState fixture_state() {
  memory_domain::state::MemoryState s;
  s.wiki = memory_domain::testing::fixture_wiki();
  return s;
}

TEST(StageWiki, PayloadUpFrontAndNavigating) {
  const auto state = fixture_state();
  auto config = memory_domain::config::MemoryConfig::entity_wiki();
  const memory_retrieval::bm25::Bm25Retriever retriever(1.4, 0.75, 2);

  const auto upfront = wiki_payload(state, config, "Mira Berlin", 2, retriever, false);
  EXPECT_EQ(upfront.slugs, std::nullopt);
  ASSERT_EQ(upfront.members.size(), 2u);
  EXPECT_EQ(upfront.members.members()[0].first, "wiki_index");
  EXPECT_EQ(upfront.members.members()[0].second, orvex_json::to_value(state.wiki.index()));
  EXPECT_EQ(upfront.members.members()[1].first, "relevant_pages");
  const auto hits = retriever.retrieve("Mira Berlin", state, 2);
  orvex_json::Array rendered;
  for (const auto& hit : hits.hits) rendered.push_back(orvex_json::Value(*state.wiki.render_page(hit.slug, false)));
  ASSERT_FALSE(rendered.empty());
  EXPECT_EQ(upfront.members.members()[1].second, orvex_json::Value(rendered));

  config.retrieval.pinned_pages = {"people/mira", "nowhere", "me"};
  const auto navigating = wiki_payload(state, config, "ignored", 2, retriever, true);
  EXPECT_EQ(navigating.slugs, (std::vector<std::string>{"people/mira", "me"}));
  ASSERT_EQ(navigating.members.size(), 2u);
  EXPECT_EQ(navigating.members.members()[0].first, "wiki_folders");
  EXPECT_EQ(navigating.members.members()[0].second, orvex_json::Value(*state.wiki.render_folder_index("", false)));
  EXPECT_EQ(navigating.members.members()[1].second,
            orvex_json::Value(orvex_json::Array{orvex_json::Value(*state.wiki.render_page("people/mira", false)),
                                                orvex_json::Value(*state.wiki.render_page("me", false))}));

  // No pinned page present: an empty list that still selects navigation.
  config.retrieval.pinned_pages = {"nowhere"};
  const auto none = wiki_payload(state, config, "", 2, retriever, true);
  ASSERT_TRUE(none.slugs);
  EXPECT_TRUE(none.slugs->empty());
  EXPECT_EQ(text(*none.members.find("pinned_pages")), "[]");
  EXPECT_EQ(pinned_pages(state, config), std::vector<std::string>{});
}

TEST(StageRecords, OutcomeOrderErrorTextsAndPayloads) {
  StageOutcome outcome;
  outcome.summary = "2 observations";
  outcome.ran = true;
  outcome.stage = "observer";
  EXPECT_EQ(orvex_json::to_json(outcome), R"({"stage":"observer","ran":true,"summary":"2 observations"})");

  EXPECT_EQ(PipelineError::missing_prompt("splitter").to_string(), "no prompt for stage 'splitter'");
  EXPECT_EQ(PipelineError::llm(memory_llm::LlmError::auth("Provider authentication is required")).to_string(),
            "Provider authentication is required");
  EXPECT_EQ(PipelineError::invalid_output("observer returned invalid output: x").to_string(),
            "observer returned invalid output: x");
  const memory_domain::dag::ledger::DagError dag{memory_domain::dag::ledger::DagError::Kind::Invalid, "bad"};
  EXPECT_EQ(PipelineError::dag(dag).to_string(), dag.text());

  EXPECT_EQ(text(orvex_json::Value(to_payload(orvex_json::Value(5)))), R"({"value":5})");
  EXPECT_EQ(text(orvex_json::Value(to_payload(json(R"({"b":1,"a":2})")))), R"({"b":1,"a":2})");

  memory_retrieval::navigation::NavStep step;
  step.step = 1;
  step.tool = "read_page";
  step.args = json(R"({"slug":"me"})");
  step.ok = true;
  step.slugs = {"me"};
  EXPECT_EQ(text(orvex_json::Value(step_payload("reflector", step))),
            R"({"stage":"reflector","step":1,"tool":"read_page","args":{"slug":"me"},"chars":0,"total_chars":0,)"
            R"("ok":true,"note":"","slugs":["me"]})");
}

}  // namespace
}  // namespace memory_pipeline::stage
