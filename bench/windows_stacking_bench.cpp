// The stacking order of 200 windows (goal: at most 20 µs), computed on a state as the registry
// holds it: mixed kinds, scattered z values, some browsers with tab strips; and the click targets
// of 30 overlapping windows on the fake host (goal: at most 1 ms), which lists the windows front
// to back, bands each one and samples up to 81 points per band against every other window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/windows/drag.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/tests/fixture.h"

namespace {

namespace win = orvex_windows::windows;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;

constexpr WindowKind kKinds[] = {WindowKind::Browser, WindowKind::Terminal, WindowKind::Pdf, WindowKind::Editor,
                                 WindowKind::App};

// 200 top-level windows; every tenth browser hosts two tabs of its own.
win::WindowState many_windows() {
  win::WindowState state;
  std::vector<WindowInfo> tabs;
  for (int i = 1; i <= 200; ++i) {
    WindowInfo w;
    w.id = "p" + std::to_string(i);
    w.kind = kKinds[i % 5];
    w.z = static_cast<std::int32_t>((i * 7919) % 211);  // scattered, a few equal
    if (w.kind == WindowKind::Browser && i % 10 == 0) {
      for (int t = 1; t <= 2; ++t) {
        WindowInfo tab;
        tab.id = w.id + "t" + std::to_string(t);
        tab.kind = WindowKind::Browser;
        tab.host_id = w.id;
        w.tabs.push_back(tab.id);
        tabs.push_back(std::move(tab));
      }
      w.active_tab = w.tabs.back();
    }
    state.windows.push_back(std::move(w));
  }
  for (WindowInfo& tab : tabs) state.windows.push_back(std::move(tab));
  return state;
}

void BM_StackingOrder200(benchmark::State& bench) {
  const win::WindowState state = many_windows();
  for (auto _ : bench) {
    std::vector<std::string> labels = win::stacking::stacking_order(state);
    benchmark::DoNotOptimize(labels);
  }
}
BENCHMARK(BM_StackingOrder200)->Unit(benchmark::kMicrosecond);

void BM_ClickTargets30(benchmark::State& bench) {
  orvex_windows::testing::Fixture f;
  for (int i = 1; i <= 30; ++i) {
    const double x = 30.0 * (i % 15) + (i > 15 ? 500 : 0);
    const double y = 20.0 * (i % 15) + (i > 15 ? 150 : 0);
    f.add("p" + std::to_string(i), kKinds[i % 5], {x, y, 320 + 10.0 * (i % 4), 240 + 8.0 * (i % 3)},
          static_cast<std::int32_t>(i));
  }
  std::size_t targets = 0;
  for (auto _ : bench) {
    std::vector<win::ClickTarget> found = win::click_targets(*f.host);
    targets = found.size();
    benchmark::DoNotOptimize(found);
  }
  bench.counters["targets"] = static_cast<double>(targets);
}
BENCHMARK(BM_ClickTargets30)->Unit(benchmark::kMicrosecond);

}  // namespace
