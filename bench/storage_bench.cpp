// The storage guard on real trees: a tree of 200,000 small files (200 folders of 1,000), made once
// in a temporary HOME as a workspace's Cargo `target` folder, and the preflight on that machine's
// real volume. Times in wall time; the tree's pages are warm for every arm (a warm-up run of each
// before the timed ones). Needs no display; about a minute with
// `build-bench/bin/bench_storage --benchmark_min_time=2`, most of it making and removing the tree.
//   - size: `size::measure` of the tree with no deadline beside `du -sb` of it run as a child
//     process, one of each per iteration, alternating which goes first. Goal "ours_p50_ms" at most
//     1.5 × "du_p50_ms";
//   - scan: `scan::consumers_within` on a fake host whose settings hold the workspace, with the
//     report's budget, until it answers the tree whole as the workspace's Cargo build output;
//     "scan_p50_ms" and "scan_p99_ms";
//   - preflight: `preflight` of a build in the workspace's folder with every floor and the warning
//     level at 0, so that the volume always has room. Goal "p99_us" under 200.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/terminal/storage_preflight.h"
#include "desktop/terminal/storage_scan.h"
#include "desktop/terminal/storage_size.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/fs/file.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace storage = orvex_terminal::storage;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 1000;
constexpr std::string_view kFileText = "fn main() { println!(\"built\"); }\n";
constexpr std::uint64_t kTreeBytes = std::uint64_t{kFolders} * kFilesPerFolder * kFileText.size();
constexpr std::chrono::milliseconds kDuLimit{60'000};

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

using orvex_fs::write_all;

// `count` files of `kFileText` in the new folder `folder`, written with plain calls.
bool fill_folder(const fs::path& folder, int count) {
  if (::mkdir(folder.c_str(), 0755) != 0) return false;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool ok = true;
  char name[32];
  for (int i = 0; i < count && ok; ++i) {
    std::snprintf(name, sizeof name, "unit%04d.rs", i);
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ok = fd >= 0 && write_all(fd, kFileText);
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
  }
  ::close(dir);
  return ok;
}

// A temporary HOME holding the workspace folder "proj" whose "target" is the tree, an empty
// temporary folder as TMPDIR, and no git above; made once for the whole run, removed at its end.
struct World {
  orvex_testing::TempDir root{"orvex-bench-storage"};
  orvex_testing::SavedEnv saved{"HOME", "TMPDIR", "GIT_CEILING_DIRECTORIES"};
  fs::path home = root.path() / "home";
  fs::path project = home / "proj";
  fs::path target = project / "target";
  fs::path tmp = root.path() / "tmp";
  bool made = false;

  World() {
    std::error_code ec;
    fs::create_directories(target, ec);
    fs::create_directories(tmp, ec);
    if (ec) return;
    for (int i = 0; i < kFolders; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "deps%03d", i);
      if (!fill_folder(target / name, kFilesPerFolder)) return;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("GIT_CEILING_DIRECTORIES", root.path().c_str(), 1);
    made = true;
  }

  static World& get() {
    static World world;
    return world;
  }
};

// A fake host whose settings, in a file of their own made anew for each benchmark run, hold
// `project` as the active workspace's one folder, changed further by `change`.
struct Settled {
  template <class Change>
  Settled(const fs::path& project, Change&& change) {
    host->set_settings(store.get());
    orvex_desktop_model::Workspace workspace;
    workspace.id = "ws-bench";
    workspace.name = "bench";
    orvex_desktop_model::WorkspaceSource source;
    source.path = project.string();
    workspace.sources.push_back(std::move(source));
    const auto updated = store->update([&](orvex_settings::settings::Settings& s) {
      s.workspaces = {workspace};
      s.active_workspace = workspace.id;
      change(s);
    });
    if (!updated) error = "the settings could not be written: " + updated.error().debug_string();
  }

  orvex_testing::TempDir profile{"orvex-bench-settings"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store =
      orvex_settings::settings::SettingsStore::empty(profile.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::string error;  // none when the settings were written
};

// `du -sb` of `path`: the byte count it printed, or none when it failed.
std::optional<std::uint64_t> du_bytes(const fs::path& path) {
  orvex_process::Spawn spawn{.program = "du", .search_path = true};
  spawn.args = {"-sb", path.string()};
  const auto got = orvex_process::run_collecting(std::move(spawn), kDuLimit);
  if (!got || !got->status || !WIFEXITED(*got->status) || WEXITSTATUS(*got->status) != 0) return std::nullopt;
  std::uint64_t bytes = 0;
  const char* end = got->out.data() + got->out.size();
  const auto [ptr, ec] = std::from_chars(got->out.data(), end, bytes);
  if (ec != std::errc() || ptr == got->out.data()) return std::nullopt;
  return bytes;
}

using orvex_bench::report_ms;

// ---- size of the tree ----

void BM_MeasureOf200kFilesBesideDu(benchmark::State& state) {
  World& world = World::get();
  if (!world.made) {
    orvex_bench::fail(state, "the tree could not be made");
    return;
  }
  const orvex_clock::SystemClock clock;
  const std::string path = world.target.string();
  std::string fault;
  std::vector<double> ours;
  std::vector<double> du;
  // One walk, in milliseconds; none unless it counted every file's bytes.
  auto ours_walk = [&]() -> std::optional<double> {
    const auto start = Clock::now();
    const storage::size::Measured measured = storage::size::measure(path, std::nullopt, clock);
    const double ms = ms_since(start);
    if (measured.cut_short || measured.bytes != kTreeBytes) {
      fault = "measure counted " + std::to_string(measured.bytes) + " of " + std::to_string(kTreeBytes) + " bytes";
      return std::nullopt;
    }
    return ms;
  };
  // du also counts the folders themselves: at least the files' bytes.
  auto du_walk = [&]() -> std::optional<double> {
    const auto start = Clock::now();
    const std::optional<std::uint64_t> bytes = du_bytes(world.target);
    const double ms = ms_since(start);
    if (!bytes || *bytes < kTreeBytes) {
      fault = "du -sb failed or counted too little";
      return std::nullopt;
    }
    return ms;
  };
  if (!ours_walk() || !du_walk()) {
    orvex_bench::fail(state, fault.c_str());
    return;
  }
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::run_alternating(
        ours_first,
        [&] {
          if (const auto ms = ours_walk()) ours.push_back(*ms);
        },
        [&] {
          if (const auto ms = du_walk()) du.push_back(*ms);
        });
    if (!fault.empty()) break;
  }
  if (!fault.empty()) {
    orvex_bench::fail(state, fault.c_str());
    return;
  }
  orvex_bench::report_pair_ms(state, ours, "du_", du);
}
BENCHMARK(BM_MeasureOf200kFilesBesideDu)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the scan finding the tree ----

void BM_ScanOfAWorkspaceWhoseTargetHolds200kFiles(benchmark::State& state) {
  World& world = World::get();
  if (!world.made) {
    orvex_bench::fail(state, "the tree could not be made");
    return;
  }
  const Settled settled(world.project, [](orvex_settings::settings::Settings&) {});
  if (!settled.error.empty()) {
    orvex_bench::fail(state, settled.error.c_str());
    return;
  }
  // Output user roots of Bazel only in the temporary HOME, so that what lies in this machine's
  // /tmp and /var/tmp stays out of the figure.
  const storage::scan::Places places{{(world.home / ".cache" / "bazel").string()}};
  const orvex_clock::SystemClock clock;
  const std::string id = "cargo-target:" + world.target.string();
  std::string fault;
  // One scan, in milliseconds; none unless it answered the tree whole.
  auto scan = [&]() -> std::optional<double> {
    const auto start = Clock::now();
    const std::vector<storage::scan::Consumer> consumers =
        storage::scan::consumers_within(*settled.host, storage::kReportScanBudget, clock, places);
    const double ms = ms_since(start);
    for (const storage::scan::Consumer& consumer : consumers) {
      if (consumer.id != id) continue;
      if (consumer.approximate || consumer.bytes != kTreeBytes) {
        fault = "the scan measured " + std::to_string(consumer.bytes) + " of " + std::to_string(kTreeBytes) + " bytes";
        return std::nullopt;
      }
      return ms;
    }
    fault = "the scan did not find " + id;
    return std::nullopt;
  };
  if (!scan()) {
    orvex_bench::fail(state, fault.c_str());
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    const std::optional<double> ms = scan();
    if (!ms) break;
    times.push_back(*ms);
  }
  if (!fault.empty()) {
    orvex_bench::fail(state, fault.c_str());
    return;
  }
  report_ms(state, "scan_", times);
}
BENCHMARK(BM_ScanOfAWorkspaceWhoseTargetHolds200kFiles)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the preflight with room ----

void BM_PreflightOfABuildWithRoom(benchmark::State& state) {
  const orvex_testing::TempDir folder{"orvex-bench-preflight"};
  const fs::path project = folder.path() / "proj";
  std::error_code ec;
  fs::create_directories(project, ec);
  if (ec) {
    orvex_bench::fail(state, "the workspace folder could not be made");
    return;
  }
  const Settled settled(project, [](orvex_settings::settings::Settings& s) {
    s.storage.build_free_bytes = 0;
    s.storage.worktree_free_bytes = 0;
    s.storage.warn_free_bytes = 0;
  });
  if (!settled.error.empty()) {
    orvex_bench::fail(state, settled.error.c_str());
    return;
  }
  const orvex_clock::SystemClock clock;
  const std::string path = project.string();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto passed = storage::preflight(*settled.host, storage::Work::Build, path, clock);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!passed) {
      orvex_bench::fail(state, ("the preflight refused: " + passed.error().debug_string()).c_str());
      return;
    }
  }
  state.counters["p50_us"] = orvex_bench::percentile(micros, 50);
  state.counters["p99_us"] = orvex_bench::percentile(micros, 99);
}
BENCHMARK(BM_PreflightOfABuildWithRoom)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
