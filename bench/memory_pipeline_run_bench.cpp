// A memory at work: `Memory::record` of one message (its commit and snapshot) at 1,000, 10,000 and
// 100,000 messages, while the snapshot log is young (each of its first 100 snapshots keeps a
// state) and once it is past that (one in ten keeps one), beside `save_state` and one synced
// append of the same state made alone, and the blob its snapshot compresses, alone (both at the
// same three sizes); a recorded turn and the background run it leads to through the real binding,
// beside the model calls' time, at 1,000 messages and 100 pages (the endpoint answering at once,
// and after 200 ms) and at 10,000 messages and 1,000 pages; the two schedule operations while
// their workers are busy; `MemoryService::get` of a cached memory.
#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/topic_pages.h"

#include <memory>
#include <string>
#include <vector>

#include "libs/ai/memory-service/conversations.h"
#include "libs/ai/memory-service/service.h"
#include "libs/ai/memory-service/tests/learning_fixture.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/ai/memory-storage/catalog.h"
#include "libs/ai/memory-storage/snapshots.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/fake_node_store.h"

namespace {

namespace payload = memory_domain::dag::payload;
using memory_domain::models::Speaker;
using memory_service::memory::Memory;

// A folder whose ledger holds a conversation of n messages (all observed, when asked) and a wiki of
// `pages` pages, loaded with `llm`; by default the memory makes no model call (model access is not
// connected, so recording schedules nothing).
struct Filled {
  orvex_testing::TempDir dir;
  std::filesystem::path folder = dir.path() / "m";
  orvex_engine::Engine engine{2};
  std::string conversation;
  std::optional<Memory> loaded;
};

struct Fill {
  std::uint64_t messages = 0;
  std::uint64_t pages = 0;
  bool observed = false;
  memory_domain::memory::MemoryMeta meta =
      memory_domain::memory::MemoryMeta::create("m", "m", memory_domain::config::MemoryConfig::unconfigured());
  std::shared_ptr<memory_llm::LlmProvider> llm = std::make_shared<orvex_testing::FakeLlmProvider>();
  std::uint64_t snapshots = 0;  // snapshot records (without states) the log holds beforehand
};

std::unique_ptr<Filled> filled(Fill fill) {
  auto f = std::make_unique<Filled>();
  memory_domain::shared::SharedState state;
  auto nodes = std::make_shared<orvex_testing::FakeNodeStore>();
  orvex_clock::ManualClock clock{orvex_clock::WallTime(std::chrono::milliseconds(1714557600000))};
  auto ledger = memory_domain::dag::ledger::Ledger::create(state, nodes, "bench", {}, clock);
  (void)ledger->commit(payload::Genesis{fill.meta.name, fill.meta.config});
  (void)ledger->commit(payload::ConversationStarted{"Talk", "live", {}, {}});
  f->conversation = state.read([](const auto& s) { return s.conversations.back().id; });
  if (fill.pages > 0) {
    (void)ledger->commit(payload::Promotion{{}, orvex_bench::topic_pages(fill.pages)});
  }
  for (std::uint64_t i = 0; i < fill.messages; ++i) {
    (void)ledger->commit(payload::Message{f->conversation, i % 2 ? Speaker::Assistant : Speaker::User,
                                          "message " + std::to_string(i) + " about the river and the town", {}, i % 2 == 0});
  }
  if (fill.observed && fill.messages > 0) {
    payload::Observations seen;
    seen.batch = state.read([](const auto& s) {
      std::vector<std::string> ids;
      for (const auto& m : s.messages) ids.push_back(m.id);
      return ids;
    });
    (void)ledger->commit(std::move(seen));
  }
  auto store = memory_storage::store::FsMemoryStore::create(f->folder, fill.meta);
  (void)(*store)->replace_nodes(nodes->nodes());
  for (std::uint64_t i = 0; i < fill.snapshots; ++i) {
    memory_domain::memory::SnapshotRecord record;
    record.index = i;
    record.seq = i + 1;
    record.label = "turn 0 \u00b7 Talk";
    (void)(*store)->append_snapshot(std::move(record), {});
  }
  f->loaded = *Memory::load(*memory_storage::store::FsMemoryStore::open(f->folder), fill.llm);
  return f;
}

std::unique_ptr<Filled> filled(std::uint64_t messages) { return filled(Fill{.messages = messages}); }

void BM_Record(benchmark::State& st) {
  auto f = filled(Fill{.messages = static_cast<std::uint64_t>(st.range(0)), .snapshots = static_cast<std::uint64_t>(st.range(1))});
  st.SetLabel(st.range(1) == 0 ? "young snapshot log" : "snapshot log past 100");
  const memory_service::memory::external::ReplyAuthor author{"agent", "p", "m"};
  for (auto _ : st) {
    auto question = memory_service::memory::external::user_text(f->conversation, author, "one more question");
    auto done = orvex_engine::block_on(f->engine, f->loaded->record(f->conversation, {{question, true}}));
    if (!done) orvex_bench::fail(st, done.error().to_string().c_str());
  }
  // One record's time per message the memory holds (flat while a record costs the whole state).
  st.counters["per_held_message_us"] = benchmark::Counter(
      static_cast<double>(st.iterations()) * static_cast<double>(st.range(0)) * 1e-6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Twenty records each: the young log's snapshots 0 to 19 all keep a state, the older log's 201 to
// 220 keep two.
BENCHMARK(BM_Record)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 201}})
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p99", orvex_bench::p99);

