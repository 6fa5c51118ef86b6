// The palette and help commands over one WebSocket of the real headless program's command port,
// with 50 installed packages of 5 palette entries each, beside `system.ping` in the same run:
//   - `palette.list`: goal p50 at most 3× ping's, p99 at most 2 ms;
//   - `palette.run` until its answer (the script runs after it): goal p50 at most 2× ping's; each
//     run is let finish (untimed: `jobs.list` counts it finished) before the next, so that none is
//     refused for the cap on runs at once;
//   - `system.help`: goal p99 at most 2 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/program_port.h"
#include "desktop/apps/testing/packages/package.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace pp = orvex_bench::program_port;
namespace fs = std::filesystem;

constexpr int kPackages = 50;
constexpr int kEntries = 5;
constexpr int kRuns = 100;

// How many of code mode's jobs have finished.
std::size_t finished(pp::Client& client) {
  const auto [answer, took] = client.call("jobs.list", "{}");
  const orvex_json::Value* result = answer.find("result");
  const orvex_json::Value* jobs = result != nullptr ? result->find("jobs") : nullptr;
  if (jobs == nullptr || !jobs->is_array()) return 0;
  std::size_t n = 0;
  for (const orvex_json::Value& job : jobs->as_array()) {
    const orvex_json::Value* done = job.find("finished");
    if (done != nullptr && done->is_bool() && done->as_bool()) ++n;
  }
  return n;
}

void BM_PaletteOverOneWebSocket(benchmark::State& state) {
  orvex_testing::TempDir apps("orvex-bench-palette-apps");
  for (int p = 0; p < kPackages; ++p) {
    orvex_json::Array entries;
    for (int e = 0; e < kEntries; ++e) {
      entries.emplace_back(orvex_json::Object{{"title", "Entry " + std::to_string(e) + " of package " + std::to_string(p)},
                                              {"snippet", "await wm.system.ping()"}});
    }
    const std::string id = "pkg" + std::to_string(p);
    auto written = orvex_testing::packages::write(apps.path(), id, "app.define({ commands: {} });",
                                                  orvex_json::Object{{"palette", orvex_json::Value(std::move(entries))}});
    if (!written) orvex_bench::fail(state, "a package could not be written");
  }
  pp::Program program("orvex-bench-palette", {{"VAVOVEZ_ER_APPS_DIR", apps.path().string()}});
  const auto port = program.port();
  if (!port) orvex_bench::fail(state, "the program opened no port");
  pp::Client client(*port);
  const auto [listed, took] = client.call("palette.list", "{}");
  const orvex_json::Value* result = listed.find("result");
  const orvex_json::Value* all = result != nullptr ? result->find("entries") : nullptr;
  if (all == nullptr || !all->is_array() || all->as_array().size() < 78 + kPackages * kEntries) {
    orvex_bench::fail(state, "palette.list does not hold every package's entries");
  }
  pp::Arm ping;
  pp::Arm list;
  pp::Arm help;
  pp::Arm run_ping;
  pp::Arm run;
  for (auto _ : state) {
    if (!ping.time(client, "system.ping", "{}")) orvex_bench::fail(state, "system.ping failed");
    if (!list.time(client, "palette.list", "{}")) orvex_bench::fail(state, "palette.list failed");
    if (!help.time(client, "system.help", "{}")) orvex_bench::fail(state, "system.help failed");
  }
  for (int i = 0; i < kRuns; ++i) {
    if (!run_ping.time(client, "system.ping", "{}")) orvex_bench::fail(state, "system.ping failed");
    if (!run.time(client, "palette.run", R"({"snippet": "1 + {n}", "args": {"n": 1}})")) {
      orvex_bench::fail(state, "palette.run failed");
    }
    while (finished(client) < static_cast<std::size_t>(i + 1)) {
    }
  }
  const double ping_p50 = ping.p50();
  ping.set(state, "ping", 0);
  list.set(state, "list", ping_p50);
  help.set(state, "help", ping_p50);
  const double run_ping_p50 = run_ping.p50();
  run_ping.set(state, "run_ping", 0);
  run.set(state, "run", run_ping_p50);
}
BENCHMARK(BM_PaletteOverOneWebSocket)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
