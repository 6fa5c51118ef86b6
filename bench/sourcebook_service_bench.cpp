// The library and the book chat against the work they rest on, in the same run.
// Goals: Context::opening over a 10,000-passage book with a 2,000-page wiki (run with 200 and
// 20,000 pages too), p99 ≤ 1.5× the page search it runs timed alone, and < 100 ms;
// Library::books with 50 open books ≤ 1.2× the 50 `sources` reads alone (run with 5 and 500 books
// too, to show how it grows); run_tool "read_passages" of 4 numbered passages < 200 µs;
// Book::upload of a 100 MB PDF, the reading aside, ≤ 1.2× one write_file_atomic of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "bench/sourcebook_bench.h"
#include "libs/testing/process_engine.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-chat/context.h"
#include "libs/sourcebook/sb-chat/tools.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-ingest/http_client.h"
#include "libs/sourcebook/sb-service/library.h"
#include "libs/testing/fake_sb_llm.h"

namespace {

using orvex_bench::sourcebook::words;

using orvex_bench::sourcebook::Folder;
namespace model = sb_domain::model;

orvex_engine::Engine& engine() { return orvex_testing::process_engine(2); }

struct Library {
  Folder folder;
  std::shared_ptr<sb_embed::Embedder> embedder = *sb_embed::make_embedder("hash", folder.path / "models");
  std::shared_ptr<sb_service::library::Library> library;
  Library() {
    engine();
    ::setenv("ORVEX_PDF_READER", "/bin/false", 1);  // the reading aside: it fails at once
    sb_service::config::Settings settings;
    settings.folder = folder.path;
    library = *sb_service::library::Library::open(settings, std::make_shared<orvex_testing::FakeSbLlm>(), embedder,
                                                  sb_ingest::http_client::HttpFetcher::create(nullptr));
  }
};

// A book of 100 sources of 100 passages and a wiki of `pages` pages of 5 claims each.
void fill(const std::shared_ptr<sb_service::book::Book>& book, const std::shared_ptr<sb_embed::Embedder>& embedder,
          int pages) {
  std::mt19937 rng(11);
  const auto& store = book->store();
  std::vector<std::string> chunk_ids;
  for (int s = 0; s < 100; ++s) {
    auto source = *store->add_source(model::Kind::Web, "Source " + std::to_string(s), "https://example.org/" + std::to_string(s), {});
    std::vector<model::Chunk> chunks;
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i) {
      model::Chunk c;
      c.id = source.id + ":" + std::to_string(i);
      c.source_id = source.id;
      c.seq = i;
      c.text = words(rng, 60);
      texts.push_back(c.text);
      chunk_ids.push_back(c.id);
      chunks.push_back(std::move(c));
    }
    (void)store->replace_chunks(source.id, chunks, *embedder->embed(texts));
    sb_store::SourceUpdate ready;
    ready.status = "ready";
    ready.wiki_status = "ready";
    (void)store->update_source(source.id, ready);
  }
  for (int p = 0; p < pages; ++p) {
    auto page = *store->ensure_page("topic", "Subject " + std::to_string(p) + " " + words(rng, 2), std::nullopt);
    std::vector<model::NewClaim> items;
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
      items.push_back({"fact", words(rng, 14), {chunk_ids[rng() % chunk_ids.size()]}, ""});
      texts.push_back(page.title + ": " + items.back().text);
    }
    (void)store->add_claims(page, items, "src", *embedder->embed(texts));
  }
}

void BM_Opening(benchmark::State& state) {
  Library lib;
  auto book = *lib.library->get("my-sourcebook");
  fill(book, lib.embedder, static_cast<int>(state.range(0)));
  std::mt19937 rng(3);
  {
    // Untimed: the first search loads the book's vectors, which neither side should pay.
    sb_chat::context::Context context({book->shelf()});
    benchmark::DoNotOptimize(context.opening(words(rng, 6)));
  }
  std::vector<double> ours, bare;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string question = words(rng, 6);
    orvex_bench::time_alternating_ms(
        ours_first, ours,
        [&] {
          sb_chat::context::Context context({book->shelf()});
          benchmark::DoNotOptimize(context.opening(question));
        },
        bare, [&] { benchmark::DoNotOptimize(book->wiki()->search(question, 12, std::nullopt)); });
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, bare);
  // Where the rest goes: the reads the opening makes besides its search.
  auto timed = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  state.counters["pages_ms"] = timed([&] { benchmark::DoNotOptimize(book->store()->pages()); });
  state.counters["sources_ms"] = timed([&] { benchmark::DoNotOptimize(book->store()->sources()); });
}
// The goal's wiki of 2,000 pages, and a tenth and ten times of it, to show how the opening grows.
BENCHMARK(BM_Opening)->Unit(benchmark::kMillisecond)->Iterations(100)->Arg(200)->Arg(2000)->Arg(20000);

