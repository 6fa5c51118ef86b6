#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>

#include "libs/sourcebook/sb-store/tests/book_fixture.h"

namespace sb_store::testing {
namespace {

using ::testing::HasSubstr;
using sb_domain::model::Chunk;
using sb_domain::model::Kind;
using sb_domain::model::Source;

class SourceStoreTest : public BookTest {
 protected:
  // The SQL texts the store runs from now on.
  std::shared_ptr<std::vector<std::string>> record_statements() {
    auto seen = std::make_shared<std::vector<std::string>>();
    (void)store_->with_connection([&](orvex_sqlite::Connection& conn) -> Result<void> {
      conn.set_profile_hook([seen](std::string_view sql, std::chrono::nanoseconds) { seen->emplace_back(sql); });
      return {};
    });
    return seen;
  }
};

TEST_F(SourceStoreTest, ANewSourceIsQueuedWithItsDefaults) {
  orvex_json::Object meta;
  meta.push_back("video_id", orvex_json::Value("abc"));
  auto added = store_->add_source(Kind::Youtube, "A talk", "https://youtu.be/abc", meta);
  ASSERT_TRUE(added.has_value()) << added.error().to_string();
  const Source& s = *added;
  EXPECT_TRUE(s.id.starts_with("src_") && s.id.size() == 14) << s.id;
  EXPECT_EQ(s.kind, Kind::Youtube);
  EXPECT_EQ(s.title, "A talk");
  EXPECT_EQ(s.status, "queued");
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_TRUE(s.created_at.ends_with("+00:00")) << s.created_at;
  EXPECT_EQ(s.meta, meta);
  EXPECT_EQ(s.chunks, 0);
  EXPECT_EQ(s.wiki_status, "pending");
  EXPECT_EQ(s.wiki_error, std::nullopt);
  EXPECT_EQ(s.wiki_progress, "");

  EXPECT_EQ(store_->source(s.id).value(), s);
  EXPECT_EQ(store_->find_source("https://youtu.be/abc").value(), s);
  EXPECT_EQ(store_->find_source("https://youtu.be/other").value(), std::nullopt);
  EXPECT_EQ(store_->source("src_missing").value(), std::nullopt);

  // A kind the store does not know reads back as a web page.
  shell("UPDATE sources SET kind = 'podcast';");
  EXPECT_EQ(store_->source(s.id).value()->kind, Kind::Web);
}

TEST_F(SourceStoreTest, FindSourceSearchesItsIndexAndAnswersTheFirstRowOfThatOrigin) {
  // No uniqueness is enforced: of several sources of one origin the oldest row answers, as a
  // scan of the table would, also after rows come and go.
  std::map<std::string, std::string> ids;
  ids["A"] = add("A", "o").id;
  ids["P"] = add("P", "p").id;
  ids["B"] = add("B", "o").id;
  const struct {
    const char* step;
    const char* deleted;  // a title, or null
    const char* added;    // a title of a new source of origin "o", or null
    const char* wanted;   // the title find_source("o") answers, or null for none
  } cases[] = {
      {"two rows of the origin", nullptr, nullptr, "A"},
      {"the first one deleted", "A", nullptr, "B"},
      {"a later one added", nullptr, "C", "B"},
      {"the older one deleted", "B", nullptr, "C"},
      {"the last one deleted", "C", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    if (c.deleted) ASSERT_TRUE(store_->delete_source(ids.at(c.deleted)).value()) << c.step;
    if (c.added) ids[c.added] = add(c.added, "o").id;
    auto found = store_->find_source("o");
    ASSERT_TRUE(found.has_value()) << c.step << ": " << found.error().to_string();
    EXPECT_EQ(*found ? std::optional((*found)->id) : std::nullopt,
              c.wanted ? std::optional(ids.at(c.wanted)) : std::nullopt)
        << c.step;
  }
  EXPECT_EQ(store_->find_source("p").value()->id, ids.at("P"));
  // The look-up reads the index, never every source.
  EXPECT_THAT(shell("EXPLAIN QUERY PLAN SELECT s.*, (SELECT COUNT(*) FROM chunks c WHERE c.source_id = s.id) AS chunks "
                    "FROM sources s WHERE origin = 'o' LIMIT 1;"),
              HasSubstr("USING INDEX sources_origin (origin=?)"));
}

TEST_F(SourceStoreTest, UpdateWritesOnlyWhatIsGiven) {
  const Source s = add("Doc", "o");
  SourceUpdate failed;
  failed.status = "failed";
  failed.error = "timed out";
  failed.wiki_error = "no model";
  ASSERT_TRUE(store_->update_source(s.id, failed).has_value());
  const Source before = store_->source(s.id).value().value();
  EXPECT_EQ(before.error, "timed out");

  auto statements = record_statements();
  ASSERT_TRUE(store_->update_source(s.id, SourceUpdate{}).has_value());
  EXPECT_TRUE(statements->empty()) << statements->front();
  EXPECT_EQ(store_->source(s.id).value(), before);

  SourceUpdate clear_error;
  clear_error.error = std::optional<std::string>();
  ASSERT_TRUE(store_->update_source(s.id, clear_error).has_value());
  Source expected = before;
  expected.error.reset();
  EXPECT_EQ(store_->source(s.id).value(), expected);

  SourceUpdate all;
  all.kind = Kind::Pdf;
  all.title = "Paper";
  all.status = "ready";
  all.error = "kept";
  all.meta = orvex_json::Object{{"pages", orvex_json::Value(12)}};
  all.wiki_status = "building";
  all.wiki_error = std::optional<std::string>();
  all.wiki_progress = "2/5";
  statements->clear();
  ASSERT_TRUE(store_->update_source(s.id, all).has_value());
  ASSERT_FALSE(statements->empty());
  EXPECT_EQ(statements->front(),
            "UPDATE sources SET kind = ?, title = ?, status = ?, error = ?, meta = ?, wiki_status = ?, "
            "wiki_error = ?, wiki_progress = ? WHERE id = ?");
  const Source after = store_->source(s.id).value().value();
  EXPECT_EQ(after.kind, Kind::Pdf);
  EXPECT_EQ(after.title, "Paper");
  EXPECT_EQ(after.status, "ready");
  EXPECT_EQ(after.error, "kept");
  EXPECT_EQ(after.meta, *all.meta);
  EXPECT_EQ(after.wiki_status, "building");
  EXPECT_EQ(after.wiki_error, std::nullopt);
  EXPECT_EQ(after.wiki_progress, "2/5");

  // An id that does not exist changes nothing and is no error.
  EXPECT_TRUE(store_->update_source("src_missing", all).has_value());
}

TEST_F(SourceStoreTest, ReplacingChunksStoresVectorsAsFarAsGiven) {
  const Source s = add("Doc", "o");
  const std::vector<Chunk> three{chunk(s.id, 2, "gamma", "G"), chunk(s.id, 0, "alpha", "A"), chunk(s.id, 1, "beta")};
  ASSERT_TRUE(store_->replace_chunks(s.id, three, std::vector<vectors::Vector>{{1, 0}, {0, 1}}).has_value());
  auto stored = store_->chunks(s.id);
  ASSERT_TRUE(stored.has_value()) << stored.error().to_string();
  EXPECT_EQ(*stored, (std::vector<Chunk>{three[1], three[2], three[0]}));
  EXPECT_EQ(shell(".nullvalue NULL\nSELECT seq, length(embedding) FROM chunks ORDER BY seq;"), "0|8\n1|NULL\n2|8\n");
  EXPECT_EQ(store_->source(s.id).value()->chunks, 3);
  EXPECT_EQ(store_->chunk(s.id + ":1").value(), three[2]);
  EXPECT_EQ(store_->chunk_at(s.id, 2).value(), three[0]);
  EXPECT_EQ(store_->chunk_at(s.id, 7).value(), std::nullopt);

  // A second replacement takes the place of all of them.
  ASSERT_TRUE(store_->replace_chunks(s.id, std::vector{chunk(s.id, 0, "delta")}, {}).has_value());
  EXPECT_EQ(store_->chunks(s.id).value(), std::vector{chunk(s.id, 0, "delta")});

  // A duplicate id fails and keeps the chunks there were, full-text rows included.
  const std::string before = shell(".dump");
  auto duplicate = store_->replace_chunks(s.id, std::vector{chunk(s.id, 0, "x"), chunk(s.id, 0, "y")}, {});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().to_string(), "database error: UNIQUE constraint failed: chunks.id");
  EXPECT_EQ(shell(".dump"), before);
  EXPECT_EQ(store_->chunk_fts("\"delta\"", 10).value().size(), 1u);
}

TEST_F(SourceStoreTest, DeletingASourceTakesItsChunks) {
  const Source s = add("Doc", "o");
  const Source other = add("Other", "o2");
  ASSERT_TRUE(store_->replace_chunks(s.id, std::vector{chunk(s.id, 0, "alpha")}, {}).has_value());
  ASSERT_TRUE(store_->replace_chunks(other.id, std::vector{chunk(other.id, 0, "alpha")}, {}).has_value());
  EXPECT_EQ(store_->delete_source("src_missing").value(), false);
  EXPECT_EQ(store_->delete_source(s.id).value(), true);
  EXPECT_EQ(store_->source(s.id).value(), std::nullopt);
  EXPECT_EQ(shell("SELECT source_id FROM chunks; SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'alpha';"),
            other.id + "\n1\n");
  EXPECT_EQ(store_->delete_source(s.id).value(), false);
}

TEST_F(SourceStoreTest, FullTextScoresArePositiveBestFirstAsSqliteRanksThem) {
  const Source s = add("Doc", "o");
  const std::vector<Chunk> chunks{
      chunk(s.id, 0, "the cache holds lines", "Memory"),
      chunk(s.id, 1, "cache cache cache misses", "Cache"),
      chunk(s.id, 2, "nothing relevant here", "Other"),
      chunk(s.id, 3, "a CPU's cache and a café", "Caches"),
  };
  ASSERT_TRUE(store_->replace_chunks(s.id, chunks, {}).has_value());

  EXPECT_TRUE(store_->chunk_fts("", 10).value().empty());
  const std::string query = R"("cpu" OR "cache" OR "cafe")";
  auto hits = store_->chunk_fts(query, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(hits.has_value()) << hits.error().to_string();
  ASSERT_EQ(hits->size(), 3u);
  for (std::size_t i = 0; i < hits->size(); ++i) {
    EXPECT_GT((*hits)[i].second, 0.0);
    if (i > 0) EXPECT_GE((*hits)[i - 1].second, (*hits)[i].second);
  }
  // The same ranking as SQLite's own bm25 with the sign flipped.
  std::istringstream shell_rows(shell(".mode list\n.separator ' '\n"
                                      "SELECT c.id, printf('%.17g', -bm25(chunks_fts, 1.0, 0.5)) AS score "
                                      "FROM chunks_fts JOIN chunks c ON c.rowid = chunks_fts.rowid "
                                      "WHERE chunks_fts MATCH '" +
                                      query + "' ORDER BY bm25(chunks_fts, 1.0, 0.5);"));
  for (const auto& [id, score] : *hits) {
    std::string shell_id;
    double shell_score = 0;
    ASSERT_TRUE(shell_rows >> shell_id >> shell_score);
    EXPECT_EQ(id, shell_id);
    EXPECT_DOUBLE_EQ(score, shell_score);
  }
  auto limited = store_->chunk_fts(query, 2);
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(*limited, (std::vector<ChunkHit>{(*hits)[0], (*hits)[1]}));
}

TEST_F(SourceStoreTest, SourcesAreNewestFirstAndReverseWithinOneSecond) {
  const Source first = add("First", "o1");
  const Source second = add("Second", "o2");
  const Source older = add("Older", "o3");
  shell("UPDATE sources SET created_at = '2025-03-04T05:06:07+00:00';"
        "UPDATE sources SET created_at = '2025-03-04T05:06:06+00:00' WHERE id = '" + older.id + "';");
  auto listed = store_->sources();
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, second.id);
  EXPECT_EQ((*listed)[1].id, first.id);
  EXPECT_EQ((*listed)[2].id, older.id);
}

}  // namespace
}  // namespace sb_store::testing
