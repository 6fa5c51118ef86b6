#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <set>

#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/json.h"

namespace memory_domain::wiki {
namespace {

using testing::fixture_page;
using testing::fixture_wiki;

models::WikiOp op_of(std::string_view json) {
  auto op = orvex_json::from_text<models::WikiOp>(json);
  EXPECT_TRUE(op) << json << ": " << op.error().to_string();
  return op.value_or(models::WikiOp{});
}

// One operation on a wiki: the result slug ("=slug") or the refusal ("!text"), then a check of the
// changed wiki.
struct Row {
  std::string_view op;
  std::string_view expected;
  std::function<void(const Wiki&)> check = [](const Wiki&) {};
  std::function<void(Wiki&)> prepare = [](Wiki&) {};
};

void run_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.op);
    Wiki w = fixture_wiki();
    row.prepare(w);
    const models::WikiOp op = op_of(row.op);
    const models::WikiOp copy = op;
    const std::string before = orvex_json::to_json(w);
    const auto r = w.apply(op, 9);
    EXPECT_EQ(op, copy);  // the caller's record is never altered
    if (row.expected.starts_with('=')) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, row.expected.substr(1));
      EXPECT_EQ(testing::wiki_invariant_broken(w), std::nullopt);
      row.check(w);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), row.expected.substr(1));
      EXPECT_EQ(orvex_json::to_json(w), before);
    }
  }
}

std::string page_json(const Wiki& w, std::string_view slug) {
  const WikiPage* p = w.page(slug);
  return p != nullptr ? orvex_json::to_json(*p) : "(none)";
}

std::vector<std::string> claim_ids(const WikiPage& p) {
  std::vector<std::string> out;
  for (const auto& c : p.claims) out.push_back(c.id);
  return out;
}

TEST(WikiApply, PageOperations) {
  run_rows({
      {R"({"op":"create_page","page_slug":"topics/garden","title":"Garden"})", "=topics/garden",
       [](const Wiki& w) {
         EXPECT_EQ(
             page_json(w, "topics/garden"),
             R"({"slug":"topics/garden","title":"Garden","summary":"","claims":[],"links":[],"version":1,"created_turn":9,"updated_turn":9})");
         EXPECT_EQ(*w.folder_summaries.find("topics"), "Garden, Tax");
       }},
      {R"({"op":"create_page","page_slug":"topics/tax","title":"Tax"})", "!page 'topics/tax' already exists"},
      {R"({"op":"create_page","page_slug":"Notes"})",
       "!invalid slug 'Notes' (kebab-case, optional folders: 'folder/page-name')"},
      {R"({"op":"create_page","page_slug":"topics/x","title":""})", "!create_page needs a title"},
      {R"({"op":"create_page","page_slug":"topics/x"})", "!create_page needs a title"},
      {R"({"op":"set_summary","page_slug":"notes","summary":"New","title":""})", "=notes",
       [](const Wiki& w) {
         EXPECT_EQ(w.page("notes")->title, "Notes");
         EXPECT_EQ(w.page("notes")->summary, "New");
         EXPECT_EQ(w.page("notes")->version, 2u);
       }},
      {R"({"op":"set_summary","page_slug":"notes","summary":""})", "!set_summary needs a summary"},
      {R"({"op":"set_summary","page_slug":"nowhere","summary":"s"})", "!page 'nowhere' does not exist"},
      {R"({"op":"link_pages","page_slug":"notes","target_slug":"topics/tax"})", "=notes",
       [](const Wiki& w) { EXPECT_EQ(w.page("notes")->links, (std::vector<std::string>{"topics/tax"})); }},
      {R"({"op":"link_pages","page_slug":"notes","target_slug":"notes2"})", "!link target 'notes2' does not exist"},
      {R"({"op":"link_pages","page_slug":"notes"})", "!link target '' does not exist"},
      {R"({"op":"link_pages","page_slug":"notes","target_slug":"notes"})", "!cannot link a page to itself"},
      {R"({"op":"link_pages","page_slug":"topics/tax","target_slug":"me"})", "!link already exists"},
      {R"({"op":"move_page","page_slug":"topics/tax","target_slug":"topics/taxes"})", "=topics/taxes",
       [](const Wiki& w) {
         EXPECT_EQ(w.page("topics/tax"), nullptr);
         EXPECT_EQ(w.page("topics/taxes")->version, 2u);
         EXPECT_EQ(*w.folder_summaries.find("topics"), "Tax");
       }},
      {R"({"op":"move_page","page_slug":"topics/tax","target_slug":"notes"})", "!page 'notes' already exists"},
      // A part the move carries would land on a page that exists: nothing moves, nothing is lost.
      {R"({"op":"move_page","page_slug":"people/mira-holt","target_slug":"people/mh"})",
       "!page 'people/mh/health' already exists", [](const Wiki&) {},
       [](Wiki& w) { w.pages.insert_or_assign("people/mh/health", fixture_page("people/mh/health", "Other", "", 1)); }},
      {R"({"op":"move_page","page_slug":"topics/tax","target_slug":"Bad/Slug"})", "!invalid target slug 'Bad/Slug'"},
      // The version saturates.
      {R"({"op":"set_summary","page_slug":"notes","summary":"s"})", "=notes",
       [](const Wiki& w) { EXPECT_EQ(w.page("notes")->version, std::numeric_limits<std::uint64_t>::max()); },
       [](Wiki& w) { w.pages.find("notes")->version = std::numeric_limits<std::uint64_t>::max(); }},
  });
}

