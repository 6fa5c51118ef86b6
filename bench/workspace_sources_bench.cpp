// The workspace source code on real git, a real file tree and a real settings file, each beside
// what it is built from in the same run:
//   - the loss account of a plain folder of 10,000 files beside `find <folder> -type f` run as a
//     child (goal: at most 1.5 times);
//   - the loss account of a git folder with 2,000 changed files (1,000 tracked files modified,
//     1,000 untracked) beside the git commands it runs, run alone one after another with the same
//     arguments through the same runner (goal: at most 1.2 times);
//   - starting a workspace from the file:// URL of a local bare repository of 1,000 commits into
//     a fresh empty folder beside `git clone` alone of the same URL with the same arguments into a
//     fresh folder (goal: create at most 1.05 times the clone plus 20 ms; counters "ratio" and
//     "overhead_ms", the mean of create minus clone per iteration);
//   - inspecting a repository with 20 linked worktrees beside the git runs the inspection makes,
//     run alone in the same grouping (goal: at most 1.2 times).
// Ratios are reported as the counter "ratio"; both sides run inside one iteration, alternating
// which goes first, so that the machine's load falls on both alike. Every repository and folder
// tree is built once, before its benchmark's timed loop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/child_lines.h"
#include "bench/paired.h"
#include "bench/workspace_world.h"
#include "desktop/settings/store.h"
#include "desktop/workspaces/git.h"
#include "desktop/workspaces/git_cache.h"
#include "desktop/workspaces/inspection.h"
#include "desktop/workspaces/losses.h"
#include "desktop/workspaces/start_from.h"
#include "libs/platform/process/spawn.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace {

namespace fs = std::filesystem;
namespace ws = orvex_workspaces::workspaces;
namespace losses = orvex_workspaces::workspaces::losses;
namespace sf = orvex_workspaces::packages::start_from;
using orvex_settings::settings::Settings;
using orvex_settings::settings::SettingsStore;
using Clock = std::chrono::steady_clock;

using orvex_bench::World;
using orvex_bench::world;
using orvex_bench::repository;

// One loss account of the folder, as one side of a ratio.
auto listing(benchmark::State& state, const fs::path& folder) {
  return [&state, folder] {
    auto listed = losses::list(folder);
    if (!listed) orvex_bench::fail(state, listed.error().c_str());
    benchmark::DoNotOptimize(listed);
  };
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "workspace sources bench: %s\n", why.c_str());
  std::exit(1);
}

// One run of the shared runner that must succeed, as the account's own runs must.
void run_ok(const ws::GitCall& call, std::chrono::milliseconds limit) {
  const ws::GitOutcome outcome = ws::run_git_call(call, limit);
  if (!outcome || outcome->exit_code != 0) {
    fail("git " + fmt::format("{}", fmt::join(call.args, " ")) + " failed: " + (outcome ? outcome->err : outcome.error()));
  }
  benchmark::DoNotOptimize(outcome->out.data());
}


// 10,000 files in 10 folders of 10 folders of 100 files each.
void BM_LossesPlain_vs_Find(benchmark::State& state) {
  static const fs::path folder = [] {
    const fs::path top = world().root() / "plain";
    for (int i = 0; i < 10000; ++i) {
      orvex_testing::write_file(top / fmt::format("a{}", i / 1000) / fmt::format("b{}", i / 100 % 10) /
                                    fmt::format("f{}.txt", i),
                                "x\n");
    }
    return top;
  }();
  const auto account = losses::list(folder);  // warms the disk caches; checks the fixture
  if (!account || account->git || account->files.size() != 10000) {
    fail("the plain folder's account is not 10000 files: " + (account ? std::to_string(account->files.size()) : account.error()));
  }
  const auto found = orvex_bench::output_lines(orvex_process::Spawn{.program = "find", .args = {folder.string(), "-type", "f"}}, {0});
  if (!found || *found != 10000) fail("find did not list 10000 files");

  const double ratio = orvex_bench::paired_ratio(
      state,
      listing(state, folder),
      [&] {
        benchmark::DoNotOptimize(
            orvex_bench::output_lines(orvex_process::Spawn{.program = "find", .args = {folder.string(), "-type", "f"}}, {0}));
      });
  state.counters["ratio"] = ratio;
  state.counters["goal"] = 1.5;
}
BENCHMARK(BM_LossesPlain_vs_Find)->Unit(benchmark::kMillisecond)->Iterations(40);

