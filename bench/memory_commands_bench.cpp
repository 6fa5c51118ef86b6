// The memory commands in process: `memory.searchTurns` through `wires::dispatch_on` over a live
// conversation of 1,000, 10,000 and 100,000 turns beside SQLite's FTS5 searching a table of the same turn
// texts (MATCH of the query's terms, ranked by bm25, the configured number of hits); `wiki.search`
// over 10,000 pages beside the BM25 retriever alone; `seams::recall` at 10,000 messages and 1,000
// pages beside `Memory::context_scoped` alone; and the read gate with `reader_of`. Each pair runs
// alternately in one iteration; the counters are each side's p50 and p99 and their p99 ratio. The
// turn search's first call after a fold, which indexes the turns, is timed apart ("ours_cold_ms"),
// beside building the FTS5 table ("fts5_build_ms").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/memory-engine/wires.h"
#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-host/seams.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/fake_node_store.h"
#include "libs/testing/files.h"

namespace {

namespace payload = memory_domain::dag::payload;
namespace wires = orvex_memory_engine::wires;
using memory_domain::models::Speaker;
using memory_service::memory::Memory;

constexpr const char* kPlaces[] = {"river", "harbour", "orchard", "market", "ferry", "bakery", "chapel", "meadow"};
constexpr const char* kPeople[] = {"Ann", "Bo", "Mira", "Tessa", "Jon", "Ivo", "Lena", "Pim"};

std::string user_text(std::uint64_t i) {
  return "we walked to the " + std::string(kPlaces[i % 8]) + " with " + kPeople[(i / 8) % 8] + " on day " +
         std::to_string(i);
}
std::string reply_text(std::uint64_t i) { return "that sounds lovely, how was the " + std::string(kPlaces[(i + 3) % 8]); }

// A memory whose ledger holds one live conversation of `turns` turns (a user message and a reply
// each) and `pages` topic pages with a claim each, loaded from its folder; and the runtime-free
// engine the read commands need.
struct World {
  orvex_testing::TempDir dir{"orvex-memory-commands-bench"};
  orvex_engine::Engine engine{2, 2};
  std::string conversation;
  std::shared_ptr<Memory> memory;
  orvex_memory_engine::Engine handles;
  std::uint64_t turns = 0;

