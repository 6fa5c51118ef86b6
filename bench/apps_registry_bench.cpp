// Where packages come from, against what does the same work alone:
//   - browse: `registry::catalogue` over three registries (a folder, an index on nginx slowed to
//     2 KiB/s, a bare git repository) beside the slowest of the three fetched alone, in alternating
//     rounds; goal: ratio_median at most 1.2 (the fetches run side by side);
//   - digest: `content_digest` of a 1,000-file, 10 MiB folder beside `sha256sum` of the same files;
//     goal: ratio_median at most 1.3;
//   - fingerprint: the seed stamp's fingerprint of that folder beside `find -printf '%s %T@'` over
//     it; goal: ratio_median at most 1.5 and under 10 ms;
//   - catalogue: `app.catalogue` over the command port of the real headless program with 50
//     installed packages; goal: p99 under 20 ms.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/program_port.h"
#include "desktop/apps/registry/catalogue.h"
#include "desktop/apps/registry/digest.h"
#include "desktop/apps/registry/remote.h"
#include "desktop/apps/seed_stamp.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/nginx.h"
#include "desktop/apps/testing/packages/package.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_settings::registry::Registry;

// Runs the program to its end with its output thrown away; aborts the run when it fails.
void run(const std::string& program, std::vector<std::string> args) {
  auto pid = orvex_process::spawn({.program = program, .search_path = true, .args = std::move(args)});
  if (!pid) std::abort();
  auto status = orvex_process::wait_for(*pid);
  if (!status || *status != 0) std::abort();
}

// An index of 20 entries, padded to about 6 KiB.
std::string index_text() {
  std::string text = R"({"apps":[)";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"pkg-)" + std::to_string(i) + R"(","name":"Package","version":"1.0.0","description":")" +
            std::string(200, 'd') + R"(","icon":"","source":"pkgs/p"})";
  }
  return text + "]}";
}

void BM_BrowseThreeRegistriesBesideTheSlowestAlone(benchmark::State& state) {
  orvex_testing::SavedEnv saved{"VAVOVEZ_ER_APPS_DIR", "TMPDIR", "RUNFILES_DIR"};
  orvex_testing::TempDir root;
  ::setenv("VAVOVEZ_ER_APPS_DIR", (root.path() / "apps").c_str(), 1);
  ::setenv("TMPDIR", root.path().c_str(), 1);
  ::unsetenv("RUNFILES_DIR");
  const std::string index = index_text();
  orvex_testing::write_file(root.path() / "folder" / "index.json", index);
  orvex_testing::Nginx nginx(orvex_testing::Nginx::Options{.limit_rate = 2048});
  orvex_testing::write_file(nginx.root() / "index.json", index);
  orvex_testing::GitSandbox git;
  const orvex_testing::GitRepo repo = git.init("registry");
  repo.commit("index.json", index, "index");
  const orvex_testing::GitRepo origin = git.origin_of(repo);
  const std::vector<Registry> registries = {{"Folder", "file://" + (root.path() / "folder").string()},
                                            {"Served", nginx.url("/")},
                                            {"Git", origin.path().string()}};
  orvex_apps::store_testing::StoreEnv store{root.path() / "settings.json"};
  if (!store.settings().update([&](orvex_settings::settings::Settings& s) { s.registries = registries; })) std::abort();

  std::vector<double> browse, slowest;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::run_alternating(
        ours_first,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          const auto answer = store.run(orvex_apps::registry::catalogue(store.settings().get()));
          browse.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          if (answer.find("sources")->as_array().size() != 4) std::abort();
        },
        [&] {
          double worst = 0;
          for (const Registry& registry : registries) {
            const auto start = std::chrono::steady_clock::now();
            if (!store.run(orvex_apps::registry::remote::fetch_index(registry))) std::abort();
            worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          }
          slowest.push_back(worst);
        });
  }
  orvex_bench::report_pair_spread_ms(state, browse, "slowest_alone_", slowest);
}
BENCHMARK(BM_BrowseThreeRegistriesBesideTheSlowestAlone)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// A folder of 1,000 files of 10 KiB in 20 subfolders; the files' paths.
struct TenMegabytes {
  orvex_testing::TempDir root;
  std::vector<std::string> files;
  TenMegabytes() {
    const std::string block(10 * 1024, 'x');
    for (int i = 0; i < 1000; ++i) {
      const fs::path file = root.path() / ("part" + std::to_string(i % 20)) / ("f" + std::to_string(i));
      orvex_testing::write_file(file, block);
      files.push_back(file.string());
    }
  }
};

// Our walk of the folder beside a plain tool's, in alternating rounds.
template <class Ours>
void beside_tool(benchmark::State& state, Ours ours, std::string_view tool, std::vector<std::string> tool_args) {
  std::vector<double> ours_ms, peer_ms;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(ours_first, ours_ms, ours, peer_ms, [&] { run(std::string(tool), tool_args); });
  }
  orvex_bench::report_pair_spread_ms(state, ours_ms, std::string(tool) + "_", peer_ms);
}

void BM_ContentDigestBesideSha256sum(benchmark::State& state) {
  TenMegabytes folder;
  beside_tool(
      state, [&] { if (!orvex_apps::registry::content_digest(folder.root.path())) std::abort(); }, "sha256sum",
      folder.files);
}
BENCHMARK(BM_ContentDigestBesideSha256sum)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_FingerprintBesideFind(benchmark::State& state) {
  TenMegabytes folder;
  beside_tool(
      state, [&] { if (!orvex_apps::seed_stamp::fingerprint(folder.root.path())) std::abort(); }, "find",
      {folder.root.path().string(), "-printf", "%s %T@\\n"});
}
BENCHMARK(BM_FingerprintBesideFind)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

void BM_AppCatalogueOverThePortWithFiftyPackages(benchmark::State& state) {
  orvex_testing::TempDir apps;
  for (int i = 0; i < 50; ++i) {
    if (!orvex_testing::packages::write(apps.path(), "pkg-" + std::to_string(i), "app.define({});")) std::abort();
  }
  orvex_bench::program_port::Program program("orvex-catalogue-bench", {{"VAVOVEZ_ER_APPS_DIR", apps.path().string()}});
  const auto port = program.port();
  if (!port) {
    orvex_bench::fail(state, "the program did not start");
    return;
  }
  orvex_bench::program_port::Client client(*port);
  orvex_bench::program_port::Arm catalogue;
  for (int i = 0; i < 50; ++i) (void)client.call("app.catalogue", "{}");
  bool failed = false;
  for (auto _ : state) failed = !catalogue.time(client, "app.catalogue", "{}") || failed;
  if (failed) orvex_bench::fail(state, "a call failed");
  catalogue.set(state, "catalogue", 0);
}
BENCHMARK(BM_AppCatalogueOverThePortWithFiftyPackages)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
