// The developer loop's reads, against what does the same work alone:
//   - watch tick: one pass of the watcher's walk over 20 linked packages of 1,000 files each
//     beside `find -printf '%T@\n'` over the same trees, alternating; goal: ratio_median ≤ 1.2;
//   - save to reload: a save in a linked package's folder until "app.reloaded" reaches a client of
//     the real headless program's port; goal: p50 ≤ 1.3 s and p99 ≤ 1.9 s (two ticks and the reload);
//   - inspect: `app.inspect` (not deep) of a running package over the port; goal: p99 under 2 ms.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/program_port.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/dev_watch.h"
#include "desktop/apps/lookup.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;

void run(const std::string& program, std::vector<std::string> args) {
  auto pid = orvex_process::spawn({.program = program, .search_path = true, .args = std::move(args)});
  if (!pid) std::abort();
  auto status = orvex_process::wait_for(*pid);
  if (!status || *status != 0) std::abort();
}

void BM_WatchTickBesideFind(benchmark::State& state) {
  orvex_testing::SavedEnv saved{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir root;
  const fs::path apps = root.path() / "apps";
  fs::create_directories(apps);
  ::setenv("VAVOVEZ_ER_APPS_DIR", apps.c_str(), 1);
  std::vector<std::string> find_args;
  for (int p = 0; p < 20; ++p) {
    const fs::path source = root.path() / "src" / ("pkg-" + std::to_string(p));
    for (int i = 0; i < 1000; ++i) {
      orvex_testing::write_file(source / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".ts"), "x");
    }
    fs::create_directory_symlink(source, apps / ("pkg-" + std::to_string(p)));
    find_args.push_back(source.string());
  }
  find_args.insert(find_args.end(), {"-printf", "%T@\\n"});
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours,
        [&] {
          for (const std::string& id : orvex_apps::dev::linked_ids()) {
            const auto source = orvex_apps::dev::source_of(id);
            orvex_apps::dev::ChangeTime newest = 0;
            if (source) orvex_apps::dev::newest_change::walk(*source, newest, 0);
            benchmark::DoNotOptimize(newest);
          }
        },
        peer, [&] { run("find", find_args); });
  }
  orvex_bench::report_pair_spread_ms(state, ours, "find_", peer);
}
BENCHMARK(BM_WatchTickBesideFind)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// The real program with one small package linked from a folder of the benchmark's and started.
struct LinkedProgram {
  orvex_testing::TempDir dir{"orvex-dev-bench"};
  fs::path source = dir.path() / "src" / "notes";
  std::optional<orvex_bench::program_port::Program> program;
  std::optional<orvex_bench::program_port::Client> client;

  LinkedProgram() {
    if (!orvex_testing::packages::write(dir.path() / "src", "notes", "app.define({});")) std::abort();
    fs::create_directories(dir.path() / "apps");
    program.emplace("orvex-dev-bench-program",
                    std::vector<std::pair<std::string, std::string>>{{"VAVOVEZ_ER_APPS_DIR", (dir.path() / "apps").string()}});
    const auto port = program->port();
    if (!port) return;
    client.emplace(*port);
    const std::string path = orvex_json::quoted(source.string());
    if (!orvex_bench::program_port::Client::succeeded(client->call("app.link", R"({"path":)" + path + "}").first) ||
        !orvex_bench::program_port::Client::succeeded(client->call("app.start", R"({"appId":"notes"})").first)) {
      client.reset();
    }
  }
};

void BM_SaveToReloadedOverThePort(benchmark::State& state) {
  LinkedProgram linked;
  if (!linked.client) {
    orvex_bench::fail(state, "the program did not start or link");
    return;
  }
  // The watcher takes note of a new link at its next tick; a save before that is not a change.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> ms;
  int save = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    orvex_testing::write_file(linked.source / "main.ts", "app.define({}); // " + std::to_string(++save) + "\n");
    linked.client->read_until(R"("event":"app.reloaded")");
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ms.push_back(took);
  }
  state.counters["p50_ms"] = orvex_bench::percentile(ms, 50);
  state.counters["p99_ms"] = orvex_bench::percentile(ms, 99);
}
BENCHMARK(BM_SaveToReloadedOverThePort)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void BM_AppInspectOverThePort(benchmark::State& state) {
  LinkedProgram linked;
  if (!linked.client) {
    orvex_bench::fail(state, "the program did not start or link");
    return;
  }
  orvex_bench::program_port::Arm inspect;
  for (int i = 0; i < 50; ++i) (void)linked.client->call("app.inspect", R"({"appId":"notes"})");
  bool failed = false;
  for (auto _ : state) failed = !inspect.time(*linked.client, "app.inspect", R"({"appId":"notes"})") || failed;
  if (failed) orvex_bench::fail(state, "a call failed");
  inspect.set(state, "inspect", 0);
}
BENCHMARK(BM_AppInspectOverThePort)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
