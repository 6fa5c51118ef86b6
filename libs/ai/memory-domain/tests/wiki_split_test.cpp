#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/json.h"

namespace memory_domain::wiki {
namespace {

using split::PartPlan;
using testing::fixture_page;
using testing::fixture_wiki;

// A person page whose reading rendering has exactly `chars` characters.
Wiki sized_page(std::uint64_t chars) {
  Wiki w;
  auto p = fixture_page("people/sam", "Sam", "", 1);
  p.kind = EntityKind::Person;
  w.pages.insert_or_assign(p.slug, p);
  const std::uint64_t base = w.page_chars("people/sam");
  w.pages.find("people/sam")->summary = std::string(chars - base, 'x');
  EXPECT_EQ(w.page_chars("people/sam"), chars);
  return w;
}

models::WikiClaim claim(std::string id, std::string text, std::optional<std::string> section = std::nullopt,
                        models::ClaimStatus status = models::ClaimStatus::Active) {
  auto c = models::WikiClaim::create(std::move(text), {}, 1);
  c.id = std::move(id);
  c.section = std::move(section);
  c.status = status;
  return c;
}

TEST(WikiSplit, OversizedAtTheThresholdAndAfterAnAttempt) {
  EXPECT_TRUE(sized_page(4000).oversized().empty());
  EXPECT_EQ(sized_page(4001).oversized(), (std::vector<std::string>{"people/sam"}));
  for (auto [size, listed] : {std::pair{6249u, false}, {6250u, true}}) {
    Wiki w = sized_page(size);
    w.split_attempts.insert_or_assign("people/sam", 5000);
    EXPECT_EQ(w.oversized().size(), listed ? 1u : 0u) << size;
  }
  Wiki plain = sized_page(5000);
  plain.pages.find("people/sam")->kind.reset();
  EXPECT_TRUE(plain.oversized().empty());  // plain pages are never split

  Wiki w = fixture_wiki();
  w.pages.find("people/mira-holt/health/clinic")->summary = std::string(5000, 'x');
  w.pages.find("notes")->summary = std::string(5000, 'x');
  w.pages.find("topics/tax")->summary = std::string(6000, 'y');
  w.pages.find("orgs/acme")->summary = std::string(6000, 'z');
  // Largest first; the clinic is two levels deep, while the health part above it lists the
  // clinic's long summary among its parts and is one level deep; notes has no kind.
  EXPECT_EQ(w.oversized(), (std::vector<std::string>{"topics/tax", "orgs/acme", "people/mira-holt/health"}));
  w.note_split_attempt("orgs/acme");
  EXPECT_EQ(*w.split_attempts.find("orgs/acme"), w.page_chars("orgs/acme"));
  EXPECT_EQ(w.oversized(), (std::vector<std::string>{"topics/tax", "people/mira-holt/health"}));
}

TEST(WikiSplit, PartDepth) {
  Wiki w = fixture_wiki();
  EXPECT_EQ(w.part_depth("people/mira-holt"), 0u);
  EXPECT_EQ(w.part_depth("people/mira-holt/health/clinic"), 2u);
  EXPECT_EQ(w.part_depth("nowhere"), 0u);
  w.pages.find("notes")->part_of = "missing";
  EXPECT_EQ(w.part_depth("notes"), 1u);
  std::string parent = "c0";
  w.pages.insert_or_assign(parent, fixture_page(parent, "C", "", 1));
  for (int i = 1; i <= 6; ++i) {
    auto p = fixture_page("c" + std::to_string(i), "C", "", 1);
    p.part_of = parent;
    parent = p.slug;
    w.pages.insert_or_assign(p.slug, p);
  }
  EXPECT_EQ(w.part_depth("c6"), 5u);
}

TEST(WikiSplit, SectionPlanNeedsAThirdOfTheActiveClaims) {
  for (auto [others, planned] : {std::pair{1, true}, {21, false}}) {
    Wiki w = fixture_wiki();
    auto& p = *w.pages.find("topics/tax");
    int n = 0;
    for (auto [section, count] : {std::pair{"Health", 4}, {"Work", 3}, {"Hobbies", 2}})
      for (int i = 0; i < count; ++i) p.claims.push_back(claim("c" + std::to_string(++n), "t", section));
    for (int i = 0; i < others; ++i) p.claims.push_back(claim("o" + std::to_string(i), "t"));
    // 10 active claims, then 30.
    const auto plan = w.section_plan("topics/tax");
    ASSERT_EQ(plan.has_value(), planned) << others;
    if (planned) {
      ASSERT_EQ(plan->size(), 2u);
      EXPECT_EQ((*plan)[0], (PartPlan{"Health", std::nullopt, {"c1", "c2", "c3", "c4"}, false}));
      EXPECT_EQ((*plan)[1].name, "Work");
    }
  }
  Wiki w = fixture_wiki();
  auto& p = *w.pages.find("topics/tax");
  p.claims = {claim("a", "t", " Work "), claim("b", "t", "work"), claim("c", "t", "WORK"), claim("d", "t", "   "),
              claim("e", "t", "Work", models::ClaimStatus::Superseded)};
  const auto plan = w.section_plan("topics/tax");
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)[0], (PartPlan{"Work", std::nullopt, {"a", "b", "c", "e"}, false}));
  EXPECT_FALSE(w.section_plan("nowhere"));
}

