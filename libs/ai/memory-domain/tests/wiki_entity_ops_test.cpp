#include "libs/ai/memory-domain/wiki_entity_ops.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/json.h"

namespace memory_domain::wiki {
namespace {

using testing::fixture_page;
using testing::fixture_wiki;

entity_ops::MergedEntity merged_into(std::string from, std::string into) {
  entity_ops::MergedEntity m;
  m.page = fixture_page(std::move(from), "Gone", "", 1);
  m.into = std::move(into);
  return m;
}

std::vector<std::string> page_order(const Wiki& w) {
  std::vector<std::string> out;
  for (const auto& [slug, p] : w.pages) out.push_back(slug);
  return out;
}

TEST(EntityRedirects, FollowsMergeRecordsToALivePage) {
  Wiki w = fixture_wiki();
  w.merged.insert_or_assign("people/a", merged_into("people/a", "people/b"));
  w.merged.insert_or_assign("people/b", merged_into("people/b", "people/mira"));
  w.merged.insert_or_assign("orgs/acme", merged_into("orgs/acme", "companies/acme"));  // made again since
  for (int i = 0; i < 17; ++i)
    w.merged.insert_or_assign("c" + std::to_string(i),
                              merged_into("c" + std::to_string(i), "c" + std::to_string(i + 1)));
  w.merged.insert_or_assign("loop1", merged_into("loop1", "loop2"));
  w.merged.insert_or_assign("loop2", merged_into("loop2", "loop1"));
  struct Case {
    std::string_view from, to;
  } cases[] = {
      {"notes", "notes"},
      {"nowhere", "nowhere"},
      {"people/b", "people/mira"},
      {"people/a", "people/mira"},
      {"orgs/acme", "orgs/acme"},
      {"c0", "c16"},
      {"c1", "c17"},
      {"loop1", "loop1"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.redirect(c.from), c.to) << c.from;
}

TEST(EntityRedirects, RepointRewritesAndTidiesChangedPagesOnly) {
  Wiki w;
  auto add = [&](models::WikiPage p) { w.pages.insert_or_assign(p.slug, std::move(p)); };
  auto a = fixture_page("a", "A", "", 1);
  a.links = {"x", "y", "b", "y"};
  a.relations = {{"works_at", "x"}, {"works_at", "y"}, {"knows", "a"}};
  add(a);
  auto y = fixture_page("y", "Y", "", 1);
  y.links = {"x", "b"};
  add(y);
  auto untouched = fixture_page("z", "Z", "", 1);
  untouched.links = {"z", "b", "b"};
  add(untouched);
  w.merged.insert_or_assign("x", merged_into("x", "x"));
  w.merged.insert_or_assign("old", merged_into("old", "x"));

  EXPECT_EQ(w.repoint("x", "y"), (std::vector<std::string>{"a", "y"}));
  EXPECT_EQ(w.page("a")->links, (std::vector<std::string>{"y", "b"}));
  EXPECT_EQ(w.page("a")->relations, (std::vector<models::Relation>{{"works_at", "y"}}));
  EXPECT_EQ(w.page("y")->links, (std::vector<std::string>{"b"}));  // the self link is gone
  EXPECT_EQ(w.page("z")->links, (std::vector<std::string>{"z", "b", "b"}));
  EXPECT_EQ(w.merged.find("old")->into, "y");
  EXPECT_EQ(w.merged.find("x")->into, "y");
  EXPECT_EQ(w.repoint("nothing", "y"), (std::vector<std::string>{}));
}

TEST(EntityRedirects, RenameCarriesPartPages) {
  Wiki w = fixture_wiki();
  auto notes = fixture_page("people/mira-holt/notes", "Notes", "", 1);  // no part_of: stays
  w.pages.insert_or_assign(notes.slug, notes);
  w.pages.find("topics/tax")->links = {"people/mira-holt/health/clinic", "people/mira-holt"};

  EXPECT_EQ(w.rename_page("people/mira-holt", "people/mira-holt-berlin"), "people/mira-holt-berlin");
  const auto order = page_order(w);
  EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
            (std::vector<std::string>{"people/mira-holt-berlin", "people/mira-holt-berlin/health",
                                      "people/mira-holt-berlin/health/clinic"}));
  EXPECT_EQ(w.page("people/mira-holt-berlin/health")->part_of, "people/mira-holt-berlin");
  EXPECT_EQ(w.page("people/mira-holt-berlin/health/clinic")->part_of, "people/mira-holt-berlin/health");
  EXPECT_EQ(w.page("people/mira-holt-berlin/health")->slug, "people/mira-holt-berlin/health");
  EXPECT_NE(w.page("people/mira-holt/notes"), nullptr);
  EXPECT_EQ(w.page("people/mira-holt"), nullptr);
  EXPECT_EQ(w.page("me")->links, (std::vector<std::string>{"people/mira-holt-berlin"}));
  EXPECT_EQ(w.page("topics/tax")->links,
            (std::vector<std::string>{"people/mira-holt-berlin/health/clinic", "people/mira-holt-berlin"}));
  for (const auto& [slug, p] : w.pages) EXPECT_EQ(slug, p.slug);

  const std::string before = orvex_json::to_json(w);
  EXPECT_EQ(w.rename_page("people/nobody", "people/x").error(), "page 'people/nobody' does not exist");
  EXPECT_EQ(orvex_json::to_json(w), before);
}

TEST(EntityRedirects, RelationNameAndNewAliases) {
  struct Case {
    std::optional<std::string> relation;
    std::expected<std::string, std::string> name;
  } cases[] = {
      {"  Lives in ", "lives_in"},
      {"works-at", "works_at"},
      {"WORKS_AT", "works_at"},
      {"Works at", "works_at"},
      {std::nullopt, std::unexpected("needs a relation, e.g. \"works_at\"")},
      {"", std::unexpected("needs a relation, e.g. \"works_at\"")},
      {"?!", std::unexpected("needs a relation, e.g. \"works_at\"")},
  };
  for (const auto& c : cases) {
    models::WikiOp op;
    op.relation = c.relation;
    EXPECT_EQ(entity_ops::relation_name(op), c.name) << c.relation.value_or("(none)");
  }
  EXPECT_EQ(entity_ops::relation_name(models::WikiOp{}).error().size(), 33u);

  auto mira = fixture_page("people/mira-holt", "Mira Holt", "", 1);
  mira.aliases = {"MH"};
  EXPECT_EQ(entity_ops::new_aliases(mira, {"mira holt", "  M. H. ", "mh", "m h"}), (std::vector<std::string>{"M. H."}));
  EXPECT_EQ(entity_ops::new_aliases(mira, {"  ", "?!", "Mira", "mira"}), (std::vector<std::string>{"Mira"}));
  EXPECT_EQ(entity_ops::new_aliases(mira, {}), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace memory_domain::wiki
