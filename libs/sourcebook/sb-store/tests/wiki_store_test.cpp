#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "libs/platform/thread/thread.h"
#include "libs/sourcebook/sb-store/tests/book_fixture.h"

namespace sb_store::testing {
namespace {

using ::testing::UnorderedElementsAre;
using sb_domain::model::Claim;
using sb_domain::model::NewClaim;
using sb_domain::model::Page;

class WikiStoreTest : public BookTest {
 protected:
  Page ensure(std::string_view kind, std::string_view title, std::optional<std::string> origin = std::nullopt) {
    auto page = store_->ensure_page(kind, title, origin);
    EXPECT_TRUE(page.has_value()) << page.error().to_string();
    return page.value_or(Page{});
  }
  std::vector<Claim> add(const Page& page, std::vector<std::string> texts, std::string_view origin = "src_a",
                         std::optional<std::vector<vectors::Vector>> vectors = std::nullopt) {
    std::vector<NewClaim> claims;
    for (auto& t : texts) claims.push_back(NewClaim{"fact", std::move(t), {"src_a:0"}, "Intro"});
    auto added = store_->add_claims(page, claims, origin, vectors);
    EXPECT_TRUE(added.has_value()) << added.error().to_string();
    return added.value_or(std::vector<Claim>{});
  }
  std::string column(std::string_view id, std::string_view name) {
    return shell("SELECT " + std::string(name) + " FROM pages WHERE id = '" + std::string(id) + "';");
  }
  std::vector<std::string> texts(std::string_view page_id) {
    std::vector<std::string> out;
    for (const Claim& c : store_->claims(page_id).value()) out.push_back(c.text);
    return out;
  }
};

TEST_F(WikiStoreTest, OnePagePerSubject) {
  const Page topic = ensure("topic", "Topic: Photosynthesis");
  EXPECT_EQ(topic.id, "topic/photosynthesis");
  EXPECT_EQ(topic.title, "Photosynthesis");
  EXPECT_EQ(column(topic.id, "dirty"), "1\n");
  // Topics and methods share one title space; the article does not count.
  EXPECT_EQ(ensure("method", "the photosynthesis").id, topic.id);
  EXPECT_EQ(store_->page(topic.id).value()->title, "Photosynthesis");

  // A taken id of another subject gives "-2", then "-3".
  shell("UPDATE pages SET title = 'Something else';");
  EXPECT_EQ(ensure("topic", "Photosynthesis").id, "topic/photosynthesis-2");
  shell("UPDATE pages SET title = 'A third thing' WHERE id = 'topic/photosynthesis-2';");
  EXPECT_EQ(ensure("topic", "Photosynthesis").id, "topic/photosynthesis-3");

  // One source page per origin, titled by the first call.
  const Page source = ensure("source", "[Source: Paper]", "src_a");
  EXPECT_EQ(source.id, "source/src_a");
  EXPECT_EQ(source.title, "Paper");
  EXPECT_EQ(ensure("source", "Other title", "src_a").id, "source/src_a");
  EXPECT_EQ(store_->page_by_origin("src_a").value()->id, "source/src_a");
  EXPECT_EQ(store_->page_by_origin("src_b").value(), std::nullopt);

  // Answers keep their title trimmed, not cleaned, and live apart from topics.
  const Page answer = ensure("answer", "  Topic: Why?  ");
  EXPECT_EQ(answer.title, "Topic: Why?");
  EXPECT_EQ(answer.id, "answer/topic-why");
  EXPECT_EQ(ensure("topic", "Topic: Why?").id, "topic/why");

  const std::vector<std::string> subjects{"topic", "method"};
  for (std::string_view title : {"", "?!", "  "}) EXPECT_EQ(store_->find_page(title, subjects).value(), std::nullopt);
  EXPECT_EQ(store_->find_page("Photosynthesis", {}).value(), std::nullopt);
  EXPECT_EQ(store_->find_page("photosynthesis", subjects).value()->id, "topic/photosynthesis-3");
}

TEST_F(WikiStoreTest, SixteenCallersMakeOnePage) {
  std::vector<std::string> ids(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    threads.push_back(orvex_thread::start("ensure", [&, i] {
      auto page = store_->ensure_page("topic", "Cell division", std::nullopt);
      ids[i] = page ? page->id : page.error().to_string();
    }));
  }
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, "topic/cell-division");
  EXPECT_EQ(shell("SELECT count(*) FROM pages;"), "1\n");
}

TEST_F(WikiStoreTest, ClaimsAreAppendedOnceWithTheirIndexRows) {
  const Page page = ensure("topic", "Photosynthesis");
  const auto first = add(page, {"A FACT"});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].ord, 0);
  EXPECT_TRUE(first[0].id.starts_with("cl_") && first[0].id.size() == 15) << first[0].id;
  const auto added = add(page, {" A fact. ", "a fact", "", "Another"}, "src_b",
                         std::vector<vectors::Vector>{{1, 0}, {0, 1}, {1, 1}});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].text, "Another");
  EXPECT_EQ(added[0].ord, 1);
  EXPECT_EQ(added[0].origin, "src_b");
  EXPECT_EQ(added[0].cites, std::vector<std::string>{"src_a:0"});
  EXPECT_EQ(shell(".nullvalue NULL\nSELECT text, embedding IS NULL FROM claims ORDER BY ord;"), "A FACT|1\nAnother|1\n");
  EXPECT_EQ(shell("SELECT f.text, f.title FROM claims_fts f JOIN claims c ON c.rowid = f.rowid ORDER BY c.ord;"),
            "A FACT|Photosynthesis\nAnother|Photosynthesis\n");
  EXPECT_EQ(store_->claims(page.id).value(), (std::vector<Claim>{first[0], added[0]}));
  EXPECT_EQ(store_->page(page.id).value()->claims, 2);

  // A vector for the position of a claim that is added goes with it.
  const auto with_vector = add(page, {"Third"}, "src_a", std::vector<vectors::Vector>{{0.5f, 0.5f}});
  const auto set = store_->claim_vectors().value();
  EXPECT_EQ(set->ids(), std::vector<std::string>{with_vector[0].id});

  // A call that adds nothing leaves the page alone but still moves the claim generation.
  ASSERT_TRUE(store_->set_summary(page.id, "S").has_value());
  shell("UPDATE pages SET updated_at = 'then';");
  EXPECT_TRUE(add(page, {"another", "THIRD"}).empty());
  EXPECT_EQ(column(page.id, "dirty || ' ' || updated_at"), "0 then\n");
  EXPECT_NE(store_->claim_vectors().value(), set);

  // By id in the order asked, repeats kept, unknown ids left out.
  const std::vector<std::string> ids{added[0].id, first[0].id, "cl_missing", added[0].id};
  auto by_id = store_->claims_by_id(ids);
  ASSERT_TRUE(by_id.has_value()) << by_id.error().to_string();
  EXPECT_EQ(*by_id, (std::vector<Claim>{added[0], first[0], added[0]}));
  EXPECT_TRUE(store_->claims_by_id({}).value().empty());

  // A damaged cites column reads as no cites.
  shell("UPDATE claims SET cites = '{\"a\":1}';");
  EXPECT_TRUE(store_->claims(page.id).value()[0].cites.empty());
}

