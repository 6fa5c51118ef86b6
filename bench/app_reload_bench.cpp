// The staged reload on a real core (a temporary HOME, an apps folder holding the package "notes",
// real package isolates):
// - a reload of the running package, paired in the same run with the stop and start it replaces
//   (`stop`, then `start`): goal p50 of the reload ≤ 1.5 × p50 of the stop and start, and < 60 ms;
// - locating the place an error names in a 1 KiB message (`dev_loop::locate`): goal < 5 µs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/served_core.h"
#include "desktop/apps/dev_loop.h"
#include "desktop/apps/lifecycle.h"
#include "libs/platform/engine/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// The spread of the repetitions beside their mean and median.
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ReloadBesideStopAndStart(benchmark::State& state) {
  orvex_bench::ServedNotes s("orvex-app-reload-bench", "reload-bench-token-0123456789abcdef");
  if (!orvex_engine::block_on(s.engine, orvex_apps::start(s.env(), "notes"))) {
    orvex_bench::fail(state, "the package did not start");
    return;
  }
  std::vector<double> reload_ms, restart_ms;
  for (auto _ : state) {
    auto start = Clock::now();
    const orvex_apps::dev_loop::ReloadReport report =
        orvex_engine::block_on(s.engine, orvex_apps::dev_loop::reload(s.env(), "notes", "requested"));
    reload_ms.push_back(ms_since(start));
    if (!report.ok) {
      orvex_bench::fail(state, report.to_error().message.c_str());
      return;
    }
    start = Clock::now();
    const bool stopped = orvex_engine::block_on(s.engine, orvex_apps::stop(s.env(), "notes")).has_value();
    const bool started = orvex_engine::block_on(s.engine, orvex_apps::start(s.env(), "notes")).has_value();
    restart_ms.push_back(ms_since(start));
    if (!stopped || !started) {
      orvex_bench::fail(state, "the stop and start failed");
      return;
    }
  }
  const double reload_p50 = orvex_bench::percentile(reload_ms, 50);
  const double restart_p50 = orvex_bench::percentile(restart_ms, 50);
  state.counters["reload_ms_p50"] = reload_p50;
  state.counters["reload_ms_p99"] = orvex_bench::percentile(reload_ms, 99);
  state.counters["stop_start_ms_p50"] = restart_p50;
  state.counters["reload_vs_stop_start"] = restart_p50 > 0 ? reload_p50 / restart_p50 : 0;
}
BENCHMARK(BM_ReloadBesideStopAndStart)
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", least)
    ->ComputeStatistics("max", most);

void BM_LocateInAKibMessage(benchmark::State& state) {
  // A start error as the isolate reports it: a long stack before the position.
  std::string message = "app_error: Uncaught TypeError: cannot read properties of undefined";
  while (message.size() < 1000) message += " at handler (file:///orvex-desktop/apps/notes/lib/view.ts)";
  message += " at <wm:app-main>:120:17";
  message.resize(1024, ' ');
  for (auto _ : state) benchmark::DoNotOptimize(orvex_apps::dev_loop::locate(message, "main.ts"));
}
BENCHMARK(BM_LocateInAKibMessage)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", least)
    ->ComputeStatistics("max", most);

void BM_LocateWithoutAPlace(benchmark::State& state) {
  // The worst case: every rule scans the whole message and finds nothing.
  std::string message(1024, 'x');
  for (std::size_t i = 0; i + 4 < message.size(); i += 50) message.replace(i, 4, ".ts:");
  for (auto _ : state) benchmark::DoNotOptimize(orvex_apps::dev_loop::locate(message, "main.ts"));
}
BENCHMARK(BM_LocateWithoutAPlace)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", least)
    ->ComputeStatistics("max", most);

}  // namespace
