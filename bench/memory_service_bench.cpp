// The open memory and its reply context: fitting a 16,000-token context to a budget; the scoped
// build over 10,000 messages and 1,000 pages beside its BM25 retrieval and page rendering alone;
// `Memory::load` of a 10,000-node ledger beside the bare integrity check and fold of the same
// nodes; one event through the log with one subscriber; a journalled stage call whose model
// answers at once beside the three ledger commits it makes, made alone.
#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/topic_pages.h"

#include <memory>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_fold.h"
#include "libs/ai/memory-domain/dag_stage_work.h"
#include "libs/ai/memory-pipeline/budget.h"
#include "libs/ai/memory-pipeline/context.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/ai/memory-service/stage_work.h"
#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/ai/memory-service/tests/forwarding_store.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/fake_node_store.h"
#include "libs/testing/files.h"

namespace {

namespace payload = memory_domain::dag::payload;
using memory_domain::models::Message;
using memory_domain::models::Speaker;
using memory_pipeline::context::ContextSection;

// 10 sections of 40 lines and 200 messages: about 16,000 tokens.
void BM_Fit(benchmark::State& st) {
  static constexpr const char* kKeys[] = {"other_conversations", "recalled_turns", "wiki_index", "reflections",
                                          "observations",        "wiki_folders",   "wiki_pages", "this_conversation",
                                          "viewer_notes",        "pinned_pages"};
  std::vector<ContextSection> sections;
  for (const char* key : kKeys) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += (i ? "\n" : "") + std::string(100, 'a' + static_cast<char>(i % 26));
    sections.push_back({key, text, {}});
  }
  std::vector<Message> messages;
  for (int i = 0; i < 200; ++i) {
    Message m;
    m.role = i % 2 ? Speaker::Assistant : Speaker::User;
    m.content = std::string(100, 'm');
    m.observed = i < 150;
    messages.push_back(std::move(m));
  }
  std::uint64_t total = 500;
  for (const auto& s : sections) total += memory_pipeline::budget::section_cost(s);
  for (const auto& m : messages) total += memory_pipeline::budget::estimate(m.content);
  st.counters["tokens"] = static_cast<double>(total);
  for (auto _ : st) {
    st.PauseTiming();
    auto s = sections;
    auto m = messages;
    st.ResumeTiming();
    benchmark::DoNotOptimize(memory_pipeline::budget::fit(s, m, 500, 8000, 4));
  }
}
BENCHMARK(BM_Fit)->Unit(benchmark::kMicrosecond)->ComputeStatistics("p99", orvex_bench::p99);

// A memory made by commits: 1,000 pages, one conversation of 10,000 messages.
struct Large {
  memory_domain::shared::SharedState state;
  std::shared_ptr<orvex_testing::FakeNodeStore> store = std::make_shared<orvex_testing::FakeNodeStore>();
  orvex_clock::ManualClock clock{orvex_clock::WallTime(std::chrono::milliseconds(1714557600000))};
  std::shared_ptr<memory_domain::dag::ledger::Ledger> ledger =
      memory_domain::dag::ledger::Ledger::create(state, store, "bench", {}, clock);
  std::string conversation;

  Large() {
    (void)ledger->commit(payload::Genesis{"m", {}});
    (void)ledger->commit(payload::ConversationStarted{"Talk", "live", {}, {}});
    conversation = state.read([](const auto& s) { return s.conversations.back().id; });
    (void)ledger->commit(payload::Promotion{{}, orvex_bench::topic_pages(1000)});
    for (int i = 0; i < 10000; ++i) {
      (void)ledger->commit(payload::Message{conversation, i % 2 ? Speaker::Assistant : Speaker::User,
                                            "message " + std::to_string(i) + " about river " + std::to_string(i % 37),
                                            {}, i % 2 == 0});
    }
  }
  static Large& get() {
    static Large large;
    return large;
  }
};

void BM_BuildScoped(benchmark::State& st) {
  auto& large = Large::get();
  const memory_pipeline::context::ContextBuilder builder(std::make_shared<memory_retrieval::bm25::Bm25Retriever>(1.4, 0.75, 2));
  const memory_domain::config::MemoryConfig config;
  const std::optional<std::string> conversation = large.conversation;
  for (auto _ : st) {
    large.state.read([&](const auto& s) {
      benchmark::DoNotOptimize(builder.build_scoped(s, "what about river 12 and town 7", config, conversation, {}));
    });
  }
}
BENCHMARK(BM_BuildScoped)->Unit(benchmark::kMillisecond)->ComputeStatistics("p99", orvex_bench::p99);

// What the build is said to cost: the retrieval and the rendering of its pages, alone.
void BM_RetrieveAndRender(benchmark::State& st) {
  auto& large = Large::get();
  const memory_retrieval::bm25::Bm25Retriever retriever(1.4, 0.75, 2);
  for (auto _ : st) {
    large.state.read([&](const auto& s) {
      const auto hits = retriever.retrieve("what about river 12 and town 7", s, 4);
      for (const auto& h : hits.hits) benchmark::DoNotOptimize(s.wiki.render_page(h.slug, false));
    });
  }
}
BENCHMARK(BM_RetrieveAndRender)->Unit(benchmark::kMillisecond)->ComputeStatistics("p99", orvex_bench::p99);

