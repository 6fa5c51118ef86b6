// Making and finding packages, against what does the same work alone:
//   - derive_id: the id of a 200-character sentence; goal: under 20 µs;
//   - discover: the walk of app.devDiscover over a tree of 4,000 folders holding 99 packages,
//     beside `find <root> -maxdepth 6 -name manifest.json` over it, alternating; goal:
//     ratio_median ≤ 1.3;
//   - create: `app.create` with git and linking over the real program's port (scaffold, kit, git
//     init and first commit, link, reload) beside a shell script making the same files (a copy
//     of a scaffold) and running the same git commands and the link, then one `app.reload` over
//     the port, alternating; goal: ratio_median ≤ 1.5.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/child_lines.h"
#include "bench/percentile.h"
#include "bench/program_port.h"
#include "desktop/apps/dev_open.h"
#include "desktop/apps/dev_start.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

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

// The shell's side: the scaffold's files copied with the id put in, the same git runs, the link.
constexpr std::string_view kShellCreate = R"(set -e
template="$1" folder="$2" id="$3" link="$4"
mkdir -p "$folder"
cp -r "$template"/. "$folder"
cd "$folder"
sed -i "s/template-pkg/$id/g" manifest.json
git init -q -b main
git add -A
git -c user.name=Orvex -c user.email=noreply@orvex.invalid -c core.hooksPath=/dev/null commit -q --no-verify -m "feat: scaffold a Orvex package"
git rev-parse --short HEAD >/dev/null
ln -s "$folder" "$link"
)";

void BM_CreateBesideAShellScript(benchmark::State& state) {
  orvex_testing::TempDir dir{"orvex-create-bench"};
  const fs::path apps = dir.path() / "apps";
  const fs::path parent = dir.path() / "src";
  fs::create_directories(apps);
  fs::create_directories(parent);
  orvex_bench::program_port::Program program("orvex-create-bench-program", {{"VAVOVEZ_ER_APPS_DIR", apps.string()}});
  const auto port = program.port();
  if (!port) {
    orvex_bench::fail(state, "the program did not start");
    return;
  }
  orvex_bench::program_port::Client client(*port);
  const std::string where = R"(, "parent": )" + orvex_json::quoted(parent.string());
  using orvex_bench::program_port::Client;
  if (!Client::succeeded(client.call("app.create", R"({"appId": "template-pkg", "git": "none")" + where + "}").first)) {
    orvex_bench::fail(state, "the scaffold was not made");
    return;
  }
  const fs::path script = dir.path() / "create.sh";
  orvex_testing::write_file(script, kShellCreate);
  std::vector<double> ours, peer;
  bool ours_first = true;
  int made = 0;
  for (auto _ : state) {
    const std::string n = std::to_string(++made);
    orvex_bench::time_alternating_ms(
        ours_first, ours,
        [&] {
          const auto answer = client.call("app.create", R"({"appId": "o)" + n + R"(", "link": true)" + where + "}").first;
          if (!Client::succeeded(answer)) std::abort();
        },
        peer,
        [&] {
          const std::string id = "s" + n;
          auto pid = orvex_process::spawn({.program = "bash", .search_path = true,
                                           .args = {script.string(), (parent / "template-pkg").string(),
                                                    (parent / id).string(), id, (apps / id).string()}});
          if (!pid) std::abort();
          if (auto status = orvex_process::wait_for(*pid); !status || *status != 0) std::abort();
          if (!Client::succeeded(client.call("app.reload", R"({"appId": ")" + id + R"("})").first)) std::abort();
        });
  }
  orvex_bench::report_pair_spread_ms(state, ours, "script_", peer);
}
BENCHMARK(BM_CreateBesideAShellScript)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
