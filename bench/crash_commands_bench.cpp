// The crash module on the command path: `contained_command` around an awaited command that does
// nothing, beside the same command awaited bare (the goal: at most 10 ns more), and the two reads
// of the crash folder, `system.crashes` and `system.crashReport`, over 50 stored reports.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "desktop/crash-reports/reporter.h"
#include "desktop/diagnostics/crash.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/testing/files.h"

namespace {

namespace crash = orvex_diagnostics::crash;
using orvex_engine::Task;
using orvex_host::host::DispatchResult;

orvex_engine::Engine& engine() {
  static orvex_engine::Engine e(1, 1);
  return e;
}

Task<DispatchResult> empty_command() { co_return orvex_json::Value(); }

void BM_AwaitedEmptyCommand(benchmark::State& state) {
  orvex_engine::block_on(engine(), [](benchmark::State& s) -> Task<void> {
    for (auto _ : s) {
      DispatchResult r = co_await empty_command();
      benchmark::DoNotOptimize(r);
    }
  }(state));
}
BENCHMARK(BM_AwaitedEmptyCommand);

void BM_ContainedEmptyCommand(benchmark::State& state) {
  orvex_engine::block_on(engine(), [](benchmark::State& s) -> Task<void> {
    for (auto _ : s) {
      DispatchResult r = co_await crash::contained_command("system.ping", empty_command());
      benchmark::DoNotOptimize(r);
    }
  }(state));
}
BENCHMARK(BM_ContainedEmptyCommand);

// A reporter in a HOME of its own holding 50 reports (web-view crashes with a stack each).
const std::string& fifty_reports() {
  static orvex_testing::TempDir home("orvex-crash-commands-bench");
  static const std::string last_id = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    (void)crash::install("orvex-desktop", std::string("there is no log at nowhere"));
    orvex_diagnostics::trace::TraceLog trace;
    std::string id;
    for (int i = 0; i < 50; ++i) {
      DispatchResult r = crash::from_webview(trace, "host-ui", "failure " + std::to_string(i),
                                             std::string(4096, 's'));
      if (!r || r->string_at("id") == nullptr) return std::string();
      id = *r->string_at("id");
    }
    return id;
  }();
  return last_id;
}

void BM_Crashes50(benchmark::State& state) {
  if (fifty_reports().empty()) orvex_bench::fail(state, "the 50 reports could not be written");
  for (auto _ : state) {
    DispatchResult r = crash::list();
    if (!r) orvex_bench::fail(state, r.error().message);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Crashes50)->Unit(benchmark::kMillisecond);

void BM_CrashReport50(benchmark::State& state) {
  const std::string& id = fifty_reports();
  if (id.empty()) orvex_bench::fail(state, "the 50 reports could not be written");
  for (auto _ : state) {
    DispatchResult r = crash::read(id);
    if (!r) orvex_bench::fail(state, r.error().message);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CrashReport50)->Unit(benchmark::kMillisecond);

}  // namespace
