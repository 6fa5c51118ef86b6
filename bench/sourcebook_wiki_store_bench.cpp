// The wiki store against bare orvex_sqlite doing the same work in the same run, chunking a long
// book, and the hash embedder against its own floor.
// Goals: add_claims of 30 claims with vectors on a page of 200 claims ≤ 1.5× the same inserts
// (claims and full-text rows) done bare; claim_fts over 50,000 claims p99 ≤ 1.2× the bare query;
// pages of a wiki of 5,000 pages and 50,000 claims ≤ 1.2× the same SELECT done bare, p99 < 50 ms;
// chunk_blocks of a 300-page book (about 3,000 blocks) < 20 ms; hash embedding of a
// 1,600-character passage ≤ 1.5× one SHA-256 per word plus lower-casing the text, p99 < 50 µs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/percentile.h"
#include "bench/sourcebook_bench.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/sqlite/sqlite.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/chunking.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-embed/hash.h"
#include "libs/sourcebook/sb-store/sqlite.h"

namespace {

namespace fs = std::filesystem;
using orvex_bench::sourcebook::bare_connection;
using orvex_bench::sourcebook::Folder;
using orvex_bench::sourcebook::unit_vector;
using sb_domain::model::NewClaim;
using sb_domain::model::Page;


std::string sentence(std::mt19937& rng, int words) {
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> w;
    std::mt19937 r(3);
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      for (int j = 0, n = 3 + static_cast<int>(r() % 7); j < n; ++j) word += static_cast<char>('a' + r() % 26);
      w.push_back(word);
    }
    return w;
  }();
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i > 0) out += ' ';
    out += pool[rng() % pool.size()];
  }
  return out;
}

std::vector<NewClaim> new_claims(std::mt19937& rng, int n) {
  std::vector<NewClaim> out;
  for (int i = 0; i < n; ++i) out.push_back(NewClaim{"fact", sentence(rng, 14), {"src_a:1"}, "Intro"});
  return out;
}


void BM_AddClaims(benchmark::State& state) {
  Folder folder;
  const auto db = folder.path / "sourcebook.db";
  auto store = *sb_store::sqlite::SqliteStorage::open(db);
  auto bare = bare_connection(db);
  std::mt19937 rng(1);
  const Page ours_page = *store->ensure_page("topic", "Ours", std::nullopt);
  const Page bare_page = *store->ensure_page("topic", "Bare", std::nullopt);
  (void)store->add_claims(ours_page, new_claims(rng, 200), "src_a", std::nullopt);
  (void)store->add_claims(bare_page, new_claims(rng, 200), "src_a", std::nullopt);
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    const auto claims = new_claims(rng, 30);
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < 30; ++i) vectors.push_back(unit_vector(rng));
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(store->add_claims(ours_page, claims, "src_b", vectors)); }, peer,
        [&] {
          (void)orvex_sqlite::in_immediate_transaction(bare, [&](orvex_sqlite::Connection& c) -> orvex_sqlite::Result<void> {
            for (std::size_t i = 0; i < claims.size(); ++i) {
              auto blob = sb_store::sqlite::vector_blob(vectors[i]);
              (void)c.exec_cached(
                  "INSERT INTO claims (id, page_id, ord, kind, text, cites, origin, section, created_at, embedding) "
                  "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                  "cl_" + sb_domain::random_hex(12), bare_page.id, static_cast<std::int64_t>(200 + i), claims[i].kind,
                  claims[i].text, orvex_json::to_json(claims[i].cites), "src_b", claims[i].section, sb_domain::now(),
                  blob);
              (void)c.exec_cached("INSERT INTO claims_fts (rowid, text, title) VALUES (?1,?2,?3)", c.last_insert_rowid(),
                                  claims[i].text, bare_page.title);
            }
            return {};
          });
        });
    // Back to 200 claims on each page, outside the timed arms.
    (void)bare.execute_batch(
        "DELETE FROM claims_fts WHERE rowid IN (SELECT rowid FROM claims WHERE origin = 'src_b');"
        "DELETE FROM claims WHERE origin = 'src_b';");
  }
  orvex_bench::report_pair_ms(state, ours, "bare_", peer);
}
BENCHMARK(BM_AddClaims)->Unit(benchmark::kMillisecond)->Iterations(200);

// A wiki of `pages` topic pages holding `claims` claims between them.
struct Wiki {
  Folder folder;
  std::shared_ptr<sb_store::sqlite::SqliteStorage> store;
  orvex_sqlite::Connection bare;
  Wiki(int pages, int claims)
      : store(*sb_store::sqlite::SqliteStorage::open(folder.path / "sourcebook.db")),
        bare(bare_connection(folder.path / "sourcebook.db")) {
    std::mt19937 rng(2);
    const int per_page = claims / pages;
    for (int p = 0; p < pages; ++p) {
      const Page page = *store->ensure_page("topic", "Subject " + std::to_string(p) + " " + sentence(rng, 2), std::nullopt);
      (void)store->add_claims(page, new_claims(rng, per_page), "src_" + std::to_string(p % 40), std::nullopt);
    }
  }
};

