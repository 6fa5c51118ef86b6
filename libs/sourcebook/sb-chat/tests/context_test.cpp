#include "libs/sourcebook/sb-chat/context.h"
#include "libs/sourcebook/sb-chat/tests/chat_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-store/sqlite.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/files.h"

namespace sb_chat::context {
namespace {

namespace model = sb_domain::model;

using testing::ContextTest;

TEST_F(ContextTest, ShelvesWithoutSourcesSaySo) {
  Context empty({});
  EXPECT_EQ(empty.opening("owls"),
            "\n\nThe sourcebooks switched on () have no sources yet. Say so, and that sources are added on the "
            "Sources page.");
  Context two({book("a", "Birds"), book("b", "Trees")});
  EXPECT_EQ(two.opening("owls"),
            "\n\nThe sourcebooks switched on (\u201cBirds\u201d, \u201cTrees\u201d) have no sources yet. Say so, and "
            "that sources are added on the Sources page.");
}

TEST_F(ContextTest, ABookWithoutWikiOrMatchesAsksForASearch) {
  auto shelf = book("a", "Birds");
  source(shelf, "Guide", {"Owls hunt at night."}, false);
  Context context({shelf});
  EXPECT_EQ(context.opening("zebras"), "\n\nNo passages matched the question directly; search_sources before answering.");
}

// A fixture shelf of one wiki book: the map, and the best page in full with its numbered
// passages, character for character.
TEST_F(ContextTest, TheOpeningBlockOfAWikiBook) {
  auto shelf = book("a", "Birds");
  const auto guide = source(shelf, "Owl guide", {"Owls hunt at night.", "Owls eat mice."});
  auto owls = page(shelf, "topic", "Owls");
  claim(shelf, owls, "fact", "Owls hunt at night.", {guide.id + ":0"}, guide.id);
  claim(shelf, owls, "fact", "Owls eat mice.", {guide.id + ":1", guide.id + ":0"}, guide.id);
  ASSERT_TRUE(shelf.store->place(owls.id, "Nature > Birds").has_value());
  ASSERT_TRUE(shelf.store->set_summary(owls.id, "Owls are birds of prey.").has_value());
  Context context({shelf});
  EXPECT_EQ(context.opening("owls hunt"),
            "\n\nWIKI MAP\n"
            "Domains: Nature (1 area).\n"
            "open_area lists what an area or domain holds.\n"
            "\n"
            "PAGES MOST RELATED TO THE QUESTION\n"
            "### Owls (topic page)\n"
            "Owls are birds of prey.\n"
            "From \u201cOwl guide\u201d (web):\n"
            "- Owls hunt at night. [1]\n"
            "- Owls eat mice. [2][1]");
  ASSERT_EQ(context.pages().size(), 1u);

  // Beside a book without a wiki, whose passages come first; every text names its book.
  auto trees = book("t", "Trees");
  source(trees, "Oak guide", {"Oaks grow slowly."});
  Context two({shelf, trees});
  EXPECT_EQ(two.opening("owls hunt"),
            "\n\nSOURCEBOOKS IN THIS CONVERSATION: \u201cBirds\u201d, \u201cTrees\u201d. Pages and passages say which "
            "one they are in.\n"
            "\n\nPASSAGES\n\n"
            "[1] Oak guide (web, Part, in \u201cTrees\u201d)\nOaks grow slowly.\n"
            "\n\nWIKI MAP\n"
            "Domains in \u201cBirds\u201d: Nature (1 area).\n"
            "open_area lists what an area or domain holds.\n"
            "\n"
            "PAGES MOST RELATED TO THE QUESTION\n"
            "### Owls (topic page, in \u201cBirds\u201d)\n"
            "Owls are birds of prey.\n"
            "From \u201cOwl guide\u201d (web):\n"
            "- Owls hunt at night. [2]\n"
            "- Owls eat mice. [3][2]");
  EXPECT_EQ(context.passages().render(std::vector<std::size_t>{2, 0, 9, 1}),
            "[2] Owl guide (web, Part)\nOwls eat mice.\n\n[1] Owl guide (web, Part)\nOwls hunt at night.");
  // Numbers never change: the same chunk found again keeps its number.
  EXPECT_EQ(context.passages().number(guide.id + ":1"), 2u);
  EXPECT_EQ(context.passages().number("nowhere"), std::nullopt);
  const auto cited = context.passages().citation(1);
  ASSERT_TRUE(cited.has_value());
  EXPECT_EQ(cited->chunk_id, guide.id + ":0");
  EXPECT_EQ(cited->book_id, "a");
  EXPECT_EQ(cited->book_name, "Birds");
  EXPECT_FALSE(context.passages().citation(0).has_value());
  EXPECT_FALSE(context.passages().citation(3).has_value());
}

// The second best page is shown in full only when it scores at least 0.4 times the best.
TEST_F(ContextTest, TheSecondPageIsShownWhenItScoresCloseToTheFirst) {
  auto shelf = book("a", "Birds");
  const auto from = source(shelf, "S", {"Owls fly.", "Hawks fly."});
  claim(shelf, page(shelf, "topic", "Owls"), "fact", "Owls fly far.", {from.id + ":0"}, from.id);
  claim(shelf, page(shelf, "topic", "Hawks"), "fact", "Hawks fly far.", {from.id + ":1"}, from.id);
  struct Case {
    std::string question;
    std::size_t shown;
  };
  for (const Case& c : {Case{"owls", 1}, Case{"fly far", 2}}) {
    Context context({shelf});
    const std::string text = context.opening(c.question);
    const auto hits = context.search_wiki(c.question, 12, std::nullopt);
    ASSERT_GE(hits.size(), 2u) << c.question;
    EXPECT_EQ(hits[1].second.score >= 0.4 * hits[0].second.score, c.shown == 2) << c.question;
    EXPECT_EQ(context.pages().size(), c.shown) << text;
    std::size_t headers = 0;
    for (std::size_t at = text.find("### "); at != std::string::npos; at = text.find("### ", at + 1)) ++headers;
    EXPECT_EQ(headers, c.shown) << text;
    EXPECT_EQ(text.find("\nOther related pages\n- ") != std::string::npos, c.shown == 1) << text;
  }
}

// Beside a wiki book, passage books share six passages, at least two each.
TEST_F(ContextTest, PassageBooksShareTheirPassages) {
  const std::vector<std::string> texts = {"Owls one.", "Owls two.", "Owls three.", "Owls four.",
                                          "Owls five.", "Owls six.", "Owls seven.", "Owls eight."};
  auto wiki_book = book("w", "Wiki");
  const auto from = source(wiki_book, "W", {"Owls."});
  claim(wiki_book, page(wiki_book, "topic", "Owls"), "fact", "Owls fly.", {from.id + ":0"}, from.id);
  for (const std::size_t books : {std::size_t{1}, std::size_t{3}}) {
    std::vector<Shelf> shelf = {wiki_book};
    for (std::size_t i = 0; i < books; ++i) {
      shelf.push_back(book("p" + std::to_string(books) + std::to_string(i), "P" + std::to_string(i)));
      source(shelf.back(), "S", texts);
    }
    Context context(shelf);
    const std::string text = context.opening("owls");
    ASSERT_NE(text.find("\n\nPASSAGES\n\n"), std::string::npos) << text;
    std::vector<std::size_t> per(shelf.size());
    for (const auto& entry : context.passages().list()) ++per[entry.book];
    for (std::size_t i = 1; i < shelf.size(); ++i) EXPECT_EQ(per[i], books == 1 ? 6u : 2u) << books;
    EXPECT_NE(text.find("SOURCEBOOKS IN THIS CONVERSATION: \u201cWiki\u201d"), std::string::npos);
    EXPECT_NE(text.find("(web, Part, in \u201cP0\u201d)"), std::string::npos) << text;
  }
}

TEST_F(ContextTest, PagesRenderTheirClaimsUnderTheirSources) {
  auto shelf = book("a", "Birds");
  const auto one = source(shelf, "One", {"First."});
  const auto two = source(shelf, "Two", {"Second."});
  auto method = page(shelf, "method", "How to watch owls");
  claim(shelf, method, "step", "Go out.", {one.id + ":0"}, one.id);
  claim(shelf, method, "step", "Sit still.", {one.id + ":0"}, one.id);
  claim(shelf, method, "step", "Look up.", {two.id + ":0"}, two.id);
  claim(shelf, method, "note", "Bring tea.", {"gone:1"}, two.id);
  claim(shelf, method, "fact", "Saved.", {}, "answer_1");
  Context context({shelf});
  EXPECT_EQ(render_page(shelf, method, context.passages(), 24, {}),
            "### How to watch owls (method page)\n"
            "From \u201cOne\u201d (web):\n"
            "1. Go out. [1]\n"
            "2. Sit still. [1]\n"
            "From \u201cTwo\u201d (web):\n"
            "1. Look up. [2]\n"
            "- Note: Bring tea. \n"
            "From a saved answer:\n"
            "- Saved. ");
  auto own = *shelf.store->ensure_page("source", "One", one.id);
  claim(shelf, own, "section", "It begins.", {one.id + ":0"}, one.id, "Intro");
  EXPECT_EQ(render_page(shelf, own, context.passages(), 24, {}), "### One (source page)\n- Intro: It begins. [1]");

  // 30 claims, 24 shown: the preferred first into the keep list, the rest by order.
  auto many = page(shelf, "topic", "Many");
  for (int i = 0; i < 30; ++i) claim(shelf, many, "fact", "Claim " + std::to_string(i) + ".", {}, one.id);
  const auto claims = *shelf.store->claims(many.id);
  const std::vector<std::string> preferred = {claims[29].id, claims[28].id};
  const std::string text = render_page(shelf, many, context.passages(), 24, preferred);
  EXPECT_NE(text.find("- Claim 29. "), std::string::npos);
  EXPECT_NE(text.find("- Claim 28. "), std::string::npos);
  EXPECT_NE(text.find("- Claim 21. "), std::string::npos);
  EXPECT_EQ(text.find("- Claim 22. "), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n(6 more claims on this page: open_page to see them all.)")) << text;
}

TEST_F(ContextTest, TheWikiMapCountsAreasAndGroupsHits) {
  auto shelf = book("a", "Birds");
  const auto from = source(shelf, "S", {"Owls."});
  auto owls = page(shelf, "topic", "Owls");
  auto hawks = page(shelf, "topic", "Hawks");
  auto loose = page(shelf, "topic", "Loose");
  for (const auto* p : {&owls, &hawks, &loose}) claim(shelf, *p, "fact", p->title + " fly.", {from.id + ":0"}, from.id);
  ASSERT_TRUE(shelf.store->place(owls.id, "Nature > Birds").has_value());
  ASSERT_TRUE(shelf.store->place(hawks.id, "Nature > Raptors").has_value());
  const std::string birds = *(**shelf.store->page(owls.id)).parent;
  ASSERT_TRUE(shelf.store->set_summary(birds, "Birds of all kinds. And more.").has_value());
  Context context({shelf});
  std::vector<BookHit> hits;
  for (const auto* p : {&loose, &owls}) hits.push_back({0, sb_wiki::search::PageHit{**shelf.store->page(p->id), {}, 1}});
  EXPECT_EQ(context.wiki_map(hits, {}, {0}),
            "WIKI MAP\n"
            "Domains: Nature (2 areas).\n"
            "open_area lists what an area or domain holds.\n"
            "\n"
            "Nature > Birds \u2014 Birds of all kinds.\n"
            "- Owls\n"
            "\n"
            "Other related pages\n"
            "- Loose");
  EXPECT_EQ(context.wiki_map({}, {}, {}), "WIKI MAP\n(no other related pages)");
  EXPECT_EQ(context.wiki_map({}, {}, {0}), "WIKI MAP\nDomains: Nature (2 areas).\nopen_area lists what an area or domain holds.");
}

TEST_F(ContextTest, BooksAreFoundByNameOrIdAndSearchedTogether) {
  auto a = book("birds", "Bird Notes");
  auto b = book("trees", "Trees");
  Context context({a, b});
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"  bird NOTES ", 0}, {"TREES", 1}, {"birds", 0}, {"", std::nullopt}, {"   ", std::nullopt}, {"fish", std::nullopt}};
  for (const auto& [text, index] : cases) EXPECT_EQ(context.shelf_named(text), index) << text;

  for (const Shelf* shelf : {&a, &b}) {
    const auto from = source(*shelf, "S", {"Owls."});
    for (int i = 0; i < 8; ++i) {
      claim(*shelf, page(*shelf, "topic", "Owl " + std::to_string(i)), "fact", "Owls fly " + std::to_string(i) + ".",
            {from.id + ":0"}, from.id);
    }
  }
  const auto hits = context.search_wiki("owls fly", 12, std::nullopt);
  ASSERT_EQ(hits.size(), 12u);
  for (std::size_t i = 1; i < hits.size(); ++i) {
    EXPECT_GE(hits[i - 1].second.score, hits[i].second.score);
    if (hits[i - 1].second.score == hits[i].second.score) EXPECT_LE(hits[i - 1].first, hits[i].first);
  }
  EXPECT_EQ(hits[0].first, 0u);
  const auto only = context.search_wiki("owls fly", 12, std::vector<std::size_t>{1});
  for (const auto& hit : only) EXPECT_EQ(hit.first, 1u);
}

}  // namespace
}  // namespace sb_chat::context
