// The chat's transcript record in the memory: `DagRecord::append` while the memory's ledger is
// held at a gate, so that every write waits and the queue only grows. Each call is timed alone;
// the 50th and 99th percentiles are reported. Goal: p99 < 5 µs, never waiting for the memory.
#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"

#include <chrono>
#include <memory>
#include <vector>

#include "desktop/memory-engine/dag_record.h"
#include "desktop/memory-engine/tests/gated_store.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/files.h"

namespace {

namespace record = orvex_chat::chat::record;
using orvex_memory_engine::dag_record::DagRecord;
using memory_service::memory::Memory;

record::Said said(std::uint64_t index) {
  record::Said s;
  s.stamp.role = orvex_chat::chat::stamp::Role::User;
  s.stamp.actor = orvex_chat::chat::stamp::Actor::Person;
  s.stamp.trust = orvex_chat::chat::stamp::Trust::Host;
  s.message = rurodi_model::model::UserMessage{"a message of the person, about as long as one line of chat"};
  s.time = 1'700'000'000'000 + index;
  s.id = record::Uuid::new_v4();
  s.index = index;
  return s;
}

void BM_AppendWhileTheMemoryIsHeld(benchmark::State& st) {
  orvex_testing::TempDir dir;
  orvex_engine::Engine engine{2};
  auto llm = std::make_shared<orvex_testing::FakeLlmProvider>();
  const auto meta = memory_domain::memory::MemoryMeta::create("m", "Mine", {});
  {
    auto store = memory_storage::store::FsMemoryStore::create(dir.path() / "m", meta);
    (void)Memory::create(*store, llm, meta);
  }
  auto gate = std::make_shared<orvex_testing::GatedStore>(*memory_storage::store::FsMemoryStore::open(dir.path() / "m"));
  auto memory = Memory::load(gate, llm);
  if (!memory) {
    orvex_bench::fail(st, "the memory did not load");
    return;
  }
  orvex_provider::Sources sources;
  sources.saved_keys = [] { return std::map<std::string, std::string>{}; };
  auto opened = orvex_engine::block_on(engine, DagRecord::open(*memory, Memory::ContinueOrNew{}, sources));
  if (!opened) {
    orvex_bench::fail(st, "the record did not open");
    return;
  }
  std::shared_ptr<DagRecord> r = *opened;
  gate->close();

  std::vector<double> latencies_us;
  std::uint64_t index = 0;
  for (auto _ : st) {
    st.PauseTiming();
    record::Entry entry = said(index++);
    st.ResumeTiming();
    const auto begun = std::chrono::steady_clock::now();
    r->append(std::move(entry));
    latencies_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count());
  }
  st.counters["p50_us"] = orvex_bench::percentile(latencies_us, 50);
  st.counters["p99_us"] = orvex_bench::percentile(latencies_us, 99);
  // What is queued fails at once instead of being written, so that the teardown is short.
  gate->refuse = true;
  gate->open();
  (void)r->flush();
  r.reset();
}
BENCHMARK(BM_AppendWhileTheMemoryIsHeld)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
