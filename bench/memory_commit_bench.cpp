// The memory ledger's commit: one message into a memory of 10,000 messages (an in-memory node
// store), the integrity check of a 10,000-node ledger beside catching a state up with the same
// nodes, and eight threads committing at once beside one.
#include <benchmark/benchmark.h>

#include "bench/percentile.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/testing/fake_node_store.h"

namespace {

using namespace memory_domain::dag;

payload::Payload message(const std::string& conversation) {
  return payload::Payload(
      payload::Message{conversation, memory_domain::models::Speaker::User, "a message of a few words", {}, false});
}

struct Memory {
  memory_domain::shared::SharedState state;
  std::shared_ptr<orvex_testing::FakeNodeStore> store = std::make_shared<orvex_testing::FakeNodeStore>();
  orvex_clock::SystemClock clock;
  std::shared_ptr<ledger::Ledger> ledger = ledger::Ledger::create(state, store, "bench", {}, clock);
  std::string conversation;

  explicit Memory(std::size_t messages) {
    (void)ledger->commit(payload::Payload(payload::Genesis{"bench", {}}));
    (void)ledger->commit(payload::Payload(payload::ConversationStarted{"T", "live", {}, {}}));
    conversation = state.read([](const auto& s) { return s.conversations.back().id; });
    for (std::size_t i = 0; i < messages; ++i) (void)ledger->commit(message(conversation));
  }
};

void BM_CommitMessage(benchmark::State& st) {
  Memory m(10000);
  for (auto _ : st) benchmark::DoNotOptimize(m.ledger->commit(message(m.conversation)));
}
BENCHMARK(BM_CommitMessage)->ComputeStatistics("p99", orvex_bench::p99)->Unit(benchmark::kMicrosecond);

void BM_ValidateNodes(benchmark::State& st) {
  Memory m(10000);
  const auto nodes = m.store->nodes();
  for (auto _ : st) benchmark::DoNotOptimize(integrity::validate_nodes(nodes));
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * nodes.size()));
}
BENCHMARK(BM_ValidateNodes)->Unit(benchmark::kMillisecond);

void BM_CatchUpSame(benchmark::State& st) {
  Memory m(10000);
  const auto nodes = m.store->nodes();
  for (auto _ : st) {
    memory_domain::state::MemoryState s;
    benchmark::DoNotOptimize(fold::catch_up(s, nodes));
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * nodes.size()));
}
BENCHMARK(BM_CatchUpSame)->Unit(benchmark::kMillisecond);

// Commits per second from the given number of threads, 500 each.
void BM_CommitThreads(benchmark::State& st) {
  const int threads = static_cast<int>(st.range(0));
  constexpr int kEach = 500;
  for (auto _ : st) {
    st.PauseTiming();
    Memory m(0);
    st.ResumeTiming();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) (void)m.ledger->commit(message(m.conversation));
      });
    for (auto& t : pool) t.join();
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * threads * kEach);
}
BENCHMARK(BM_CommitThreads)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
