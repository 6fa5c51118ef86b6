// Making and finding packages, against what does the same work alone:
//   - derive_id: the id of a 200-character sentence; goal: under 20 µs;
//   - discover: the walk of app.devDiscover over a tree of 4,000 folders holding 99 packages,
//     beside `find <root> -maxdepth 6 -name manifest.json` over it, alternating; goal:
//     ratio_median ≤ 1.3.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/child_lines.h"
#include "bench/percentile.h"
#include "desktop/apps/dev_open.h"
#include "desktop/apps/dev_start.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/packages/package.h"

namespace {

namespace fs = std::filesystem;

void BM_DeriveIdOfASentence(benchmark::State& state) {
  std::string sentence;
  while (sentence.size() < 200) sentence += "Show me a small weather café board for Paris with the tides and ";
  sentence.resize(200);
  const std::set<std::string, std::less<>> taken = {"weather", "weather-caf-board", "weather-caf-board-2"};
  for (auto _ : state) benchmark::DoNotOptimize(orvex_apps::dev_start::derive_id(sentence, taken));
}
BENCHMARK(BM_DeriveIdOfASentence)->Unit(benchmark::kMicrosecond);

void BM_DiscoverBesideFind(benchmark::State& state) {
  orvex_testing::SavedEnv saved{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir root;
  fs::create_directories(root.path() / "apps");
  ::setenv("VAVOVEZ_ER_APPS_DIR", (root.path() / "apps").c_str(), 1);
  const fs::path tree = root.path() / "tree";
  // 40 groups of 99 folders three levels down (3,960 with the groups), a package in every 40th.
  int made = 0;
  std::size_t packages = 0;
  for (int g = 0; g < 40; ++g) {
    for (int f = 0; f < 99; ++f) {
      const fs::path folder = tree / ("g" + std::to_string(g)) / ("f" + std::to_string(f)) / "src";
      fs::create_directories(folder);
      if (++made % 40 == 0) {
        if (!orvex_testing::packages::write(folder, "p" + std::to_string(made), "app.define({});")) std::abort();
        ++packages;
      }
    }
  }
  const std::vector<std::string> find_args = {tree.string(), "-maxdepth", "6", "-name", "manifest.json"};
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(orvex_apps::dev_open::discover(tree)); }, peer,
        [&] {
          if (orvex_bench::output_lines({.program = "find", .args = find_args}, {0}) != packages) std::abort();
        });
  }
  orvex_bench::report_pair_spread_ms(state, ours, "find_", peer);
}
BENCHMARK(BM_DiscoverBesideFind)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