TEST_F(WikiStoreTest, FullTextFindsClaimsByTextAndPageTitle) {
  const Page photo = ensure("topic", "Photosynthesis");
  const Page other = ensure("topic", "Respiration");
  const auto a = add(photo, {"Plants make sugar", "Light drives it"});
  const auto b = add(other, {"Cells burn sugar"});
  EXPECT_TRUE(store_->claim_fts("", 10).value().empty());
  auto titled = store_->claim_fts(R"("photosynthesis")", 10);
  ASSERT_TRUE(titled.has_value()) << titled.error().to_string();
  EXPECT_THAT(*titled, UnorderedElementsAre(a[0].id, a[1].id));
  EXPECT_THAT(store_->claim_fts(R"("sugar")", 10).value(), UnorderedElementsAre(a[0].id, b[0].id));
  EXPECT_EQ(store_->claim_fts(R"("sugar")", 1).value().size(), 1u);

  const std::string before = shell(".dump");
  auto bad = store_->claim_fts("\"unclosed", 10);
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().to_string(), ::testing::StartsWith("database error: "));
  EXPECT_EQ(shell(".dump"), before);
}

TEST_F(WikiStoreTest, BacklinksMatchTheTitleAsWritten) {
  const Page exact = ensure("topic", "Exact");
  const Page other_case = ensure("topic", "Other case");
  const Page lookalike = ensure("topic", "Lookalike");
  add(exact, {"See [[100% _real_]] here"});
  add(other_case, {"See [[100% _REAL_]]"});
  add(lookalike, {"See [[100X xrealx]] and [[1000 real]]"});
  EXPECT_THAT(store_->backlinks("100% _real_").value(), UnorderedElementsAre(exact.id, other_case.id));
  EXPECT_THAT(store_->backlinks("a\\b").value(), ::testing::IsEmpty());
}

