#include "libs/sourcebook/sb-store/vectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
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

TEST(VectorSetTest, AnExtendedSetIsTheSetOfAllItsRows) {
  // Batches of rows taken up one after another answer as one set made of all of them: the same
  // ids in the same order, the same dimension, the same ranking (ties in row order).
  const struct Case {
    const char* name;
    std::vector<Rows> batches;
  } cases[] = {
      {"no batches", {}},
      {"empty batches first", {{}, {}, {{"a", {1, 0}}}}},
      {"the first row fixes the length", {{{"a", {1, 0}}, {"b", {1, 0, 0}}}, {{"c", {1, 0, 0}}, {"d", {0, 1}}}}},
      {"a first batch of rows of another length only", {{{"a", {1, 0, 0}}}, {{"b", {1, 0}}, {"c", {1, 0, 0}}}}},
      {"a first row of length 0", {{{"z", {}}}, {{"a", {1, 0}}, {"y", {}}}}},
      {"ties across batches", {{{"a", {1, 0}}}, {{"b", {1, 0}}, {"c", {2, 0}}}, {{"d", {1, 0}}}}},
  };
  auto check = [](const char* name, const std::vector<Rows>& batches) {
    Rows all;
    VectorSet grown;
    for (const Rows& batch : batches) {
      all.insert(all.end(), batch.begin(), batch.end());
      grown = grown.extended(batch);
    }
    const VectorSet whole = VectorSet::from_rows(all);
    EXPECT_EQ(grown.ids(), whole.ids()) << name;
    EXPECT_EQ(grown.dim(), whole.dim()) << name;
    EXPECT_EQ(grown.size(), whole.size()) << name;
    for (const Vector& query : {Vector{1, 0}, Vector{0, 1}, Vector{1, 0, 0}, Vector{}}) {
      EXPECT_EQ(grown.top(query, 100), whole.top(query, 100)) << name;
    }
  };
  for (const Case& c : cases) check(c.name, c.batches);

  // Many batches of every size, whose runs are joined as they grow.
  std::vector<Rows> batches;
  for (int b = 0; b < 60; ++b) {
    Rows batch;
    for (int i = 0; i <= b % 7; ++i) {
      const auto n = static_cast<float>(b * 10 + i);
      batch.push_back({"r" + std::to_string(b) + "-" + std::to_string(i), {std::sin(n), std::cos(n)}});
    }
    batches.push_back(std::move(batch));
  }
  check("many batches", batches);
}