// A repository of 2,000 tracked files, 1,000 of them modified, and 1,000 untracked files beside
// them; every git command the account runs, in its order, with its arguments and its runner.
void BM_LossesGit_vs_ItsCommands(benchmark::State& state) {
  static const fs::path folder = [] {
    const orvex_testing::GitRepo repo = repository("changed", 2000);
    for (int i = 0; i < 1000; ++i) {
      orvex_testing::write_file(repo.path() / fmt::format("d{}", i / 100) / fmt::format("f{}.txt", i),
                                fmt::format("changed {}\n", i));
      orvex_testing::write_file(repo.path() / fmt::format("new{}", i / 100) / fmt::format("n{}.txt", i),
                                fmt::format("new {}\n", i));
    }
    return fs::canonical(repo.path());
  }();
  const auto account = losses::list(folder);
  if (!account || !account->git || account->modified.size() != 1000 || account->untracked.size() != 1000) {
    fail("the git folder's account is not 1000 modified and 1000 untracked files" +
         (account ? std::string() : ": " + account.error()));
  }
  // The branches as the account reads them, for its one count per branch.
  const std::string branch_list =
      orvex_testing::GitRepo(folder).git({"for-each-ref", "--format=%(refname:short)", "refs/heads"});
  std::vector<ws::GitCall> calls = {
      {.folder = folder, .args = {"rev-parse", "--is-inside-work-tree"}},
      {.folder = folder, .args = {"rev-parse", "--path-format=absolute", "--show-toplevel"}},
      {.folder = folder,
       .args = {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignored=no", "--", "."}},
      {.folder = folder,
       .args = {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory", "--", "."}},
      {.folder = folder, .args = {"rev-parse", "--path-format=absolute", "--git-common-dir"}},
      {.folder = folder, .args = {"for-each-ref", "--format=%(refname:short)", "refs/heads"}},
  };
  for (std::string_view rest = branch_list; !rest.empty();) {
    const auto end = rest.find('\n');
    const std::string_view branch = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (branch.empty()) continue;
    calls.push_back({.folder = folder, .args = {"rev-list", "--count", "refs/heads/" + std::string(branch), "--not", "--remotes"}});
  }
  calls.push_back({.folder = folder, .args = {"stash", "list"}});
  calls.push_back({.folder = folder, .args = {"worktree", "list", "--porcelain"}});
  const ws::GitLimits limits;

  const double ratio = orvex_bench::paired_ratio(
      state,
      listing(state, folder),
      [&] {
        for (const ws::GitCall& call : calls) run_ok(call, limits.facts);
      });
  state.counters["ratio"] = ratio;
  state.counters["goal"] = 1.2;
  state.counters["git_runs"] = static_cast<double>(calls.size());
}
BENCHMARK(BM_LossesGit_vs_ItsCommands)->Unit(benchmark::kMillisecond)->Iterations(20);

// A bare repository of 1,000 commits (each adding one file, in folders of 100), made with one
// fast-import run; its file:// URL.
std::string thousand_commits() {
  const World& w = world();
  const fs::path bare = w.root() / "thousand.git";
  const orvex_testing::GitRan made = orvex_testing::run_git_in(w.root(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  if (!made.ok()) fail("git init --bare: " + made.err);
  std::string stream;
  for (int i = 0; i < 1000; ++i) {
    const std::string message = fmt::format("commit {}\n", i);
    const std::string content = fmt::format("file {}\n", i);
    stream += fmt::format("commit refs/heads/main\ncommitter Bench <bench@example.org> {} +0000\ndata {}\n{}",
                          1700000000 + i, message.size(), message);
    stream += fmt::format("M 644 inline d{}/f{}.txt\ndata {}\n{}\n", i / 100, i, content.size(), content);
  }
  const fs::path stream_file = w.root() / "thousand.stream";
  orvex_testing::write_file(stream_file, stream);
  const int in = ::open(stream_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("cannot open the fast-import stream");
  auto pid = orvex_process::spawn(orvex_process::Spawn{
      .program = "git", .search_path = true, .args = {"fast-import", "--quiet"}, .stdin_fd = in,
      .working_dir = bare.string()});
  ::close(in);
  if (!pid) fail("cannot start git fast-import");
  const auto status = orvex_process::wait_for(*pid);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) fail("git fast-import failed");
  const std::string count = orvex_testing::GitRepo(bare).git({"rev-list", "--count", "main"});
  if (count != "1000\n") fail("the bare repository holds " + count + " commits, not 1000");
  return orvex_testing::GitSandbox::url_of(bare);
}

// Creation from the URL into a fresh empty folder beside the clone alone into another; after each
// side, outside the timing, the clone is removed and the workspace record taken back, so that
// every iteration starts from the same settings document and the same disk.
void BM_StartFromUrl_vs_Clone(benchmark::State& state) {
  World& w = world();
  static const std::string url = thousand_commits();
  const fs::path folders = w.root() / "start-from";
  fs::create_directories(folders);
  (void)w.store->update([](Settings& s) {
    s.workspaces.clear();
    s.active_workspace.reset();
  });
  auto take_back = [&w] {
    (void)w.store->update([](Settings& s) {
      s.workspaces.clear();
      s.active_workspace.reset();
    });
  };
  Clock::duration created{};
  Clock::duration cloned{};
  std::vector<double> differences_ms;  // create minus clone, per iteration
  std::size_t n = 0;
  auto run_create = [&] {
    const fs::path folder = folders / fmt::format("ws{}", n++);
    fs::create_directories(folder);
    const auto start = Clock::now();
    auto made = sf::create(*w.host, std::nullopt, folder.string(), std::nullopt, std::nullopt, url);
    created += Clock::now() - start;
    if (!made) fail("create from " + url + ": " + made.error().message);
    if (!made->report || made->report->find("cloned") == nullptr || !made->report->find("cloned")->is_bool() ||
        !made->report->find("cloned")->as_bool()) {
      fail("create from " + url + " did not clone");
    }
    take_back();
    fs::remove_all(folder);
  };
  auto run_clone = [&] {
    const fs::path target = folders / fmt::format("clone{}", n++);
    fs::create_directories(target);
    // The call start_from makes: a clean configuration, the person's access, the clone's limit.
    ws::GitCall call = sf::plain_git(folders, {"-c", "protocol.ext.allow=never", "clone", "--quiet",
                                               "--no-recurse-submodules", "--", url, target.string()});
    call.access = ws::GitAccess::persons;
    const auto start = Clock::now();
    run_ok(call, sf::kCloneLimit);
    cloned += Clock::now() - start;
    fs::remove_all(target);
  };
  run_clone();  // warms the disk caches and the repository's pack
  cloned = {};
  Clock::duration difference_before{};
  orvex_bench::alternating(state, run_create, run_clone, [&] {
    differences_ms.push_back(std::chrono::duration<double, std::milli>(created - cloned - difference_before).count());
    difference_before = created - cloned;
  });
  std::ranges::sort(differences_ms);
  const double iterations = static_cast<double>(state.iterations());
  const double create_ms = std::chrono::duration<double, std::milli>(created).count() / iterations;
  const double clone_ms = std::chrono::duration<double, std::milli>(cloned).count() / iterations;
  state.counters["ratio"] = std::chrono::duration<double>(created) / std::chrono::duration<double>(cloned);
  state.counters["overhead_ms"] = create_ms - clone_ms;
  state.counters["create_ms"] = create_ms;
  state.counters["clone_ms"] = clone_ms;
  // The median of the per-iteration differences, less moved by the clone's own spread.
  state.counters["overhead_median_ms"] = differences_ms.empty() ? 0 : differences_ms[differences_ms.size() / 2];
  // The goal: the mean create at most this.
  state.counters["goal_ms"] = 1.05 * clone_ms + 20;
}
BENCHMARK(BM_StartFromUrl_vs_Clone)->Unit(benchmark::kMillisecond)->Iterations(20);

// A repository of 200 files with 20 linked worktrees, each on a branch of its own; the git runs
// of its inspection, grouped as the inspection runs them: the probe, the six fact runs at once,
// the worktree list, the branch list.
void BM_Inspect_vs_ItsRuns(benchmark::State& state) {
  World& w = world();
  static const fs::path folder = [&w] {
    const orvex_testing::GitRepo repo = repository("linked", 200);
    for (int i = 0; i < 20; ++i) repo.worktree_add(w.root() / "linked-trees" / fmt::format("t{}", i), fmt::format("feature/t{}", i));
    return fs::canonical(repo.path());
  }();
  const auto inspected = ws::inspect(*w.host, folder.string());
  if (!inspected) fail("inspect: " + inspected.error().message);
  if (const orvex_json::Value* trees = inspected->find("worktrees"); trees == nullptr || trees->if_array() == nullptr || trees->if_array()->size() != 21) {
    fail("the inspection does not list 21 worktrees");
  }
  const ws::GitLimits limits;
  const ws::GitCall probe{.folder = folder, .args = {"rev-parse", "--is-inside-work-tree"}};
  const std::vector<ws::GitCall> facts = {
      {.folder = folder, .args = {"rev-parse", "--show-toplevel"}},
      {.folder = folder, .args = {"rev-parse", "--path-format=absolute", "--git-common-dir"}},
      {.folder = folder, .args = {"rev-parse", "--abbrev-ref", "HEAD"}},
      {.folder = folder, .args = {"remote", "get-url", "origin"}},
      {.folder = folder, .args = {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"}},
      {.folder = folder, .args = {"status", "--porcelain"}},
  };
  const ws::GitCall trees{.folder = folder, .args = {"worktree", "list", "--porcelain"}};
  const ws::GitCall branches{.folder = folder, .args = {"branch", "--format=%(refname:short)"}};

  const double ratio = orvex_bench::paired_ratio(
      state,
      [&] {
        auto answer = ws::inspect(*w.host, folder.string());
        if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
        benchmark::DoNotOptimize(answer);
      },
      [&] {
        run_ok(probe, limits.facts);
        // No origin and no upstream here: those two runs fail in the inspection as well.
        benchmark::DoNotOptimize(ws::run_git_calls(facts, limits.facts));
        run_ok(trees, limits.facts);
        run_ok(branches, limits.facts);
      });
  state.counters["ratio"] = ratio;
  state.counters["goal"] = 1.2;
}
BENCHMARK(BM_Inspect_vs_ItsRuns)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
