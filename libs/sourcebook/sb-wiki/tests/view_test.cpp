#include "libs/sourcebook/sb-wiki/view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"

namespace sb_wiki::view {
namespace {

using orvex_json::Value;
namespace model = sb_domain::model;

std::vector<std::string> keys_of(const Value& value) {
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.as_object()) keys.push_back(key);
  return keys;
}

std::vector<std::string> ids_in(const Value& array) {
  std::vector<std::string> ids;
  for (const auto& item : array.as_array()) ids.push_back(*item.string_at("id"));
  return ids;
}

class ViewTest : public testing::WikiTest {
 protected:
  Value view(const std::string& id) {
    auto answer = page_view(*faulty_, id);
    EXPECT_TRUE(answer.has_value()) << answer.error().to_string();
    if (!answer || !*answer) {
      ADD_FAILURE() << "no view of " << id;
      return Value();
    }
    return std::move(**answer);
  }
  model::Page reread(const model::Page& p) { return **store_->page(p.id); }
};

TEST_F(ViewTest, UnknownPageHasNoView) {
  auto answer = page_view(*faulty_, "nope");
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  faulty_->fail({"page"});
  EXPECT_FALSE(page_view(*faulty_, "nope").has_value());  // a store error is answered as one
}

TEST_F(ViewTest, ContentPageGroupsCitesLinksHierarchyAndBacklinks) {
  auto s1 = ready_source("First", {"owls hunt at night", "owls sleep by day"});
  auto s2 = ready_source("Second", {"owls are birds"});
  auto owls = page("topic", "Owls");
  auto zeta = page("topic", "Zeta");
  auto alpha = page("method", "alpha");
  auto spaced = page("topic", "spaced");
  // Claims from three origins: first, second, first again, and a saved answer.
  claims(owls, {"Owls hunt [[Zeta]] and [[alpha]]."}, s1.id, {{s1.id + ":0", s1.id + ":9"}});
  claims(owls, {"Owls are birds [[Nature]]."}, s2.id, {{s2.id + ":0"}});
  claims(owls, {"Owls sleep [[ spaced ]] [[]] [[a]b]] [[Owls]]."}, s1.id, {{s1.id + ":1"}});
  claims(owls, {"Owls were seen."}, "answer/a1", {{}});
  ASSERT_TRUE(store_->set_summary(owls.id, "About [[Zeta]], again [[Zeta]].").has_value());
  ASSERT_TRUE(store_->place(owls.id, "Nature > Birds").has_value());
  auto fan = page("topic", "Fans");
  claims(fan, {"I like [[Owls]]."}, s2.id);
  owls = reread(owls);
  const auto area = **store_->page(*owls.parent);
  const auto domain = **store_->page(*area.parent);

  const Value v = view(owls.id);
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"id", "kind", "title", "summary", "origin", "created_at",
                                                   "updated_at", "claims", "sources", "parent", "groups", "links",
                                                   "children", "parent_page", "domain_page", "backlinks", "related"}));
  const auto& groups = v.find("groups")->as_array();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(*groups[0].string_at("origin"), s1.id);
  EXPECT_EQ(*groups[0].find("source")->string_at("title"), "First");
  EXPECT_EQ(groups[0].find("claims")->as_array().size(), 2u);
  EXPECT_EQ(*groups[1].string_at("origin"), s2.id);
  EXPECT_EQ(*groups[2].string_at("origin"), "answer/a1");
  EXPECT_TRUE(groups[2].find("source")->is_null());

  // The deleted (never stored) chunk stays in "cites" and has no citation.
  const Value& first = groups[0].find("claims")->as_array()[0];
  EXPECT_EQ(first.find("cites")->as_array().size(), 2u);
  const auto& cite = first.find("cite")->as_array();
  ASSERT_EQ(cite.size(), 1u);
  EXPECT_EQ(keys_of(cite[0]), (std::vector<std::string>{"n", "chunk_id", "source_id", "source_title", "kind", "locator",
                                                        "label", "excerpt", "url", "origin", "seq"}));
  EXPECT_EQ(cite[0].find("n")->to_i64(), 0);
  EXPECT_EQ(*cite[0].string_at("chunk_id"), s1.id + ":0");

  // Link keys in byte order, spaces kept; the area "Nature" and the broken forms are absent.
  EXPECT_EQ(orvex_json::to_json(*v.find("links")),
            "{\" spaced \":\"" + spaced.id + "\",\"Owls\":\"" + owls.id + "\",\"Zeta\":\"" + zeta.id +
                "\",\"alpha\":\"" + alpha.id + "\"}");
  EXPECT_TRUE(v.find("children")->as_array().empty());
  EXPECT_EQ(*v.find("parent_page")->string_at("id"), area.id);
  EXPECT_EQ(*v.find("domain_page")->string_at("id"), domain.id);
  EXPECT_EQ(ids_in(*v.find("backlinks")), std::vector<std::string>{fan.id});  // not the page itself

  const Value z = view(zeta.id);
  EXPECT_TRUE(z.find("parent_page")->is_null());
  EXPECT_TRUE(z.find("domain_page")->is_null());
}