TEST(WikiApply, ClaimOperations) {
  const auto with_claims = [](Wiki& w) {
    auto& tax = *w.pages.find("topics/tax");
    for (auto [id, text, status] : {std::tuple{"clm_t1", "likes tea", models::ClaimStatus::Active},
                                    {"clm_t2", "old fact", models::ClaimStatus::Superseded},
                                    {"clm_t3", std::string(models::kRedacted).c_str(), models::ClaimStatus::Deleted}}) {
      auto c = models::WikiClaim::create(text, {"ref_0"}, 1);
      c.id = id;
      c.status = status;
      tax.claims.push_back(c);
    }
  };
  const auto health_section = [](Wiki& w) {
    auto c = models::WikiClaim::create("Sees a doctor yearly.", {}, 3);
    c.id = "clm_h1";
    c.section = "Early life";
    w.pages.find("people/mira-holt/health")->title = "Early life";
    w.pages.find("people/mira-holt/health")->claims.push_back(c);
  };
  run_rows({
      {R"({"op":"add_claim","page_slug":"topics/tax","text":"  Likes Tea "})", "!identical active claim already exists",
       [](const Wiki&) {}, with_claims},
      {R"({"op":"add_claim","page_slug":"topics/tax","text":"Old Fact","reflection_ids":["ref_9"],"section":" Money "})",
       "=topics/tax",
       [](const Wiki& w) {
         const auto& c = w.page("topics/tax")->claims.back();
         EXPECT_EQ(c.text, "Old Fact");
         EXPECT_EQ(c.section, "Money");
         EXPECT_EQ(c.source_reflection_ids, (std::vector<std::string>{"ref_9"}));
         EXPECT_EQ(c.created_turn, 9u);
       },
       with_claims},
      {R"({"op":"add_claim","page_slug":"topics/tax","text":""})", "!add_claim needs text"},
      // Routed into the part that holds the section, two levels down.
      {R"({"op":"add_claim","page_slug":"people/mira-holt","text":"Born in Kiel.","section":"  Early life "})",
       "=people/mira-holt/health",
       [](const Wiki& w) {
         EXPECT_EQ(w.page("people/mira-holt/health")->claims.back().section, "Early life");
         EXPECT_EQ(w.page("people/mira-holt/health")->updated_turn, 9u);
         EXPECT_EQ(w.page("people/mira-holt")->version, 1u);
       },
       health_section},
      // A part_of cycle in stored data ends the descent at a page already visited.
      {R"({"op":"add_claim","page_slug":"people/mira-holt/health","text":"Loops.","section":"Clinic"})",
       "=people/mira-holt/health/clinic", [](const Wiki&) {},
       [](Wiki& w) {
         w.pages.find("people/mira-holt/health")->part_of = "people/mira-holt/health/clinic";
         w.pages.find("people/mira-holt/health")->title = "Clinic";
       }},
      {R"({"op":"update_claim","page_slug":"topics/tax","claim_id":"clm_m2","text":"Works at Acme, Berlin.","reflection_ids":["ref_1","ref_2"]})",
       "=people/mira-holt",
       [](const Wiki& w) {
         const auto* c = w.page("people/mira-holt")->claim("clm_m2");
         EXPECT_EQ(c->text, "Works at Acme, Berlin.");
         EXPECT_EQ(c->history, (std::vector<std::string>{"Works at Acme."}));
         EXPECT_EQ(c->source_reflection_ids, (std::vector<std::string>{"ref_1", "ref_2"}));
         EXPECT_EQ(c->section, "Work");
         EXPECT_EQ(w.page("topics/tax")->version, 1u);
       }},
      {R"({"op":"update_claim","page_slug":"topics/tax","claim_id":"clm_t2","text":"x"})",
       "!claim 'clm_t2' is superseded", [](const Wiki&) {}, with_claims},
      {R"({"op":"supersede_claim","page_slug":"topics/tax","claim_id":"clm_t1","text":"Prefers coffee"})",
       "=topics/tax",
       [](const Wiki& w) {
         const auto& p = *w.page("topics/tax");
         EXPECT_EQ(p.claim("clm_t1")->status, models::ClaimStatus::Superseded);
         EXPECT_EQ(p.claim("clm_t1")->superseded_by, p.claims.back().id);
         EXPECT_EQ(p.claims.back().text, "Prefers coffee");
       },
       with_claims},
      {R"({"op":"supersede_claim","page_slug":"topics/tax","claim_id":"clm_t2","text":"x"})",
       "!claim 'clm_t2' is superseded", [](const Wiki&) {}, with_claims},
      {R"({"op":"supersede_claim","page_slug":"topics/tax","claim_id":"clm_zz","text":"x"})",
       "!claim 'clm_zz' not on page 'topics/tax'"},
      {R"({"op":"supersede_claim","page_slug":"topics/tax","claim_id":"clm_t1"})",
       "!supersede_claim needs the new text"},
      {R"({"op":"delete_claim","page_slug":"me","claim_id":"clm_m1"})", "=people/mira-holt",
       [](const Wiki& w) {
         const auto* c = w.page("people/mira-holt")->claim("clm_m1");
         EXPECT_EQ(c->status, models::ClaimStatus::Deleted);
         EXPECT_EQ(c->text, models::kRedacted);
         EXPECT_TRUE(c->history.empty());
       }},
      {R"({"op":"delete_claim","page_slug":"topics/tax","claim_id":"clm_t3"})", "!claim 'clm_t3' is deleted",
       [](const Wiki&) {}, with_claims},
      {R"({"op":"delete_claim","page_slug":"topics/tax"})", "!claim 'None' not on page 'topics/tax'"},
      {R"({"op":"move_claims","page_slug":"people/mira-holt","target_slug":"people/mira","claim_ids":["clm_m3","clm_m1"]})",
       "=people/mira",
       [](const Wiki& w) {
         EXPECT_EQ(claim_ids(*w.page("people/mira")), (std::vector<std::string>{"clm_m1", "clm_m3"}));
         EXPECT_EQ(claim_ids(*w.page("people/mira-holt")), (std::vector<std::string>{"clm_m2"}));
         EXPECT_EQ(w.page("people/mira")->version, 2u);
         EXPECT_EQ(w.page("people/mira-holt")->version, 1u);
         EXPECT_EQ(w.page("people/mira-holt")->updated_turn, 2u);
       }},
      {R"({"op":"move_claims","page_slug":"people/mira-holt","target_slug":"people/mira","claim_ids":["clm_m1","clm_x"]})",
       "!claim 'clm_x' not on page 'people/mira-holt'"},
      {R"({"op":"move_claims","page_slug":"people/mira-holt","target_slug":"people/mira"})",
       "!move_claims needs claim_ids"},
      {R"({"op":"move_claims","page_slug":"people/mira-holt","target_slug":"people/mira-holt","claim_ids":["clm_m1"]})",
       "!source and target are the same page"},
      {R"({"op":"move_claims","page_slug":"people/mira-holt","target_slug":"people/x","claim_ids":["clm_m1"]})",
       "!target 'people/x' does not exist"},
  });
}