void BM_ClaimFts(benchmark::State& state) {
  Wiki wiki(5000, 50000);
  std::mt19937 rng(4);
  std::vector<std::string> queries;
  for (int i = 0; i < 64; ++i) queries.push_back(sb_domain::text::fts_query(sentence(rng, 3)));
  std::size_t at = 0;
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string& q = queries[at++ % queries.size()];
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(wiki.store->claim_fts(q, 40)); }, peer,
        [&] {
          benchmark::DoNotOptimize(orvex_bench::sourcebook::bare_ids(
              wiki.bare,
              "SELECT c.id FROM claims_fts f JOIN claims c ON c.rowid = f.rowid WHERE claims_fts MATCH ?1 "
              "ORDER BY bm25(claims_fts, 1.0, 2.0) LIMIT ?2",
              q, 40));
        });
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, peer);
}
BENCHMARK(BM_ClaimFts)->Unit(benchmark::kMillisecond)->Iterations(1000);

void BM_Pages(benchmark::State& state) {
  Wiki wiki(5000, 50000);
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(wiki.store->pages()); }, peer,
        [&] {
          struct Row {
            std::string id, kind, title, summary;
            std::optional<std::string> origin;
            std::string created_at, updated_at;
            std::optional<std::string> parent;
            std::int64_t n;
            std::optional<std::string> srcs;
          };
          std::vector<Row> rows;
          auto stmt = wiki.bare.prepare_cached(
              "SELECT p.*, COUNT(c.id) AS n, GROUP_CONCAT(DISTINCT c.origin) AS srcs FROM pages p "
              "LEFT JOIN claims c ON c.page_id = p.id GROUP BY p.id ORDER BY p.kind, sb_lower(p.title)");
          (void)(*stmt)->for_each([&](const orvex_sqlite::Statement& r) -> orvex_sqlite::Result<void> {
            rows.push_back(Row{*r.get<std::string>(0), *r.get<std::string>(1), *r.get<std::string>(2),
                               *r.get<std::string>(3), *r.get<std::optional<std::string>>(4), *r.get<std::string>(5),
                               *r.get<std::string>(6), *r.get<std::optional<std::string>>(8), *r.get<std::int64_t>(9),
                               *r.get<std::optional<std::string>>(10)});
            return {};
          });
          benchmark::DoNotOptimize(rows);
        });
  }
  orvex_bench::report_pair_ms(state, ours, "bare_", peer);
}
BENCHMARK(BM_Pages)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ChunkBlocks(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<sb_domain::model::Block> blocks;
  for (int page = 1; page <= 300; ++page) {
    for (int b = 0; b < 10; ++b) {
      sb_domain::model::Block block;
      block.text = sentence(rng, 40 + static_cast<int>(rng() % 80)) + ".";
      block.locator.push_back("page", orvex_json::Value(page));
      blocks.push_back(std::move(block));
    }
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sb_domain::chunking::chunk_blocks("src_a", sb_domain::model::Kind::Pdf, blocks));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  orvex_bench::report_ms(state, "", ms);
}
BENCHMARK(BM_ChunkBlocks)->Unit(benchmark::kMillisecond);

const std::string& passage() {
  static const std::string text = [] {
    std::mt19937 rng(6);
    std::string p;
    while (p.size() < 1700) p += sentence(rng, 10) + ", Größe " + sentence(rng, 4) + ". ";
    return p.substr(0, orvex_json::utf8_prefix_bytes(p, 1600));
  }();
  return text;
}

void BM_HashEmbedding(benchmark::State& state) {
  const sb_embed::hash::HashEmbedder embedder;
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(embedder.embed_one(passage()));
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p50_ns"] = orvex_bench::percentile(ns, 50);
  state.counters["p99_ns"] = orvex_bench::percentile(ns, 99);
}
BENCHMARK(BM_HashEmbedding);

// Against its floor: lower-casing the text and one SHA-256 per word of it.
void BM_HashEmbeddingOverFloor(benchmark::State& state) {
  const sb_embed::hash::HashEmbedder embedder;
  state.counters["ratio"] = orvex_bench::paired_ratio(
      state, [&] { benchmark::DoNotOptimize(embedder.embed_one(passage())); },
      [&] {
        const std::string lowered = orvex_text::lower(passage());
        for (std::string_view word : orvex_text::words(lowered)) benchmark::DoNotOptimize(orvex_hash::sha256_bytes(word));
      });
}
BENCHMARK(BM_HashEmbeddingOverFloor);

}  // namespace
