#include "libs/sourcebook/sb-wiki/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/testing/programs.h"
#include "libs/testing/recorded_spans.h"

namespace sb_wiki::search {
namespace {

using testing::WikiTest;

std::size_t count(const std::vector<std::string>& calls, std::string_view name) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

TEST(Fusion, RanksAddAndTiesGoByIdBytes) {
  Fused fused;
  const std::vector<std::string> text = {"b", "a", "Z"};
  const std::vector<std::string> vector = {"b", "c"};
  fused.add_ranked(text);
  fused.add_ranked(vector);
  const auto ordered = fused.ordered();
  ASSERT_EQ(ordered.size(), 4u);
  EXPECT_EQ(ordered[0].first, "b");  // first in both lists: 2/61
  EXPECT_DOUBLE_EQ(ordered[0].second, 2.0 / 61);
  // "a" and "c" are both second once: 1/62 each, "a" first by bytes; "Z" third once.
  EXPECT_EQ(ordered[1].first, "a");
  EXPECT_EQ(ordered[2].first, "c");
  EXPECT_DOUBLE_EQ(ordered[1].second, ordered[2].second);
  EXPECT_EQ(ordered[3].first, "Z");
  EXPECT_DOUBLE_EQ(ordered[3].second, 1.0 / 63);

  Fused tied;
  const std::vector<std::string> one = {"b"};
  const std::vector<std::string> other = {"B"};
  tied.add_ranked(one);
  tied.add_ranked(other);
  EXPECT_EQ(tied.ordered().front().first, "B");  // 'B' (0x42) before 'b' (0x62)
}

class SearchTest : public WikiTest {
 protected:
  Searcher searcher() { return Searcher(faulty_, embedder_); }
  Searcher text_only() { return Searcher(faulty_, nullptr); }
};

TEST_F(SearchTest, PassagesSkipSourcesNotReadyAndExcludedIdsAndReadEachSourceOnce) {
  ready_source("old", {"sleep cycles of owls", "owls sleep by day"}, "indexing");
  const auto ready = ready_source("new", {"sleep and memory", "sleep cycles in humans", "sleep debt"});
  faulty_->forget_calls();
  auto hits = text_only().passages("sleep", 2, {});
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& hit : hits) {
    EXPECT_EQ(hit.source.id, ready.id);
    EXPECT_EQ(hit.chunk.source_id, ready.id);
  }
  auto calls = faulty_->calls();
  EXPECT_LE(count(calls, "source"), 2u);  // one read per source at most

  const std::vector<std::string> exclude = {hits[0].chunk.id};
  auto next = text_only().passages("sleep", 2, exclude);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].chunk.id, hits[1].chunk.id);
  EXPECT_NE(next[1].chunk.id, hits[0].chunk.id);
  EXPECT_EQ(next[1].source.id, ready.id);
}

TEST_F(SearchTest, LimitZeroReadsNothingAndFailingStoreGivesEmptyLists) {
  ready_source("s", {"sleep cycles", "deep sleep"});
  auto p = page("topic", "Sleep");
  claims(p, {"sleep has cycles"}, "x");
  faulty_->forget_calls();
  EXPECT_TRUE(searcher().passages("sleep", 0, {}).empty());
  EXPECT_EQ(count(faulty_->calls(), "chunk"), 0u);
  EXPECT_TRUE(searcher().pages("sleep", 0, std::nullopt).empty());

  faulty_->fail({"*"});
  EXPECT_TRUE(searcher().passages("sleep", 5, {}).empty());
  EXPECT_TRUE(searcher().pages("sleep", 5, std::nullopt).empty());
  faulty_->fail({});
  EXPECT_FALSE(searcher().passages("sleep", 5, {}).empty());
}

TEST_F(SearchTest, PageScoresTheBestThreeClaimsAndNamesAll) {
  auto sleep = page("topic", "Slumber");
  auto five = claims(sleep, {"owls rest", "owls dream", "owls nap", "owls doze", "owls wake"}, "s1");
  auto hits = text_only().pages("owls", 5, std::nullopt);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].page.id, sleep.id);
  EXPECT_EQ(hits[0].claims.size(), 5u);
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61 + 1.0 / 62 + 1.0 / 63);
}

