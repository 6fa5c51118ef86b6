// Planning one step of a task whose conversation has 600 messages (the opening, 299 runs with a
// result of about 3 KB each, a last answer), against a 64000-token budget. `task_window::plan`
// copies the messages and steps out of the task record, takes the pins, plans and writes the
// state back; beside it the chat's `plan_task` runs alone on the same input (pins, stub lookup
// and ledger text made once beforehand). The task window should cost at most 1.2x the planner
// alone, both in the steady state (the carried bounds fit) and on a step that compacts, measured
// paired in `BM_PlanBesidePlanTask`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/chat-lanes/ledger.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/task_window.h"
#include "desktop/chat/rolling.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace {

namespace task_window = orvex_chat_lanes::lanes::task_window;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace ledger = orvex_chat_lanes::lanes::ledger;
namespace rolling = orvex_chat::chat::rolling;
namespace provenance = orvex_desktop_permissions::provenance;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::Message;
using rurodi_model::model::UserMessage;

constexpr int kRuns = 299;
const std::string kSystem(24000, 's');

struct Fixture {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  registry::Registry reg{clock};
  std::shared_ptr<registry::Task> task =
      reg.create("t1", "Check every open tab.", 1, false, provenance::Origin::host(provenance::Surface::Chat));
  task_window::WindowState start = task_window::initial(200000);
  task_window::WindowState steady;

  Fixture() {
    std::vector<Message> messages{UserMessage{
        "<brief id=\"b1\">Check every open tab.</brief>\n<loaded>wm.tabs: list, read</loaded>\n"
        "<task id=\"t1\">Check every open tab and list the stale ones.</task>"}};
    for (int i = 1; i <= kRuns; ++i) {
      const std::string n = std::to_string(i);
      const std::string source = "return await wm.tabs.read(" + n + ")";
      messages.push_back(AssistantMessage{.content = "<run>" + source + "</run>", .tool_calls = {}});
      messages.push_back(UserMessage{"<result id=\"r" + n + "\">" + std::string(3000, 'a' + i % 26) + "</result>"});
      registry::Step step;
      step.run = registry::StepRun{.label = "r" + n, .source = source, .run_id = "job-" + n};
      orvex_json::Object record;
      record.push_back("ok", true);
      record.push_back("result", "tab " + n);
      step.result = orvex_json::Value(std::move(record));
      task->push_step(std::move(step));
    }
    messages.push_back(UserMessage{"<answer>Only the work window.</answer>"});
    task->messages.set(std::move(messages));
    task->window.set(start);
    task_window::plan(*task, kSystem);
    steady = task->window.get();
  }

  // The planner's input as the task window builds it, made once.
  struct Alone {
    std::vector<Message> messages;
    std::vector<registry::Step> steps;
    std::vector<ledger::Entry> entries;
    std::vector<task_window::Pin> pins;
    std::string ledger_text;
    rolling::task::TaskWindowRequest request;
  };
  std::unique_ptr<Alone> alone(const task_window::WindowState& window) const {
    auto a = std::make_unique<Alone>();
    a->messages = task->messages.get();
    a->steps = task->steps();
    a->entries = ledger::entries(a->steps);
    a->pins = task_window::pins(a->messages);
    a->ledger_text = task->ledger_cache.get().text;
    const std::uint64_t scaled = window.limit;
    const std::uint64_t reserve = rolling::text_tokens(kSystem.size()) + 8192;
    a->request.messages = a->messages;
    a->request.pins = a->pins;
    a->request.stub_lookup = [entries = &a->entries](std::string_view label) -> std::optional<std::string> {
      const std::optional<std::uint64_t> run = ledger::run_number(label);
      const auto e = std::find_if(entries->begin(), entries->end(), [&](const ledger::Entry& x) { return x.run == run; });
      if (e == entries->end() || !e->job) return std::nullopt;
      return std::string(*e->job);
    };
    a->request.ledger_text = [text = &a->ledger_text](std::uint64_t) { return *text; };
    a->request.stub_before = window.stub_before;
    a->request.cutover = window.cut;
    a->request.high_water = scaled * 4 / 5 - reserve;
    a->request.low_water = scaled * 3 / 5 - reserve;
    return a;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The task window's step from the given window state (the ledger cache is kept from before).
void BM_Plan(benchmark::State& state, bool compacting) {
  Fixture& f = fixture();
  const task_window::WindowState from = compacting ? f.start : f.steady;
  for (auto _ : state) {
    f.task->window.set(from);
    benchmark::DoNotOptimize(task_window::plan(*f.task, kSystem));
  }
}
BENCHMARK_CAPTURE(BM_Plan, steady, false);
BENCHMARK_CAPTURE(BM_Plan, compacting, true);

void BM_PlanTask(benchmark::State& state, bool compacting) {
  const auto alone = fixture().alone(compacting ? fixture().start : fixture().steady);
  for (auto _ : state) benchmark::DoNotOptimize(rolling::task::plan_task(alone->request));
}
BENCHMARK_CAPTURE(BM_PlanTask, steady, false);
BENCHMARK_CAPTURE(BM_PlanTask, compacting, true);

// Both sides in every iteration, on the same input: the iteration's time is the task window's;
// "ratio" is its summed time over the summed time of the planner alone.
void BM_PlanBesidePlanTask(benchmark::State& state, bool compacting) {
  using Clock = std::chrono::steady_clock;
  Fixture& f = fixture();
  const task_window::WindowState from = compacting ? f.start : f.steady;
  const auto alone = f.alone(from);
  double window_total = 0;
  double alone_total = 0;
  for (auto _ : state) {
    f.task->window.set(from);
    const Clock::time_point began = Clock::now();
    benchmark::DoNotOptimize(task_window::plan(*f.task, kSystem));
    const Clock::time_point middle = Clock::now();
    benchmark::DoNotOptimize(rolling::task::plan_task(alone->request));
    const Clock::time_point ended = Clock::now();
    const double window = std::chrono::duration<double>(middle - began).count();
    window_total += window;
    alone_total += std::chrono::duration<double>(ended - middle).count();
    state.SetIterationTime(window);
  }
  if (alone_total > 0) state.counters["ratio"] = benchmark::Counter(window_total / alone_total);
}
BENCHMARK_CAPTURE(BM_PlanBesidePlanTask, steady, false)->UseManualTime();
BENCHMARK_CAPTURE(BM_PlanBesidePlanTask, compacting, true)->UseManualTime();

}  // namespace
