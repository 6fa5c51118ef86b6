// "chat.tasks" as the task cards ask for it: the slot counts and the summaries of every held task,
// written out as the command's JSON answer. The registry holds what it keeps at most of finished
// tasks (50, each with a checked report over its runs) and 32 active ones (running a script,
// queued, or waiting on a timer). The goal: under 1 ms for the whole answer.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/fail.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/task_commands.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/write.h"

namespace {

namespace registry = orvex_chat_lanes::lanes::registry;
namespace report = orvex_chat_lanes::lanes::report;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;

constexpr int kFinished = 50;
constexpr int kActive = 32;

// Three runs, each a step with its result.
void ran(registry::Task& task) {
  for (int n = 1; n <= 3; ++n) {
    registry::Step step;
    step.reply = fmt::format("<run>return (await wm.fs.read(\"notes/{}.md\")).text</run>", n);
    step.run = registry::StepRun{fmt::format("r{}", n), "return 1", fmt::format("task-{}-r{}", task.id(), n)};
    step.result = Value(orvex_json::Object{{"ok", true}, {"result", fmt::format("the text of note {}", n)}});
    task.results.with([&](std::vector<Value>& results) { results.push_back(*step.result); });
    task.push_step(std::move(step));
  }
}

void BM_TaskListCommand(benchmark::State& state) {
  auto clock = std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{std::chrono::hours(2)});
  registry::Registry reg(clock);
  for (int i = 1; i <= kFinished + kActive; ++i) {
    auto task = reg.create(fmt::format("t{}", i), fmt::format("Read the notes of project {} and sum them up.", i), 1,
                           false, provenance::Origin::host(provenance::Surface::Chat));
    ran(*task);
    if (i <= kFinished) {
      task->set_report(report::check(
          report::Report{.status = report::Status::done, .claims = {{"note one has text", "r1"}}}, task->results.get()));
      task->set_state(registry::State::finished(report::Status::done));
    } else if (i % 3 == 0) {
      task->set_state(registry::State(registry::State::WaitingTimer{7'200'000 + 60'000}));
    } else if (i % 3 == 1) {
      task->set_state(registry::State::running());
      task->start_run("return await wm.fs.listDir(\"notes\")", fmt::format("task-t{}-r4", i));
    }
  }
  if (reg.all().size() != kFinished + kActive) orvex_bench::fail(state, "the registry did not keep every task");
  for (auto _ : state) {
    std::string answer = orvex_json::to_string(orvex_chat_lanes::lanes::tasks_of(reg));
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_TaskListCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
