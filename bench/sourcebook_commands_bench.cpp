// The `sourcebook` commands as clients reach them, and the library's start.
//
// Over the command port: the real command server in front of a host that serves "system.ping"
// and the `sourcebook` names through the memory engine's entry, on a library whose one book holds
// 10,000 passages and 500 wiki pages. Each iteration one HTTP POST /command on a new connection;
// beside it, in the same run, the book store's own call plus one "system.ping" over the same port.
//   sourcebook.search (one book): p99 ≤ 1.5× Book::wiki_search alone plus the ping;
//   sourcebook.lookup (the chosen book, a warm tool set): p99 ≤ 1.3× Context::opening plus the ping.
// Start-up with 20 books of 1,000 passages each: opening the library (what the boot does) against
// Sourcebook::create and resume alone on the same folder, ≤ 1.3×, reported beside a start with
// no books. `tagged` merging 3 × 25 hits: < 50 µs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/sourcebook_bench.h"
#include "libs/testing/process_engine.h"
#include "desktop/memory-engine/sourcebook_serve.h"
#include "desktop/shell/server/server.h"
#include "libs/ai/memory-host/sourcebooks.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/port_client.h"
#include "libs/testing/no_stage_models.h"

namespace {

namespace hosted = memory_host::sourcebooks;
namespace model = sb_domain::model;
using Clock = std::chrono::steady_clock;
using orvex_bench::sourcebook::Folder;
using orvex_bench::sourcebook::words;

constexpr std::string_view kToken = "bench-token-sourcebook-0123456789abc";


orvex_engine::Engine& engine() { return orvex_testing::process_engine(4); }

std::expected<std::shared_ptr<hosted::Library>, std::string> open_library(const Folder& folder) {
  auto options = hosted::LibraryOptions::create("lane:fast", "orvex-chat.json").with_embedder("hash");
  return hosted::Library::open_with(folder.path, std::make_shared<orvex_testing::NoStageModels>(), std::move(options),
                                    sb_ingest::http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>()));
}

// `sources` ready sources of `per` passages each, and `pages` wiki pages of ten claims, stored
// straight into the book.
void fill(const std::shared_ptr<sb_service::book::Book>& book, const sb_embed::Embedder& embedder, int sources,
          int per, int pages, std::mt19937& rng) {
  book->ingestor()->stop();
  const std::vector<std::string> first =
      orvex_bench::sourcebook::add_ready_passages(*book->store(), embedder, sources, per, rng);
  if (pages > 0) orvex_bench::sourcebook::add_wiki_pages(*book->store(), embedder, pages, pages * 10, first, rng);
}

// The library of one big book behind the real server, for the whole run.
struct Served {
  Folder folder;
  std::shared_ptr<hosted::Library> library;
  std::shared_ptr<sb_service::book::Book> book;
  std::optional<orvex_desktop::ws::Listener> listener;
  orvex_engine::JoinHandle<void> loop;

  Served() {
    engine();
    auto opened = open_library(folder);
    if (!opened) throw std::runtime_error(opened.error());
    library = *opened;
    book = *library->runtime()->book("my-sourcebook");
    std::mt19937 rng(5);
    fill(book, *library->runtime()->service().embedder, 100, 100, 500, rng);
    const std::vector<std::string> ids = {"my-sourcebook"};
    (void)library->choose(ids);
    auto host = orvex_testing::FakeHost::make();
    host->set_dispatch([library = library](orvex_wm_types::caller::Caller, std::string name,
                                           orvex_json::Value args) -> orvex_engine::Task<orvex_host::host::DispatchResult> {
      return [](std::shared_ptr<hosted::Library> library, std::string name,
                orvex_json::Value args) -> orvex_engine::Task<orvex_host::host::DispatchResult> {
        if (name == "system.ping") co_return orvex_json::Value(orvex_json::Object{{"pong", true}});
        const orvex_memory_engine::wires::Ctx ctx{orvex_memory_engine::wires::Person{}, true, false};
        co_return co_await orvex_memory_engine::sourcebooks::serve_with(std::move(library), std::move(args), ctx,
                                                                        "external", std::move(name));
      }(library, std::move(name), std::move(args));
    });
    listener.emplace(*orvex_desktop::ws::bind(engine(), 0));
    loop = orvex_engine::spawn(engine(), orvex_desktop::ws::accept_connections(*listener, std::string(kToken),
                                                                               orvex_desktop::ws::Env{host, {}, {}}));
  }
};

Served& served() {
  static Served* instance = new Served();  // lives to the end of the run
  return *instance;
}

std::string request(std::string_view cmd, const orvex_json::Value& args) {
  orvex_json::Object body{{"cmd", orvex_json::Value(cmd)}, {"args", args}};
  return orvex_testing::http_request("POST", "/command", orvex_json::to_string(orvex_json::Value(std::move(body))),
                                     "Bearer " + std::string(kToken));
}

bool answered(const std::string& reply) { return reply.find(R"({"ok":true,)") != std::string::npos; }

