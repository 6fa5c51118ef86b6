// The engine's costs on every command's path: starting and joining a task, giving way, passing a
// value through a channel between two tasks, reading a task-local value, and racing two child
// tasks (the shape of every hedged model call: one child ends, the other is cancelled).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"

namespace {

using namespace orvex_engine;

constexpr int kBatch = 1000;

TaskLocal<std::string> request_id;

benchmark::Counter per_op(benchmark::State& state, int batch) {
  return benchmark::Counter(static_cast<double>(state.iterations()) * batch,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

Task<int> trivial() { co_return 1; }

void BM_SpawnJoin(benchmark::State& state) {
  Engine engine(4);
  for (auto _ : state) {
    block_on(engine, []() -> Task<void> {
      Engine& here = *Engine::current();
      int sum = 0;
      for (int i = 0; i < kBatch; ++i) sum += co_await spawn(here, trivial());
      benchmark::DoNotOptimize(sum);
    }());
  }
  state.counters["per_op"] = per_op(state, kBatch);
}
BENCHMARK(BM_SpawnJoin)->UseRealTime();

// A child that waits until it is cancelled.
Task<int> parked() {
  co_await sleep_for(std::chrono::hours(1));
  co_return 0;
}

void BM_RaceOfTwo(benchmark::State& state) {
  Engine engine(4);
  const orvex_clock::SystemClock clock;
  for (auto _ : state) {
    block_on(engine, [](const orvex_clock::Clock& clock) -> Task<void> {
      int sum = 0;
      for (int i = 0; i < kBatch; ++i) {
        Race<int> race(clock);
        race.add(trivial());
        race.add(parked());
        auto first = co_await race.next(std::nullopt);
        if (first) sum += first->value;
      }
      benchmark::DoNotOptimize(sum);
    }(clock));
  }
  state.counters["per_op"] = per_op(state, kBatch);
}
BENCHMARK(BM_RaceOfTwo)->UseRealTime();

void BM_YieldRoundTrip(benchmark::State& state) {
  Engine engine(4);
  for (auto _ : state) {
    block_on(engine, []() -> Task<void> {
      for (int i = 0; i < kBatch; ++i) co_await yield();
    }());
  }
  state.counters["per_op"] = per_op(state, kBatch);
}
BENCHMARK(BM_YieldRoundTrip)->UseRealTime();

void BM_ChannelBetweenTasks(benchmark::State& state) {
  Engine engine(4);
  const auto capacity = static_cast<std::size_t>(state.range(0));
  constexpr int kItems = 10 * kBatch;
  for (auto _ : state) {
    block_on(engine, [](std::size_t capacity) -> Task<void> {
      Engine& here = *Engine::current();
      Channel<int> channel(capacity);
      auto consumer = spawn(here, [](Channel<int>& ch) -> Task<long> {
        long sum = 0;
        while (auto v = co_await ch.recv()) sum += *v;
        co_return sum;
      }(channel));
      for (int i = 0; i < kItems; ++i) co_await channel.send(i);
      channel.close();
      benchmark::DoNotOptimize(co_await std::move(consumer));
    }(capacity));
  }
  state.counters["per_op"] = per_op(state, kItems);
}
BENCHMARK(BM_ChannelBetweenTasks)->Arg(1)->Arg(64)->UseRealTime();

void BM_TaskLocalGet(benchmark::State& state) {
  Locals locals;
  LocalsBinding bound(&locals);  // as inside a task
  TaskLocal<std::string>::Scoped scoped(request_id, std::make_shared<const std::string>("req-1"));
  for (auto _ : state) benchmark::DoNotOptimize(request_id.get());
}
BENCHMARK(BM_TaskLocalGet);

}  // namespace
