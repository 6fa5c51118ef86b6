// A page call of the browser tools beside the quiet evaluation it is made of, in a browser window's
// page on the real GTK layer (GtkNativeViews with its GtkMainWindow, WebKitGTK views), with 20
// browser windows at "about:blank" open throughout (bench/windows_gtk_host.h), in one run under an
// X display (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-x/bin/bench_browser_page):
//   - "call": `page::call` of the bridge function "viewport" (the live check of the tab, the call
//     script, the quiet evaluation, the reading of its answer);
//   - "bare": `quiet_eval::browser` of the same script text on the same window.
// The window's page gets a small stand-in bridge that answers "viewport", so both arms carry the
// same answer. Each arm runs from an engine task spawned on the main thread, timed until the
// main thread saw it end; they alternate within each iteration after a warm-up. Counters in
// milliseconds: call_p50/p95, bare_p50/p95, and "ratio_p95" (call over bare). Goal: ratio_p95 at
// most 1.2.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/windows_gtk_host.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"

namespace {

using orvex_bench::gtk::percentile;
using orvex_bench::gtk::seconds_since;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_host::host::Host;
using World = orvex_bench::windows_gtk::World;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "browser page bench";
constexpr int kWarmup = 30;
constexpr int kIterations = 500;
constexpr const char* kBridge =
    "window.__wmParity = { viewport() { return { width: innerWidth, height: innerHeight }; } }; return true";

World* g_world = nullptr;

struct Ran {
  std::atomic<bool> done{false};
  bool ok = false;
};

orvex_engine::Task<void> page_call(std::shared_ptr<Host> host, std::string id, Ran& ran) {
  auto answer = co_await orvex_browser::browser_parity::page::call(*host, std::move(id), "viewport", {});
  ran.ok = answer.has_value() && answer->find("width") != nullptr;
  set_and_wake(ran.done);
}

orvex_engine::Task<void> bare_eval(std::shared_ptr<Host> host, std::string id, std::string script, Ran& ran) {
  auto answer = co_await orvex_windows::quiet_eval::browser(*host, id, std::move(script));
  ran.ok = answer.has_value() && answer->find("value") != nullptr && answer->find("value")->find("width") != nullptr;
  set_and_wake(ran.done);
}

template <class Make>
double timed(World& world, Make make, bool& ok) {
  Ran ran;
  const auto start = Clock::now();
  orvex_engine::spawn(world.engine, make(ran));
  orvex_bench::windows_gtk::loop_until([&] { return ran.done.load(); }, kBench);
  ok = ok && ran.ok;
  return seconds_since(start);
}

void BM_PageCallBesideQuietEval(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = world.open_ids.front();
  const std::string script = orvex_browser::browser_parity::page::script("viewport", {});
  bool ok = true;
  {
    Ran ran;
    orvex_engine::spawn(world.engine, [](std::shared_ptr<Host> host, std::string id, Ran& ran) -> orvex_engine::Task<void> {
      auto installed = co_await orvex_windows::quiet_eval::browser(*host, id, kBridge);
      ran.ok = installed.has_value();
      set_and_wake(ran.done);
    }(world.host, id, ran));
    orvex_bench::windows_gtk::loop_until([&] { return ran.done.load(); }, kBench);
    if (!ran.ok) {
      orvex_bench::fail(state, "the stand-in bridge was not installed");
      return;
    }
  }
  auto call = [&] { return timed(world, [&](Ran& ran) { return page_call(world.host, id, ran); }, ok); };
  auto bare = [&] { return timed(world, [&](Ran& ran) { return bare_eval(world.host, id, script, ran); }, ok); };
  for (int i = 0; i < kWarmup; ++i) {
    call();
    bare();
  }
  std::vector<double> calls;
  std::vector<double> bares;
  bool call_first = true;
  for (auto _ : state) {
    if (call_first) {
      calls.push_back(call());
      bares.push_back(bare());
    } else {
      bares.push_back(bare());
      calls.push_back(call());
    }
    call_first = !call_first;
  }
  if (!ok) orvex_bench::fail(state, "an arm did not answer the viewport");
  const double call_p95 = percentile(calls, 0.95);
  const double bare_p95 = percentile(bares, 0.95);
  state.counters["call_p50_ms"] = percentile(calls, 0.5) * 1000;
  state.counters["call_p95_ms"] = call_p95 * 1000;
  state.counters["bare_p50_ms"] = percentile(bares, 0.5) * 1000;
  state.counters["bare_p95_ms"] = bare_p95 * 1000;
  state.counters["ratio_p95"] = call_p95 / bare_p95;
}
BENCHMARK(BM_PageCallBesideQuietEval)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-browser-page-home", [](const std::filesystem::path& home) {
    World world(home, kBench);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
