// `workspace.trashPlan` of a workspace whose one folder is a git repository of 5,000 committed
// files, beside the loss account of that folder alone (what the plan must do anyway: git runs and
// a walk). Goal: the plan at most 1.3 times the account plus 5 ms. The two alternate, each
// iteration timing one of each, so that the disk cache and the machine's load fall on both alike.
//
// Counters: "account_p50_ms" / "plan_p50_ms" (and p95), "ratio_p50" (plan over account) and
// "over_p50_ms" (what the plan adds beyond the account).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/paired.h"
#include "bench/percentile.h"
#include "desktop/workspaces/losses.h"
#include "desktop/workspaces/tests/world.h"
#include "desktop/workspaces/trashing.h"
#include "libs/testing/git_repo.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace losses = orvex_workspaces::workspaces::losses;
namespace trashing = orvex_workspaces::workspaces::trashing;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "workspaces trash bench: %s\n", what.c_str());
  std::abort();
}

void BM_TrashPlanOf5000Files(benchmark::State& state) {
  orvex_workspaces::testing::World world;
  orvex_testing::GitSandbox git;
  const orvex_testing::GitRepo repo = git.init("big");
  for (int i = 0; i < 5000; ++i) repo.write(fmt::format("src/d{}/f{}.txt", i % 50, i), fmt::format("file {}\n", i));
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "five thousand files"});
  world.seed({orvex_workspaces::testing::workspace("ws-1", "Big", {orvex_workspaces::testing::source(repo.path().string(), true)})},
             "ws-1");
  std::vector<double> account;
  std::vector<double> plan;
  auto time_plan = [&] {
    const Clock::time_point start = Clock::now();
    auto planned = trashing::plan(world.host(), "ws-1");
    plan.push_back(ms_since(start));
    if (!planned || planned->find("folders")->as_array().size() != 1) fail("the plan did not account for the folder");
    benchmark::DoNotOptimize(planned);
  };
  auto time_account = [&] {
    const Clock::time_point start = Clock::now();
    auto listed = losses::list(repo.path());
    account.push_back(ms_since(start));
    if (!listed) fail(listed.error());
    benchmark::DoNotOptimize(listed);
  };
  orvex_bench::alternating(state, time_plan, time_account);
  const double account_p50 = orvex_bench::percentile(account, 50);
  const double plan_p50 = orvex_bench::percentile(plan, 50);
  state.counters["account_p50_ms"] = account_p50;
  state.counters["account_p95_ms"] = orvex_bench::percentile(account, 95);
  state.counters["plan_p50_ms"] = plan_p50;
  state.counters["plan_p95_ms"] = orvex_bench::percentile(plan, 95);
  state.counters["ratio_p50"] = account_p50 > 0 ? plan_p50 / account_p50 : 0;
  state.counters["over_p50_ms"] = plan_p50 - account_p50;
}
BENCHMARK(BM_TrashPlanOf5000Files)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
