// Where a page's request for a new window goes, on a real registry of 30 browser windows (each a
// host of three members, so 90 records) and the fake native layer:
//   - Decide: the registry locked, `route_new_window` for a tab of the last window, unlocked, as
//     `on_new_window` decides before it hands anything on. Goal: p95 at most 10 µs.
//   - Popup: the whole `on_new_window` of a sized request, which answers at once with its log line.
// Counters: p50_us and p95_us of the timed calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "desktop/tabs/browser.h"
#include "desktop/tabs/seams.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"

namespace {

namespace browser = orvex_tabs::windows::tabs::browser;
using Clock = std::chrono::steady_clock;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;

constexpr int kWindows = 30;

struct World {
  orvex_windows::testing::Fixture f;
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
  orvex_tabs::seams::TabSeams held{leaves};

  World() {
    f.host->put_state(held);
    for (int i = 0; i < kWindows; ++i) {
      const std::string id = "w" + std::to_string(i);
      const std::vector<std::string> members{id, id + "a", id + "b"};
      for (const std::string& member : members) {
        WindowInfo& w = f.add(member, WindowKind::Browser, {40, 30, 900, 700});
        w.url = "https://" + member + ".test/";
        if (member != id) w.host_id = id;
      }
      auto state = f.registry->lock();
      WindowInfo* h = state->find(id);
      h->tabs = members;
      h->active_tab = id;
    }
  }
};

void report(benchmark::State& state, std::vector<double>& micros) {
  state.counters["p50_us"] = orvex_bench::percentile(micros, 50);
  state.counters["p95_us"] = orvex_bench::percentile(micros, 95);
}

void Decide(benchmark::State& state) {
  World world;
  const std::string opener = "w" + std::to_string(kWindows - 1) + "b";
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto started = Clock::now();
    {
      auto locked = world.f.registry->lock();
      benchmark::DoNotOptimize(browser::route_new_window(*locked, opener, "https://next.test/page", false));
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  report(state, micros);
}
BENCHMARK(Decide)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void Popup(benchmark::State& state) {
  World world;
  const std::string opener = "w" + std::to_string(kWindows - 1) + "b";
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto started = Clock::now();
    benchmark::DoNotOptimize(browser::on_new_window(*world.f.host, opener, "https://next.test/page", true));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  report(state, micros);
}
BENCHMARK(Popup)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