// The store finds a subject by its title's key from keys it keeps beside the pages: after each
// write of a table, its own and another connection's, whatever the store has read before it,
// `find_page`, `find_pages`, `ensure_page`, `count_pages` and `pages_of_kinds` answer what a store
// opened afresh on the same file answers.
TEST_F(WikiStoreTest, SubjectsAreFoundAfterEveryWriteAsAStoreOpenedAfreshFindsThem) {
  const std::vector<std::string> titles{"Owls",  "owls", "the Herons", "Pruning", "Birds", "Nature",
                                        "Moths", "Late", "Wrens",      "Topic: Wrens", ""};
  const std::vector<std::vector<std::string>> kind_lists{
      {"topic", "method"}, {"topic"}, {"method"}, {"area"}, {"domain"}, {"source"}, {"topic", "topic"}, {}};
  struct Step {
    std::string_view name;
    std::function<void()> write;
  };
  const Step steps[] = {
      {"subjects made", [this] {
         add(ensure("topic", "Owls"), {"owls hunt"}, "src_a");
         add(ensure("method", "Pruning"), {"cut back"}, "src_b");
         add(ensure("topic", "Herons"), {"herons wade"}, "src_b");
       }},
      {"a page placed, its levels made", [this] {
         ASSERT_TRUE(store_->place(ensure("topic", "Owls").id, "Nature > Birds").has_value());
       }},
      {"a source's pages removed, the map pruned", [this] {
         ASSERT_TRUE(store_->remove_origin("src_b").has_value());
         ASSERT_TRUE(store_->place(ensure("topic", "Moths").id, "Nature > Insects").has_value());
         add(ensure("topic", "Moths"), {"moths fly"}, "src_c");
         ASSERT_TRUE(store_->remove_origin("src_c").has_value());
       }},
      {"a subject made again under a removed one's key", [this] {
         add(ensure("method", "the herons"), {"watch herons"}, "src_d");
       }},
      {"a title tidied to another key", [this] {
         shell("INSERT INTO pages (id, kind, title, created_at, updated_at) VALUES "
               "('topic/wrens-x', 'topic', 'Topic: Wrens', 't', 't');");
         // The other connection's page is read before the tidying retitles it.
         ASSERT_TRUE(store_->find_page("Topic: Wrens", std::vector<std::string>{"topic"}).value().has_value());
         ASSERT_TRUE(store_->tidy_titles().has_value());
       }},
      {"a title tidied into another page", [this] {
         add(ensure("answer", "[Topic: Owls]"), {"an answer"}, "src_e");
         shell("INSERT INTO pages (id, kind, title, created_at, updated_at) VALUES "
                 "('method/owls-x', 'method', '[Method: Owls]', 't', 't'), "
                 "('topic/pruning-x', 'topic', '  Pruning  ', 't', 't');");
         ASSERT_TRUE(store_->tidy_titles().has_value());
       }},
      {"a page deleted", [this] { ASSERT_TRUE(store_->delete_page(ensure("topic", "Owls").id).has_value()); }},
      {"pages merged", [this] {
         const Page late = ensure("topic", "Late");
         ASSERT_TRUE(store_->merge(ensure("method", "Pruning").id, late.id).has_value());
       }},
      {"a page renamed by another connection", [this] {
         shell("UPDATE pages SET title = 'Owls' WHERE kind = 'topic' AND title = 'Late';");
       }},
      {"a page made by another connection", [this] {
         shell("INSERT INTO pages (id, kind, title, created_at, updated_at) VALUES ('topic/first', 'topic', 'moths', 't', 't');");
       }},
      {"a page removed by another connection", [this] { shell("DELETE FROM pages WHERE title = 'Owls';"); }},
  };
  auto same_as_afresh = [&] {
    auto afresh = open_store();
    ASSERT_NE(afresh, nullptr);
    for (const auto& kinds : kind_lists) {
      SCOPED_TRACE(kinds.size() > 0 ? kinds.front() + " and " + std::to_string(kinds.size() - 1) + " more" : "no kinds");
      for (const std::string& title : titles) EXPECT_EQ(store_->find_page(title, kinds).value(), afresh->find_page(title, kinds).value()) << title;
      EXPECT_EQ(store_->find_pages(titles, kinds).value(), afresh->find_pages(titles, kinds).value());
      EXPECT_EQ(store_->count_pages(kinds).value(), afresh->count_pages(kinds).value());
      EXPECT_EQ(store_->pages_of_kinds(kinds).value(), afresh->pages_of_kinds(kinds).value());
    }
    // What the full list has of the subjects, in its order.
    std::vector<Page> listed;
    for (const Page& page : afresh->pages().value()) {
      if (page.kind != "topic" && page.kind != "method") continue;
      Page plain = page;
      plain.claims = 0;
      plain.sources.clear();
      listed.push_back(std::move(plain));
    }
    EXPECT_EQ(store_->pages_of_kinds(kind_lists[0]).value(), listed);
    EXPECT_EQ(store_->count_pages(kind_lists[0]).value(), listed.size());
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The keys are read before the write, so that the write must keep them or have them read again.
    ASSERT_TRUE(store_->find_page("Owls", kind_lists[0]).has_value());
    step.write();
    same_as_afresh();
    // A subject ensured now is the one found afresh, or made once.
    const Page ensured = ensure("topic", "Moths");
    EXPECT_EQ(open_store()->find_page("Moths", kind_lists[0]).value(), std::optional<Page>(ensured));
  }
}

