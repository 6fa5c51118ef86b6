// First-run seeding at a start where nothing is to be installed: 20 shipped packages, each seeded
// before, installed at the shipped version and unchanged since, on the workspace tests' package
// store over real folders. Goal: at most 20 ms a seeding.
//
// The peer is the same port's answers asked straight, as seeding asks them (the shipped folder and
// entries, each installed folder, the installed manifests, the stamps file and each stamp check),
// so that what seeding adds beyond the store's own work shows ("seed_ms", "port_ms").
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/setup.h"
#include "desktop/workspaces/tests/package_store.h"
#include "libs/platform/json/value.h"

namespace {

constexpr int kPackages = 20;

struct Bench {
  Bench() {
    std::vector<std::string> ids;
    for (int i = 0; i < kPackages; ++i) {
      const std::string id = fmt::format("example-{:02}", i);
      world.ship(id, "1.4.0", {fmt::format("{}.example", id)});
      world.install_copy(id, "1.4.0");
      world.remember(id);
      ids.push_back(id);
    }
    world.set_seeded(ids);
    // The registry offer is saved by the first seeding only.
    (void)orvex_workspaces::setup::seed(world.host());
  }

  bool seed() {
    const std::vector<std::string> ids = orvex_workspaces::setup::seed(world.host());
    benchmark::DoNotOptimize(ids);
    return ids.empty() && world.installs_made().empty();
  }

  void port_alone() {
    namespace apps = orvex_workspaces::bridge::apps;
    auto& host = world.host();
    benchmark::DoNotOptimize(apps::registry::built_in(host));
    const auto entries = apps::registry::built_in_entries(host);
    benchmark::DoNotOptimize(apps::installed(host));
    for (const auto& entry : entries) {
      const auto dir = apps::app_dir(host, entry.id);
      benchmark::DoNotOptimize(
          apps::seed_stamp::content_changed(host, entry.id, entry.source, dir, apps::seed_stamp::path(host)));
    }
  }

  orvex_workspaces::testing::PackageStore world;
};

void BM_SeedTwentyWithNothingToInstall(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    if (!bench.seed()) {
      orvex_bench::fail(state, "seeding installed something");
      break;
    }
  }
}
BENCHMARK(BM_SeedTwentyWithNothingToInstall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeedBesideThePortAlone(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Bench bench;
  Clock::duration seeding{};
  Clock::duration port{};
  for (auto _ : state) {
    auto start = Clock::now();
    const bool ok = bench.seed();
    seeding += Clock::now() - start;
    start = Clock::now();
    bench.port_alone();
    port += Clock::now() - start;
    if (!ok) {
      orvex_bench::fail(state, "seeding installed something");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["seed_ms"] = std::chrono::duration<double, std::milli>(seeding).count() / n;
  state.counters["port_ms"] = std::chrono::duration<double, std::milli>(port).count() / n;
}
BENCHMARK(BM_SeedBesideThePortAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
