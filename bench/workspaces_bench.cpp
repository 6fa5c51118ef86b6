// The workspace code on real git and a real settings file, each beside what it is built from in
// the same run:
//   - the git facts of a 10,000-file repository beside the slowest of the git commands they run,
//     run alone (goal: at most 1.2 times);
//   - a git refresh over 20 unchanged sources beside the sum of reading each of them (goal: at
//     most 1.3 times, and no state pushed to the windows);
//   - resolving a reference among 1,000 workspaces (goal: at most 200 µs);
//   - creating a folder workspace beside one settings update of the same document (goal: at most
//     1.2 times).
// Ratios are reported as the counter "ratio"; both sides run inside one iteration, alternating
// which goes first, so that the machine's load falls on both alike.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/paired.h"
#include "bench/workspace_world.h"
#include "desktop/settings/store.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/git.h"
#include "desktop/workspaces/git_cache.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/workspaces/naming.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace {

namespace fs = std::filesystem;
namespace ws = orvex_workspaces::workspaces;
using orvex_desktop_model::Workspace;
using orvex_desktop_model::WorkspaceSource;
using orvex_settings::settings::Settings;
using orvex_settings::settings::SettingsStore;
using Clock = std::chrono::steady_clock;

using orvex_bench::World;
using orvex_bench::world;

using orvex_bench::repository;

double seconds_of(const std::function<void()>& f, int runs) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The facts of a 10,000-file repository beside the slowest of the commands they are read with,
// picked in the same run by timing each alone.
void BM_GitFactsRead_vs_SlowestCommand(benchmark::State& state) {
  static const orvex_testing::GitRepo repo = repository("large", 10000);
  const std::vector<std::vector<std::string>> commands = {
      {"rev-parse", "--show-toplevel"},
      {"rev-parse", "--path-format=absolute", "--git-common-dir"},
      {"rev-parse", "--abbrev-ref", "HEAD"},
      {"remote", "get-url", "origin"},
      {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"},
      {"status", "--porcelain"},
  };
  const ws::GitLimits limits;
  auto alone = [&](const std::vector<std::string>& args) {
    return [&, args] {
      benchmark::DoNotOptimize(ws::run_git_call(ws::GitCall{.folder = repo.path(), .args = args}, limits.facts));
    };
  };
  std::size_t slowest = 0;
  double slowest_seconds = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    alone(commands[i])();  // warm the caches of the disk and of git
    const double seconds = seconds_of(alone(commands[i]), 5);
    if (seconds > slowest_seconds) {
      slowest_seconds = seconds;
      slowest = i;
    }
  }
  const auto slowest_alone = alone(commands[slowest]);
  const double ratio = orvex_bench::paired_ratio(
      state, [&] { benchmark::DoNotOptimize(ws::git_facts::read(repo.path(), std::nullopt, limits)); }, slowest_alone);
  state.counters["ratio"] = ratio;
  state.counters["goal"] = 1.2;
  state.SetLabel("slowest alone: git " + fmt::format("{}", fmt::join(commands[slowest], " ")));
}
BENCHMARK(BM_GitFactsRead_vs_SlowestCommand)->Unit(benchmark::kMillisecond)->Iterations(40);

// A refresh over 20 unchanged sources beside reading each of them, one after another.
void BM_RefreshGit_vs_SumOfReads(benchmark::State& state) {
  World& w = world();
  static const std::vector<fs::path> folders = [&w] {
    std::vector<fs::path> out;
    for (int i = 0; i < 20; ++i) out.push_back(repository(fmt::format("source-{}", i), 200).path());
    (void)w.store->update([&out](Settings& s) {
      s.workspaces.clear();
      for (std::size_t i = 0; i < out.size(); ++i) {
        Workspace workspace;
        workspace.id = fmt::format("ws-{}", i + 1);
        workspace.name = fmt::format("Source {}", i);
        workspace.sources.push_back({"local", out[i].string(), true, std::nullopt});
        s.workspaces.push_back(std::move(workspace));
      }
    });
    return out;
  }();
  ws::refresh_git(*w.host);  // fills the cache: every later refresh finds it unchanged
  const std::size_t pushes_before = w.pushed();
  const double ratio = orvex_bench::paired_ratio(
      state, [&] { ws::refresh_git(*w.host); },
      [&] {
        for (const fs::path& folder : folders) benchmark::DoNotOptimize(ws::git_facts::read(folder));
      });
  state.counters["ratio"] = ratio;
  state.counters["goal"] = 1.3;
  state.counters["pushes"] = static_cast<double>(w.pushed() - pushes_before);
}
BENCHMARK(BM_RefreshGit_vs_SumOfReads)->Unit(benchmark::kMillisecond)->Iterations(20);

