// The canvas's window presentation on the fake native layer, a real registry and the fake canvas
// environment, ten browser windows on the canvas, with the registry's clock moved on 8 ms between
// calls so that the folded UI state pushes go out now and then on the engine as in the program:
//   - Fold and Unfold: `set_gadget` folding one window into a card, and unfolding it again; each
//     call timed on its own, the other one untimed. Goal: each p50 at most 50 µs.
//   - FocusEnter and FocusExit: `window.focusMode` entering (nine windows folded, the strip laid
//     out and the cards placed) and leaving (all ten put back); each timed on its own, the other
//     one untimed. Goal: each p50 at most 1 ms.
// Counters: p50_us and p99_us of the timed calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "desktop/canvas/focus.h"
#include "desktop/canvas/gadget.h"
#include "desktop/canvas/tests/fake_canvas_leaves.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"

namespace {

namespace cw = orvex_canvas::windows;
using Clock = std::chrono::steady_clock;

constexpr int kWindows = 10;
constexpr auto kStep = std::chrono::milliseconds(8);

struct World {
  orvex_canvas::testing::CanvasFixture f;
  orvex_engine::Engine engine{2};

  World() {
    orvex_engine::Engine::install(engine);
    cw::focus_mode::reset_for_tests();
    for (int i = 1; i <= kWindows; ++i) {
      f.add("p" + std::to_string(i), orvex_desktop_model::WindowKind::Browser, {40.0 * i, 30.0 * i, 700, 500},
            static_cast<std::int32_t>(i));
    }
    f.registry->lock()->focused = "p1";
  }
  ~World() {
    engine.shutdown();
    orvex_engine::Engine::install(orvex_windows::testing::parked_engine());
    f.main_queue.run_pending();
    cw::focus_mode::reset_for_tests();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
};

void report(benchmark::State& state, std::vector<double>& micros) {
  state.counters["p50_us"] = orvex_bench::percentile(micros, 50);
  state.counters["p99_us"] = orvex_bench::percentile(micros, 99);
}

void fold(World& w) { benchmark::DoNotOptimize(cw::gadget::set_gadget(*w.f.host, "p5", cw::Want::On)); }
void unfold(World& w) { benchmark::DoNotOptimize(cw::gadget::set_gadget(*w.f.host, "p5", cw::Want::Off)); }
void focus_on(World& w) {
  benchmark::DoNotOptimize(cw::focus_mode::command(*w.f.host, orvex_json::Value(orvex_json::Object{{"on", true}})));
}
void focus_off(World& w) {
  benchmark::DoNotOptimize(cw::focus_mode::command(*w.f.host, orvex_json::Value(orvex_json::Object{{"on", false}})));
}
void nothing(World&) {}

// Runs `prime` once, then per iteration `timed` and `untimed`, timing only the first, so that each
// timed call starts from the same state.
void run(benchmark::State& state, void (*prime)(World&), void (*timed)(World&), void (*untimed)(World&)) {
  World world;
  prime(world);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto started = Clock::now();
    timed(world);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    state.PauseTiming();
    world.f.clock->advance(kStep);
    untimed(world);
    world.f.clock->advance(kStep);
    state.ResumeTiming();
  }
  report(state, micros);
}

void BM_Fold(benchmark::State& state) { run(state, nothing, fold, unfold); }
BENCHMARK(BM_Fold)->Iterations(20000)->UseRealTime();

void BM_Unfold(benchmark::State& state) { run(state, fold, unfold, fold); }
BENCHMARK(BM_Unfold)->Iterations(20000)->UseRealTime();

void BM_FocusEnter(benchmark::State& state) { run(state, nothing, focus_on, focus_off); }
BENCHMARK(BM_FocusEnter)->Iterations(3000)->UseRealTime();

void BM_FocusExit(benchmark::State& state) { run(state, focus_on, focus_off, focus_on); }
BENCHMARK(BM_FocusExit)->Iterations(3000)->UseRealTime();

}  // namespace
