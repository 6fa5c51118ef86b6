// `workspace.close` of a workspace with 10 open windows, through the closing entry point, on a real
// settings file and the workspace tests' windows port, which keeps a registry of live windows
// (list, dirty, close, sticky hand-over, session snapshot). Goal: at most 5 ms a close. Each
// iteration puts the workspace and its windows back first, outside the timing.
//
// A close saves the settings file once (written, synced and renamed), so on a machine whose disk
// is busy most of its time is that save: the second benchmark times one bare settings update of
// the same document beside each close, alternating which goes first, and reports both
// ("close_ms", "save_ms") and what the close costs beyond the save ("beyond_save_ms").
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "desktop/workspaces/closing.h"
#include "desktop/workspaces/tests/world.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"

namespace {

namespace closing = orvex_workspaces::workspaces::closing;
using orvex_workspaces::testing::live;
using orvex_workspaces::testing::LiveWindow;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;

orvex_engine::Task<orvex_host::host::DispatchResult> unavailable() {
  co_return std::unexpected(orvex_wm_types::error::ApiError("unavailable", "no packages run here"));
}

// A settings file with two workspaces, the first with ten open windows on the port.
struct Bench {
  Bench() {
    world.host().set_dispatch(
        [](orvex_wm_types::caller::Caller, std::string, orvex_json::Value) { return unavailable(); });
    for (int i = 0; i < 10; ++i) windows.push_back(live(fmt::format("w{}", i), "ws-1", fmt::format("Window {}", i)));
  }
  ~Bench() { engine.shutdown(); }

  void reset() {
    world.seed({workspace("ws-1", "Project", {source(folder)}), workspace("ws-2", "Other", {source(other)})}, "ws-1");
    world.set_live(windows);
  }
  bool close() {
    const orvex_json::Value args(
        orvex_json::Object{{"id", orvex_json::Value("ws-1")}, {"stop", orvex_json::Value(true)}});
    auto closed = orvex_engine::block_on(
        engine, closing::dispatch(world.host().arc(), orvex_wm_types::caller::Caller::Console{}, "workspace.close",
                                  args));
    benchmark::DoNotOptimize(closed);
    return closed && closed->find("stoppedWindows")->as_array().size() == 10;
  }
  // One update of the same document that changes what a close changes, without the close.
  void save() {
    auto saved = world.store().update([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-2"; });
    benchmark::DoNotOptimize(saved);
  }

  orvex_workspaces::testing::World world;
  orvex_engine::Engine engine{2};
  const std::string folder = world.folder("project").string();
  const std::string other = world.folder("other").string();
  std::vector<LiveWindow> windows;
};

void BM_CloseTenWindows(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
    if (!bench.close()) {
      orvex_bench::fail(state, "the close did not stop the ten windows");
      break;
    }
  }
}
BENCHMARK(BM_CloseTenWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CloseBesideASave(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Bench bench;
  Clock::duration closing{};
  Clock::duration saving{};
  bool close_first = true;
  for (auto _ : state) {
    bench.reset();
    auto timed_close = [&] {
      const auto start = Clock::now();
      const bool ok = bench.close();
      closing += Clock::now() - start;
      return ok;
    };
    auto timed_save = [&] {
      const auto start = Clock::now();
      bench.save();
      saving += Clock::now() - start;
    };
    bool ok = true;
    if (close_first) {
      ok = timed_close();
      timed_save();
    } else {
      timed_save();
      ok = timed_close();
    }
    close_first = !close_first;
    if (!ok) {
      orvex_bench::fail(state, "the close did not stop the ten windows");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double close_ms = std::chrono::duration<double, std::milli>(closing).count() / n;
  const double save_ms = std::chrono::duration<double, std::milli>(saving).count() / n;
  state.counters["close_ms"] = close_ms;
  state.counters["save_ms"] = save_ms;
  state.counters["beyond_save_ms"] = close_ms - save_ms;
}
BENCHMARK(BM_CloseBesideASave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