// A folder holding the large memory's ledger: 10,003 nodes.
struct Stored {
  orvex_testing::TempDir dir;
  std::filesystem::path folder = dir.path() / "m";
  std::vector<memory_domain::dag::node::Node> nodes = Large::get().store->nodes();
  Stored() {
    auto store = memory_storage::store::FsMemoryStore::create(
        folder, memory_domain::memory::MemoryMeta::create("m", "Generated", {}));
    (void)(*store)->replace_nodes(nodes);
  }
  static Stored& get() {
    static Stored stored;
    return stored;
  }
};

void BM_Load(benchmark::State& st) {
  auto& stored = Stored::get();
  auto llm = std::make_shared<orvex_testing::FakeLlmProvider>();
  for (auto _ : st) {
    auto store = memory_storage::store::FsMemoryStore::open(stored.folder);
    auto memory = memory_service::memory::Memory::load(*store, llm);
    if (!memory) orvex_bench::fail(st, memory.error().to_string().c_str());
    benchmark::DoNotOptimize(memory);
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// The peer: the integrity check and the fold of the same nodes, read from the same file.
void BM_ValidateAndCatchUp(benchmark::State& st) {
  auto& stored = Stored::get();
  for (auto _ : st) {
    auto store = memory_storage::store::FsMemoryStore::open(stored.folder);
    auto nodes = (*store)->load_nodes();
    benchmark::DoNotOptimize(memory_domain::dag::integrity::validate_nodes(*nodes));
    memory_domain::state::MemoryState s;
    benchmark::DoNotOptimize(memory_domain::dag::fold::catch_up(s, *nodes));
  }
}
BENCHMARK(BM_ValidateAndCatchUp)->Unit(benchmark::kMillisecond);

// A store that keeps no event.
class NoEvents final : public memory_service::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  Result<void> append_event(const memory_storage::Event&) override { return {}; }
};

void BM_Emit(benchmark::State& st) {
  memory_service::event_log::EventLog log(std::make_shared<NoEvents>(nullptr), 0, 1);
  auto receiver = log.subscribe();
  orvex_json::Object payload;
  payload.push_back("stage", "observer");
  payload.push_back("summary", "observed 4 messages");
  for (auto _ : st) {
    benchmark::DoNotOptimize(log.emit("stage.finished", payload));
    (void)receiver.try_recv();
  }
}
BENCHMARK(BM_Emit)->Unit(benchmark::kMicrosecond);

// A memory-bound model that answers at once.
class AtOnce final : public orvex_testing::FakeLlmProvider {
 public:
  AtOnce() {
    otherwise([](const memory_llm::LlmRequest&) {
      memory_llm::LlmResponse r;
      r.text = "{\"observations\":[]}";
      r.model = "gpt-6.1-sol";
      return r;
    });
    keep_requests(false);
  }
};

struct Journalled {
  orvex_testing::TempDir dir;
  orvex_engine::Engine engine{2};
  std::shared_ptr<AtOnce> model = std::make_shared<AtOnce>();
  memory_service::memory::Memory memory = make();
  memory_llm::MemoryScope scope = *memory_service::crash::bind(memory);
  std::uint64_t n = 0;

  memory_service::memory::Memory make() {
    auto store = memory_storage::store::FsMemoryStore::create(
        dir.path() / "m", memory_domain::memory::MemoryMeta::create("m", "Mine", {}));
    return *memory_service::memory::Memory::create(*store, model, memory_domain::memory::MemoryMeta::create("m", "Mine", {}));
  }
};

void BM_JournalledCall(benchmark::State& st) {
  Journalled j;
  auto journal = memory_service::memory::stage_work::journal(j.memory, j.model, j.memory.config(), j.scope);
  for (auto _ : st) {
    const auto request = memory_service::crash::stage_request(j.memory.config(), "call " + std::to_string(j.n++));
    orvex_testing::LoggingObserver observer;
    auto answer = orvex_engine::block_on(j.engine, journal->complete_streaming_checked(request, observer));
    if (!answer) orvex_bench::fail(st, answer.error().message.c_str());
  }
}
BENCHMARK(BM_JournalledCall)->Unit(benchmark::kMicrosecond);

// The peer: the capture and the two changes committed straight to the same kind of ledger.
void BM_JournalCommitsAlone(benchmark::State& st) {
  using orvexcode_message::attempt_record::Phase;
  Journalled j;
  for (auto _ : st) {
    const auto request = memory_service::crash::stage_request(j.memory.config(), "call " + std::to_string(j.n++));
    auto work = memory_domain::dag::stage_work::create(j.memory.id(), *j.scope.account, j.memory.config(), {},
                                                       orvex_json::to_value(request));
    const std::string id = work->id;
    (void)j.memory.ledger()->commit_with_snapshot(*work);
    (void)j.memory.commit(payload::StageWorkChanged{id, 0, Phase::Running, std::nullopt, std::nullopt});
    memory_llm::LlmResponse r;
    r.text = "{\"observations\":[]}";
    r.model = "gpt-6.1-sol";
    auto done = j.memory.commit(payload::StageWorkChanged{id, 1, Phase::Completed, orvex_json::to_value(r), std::nullopt});
    if (!done) orvex_bench::fail(st, done.error().to_string().c_str());
  }
}
BENCHMARK(BM_JournalCommitsAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
