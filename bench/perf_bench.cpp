// The costs every timed step and command pays: one recorder sample, one in-flight entry, and a
// whole `perf::timed` around an empty body outside a trace.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/timed.h"

namespace perf = orvex_telemetry::perf;

static void BM_RecordOneSample(benchmark::State& state) {
  perf::record("bench.record", std::chrono::microseconds(1500));  // the name is known
  for (auto _ : state) perf::record("bench.record", std::chrono::microseconds(1500));
}
BENCHMARK(BM_RecordOneSample);

// 64 names in turn: the lookup of a name among many.
static void BM_RecordManyNames(benchmark::State& state) {
  static const auto names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < 64; ++i) n.push_back("bench.cmd.window.op" + std::to_string(i));
    return n;
  }();
  std::size_t i = 0;
  for (auto _ : state) perf::record(names[i++ % names.size()], std::chrono::milliseconds(3));
}
BENCHMARK(BM_RecordManyNames);

static void BM_InFlightEnterAndEnd(benchmark::State& state) {
  for (auto _ : state) {
    auto guard = perf::inflight::enter("bench.inflight");
    benchmark::DoNotOptimize(guard.id());
  }
}
BENCHMARK(BM_InFlightEnterAndEnd);

static void BM_TimedEmptyBodyOutsideATrace(benchmark::State& state) {
  for (auto _ : state) {
    perf::timed("bench.timed", [] { benchmark::ClobberMemory(); });
  }
}
BENCHMARK(BM_TimedEmptyBodyOutsideATrace);

// Contended: the same recorder from several threads.
static void BM_RecordContended(benchmark::State& state) {
  for (auto _ : state) perf::record("bench.contended", std::chrono::microseconds(10));
}
BENCHMARK(BM_RecordContended)->Threads(4);
