// The memory ledger: BLAKE3 of a 256 MiB buffer (beside `b3sum --num-threads 1` on the same bytes
// written to a file, timed by hand) and of 1 KiB, the size of one node's content; the content hash
// of one 1 KiB node through the direct and the canonical encoding; and catching a state up with
// generated ledgers of 1,000 to 100,000 nodes (the per-node cost should stay flat), and the
// teardown of the caught-up state alone.
#include <benchmark/benchmark.h>

#include "bench/percentile.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_fold.h"
#include "libs/ai/memory-domain/tests/dag_ledger_gen.h"
#include "libs/platform/hash/blake3.h"

namespace {

std::string painted(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

void BM_Blake3(benchmark::State& st) {
  const std::string input = painted(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(orvex_hash::blake3(input));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_Blake3)->Arg(1024)->ComputeStatistics("p99", orvex_bench::p99);
BENCHMARK(BM_Blake3)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

// One node of about 1 KiB of content: a message; schema 1 hashes the direct encoding, any other
// the canonical one.
void BM_ContentHash(benchmark::State& st) {
  using namespace memory_domain::dag;
  payload::Message m{"conv_0123456789", memory_domain::models::Speaker::User, std::string(860, 'w'), {}, true};
  auto n = node::Node::create({node::NodeId("uAQEKExwlLjdASVJbZG12f4iRmqOstb7H0Nni6_T9Bg8Y")}, "desk", 1714557600000000,
                              0, {}, payload::Payload(m));
  n.schema = static_cast<std::uint16_t>(st.range(0));
  st.SetLabel(n.schema == 1 ? "direct" : "canonical");
  st.counters["bytes"] = static_cast<double>(n.content_text().size());
  for (auto _ : st) benchmark::DoNotOptimize(n.content_hash());
}
BENCHMARK(BM_ContentHash)->Arg(1)->Arg(3);

void BM_CatchUp(benchmark::State& st) {
  using namespace memory_domain::dag;
  const auto nodes = testing::generated_ledger(
      {.nodes = static_cast<std::size_t>(st.range(0)), .seed = 7, .base = false, .removals = st.range(1) != 0});
  st.SetLabel(st.range(1) != 0 ? "with removals" : "without removals");
  for (auto _ : st) {
    memory_domain::state::MemoryState s;
    benchmark::DoNotOptimize(fold::catch_up(s, nodes));
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
  st.counters["per_node_us"] = benchmark::Counter(static_cast<double>(st.iterations()) * st.range(0) * 1e-6,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // What the caught-up state holds (folded once more, untimed).
  memory_domain::state::MemoryState s;
  fold::catch_up(s, nodes);
  std::size_t claims = 0;
  for (const auto& [_, page] : s.wiki.pages) claims += page.claims.size();
  st.counters["messages"] = static_cast<double>(s.messages.size());
  st.counters["observations"] = static_cast<double>(s.observations.size());
  st.counters["claims"] = static_cast<double>(claims);
  st.counters["node_of"] = static_cast<double>(s.node_of.size());
}
BENCHMARK(BM_CatchUp)->ArgsProduct({{1000, 10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

// The part of the catch-up above that is the caught-up state's teardown: only its destruction is
// timed, the fold that builds it is not.
void BM_CatchUpTeardown(benchmark::State& st) {
  using namespace memory_domain::dag;
  const auto nodes = testing::generated_ledger(
      {.nodes = static_cast<std::size_t>(st.range(0)), .seed = 7, .base = false, .removals = st.range(1) != 0});
  st.SetLabel(st.range(1) != 0 ? "with removals" : "without removals");
  for (auto _ : st) {
    st.PauseTiming();
    auto s = std::make_unique<memory_domain::state::MemoryState>();
    fold::catch_up(*s, nodes);
    st.ResumeTiming();
    s.reset();
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
  st.counters["per_node_us"] = benchmark::Counter(static_cast<double>(st.iterations()) * st.range(0) * 1e-6,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CatchUpTeardown)->ArgsProduct({{1000, 10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
