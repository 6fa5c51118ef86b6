// The costs every timed step and command pays: one recorder sample, one in-flight entry, a whole
// `perf::timed` around an empty body outside a trace, and one command timed by `CommandTimer`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/perf_command.h"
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

// One command from start to recorded sample, its key looked up among a realistic list of names.
static void BM_CommandTimer(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("bench.command" + std::to_string(i));
  names.push_back("window.focus");
  orvex_telemetry::hooks::COMMAND_NAMES.set(
      std::make_shared<orvex_telemetry::hooks::CommandNames>([names] { return names; }));
  for (auto _ : state) {
    const auto timer = perf::CommandTimer::start("window.focus");
    benchmark::DoNotOptimize(timer.key().data());
  }
}
BENCHMARK(BM_CommandTimer);

// Contended: the same recorder from several threads.
static void BM_RecordContended(benchmark::State& state) {
  for (auto _ : state) perf::record("bench.contended", std::chrono::microseconds(10));
}
BENCHMARK(BM_RecordContended)->Threads(4);
