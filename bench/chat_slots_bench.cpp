// Task slots: taking a free slot and giving it back, the step every task agent makes before each
// of its runs. Uncontended, it should cost well under a microsecond; beside it, the same with a
// slot handed on through the waiting line to the next task.
#include <benchmark/benchmark.h>

#include <memory>

#include "desktop/chat-lanes/scheduler.h"
#include "libs/platform/engine/engine.h"

namespace {

using orvex_chat_lanes::lanes::scheduler::Slot;
using orvex_chat_lanes::lanes::scheduler::Slots;
using namespace orvex_engine;

constexpr int kBatch = 1000;

benchmark::Counter per_op(benchmark::State& state, int batch) {
  return benchmark::Counter(static_cast<double>(state.iterations()) * batch,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AcquireRelease(benchmark::State& state) {
  Engine engine(1);
  std::shared_ptr<Slots> pool = Slots::make(8);
  for (auto _ : state) {
    block_on(engine, [](std::shared_ptr<Slots> pool) -> Task<void> {
      for (int i = 0; i < kBatch; ++i) {
        Slot slot = co_await pool->acquire();
        benchmark::DoNotOptimize(slot.pool());
      }
    }(pool));
  }
  state.counters["per_op"] = per_op(state, kBatch);
}
BENCHMARK(BM_AcquireRelease)->UseRealTime();

// Two tasks share one slot: each release hands it to the other, waiting in line.
void BM_HandedOn(benchmark::State& state) {
  Engine engine(2);
  std::shared_ptr<Slots> pool = Slots::make(1);
  auto turns = [](std::shared_ptr<Slots> pool) -> Task<void> {
    for (int i = 0; i < kBatch; ++i) {
      Slot slot = co_await pool->acquire();
      co_await yield();
    }
  };
  for (auto _ : state) {
    auto first = spawn(engine, turns(pool));
    auto second = spawn(engine, turns(pool));
    first.get();
    second.get();
  }
  state.counters["per_op"] = per_op(state, 2 * kBatch);
}
BENCHMARK(BM_HandedOn)->UseRealTime();

}  // namespace
