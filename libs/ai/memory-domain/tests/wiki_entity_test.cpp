#include "libs/ai/memory-domain/wiki_entity.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/json.h"

namespace memory_domain::wiki::entity {
namespace {

using testing::fixture_page;
using testing::fixture_wiki;

TEST(EntityNames, FoldNormalizeKebab) {
  struct Case {
    std::string_view text, folded, normalized, kebabbed;
  } cases[] = {
      {"\u00C6r\u00F8sk\u00F8bing \u2014 Stra\u00DFe 5", "aeroskobing   strasse 5", "aeroskobing strasse 5",
       "aeroskobing-strasse-5"},
      {"\u0130", "i ", "i", "i"},
      {"a--b", "a  b", "a b", "a-b"},
      {"\u0141\u00F3d\u017A \u00D0\u00FE", "lod  \u0020\u0020", "lod", "lod"},
      {"Acme, Inc.", "acme  inc ", "acme inc", "acme-inc"},
      {"!!", "  ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold(c.text), c.folded) << c.text;
    EXPECT_EQ(normalize(c.text), c.normalized) << c.text;
    EXPECT_EQ(kebab(c.text), c.kebabbed) << c.text;
  }
}

TEST(EntityNames, DeriveSlug) {
  struct Case {
    EntityKind kind;
    std::string_view name;
    std::optional<std::string> qualifier, slug;
  } cases[] = {
      {EntityKind::Person, "Mira Holt", std::nullopt, "people/mira-holt"},
      {EntityKind::Person, "Mira Holt", "Berlin", "people/mira-holt-berlin"},
      {EntityKind::Org, "Acme, Inc.", std::nullopt, "orgs/acme-inc"},
      {EntityKind::Person, "?!", std::nullopt, std::nullopt},
      {EntityKind::Me, "?!", std::nullopt, "me"},
      {EntityKind::Topic, "Tax", "...", "topics/tax"},
      {EntityKind::Place, "Old Town", "", "places/old-town"},
      {EntityKind::Project, "Garden", "2024", "projects/garden-2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_slug(c.kind, c.name, c.qualifier), c.slug) << c.name;
}

TEST(EntityNames, KindNamesAndFirstName) {
  struct Case {
    models::WikiPage page;
    std::optional<EntityKind> kind;
  } cases[] = {
      {fixture_page("companies/acme", "Acme", "", 1), EntityKind::Org},
      {fixture_page("orgs", "Orgs", "", 1), EntityKind::Org},
      {fixture_page("people/user", "User", "", 1), EntityKind::Me},
      {fixture_page("me", "Me", "", 1), EntityKind::Me},
      {fixture_page("topics/tax", "Tax", "", 1), EntityKind::Topic},
      {fixture_page("notes", "Notes", "", 1), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.page), c.kind) << c.page.slug;
  auto part = fixture_page("people/mira/health", "Health", "", 1);
  part.kind = EntityKind::Person;
  part.part_of = "people/mira";
  EXPECT_EQ(kind_of(part), std::nullopt);
  auto stored = fixture_page("notes/x", "X", "", 1);
  stored.kind = EntityKind::Place;
  EXPECT_EQ(kind_of(stored), EntityKind::Place);

  auto mira = fixture_page("people/mira-holt", "Mira Holt", "", 1);
  mira.aliases = {"M. Holt", "  "};
  EXPECT_EQ(names(mira), (std::set<std::string>{"m holt", "mira holt"}));
  struct Named {
    std::string slug, title;
    std::optional<std::string> first;
  } firsts[] = {
      {"people/mira", "Mira", std::nullopt},
      {"people/mira-van-holt", "Mira  van Holt", "mira"},
      {"orgs/acme-corp", "Acme Corp", std::nullopt},
      {"people/x", "", std::nullopt},
  };
  for (const auto& c : firsts) EXPECT_EQ(first_name(fixture_page(c.slug, c.title, "", 1)), c.first) << c.title;
}

std::string mentions_json(const std::vector<Mention>& found) {
  orvex_json::Array list;
  for (const auto& m : found) list.push_back(m.to_json());
  return orvex_json::to_string(orvex_json::Value(std::move(list)));
}

TEST(EntityNames, FindMentions) {
  Wiki only_mira;
  only_mira.pages.insert_or_assign("people/mira-holt", fixture_page("people/mira-holt", "Mira Holt", "", 1));
  EXPECT_EQ(mentions_json(only_mira.find_mentions("I met Mira Holt and mira")),
            R"([{"mention":"mira","candidates":["people/mira-holt"],"ambiguous":false,"first_name_only":true},)"
            R"({"mention":"mira holt","candidates":["people/mira-holt"],"ambiguous":false,"first_name_only":false}])");

  Wiki w = fixture_wiki();
  auto& acme = *w.pages.find("orgs/acme");
  acme.aliases = {"AC", "Big Co", "one two three four five", "one two three four five six"};
  struct Case {
    std::string_view text, json;
  } cases[] = {
      // mira names people/mira and is the first name of Mira Holt; MH (two letters) alone is never found.
      {"Mira told MH and Mira again",
       R"([{"mention":"mira","candidates":["people/mira","people/mira-holt"],"ambiguous":true,"first_name_only":false}])"},
      {"ac is short, big co is not",
       R"([{"mention":"big co","candidates":["orgs/acme"],"ambiguous":false,"first_name_only":false}])"},
      {"one two three four five six",
       R"([{"mention":"one two three four five","candidates":["orgs/acme"],"ambiguous":false,"first_name_only":false}])"},
      {"tax and taxes", R"([{"mention":"tax","candidates":["topics/tax"],"ambiguous":false,"first_name_only":false}])"},
      {"acme",
       R"([{"mention":"acme","candidates":["companies/acme","orgs/acme"],"ambiguous":true,"first_name_only":false}])"},
      {"", "[]"},
      {"me and the user", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(mentions_json(w.find_mentions(c.text)), c.json) << c.text;
}

TEST(EntityNames, DuplicateCandidates) {
  Wiki w;
  auto add = [&](models::WikiPage p) { w.pages.insert_or_assign(p.slug, std::move(p)); };
  add(fixture_page("people/mira", "Mira", "", 1));
  add(fixture_page("people/mira-holt", "Mira Holt", "", 1));
  add(fixture_page("people/mira-holt-2", "Mira H.", "", 1));
  add(fixture_page("orgs/acme", "Acme", "", 1));
  add(fixture_page("companies/acme", "ACME", "", 1));
  add(fixture_page("orgs/acme-inc", "Acme Inc", "", 1));
  add(fixture_page("topics/mira", "Mira", "", 1));  // another kind: never paired with people
  const auto rows = [&] {
    std::vector<std::string> out;
    for (const auto& c : w.duplicate_candidates()) out.push_back(c.first + " " + c.second + ": " + c.reason);
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "people/mira people/mira-holt: \"Mira\" may be Mira Holt",
                        "people/mira people/mira-holt-2: \"Mira\" may be Mira H.",
                        "people/mira-holt people/mira-holt-2: same path apart from a number",
                        "companies/acme orgs/acme: same name",
                    }));
  w.pages.find("people/mira-holt-2")->aliases = {"Mira Holt"};
  w.reviewed_pairs = {"orgs/acme|companies/acme"};  // the reversed key does not match
  EXPECT_EQ(rows()[2], "people/mira-holt people/mira-holt-2: both go by \"mira holt\"");
  EXPECT_EQ(rows().size(), 4u);
  w.reviewed_pairs = {pair_key("orgs/acme", "companies/acme")};
  EXPECT_EQ(rows().size(), 3u);

  // The first page of the pair has the first name; the second's one-word title is it.
  Wiki first;
  first.pages.insert_or_assign("people/mira-holt", fixture_page("people/mira-holt", "Mira Holt", "", 1));
  first.pages.insert_or_assign("people/zz", fixture_page("people/zz", "Mira", "", 1));
  ASSERT_EQ(first.duplicate_candidates().size(), 1u);
  EXPECT_EQ(first.duplicate_candidates()[0].reason, "\"Mira\" may be Mira Holt");
  EXPECT_EQ(first.duplicate_candidates()[0].first, "people/mira-holt");
}

TEST(EntityNames, LinesRelatedAndRecent) {
  Wiki w = fixture_wiki();
  w.pages.find("people/mira-holt")->disambiguation = "not the neighbour";
  struct Case {
    std::string_view slug, line;
  } cases[] = {
      {"people/mira-holt",
       "- [people/mira-holt] Mira Holt (1 parts; person; aka MH): A friend from Berlin [not the neighbour]"},
      {"people/mira-holt/health",
       "- [people/mira-holt/health] Health (part of people/mira-holt; 1 parts; sensitive): Mira's health"},
      {"notes", "- [notes] Notes: Loose notes"},
      {"me", "- [me] Me (me): The user"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.entity_line(*w.page(c.slug)), c.line);

  EXPECT_EQ(w.render_related("notes"), "# Related to Notes [notes]\n(nothing related yet)");
  EXPECT_EQ(w.render_related("nowhere"), std::nullopt);
  EXPECT_EQ(w.render_related("orgs/acme"),
            "# Related to Acme [orgs/acme]\n\nReferenced by:\n- [people/mira-holt] Mira Holt (works_at this)");
  w.pages.find("people/mira-holt")->links = {"people/ghost", "me"};
  EXPECT_EQ(w.render_related("people/mira-holt"),
            "# Related to Mira Holt [people/mira-holt]\n\nRelations:\n- works_at -> [orgs/acme] Acme\n\n"
            "Linked:\n- [me] Me\n- [people/ghost]");

  Wiki r;
  for (auto [slug, turn] : {std::pair{"people/b", 5}, {"people/a", 9}, {"places/c", 9}, {"notes", 10}}) {
    r.pages.insert_or_assign(slug, fixture_page(slug, "T", "", turn));
  }
  const auto slugs = [](const std::vector<const models::WikiPage*>& pages) {
    std::vector<std::string> out;
    for (const auto* p : pages) out.push_back(p->slug);
    return out;
  };
  EXPECT_EQ(slugs(r.recent(std::nullopt, 3)), (std::vector<std::string>{"people/a", "places/c", "people/b"}));
  EXPECT_EQ(slugs(r.recent(EntityKind::Person, 10)), (std::vector<std::string>{"people/a", "people/b"}));
  EXPECT_EQ(slugs(r.recent(std::nullopt, 0)), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace memory_domain::wiki::entity