TEST(WikiApply, UpdateTwiceAndClaimHomeAfterAMove) {
  Wiki w = fixture_wiki();
  ASSERT_TRUE(
      w.apply(op_of(R"({"op":"update_claim","page_slug":"people/mira-holt","claim_id":"clm_m1","text":"a"})"), 3));
  ASSERT_TRUE(
      w.apply(op_of(R"({"op":"update_claim","page_slug":"people/mira-holt","claim_id":"clm_m1","text":"b"})"), 4));
  EXPECT_EQ(w.page("people/mira-holt")->claim("clm_m1")->history, (std::vector<std::string>{"Lives in Berlin.", "a"}));
  ASSERT_TRUE(w.apply(
      op_of(R"({"op":"move_claims","page_slug":"people/mira-holt","target_slug":"notes","claim_ids":["clm_m1"]})"), 5));
  EXPECT_EQ(w.apply(op_of(R"({"op":"update_claim","page_slug":"people/mira-holt","claim_id":"clm_m1","text":"c"})"), 6),
            "notes");
  EXPECT_EQ(w.page("notes")->claim("clm_m1")->text, "c");
}

TEST(WikiApply, EntityOperations) {
  run_rows({
      {R"({"op":"create_entity","page_slug":"places/x","kind":"place","title":"  Old Town Market ","sensitive":true,"disambiguation":"  the one  ","aliases":["Market","old town market","Market"]})",
       "=places/old-town-market",
       [](const Wiki& w) {
         const auto& p = *w.page("places/old-town-market");
         EXPECT_EQ(p.title, "Old Town Market");
         EXPECT_TRUE(p.id.starts_with("ent_") && p.id.size() == 14) << p.id;
         EXPECT_EQ(p.version, 1u);
         EXPECT_TRUE(p.sensitive);
         EXPECT_EQ(p.disambiguation, "  the one  ");
         EXPECT_EQ(p.aliases, (std::vector<std::string>{"Market"}));
       }},
      {R"({"op":"create_entity","page_slug":"","kind":"person","title":"Mira Holt"})",
       "!entity 'Mira Holt' already exists at people/mira-holt: add to it, or give a qualifier if this is someone "
       "else"},
      {R"({"op":"create_entity","page_slug":"","kind":"person","title":"   "})",
       "!no path can be made from the name ''"},
      {R"({"op":"create_entity","page_slug":"","title":"X"})", "!create_entity needs a kind"},
      {R"({"op":"create_entity","page_slug":"","kind":"person"})", "!create_entity needs the name (title)"},
      {R"({"op":"create_entity","page_slug":"","kind":"me","title":"Me","sensitive":true})",
       "!entity 'Me' already exists at me: add to it, or give a qualifier if this is someone else"},
      {R"({"op":"create_entity","page_slug":"","kind":"me","title":"Myself","sensitive":true})", "=me",
       [](const Wiki& w) {
         EXPECT_FALSE(w.page("me")->sensitive);
         EXPECT_EQ(w.page("me")->title, "Myself");
       },
       [](Wiki& w) { w.pages.erase("me"); }},
      {R"({"op":"create_entity","page_slug":"","kind":"person","title":"Mira Holt","qualifier":"Berlin","disambiguation":"   "})",
       "=people/mira-holt-berlin",
       [](const Wiki& w) {
         EXPECT_FALSE(w.page("people/mira-holt-berlin")->sensitive);
         EXPECT_FALSE(w.page("people/mira-holt-berlin")->disambiguation);
       }},
      {R"({"op":"set_entity","page_slug":"people/mira"})", "=people/mira",
       [](const Wiki& w) { EXPECT_EQ(w.page("people/mira")->version, 2u); }},
      {R"({"op":"set_entity","page_slug":"people/mira","title":"Mira Holt"})",
       "!'people/mira-holt' already exists: merge_entities instead, or give a qualifier"},
      {R"({"op":"set_entity","page_slug":"notes"})", "!set_entity needs a kind for a page without one"},
      {R"({"op":"set_entity","page_slug":"people/mira-holt","title":"Mira Lund"})",
       "!page 'people/mira-lund/health/clinic' already exists", [](const Wiki&) {},
       [](Wiki& w) {
         w.pages.insert_or_assign("people/mira-lund/health/clinic",
                                  fixture_page("people/mira-lund/health/clinic", "Other", "", 1));
       }},
      {R"({"op":"set_entity","page_slug":"notes","kind":"topic","disambiguation":" notes, not the app ","sensitive":true})",
       "=topics/notes",
       [](const Wiki& w) {
         const auto& p = *w.page("topics/notes");
         EXPECT_TRUE(p.id.starts_with("ent_"));
         EXPECT_EQ(p.kind, EntityKind::Topic);
         EXPECT_EQ(p.disambiguation, "notes, not the app");
         EXPECT_TRUE(p.sensitive);
         EXPECT_EQ(w.page("notes"), nullptr);
       }},
      {R"({"op":"set_entity","page_slug":"people/mira","title":"Mira Weber"})", "=people/mira-weber",
       [](const Wiki& w) {
         const auto& p = *w.page("people/mira-weber");
         EXPECT_EQ(p.title, "Mira Weber");
         EXPECT_EQ(p.aliases, (std::vector<std::string>{"Mira"}));
         EXPECT_EQ(p.version, 2u);
       }},
      {R"({"op":"set_entity","page_slug":"me","sensitive":true})", "=me",
       [](const Wiki& w) { EXPECT_FALSE(w.page("me")->sensitive); }},
      {R"({"op":"add_alias","page_slug":"people/mira-holt","aliases":["mh","Mira Holt"]})",
       "!no new aliases (empty, or it already goes by them)"},
      {R"({"op":"add_alias","page_slug":"people/mira-holt","aliases":["mh"," Mimi "]})", "=people/mira-holt",
       [](const Wiki& w) {
         EXPECT_EQ(w.page("people/mira-holt")->aliases, (std::vector<std::string>{"MH", "Mimi"}));
       }},
      {R"({"op":"add_relation","page_slug":"people/mira","relation":"Lives near","target_slug":"people/gone"})",
       "=people/mira",
       [](const Wiki& w) {
         EXPECT_EQ(w.page("people/mira")->relations,
                   (std::vector<models::Relation>{{"lives_near", "people/mira-holt"}}));
       },
       [](Wiki& w) {
         entity_ops::MergedEntity m;
         m.page = fixture_page("people/gone", "Gone", "", 1);
         m.into = "people/mira-holt";
         w.merged.insert_or_assign("people/gone", m);
       }},
      {R"({"op":"add_relation","page_slug":"people/mira-holt","relation":"works at","target_slug":"orgs/acme"})",
       "!relation already exists"},
      {R"({"op":"add_relation","page_slug":"people/mira-holt","target_slug":"orgs/acme"})",
       "!needs a relation, e.g. \"works_at\""},
      {R"({"op":"add_relation","page_slug":"people/mira-holt","relation":"knows","target_slug":"people/mira-holt"})",
       "!cannot relate a page to itself"},
      {R"({"op":"add_relation","page_slug":"people/mira-holt","relation":"knows","target_slug":"people/nobody"})",
       "!relation target 'people/nobody' does not exist"},
      {R"({"op":"remove_relation","page_slug":"people/mira-holt","relation":"works_at","target_slug":"orgs/acme"})",
       "=people/mira-holt", [](const Wiki& w) { EXPECT_TRUE(w.page("people/mira-holt")->relations.empty()); },
       [](Wiki& w) {
         w.pages.find("people/mira-holt")->relations.push_back({"works_at", "orgs/acme"});
       }},
      {R"({"op":"remove_relation","page_slug":"people/mira-holt","relation":"knows","target_slug":"orgs/x"})",
       "!no relation knows -> orgs/x"},
      {R"({"op":"defer_mention","page_slug":"","mention":"Sam","text":"Sam likes tea","candidates":["people/mira","people/nobody","people/mira"],"reflection_ids":["ref_1"]})",
       "=",
       [](const Wiki& w) {
         ASSERT_EQ(w.unresolved.size(), 1u);
         EXPECT_EQ(w.unresolved[0].candidates, (std::vector<std::string>{"people/mira", "people/mira"}));
         EXPECT_TRUE(w.unresolved[0].id.starts_with("men_"));
         EXPECT_EQ(w.unresolved[0].turn, 9u);
       }},
      {R"({"op":"defer_mention","page_slug":"","text":"t"})", "!defer_mention needs the mention"},
      {R"({"op":"defer_mention","page_slug":"","mention":"m"})", "!defer_mention needs the claim text"},
      {R"({"op":"resolve_mention","page_slug":"","claim_id":"men_1"})", "=",
       [](const Wiki& w) { EXPECT_TRUE(w.unresolved.empty()); },
       [](Wiki& w) {
         w.unresolved.push_back({"men_1", "Sam", "t", {}, {}, 1, false});
       }},
      {R"({"op":"resolve_mention","page_slug":"","claim_id":"men_1"})", "!no unresolved mention 'men_1'"},
      {R"({"op":"resolve_mention","page_slug":""})", "!resolve_mention needs the mention id (claim_id)"},
  });
}

