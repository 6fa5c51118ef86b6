// The stages that edit the wiki (promoter, splitter, gardener) over memories whose wiki was made by
// real commits: when each is due, what it shows the model, what it commits and reports.
#include <gtest/gtest.h>

#include <set>

#include "libs/ai/memory-pipeline/gardener.h"
#include "libs/ai/memory-pipeline/promoter.h"
#include "libs/ai/memory-pipeline/prompts.h"
#include "libs/ai/memory-pipeline/splitter.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"
#include "libs/ai/memory-pipeline/wiki_ops.h"
#include "libs/ai/memory-retrieval/bm25.h"

namespace memory_pipeline::testing {
namespace {

using memory_domain::models::EntityKind;
using memory_domain::models::ObservationKind;
using memory_domain::models::WikiOp;
using memory_domain::models::WikiOpType;

promoter::Promoter make_promoter() {
  return promoter::Promoter(std::make_shared<memory_retrieval::bm25::Bm25Retriever>(1.4, 0.75, 2), 4);
}

WikiOp entity(std::string title, std::optional<std::string> qualifier = std::nullopt) {
  WikiOp op;
  op.op = WikiOpType::CreateEntity;
  op.kind = EntityKind::Person;
  op.title = std::move(title);
  op.summary = "someone the user knows";
  op.qualifier = std::move(qualifier);
  return op;
}
WikiOp claim(std::string slug, std::string text, std::optional<std::string> section = std::nullopt) {
  WikiOp op;
  op.op = WikiOpType::AddClaim;
  op.page_slug = std::move(slug);
  op.text = std::move(text);
  op.section = std::move(section);
  return op;
}
// Wiki edits committed as a promotion with no decisions.
void edit(Pipeline& p, std::vector<WikiOp> ops) { p.commit(payload::Promotion{{}, std::move(ops)}); }

// Pending reflections with the given (promote, confidence), each from a user's observation.
std::vector<std::string> pending(Pipeline& p, const std::vector<std::pair<bool, double>>& verdicts,
                                 std::string text = "Ana likes tea") {
  const auto m = p.say(Speaker::User, text);
  const auto obs = p.observe({m}, {{text, ObservationKind::Fact, Speaker::User, 0.9, {m}}});
  std::vector<payload::ReflectionDraft> drafts;
  for (const auto& [promote, confidence] : verdicts) drafts.push_back({text, ObservationKind::Fact, {obs.back()}, confidence, promote, "why"});
  p.commit(payload::Reflections{{obs.back()}, std::move(drafts), {}});
  return p.memory.state.read([](const auto& s) {
    std::vector<std::string> ids;
    for (const auto* r : s.pending_reflections_in(std::nullopt)) ids.push_back(r->id);
    return ids;
  });
}

std::size_t op_properties(const memory_llm::LlmRequest& request) {
  return request.json_schema->find("properties")->find("ops")->find("items")->find("properties")->as_object().size();
}

TEST(Promoter, NothingPendingIsNeverDue) {
  Pipeline p;
  EXPECT_FALSE(p.due(make_promoter(), true));
  pending(p, {{true, 0.9}});
  EXPECT_TRUE(p.due(make_promoter(), false));
}

TEST(Promoter, NothingEligibleCommitsTheDecisionsWithoutAModel) {
  Pipeline p;
  pending(p, {{false, 0.9}, {true, 0.1}, {true, 0.3}});
  auto outcome = p.run(make_promoter());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->summary, "nothing eligible (3 rejected by policy)");
  EXPECT_EQ(p.fake->calls(), 0u);
  EXPECT_EQ(p.last_payload().find("decisions")->as_array().size(), 3u);
  EXPECT_TRUE(p.last_payload().find("ops")->as_array().empty());
  EXPECT_TRUE(p.memory.state.read([](const auto& s) { return s.pending_reflections_in(std::nullopt).empty(); }));
}

TEST(Promoter, TopicModeSendsTheEligibleAndCommitsTheEdits) {
  Pipeline p;
  const auto ids = pending(p, {{true, 0.9}, {true, 0.2}, {true, 0.8}});
  p.answer(R"({"ops":[{"op":"create_page","page_slug":"people/ana","title":"Ana","summary":"A friend","claim_id":null,"text":null,"target_slug":null,"reflection_ids":[")" +
           ids[0] + R"("],"reason":"new"},{"op":"add_claim","page_slug":"nowhere","title":null,"summary":null,"claim_id":null,"text":"x","target_slug":null,"reflection_ids":[],"reason":"r"}]})");
  auto outcome = p.run(make_promoter());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->summary, "2 reflections -> 1 ops applied, 1 rejected; 1 blocked by policy");
  const auto request = p.fake->requests().at(0);
  EXPECT_EQ(request.schema_name, "wiki_ops");
  EXPECT_EQ(request.system, *prompts::load("promoter"));
  EXPECT_EQ(op_properties(request), 9u);
  const auto input = p.input_of(0);
  EXPECT_EQ(input.find("reflections")->as_array().size(), 2u);
  EXPECT_EQ(*input.find("reflections")->as_array()[1].string_at("id"), ids[2]);
  EXPECT_TRUE(input.find("wiki_index") != nullptr && input.find("relevant_pages") != nullptr);
  EXPECT_TRUE(p.memory.state.read([](const auto& s) { return s.wiki.pages.contains("people/ana"); }));
}

