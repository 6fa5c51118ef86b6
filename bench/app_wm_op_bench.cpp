// `app.wm` from package code against the command dispatcher alone: "window.list" through
// `op_app_wm` (admission, its arguments read, the trace entry, the dispatch on the engine and the
// answer's text) awaited in a script loop of a real runtime, against the same command dispatched
// as the package by a task on the engine, both to the real core in a temporary home, rounds
// alternating, in rounds of 20, 200 and 2000 calls. Counters: ours_/dispatcher_ p50 and p99 of a
// round, in milliseconds, ratio_p50 (goal: at most 1.5), and ours_per_call_us (ours p50 over the
// round's calls).
//
// BM_DispatchByName: the dispatcher alone for one name, as the package: a command its table finds
// first ("system.ping", answered inline), one whose group the name match used to ask last
// ("memory.notes", refused by its group), and a name without a row ("nothing.here").
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/kept.h"
#include "bench/package_runtime.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/offload.h"
#include "desktop/app-host/wm_policy.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace {

using orvex_desktop::api::Core;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

constexpr int kCalls = 200;

struct Bench {
  Bench() {
    setenv("HOME", home.path().c_str(), 1);
    setenv("VAVOVEZ_ER_SETTINGS", (home.path() / "profile" / "settings.json").c_str(), 1);
    setenv("ORVEX_SECRETS_FILE", (home.path() / "profile" / "secrets.json").c_str(), 1);
    setenv("DOZAVUZ_IZ_ERIZE_RE", (home.path() / "tasks.sqlite").c_str(), 1);
    orvex_engine::Engine::install(engine);
    core = Core::new_arc();
    env->on_dispatch = [core = core](std::string_view package, std::string_view command, Value args) {
      return Core::dispatch_as(core, Caller::Package{std::string(package)}, std::string(command), std::move(args));
    };
  }

  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir home{"orvex-bench-app-wm"};
  orvex_engine::Engine engine{4};
  std::shared_ptr<Core> core;
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env = orvex_testing::FakeAppHostEnv::make();
};

Bench& bench() {
  // Kept for the process: the engine's workers outlive main's return.
  static Bench* made = orvex_bench::kept<Bench>([](Bench& b) { return b.home.path(); });
  return *made;
}

orvex_engine::Task<bool> dispatch_round(std::shared_ptr<Core> core, int calls) {
  bool ok = true;
  for (int i = 0; i < calls; ++i) {
    auto answer = co_await Core::dispatch_as(core, Caller::Package{"notes"}, "window.list", Value(orvex_json::Object{}));
    ok &= answer.has_value();
  }
  co_return ok;
}

void BM_WindowListThroughTheOp(benchmark::State& state) {
  Bench& b = bench();
  auto ctx = std::make_shared<orvex_app_host::AppCtx>();
  ctx->manifest.id = "notes";
  ctx->manifest.permissions.wm.value = true;
  ctx->env = b.env;
  orvex_app_host::app_ext::Bodies bodies;
  orvex_app_host::op_app_wm::add_to(bodies);
  const std::unique_ptr<orvex_v8::Runtime> runtime =
      orvex_bench::package_runtime(state, b.engine, std::move(bodies), ctx);
  if (!runtime) return;
  const int calls = static_cast<int>(state.range(0));
  const std::string loop =
      "(async () => { for (let i = 0; i < " + std::to_string(calls) +
      "; i++) { const t = await __ops.op_app_wm('window.list', '{}'); if (t[0] !== '{') throw new Error(t); } })()"
      ".catch((e) => { globalThis.failed = String(e); });";
  if (!runtime->execute_script("<check>", "globalThis.failed = '';") ||
      !orvex_engine::block_on(b.engine, dispatch_round(b.core, calls))) {
    orvex_bench::fail(state, "window.list failed at the dispatcher");
    return;
  }
  const double ours_p50_ms = orvex_bench::paired_script_rounds(
      state, *runtime, loop, "dispatcher_", [&] { return orvex_engine::block_on(b.engine, dispatch_round(b.core, calls)); });
  state.counters["ours_per_call_us"] = ours_p50_ms * 1000 / calls;
}
BENCHMARK(BM_WindowListThroughTheOp)->Arg(20)->Arg(kCalls)->Arg(2000)->Iterations(60)->Unit(benchmark::kMillisecond);

constexpr const char* kNames[] = {"system.ping", "memory.notes", "nothing.here"};

orvex_engine::Task<void> dispatch_name(std::shared_ptr<Core> core, std::string name) {
  for (int i = 0; i < kCalls; ++i) {
    auto answer = co_await Core::dispatch_as(core, Caller::Package{"notes"}, name, Value(orvex_json::Object{}));
    benchmark::DoNotOptimize(answer);
  }
}

void BM_DispatchByName(benchmark::State& state) {
  Bench& b = bench();
  const std::string name = kNames[state.range(0)];
  state.SetLabel(name);
  for (auto _ : state) orvex_engine::block_on(b.engine, dispatch_name(b.core, name));
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_DispatchByName)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