TEST(WikiApply, MergeAndUnmerge) {
  run_rows({
      {R"({"op":"merge_entities","page_slug":"people/mira","target_slug":"people/mira"})",
       "!cannot merge a page into itself"},
      {R"({"op":"merge_entities","page_slug":"me","target_slug":"people/mira"})",
       "!the user's own page cannot be merged away; merge into it instead"},
      {R"({"op":"merge_entities","page_slug":"people/mira","target_slug":"people/x"})",
       "!merge needs two existing pages ('people/mira', 'people/x')"},
      {R"({"op":"merge_entities","page_slug":"people/mira","target_slug":"orgs/acme"})",
       "!cannot merge a person into a org"},
      {R"({"op":"merge_entities","page_slug":"notes","target_slug":"orgs/acme"})", "=orgs/acme"},
      // A page into its own part, into a part below that, and into a part filed elsewhere.
      {R"({"op":"merge_entities","page_slug":"people/mira-holt","target_slug":"people/mira-holt/health"})",
       "!cannot merge a page into one of its own parts"},
      {R"({"op":"merge_entities","page_slug":"people/mira-holt","target_slug":"people/mira-holt/health/clinic"})",
       "!cannot merge a page into one of its own parts"},
      {R"({"op":"merge_entities","page_slug":"people/mira-holt","target_slug":"notes"})",
       "!cannot merge a page into one of its own parts", [](const Wiki&) {},
       [](Wiki& w) { w.pages.find("notes")->part_of = "people/mira-holt"; }},
      // A part of A filed above A in stored data stays where it is.
      {R"({"op":"merge_entities","page_slug":"people/mira/x","target_slug":"people/mira-holt"})", "=people/mira-holt",
       [](const Wiki& w) {
         EXPECT_EQ(w.page("people/mira")->part_of, "people/mira/x");
         EXPECT_EQ(w.page("people/mira/x"), nullptr);
       },
       [](Wiki& w) {
         auto x = fixture_page("people/mira/x", "X", "", 1);
         x.kind = EntityKind::Person;
         w.pages.insert_or_assign(x.slug, x);
         w.pages.find("people/mira")->part_of = "people/mira/x";
       }},
      {R"({"op":"merge_entities","page_slug":"people/mira","target_slug":"people/mira-holt"})", "=people/mira-holt",
       [](const Wiki& w) { EXPECT_EQ(w.page("people/mira"), nullptr); },
       [](Wiki& w) { w.pages.find("people/mira")->part_of = "people/mira"; }},
      // A part merged into the page it is a part of.
      {R"({"op":"merge_entities","page_slug":"people/mira-holt/health","target_slug":"people/mira-holt"})",
       "=people/mira-holt",
       [](const Wiki& w) {
         EXPECT_EQ(w.page("people/mira-holt/health"), nullptr);
         EXPECT_EQ(w.page("people/mira-holt/clinic")->part_of, "people/mira-holt");
       }},
      {R"({"op":"merge_entities","page_slug":"topics/tax","target_slug":"me"})", "=me"},
      {R"({"op":"unmerge_entities","page_slug":"people/mira"})", "!'people/mira' exists; nothing to unmerge"},
      {R"({"op":"unmerge_entities","page_slug":"people/never"})", "!'people/never' was not merged"},
  });

  Wiki w = fixture_wiki();
  w.reviewed_pairs = {"people/mira|people/mira-holt", "orgs/acme|companies/acme"};
  auto early = fixture_page("people/mira/early-life", "Early life", "", 2);
  early.part_of = "people/mira";
  auto c = models::WikiClaim::create("Grew up in Kiel.", {}, 2);
  c.id = "clm_e1";
  early.claims = {c};
  w.pages.insert_or_assign(early.slug, early);
  auto mira_fact = models::WikiClaim::create("Has a dog.", {}, 2);
  mira_fact.id = "clm_d1";
  w.pages.find("people/mira")->claims = {mira_fact};
  w.pages.find("people/mira")->links = {"topics/tax"};
  w.pages.find("topics/tax")->links = {"me", "people/mira"};

  ASSERT_EQ(w.apply(op_of(R"({"op":"merge_entities","page_slug":"people/mira","target_slug":"people/mira-holt"})"), 10),
            "people/mira-holt");
  EXPECT_EQ(testing::wiki_invariant_broken(w), std::nullopt);
  EXPECT_EQ(w.page("people/mira"), nullptr);
  EXPECT_EQ(w.page("people/mira-holt/early-life")->part_of, "people/mira-holt");
  EXPECT_EQ(w.page("topics/tax")->links, (std::vector<std::string>{"me", "people/mira-holt"}));
  EXPECT_EQ(w.page("people/mira-holt")->aliases, (std::vector<std::string>{"MH", "Mira"}));
  EXPECT_EQ(w.page("people/mira-holt")->links, (std::vector<std::string>{"topics/tax"}));
  EXPECT_EQ(w.reviewed_pairs, (std::vector<std::string>{"orgs/acme|companies/acme"}));
  const auto& record = *w.merged.find("people/mira");
  EXPECT_EQ(record.claim_ids, (std::vector<std::string>{"clm_d1"}));
  EXPECT_EQ(record.rewritten, (std::vector<std::string>{"topics/tax"}));
  ASSERT_EQ(record.parts.size(), 1u);
  EXPECT_EQ(record.parts[0].to, "people/mira-holt/early-life");
  // An operation on the merged slug acts on the kept page.
  ASSERT_EQ(
      w.apply(op_of(R"({"op":"supersede_claim","page_slug":"people/mira","claim_id":"clm_d1","text":"Has two dogs."})"),
              11),
      "people/mira-holt");

  ASSERT_EQ(w.apply(op_of(R"({"op":"unmerge_entities","page_slug":"people/mira"})"), 12), "people/mira");
  EXPECT_EQ(testing::wiki_invariant_broken(w), std::nullopt);
  const auto& back = *w.page("people/mira");
  EXPECT_EQ(claim_ids(back), (std::vector<std::string>{"clm_d1"}));
  EXPECT_EQ(back.claims[0].status, models::ClaimStatus::Superseded);  // as it is now
  EXPECT_EQ(back.version, 2u);
  EXPECT_EQ(back.updated_turn, 12u);
  EXPECT_EQ(w.page("topics/tax")->links, (std::vector<std::string>{"me", "people/mira"}));
  EXPECT_EQ(w.page("people/mira/early-life")->part_of, "people/mira");
  EXPECT_EQ(w.page("people/mira-holt/early-life"), nullptr);
  EXPECT_EQ(w.page("people/mira-holt")->aliases, (std::vector<std::string>{"MH"}));
  EXPECT_EQ(w.apply(op_of(R"({"op":"unmerge_entities","page_slug":"people/mira"})"), 13).error(),
            "'people/mira' exists; nothing to unmerge");
}