// The peer: the state saved and one node appended with its sync, alone.
void BM_SaveStateAndAppend(benchmark::State& st) {
  auto f = filled(static_cast<std::uint64_t>(st.range(0)));
  auto store = f->loaded->store();
  auto nodes = store->load_nodes();
  const auto last = nodes->back();
  for (auto _ : st) {
    const auto state = f->loaded->state().snapshot();
    benchmark::DoNotOptimize(store->save_state(state));
    benchmark::DoNotOptimize(store->append_node(last));
  }
}
BENCHMARK(BM_SaveStateAndAppend)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What the snapshot adds: the state's text compressed into the blob the snapshot log keeps.
void BM_SnapshotBlob(benchmark::State& st) {
  auto f = filled(static_cast<std::uint64_t>(st.range(0)));
  const std::string text = f->loaded->state().snapshot().to_text();
  st.counters["state_bytes"] = static_cast<double>(text.size());
  for (auto _ : st) benchmark::DoNotOptimize(memory_storage::snapshots::compress(text));
}
BENCHMARK(BM_SnapshotBlob)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The schedule operations while their workers wait at the model's gate.
void BM_Schedule(benchmark::State& st) {
  memory_service::testing::background_engine();
  memory_service::testing::Folder f;
  auto model = memory_service::testing::GatedProvider::make();
  model->gated = true;
  model->otherwise([](const memory_llm::LlmRequest&) {
    memory_llm::LlmResponse r;
    r.text = R"({"observations":[]})";
    return r;
  });
  auto m = *Memory::create(f.made(), model, f.meta());
  (void)m.commit(payload::ConversationStarted{"Talk", "live", {}, {}});
  const std::string conv = m.state().read([](const auto& s) { return s.conversations.back().id; });
  for (int i = 0; i < 4; ++i) (void)m.commit(payload::Message{conv, i % 2 ? Speaker::Assistant : Speaker::User, "hi", {}, i % 2 == 0});
  m.schedule_pipeline(false);
  m.schedule_turn_summaries(conv);
  while (model->waiting.load() < 2) std::this_thread::yield();
  const bool summaries = st.range(0) != 0;
  st.SetLabel(summaries ? "schedule_turn_summaries" : "schedule_pipeline");
  for (auto _ : st) {
    if (summaries) {
      m.schedule_turn_summaries(conv);
    } else {
      m.schedule_pipeline(false);
    }
  }
  model->gated = false;
  for (int i = 0; i < 4; ++i) (void)model->gate.try_send(i);
  while (!memory_service::testing::pipeline_idle(m)) std::this_thread::yield();
}
BENCHMARK(BM_Schedule)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Counts the time spent inside the model calls it passes on.
class Timed final : public memory_llm::LlmProvider {
 public:
  explicit Timed(std::shared_ptr<memory_llm::LlmProvider> inner) : inner_(std::move(inner)) {}
  std::atomic<std::int64_t> nanos{0};
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete(const memory_llm::LlmRequest& r) override {
    const auto start = std::chrono::steady_clock::now();
    auto out = co_await inner_->complete(r);
    nanos += (std::chrono::steady_clock::now() - start).count();
    co_return out;
  }
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete_streaming_checked(
      const memory_llm::LlmRequest& r, memory_llm::stream_observer::StreamObserver& o) override {
    const auto start = std::chrono::steady_clock::now();
    auto out = co_await inner_->complete_streaming_checked(r, o);
    nanos += (std::chrono::steady_clock::now() - start).count();
    co_return out;
  }
  orvex_engine::Task<orvex_json::Value> status() override { co_return co_await inner_->status(); }

