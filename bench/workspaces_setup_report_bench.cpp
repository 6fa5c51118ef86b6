// `setup::report` with 20 installed packages, each shipped with this build too, on the workspace
// tests' package store behind the apps port (every package with five commands, a shortcut and two
// permission lines, half of them installed from another copy than the shipped one) and a real
// settings file. Goal: at most 5 ms a report. Beside it, the settings snapshot and key map the
// report starts from, which is the part no port answers.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "bench/fail.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/workspaces/setup_report.h"
#include "desktop/workspaces/tests/package_store.h"
#include "libs/platform/json/value.h"

namespace {

struct Bench {
  Bench() {
    for (int i = 0; i < 20; ++i) {
      const std::string id = fmt::format("pkg{:02}", i);
      store.ship_with_digest(id, "1.2.0", "shipped-" + id);
      auto& manifest = store.install(id, i % 2 == 0 ? "1.2.0" : "1.1.0", (i % 2 == 0 ? "shipped-" : "older-") + id);
      manifest.name = "Package " + id;
      manifest.description = "What " + id + " does";
      manifest.ui = "index.html";
      for (int c = 0; c < 5; ++c) {
        auto& command = manifest.commands[fmt::format("command{}", c)];
        command.help = "Does thing " + std::to_string(c);
        command.effect = c % 2 == 0 ? "read" : "write";
      }
      manifest.shortcuts.push_back({"Ctrl+Alt+" + std::to_string(i % 10), "command0", orvex_json::Value(), "First"});
      store.permission_lines[id] = {"Reads files in ~/" + id, "Reaches example.test"};
    }
  }

  orvex_workspaces::testing::PackageStore store;
};

void BM_SetupReport20Packages(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    orvex_json::Value report = orvex_workspaces::setup::report(bench.store.host());
    if (report.find("apps")->as_array().size() != 20) {
      orvex_bench::fail(state, "the report did not list the 20 packages");
      break;
    }
    benchmark::DoNotOptimize(report);
  }
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_SetupReport20Packages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SettingsSnapshotAndKeymap(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    auto keymap = bench.store.store().get()->keymap();
    benchmark::DoNotOptimize(keymap);
  }
}
BENCHMARK(BM_SettingsSnapshotAndKeymap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