TEST(WikiApply, MergeFoldsIntoAnExistingPartAndUnmergeRestoresIt) {
  Wiki w = fixture_wiki();
  auto part = fixture_page("people/mira/health", "Health", "", 2);
  part.part_of = "people/mira";
  auto c = models::WikiClaim::create("Broke an arm.", {}, 2);
  c.id = "clm_a1";
  part.claims = {c};
  w.pages.insert_or_assign(part.slug, part);
  ASSERT_TRUE(
      w.apply(op_of(R"({"op":"merge_entities","page_slug":"people/mira","target_slug":"people/mira-holt"})"), 5));
  EXPECT_EQ(w.page("people/mira/health"), nullptr);
  EXPECT_EQ(claim_ids(*w.page("people/mira-holt/health")), (std::vector<std::string>{"clm_a1"}));
  ASSERT_TRUE(w.merged.find("people/mira")->parts[0].folded);

  // Since the merge a page was made under the part's old slug: the restored part takes the next
  // free slug and never replaces it.
  w.pages.insert_or_assign("people/mira/health", fixture_page("people/mira/health", "Other", "", 6));
  ASSERT_TRUE(w.apply(op_of(R"({"op":"unmerge_entities","page_slug":"people/mira"})"), 7));
  EXPECT_EQ(w.page("people/mira/health")->title, "Other");
  EXPECT_EQ(w.page("people/mira/health-2")->part_of, "people/mira");
  EXPECT_EQ(claim_ids(*w.page("people/mira/health-2")), (std::vector<std::string>{"clm_a1"}));
  EXPECT_TRUE(w.page("people/mira-holt/health")->claims.empty());
  EXPECT_EQ(testing::wiki_invariant_broken(w), std::nullopt);
}

