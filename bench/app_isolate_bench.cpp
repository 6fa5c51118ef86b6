// Package isolates for real (V8, esbuild, a thread each), against the test environment:
// - spawn → ready of a small package, against a bare isolate running the same transpiled scripts
//   on a thread of its own in the same run;
// - a request's round trip (`RunningApp::send` → the package's handler → `op_app_reply`), p50,
//   against a bare promise round trip through an asynchronous op in the same runtime layer;
// - 1,000 requests in flight on one instance: all answered, p99 of their latencies;
// - the resident memory each of 20 idle instances adds.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/isolate.h"
#include "desktop/app-host/scripts.h"
#include "desktop/codemode/heap.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace {

using orvex_apps::running::RunningApp;
using orvex_json::Value;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEntry = R"(
app.define({ commands: { echo: (payload: unknown) => payload } });
)";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One environment and one written package for a whole benchmark.
struct Setup {
  orvex_engine::Engine engine{2};
  orvex_testing::TempDir apps;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(apps.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env = orvex_testing::FakeAppHostEnv::make();
  orvex_testing::packages::Written package;

  Setup() {
    env->fake_host->set_settings(settings.get());
    package = orvex_testing::packages::write(apps.path(), "echo", std::string(kEntry)).value();
  }

  std::shared_ptr<RunningApp> start(std::string id = "echo") {
    auto started = orvex_engine::block_on(
        engine, orvex_app_host::spawn(env, package.manifest, package.folder, std::nullopt, id + "@global"));
    return started ? *started : nullptr;
  }
};

// A bare isolate on a thread of its own, running the package bootstrap, the entry and the pump's
// start: what a package start costs without the package host around it.
double bare_start_ms(orvex_engine::Engine& engine, const std::string& bootstrap, const std::string& entry) {
  const auto start = Clock::now();
  std::thread thread([&] {
    auto runtime = orvex_v8::Runtime::create(orvex_v8::RuntimeOptions{
        .max_heap_bytes = orvex_codemode_host::codemode::heap::kMaxHeapBytes, .extensions = {orvex_app_host::app_ext::ext()}, .engine = &engine});
    if (!runtime) return;
    (void)(*runtime)->execute_script("<bootstrap>", bootstrap);
    (void)(*runtime)->execute_script("<main>", entry);
    (void)(*runtime)->execute_script("<pump>", "globalThis.__wmAppStart();");
  });
  thread.join();
  return ms_since(start);
}

void BM_SpawnToReady(benchmark::State& state) {
  Setup setup;
  const std::string bootstrap = orvex_app_host::scripts::app_bootstrap_js().value();
  const std::string entry = *orvex_app_host::scripts::entry_js(setup.package.folder, setup.package.manifest.entry,
                                                             orvex_app_host::scripts::entry_specifier(setup.package.manifest))
                                 .value();
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  bool ok = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::shared_ptr<RunningApp> app = setup.start();
    ours_ms.push_back(ms_since(start));
    ok &= app != nullptr;
    if (app) app->terminate();
    bare_ms.push_back(bare_start_ms(setup.engine, bootstrap, entry));
  }
  if (!ok) orvex_bench::fail(state, "a package did not start");
  const double ours = orvex_bench::percentile(ours_ms, 50);
  const double bare = orvex_bench::percentile(bare_ms, 50);
  state.counters["spawn_ms_p50"] = ours;
  state.counters["bare_ms_p50"] = bare;
  state.counters["ratio_p50"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_SpawnToReady)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// A bare promise round trip: a script awaiting an asynchronous op that answers at once, in a loop
// run by the event loop; microseconds per await.
double bare_promise_us(orvex_engine::Engine& engine, int rounds) {
  double us = 0;
  std::thread thread([&] {
    orvex_v8::Extension ext{.name = "bare", .ops = {}, .scripts = {}};
    ext.ops.push_back(orvex_v8::Op::async(
        "op_bare_echo", [](orvex_v8::OpArgs&) -> std::expected<orvex_engine::Task<orvex_v8::OpResult>, orvex_v8::OpError> {
          return []() -> orvex_engine::Task<orvex_v8::OpResult> { co_return orvex_v8::Value(std::string("{}")); }();
        }));
    auto runtime = orvex_v8::Runtime::create(orvex_v8::RuntimeOptions{.extensions = {std::move(ext)}, .engine = &engine});
    if (!runtime) return;
    const std::string script = "(async () => { for (let i = 0; i < " + std::to_string(rounds) +
                               "; i++) JSON.parse(await __ops.op_bare_echo()); })();";
    const auto start = Clock::now();
    (void)(*runtime)->execute_script("<bare>", script);
    (void)(*runtime)->run_event_loop();
    us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
  });
  thread.join();
  return us;
}

void BM_RequestRoundTrip(benchmark::State& state) {
  Setup setup;
  std::shared_ptr<RunningApp> app = setup.start();
  if (!app) {
    orvex_bench::fail(state, "the package did not start");
    return;
  }
  constexpr int kRounds = 1000;
  std::vector<double> us;
  bool ok = true;
  for (auto _ : state) {
    orvex_engine::block_on(setup.engine, [](RunningApp& app, std::vector<double>& us, bool& ok) -> orvex_engine::Task<void> {
      for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        auto answer = co_await app.send("command", "echo", Value(static_cast<double>(i)), std::nullopt);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        ok &= answer.has_value();
      }
    }(*app, us, ok));
  }
  if (!ok) orvex_bench::fail(state, "a request failed");
  app->terminate();
  const double ours = orvex_bench::percentile(us, 50);
  const double bare = bare_promise_us(setup.engine, 20000);
  state.counters["send_us_p50"] = ours;
  state.counters["send_us_p99"] = orvex_bench::percentile(us, 99);
  state.counters["bare_promise_us"] = bare;
  state.counters["ratio_p50"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_RequestRoundTrip)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ThousandInFlight(benchmark::State& state) {
  Setup setup;
  std::shared_ptr<RunningApp> app = setup.start();
  if (!app) {
    orvex_bench::fail(state, "the package did not start");
    return;
  }
  constexpr int kInFlight = 1000;
  std::vector<double> ms;
  std::size_t answered = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<orvex_engine::JoinHandle<std::expected<Value, orvex_wm_types::error::ApiError>>> sent;
    sent.reserve(kInFlight);
    for (int i = 0; i < kInFlight; ++i) {
      sent.push_back(orvex_engine::spawn(setup.engine, app->send("command", "echo", Value(static_cast<double>(i)), std::nullopt)));
    }
    for (auto& handle : sent) {
      answered += handle.get().has_value() ? 1 : 0;
      ms.push_back(ms_since(start));
    }
  }
  app->terminate();
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["p99_ms"] = orvex_bench::percentile(ms, 99);
}
BENCHMARK(BM_ThousandInFlight)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// The process's resident memory in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void BM_IdleInstanceMemory(benchmark::State& state) {
  Setup setup;
  if (auto warm = setup.start("warm")) warm->terminate();  // the process's one-time costs
  constexpr int kInstances = 20;
  double per_instance = 0;
  for (auto _ : state) {
    const double before = resident_bytes();
    std::vector<std::shared_ptr<RunningApp>> apps;
    for (int i = 0; i < kInstances; ++i) apps.push_back(setup.start("idle" + std::to_string(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    per_instance = (resident_bytes() - before) / kInstances;
    for (auto& app : apps) {
      if (app) app->terminate();
    }
  }
  state.counters["resident_mib_per_instance"] = per_instance / (1 << 20);
}
BENCHMARK(BM_IdleInstanceMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
