// Tab activation on the fake native layer, a real registry and the recording tabs environment: a
// focused browser host of four members whose content views exist, its package told of each
// activation, and each call switching the shown member, so that every call places the host,
// restacks, hands the keyboard on, tells the package and refreshes the strip in each page.
//   - Activate: `ops::activate` of the member that is not shown. Goal: p50 at most 30 µs.
// The main queue's placing and stacking jobs are run between calls, untimed.
// Counters: p50_us and p99_us of the timed calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"

namespace {

namespace ops = orvex_tabs::windows::tabs::ops;
using Clock = std::chrono::steady_clock;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;

struct World {
  orvex_windows::testing::ShellFixture s{{"wm-frame-h", "wm-content-h", "wm-content-p1", "wm-content-p2",
                                          "wm-content-p3"}};
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
  orvex_tabs::seams::TabSeams held{leaves};

  World() {
    s.f.host->put_state(held);
    const std::vector<std::string> members{"h", "p1", "p2", "p3"};
    for (const std::string& id : members) {
      WindowInfo& w = s.f.add(id, WindowKind::App, {40, 30, 900, 700});
      w.app_id = "pkg";
      if (id != "h") w.host_id = "h";
      leaves->serve("pkg", id);
    }
    auto state = s.f.registry->lock();
    WindowInfo* h = state->find("h");
    h->tabs = members;
    h->active_tab = "h";
    state->focused = "h";
    // Built already: activation builds nothing.
    for (const std::string& id : members) state->created.insert(id);
  }
};

void report(benchmark::State& state, std::vector<double>& micros) {
  state.counters["p50_us"] = orvex_bench::percentile(micros, 50);
  state.counters["p99_us"] = orvex_bench::percentile(micros, 99);
}

void Activate(benchmark::State& state) {
  World world;
  const char* order[] = {"p1", "p2", "p3", "h"};
  std::size_t next = 0;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const char* tab = order[next++ % 4];
    const auto started = Clock::now();
    benchmark::DoNotOptimize(ops::activate(*world.s.f.host, tab));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    state.PauseTiming();
    world.s.f.main_queue.run_pending();
    world.leaves->clear();
    state.ResumeTiming();
  }
  report(state, micros);
}
BENCHMARK(Activate)->Iterations(4000)->Unit(benchmark::kMicrosecond);

}  // namespace