void BM_SearchOverThePort(benchmark::State& state) {
  Served& s = served();
  const std::string ping = request("system.ping", orvex_json::Object{});
  std::mt19937 rng(8);
  std::vector<double> ours, bare;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string query = words(rng, 3);
    const std::string search =
        request("sourcebook.search", orvex_json::Object{{"book", "my-sourcebook"}, {"query", orvex_json::Value(query)}});
    bool ok = true;
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { ok &= answered(orvex_testing::http_exchange(s.listener->port(), search)); }, bare,
        [&] {
          benchmark::DoNotOptimize(s.book->wiki_search(query, 8));
          ok &= answered(orvex_testing::http_exchange(s.listener->port(), ping));
        });
    if (!ok) orvex_bench::fail(state, "a command was not answered");
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, bare);
}
BENCHMARK(BM_SearchOverThePort)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_LookupOverThePort(benchmark::State& state) {
  Served& s = served();
  const std::string ping = request("system.ping", orvex_json::Object{});
  std::vector<std::string> ids = {"my-sourcebook"};
  sb_chat::context::Context bare_context(*s.library->runtime()->shelves(ids));
  std::mt19937 rng(9);
  // Warm the caller's tool set.
  (void)orvex_testing::http_exchange(s.listener->port(),
                                     request("sourcebook.lookup", orvex_json::Object{{"question", "warm up"}}));
  std::vector<double> ours, bare;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string question = words(rng, 5);
    const std::string lookup = request("sourcebook.lookup", orvex_json::Object{{"question", orvex_json::Value(question)}});
    bool ok = true;
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { ok &= answered(orvex_testing::http_exchange(s.listener->port(), lookup)); }, bare,
        [&] {
          benchmark::DoNotOptimize(bare_context.opening(question));
          ok &= answered(orvex_testing::http_exchange(s.listener->port(), ping));
        });
    if (!ok) orvex_bench::fail(state, "a command was not answered");
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, bare);
}
BENCHMARK(BM_LookupOverThePort)->Unit(benchmark::kMillisecond)->Iterations(200);

// Opening the library on a folder of `books` books against the service's own opening and resume.
void BM_Start(benchmark::State& state) {
  engine();
  const int books = static_cast<int>(state.range(0));
  Folder folder;
  {
    auto library = open_library(folder);
    if (!library) orvex_bench::fail(state, library.error());
    std::mt19937 rng(12);
    for (int b = 0; b < books; ++b) {
      const std::string id = b == 0 ? std::string("my-sourcebook") : (*library)->runtime()->create("Book " + std::to_string(b))->id;
      fill(*(*library)->runtime()->book(id), *(*library)->runtime()->service().embedder, 10, 100, 0, rng);
    }
  }
  const auto ours_start = [&] {
    auto library = open_library(folder);
    if (!library) orvex_bench::fail(state, library.error());
    benchmark::DoNotOptimize((*library)->model());
    benchmark::DoNotOptimize((*library)->runtime()->count());
  };
  const auto bare_start = [&] {
    sb_service::config::Settings settings;
    settings.folder = folder.path / "sourcebooks";
    settings.embedder = "hash";
    auto service = sb_service::Sourcebook::create(
        settings, std::make_shared<orvex_testing::FakeSbLlm>(), *sb_embed::make_embedder("hash", settings.models_dir()),
        sb_ingest::http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>()));
    if (!service) orvex_bench::fail(state, service.error().to_string());
    service->resume();
  };
  // The first opening after the books were written does once what no later one does, on either
  // side (about twice a later one's time): untimed, so that it lands on neither.
  ours_start();
  bare_start();
  std::vector<double> ours, bare;
  bool ours_first = true;
  for (auto _ : state) orvex_bench::time_alternating_ms(ours_first, ours, ours_start, bare, bare_start);
  orvex_bench::sourcebook::report_pair_p99(state, ours, bare);
}
BENCHMARK(BM_Start)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_Tagged(benchmark::State& state) {
  std::mt19937 rng(13);
  std::vector<orvex_json::Value> per_book;
  for (int b = 0; b < 3; ++b) {
    orvex_json::Array hits;
    for (int i = 0; i < 25; ++i) {
      hits.emplace_back(orvex_json::Object{{"score", orvex_json::Value(static_cast<double>(rng() % 1000) / 1000.0)},
                                          {"source", orvex_json::Value(words(rng, 3))},
                                          {"chunk", orvex_json::Value(words(rng, 40))}});
    }
    per_book.emplace_back(std::move(hits));
  }
  const std::string ids[] = {"alpha", "beta", "gamma"};
  std::vector<double> us;
  for (auto _ : state) {
    std::vector<hosted::BookHits> input;
    state.PauseTiming();
    for (int b = 0; b < 3; ++b) input.push_back({ids[b], per_book[b]});
    state.ResumeTiming();
    const auto start = Clock::now();
    auto merged = hosted::merge_tagged(std::move(input));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (merged.size() != 75) orvex_bench::fail(state, "the merge lost hits");
    benchmark::DoNotOptimize(merged);
  }
  state.counters["p50_us"] = orvex_bench::percentile(us, 50);
  state.counters["p99_us"] = orvex_bench::percentile(us, 99);
}
BENCHMARK(BM_Tagged)->Iterations(2000);

}  // namespace

