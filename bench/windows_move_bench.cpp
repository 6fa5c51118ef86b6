// Moving a window as a drag does: `move_window_with` without animation, among 20 windows on the fake
// native layer, with the registry's clock moved on 8 ms between moves (a 120 Hz drag), so that the
// folded UI state pushes go out now and then on the engine as they do in the program. Each move is
// timed on its own; the counters are the 50th and 99th percentiles of those times (goal: p99 at
// most 50 µs). The bare peer sets the record's rectangle and nothing else (`with_window`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "desktop/windows/geometry.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"

namespace {

namespace win = orvex_windows::windows;
using Clock = std::chrono::steady_clock;

constexpr int kWindows = 20;
constexpr auto kDragStep = std::chrono::milliseconds(8);

void add_windows(orvex_windows::testing::Fixture& f) {
  for (int i = 1; i <= kWindows; ++i) {
    f.add("p" + std::to_string(i), orvex_desktop_model::WindowKind::Browser,
          {20.0 * i, 15.0 * i, 500, 400}, static_cast<std::int32_t>(i));
  }
}

void report(benchmark::State& state, std::vector<Clock::duration>& took) {
  if (took.empty()) return;
  std::sort(took.begin(), took.end());
  auto at = [&](double q) {
    const auto index = std::min(took.size() - 1, static_cast<std::size_t>(q * static_cast<double>(took.size())));
    return std::chrono::duration<double, std::micro>(took[index]).count();
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

template <class Move>
void run(benchmark::State& state, Move move) {
  orvex_windows::testing::Fixture f;
  orvex_engine::Engine engine(2);
  orvex_engine::Engine::install(engine);
  add_windows(f);
  std::vector<Clock::duration> took;
  took.reserve(1 << 20);
  double x = 300;
  for (auto _ : state) {
    x = x == 300 ? 340 : 300;
    const auto started = Clock::now();
    move(f, x);
    took.push_back(Clock::now() - started);
    state.PauseTiming();
    f.clock->advance(kDragStep);
    state.ResumeTiming();
  }
  report(state, took);
}

void BM_MoveWindow(benchmark::State& state) {
  run(state, [](orvex_windows::testing::Fixture& f, double x) {
    auto reply = win::move_window_with(*f.host, "p10", false, x, 200);
    benchmark::DoNotOptimize(reply);
  });
}
BENCHMARK(BM_MoveWindow)->Iterations(20000)->UseRealTime();

void BM_BareSetRect(benchmark::State& state) {
  run(state, [](orvex_windows::testing::Fixture& f, double x) {
    auto done = win::with_window(*f.host, "p10", {x, 200, 500, 400});
    benchmark::DoNotOptimize(done);
  });
}
BENCHMARK(BM_BareSetRect)->Iterations(20000)->UseRealTime();

}  // namespace
