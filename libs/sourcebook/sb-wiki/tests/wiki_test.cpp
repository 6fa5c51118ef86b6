#include "libs/sourcebook/sb-wiki/wiki.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "libs/platform/engine/engine.h"
#include "libs/sourcebook/sb-wiki/build.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/testing/fake_sb_llm.h"

namespace sb_wiki {
namespace {

namespace model = sb_domain::model;

class FacadeTest : public testing::WikiTest {
 protected:
  void SetUp() override {
    WikiTest::SetUp();
    wiki_ = Wiki::create(faulty_, embedder_, std::make_shared<orvex_testing::FakeSbLlm>(), 2);
  }
  std::shared_ptr<Wiki> wiki_;
};

TEST_F(FacadeTest, FindAreaFollowsThePath) {
  auto sleep = page("topic", "Naps");
  ASSERT_TRUE(store_->place(sleep.id, "Health > Sleep").has_value());
  auto other = page("topic", "Rest");
  ASSERT_TRUE(store_->place(other.id, "Leisure > Sleep").has_value());
  auto only = page("topic", "Chess");
  ASSERT_TRUE(store_->place(only.id, "Games > Board").has_value());
  const std::string health_sleep = *(**store_->page(sleep.id)).parent;
  const std::string leisure_sleep = *(**store_->page(other.id)).parent;
  const std::string health = *(**store_->page(health_sleep)).parent;
  std::string first_sleep;
  const auto all = *store_->pages();
  for (const auto& p : all) {
    if (p.kind == "area" && p.title == "Sleep" && first_sleep.empty()) first_sleep = p.id;
  }

  struct Case {
    std::string path;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"Health > Sleep", health_sleep},
      {"Health \u203a Sleep", health_sleep},
      {"Health/Sleep", health_sleep},
      {"Leisure > Sleep", leisure_sleep},
      {"Sleep", first_sleep},
      {"Health >", health},
      {"Health", health},
      {"Work > Sleep", std::nullopt},
      {" > / \u203a ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = wiki_->find_area(c.path);
    EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.id) << c.path;
  }
  faulty_->fail({"pages"});
  EXPECT_FALSE(wiki_->find_area("Health > Sleep").has_value());
}

TEST_F(FacadeTest, ResolveTriesTheIdFirst) {
  auto owls = page("topic", "Owls");
  auto named = page("topic", owls.id + " notes");
  auto found = wiki_->resolve("  " + owls.id + " ");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, owls.id);
  auto by_title = wiki_->resolve("the owls");
  ASSERT_TRUE(by_title.has_value());
  EXPECT_EQ(by_title->id, owls.id);
  EXPECT_FALSE(wiki_->resolve("Nothing here").has_value());
  faulty_->fail({"*"});
  EXPECT_FALSE(wiki_->resolve(owls.id).has_value());
  (void)named;
}

TEST_F(FacadeTest, MapLinesAndTitles) {
  const auto& builder = *wiki_->builder();
  EXPECT_EQ(builder.map_lines(), std::vector<std::string>{"(empty)"});
  auto a = page("topic", "Owls");
  ASSERT_TRUE(store_->place(a.id, "Nature > Birds").has_value());
  auto b = page("method", "Baking");
  ASSERT_TRUE(store_->place(b.id, "Home > Kitchen").has_value());
  EXPECT_EQ(builder.map_lines(), (std::vector<std::string>{"- Home > Kitchen", "- Nature > Birds"}));

  const std::vector<std::string> extra = {"Owls", "Herons"};
  EXPECT_EQ(builder.titles_for("text", extra), (std::vector<std::string>{"Baking", "Owls", "Herons"}));
  faulty_->fail({"area_paths"});
  EXPECT_EQ(builder.map_lines(), std::vector<std::string>{"(empty)"});
}

TEST_F(FacadeTest, TitlesForSearchesAboveTwoHundredFiftyPages) {
  for (int i = 0; i < 248; ++i) page("topic", "Subject " + std::to_string(i));
  auto heron = page("method", "Herons wading");
  claims(heron, {"herons wade in shallow water"}, "s1");
  page("method", "Knitting");
  const auto& builder = *wiki_->builder();
  faulty_->forget_calls();
  EXPECT_EQ(builder.titles_for("herons", {}).size(), 250u);  // 250 in all: every title
  const auto calls = faulty_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "claim_fts"), 0);
  page("method", "Spinning");
  auto few = builder.titles_for("herons wade", {});
  EXPECT_EQ(few, std::vector<std::string>{"Herons wading"});
}