TEST_F(WikiStoreTest, FindPagesAnswersWhatFindPageAnswersForEachTitle) {
  const Page photo = ensure("topic", "Photosynthesis");
  const Page pruning = ensure("method", "Pruning");
  const Page answer = ensure("answer", "Why?");
  ensure("area", "Photosynthesis");
  // A second page of one key, made behind the store's back: the first in row order wins.
  shell("INSERT INTO pages (id, kind, title, created_at, updated_at) VALUES ('topic/late', 'topic', 'the photosynthesis', 't', 't');");
  const std::vector<std::string> titles{"photosynthesis", "Pruning!", "", "...", "Why?", "Unknown", "PHOTOSYNTHESIS"};
  const std::vector<std::vector<std::string>> kind_lists{
      {"topic", "method", "source", "answer"}, {"area"}, {"method"}, {}};
  for (const auto& kinds : kind_lists) {
    auto found = store_->find_pages(titles, kinds);
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    ASSERT_EQ(found->size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
      EXPECT_EQ((*found)[i], store_->find_page(titles[i], kinds).value()) << titles[i] << " among " << kinds.size();
    }
  }
  auto all = store_->find_pages(titles, kind_lists[0]).value();
  EXPECT_EQ(all[0]->id, photo.id);
  EXPECT_EQ(all[1]->id, pruning.id);
  EXPECT_EQ(all[4]->id, answer.id);
  EXPECT_EQ(all[6]->id, photo.id);
  EXPECT_EQ(store_->find_pages({}, kind_lists[0]).value(), std::vector<std::optional<Page>>{});

  // Of pages of one key the first in row order answers, whatever their kinds and places.
  shell("INSERT INTO pages (id, kind, title, created_at, updated_at, parent) VALUES "
        "('topic/heron', 'topic', 'Heron', 't', 't', 'area/birds'), ('method/heron', 'method', 'heron', 't', 't', NULL), "
        "('topic/owl', 'topic', 'Owl', 't', 't', 'area/birds'), ('topic/owl-2', 'topic', 'owl', 't', 't', NULL);");
  const std::vector<std::string> subjects{"topic", "method"};
  const std::vector<std::string> asked{"HERON", "OWL"};
  auto first = store_->find_pages(asked, subjects).value();
  EXPECT_EQ(first[0]->id, "topic/heron");
  EXPECT_EQ(first[1]->id, "topic/owl");
  EXPECT_EQ(store_->find_page("heron", subjects).value()->id, "topic/heron");
  EXPECT_EQ(store_->find_page("owl", subjects).value()->id, "topic/owl");
}