TEST(WikiSplit, SplitPage) {
  Wiki w = fixture_wiki();
  auto& tax = *w.pages.find("topics/tax");
  tax.claims = {claim("t1", "Files in April"), claim("t2", "Uses an accountant", "Help"),
                claim("t3", "Old", std::nullopt, models::ClaimStatus::Superseded)};
  const auto parts = w.split_page("topics/tax",
                                  {{"  Family Matters ", std::nullopt, {"t2"}, false},
                                   {"Families", " ", {"t3"}, false},
                                   {"?!", std::nullopt, {"t1"}, false},
                                   {"Empty", std::nullopt, {}, false}},
                                  20);
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(*parts, (std::vector<std::string>{"topics/tax/family-matters", "topics/tax/families"}));
  const auto& family = *w.page("topics/tax/family-matters");
  EXPECT_EQ(family.title, "Family Matters");
  EXPECT_TRUE(family.sensitive);
  EXPECT_EQ(family.summary, "Family Matters of Tax: Uses an accountant");
  EXPECT_EQ(family.version, 2u);
  EXPECT_FALSE(family.claims[0].section);
  const auto& families = *w.page("topics/tax/families");
  EXPECT_FALSE(families.sensitive);
  EXPECT_EQ(families.summary, "Families of Tax: ");  // its only claim is superseded
  EXPECT_EQ(w.page("topics/tax")->version, 2u);
  EXPECT_EQ(w.page("topics/tax")->claims.size(), 1u);
  EXPECT_FALSE(w.split_attempts.contains("topics/tax"));
  EXPECT_EQ(*w.folder_summaries.find("topics/tax"), "Families, Family Matters");

  // The same plan name again reuses the part: its summary stays, the claims are appended.
  ASSERT_TRUE(w.split_page("topics/tax", {{"Family matters", "New summary", {"t1"}, false}}, 21));
  EXPECT_EQ(w.page("topics/tax/family-matters")->summary, "Family Matters of Tax: Uses an accountant");
  EXPECT_EQ(w.page("topics/tax/family-matters")->claims.size(), 2u);
}

