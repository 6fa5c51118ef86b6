// The book database against bare orvex_sqlite doing the same work in the same run, vector search
// against a bare loop, and the text helpers on a long title.
// Goals: replace_chunks of 1,000 chunks with 384-float vectors ≤ 1.3× the bare inserts in one
// transaction; chunk_fts over 10,000 chunks p99 ≤ 1.2× the bare MATCH; VectorSet::top k=40 over
// 10,000 × 384 ≤ 1.5× dot products and std::partial_sort, p99 < 5 ms; chunk_vectors rebuild of
// 10,000 × 384 ≤ 1.5× reading the rows bare; slugify, norm and fts_query of a 200-character
// title < 5 µs each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "bench/sourcebook_bench.h"
#include "libs/platform/sqlite/sqlite.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-store/sqlite.h"

namespace {

namespace fs = std::filesystem;
using orvex_bench::sourcebook::bare_connection;
using orvex_bench::sourcebook::Folder;
using sb_domain::model::Chunk;
using sb_store::vectors::Vector;

constexpr std::size_t kDim = 384;


const std::vector<std::string>& words() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> w;
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
      std::string word;
      const int len = 3 + static_cast<int>(rng() % 7);
      for (int j = 0; j < len; ++j) word += static_cast<char>('a' + rng() % 26);
      w.push_back(word);
    }
    return w;
  }();
  return list;
}

std::vector<Chunk> make_chunks(const std::string& source_id, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Chunk> chunks;
  chunks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Chunk c;
    c.id = source_id + ":" + std::to_string(i);
    c.source_id = source_id;
    c.seq = static_cast<std::int64_t>(i);
    for (int w = 0; w < 120; ++w) {
      if (w > 0) c.text += ' ';
      c.text += words()[rng() % words().size()];
    }
    c.heading = words()[rng() % words().size()];
    c.locator.push_back("section", orvex_json::Value(c.heading));
    chunks.push_back(std::move(c));
  }
  return chunks;
}

std::vector<Vector> make_vectors(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Vector> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(orvex_bench::sourcebook::unit_vector(rng, kDim));
  return out;
}

// A book with one ready source holding `n` chunks with vectors; and a bare connection to the same file.
struct Book {
  Folder folder;
  std::shared_ptr<sb_store::sqlite::SqliteStorage> store;
  std::string source_id;
  orvex_sqlite::Connection bare;


  explicit Book(std::size_t n)
      : store(*sb_store::sqlite::SqliteStorage::open(folder.path / "sourcebook.db")),
        source_id(store->add_source(sb_domain::model::Kind::Web, "Doc", "o", {})->id),
        bare(bare_connection(folder.path / "sourcebook.db")) {
    if (n > 0) (void)store->replace_chunks(source_id, make_chunks(source_id, n, 1), make_vectors(n, 2));
    sb_store::SourceUpdate ready;
    ready.status = "ready";
    (void)store->update_source(source_id, ready);
  }
};

// The same delete and inserts as replace_chunks, by hand in one immediate transaction.
void bare_replace(orvex_sqlite::Connection& conn, const std::string& source_id, const std::vector<Chunk>& chunks,
                  const std::vector<Vector>& vectors) {
  (void)orvex_sqlite::in_immediate_transaction(conn, [&](orvex_sqlite::Connection& c) -> orvex_sqlite::Result<void> {
    (void)c.exec_cached("DELETE FROM chunks WHERE source_id = ?1", source_id);
    auto insert = c.prepare_cached(
        "INSERT INTO chunks (id, source_id, seq, text, heading, locator, embedding) VALUES (?1,?2,?3,?4,?5,?6,?7)");
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      orvex_sqlite::Blob blob(vectors[i].size() * 4);
      std::memcpy(blob.data(), vectors[i].data(), blob.size());
      auto done = (*insert)->execute(chunks[i].id, chunks[i].source_id, chunks[i].seq, chunks[i].text,
                                     chunks[i].heading, orvex_json::to_json(chunks[i].locator), blob);
      if (!done) return std::unexpected(done.error());
    }
    return {};
  });
}