TEST(WikiApply, ChainedMergesAndASecondMergeOfOneSlug) {
  Wiki w = fixture_wiki();
  auto b = fixture_page("people/bea", "Bea", "", 1);
  auto cl = models::WikiClaim::create("Bea's fact", {}, 1);
  cl.id = "clm_b1";
  b.claims = {cl};
  w.pages.insert_or_assign(b.slug, b);
  ASSERT_TRUE(w.apply(op_of(R"({"op":"merge_entities","page_slug":"people/mira","target_slug":"people/bea"})"), 2));
  ASSERT_TRUE(
      w.apply(op_of(R"({"op":"merge_entities","page_slug":"people/bea","target_slug":"people/mira-holt"})"), 3));
  EXPECT_EQ(w.redirect("people/mira"), "people/mira-holt");
  ASSERT_TRUE(w.apply(op_of(R"({"op":"unmerge_entities","page_slug":"people/bea"})"), 4));
  EXPECT_EQ(claim_ids(*w.page("people/bea")), (std::vector<std::string>{"clm_b1"}));

  // people/mira is made again and merged again: the new record replaces the earlier one.
  ASSERT_TRUE(w.apply(op_of(R"({"op":"create_entity","page_slug":"","kind":"person","title":"Mira"})"), 5));
  ASSERT_TRUE(
      w.apply(op_of(R"({"op":"merge_entities","page_slug":"people/mira","target_slug":"people/mira-holt"})"), 6));
  EXPECT_EQ(w.merged.find("people/mira")->turn, 6u);
  EXPECT_EQ(w.merged.find("people/mira")->into, "people/mira-holt");
  EXPECT_EQ(testing::wiki_invariant_broken(w), std::nullopt);
}