TEST_F(WikiStoreTest, PagesCitingCountsWhatReadingEveryClaimCounts) {
  // The counts the page view's related pages come from, against the same counts made from all
  // claims, for cites texts of every form a book may hold.
  const Page a = ensure("topic", "A");
  const Page b = ensure("topic", "B");
  const Page c = ensure("topic", "C");
  const Page self = ensure("topic", "Self");
  auto cite = [&](const Page& page, std::string text, std::vector<std::string> cites) {
    std::vector<NewClaim> claims{NewClaim{"fact", std::move(text), std::move(cites), ""}};
    ASSERT_TRUE(store_->add_claims(page, claims, "src_a", std::nullopt).has_value());
  };
  cite(c, "c1", {"x"});
  cite(a, "a1", {"x", "y"});  // counts once
  cite(a, "a2", {"other"});
  cite(b, "b1", {"y"});
  cite(b, "b2", {"quo\"te\\d"});
  cite(self, "s1", {"x"});
  cite(c, "c2", {"prefix-x"});
  const struct {
    const char* claim;
    const char* cites;  // the stored text, as another writer may have left it
  } stored[] = {
      {"a3", R"(["\u0078"])"},        // "x" escaped
      {"b3", R"(  [ "y" , "z" ]  )"},   // spaced
      {"c3", R"(["x")"},               // unreadable: cites nothing
      {"c4", R"(["x", 1])"},           // not all texts: cites nothing
      {"c5", R"({"x": "x"})"},         // an object: cites nothing
      {"c6", R"("x")"},                // a text: cites nothing
  };
  for (const auto& row : stored) {
    const char page = row.claim[0];
    cite(page == 'a' ? a : page == 'b' ? b : c, row.claim, {});
    shell("UPDATE claims SET cites = '" + std::string(row.cites) + "' WHERE text = '" + row.claim + "';");
  }
  shell("UPDATE claims SET cites = '' WHERE text = 'a2';");
  auto reference = [&](const std::vector<std::string>& ids, const std::string& except) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const Claim& claim : store_->all_claims().value()) {
      if (claim.page_id == except) continue;
      if (std::none_of(claim.cites.begin(), claim.cites.end(),
                       [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }))
        continue;
      if (out.empty() || out.back().first != claim.page_id) out.emplace_back(claim.page_id, 0);
      ++out.back().second;
    }
    return out;
  };
  const std::vector<std::vector<std::string>> asked{
      {"x"}, {"y"}, {"x", "y"}, {"quo\"te\\d"}, {"prefix"}, {"other"}, {"nothing"}, {}};
  for (const auto& ids : asked) {
    for (const std::string& except : {self.id, a.id, std::string("none")}) {
      EXPECT_EQ(store_->pages_citing(ids, except).value(), reference(ids, except))
          << (ids.empty() ? "(none)" : ids.front()) << " but " << except;
    }
  }
  EXPECT_EQ(store_->pages_citing(std::vector<std::string>{"x"}, self.id).value(),
            (std::vector<std::pair<std::string, std::int64_t>>{{a.id, 2}, {c.id, 1}}));
  // Both of the view's scans of all claims read one index, never the claims' long rows.
  for (const char* sql : {"SELECT page_id, cites FROM claims ORDER BY page_id, ord",
                          "SELECT DISTINCT page_id FROM claims WHERE text LIKE '%[[A]]%' ESCAPE '\\'"}) {
    EXPECT_THAT(shell("EXPLAIN QUERY PLAN " + std::string(sql) + ";"), ::testing::HasSubstr("COVERING INDEX claims_page_view")) << sql;
  }
}