TEST(VectorSetTest, AnExtendedSetLeavesTheOneItGrewFrom) {
  const VectorSet first = VectorSet::from_rows({{"a", {1, 0}}, {"b", {0, 1}}});
  const VectorSet second = first.extended({{"c", {2, 0}}});
  EXPECT_EQ(first.ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first.top(Vector{1, 0}, 1), (Hits{{"a", 1.0f}}));
  EXPECT_EQ(second.ids(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(second.top(Vector{1, 0}, 1), (Hits{{"c", 2.0f}}));
}

class ClaimVectorsTest : public BookTest {
 public:
  sqlite::SqliteStorage& store() { return *store_; }
  // What a store opened afresh on the same file reads: every claim vector, in row order.
  std::vector<std::string> fresh_ids() {
    auto fresh = open_store();
    return fresh ? (*fresh->claim_vectors())->ids() : std::vector<std::string>{};
  }
  Hits fresh_top(const Vector& query) {
    auto fresh = open_store();
    return fresh ? (*fresh->claim_vectors())->top(query, 1000) : Hits{};
  }
  sb_domain::model::Page page(const std::string& title) { return store_->ensure_page("topic", title, std::nullopt).value(); }
  void add(const sb_domain::model::Page& on, std::vector<std::string> texts, std::optional<std::vector<Vector>> vectors,
           const std::string& origin = "src_a") {
    std::vector<sb_domain::model::NewClaim> claims;
    for (auto& text : texts) claims.push_back({"fact", std::move(text), {}, ""});
    auto added = store_->add_claims(on, claims, origin, vectors);
    ASSERT_TRUE(added.has_value()) << added.error().to_string();
  }
};

TEST_F(ClaimVectorsTest, TheSetKeptUpToDateIsTheSetReadAfresh) {
  // After each step the store's set, taken up write by write where it can, holds what a store
  // opened afresh reads from the file, and ranks alike; a counted write always gives a new set.
  const struct Step {
    const char* name;
    std::function<void(ClaimVectorsTest&)> run;
  } steps[] = {
      {"claims with vectors", [](ClaimVectorsTest& t) { t.add(t.page("One"), {"a", "b"}, std::vector<Vector>{{1, 0}, {0, 1}}); }},
      {"claims without vectors", [](ClaimVectorsTest& t) { t.add(t.page("One"), {"c", "d"}, std::nullopt); }},
      {"fewer vectors than claims, one of another length",
       [](ClaimVectorsTest& t) { t.add(t.page("Two"), {"e", "f", "g"}, std::vector<Vector>{{1, 1}, {1, 0, 0}}); }},
      {"duplicates only", [](ClaimVectorsTest& t) { t.add(t.page("One"), {"A", "b"}, std::vector<Vector>{{5, 5}, {5, 5}}); }},
      {"a page deleted", [](ClaimVectorsTest& t) { ASSERT_TRUE(t.store().delete_page(t.page("Two").id).has_value()); }},
      {"claims after the deletion", [](ClaimVectorsTest& t) { t.add(t.page("Three"), {"h"}, std::vector<Vector>{{2, 0}}); }},
      {"pages merged", [](ClaimVectorsTest& t) { ASSERT_TRUE(t.store().merge(t.page("Three").id, t.page("One").id).has_value()); }},
      {"an origin removed", [](ClaimVectorsTest& t) {
         t.add(t.page("Four"), {"i", "j"}, std::vector<Vector>{{0, 3}, {3, 0}}, "src_b");
         (void)t.store().claim_vectors();
         ASSERT_TRUE(t.store().remove_origin("src_a").has_value());
       }},
      {"a page deleted and claims added before a search", [](ClaimVectorsTest& t) {
         t.add(t.page("Five"), {"l"}, std::vector<Vector>{{4, 4}}, "src_b");
         ASSERT_TRUE(t.store().delete_page(t.page("Five").id).has_value());
         t.add(t.page("Six"), {"m"}, std::vector<Vector>{{0, 4}}, "src_b");
       }},
      {"claims on a page that is left", [](ClaimVectorsTest& t) { t.add(t.page("Four"), {"k"}, std::vector<Vector>{{1, 2}}, "src_b"); }},
  };
  // An empty set is held before the first write, so that every add can be taken up.
  auto before = store_->claim_vectors().value();
  EXPECT_EQ(before->size(), 0u);
  for (const Step& step : steps) {
    step.run(*this);
    if (HasFatalFailure()) return;
    const auto now = store_->claim_vectors().value();
    EXPECT_NE(now, before) << step.name;
    EXPECT_EQ(now->ids(), fresh_ids()) << step.name;
    for (const Vector& query : {Vector{1, 0}, Vector{0, 1}, Vector{1, 1}}) {
      EXPECT_EQ(now->top(query, 1000), fresh_top(query)) << step.name;
    }
    EXPECT_EQ(store_->claim_vectors().value(), now) << step.name << ": no write, the same set";
    before = now;
  }
}

TEST_F(ClaimVectorsTest, WritersBesideSearchersLeaveTheSetReadAfresh) {
  const auto on = page("Busy");
  std::atomic<bool> done{false};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 4; ++t) {
    searchers.push_back(orvex_thread::start("searcher", [&] {
      do {
        (void)store_->claim_vectors();
      } while (!done.load());
    }));
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.push_back(orvex_thread::start("writer", [&, w] {
      for (int i = 0; i < 40; ++i) {
        const auto n = static_cast<float>(w * 100 + i);
        const std::string text = "claim " + std::to_string(w) + "-" + std::to_string(i);
        std::vector<sb_domain::model::NewClaim> claims{{"fact", text, {}, ""}};
        (void)store_->add_claims(on, claims, "src_a", std::vector<Vector>{{std::sin(n), std::cos(n)}});
      }
    }));
  }
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : searchers) t.join();
  EXPECT_EQ(store_->claim_vectors().value()->size(), 120u);
  EXPECT_EQ(store_->claim_vectors().value()->ids(), fresh_ids());
  EXPECT_EQ(store_->claim_vectors().value()->top(Vector{1, 0}, 1000), fresh_top(Vector{1, 0}));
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