 private:
  std::shared_ptr<memory_llm::LlmProvider> inner_;
};

// One recorded turn (the person's message and the reply) and the background run it leads to,
// through the real binding on the stand-in; the time beside the model calls, per turn. Arguments:
// the conversation's messages and the wiki's pages made beforehand, and the milliseconds the
// endpoint waits before each answer.
void BM_TurnOverhead(benchmark::State& st) {
  memory_service::testing::background_engine();
  orvex_testing::ScriptedServer server;
  orvex_testing::FakeModelEndpoint endpoint(server);
  memory_service::learning::script(endpoint, nullptr, std::chrono::milliseconds(st.range(2)));
  auto adapter = orvexcode_provider::openai_compatible::OpenAICompatibleProvider::custom(
      server.url("/v1"), std::nullopt, orvexcode_provider::registry::get_model_info("fake-model", "custom"));
  auto timed = std::make_shared<Timed>(memory_provider_orvex::OrvexProvider::over(*adapter));
  auto meta = memory_service::learning::meta("m");
  meta.config.short_term.enabled = false;
  auto f = filled(Fill{static_cast<std::uint64_t>(st.range(0)), static_cast<std::uint64_t>(st.range(1)), true, meta, timed});
  Memory& m = *f->loaded;
  const std::string conv = f->conversation;
  const memory_service::memory::external::ReplyAuthor author{"agent", "orvex", "fake-model"};
  const auto turn = [&] {
    auto question = memory_service::memory::external::user_text(conv, author, "My sister Mira Holt visits");
    const std::string qid(std::get<orvexcode_message::session_record::UserMessage>(question.message).id);
    auto answer = memory_service::memory::external::reply_text(conv, qid, author, "How nice");
    auto done = orvex_engine::block_on(f->engine, m.record(conv, {{question, true}, {answer, false}}));
    if (!done) orvex_bench::fail(st, done.error().to_string().c_str());
    while (!memory_service::testing::pipeline_idle(m)) std::this_thread::yield();
  };
  turn();  // the first pass also makes the person's page
  std::vector<double> own;
  double model = 0;
  for (auto _ : st) {
    const auto before = timed->nanos.load();
    const auto start = std::chrono::steady_clock::now();
    turn();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double calls = static_cast<double>(timed->nanos.load() - before) / 1e6;
    own.push_back(wall - calls);
    model += calls;
  }
  const double own_p99 = orvex_bench::percentile(own, 99);
  const double model_mean = model / static_cast<double>(own.size());
  st.counters["own_p99_ms"] = own_p99;
  st.counters["model_ms"] = model_mean;
  st.counters["own_to_model"] = model_mean > 0 ? own_p99 / model_mean : 0;
  st.counters["messages"] = static_cast<double>(m.state().read([](const auto& s) { return s.messages.size(); }));
  st.counters["pages"] = static_cast<double>(m.state().read([](const auto& s) { return s.wiki.pages.size(); }));
}
BENCHMARK(BM_TurnOverhead)->Args({1000, 100, 0})->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnOverhead)->Args({1000, 100, 200})->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnOverhead)->Args({10000, 1000, 0})->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ServiceGet(benchmark::State& st) {
  orvex_testing::TempDir dir;
  orvex_clock::SystemClock clock;
  auto catalog = memory_storage::catalog::FsCatalog::create(dir.path(), clock);
  memory_service::service::MemoryService service(
      *catalog,
      memory_service::providers::ProviderRegistry::with(memory_service::providers::ProviderRegistry::empty("b"), "orvex",
                                                        std::make_shared<orvex_testing::FakeLlmProvider>()),
      {dir.path(), {}, {}}, dir.path());
  (void)service.create_reserved(memory_domain::memory::MemoryMeta::create("m1", "m", {}));
  const std::string id = "m1";
  for (auto _ : st) benchmark::DoNotOptimize(service.get(id));
}
BENCHMARK(BM_ServiceGet)->Unit(benchmark::kNanosecond);

}  // namespace