TEST_F(WikiStoreTest, SummariesClearDirtAndMarkTheParentWhenChanged) {
  const Page page = ensure("topic", "Cells");
  const auto area = store_->place(page.id, "Biology > Basics").value().value();
  ASSERT_TRUE(store_->set_summary(area, "Area").has_value());
  ASSERT_TRUE(store_->set_summary(page.id, "  First.  ").has_value());
  EXPECT_EQ(column(page.id, "summary || '|' || dirty"), "First.|0\n");
  EXPECT_EQ(column(area, "dirty"), "1\n");
  ASSERT_TRUE(store_->set_summary(area, "Area").has_value());
  ASSERT_TRUE(store_->set_summary(page.id, "First.").has_value());
  EXPECT_EQ(column(area, "dirty"), "0\n");
  EXPECT_TRUE(store_->set_summary("topic/missing", "x").has_value());

  const std::vector<std::string> kinds{"topic", "area"};
  ensure("topic", "Fresh");
  EXPECT_EQ(store_->dirty_pages(kinds).value(), std::vector<std::string>{"topic/fresh"});
  EXPECT_TRUE(store_->dirty_pages({}).value().empty());
}

TEST_F(WikiStoreTest, RemovingASourceTakesItsClaimsPagesAndEmptyLevels) {
  const Page only = ensure("topic", "Only from x");
  const Page shared = ensure("topic", "Shared");
  const Page source = ensure("source", "Paper", "src_x");
  add(only, {"x one", "x two"}, "src_x");
  add(shared, {"from x"}, "src_x");
  add(shared, {"from y"}, "src_y");
  add(source, {"x summary"}, "src_x");
  const auto lonely = store_->place(only.id, "Lonely > Area").value().value();
  const auto kept = store_->place(shared.id, "Kept > Area").value().value();
  ASSERT_TRUE(store_->set_summary(shared.id, "s").has_value());
  ASSERT_TRUE(store_->set_summary(kept, "k").has_value());
  const auto set = store_->claim_vectors().value();

  auto removed = store_->remove_origin("src_x");
  ASSERT_TRUE(removed.has_value()) << removed.error().to_string();
  EXPECT_THAT(*removed, UnorderedElementsAre(only.id, shared.id, source.id));
  EXPECT_EQ(store_->page(only.id).value(), std::nullopt);
  EXPECT_EQ(store_->page(source.id).value(), std::nullopt);
  EXPECT_EQ(texts(shared.id), std::vector<std::string>{"from y"});
  EXPECT_EQ(column(shared.id, "dirty"), "1\n");
  EXPECT_EQ(column(kept, "dirty"), "1\n");
  // The emptied area went, and its domain with it.
  EXPECT_EQ(store_->page(lonely).value(), std::nullopt);
  EXPECT_EQ(store_->page("domain/lonely").value(), std::nullopt);
  EXPECT_EQ(shell("SELECT count(*) FROM claims_fts;"), "1\n");
  EXPECT_NE(store_->claim_vectors().value(), set);
}

TEST_F(WikiStoreTest, TidyTitlesMergesPagesOfOneSubject) {
  const Page topic = ensure("topic", "Pruning");
  add(topic, {"Topic claim"});
  shell("INSERT INTO pages (id, kind, title, created_at, updated_at) VALUES "
        "('method/x', 'method', '[Method: Pruning]', 't', 't'), ('topic/y', 'topic', 'Topic:  Grafting ', 't', 't');");
  Page method = store_->page("method/x").value().value();
  add(method, {"Method one", "Method two"});
  ASSERT_TRUE(store_->set_summary(topic.id, "s").has_value());

  auto changed = store_->tidy_titles();
  ASSERT_TRUE(changed.has_value()) << changed.error().to_string();
  EXPECT_EQ(*changed, 2u);
  EXPECT_EQ(store_->page("method/x").value(), std::nullopt);
  EXPECT_EQ(texts(topic.id), (std::vector<std::string>{"Topic claim", "Method one", "Method two"}));
  EXPECT_EQ(shell("SELECT ord FROM claims WHERE page_id = 'topic/pruning' ORDER BY ord;"), "0\n1\n2\n");
  EXPECT_EQ(column(topic.id, "dirty"), "1\n");
  EXPECT_EQ(shell("SELECT DISTINCT title FROM claims_fts;"), "Pruning\n");
  EXPECT_EQ(column("topic/y", "title || '|' || dirty"), "Grafting|1\n");
  EXPECT_EQ(store_->tidy_titles().value(), 0u);
}