  World(std::uint64_t turns_, std::uint64_t pages) : turns(turns_) {
    memory_domain::shared::SharedState state;
    auto nodes = std::make_shared<orvex_testing::FakeNodeStore>();
    orvex_clock::ManualClock clock{orvex_clock::WallTime(std::chrono::milliseconds(1714557600000))};
    auto meta = memory_domain::memory::MemoryMeta::create("m", "m", memory_domain::config::MemoryConfig::entity_wiki());
    meta.config.model_access = memory_domain::config::ModelAccess::Unconfigured;
    auto ledger = memory_domain::dag::ledger::Ledger::create(state, nodes, "bench", {}, clock);
    (void)ledger->commit(payload::Genesis{meta.name, meta.config});
    (void)ledger->commit(payload::ConversationStarted{"Talk", "live", {}, {}});
    conversation = state.read([](const auto& s) { return s.conversations.back().id; });
    if (pages > 0) {
      payload::Promotion edit;
      for (std::uint64_t p = 0; p < pages; ++p) {
        memory_domain::models::WikiOp page;
        page.op = memory_domain::models::WikiOpType::CreatePage;
        page.page_slug = "topics/topic-" + std::to_string(p);
        page.title = "Topic " + std::to_string(p) + " " + kPlaces[p % 8];
        page.summary = "about the " + std::string(kPlaces[p % 8]) + " and " + kPeople[(p / 8) % 8];
        memory_domain::models::WikiOp claim;
        claim.op = memory_domain::models::WikiOpType::AddClaim;
        claim.page_slug = page.page_slug;
        claim.text = kPeople[p % 8] + std::string(" goes to the ") + kPlaces[(p / 8) % 8] + " on day " + std::to_string(p);
        edit.ops.push_back(std::move(page));
        edit.ops.push_back(std::move(claim));
      }
      (void)ledger->commit(std::move(edit));
    }
    for (std::uint64_t i = 0; i < turns; ++i) {
      (void)ledger->commit(payload::Message{conversation, Speaker::User, user_text(i), {}, true});
      (void)ledger->commit(payload::Message{conversation, Speaker::Assistant, reply_text(i), {}, false});
    }
    const auto folder = dir.path() / "m";
    auto store = memory_storage::store::FsMemoryStore::create(folder, meta);
    if (!store || !(*store)->replace_nodes(nodes->nodes())) return;
    auto opened = memory_storage::store::FsMemoryStore::open(folder);
    if (!opened) return;
    auto loaded = Memory::load(*opened, std::make_shared<orvex_testing::FakeLlmProvider>());
    if (!loaded) return;
    memory = std::make_shared<Memory>(std::move(*loaded));
    handles.memory = memory;
  }
};

World& world(std::uint64_t turns, std::uint64_t pages) {
  static std::map<std::pair<std::uint64_t, std::uint64_t>, std::unique_ptr<World>> worlds;
  auto& w = worlds[{turns, pages}];
  if (!w) w = std::make_unique<World>(turns, pages);
  return *w;
}

// An in-memory FTS5 table of the same turns, as SQLite's documentation sets one up.
struct Fts {
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  explicit Fts(const World& w) {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE turns USING fts5(body, tokenize = 'unicode61 remove_diacritics 2')", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO turns(rowid, body) VALUES (?, ?)", -1, &insert, nullptr);
    for (std::uint64_t i = 0; i < w.turns; ++i) {
      const std::string body = user_text(i) + "\n" + reply_text(i);
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_text(insert, 2, body.c_str(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "SELECT rowid, snippet(turns, 0, '', '', '…', 12) FROM turns WHERE turns MATCH ? ORDER BY bm25(turns) LIMIT ?",
                       -1, &query, nullptr);
  }
  ~Fts() {
    sqlite3_finalize(query);
    sqlite3_close(db);
  }
  std::size_t search(const std::string& terms, int limit) {
    sqlite3_bind_text(query, 1, terms.c_str(), static_cast<int>(terms.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(query, 2, limit);
    std::size_t rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW) ++rows;
    sqlite3_reset(query);
    return rows;
  }
};

template <class F>
double ms_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, std::vector<double>& ours, std::string_view peer_prefix, std::vector<double>& peer) {
  const double ours_p99 = orvex_bench::percentile(ours, 99);
  const double peer_p99 = orvex_bench::percentile(peer, 99);
  orvex_bench::report_ms(state, "ours_", ours);
  orvex_bench::report_ms(state, peer_prefix, peer);
  state.counters["ratio_p99"] = peer_p99 > 0 ? ours_p99 / peer_p99 : 0;
}

wires::Result<orvex_json::Value> dispatch(World& w, std::string name, orvex_json::Value args) {
  return orvex_engine::block_on(w.engine, wires::dispatch_on(wires::Ctx{}, &w.handles, std::move(name), std::move(args),
                                                             w.conversation));
}

void BM_SearchTurns(benchmark::State& state) {
  World& w = world(static_cast<std::uint64_t>(state.range(0)), 0);
  if (!w.memory) orvex_bench::fail(state, "the memory did not load");
  std::optional<Fts> made_fts;
  const double fts_build = ms_of([&] { made_fts.emplace(w); });
  Fts& fts = *made_fts;
  const int hits = static_cast<int>(w.memory->config().short_term.search_hits);
  // The first search after a fold indexes the conversation's turns; the later ones read the index.
  const double cold = ms_of([&] {
    auto answer = dispatch(w, "memory.searchTurns", orvex_json::Value(orvex_json::Object{{"query", orvex_json::Value("river")}}));
    if (!answer) orvex_bench::fail(state, answer.error().message);
  });
  std::vector<double> ours, peer;
  std::uint64_t i = 0;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string place = kPlaces[i % 8];
    const std::string person = kPeople[(i / 8) % 8];
    ++i;
    auto run_ours = [&] {
      auto answer = dispatch(w, "memory.searchTurns",
                             orvex_json::Value(orvex_json::Object{{"query", orvex_json::Value(place + " " + person)}}));
      if (!answer) orvex_bench::fail(state, answer.error().message);
      benchmark::DoNotOptimize(answer);
    };
    auto run_peer = [&] { benchmark::DoNotOptimize(fts.search(place + " OR " + person, hits)); };
    orvex_bench::time_alternating_ms(ours_first, ours, run_ours, peer, run_peer);
  }
  report(state, ours, "fts5_", peer);
  state.counters["ours_cold_ms"] = cold;
  state.counters["fts5_build_ms"] = fts_build;
}
BENCHMARK(BM_SearchTurns)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_WikiSearch(benchmark::State& state) {
  World& w = world(0, 10000);
  if (!w.memory) orvex_bench::fail(state, "the memory did not load");
  const memory_retrieval::bm25::Bm25Retriever retriever(1.4, 0.75, 2);
  std::vector<double> ours, peer;
  std::uint64_t i = 0;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string query = std::string(kPlaces[i % 8]) + " " + kPeople[(i / 8) % 8];
    ++i;
    auto run_ours = [&] {
      auto answer = dispatch(w, "wiki.search", orvex_json::Value(orvex_json::Object{{"query", orvex_json::Value(query)}}));
      if (!answer) orvex_bench::fail(state, answer.error().message);
      benchmark::DoNotOptimize(answer);
    };
    auto run_peer = [&] {
      benchmark::DoNotOptimize(w.memory->state().read([&](const auto& s) { return retriever.retrieve(query, s, 6); }));
    };
    orvex_bench::time_alternating_ms(ours_first, ours, run_ours, peer, run_peer);
  }
  report(state, ours, "retriever_", peer);
}
BENCHMARK(BM_WikiSearch)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_Recall(benchmark::State& state) {
  World& w = world(5000, 1000);  // 10,000 messages
  if (!w.memory) orvex_bench::fail(state, "the memory did not load");
  std::vector<double> ours, peer;
  std::uint64_t i = 0;
  bool ours_first = true;
  for (auto _ : state) {
    const std::string question = "what did " + std::string(kPeople[i % 8]) + " say about the " + kPlaces[(i / 8) % 8];
    ++i;
    auto run_ours = [&] {
      benchmark::DoNotOptimize(memory_host::seams::recall(*w.memory, w.conversation, question, {}, false, false));
    };
    auto run_peer = [&] {
      benchmark::DoNotOptimize(w.memory->context_scoped(question, w.conversation, memory_host::seams::scope({}, false, false)));
    };
    orvex_bench::time_alternating_ms(ours_first, ours, run_ours, peer, run_peer);
  }
  report(state, ours, "context_scoped_", peer);
}
BENCHMARK(BM_Recall)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ReadGate(benchmark::State& state) {
  const auto origin = orvex_desktop_permissions::provenance::Origin::public_chat("twitch", "@ann", "m1")
                          .with_input(orvex_desktop_permissions::provenance::Origin::public_chat("twitch", "@bob", "m2"));
  for (auto _ : state) {
    const wires::Ctx ctx = wires::Ctx::create(origin, false, false, true);
    benchmark::DoNotOptimize(wires::may_read(ctx, "wiki.read"));
  }
}
BENCHMARK(BM_ReadGate)->Unit(benchmark::kNanosecond);

}  // namespace


