// The task list shows every held task's summary: at most 50 finished tasks and all the active
// ones. Timed here: the summaries of 50 finished tasks (each with steps, runs and a checked
// report) and 32 active ones (running a script, queued, or waiting), written out as one JSON
// array. The goal: well under 1 ms for the whole list.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/views.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/write.h"

namespace {

namespace registry = orvex_chat_lanes::lanes::registry;
namespace report = orvex_chat_lanes::lanes::report;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;

constexpr int kFinished = 50;
constexpr int kActive = 32;
constexpr int kStepsEach = 4;

void add_steps(registry::Task& task) {
  for (int i = 1; i <= kStepsEach; ++i) {
    const std::string source = fmt::format("return await wm.windows.get(\"w{}\")", i);
    registry::Step step;
    step.request = Value(orvex_json::Object{{"messages", orvex_json::Array{}}});
    step.reply = fmt::format("<run>{}</run>", source);
    step.run = registry::StepRun{
        .label = fmt::format("r{}", i), .source = source, .run_id = fmt::format("task-{}-r{}", task.id(), i)};
    step.result = Value(orvex_json::Object{
        {"ok", true}, {"result", orvex_json::Object{{"title", fmt::format("Window {}", i)}}}});
    task.results.with([&](std::vector<Value>& results) { results.push_back(*step.result); });
    task.push_step(std::move(step));
  }
}

void BM_SummariesOfTheTaskList(benchmark::State& state) {
  auto clock = std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{std::chrono::hours(1)});
  registry::Registry reg(clock);
  for (int i = 1; i <= kFinished + kActive; ++i) {
    auto task = reg.create(fmt::format("t{}", i),
                           fmt::format("Go through the open windows of workspace {}, then list their titles and "
                                       "tell me which ones are stale.",
                                       i),
                           2, false, provenance::Origin::host(provenance::Surface::Chat));
    add_steps(*task);
    if (i <= kFinished) {
      task->set_report(report::check(
          report::Report{.status = report::Status::done,
                         .claims = {{"the first window is open", "r1.title"}, {"four windows", "r4.title"}}},
          task->results.get()));
      task->set_state(registry::State::finished(report::Status::done));
    } else if (i % 4 == 0) {
      task->set_state(registry::State(registry::State::WaitingTimer{3'600'000 + 90'000}));
    } else if (i % 4 == 1) {
      // queued: the state it was made in
    } else {
      task->set_state(registry::State::running());
      task->set_progress("reading the window titles");
      task->start_run("const w = await wm.windows.list({ workspace: 3 });\nreturn w.length", "job");
    }
  }
  const std::vector<std::shared_ptr<registry::Task>> tasks = reg.all();
  if (tasks.size() != kFinished + kActive) state.SkipWithError("the registry did not keep every task");
  for (auto _ : state) {
    orvex_json::Array list;
    list.reserve(tasks.size());
    for (const auto& task : tasks) list.push_back(registry::summary(*task));
    std::string text = orvex_json::to_string(Value(std::move(list)));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SummariesOfTheTaskList)->Unit(benchmark::kMicrosecond);

}  // namespace