TEST_F(WikiStoreTest, MergeEdges) {
  const Page a = ensure("topic", "Alpha");
  const Page b = ensure("topic", "Beta");
  add(a, {"a claim"});
  for (const auto& id : {a.id, b.id}) ASSERT_TRUE(store_->set_summary(id, "s").has_value());

  const std::string before = shell(".dump");
  ASSERT_TRUE(store_->merge(a.id, "topic/missing").has_value());
  // A page merged into itself stays, with its claims.
  ASSERT_TRUE(store_->merge(a.id, a.id).has_value());
  EXPECT_EQ(shell(".dump"), before);

  ASSERT_TRUE(store_->merge("topic/missing", b.id).has_value());
  EXPECT_EQ(column(b.id, "dirty"), "1\n");
  EXPECT_EQ(texts(b.id), std::vector<std::string>{});

  const auto set = store_->claim_vectors().value();
  ASSERT_TRUE(store_->delete_page(a.id).has_value());
  EXPECT_EQ(shell("SELECT count(*) FROM claims; SELECT count(*) FROM claims_fts;"), "0\n0\n");
  EXPECT_NE(store_->claim_vectors().value(), set);
}

// Every write of the store's own that takes pages away is met by the count and the find that
// were read just before it: the count falls by the pages gone, and a title gone is found no more
// (while the pages left are), as on a store opened afresh.
TEST_F(WikiStoreTest, ThePagesTheStoreTakesAwayLeaveItsCountsAndFinds) {
  const std::vector<std::string> topic{"topic"};
  struct Case {
    std::string_view name;
    std::function<void(const Page& gone, const Page& kept)> write;
  };
  const Case cases[] = {
      {"a page deleted", [this](const Page& gone, const Page&) { ASSERT_TRUE(store_->delete_page(gone.id).has_value()); }},
      {"a page merged into another",
       [this](const Page& gone, const Page& kept) { ASSERT_TRUE(store_->merge(gone.id, kept.id).has_value()); }},
      {"its source removed", [this](const Page&, const Page&) { ASSERT_TRUE(store_->remove_origin("src_gone").has_value()); }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(round++);
    const Page kept = ensure("topic", "Kept " + n);
    add(kept, {"kept " + n}, "src_kept");
    const Page gone = ensure("topic", "Gone " + n);
    add(gone, {"gone " + n}, "src_gone");
    // Read now, so that the write must keep what the store knows of its pages, or have it read again.
    const std::size_t before = store_->count_pages(topic).value();
    ASSERT_TRUE(store_->find_page("Gone " + n, topic).value().has_value());
    c.write(gone, kept);
    EXPECT_EQ(store_->count_pages(topic).value(), before - 1);
    EXPECT_EQ(store_->find_page("Gone " + n, topic).value(), std::nullopt);
    EXPECT_TRUE(store_->find_page("Kept " + n, topic).value().has_value());
    EXPECT_EQ(store_->count_pages(topic).value(), open_store()->count_pages(topic).value());
  }
}

TEST_F(WikiStoreTest, ListingsCountClaimsAndNameTheirOrigins) {
  const Page b = ensure("topic", "beta");
  const Page a = ensure("topic", "Alpha");
  const Page m = ensure("method", "Zeta");
  add(a, {"one"}, "src_1");
  add(a, {"two"}, "src_2");
  add(a, {"three"}, "src_1");
  auto listed = store_->pages();
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, m.id);  // "method" before "topic"
  EXPECT_EQ((*listed)[1].id, a.id);  // lower-cased titles: "alpha" before "beta"
  EXPECT_EQ((*listed)[1].claims, 3);
  EXPECT_THAT((*listed)[1].sources, UnorderedElementsAre("src_1", "src_2"));
  EXPECT_EQ((*listed)[2].id, b.id);
  EXPECT_TRUE((*listed)[2].sources.empty());
  EXPECT_TRUE(store_->page(a.id).value()->sources.empty());
  EXPECT_EQ(store_->all_claims().value().size(), 3u);
}

}  // namespace
}  // namespace sb_store::testing