void BM_ReplaceChunks(benchmark::State& state) {
  Book book(0);
  const auto chunks = make_chunks(book.source_id, 1000, 3);
  const auto vectors = make_vectors(1000, 4);
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { (void)book.store->replace_chunks(book.source_id, chunks, vectors); }, peer,
        [&] { bare_replace(book.bare, book.source_id, chunks, vectors); });
  }
  orvex_bench::report_pair_ms(state, ours, "bare_", peer);
}
BENCHMARK(BM_ReplaceChunks)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ChunkFts(benchmark::State& state) {
  Book book(10000);
  std::mt19937 rng(5);
  std::vector<std::string> queries;
  for (int i = 0; i < 64; ++i) {
    queries.push_back(sb_domain::text::fts_query(words()[rng() % words().size()] + " " + words()[rng() % words().size()] +
                                                 " " + words()[rng() % words().size()]));
  }
  std::size_t at = 0;
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string& q = queries[at++ % queries.size()];
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(book.store->chunk_fts(q, 40)); }, peer,
        [&] {
          std::vector<std::pair<std::string, double>> hits;
          auto stmt = book.bare.prepare_cached(
              "SELECT c.id, bm25(chunks_fts, 1.0, 0.5) AS score FROM chunks_fts JOIN chunks c ON c.rowid = "
              "chunks_fts.rowid WHERE chunks_fts MATCH ?1 ORDER BY score LIMIT ?2");
          (void)(*stmt)->for_each(
              [&](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<void> {
                hits.emplace_back(*row.get<std::string>(0), -*row.get<double>(1));
                return {};
              },
              q, std::int64_t{40});
          benchmark::DoNotOptimize(hits);
        });
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, peer);
}
BENCHMARK(BM_ChunkFts)->Unit(benchmark::kMillisecond)->Iterations(2000);

void BM_VectorTop(benchmark::State& state) {
  std::vector<std::pair<std::string, Vector>> rows;
  const auto vectors = make_vectors(10000, 6);
  for (std::size_t i = 0; i < vectors.size(); ++i) rows.emplace_back("src_x:" + std::to_string(i), vectors[i]);
  const auto set = sb_store::vectors::VectorSet::from_rows(rows);
  std::vector<float> flat;
  for (const auto& v : vectors) flat.insert(flat.end(), v.begin(), v.end());
  const auto queries = make_vectors(32, 7);
  std::size_t at = 0;
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    const Vector& q = queries[at++ % queries.size()];
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(set.top(q, 40)); }, peer,
        [&] {
          std::vector<std::pair<float, std::size_t>> scored(10000);
          for (std::size_t i = 0; i < 10000; ++i) {
            float s = 0;
            for (std::size_t j = 0; j < kDim; ++j) s += flat[i * kDim + j] * q[j];
            scored[i] = {s, i};
          }
          std::partial_sort(scored.begin(), scored.begin() + 40, scored.end(),
                            [](const auto& a, const auto& b) { return a.first > b.first; });
          std::vector<std::pair<std::string, float>> hits;
          for (std::size_t i = 0; i < 40; ++i) hits.emplace_back(rows[scored[i].second].first, scored[i].first);
          benchmark::DoNotOptimize(hits);
        });
  }
  orvex_bench::report_pair_ms(state, ours, "bare_", peer);
}
BENCHMARK(BM_VectorTop)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ChunkVectorsRebuild(benchmark::State& state) {
  Book book(10000);
  sb_store::SourceUpdate ready;
  ready.status = "ready";
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    (void)book.store->update_source(book.source_id, ready);  // a counted write: the next call rebuilds
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(book.store->chunk_vectors()); }, peer,
        [&] {
          std::vector<std::pair<std::string, orvex_sqlite::Blob>> rows;
          auto stmt = book.bare.prepare_cached(
              "SELECT c.id, c.embedding FROM chunks c JOIN sources s ON s.id = c.source_id "
              "WHERE c.embedding IS NOT NULL AND s.status = 'ready'");
          (void)(*stmt)->for_each([&](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<void> {
            rows.emplace_back(*row.get<std::string>(0), *row.get<orvex_sqlite::Blob>(1));
            return {};
          });
          benchmark::DoNotOptimize(rows);
        });
  }
  orvex_bench::report_pair_ms(state, ours, "bare_", peer);
}
BENCHMARK(BM_ChunkVectorsRebuild)->Unit(benchmark::kMillisecond)->Iterations(40);

const std::string& long_title() {
  static const std::string title = [] {
    std::string t = "Über die Größe: ";
    std::size_t i = 0;
    while (t.size() < 200) t += (i++ % 3 == 0 ? "Résumé " : "The Quick-Brown Fox, ");
    return t.substr(0, 200);
  }();
  return title;
}

template <class F>
void per_call_ns(benchmark::State& state, F&& f) {
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f(long_title()));
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p50_ns"] = orvex_bench::percentile(ns, 50);
  state.counters["p99_ns"] = orvex_bench::percentile(ns, 99);
}

void BM_Slugify(benchmark::State& state) { per_call_ns(state, sb_domain::text::slugify); }
void BM_Norm(benchmark::State& state) { per_call_ns(state, sb_domain::text::norm); }
void BM_FtsQuery(benchmark::State& state) { per_call_ns(state, sb_domain::text::fts_query); }
BENCHMARK(BM_Slugify);
BENCHMARK(BM_Norm);
BENCHMARK(BM_FtsQuery);

}  // namespace
