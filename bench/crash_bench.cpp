// The crash containment boundary on the path of every command and package op: what a body that
// does not fail pays for running inside it, as a plain call and as an awaited task, beside the same
// work without the boundary. A caught panic (no reporter behind the hook) is measured for scale.
// Labels are short enough to need no allocation of their own: building the label is the caller's.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "desktop/crash-reports/boundary.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"

namespace {

using orvex_crash_reports::boundary::contain;
using orvex_crash_reports::boundary::ContainFuture;
using orvex_engine::Task;

[[gnu::noinline]] int work(int x) { return x * 3 + 1; }

void BM_PlainCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    x = work(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_PlainCall);

void BM_ContainedCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    auto r = contain("the command c", [&] { return work(x); });
    x = *r;
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_ContainedCall);

void BM_ContainedCallThatPanics(benchmark::State& state) {
  for (auto _ : state) {
    auto r = contain("the command c", []() -> int { throw std::runtime_error("index out of range"); });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ContainedCallThatPanics);

Task<int> answer(int x) { co_return work(x); }

orvex_engine::Engine& engine() {
  static orvex_engine::Engine e(1, 1);
  return e;
}

void BM_AwaitedTask(benchmark::State& state) {
  orvex_engine::block_on(engine(), [](benchmark::State& s) -> Task<void> {
    int x = 0;
    for (auto _ : s) {
      x = co_await answer(x);
      benchmark::DoNotOptimize(x);
    }
  }(state));
}
BENCHMARK(BM_AwaitedTask);

void BM_ContainedTask(benchmark::State& state) {
  orvex_engine::block_on(engine(), [](benchmark::State& s) -> Task<void> {
    int x = 0;
    for (auto _ : s) {
      auto r = co_await ContainFuture<int>("the command t", answer(x));
      x = *r;
      benchmark::DoNotOptimize(x);
    }
  }(state));
}
BENCHMARK(BM_ContainedTask);

}  // namespace
