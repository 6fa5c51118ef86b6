// Package code in a real runtime for the benchmarks: the runtime of one package instance, and one
// timed round of a script in it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/offload.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_bench {

// A runtime with the package extension of `bodies`, serving the instance `ctx`, its offloaded
// bodies run on `engine`; none, and the benchmark skipped, when it cannot be made.
inline std::unique_ptr<orvex_v8::Runtime> package_runtime(benchmark::State& state, orvex_engine::Engine& engine,
                                                          orvex_app_host::app_ext::Bodies bodies,
                                                          std::shared_ptr<orvex_app_host::AppCtx> ctx) {
  orvex_v8::RuntimeOptions options;
  options.engine = &engine;
  options.extensions.push_back(orvex_app_host::app_ext::ext(std::move(bodies)));
  auto runtime = orvex_v8::Runtime::create(std::move(options));
  if (!runtime) {
    orvex_bench::fail(state, "the runtime failed");
    return nullptr;
  }
  (*runtime)->op_state().put(std::move(ctx));
  (*runtime)->op_state().put(orvex_app_host::offload::Calls::make((*runtime)->handle(), &engine));
  return std::move(*runtime);
}

// One timed round: `loop` runs, the event loop drains its awaits, and a round fails when the
// script left a text in `globalThis.failed`.
inline bool script_round(orvex_v8::Runtime& runtime, const std::string& loop) {
  return runtime.execute_script("<round>", loop) && runtime.run_event_loop() &&
         runtime.execute_script("<check>", "if (failed) throw new Error(failed);");
}

// Rounds of `loop` in `runtime` timed against rounds of `peer` (answering whether it went well),
// alternating which goes first; reported as ours_ and `peer_prefix` p50 and p99 in milliseconds
// with their ratio. Answers the p50 of a round of ours; a round that failed skips the benchmark.
template <class Peer>
double paired_script_rounds(benchmark::State& state, orvex_v8::Runtime& runtime, const std::string& loop,
                            std::string_view peer_prefix, Peer&& peer) {
  std::vector<double> ours_ms;
  std::vector<double> peer_ms;
  bool ours_first = true;
  bool failed = false;
  for (auto _ : state) {
    time_alternating_ms(
        ours_first, ours_ms, [&] { failed |= !script_round(runtime, loop); }, peer_ms,
        [&] { failed |= !peer(); });
  }
  if (failed) orvex_bench::fail(state, "a round failed");
  report_pair_ms(state, ours_ms, peer_prefix, peer_ms);
  return percentile(ours_ms, 50);
}

}  // namespace orvex_bench