TEST_F(SearchTest, TitleBonusAndKinds) {
  auto owls = page("topic", "Owls");
  claims(owls, {"nocturnal birds hunt"}, "s1");
  auto method = page("method", "Hunting at night");
  claims(method, {"nocturnal stalking works"}, "s1");
  auto area = page("area", "Birds");
  claims(area, {"nocturnal species listed"}, "s1");
  auto blank = page("source", "???");
  claims(blank, {"nocturnal notes"}, "s1");
  ASSERT_TRUE(sb_domain::text::norm(blank.title).empty());

  auto all = text_only().pages("owls are nocturnal", 10, std::nullopt);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].page.id, owls.id);  // the title "owls" is in the query
  EXPECT_NEAR(all[0].score - 1.0 / 30, 1.0 / 61, 1.0 / 61 - 1.0 / 64);
  for (const auto& hit : all) {
    if (hit.page.id == blank.id) EXPECT_LT(hit.score, 1.0 / 30);
  }
  // The other three score by rank alone.
  for (std::size_t i = 2; i < all.size(); ++i) EXPECT_LE(all[i].score, all[i - 1].score);

  const std::vector<std::string> subject = {"topic", "method"};
  auto kept = text_only().pages("nocturnal", 10, subject);
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& hit : kept) EXPECT_TRUE(hit.page.kind == "topic" || hit.page.kind == "method");
  EXPECT_TRUE(text_only().pages("nocturnal", 10, std::vector<std::string>{}).empty());
  EXPECT_EQ(text_only().pages("nocturnal", 1, std::nullopt).size(), 1u);
}

TEST_F(SearchTest, EachSearchRunsInItsSpanWithTheLimit) {
  orvex_testing::recorded_spans().take();
  searcher().passages("sleep", 3, {});
  searcher().pages("sleep", 4, std::nullopt);
  std::vector<std::string> seen;
  for (const auto& span : orvex_testing::recorded_spans().take()) {
    if (span.target == "sb_wiki::search") seen.push_back(span.name + " k=" + span.text("k").value_or("?"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"search.passages k=3", "search.wiki k=4"}));
}

// The fused order of a 50-chunk book, against python3 applying 1/(r + 61) to the same two
// ranked lists read from the database with sqlite3 and from the vector set.
TEST_F(SearchTest, FusedOrderMatchesAnIndependentFusion) {
  const char* words[] = {"river", "delta", "flood", "plain", "silt", "bank", "levee", "tide", "marsh", "estuary"};
  std::vector<std::string> texts;
  for (int i = 0; i < 50; ++i) {
    texts.push_back(std::string(words[i % 10]) + " " + words[(i * 3 + 1) % 10] + " " + words[(i * 7 + 2) % 10] +
                    " note " + std::to_string(i));
  }
  ready_source("rivers", texts);
  const std::string query = "river flood silt";

  const std::string fts = shell(
      ".mode list\nSELECT c.id FROM chunks_fts JOIN chunks c ON c.rowid = chunks_fts.rowid WHERE chunks_fts MATCH '" +
      sb_domain::text::fts_query(query) + "' ORDER BY bm25(chunks_fts, 1.0, 0.5) LIMIT 40;\n");
  auto set = store_->chunk_vectors();
  ASSERT_TRUE(set.has_value());
  auto qv = vectors({query});
  ASSERT_EQ(qv.size(), 1u);
  std::string input = fts + "--\n";
  for (const auto& [id, score] : (*set)->top(qv[0], 40)) input += id + "\n";

  const char* script =
      "import sys\n"
      "text, vec = open(sys.argv[1]).read().split('--\\n')\n"
      "score = {}\n"
      "for ranked in (text.split(), vec.split()):\n"
      "    for r, i in enumerate(ranked):\n"
      "        score[i] = score.get(i, 0.0) + 1.0 / (r + 61)\n"
      "for i in sorted(score, key=lambda k: (-score[k], k.encode())):\n"
      "    print('%s %.12f' % (i, score[i]))\n";
  auto expected = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", script, input);
  ASSERT_TRUE(expected.has_value());
  ASSERT_GT(expected->size(), 10u);

  auto hits = searcher().passages(query, 100, {});
  ASSERT_EQ(hits.size(), expected->size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %.12f", hits[i].chunk.id.c_str(), hits[i].score);
    EXPECT_EQ(line, (*expected)[i]) << i;
  }
}

}  // namespace
}  // namespace sb_wiki::search
