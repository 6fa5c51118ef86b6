#include "libs/ai/memory-domain/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "libs/platform/json/json.h"

namespace memory_domain::config {
namespace {

MemoryConfig read(std::string_view text) {
  auto r = orvex_json::from_text<MemoryConfig>(text);
  EXPECT_TRUE(r) << text << ": " << r.error().to_string();
  return r.value_or(MemoryConfig{});
}

TEST(MemoryConfig, DefaultForm) {
  const MemoryConfig d;
  EXPECT_EQ(
      orvex_json::to_json(d),
      R"({"llm":"orvex",)"
      R"("observer":{"model":"gpt-6.1-sol","effort":"low"},"reflector":{"model":"gpt-6.1-sol","effort":"low"},)"
      R"("promoter":{"model":"gpt-6.1-sol","effort":"medium"},"responder":{"model":"gpt-6.1-sol","effort":"low"},)"
      R"("summariser":{"model":"gpt-6-luna","effort":"low"},)"
      R"("thresholds":{"observe_after_messages":4,"keep_recent_messages":4,"keep_recent_tokens":0,"reflect_after_observations":6,"min_promote_confidence":0.6,"consolidate_on_conversation_end":true},)"
      R"("retrieval":{"strategy":"upfront","top_k_pages":4,"include_index":true,"upfront_search":true,"pinned_pages":["people/user"],"max_steps":8,"max_loaded_tokens":6000,"navigate_reflector":false},)"
      R"("short_term":{"enabled":true,"summary_lines_in_context":0,"max_full_turns":8,"max_summary_turns":100,"max_message_chars":3000,"search_hits":6,"recall_turns":2,"recall_answer_chars":800},)"
      R"("wiki":{"entities":false}})");
  EXPECT_EQ(orvex_json::to_value(d).as_object().size(), 10u);
  EXPECT_FALSE(d.validate());
  EXPECT_FALSE(d.require_inference());
  EXPECT_EQ(read("{}"), d);
  EXPECT_EQ(read(orvex_json::to_json(MemoryConfig::unconfigured())), MemoryConfig::unconfigured());
}

TEST(MemoryConfig, ReadingTakesDefaultsPerField) {
  EXPECT_EQ(read(R"({"promoter":{"model":"x"}})").promoter, StageModel::create("x", "low"));
  EXPECT_EQ(read(R"({"summariser":{"effort":"high"}})").summariser, StageModel::create("gpt-6.1-sol", "high"));
  EXPECT_TRUE(read(R"({"wiki":{}})").wiki.entities);
  EXPECT_FALSE(read(R"({"llm":"other"})").wiki.entities);
  EXPECT_EQ(read(R"({"thresholds":{"max_context_tokens":5000}})").thresholds.max_context_tokens, 5000u);
  MemoryConfig budget;
  budget.thresholds.max_context_tokens = 5000;
  EXPECT_NE(orvex_json::to_json(budget).find(R"("max_context_tokens":5000)"), std::string::npos);
  EXPECT_EQ(read(R"({"model_access":"configured","future":1})").model_access, ModelAccess::Configured);
  EXPECT_TRUE(orvex_json::to_json(MemoryConfig::unconfigured()).starts_with(R"({"model_access":"unconfigured","llm")"));

  struct Case {
    std::string_view text, message;
  } failures[] = {
      {R"({"model_access":"connected"})", "unknown variant `connected`, expected `unconfigured` or `configured`"},
      {R"({"retrieval":{"strategy":"lazy"}})", "unknown variant `lazy`, expected `upfront` or `progressive`"},
      {R"({"thresholds":{"observe_after_messages":"4"}})", "invalid type: string \"4\", expected u64"},
      {R"({"observer":{"model":5}})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : failures) EXPECT_EQ(orvex_json::from_text<MemoryConfig>(c.text).error().message, c.message);
}

TEST(MemoryConfig, Constructors) {
  const MemoryConfig e = MemoryConfig::entity_wiki();
  MemoryConfig expected;
  expected.wiki.entities = true;
  expected.retrieval.pinned_pages = {"me"};
  expected.thresholds.keep_recent_tokens = 3000;
  EXPECT_EQ(e, expected);

  const MemoryConfig u = MemoryConfig::unconfigured();
  EXPECT_EQ(u.model_access, ModelAccess::Unconfigured);
  EXPECT_EQ(u.promoter, StageModel::create("", ""));
  EXPECT_EQ(u.llm, "orvex");
  EXPECT_EQ(u.thresholds, e.thresholds);
  EXPECT_EQ(u.require_inference(), "Connect model access before processing this memory");

  EXPECT_EQ(e.stage("summariser"), &e.summariser);
  EXPECT_EQ(e.stage("observer"), &e.observer);
  EXPECT_EQ(e.stage("Observer"), nullptr);
  EXPECT_EQ(e.stage("summarizer"), nullptr);
}

// validate's checks, first failure first.
TEST(MemoryConfig, Validate) {
  using Change = std::function<void(MemoryConfig&)>;
  struct Case {
    std::string_view name;
    Change change;
    std::optional<std::string> message;
  } cases[] = {
      {"default", [](MemoryConfig&) {}, std::nullopt},
      {"unconfigured", [](MemoryConfig& c) { c = MemoryConfig::unconfigured(); }, std::nullopt},
      {"unconfigured with a model",
       [](MemoryConfig& c) {
         c = MemoryConfig::unconfigured();
         c.responder.model = "m";
       },
       "Unconfigured model access cannot contain model or effort selections"},
      {"unconfigured with an effort",
       [](MemoryConfig& c) {
         c = MemoryConfig::unconfigured();
         c.summariser.effort = "low";
       },
       "Unconfigured model access cannot contain model or effort selections"},
      {"blank observer", [](MemoryConfig& c) { c.observer.model = " \t "; },
       "Choose a model for the observer stage before processing this memory"},
      {"empty summariser", [](MemoryConfig& c) { c.summariser.model = ""; },
       "Choose a model for the summariser stage before processing this memory"},
      {"blank reflector, configured",
       [](MemoryConfig& c) {
         c.model_access = ModelAccess::Configured;
         c.reflector.model = " ";
         c.thresholds.observe_after_messages = 0;
       },
       "Choose a model for the reflector stage before processing this memory"},
      {"empty effort", [](MemoryConfig& c) { c.observer.effort = ""; }, std::nullopt},
      {"observe 0 and chars 100",
       [](MemoryConfig& c) {
         c.thresholds.observe_after_messages = 0;
         c.short_term.max_message_chars = 100;
       },
       "thresholds.observe_after_messages must be at least 1"},
      {"reflect 0", [](MemoryConfig& c) { c.thresholds.reflect_after_observations = 0; },
       "thresholds.reflect_after_observations must be at least 1"},
      {"confidence 1", [](MemoryConfig& c) { c.thresholds.min_promote_confidence = 1.0; }, std::nullopt},
      {"confidence 0", [](MemoryConfig& c) { c.thresholds.min_promote_confidence = 0.0; }, std::nullopt},
      {"confidence 1.0001", [](MemoryConfig& c) { c.thresholds.min_promote_confidence = 1.0001; },
       "thresholds.min_promote_confidence must be between 0 and 1"},
      {"confidence -0.1", [](MemoryConfig& c) { c.thresholds.min_promote_confidence = -0.1; },
       "thresholds.min_promote_confidence must be between 0 and 1"},
      {"confidence NaN", [](MemoryConfig& c) { c.thresholds.min_promote_confidence = std::nan(""); },
       "thresholds.min_promote_confidence must be between 0 and 1"},
      {"full turns 0", [](MemoryConfig& c) { c.short_term.max_full_turns = 0; },
       "short_term limits must be at least 1"},
      {"summary turns 0", [](MemoryConfig& c) { c.short_term.max_summary_turns = 0; },
       "short_term limits must be at least 1"},
      {"search hits 0", [](MemoryConfig& c) { c.short_term.search_hits = 0; }, "short_term limits must be at least 1"},
      {"chars 200", [](MemoryConfig& c) { c.short_term.max_message_chars = 200; }, std::nullopt},
      {"chars 199", [](MemoryConfig& c) { c.short_term.max_message_chars = 199; },
       "short_term.max_message_chars must be at least 200"},
      {"recall turns 0 and unbounded rest",
       [](MemoryConfig& c) {
         c.short_term.recall_turns = 0;
         c.short_term.summary_lines_in_context = 0;
         c.retrieval.top_k_pages = 0;
         c.llm = "";
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    MemoryConfig config;
    c.change(config);
    EXPECT_EQ(config.validate(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace memory_domain::config
