// The package store's installs against the plain tools that do the same work, each pair timed in
// alternating rounds in one run: an install from a folder of 1,000 files (10 MiB in all) against
// `cp -r` of it (goal: ratio_median at most 1.5); an install from a local bare repository of 10,
// 100 and 1,000 such files against `git clone --depth 1` of it and `cp -r` of the clone (goal: at
// most 1.3 at 1,000); and the recovery scan
// of an apps folder of 200 packages with nothing left over (goal: median under 2 ms). Counters:
// min, median and max in milliseconds of each arm.
#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/percentile.h"
#include "desktop/apps/store.h"
#include "desktop/apps/store/install.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "desktop/apps/testing/packages/package.h"

namespace {

namespace fs = std::filesystem;

// Stops the run with the store's error.
template <class R>
void must(const R& result) {
  if (result) return;
  std::fprintf(stderr, "%s\n", result.error().message.c_str());
  std::abort();
}

// Runs the program to its end; aborts the benchmark run when it fails.
void run(const std::string& program, std::vector<std::string> args) {
  auto pid = orvex_process::spawn({.program = program, .search_path = true, .args = std::move(args)});
  if (!pid) std::abort();
  auto status = orvex_process::wait_for(*pid);
  if (!status || *status != 0) std::abort();
}

// A package of `files` files of 10 KiB in 20 folders, beside its manifest, icon and entry.
fs::path big_package(const fs::path& root, int files = 1000) {
  auto written = orvex_testing::packages::write(root, "big", "app.define({});");
  if (!written) std::abort();
  const std::string block(10 * 1024, 'x');
  for (int i = 0; i < files; ++i) {
    orvex_testing::write_file(written->folder / ("part" + std::to_string(i % 20)) / ("f" + std::to_string(i)), block);
  }
  return written->folder;
}

class Installs {
 public:
  explicit Installs(int files = 1000) {
    ::setenv("VAVOVEZ_ER_APPS_DIR", (root_.path() / "apps").c_str(), 1);
    ::setenv("TMPDIR", root_.path().c_str(), 1);
    source_ = big_package(root_.path() / "src", files);
  }
  const fs::path& source() const { return source_; }
  const fs::path& root() const { return root_.path(); }

  void install_dir() {
    must(store_.run(orvex_apps::store::install_from_path(store_.env(), source_.string())));
  }
  void install_git(const std::string& url) {
    must(store_.run(orvex_apps::store::install_from_git(store_.env(), url, std::nullopt, std::nullopt)));
  }
  void forget_installed() { fs::remove_all(root_.path() / "apps" / "big"); }

 private:
  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR", "TMPDIR"};
  orvex_testing::TempDir root_;
  fs::path source_;
  orvex_apps::store_testing::StoreEnv store_{root_.path() / "settings.json"};
};

void BM_InstallFromFolder(benchmark::State& state) {
  Installs installs;
  const fs::path copy = installs.root() / "copy";
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    installs.forget_installed();
    fs::remove_all(copy);
    state.ResumeTiming();
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { installs.install_dir(); }, peer,
        [&] { run("cp", {"-r", installs.source().string(), copy.string()}); });
  }
  orvex_bench::report_pair_spread_ms(state, ours, "cp_", peer);
}
BENCHMARK(BM_InstallFromFolder)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// 10, 100 and 1,000 files of 10 KiB; per_file_us: our median over the package's files.
void BM_InstallFromGit(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  orvex_testing::GitSandbox git;
  Installs installs(files);
  orvex_testing::GitRepo repo(installs.source());
  repo.git({"init", "--quiet", "-b", "main"});
  repo.git({"add", "-A"});
  repo.git({"commit", "--quiet", "-m", "big"});
  const fs::path bare = installs.root() / "big.git";
  run("git", {"clone", "--quiet", "--bare", installs.source().string(), bare.string()});
  const std::string url = orvex_testing::GitSandbox::url_of(bare);
  const fs::path clone = installs.root() / "clone";
  const fs::path copy = installs.root() / "copy";
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    installs.forget_installed();
    fs::remove_all(clone);
    fs::remove_all(copy);
    state.ResumeTiming();
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { installs.install_git(url); }, peer,
        [&] {
          run("git", {"clone", "--quiet", "--depth", "1", url, clone.string()});
          run("cp", {"-r", clone.string(), copy.string()});
        });
  }
  orvex_bench::report_pair_spread_ms(state, ours, "git_cp_", peer);
  state.counters["per_file_us"] = state.counters["ours_median_ms"].value * 1000.0 / files;
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_InstallFromGit)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_RecoveryScan(benchmark::State& state) {
  orvex_testing::TempDir root;
  const fs::path apps = root.path() / "apps";
  for (int i = 0; i < 200; ++i) {
    if (!orvex_testing::packages::write(apps, "pkg-" + std::to_string(i), "app.define({});")) std::abort();
  }
  orvex_testing::write_file(apps / ".seed-stamps.json", "{}");
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto lines = orvex_apps::store::install::recover_in(apps);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!lines.empty()) std::abort();
  }
  orvex_bench::report_spread_ms(state, "", ms);
}
BENCHMARK(BM_RecoveryScan)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
