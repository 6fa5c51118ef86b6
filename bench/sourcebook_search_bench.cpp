// Passage and page search against the store's own candidate queries in the same run, the page
// view of a large page, and the summary batching of tidy with a model that answers at once.
// Goals: Searcher::passages over 10,000 passages, limit 8, p99 ≤ 1.5× chunk_fts of the same
// expression plus VectorSet::top of the same vector, and < 20 ms; Searcher::pages over 50,000
// claims, limit 6, p99 ≤ 1.5× claim_fts, VectorSet::top and claims_by_id; page_view of a page
// with 80 claims in a 5,000-page wiki p99 < 30 ms; refresh_summaries of 1,000 dirty pages
// < 200 ms beyond the store's own reads.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "bench/sourcebook_bench.h"
#include "libs/platform/engine/engine.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-store/sqlite.h"
#include "libs/sourcebook/sb-wiki/build.h"
#include "libs/sourcebook/sb-wiki/search.h"
#include "libs/sourcebook/sb-wiki/view.h"
#include "libs/testing/fake_sb_llm.h"

namespace {

using orvex_bench::sourcebook::words;

using orvex_bench::sourcebook::Folder;
namespace model = sb_domain::model;

std::shared_ptr<sb_embed::Embedder> hash_embedder(const Folder& folder) {
  return *sb_embed::make_embedder("hash", folder.path / "models");
}

// A book of `sources` ready sources with `per` passages each, with vectors.
struct Book {
  Folder folder;
  std::shared_ptr<sb_store::sqlite::SqliteStorage> store = *sb_store::sqlite::SqliteStorage::open(folder.path / "sourcebook.db");
  std::shared_ptr<sb_embed::Embedder> embedder = hash_embedder(folder);
  std::mt19937 rng{11};
  std::vector<std::string> first_chunk;

  void passages(int sources, int per) {
    first_chunk = orvex_bench::sourcebook::add_ready_passages(*store, *embedder, sources, per, rng);
  }

  // `pages` topic pages holding `claims` claims between them, each citing a first chunk.
  std::vector<model::Page> wiki(int pages, int claims) {
    return orvex_bench::sourcebook::add_wiki_pages(*store, *embedder, pages, claims, first_chunk, rng);
  }
};

void BM_Passages(benchmark::State& state) {
  Book book;
  book.passages(100, 100);
  sb_wiki::search::Searcher searcher(book.store, book.embedder);
  std::mt19937 rng(3);
  std::vector<double> ours, bare;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string query = words(rng, 4);
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(searcher.passages(query, 8, {})); }, bare,
        [&] {
          benchmark::DoNotOptimize(book.store->chunk_fts(sb_domain::text::fts_query(query), 40));
          const std::string one[] = {query};
          auto vector = book.embedder->embed(one);
          benchmark::DoNotOptimize((*book.store->chunk_vectors())->top(vector->front(), 40));
        });
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, bare);
}
BENCHMARK(BM_Passages)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_Pages(benchmark::State& state) {
  Book book;
  book.wiki(5000, 50000);
  sb_wiki::search::Searcher searcher(book.store, book.embedder);
  std::mt19937 rng(4);
  std::vector<double> ours, bare;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string query = words(rng, 4);
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(searcher.pages(query, 6, std::nullopt)); }, bare,
        [&] {
          auto ids = *book.store->claim_fts(sb_domain::text::fts_query(query), 60);
          const std::string one[] = {query};
          auto vector = book.embedder->embed(one);
          for (auto& [id, score] : (*book.store->claim_vectors())->top(vector->front(), 60)) ids.push_back(id);
          benchmark::DoNotOptimize(book.store->claims_by_id(ids));
        });
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, bare);
}
BENCHMARK(BM_Pages)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PageView(benchmark::State& state) {
  Book book;
  book.passages(40, 10);
  book.wiki(4999, 4999 * 10);
  auto big = *book.store->ensure_page("topic", "The big page", std::nullopt);
  std::vector<model::NewClaim> items;
  for (int i = 0; i < 80; ++i) {
    items.push_back({"fact", words(book.rng, 14) + " [[Subject " + std::to_string(i) + "]]",
                     {book.first_chunk[static_cast<std::size_t>(i) % book.first_chunk.size()]}, ""});
  }
  (void)book.store->add_claims(big, items, "src_1", std::nullopt);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sb_wiki::view::page_view(*book.store, big.id));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  orvex_bench::report_ms(state, "", ms);
  // Where the time goes: the store's reads of all claims (for related pages) and the link lookups.
  auto timed = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  state.counters["all_claims_ms"] = timed([&] { benchmark::DoNotOptimize(book.store->all_claims()); });
  const std::vector<std::string> linkable = {"topic", "method", "source", "answer"};
  state.counters["find_page_x80_ms"] = timed([&] {
    for (int i = 0; i < 80; ++i) benchmark::DoNotOptimize(book.store->find_page("Subject " + std::to_string(i), linkable));
  });
  // What the view reads in their place: the pages citing the page's chunks, all its links at
  // once, and the pages linking to it.
  std::vector<std::string> cited(book.first_chunk.begin(), book.first_chunk.end());
  state.counters["pages_citing_ms"] = timed([&] { benchmark::DoNotOptimize(book.store->pages_citing(cited, big.id)); });
  std::vector<std::string> targets;
  for (int i = 0; i < 80; ++i) targets.push_back("Subject " + std::to_string(i));
  state.counters["find_pages_x80_ms"] = timed([&] { benchmark::DoNotOptimize(book.store->find_pages(targets, linkable)); });
  state.counters["backlinks_ms"] = timed([&] { benchmark::DoNotOptimize(book.store->backlinks(big.title)); });
}
BENCHMARK(BM_PageView)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_RefreshBatching(benchmark::State& state) {
  Book book;
  auto pages = book.wiki(1000, 5000);
  orvex_engine::Engine engine(2);
  auto llm = std::make_shared<orvex_testing::FakeSbLlm>();
  // Answers at once and writes nothing, so every run finds the same 1,000 dirty pages.
  llm->respond_with([](const sb_llm::Request&) { return orvex_testing::FakeSbLlm::Answer(sb_llm::Reply{"{}", {}, 0, 0}); });
  auto builder = sb_wiki::build::Builder::create(book.store, book.embedder, llm, 1, nullptr);
  std::vector<double> ours, reads;
  bool ours_first = true;
  const std::vector<std::string> subjects = {"topic", "method"};
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours,
        [&] {
          sb_wiki::build::Tally tally;
          benchmark::DoNotOptimize(orvex_engine::block_on(engine, builder->refresh(subjects, tally)));
        },
        reads,
        [&] {
          auto ids = *book.store->dirty_pages(subjects);
          benchmark::DoNotOptimize(book.store->sources());
          for (const auto& id : ids) {
            benchmark::DoNotOptimize(book.store->page(id));
            benchmark::DoNotOptimize(book.store->claims(id));
          }
        });
  }
  orvex_bench::report_pair_ms(state, ours, "reads_", reads);
  state.counters["beyond_reads_p99_ms"] = orvex_bench::percentile(ours, 99) - orvex_bench::percentile(reads, 99);
}
BENCHMARK(BM_RefreshBatching)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
