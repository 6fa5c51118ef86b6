// The `<status>` block is rendered for the newest message of every fast-lane turn, so it must stay
// cheap beside the model call: 50 listed tasks in every kind of state, with progress notes and
// long texts to clip (the goal: under 100 µs a block).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "desktop/chat-lanes/fast_prompt.h"
#include "desktop/chat-lanes/registry.h"
#include "libs/platform/clock/clock.h"

namespace {

namespace prompt = orvex_chat_lanes::lanes::prompt;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace provenance = orvex_desktop_permissions::provenance;
using registry::State;

constexpr int kTasks = 50;
constexpr std::uint64_t kStartMs = 1'760'000'000'000;

void set_up(registry::Registry& reg) {
  for (int i = 1; i <= kTasks; ++i) {
    const std::string n = std::to_string(i);
    auto task = reg.create("t" + n,
                           "Look through\n the open pages of window " + n +
                               " and list every link that points at the release notes, with its title and "
                               "whether it still loads",
                           2, false, provenance::Origin::host(provenance::Surface::Chat));
    switch (i % 5) {
      case 0: break;  // queued
      case 1:
        task->set_state(State::running());
        task->step_budget = 8;
        task->budget_used = static_cast<std::uint64_t>(i % 9);
        task->set_progress("reading page " + n);
        break;
      case 2: task->set_state(State(State::WaitingPerson{"Allow the download of report " + n + "?"})); break;
      case 3: task->set_state(State(State::WaitingTimer{kStartMs + 1'000 * static_cast<std::uint64_t>(i)})); break;
      case 4: task->set_state(State(State::WaitingAgent{"the build agent"})); break;
    }
  }
}

void BM_StatusBlockOf50Tasks(benchmark::State& state) {
  auto clock = std::make_shared<orvex_clock::ManualClock>(
      orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)});
  registry::Registry reg{clock};
  set_up(reg);
  clock->advance(std::chrono::seconds(95));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string block = prompt::status_block(reg);
    bytes = block.size();
    benchmark::DoNotOptimize(block);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusBlockOf50Tasks)->Unit(benchmark::kMicrosecond);

}  // namespace