TEST(WikiSplit, RefusalsAndPaths) {
  Wiki w = fixture_wiki();
  const std::string before = orvex_json::to_json(w);
  struct Case {
    std::string slug;
    std::vector<PartPlan> plans;
    std::string error;
  } cases[] = {
      {"nowhere", {{"A", std::nullopt, {"x"}, false}}, "page 'nowhere' does not exist"},
      {"people/mira-holt/health/clinic",
       {{"A", std::nullopt, {"x"}, false}},
       "'people/mira-holt/health/clinic' is already 2 levels deep"},
      {"people/mira-holt",
       {{"?!", std::nullopt, {"clm_m1"}, false}, {"A", std::nullopt, {}, false}},
       "a split needs at least one named part with claims"},
      {"people/mira-holt",
       {{"Work", std::nullopt, {"clm_m2", "clm_x"}, false}},
       "claim 'clm_x' not on page 'people/mira-holt'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(w.split_page(c.slug, c.plans, 5).error(), c.error);
    EXPECT_EQ(orvex_json::to_json(w), before);
  }

  // A plain page holds the part's path: the next free number is taken.
  Wiki m = fixture_wiki();
  m.pages.insert_or_assign("people/mira/health", fixture_page("people/mira/health", "Health", "", 1));
  m.pages.find("people/mira")->claims = {claim("h1", "Has asthma")};
  EXPECT_EQ(m.split_page("people/mira", {{"Health", std::nullopt, {"h1"}, false}}, 5),
            (std::vector<std::string>{"people/mira/health-2"}));
  EXPECT_TRUE(m.page("people/mira/health-2")->sensitive);

  // With -2 to -99 taken as well there is no free path; the parts made before stay.
  Wiki full = fixture_wiki();
  full.pages.find("people/mira")->claims = {claim("a1", "First"), claim("h1", "Has asthma")};
  full.pages.insert_or_assign("people/mira/health", fixture_page("people/mira/health", "Health", "", 1));
  for (int n = 2; n <= 99; ++n) {
    const std::string slug = "people/mira/health-" + std::to_string(n);
    full.pages.insert_or_assign(slug, fixture_page(slug, "Taken", "", 1));
  }
  EXPECT_EQ(
      full.split_page("people/mira", {{"Art", std::nullopt, {"a1"}, false}, {"Health", std::nullopt, {"h1"}, false}}, 5)
          .error(),
      "no free path");
  EXPECT_EQ(full.page("people/mira/art")->claims.size(), 1u);
  EXPECT_EQ(full.page("people/mira")->version, 1u);  // the parent is not stamped

  Wiki deep = fixture_wiki();
  auto p = fixture_page("a/b/c/d", "D", "", 1);
  p.kind = EntityKind::Topic;
  p.claims = {claim("d1", "x")};
  deep.pages.insert_or_assign(p.slug, p);
  EXPECT_EQ(deep.split_page("a/b/c/d", {{"Part", std::nullopt, {"d1"}, false}}, 5).error(),
            "no valid path for part 'Part' of 'a/b/c/d'");

  // A parent still above 4000 characters keeps its attempt at its new size.
  Wiki big = sized_page(9000);
  big.pages.find("people/sam")->claims = {claim("s1", "x"), claim("s2", "y")};
  ASSERT_TRUE(big.split_page("people/sam", {{"Part", std::nullopt, {"s1"}, false}}, 5));
  EXPECT_EQ(*big.split_attempts.find("people/sam"), big.page_chars("people/sam"));
}

TEST(WikiSplit, PartForSection) {
  Wiki w = fixture_wiki();
  auto a = fixture_page("people/mira/zz", "Health Matters", "", 1);
  a.part_of = "people/mira";
  auto b = fixture_page("people/mira/health-matters", "Other", "", 1);
  b.part_of = "people/mira";
  w.pages.insert_or_assign(a.slug, a);
  w.pages.insert_or_assign(b.slug, b);
  EXPECT_EQ(w.part_for_section("people/mira", "health  matters!"), "people/mira/health-matters");
  EXPECT_EQ(w.part_for_section("people/mira", "?"), std::nullopt);
  EXPECT_EQ(w.part_for_section("people/mira", "Work"), std::nullopt);
  EXPECT_EQ(w.part_for_section("people/mira-holt", "health"), "people/mira-holt/health");
}

}  // namespace
}  // namespace memory_domain::wiki
