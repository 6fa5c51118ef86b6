// Judging one `wm` call against a run's policy on the common allowed path: the command set look-up
// of the assistant's policy, then the per-command check (none for most commands; a path
// resolution for file reads).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "desktop/consent/task_policy.h"
#include "libs/platform/json/read.h"

namespace {

using orvex_policy::TaskPolicy;

void BM_AllowsCallPlainCommand(benchmark::State& state) {
  const TaskPolicy policy = TaskPolicy::chat("/home/someone/project", {"/home/someone/notes"});
  const orvex_json::Value args = *orvex_json::read(R"({"id":"w-1"})");
  for (auto _ : state) {
    auto judged = policy.allows_call("window.focus", args);
    benchmark::DoNotOptimize(judged);
  }
}
BENCHMARK(BM_AllowsCallPlainCommand);

void BM_AllowsCallPackageCommand(benchmark::State& state) {
  const TaskPolicy policy = TaskPolicy::chat("/home/someone/project", {});
  const orvex_json::Value args = *orvex_json::read(R"({})");
  for (auto _ : state) {
    auto judged = policy.allows_call("app.notes.add", args);
    benchmark::DoNotOptimize(judged);
  }
}
BENCHMARK(BM_AllowsCallPackageCommand);

void BM_AllowsCallFileRead(benchmark::State& state) {
  const std::filesystem::path here = std::filesystem::temp_directory_path();
  const TaskPolicy policy = TaskPolicy::chat(here.string(), {});
  orvex_json::Object members;
  members.push_back("path", orvex_json::Value((here / "nothing-here.txt").string()));
  const orvex_json::Value args(std::move(members));
  for (auto _ : state) {
    auto judged = policy.allows_call("fs.read", args);
    benchmark::DoNotOptimize(judged);
  }
}
BENCHMARK(BM_AllowsCallFileRead);

}  // namespace
