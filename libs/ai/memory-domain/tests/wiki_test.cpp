#include "libs/ai/memory-domain/wiki.h"

#include <gtest/gtest.h>

#include "libs/platform/json/json.h"

namespace memory_domain::wiki {
namespace {

using models::WikiClaim;
using models::WikiOp;

TEST(WikiDocument, JsonForms) {
  Wiki w;
  EXPECT_EQ(orvex_json::to_json(w), R"({"pages":{},"folder_summaries":{}})");
  w.unresolved.push_back({"men_1", "Sam", "Sam likes tea", {"people/sam"}, {}, 4, false});
  EXPECT_EQ(
      orvex_json::to_json(w),
      R"({"pages":{},"folder_summaries":{},"unresolved":[{"id":"men_1","mention":"Sam","text":"Sam likes tea","candidates":["people/sam"],"reflection_ids":[],"turn":4,"reviewed":false}]})");
  EXPECT_EQ(orvex_json::from_text<Wiki>("{}"), Wiki{});
  EXPECT_EQ(orvex_json::from_text<Wiki>(R"({"later":1})"), Wiki{});
  EXPECT_EQ(orvex_json::from_text<Wiki>(R"({"pages":{},"pages":{}})").error().message, "duplicate field `pages`");

  const std::string full =
      R"({"pages":{"me":{"slug":"me","title":"Me","summary":"","claims":[],"links":[],"version":1,"created_turn":1,"updated_turn":1,"kind":"me"}},)"
      R"("folder_summaries":{"":"Me"},)"
      R"("merged":{"people/mh":{"page":{"slug":"people/mh","title":"MH","summary":"","claims":[],"links":[],"version":2,"created_turn":1,"updated_turn":2},"into":"people/mira-holt","claim_ids":["clm_1"],"aliases_added":["MH"],"relations_added":[{"rel":"knows","target":"me"}],"rewritten":["me"],"turn":2,)"
      R"("parts":[{"from":"people/mh/health","to":"people/mira-holt/health"},{"from":"people/mh/work","to":"people/mira-holt/work","folded":[{"slug":"people/mh/work","title":"Work","summary":"","claims":[],"links":[],"version":1,"created_turn":1,"updated_turn":1,"part_of":"people/mh"},["clm_2"]]}]}},)"
      R"("reviewed_pairs":["orgs/acme|orgs/acme-inc"],"split_attempts":{"people/mira-holt":5000}})";
  auto read = orvex_json::from_text<Wiki>(full);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(orvex_json::to_json(*read), full);

  struct Case {
    std::string_view text, message;
  } failures[] = {
      {R"({"merged":{"a":{"into":"b"}}})", "missing field `page`"},
      {R"({"merged":{"a":5}})", "invalid type: integer `5`, expected struct MergedEntity"},
      {R"({"unresolved":[{"id":"men_1","mention":"m","text":"t","turn":1}]})", "missing field `candidates`"},
      {R"({"unresolved":[true]})", "invalid type: boolean `true`, expected struct UnresolvedMention"},
      {R"({"merged":{"a":{"page":{"slug":"a","title":"A","summary":"","created_turn":1,"updated_turn":1},"into":"b","claim_ids":[],"aliases_added":[],"relations_added":[],"rewritten":[],"turn":1,"parts":["x"]}}})",
       "invalid type: string \"x\", expected struct MovedPart"},
  };
  for (const auto& c : failures) EXPECT_EQ(orvex_json::from_text<Wiki>(c.text).error().message, c.message) << c.text;
}

TEST(WikiDocument, EqualityIgnoresMapOrderButNotListOrder) {
  Wiki a, b;
  a.pages.insert_or_assign("x", WikiPage::create("x", "X", "", 1));
  a.pages.insert_or_assign("y", WikiPage::create("y", "Y", "", 1));
  b.pages.insert_or_assign("y", WikiPage::create("y", "Y", "", 1));
  b.pages.insert_or_assign("x", WikiPage::create("x", "X", "", 1));
  EXPECT_EQ(a, b);
  a.reviewed_pairs = {"a|b", "c|d"};
  b.reviewed_pairs = {"c|d", "a|b"};
  EXPECT_NE(a, b);
}

TEST(WikiOps, SlugGrammar) {
  struct Case {
    std::string_view slug;
    bool valid;
  } cases[] = {
      {"me", true},
      {"places/old-town", true},
      {"projects/home/garden/beds", true},
      {"a/b/c/d", true},
      {"2024-notes", true},
      {"a/b/c/d/e", false},
      {"places/Old-town", false},
      {"places//old-town", false},
      {"-x", false},
      {"x-", false},
      {"x--y", false},
      {"x_y", false},
      {"", false},
      {"/x", false},
      {"x/", false},
      {"caf\u00e9", false},
      {"a b", false},
      {"a.b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ops::is_valid_slug(c.slug), c.valid) << c.slug;
}

TEST(WikiOps, Helpers) {
  Wiki w;
  w.pages.insert_or_assign("me", WikiPage::create("me", "Me", "", 1));
  EXPECT_EQ(ops::page_mut(w, "you").error(), "page 'you' does not exist");
  EXPECT_EQ(*ops::page_mut(w, "me"), w.pages.find("me"));

  WikiPage p = WikiPage::create("me", "Me", "", 1);
  for (auto [id, status] : {std::pair{"clm_a", models::ClaimStatus::Active},
                            {"clm_s", models::ClaimStatus::Superseded},
                            {"clm_d", models::ClaimStatus::Deleted}}) {
    WikiClaim c = WikiClaim::create("t", {}, 1);
    c.id = id;
    c.status = status;
    p.claims.push_back(c);
  }
  WikiOp op;
  op.page_slug = "me";
  struct Case {
    std::optional<std::string> claim;
    std::expected<std::size_t, std::string> expected;
  } cases[] = {
      {"clm_a", 0},
      {"clm_s", std::unexpected("claim 'clm_s' is superseded")},
      {"clm_d", std::unexpected("claim 'clm_d' is deleted")},
      {"clm_x", std::unexpected("claim 'clm_x' not on page 'me'")},
      {std::nullopt, std::unexpected("claim 'None' not on page 'me'")},
  };
  for (const auto& c : cases) {
    op.claim_id = c.claim;
    EXPECT_EQ(ops::active_claim_index(p, op), c.expected) << c.claim.value_or("none");
  }
  EXPECT_EQ(ops::required(std::string("  "), "needs text"), "  ");
  EXPECT_EQ(ops::required(std::string(), "needs text").error(), "needs text");
  EXPECT_EQ(ops::required(std::nullopt, "needs text").error(), "needs text");
}

}  // namespace
}  // namespace memory_domain::wiki