TEST_F(FacadeTest, TitlesForAnswersAsABookReadAfreshAlsoAfterClaimsAreAdded) {
  // Above 250 subjects the list comes from a search of the claims, whose vectors the store keeps
  // up to date write by write: the titles are those a builder over the same book opened afresh
  // (reading every vector from the file) gives, before and after claims are added between two
  // windows, as an extraction pass adds them.
  const std::vector<std::string> words = {"herons", "owls", "wading", "shallow", "water", "hunt", "night", "reeds"};
  for (int i = 0; i < 260; ++i) {
    auto p = page("topic", "Subject " + std::to_string(i));
    claims(p, {words[static_cast<std::size_t>(i) % words.size()] + " and " + words[static_cast<std::size_t>(i * 3 + 1) % words.size()] +
                   " number " + std::to_string(i)},
           "s1");
  }
  const auto& builder = *wiki_->builder();
  auto afresh = [&](std::string_view text) {
    auto opened = sb_store::sqlite::SqliteStorage::open(db_);
    EXPECT_TRUE(opened.has_value());
    auto other = sb_wiki::build::Builder::create(*opened, embedder_, std::make_shared<orvex_testing::FakeSbLlm>(), 1, nullptr);
    return other->titles_for(text, {});
  };
  const std::vector<std::string> windows = {"herons wading in shallow water", "owls hunt at night in the reeds",
                                            "water and reeds number 7"};
  for (const std::string& text : windows) EXPECT_EQ(builder.titles_for(text, {}), afresh(text)) << text;
  // Claims added mid-build, on new pages and on pages already there.
  for (int i = 0; i < 30; ++i) {
    auto p = page("topic", i % 2 == 0 ? "Later " + std::to_string(i) : "Subject " + std::to_string(i));
    claims(p, {"herons hunt in the reeds at night, round " + std::to_string(i), "owls wading " + std::to_string(i)}, "s2");
    const std::string& text = windows[static_cast<std::size_t>(i) % windows.size()];
    if (i % 10 == 9) EXPECT_EQ(builder.titles_for(text, {}), afresh(text)) << text << " after " << i;
  }
  for (const std::string& text : windows) {
    const auto titles = builder.titles_for(text, {});
    EXPECT_FALSE(titles.empty()) << text;
    EXPECT_EQ(titles, afresh(text)) << text;
  }
}

// Above 250 subjects the titles are those of the page list (by kind, lower-cased title and id)
// whose page a search of the text finds, in the list's order: titles that differ in case and
// beyond ASCII, of both kinds, and the made titles not among them after.
TEST_F(FacadeTest, TitlesAboveTwoHundredFiftySubjectsKeepThePageListsOrder) {
  const std::vector<std::string> names = {"Zebra herons", "apple herons", "Élan herons", "elan herons",
                                          "Owls herons", "owls reeds", "ZEBRA reeds", "élan reeds"};
  for (int i = 0; i < 260; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i) % names.size()];
    auto p = page(i % 3 == 0 ? "method" : "topic", name + " " + std::to_string(i));
    claims(p, {name + " wade in the water " + std::to_string(i)}, "s1");
  }
  const auto& builder = *wiki_->builder();
  const std::vector<std::string> made = {"Made later", "apple herons 1"};
  for (const std::string text : {"herons wade in the water", "reeds", "élan zebra owls"}) {
    const auto hits = wiki_->searcher().pages(text, 80, std::vector<std::string>{"topic", "method"});
    std::vector<std::string> expected;
    for (const auto& listed : *store_->pages()) {
      if (std::any_of(hits.begin(), hits.end(), [&](const auto& hit) { return hit.page.id == listed.id; })) {
        expected.push_back(listed.title);
      }
    }
    ASSERT_FALSE(expected.empty()) << text;
    for (const std::string& title : made) {
      if (std::find(expected.begin(), expected.end(), title) == expected.end()) expected.push_back(title);
    }
    EXPECT_EQ(builder.titles_for(text, made), expected) << text;
  }
}

TEST_F(FacadeTest, IndexAndSearchGoToTheStoreAndTheSearcher) {
  auto a = page("topic", "Owls");
  claims(a, {"owls hunt"}, "s1");
  auto index = wiki_->index();
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->size(), 1u);
  auto hits = wiki_->search("owls", 3, std::nullopt);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].page.id, a.id);
}

}  // namespace
}  // namespace sb_wiki