// 1,000 workspaces named like a person's, on folders and worktree branches.
const std::vector<Workspace>& thousand_workspaces() {
  static const std::vector<Workspace> workspaces = [] {
    std::vector<Workspace> out;
    for (int i = 0; i < 1000; ++i) {
      Workspace workspace;
      workspace.id = fmt::format("ws-{}", i + 1);
      workspace.name = fmt::format("Project {} \u2014 feature/area-{}", i, i % 37);
      workspace.previous_names = {fmt::format("Old name {}", i)};
      WorkspaceSource source{"local", fmt::format("/home/person/src/project-{}", i), true, std::nullopt};
      orvex_desktop_model::WorktreeInfo git;
      git.repo = fmt::format("/home/person/src/repo-{}", i % 50);
      git.branch = fmt::format("feature/abc-{}-login-form", i);
      source.git = git;
      workspace.sources.push_back(std::move(source));
      out.push_back(std::move(workspace));
    }
    return out;
  }();
  return workspaces;
}

// The reference is a workspace's name (`name`, the first stage), falls through every stage to the
// word search (`words`), or matches nothing at all (`none`), the two costliest ways through.
void BM_NamingResolve_1000(benchmark::State& state, std::string query) {
  const std::vector<Workspace>& workspaces = thousand_workspaces();
  for (auto _ : state) benchmark::DoNotOptimize(ws::naming::resolve(query, workspaces));
  state.counters["goal_us"] = 200;
}
BENCHMARK_CAPTURE(BM_NamingResolve_1000, name, std::string("project 500 feature area 19"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NamingResolve_1000, words, std::string("project 999 area"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NamingResolve_1000, none, std::string("nothing like it"))->Unit(benchmark::kMicrosecond);

// Creating a folder workspace beside one settings update that appends a workspace record to the
// same document (20 workspaces and a few hundred list entries, as in the settings bench). After
// each side, outside the timing, the record is removed again so that the document stays the same.
void BM_FolderCreate_vs_SettingsUpdate(benchmark::State& state) {
  World& w = world();
  const fs::path folders = w.git.path() / "create";
  (void)w.store->update([](Settings& s) {
    s.workspaces.clear();
    s.closed_workspaces.clear();
    for (int i = 0; i < 20; ++i) {
      Workspace workspace;
      workspace.id = fmt::format("ws-{}", i + 1);
      workspace.name = fmt::format("Workspace {}", i);
      workspace.sources.push_back({"local", fmt::format("/home/person/src/project-{}", i), true, std::nullopt});
      s.workspaces.push_back(std::move(workspace));
    }
    s.active_workspace = "ws-1";
    for (int i = 0; i < 200; ++i) {
      s.granted_paths.push_back(fmt::format("/home/person/src/project-{}/data", i));
      s.granted_hosts.push_back(fmt::format("host-{}.example.org", i));
    }
  });
  auto take_back = [&w] {
    (void)w.store->update([](Settings& s) {
      s.workspaces.resize(20);
      s.active_workspace = "ws-1";
    });
  };
  Clock::duration created{};
  Clock::duration updated{};
  std::size_t n = 0;
  auto run_create = [&] {
    const fs::path folder = folders / fmt::format("f{}", n++);
    fs::create_directories(folder);
    const auto start = Clock::now();
    auto made = ws::create(*w.host, std::nullopt, folder.string(), std::nullopt, std::nullopt);
    created += Clock::now() - start;
    if (!made) orvex_bench::fail(state, made.error().message.c_str());
    take_back();
  };
  auto run_update = [&] {
    Workspace record;
    record.id = "ws-21";
    record.name = "Appended";
    record.sources.push_back({"local", (folders / "appended").string(), true, std::nullopt});
    const auto start = Clock::now();
    auto saved = w.store->update([&record](Settings& s) {
      s.workspaces.push_back(record);
      s.active_workspace = record.id;
    });
    updated += Clock::now() - start;
    if (!saved) orvex_bench::fail(state, saved.error().message.c_str());
    take_back();
  };
  orvex_bench::alternating(state, run_create, run_update);
  state.counters["ratio"] = std::chrono::duration<double>(created) / std::chrono::duration<double>(updated);
  state.counters["goal"] = 1.2;
  state.counters["create_us"] =
      std::chrono::duration<double, std::micro>(created).count() / static_cast<double>(state.iterations());
  state.counters["update_us"] =
      std::chrono::duration<double, std::micro>(updated).count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FolderCreate_vs_SettingsUpdate)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

// "workspace.list" over the command port with 50 workspaces, beside "system.ping" in the same
// run: HTTP POST /command calls to the real server in front of a real core (a temporary HOME),
// each on a new connection, from connecting to the whole answer read, the two commands taking
// turns going first. Goal: the list's 99th percentile at most 2 ms and at most 3 times the
// ping's ("p99_ratio").
#include <cstdio>
#include <cstdlib>

#include "bench/percentile.h"
#include "bench/served_home.h"

namespace {

using orvex_bench::percentile;

constexpr std::string_view kListToken = "workspaces-bench-token-0123456789ab";
constexpr int kListWorkspaces = 50;

// The core served with 50 folder workspaces made through the port, for the whole run.
struct ServedWorkspaces : orvex_bench::ServedHome {
  ServedWorkspaces() : ServedHome("orvex-workspaces-list-bench", std::string(kListToken)) {
    for (int i = 0; i < kListWorkspaces; ++i) {
      const fs::path folder = home() / "projects" / fmt::format("project-{}", i);
      fs::create_directories(folder);
      call_ok(fmt::format(R"({{"cmd":"workspace.create","args":{{"folder":"{}"}}}})", folder.native()));
    }
  }
};

ServedWorkspaces& served_workspaces() {
  static ServedWorkspaces instance;
  return instance;
}

void BM_WorkspaceListOverPort_vs_Ping(benchmark::State& state) {
  ServedWorkspaces& served = served_workspaces();
  const std::string list = R"({"cmd":"workspace.list"})";
  const std::string ping = R"({"cmd":"system.ping"})";
  std::vector<double> list_us;
  std::vector<double> ping_us;
  std::size_t listed_bytes = 0;
  const auto timed = [&](const std::string& body, std::vector<double>& into) {
    const auto start = Clock::now();
    const std::string answer = served.call(body);
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (answer.find(R"({"ok":true)") == std::string::npos) {
      std::fprintf(stderr, "workspaces bench: %s answered %s\n", body.c_str(), answer.c_str());
      std::exit(1);
    }
    return answer.size();
  };
  bool list_first = true;
  for (auto _ : state) {
    if (list_first) {
      listed_bytes = timed(list, list_us);
      timed(ping, ping_us);
    } else {
      timed(ping, ping_us);
      listed_bytes = timed(list, list_us);
    }
    list_first = !list_first;
  }
  const double list_p50 = percentile(list_us, 50);
  const double ping_p50 = percentile(ping_us, 50);
  const double list_p99 = percentile(list_us, 99);
  const double ping_p99 = percentile(ping_us, 99);
  state.counters["list_p50_us"] = list_p50;
  state.counters["ping_p50_us"] = ping_p50;
  state.counters["list_p99_us"] = list_p99;
  state.counters["ping_p99_us"] = ping_p99;
  state.counters["p99_ratio"] = ping_p99 > 0 ? list_p99 / ping_p99 : 0;
  state.counters["goal_p99_us"] = 2000;
  state.counters["goal_ratio"] = 3;
  state.counters["answer_bytes"] = static_cast<double>(listed_bytes);
}
BENCHMARK(BM_WorkspaceListOverPort_vs_Ping)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