TEST_F(ViewTest, AreaPagesShowChildrenWithoutReadingClaims) {
  auto a = page("topic", "Owls");
  auto b = page("topic", "Hawks");
  ASSERT_TRUE(store_->place(a.id, "Nature > Birds").has_value());
  ASSERT_TRUE(store_->place(b.id, "Nature > Birds").has_value());
  const auto area = **store_->page(*reread(a).parent);
  faulty_->fail({"claims", "all_claims", "pages_citing", "sources", "chunk"});
  const Value v = view(area.id);
  EXPECT_EQ(keys_of(v).back(), "parent_page");
  EXPECT_EQ(v.find("domain_page"), nullptr);
  EXPECT_EQ(orvex_json::to_json(*v.find("groups")) + orvex_json::to_json(*v.find("links")) +
                orvex_json::to_json(*v.find("backlinks")) + orvex_json::to_json(*v.find("related")),
            "[]{}[][]");
  auto children = ids_in(*v.find("children"));
  EXPECT_EQ(children.size(), 2u);
  EXPECT_EQ(children.front(), b.id);  // "hawks" before "owls"
  EXPECT_EQ(*v.find("parent_page")->string_at("id"), *area.parent);
  const Value domain = view(*area.parent);
  EXPECT_TRUE(domain.find("parent_page")->is_null());
  EXPECT_EQ(ids_in(*domain.find("children")), std::vector<std::string>{area.id});
}

TEST_F(ViewTest, RelatedTakesEightCandidatesAndSkipsDeletedOnes) {
  auto s = ready_source("S", {"shared passage", "other passage"});
  auto main = page("topic", "Main");
  claims(main, {"main claim"}, s.id, {{s.id + ":0"}});
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    auto p = page("topic", "Other " + std::string(1, static_cast<char>('a' + i)));
    claims(p, {"claim " + std::to_string(i), "second " + std::to_string(i)}, s.id, {{s.id + ":0"}, {s.id + ":0"}});
    ids.push_back(p.id);
  }
  auto uncited = page("topic", "Uncited");
  claims(uncited, {"nothing cited"}, s.id);
  std::sort(ids.begin(), ids.end());
  const std::vector<std::string> eight(ids.begin(), ids.begin() + 8);
  EXPECT_EQ(ids_in(*view(main.id).find("related")), eight);

  // A candidate page gone while its claims are still listed is dropped without replacement.
  shell("DELETE FROM pages WHERE id = '" + ids[3] + "';");
  auto seven = eight;
  seven.erase(seven.begin() + 3);
  EXPECT_EQ(ids_in(*view(main.id).find("related")), seven);

  faulty_->fail({"all_claims", "pages_citing"});
  const Value u = view(uncited.id);
  EXPECT_TRUE(u.find("related")->as_array().empty());
}

TEST(LinksIn, FindsTargetsLeftmostFirst) {
  struct Case {
    const char* text;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {"[[A]] and [[b c]] and [[A]]", {"A", "b c", "A"}},
      {"[[]] [[x]y]] [[ z ]]", {" z "}},
      {"[[[nested]]]", {"[nested"}},
      {"no links", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(links_in(c.text), c.targets) << c.text;
}

TEST(Merge, KeepsPositionsAndAppendsNewKeys) {
  auto base = *orvex_json::read(R"({"a":1,"b":2})");
  EXPECT_EQ(orvex_json::to_json(merge(base, *orvex_json::read(R"({"b":3,"c":4})"))), R"({"a":1,"b":3,"c":4})");
  EXPECT_EQ(orvex_json::to_json(merge(base, Value(5))), R"({"a":1,"b":2})");
  EXPECT_TRUE(merge(Value(), base).is_null());
}

}  // namespace
}  // namespace sb_wiki::view