// Generated sequences of operations of every kind, valid and broken, on the fixture and on the
// fixture with odd stored data: a refusal leaves the wiki's JSON byte for byte as it was, and after
// every accepted operation the wiki keeps its invariants.
TEST(WikiApply, RefusalLeavesNothingAcrossGeneratedSequences) {
  const std::vector<std::string> slugs = {"me",
                                          "people/mira-holt",
                                          "people/mira-holt/health",
                                          "people/mira",
                                          "orgs/acme",
                                          "companies/acme",
                                          "topics/tax",
                                          "notes",
                                          "people/new",
                                          "Bad Slug",
                                          "",
                                          "people/mira-holt/health/clinic",
                                          "places/old-town"};
  const std::vector<std::string> claims = {"clm_m1", "clm_m2", "clm_m3", "clm_none", ""};
  const std::vector<std::string> kinds = {"me", "person", "org", "place", "topic"};
  std::mt19937 gen(17);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(gen)];
  };
  const auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(gen) == 1; };
  const auto& words = orvex_json::words_of<models::WikiOpType>().words;
  std::set<models::WikiOpType> accepted;
  for (int run = 0; run < 40; ++run) {
    Wiki w = fixture_wiki();
    if (run % 4 == 3) {
      // Stored data no operation makes: parts in a cycle, and a page that is its own part.
      w.pages.find("people/mira-holt/health")->part_of = "people/mira-holt/health/clinic";
      w.pages.find("notes")->part_of = "notes";
    }
    for (int step = 0; step < 60; ++step) {
      models::WikiOp op;
      op.op = words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(gen)].first;
      op.page_slug = pick(slugs);
      if (coin()) op.title = coin() ? "Mira Holt" : "New " + std::to_string(step);
      if (coin()) op.summary = "s";
      if (coin()) op.claim_id = coin() ? pick(claims) : (w.unresolved.empty() ? "men_x" : w.unresolved[0].id);
      if (coin()) op.text = "fact " + std::to_string(step % 7);
      if (coin()) op.target_slug = pick(slugs);
      if (coin()) op.kind = *EntityKind::parse(pick(kinds));
      if (coin()) op.aliases = {"MH", "Alias " + std::to_string(step % 3)};
      if (coin()) op.qualifier = "q";
      if (coin()) op.sensitive = coin();
      if (coin()) op.relation = coin() ? "works at" : "?";
      if (coin()) op.section = coin() ? "Work" : "Clinic";
      if (coin()) op.claim_ids = {pick(claims), pick(claims)};
      if (coin()) op.mention = "Sam";
      if (coin()) op.candidates = {pick(slugs)};
      if (op.op == models::WikiOpType::RemoveRelation && coin()) {
        // Half the time a relation that some page holds.
        for (const auto& [slug, p] : w.pages) {
          if (p.relations.empty() || coin()) continue;
          op.page_slug = slug;
          op.relation = p.relations.front().rel;
          op.target_slug = p.relations.front().target;
          break;
        }
      }
      const std::string before = orvex_json::to_json(w);
      const auto r = w.apply(op, static_cast<std::uint64_t>(step + 10));
      if (!r) {
        ASSERT_EQ(orvex_json::to_json(w), before) << orvex_json::to_json(op) << " → " << r.error();
      } else {
        ASSERT_EQ(testing::wiki_invariant_broken(w), std::nullopt) << orvex_json::to_json(op);
        accepted.insert(op.op);
      }
    }
  }
  // The sequences reach every operation's change phase, not only its refusals.
  for (const auto& [type, word] : words) EXPECT_TRUE(accepted.contains(type)) << word << " was never accepted";
}

}  // namespace
}  // namespace memory_domain::wiki