TEST(Promoter, EntityModeUsesItsPromptSchemaAndMentions) {
  Pipeline p;
  p.config.wiki.entities = true;
  std::vector<WikiOp> people;
  for (const char* name : {"Anna", "Boris", "Carla", "Dmitri", "Elena", "Felix", "Greta", "Hugo", "Irene", "Jonas"}) people.push_back(entity(name));
  edit(p, people);
  const auto ids = pending(p, {{true, 0.9}}, "Anna Boris Carla Dmitri Elena Felix Greta Hugo Irene Jonas had tea");
  p.answer(R"({"ops":[]})");
  auto outcome = p.run(make_promoter());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  const auto request = p.fake->requests().at(0);
  EXPECT_EQ(request.system, *prompts::load("promoter_entities"));
  EXPECT_EQ(op_properties(request), 19u);
  EXPECT_EQ(text_of(*request.json_schema->find("properties")->find("ops")->find("items")->find("properties")->find("op")->find("enum")->as_array().begin()),
            "\"create_entity\"");
  const auto input = p.input_of(0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : input.as_object().members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"reflections", "mentions", "me_exists", "wiki_index", "relevant_pages"}));
  EXPECT_EQ(input.find("mentions")->as_array().size(), 10u);
  EXPECT_EQ(text_of(input.find("mentions")->as_array()[0]),
            R"({"mention":"anna","candidates":["people/anna"],"ambiguous":false,"first_name_only":false})");
  // Eight mentioned pages, then the retriever's hits not already there (at most four).
  const auto& pages = input.find("relevant_pages")->as_array();
  EXPECT_GE(pages.size(), 8u);
  EXPECT_LE(pages.size(), 12u);
  std::set<std::string> distinct;
  for (const auto& page : pages) distinct.insert(page.as_string());
  EXPECT_EQ(distinct.size(), pages.size()) << "a hit that is also mentioned is listed once";
}