void BM_Books(benchmark::State& state) {
  Library lib;
  for (int b = 1; b < state.range(0); ++b) (void)lib.library->create("Book " + std::to_string(b));
  std::vector<std::shared_ptr<sb_service::book::Book>> books;
  for (const auto& info : lib.library->books().value()) books.push_back(*lib.library->get(*info.string_at("id")));
  std::vector<double> ours, bare;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(lib.library->books()); }, bare,
        [&] {
          for (const auto& book : books) benchmark::DoNotOptimize(book->store()->sources());
        });
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, bare);
  state.counters["books"] = static_cast<double>(books.size());
  state.counters["per_book_us"] = orvex_bench::percentile(ours, 50) * 1000 / static_cast<double>(books.size());
  // Where the rest goes: the listing of the manifests the books are found by.
  std::vector<double> listing;
  for (int i = 0; i < 200; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(lib.library->manifests());
    listing.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["manifests_p50_ms"] = orvex_bench::percentile(listing, 50);
  // And the kept source lists alone: each asks its book's database whether anything changed
  // since it was read, one read transaction of SQLite per book.
  std::vector<double> kept;
  std::vector<sb_chat::context::Shelf> shelves;
  for (const auto& book : books) shelves.push_back(book->shelf());
  for (int i = 0; i < 200; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& shelf : shelves) {
      if (shelf.listings) benchmark::DoNotOptimize(shelf.listings->sources());
    }
    kept.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["kept_lists_p50_ms"] = orvex_bench::percentile(kept, 50);
}
BENCHMARK(BM_Books)->Unit(benchmark::kMillisecond)->Iterations(200)->Arg(5)->Arg(50)->Arg(500);

void BM_ReadPassages(benchmark::State& state) {
  Library lib;
  auto book = *lib.library->get("my-sourcebook");
  std::mt19937 rng(5);
  auto source = *book->store()->add_source(model::Kind::Web, "S", "https://example.org/s", {});
  sb_chat::context::Context context({book->shelf()});
  for (int i = 0; i < 10; ++i) {
    model::Chunk c;
    c.id = source.id + ":" + std::to_string(i);
    c.source_id = source.id;
    c.seq = i;
    c.text = words(rng, 120);
    context.passages().add(c, source, 0);
  }
  const orvex_json::Value arguments = *orvex_json::read(R"({"passages":[1, 4, 7, 9]})");
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sb_chat::tools::run_tool("read_passages", arguments, context));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p50_us"] = orvex_bench::percentile(us, 50);
  state.counters["p99_us"] = orvex_bench::percentile(us, 99);
}
BENCHMARK(BM_ReadPassages)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_Upload(benchmark::State& state) {
  Library lib;
  auto book = *lib.library->get("my-sourcebook");
  std::string bytes(100u * 1024 * 1024, 'x');
  bytes.replace(0, 5, "%PDF-");
  const auto plain = lib.folder.path / "plain.pdf";
  std::vector<double> ours, bare;
  bool ours_first = true;
  for (auto _ : state) {
    std::vector<sb_service::book::Upload> prepared = {{"big.pdf", bytes}};  // copied before the clock runs
    orvex_bench::time_alternating_ms(
        ours_first, ours,
        [&] {
          auto added = book->upload(std::move(prepared));
          benchmark::DoNotOptimize(added);
        },
        bare, [&] { benchmark::DoNotOptimize(orvex_fs::write_file_atomic(plain, bytes)); });
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, bare);
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
