// Drawing the indicator of one routed message on the fake host (goal: p95 at most 200 µs): 20
// windows of the active workspace at scattered depths, a coding agent in one of them, a subscriber
// on the event bus. Three roads: to a window here (decide, endpoints, occluders, publish), from an
// agent to the system assistant (the pill's anchor), and to a window in another workspace (a
// departure to the sidebar row and a stored arrival). Each iteration's time is one message's; the
// counters give the median and p95 over the iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/indicators.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/read.h"

namespace {

namespace ind = orvex_windows::indicators;
using orvex_desktop_model::WindowKind;

class AgentLeaves final : public orvex_windows::seams::WindowLeaves {
 public:
  std::optional<std::string> agent_window(orvex_host::host::Host&, std::string_view agent) override {
    if (agent == "claude") return std::string("p7");
    return std::nullopt;
  }
};

double percentile(std::vector<double> seconds, double q) {
  std::sort(seconds.begin(), seconds.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(seconds.size() - 1));
  return seconds[at];
}

struct Bench {
  orvex_windows::testing::Fixture f;
  std::shared_ptr<AgentLeaves> agents = std::make_shared<AgentLeaves>();
  orvex_host::events::EventBus::Receiver events = f.host->bus().subscribe();

  Bench() {
    ind::reset_for_tests();
    f.leaves.implementer = agents;
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    f.set_workspaces({{"A", std::nullopt}, {"B", std::nullopt}}, "A");
    for (int i = 1; i <= 20; ++i) {
      orvex_desktop_model::WindowInfo& w =
          f.add("p" + std::to_string(i), i % 2 == 0 ? WindowKind::Browser : WindowKind::Terminal,
                {40.0 * (i % 10), 30.0 * (i % 7), 420, 300}, static_cast<std::int32_t>((i * 7) % 23));
      w.workspace_id = i == 20 ? "B" : "A";
      w.sticky = i == 5;
    }
    f.registry->lock()->sidebar_docked = true;
    ind::set_sidebar_rows(*orvex_json::read(R"({"rows":[{"id":"B","x":10,"y":120,"w":240,"h":32}]})"));
  }
  ~Bench() { ind::reset_for_tests(); }

  // Routes one message per iteration, draining the bus between them, and reports the median and p95.
  void run(benchmark::State& state, std::string_view from, std::string_view to, std::string_view workspace) {
    std::vector<double> seconds;
    std::size_t drawn = 0;
    std::size_t occluders = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      ind::routed(*f.host, "m1", from, to, workspace);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.SetIterationTime(took);
      seconds.push_back(took);
      for (auto got = events.try_recv(); got; got = events.try_recv()) {
        if (auto* indicator = std::get_if<orvex_desktop_model::events::InboxIndicator>(&got->event)) {
          ++drawn;
          occluders += indicator->effect.occluders.size();
        }
      }
    }
    if (seconds.empty()) return;
    // What one message drew, so that a road that silently draws nothing shows.
    const auto n = static_cast<double>(seconds.size());
    state.counters["indicators"] = benchmark::Counter(static_cast<double>(drawn) / n);
    state.counters["occluders"] = benchmark::Counter(static_cast<double>(occluders) / n);
    state.counters["p50_us"] = benchmark::Counter(percentile(seconds, 0.5) * 1e6);
    state.counters["p95_us"] = benchmark::Counter(percentile(seconds, 0.95) * 1e6);
  }
};

void BM_RoutedToAWindowHere(benchmark::State& state) {
  Bench b;
  b.run(state, "p3", "p4", "A");  // p4 sits low: most windows are above it
}
BENCHMARK(BM_RoutedToAWindowHere)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RoutedFromAnAgentToTheSystem(benchmark::State& state) {
  Bench b;
  b.run(state, "claude", "system", "");
}
BENCHMARK(BM_RoutedFromAnAgentToTheSystem)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RoutedToAnotherWorkspace(benchmark::State& state) {
  Bench b;
  b.run(state, "p3", "p20", "B");
}
BENCHMARK(BM_RoutedToAnotherWorkspace)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
