// A task's checkpoint is captured and written after every step, so it must stay close to the cost
// of writing the JSON alone: a task of 200 steps and 60 findings captured and written, beside
// writing the same value already built (the goal: at most 1.5 times as long, measured paired in
// `BM_CaptureBesidePrebuilt`). Beside them, a
// 20-claim report checked against the records of 200 runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"

namespace {

namespace checkpoint = orvex_chat_lanes::lanes::checkpoint;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace report = orvex_chat_lanes::lanes::report;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;

constexpr int kSteps = 200;
constexpr int kClaims = 20;

Value record_of(int i) {
  return Value(orvex_json::Object{
      {"ok", true},
      {"result", orvex_json::Object{{"id", "w" + std::to_string(i)},
                                    {"title", "Window number " + std::to_string(i)},
                                    {"url", "https://example.org/page/" + std::to_string(i)}}}});
}

// 200 steps; 60 of their runs worked, so the task has 60 findings.
std::shared_ptr<registry::Task> task_of_200_steps(registry::Registry& reg) {
  auto task = reg.create("t1", "Go through the open windows. Then list them.", 2, false,
                         provenance::Origin::host(provenance::Surface::Chat));
  for (int i = 1; i <= kSteps; ++i) {
    registry::Step step;
    step.request = Value(orvex_json::Object{{"messages", orvex_json::Array{}}});
    step.reply = "<run>return await wm.windows.get(\"w" + std::to_string(i) + "\")</run>";
    step.run = registry::StepRun{.label = "r" + std::to_string(i),
                                 .source = "return await wm.windows.get(\"w" + std::to_string(i) + "\")",
                                 .run_id = "task-t1-r" + std::to_string(i)};
    step.result = i <= 60 ? record_of(i)
                          : Value(orvex_json::Object{{"ok", false}, {"error", "no such window"}});
    task->results.with([&](std::vector<Value>& results) { results.push_back(*step.result); });
    task->push_step(std::move(step));
  }
  task->loaded.set({"windows", "tabs", "apps"});
  return task;
}

void BM_CaptureAndWrite(benchmark::State& state) {
  registry::Registry reg(std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{std::chrono::hours(1)}));
  const auto task = task_of_200_steps(reg);
  for (auto _ : state) {
    std::string text = checkpoint::to_json(checkpoint::capture(*task));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CaptureAndWrite);

void BM_WritePrebuilt(benchmark::State& state) {
  registry::Registry reg(std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{std::chrono::hours(1)}));
  const Value prebuilt = orvex_json::to_value(checkpoint::capture(*task_of_200_steps(reg)));
  for (auto _ : state) {
    std::string text = orvex_json::to_string(prebuilt);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WritePrebuilt);

// Both sides in every iteration, on the same task: the iteration's time is the capture and
// write; "ratio" is its summed time over the summed time of writing the prebuilt value.
void BM_CaptureBesidePrebuilt(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  registry::Registry reg(std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{std::chrono::hours(1)}));
  const auto task = task_of_200_steps(reg);
  const Value prebuilt = orvex_json::to_value(checkpoint::capture(*task));
  double captured_total = 0;
  double prebuilt_total = 0;
  for (auto _ : state) {
    const Clock::time_point began = Clock::now();
    std::string text = checkpoint::to_json(checkpoint::capture(*task));
    benchmark::DoNotOptimize(text);
    const Clock::time_point middle = Clock::now();
    std::string written = orvex_json::to_string(prebuilt);
    benchmark::DoNotOptimize(written);
    const Clock::time_point ended = Clock::now();
    const double captured = std::chrono::duration<double>(middle - began).count();
    captured_total += captured;
    prebuilt_total += std::chrono::duration<double>(ended - middle).count();
    state.SetIterationTime(captured);
  }
  if (prebuilt_total > 0) state.counters["ratio"] = benchmark::Counter(captured_total / prebuilt_total);
}
BENCHMARK(BM_CaptureBesidePrebuilt)->UseManualTime();

void BM_CheckTwentyClaims(benchmark::State& state) {
  std::vector<Value> runs;
  for (int i = 1; i <= kSteps; ++i) runs.push_back(record_of(i));
  report::Report written{.status = report::Status::done, .claims = {}};
  for (int i = 0; i < kClaims; ++i) {
    const int run = 1 + i * 10;
    written.claims.push_back({"window " + std::to_string(run) + " is open",
                              "r" + std::to_string(run) + (i % 2 == 0 ? ".title" : ".result.url")});
  }
  for (auto _ : state) {
    report::CheckedReport checked = report::check(written, runs);
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_CheckTwentyClaims);

}  // namespace

