#include "libs/sourcebook/sb-store/vectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "libs/platform/thread/thread.h"
#include "libs/sourcebook/sb-store/tests/book_fixture.h"

namespace sb_store::testing {
namespace {

using vectors::Vector;
using vectors::VectorSet;
using Rows = std::vector<std::pair<std::string, Vector>>;
using Hits = std::vector<std::pair<std::string, float>>;

TEST(VectorSetTest, RanksByDotProductUnderTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct Case {
    const char* name;
    Rows rows;
    Vector query;
    std::size_t k;
    Hits hits;
  } cases[] = {
      {"empty set", {}, {1, 0}, 5, {}},
      {"query of another length", {{"a", {1, 0}}}, {1, 0, 0}, 5, {}},
      {"k of 0", {{"a", {1, 0}}}, {1, 0}, 0, {}},
      {"highest first", {{"a", {0.1f, 0}}, {"b", {0.9f, 0}}, {"c", {0.5f, 0}}}, {1, 0}, 2, {{"b", 0.9f}, {"c", 0.5f}}},
      {"rows of another length dropped", {{"a", {1, 0}}, {"b", {1, 0, 0}}, {"c", {0, 1}}}, {1, 1}, 5,
       {{"a", 1}, {"c", 1}}},
      {"equal scores in row order, k above the size",
       {{"a", {1, 0}}, {"b", {0, 1}}, {"c", {1, 0}}, {"d", {2, 0}}},
       {1, 0},
       9,
       {{"d", 2}, {"a", 1}, {"c", 1}, {"b", 0}}},
      {"+0 above -0, NaN above all",
       {{"neg0", {-0.0f, -5}}, {"nan", {nan, 0}}, {"pos0", {0, 5}}, {"one", {1, 0}}},
       {1, 0},
       9,
       {{"nan", nan}, {"one", 1}, {"pos0", 0}, {"neg0", -0.0f}}},
      {"negative NaN below all", {{"nn", {-nan, 0}}, {"low", {-5, 0}}}, {1, 0}, 9, {{"low", -5}, {"nn", -nan}}},
  };
  for (const Case& c : cases) {
    const VectorSet set = VectorSet::from_rows(c.rows);
    const Hits hits = set.top(c.query, c.k);
    ASSERT_EQ(hits.size(), c.hits.size()) << c.name;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].first, c.hits[i].first) << c.name << " #" << i;
      if (std::isnan(c.hits[i].second)) {
        EXPECT_TRUE(std::isnan(hits[i].second)) << c.name;
      } else {
        EXPECT_EQ(hits[i].second, c.hits[i].second) << c.name << " #" << i;
        EXPECT_EQ(std::signbit(hits[i].second), std::signbit(c.hits[i].second)) << c.name << " #" << i;
      }
    }
  }
}

class ChunkVectorsTest : public BookTest {};

TEST_F(ChunkVectorsTest, OneSetPerWriteSharedBetweenCallers) {
  EXPECT_EQ(store_->chunk_vectors().value()->size(), 0u);
  const auto s = add("Doc", "o");
  ASSERT_TRUE(store_->replace_chunks(s.id, std::vector{chunk(s.id, 0, "a"), chunk(s.id, 1, "b")},
                                     std::vector<Vector>{{1, 0}, {0, 1}})
                  .has_value());
  // Only ready sources are searched.
  EXPECT_EQ(store_->chunk_vectors().value()->size(), 0u);
  set_status(s.id, "ready");
  const auto first = store_->chunk_vectors().value();
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(store_->chunk_vectors().value(), first);

  // A title change leaves the set; a status change or new chunks build a new one.
  SourceUpdate title;
  title.title = "Renamed";
  ASSERT_TRUE(store_->update_source(s.id, title).has_value());
  EXPECT_EQ(store_->chunk_vectors().value(), first);
  ASSERT_TRUE(store_->replace_chunks(s.id, std::vector{chunk(s.id, 0, "a")}, std::vector<Vector>{{0, 1}}).has_value());
  const auto second = store_->chunk_vectors().value();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->ids(), std::vector<std::string>{s.id + ":0"});
  // The old handle still answers what it held.
  EXPECT_EQ(first->top(Vector{0, 1}, 1), (Hits{{s.id + ":1", 1.0f}}));
  set_status(s.id, "failed");
  EXPECT_EQ(store_->chunk_vectors().value()->size(), 0u);
}

TEST_F(ChunkVectorsTest, SearchersBesideAWriterSeeWholeSets) {
  const auto s = add("Doc", "o");
  set_status(s.id, "ready");
  auto write = [&](std::size_t n) {
    std::vector<sb_domain::model::Chunk> chunks;
    std::vector<Vector> vectors;
    for (std::size_t i = 0; i < n; ++i) {
      chunks.push_back(chunk(s.id, static_cast<std::int64_t>(i), "text"));
      vectors.push_back({1.0f, static_cast<float>(n)});
    }
    return store_->replace_chunks(s.id, chunks, vectors);
  };
  ASSERT_TRUE(write(1).has_value());
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 8; ++t) {
    searchers.push_back(orvex_thread::start("searcher", [&] {
      do {
        auto set = store_->chunk_vectors();
        if (!set) {
          ++failures;
          continue;
        }
        // Every vector of a set comes from one write: n rows, each scored 1 + n.
        const auto hits = (*set)->top(Vector{1, 1}, 1000);
        const auto n = static_cast<float>(hits.size());
        for (const auto& [id, score] : hits) {
          if (score != 1.0f + n) ++failures;
        }
      } while (!done.load());
    }));
  }
  for (std::size_t n = 2; n <= 40; ++n) ASSERT_TRUE(write(n).has_value());
  done = true;
  for (auto& t : searchers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store_->chunk_vectors().value()->size(), 40u);
}

}  // namespace
}  // namespace sb_store::testing