TEST(Promoter, EntityPayloadCapsTheMentionedPages) {
  Pipeline p;
  std::vector<WikiOp> people;
  for (const char* name : {"Anna", "Boris", "Carla", "Dmitri", "Elena", "Felix", "Greta", "Hugo", "Irene", "Jonas"}) people.push_back(entity(name));
  edit(p, people);
  const memory_retrieval::bm25::Bm25Retriever retriever;
  const auto upfront = p.memory.state.read([&](const auto& s) {
    return wiki_ops::entity_payload(s, p.config, "Jonas Irene Hugo Greta Felix Elena Dmitri Carla Boris Anna", 0, retriever, false);
  });
  const auto& pages = upfront.members.find("relevant_pages")->as_array();
  ASSERT_EQ(pages.size(), 8u);
  // In the order of the mentions (the wiki lists them by phrase): the last two are left out.
  EXPECT_TRUE(pages[0].as_string().starts_with("# Anna"));
  EXPECT_TRUE(pages[7].as_string().starts_with("# Hugo"));
  EXPECT_FALSE(upfront.slugs);
  const auto navigating = p.memory.state.read([&](const auto& s) {
    return wiki_ops::entity_payload(s, p.config, "Anna and Boris", 4, retriever, true);
  });
  EXPECT_EQ(navigating.slugs, (std::vector<std::string>{"people/anna", "people/boris"}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : navigating.members.members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mentions", "me_exists", "wiki_folders", "pinned_pages", "mentioned_pages"}));
}

// Entity pages grown past the split size: n pages of 45 long claims, with sections when asked.
std::vector<std::string> oversized(Pipeline& p, int n, bool sections) {
  std::vector<std::string> slugs;
  for (int i = 0; i < n; ++i) {
    const std::string name = std::string("Person") + static_cast<char>('a' + i);
    edit(p, {entity(name)});
    const std::string slug = p.memory.state.read([](const auto& s) { return s.wiki.pages.back().first; });
    std::vector<WikiOp> claims;
    for (int c = 0; c < 45; ++c) {
      claims.push_back(claim(slug, "A long and detailed fact number " + std::to_string(c) + " about this person, with more words " +
                                       std::string(40, 'x'),
                             sections ? std::optional<std::string>(c % 2 ? "Work" : "Family") : std::nullopt));
    }
    edit(p, claims);
    slugs.push_back(slug);
  }
  return slugs;
}

TEST(Splitter, IsDueOnlyWithEntityPagesOversized) {
  Pipeline p;
  oversized(p, 1, false);
  EXPECT_FALSE(p.due(splitter::Splitter(), true)) << "entity wiki off";
  p.config.wiki.entities = true;
  EXPECT_TRUE(p.due(splitter::Splitter(), false));
}

TEST(Splitter, SectionsWithoutTheModelAndAtMostThreePages) {
  Pipeline p;
  p.config.wiki.entities = true;
  oversized(p, 5, true);
  const auto order = p.memory.state.read([](const auto& s) { return s.wiki.oversized(); });
  ASSERT_EQ(order.size(), 5u);
  auto outcome = p.run(splitter::Splitter());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(p.fake->calls(), 0u);
  EXPECT_EQ(outcome->summary, order[0] + " -> 2 parts (sections); " + order[1] + " -> 2 parts (sections); " + order[2] +
                                  " -> 2 parts (sections)");
}

TEST(Splitter, TheModelsPartsKeepOnlyThePagesClaimsAndAFailureKeepsEarlierPages) {
  Pipeline p;
  p.config.wiki.entities = true;
  oversized(p, 3, false);
  const auto order = p.memory.state.read([](const auto& s) { return s.wiki.oversized(); });
  const auto first_claim = p.memory.state.read([&](const auto& s) { return s.wiki.page(order[0])->claims.at(0).id; });
  p.answer(R"({"parts":[{"name":"Work","summary":"At work","sensitive":false,"claim_ids":["clm_elsewhere",")" + first_claim + R"("]}]})");
  const std::size_t nodes = p.nodes();
  auto outcome = p.run(splitter::Splitter());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "no scripted reply");
  EXPECT_EQ(p.fake->calls(), 2u) << "the third page is not touched";
  EXPECT_EQ(p.nodes(), nodes + 1) << "the first page's split stays";
  EXPECT_EQ(text_of(*p.last_payload().find("parts")),
            R"([{"name":"Work","summary":"At work","claim_ids":[")" + first_claim + R"("],"sensitive":false}])");
  EXPECT_EQ(*p.last_payload().string_at("by"), "model");
  const auto input = p.input_of(0);
  EXPECT_EQ(text_of(*input.find("limit_chars")), "4000");
  EXPECT_TRUE(input.find("page")->is_string());
  EXPECT_EQ(p.fake->requests()[0].schema_name, "wiki_split");
}

// n pairs of same-named people.
void pairs(Pipeline& p, int n, int from = 0) {
  for (int i = from; i < from + n; ++i) {
    const std::string name = std::string("Sam") + static_cast<char>('a' + i);
    edit(p, {entity(name), entity(name, "work")});
  }
}

TEST(Gardener, IsDueAtFourOrForced) {
  Pipeline p;
  pairs(p, 3);
  EXPECT_FALSE(p.due(gardener::Gardener(), true)) << "entity wiki off";
  p.config.wiki.entities = true;
  EXPECT_FALSE(p.due(gardener::Gardener(), false)) << "t = 3";
  EXPECT_TRUE(p.due(gardener::Gardener(), true));
  pairs(p, 1, 3);
  EXPECT_TRUE(p.due(gardener::Gardener(), false));
}

TEST(Gardener, ShowsSixPairsAndDropsOperationsOutsideItsList) {
  Pipeline p;
  p.config.wiki.entities = true;
  pairs(p, 10);
  p.answer(R"({"ops":[{"op":"create_page","page_slug":"x","title":"X","summary":"s","claim_id":null,"text":null,"target_slug":null,"reflection_ids":[],"reason":"r","kind":null,"aliases":[],"qualifier":null,"disambiguation":null,"sensitive":null,"relation":null,"section":null,"claim_ids":[],"mention":null,"candidates":[]}]})");
  auto outcome = p.run(gardener::Gardener());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->summary, "6 pairs, 0 unresolved -> 0 ops applied, 0 rejected");
  EXPECT_TRUE(p.last_payload().find("ops")->as_array().empty());
  EXPECT_EQ(p.last_payload().find("pairs")->as_array().size(), 6u);
  const auto input = p.input_of(0);
  const auto& first = input.find("pairs")->as_array()[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.as_object().members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "why", "pages"}));
  EXPECT_EQ(input.find("wiki_index")->as_array().size(), 20u);
  EXPECT_EQ(op_properties(p.fake->requests()[0]), 19u);
  EXPECT_EQ(p.memory.state.read([](const auto& s) { return s.wiki.duplicate_candidates().size(); }), 4u)
      << "the pairs shown are reviewed";
}

TEST(Gardener, NothingToReviewMakesNoCall) {
  Pipeline p;
  p.config.wiki.entities = true;
  auto outcome = p.run(gardener::Gardener());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->summary, "nothing to review");
  EXPECT_EQ(p.fake->calls(), 0u);
}

}  // namespace
}  // namespace memory_pipeline::testing
