// The tab sidebar's hot paths:
//   - one slide frame on the real GTK layer (GtkNativeViews with its GtkMainWindow, WebKitGTK
//     views) under an X display, among the 20 browser windows the window manager's benches keep
//     open: a docked browser window whose sidebar closes, each frame at the next 12 ms of the
//     300 ms slide, laid out through the tabs' page plan and mask as the program's wiring does.
//     Timed on the main thread: the step the placement posted and the layer's steps it posts in turn
//     (frame view, page bounds, the mask's shape and hit area, the layer translation), run at once
//     after `apply_geometry` until the main queue is empty, then the stage's paint of that frame
//     (forced at once with `gdk_window_process_all_updates`); the main loop
//     then runs 12 ms (untimed) so that nothing of one frame falls on the next. Beside it, alternating
//     which goes first: the bare peer, another window's unshaped page moved by the same layer
//     translation and the stage painted. Goal: p95 at most 2 ms of each 12 ms frame.
//   - `hover::locate` over 30 top-level browser windows on a registry without a toolkit, the point
//     in the bottom window only, so that every window is looked at. Goal: p95 at most 20 µs.
// Run by hand:
//   NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_tabs_sidebar
//
// Counters: "main_" p50 and p95 of the main-thread step with its paint (ms); "step_" of the step
// without the paint (ms); "place_" of `apply_geometry` itself,
// which runs on an engine worker in the program (ms); "commit_" of the page commits as the masks
// noted them, which post the layer's steps rather than run them (ms); "bare_" of the peer (ms);
// "locate_" p50 and p95 (µs).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "bench/windows_gtk_host.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/tests/display/planned_leaves.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tests/registry_host.h"

namespace {

namespace win = orvex_windows::windows;
namespace sidebar = orvex_tabs::windows::tabs::sidebar;
using orvex_bench::gtk::percentile;
using orvex_bench::gtk::report;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "tabs sidebar bench";

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The window manager's bench host with the tabs' page layouts wired in and one more browser
// window, whose sidebar slides.
struct Sliding {
  orvex_bench::windows_gtk::World world;
  sidebar::TabsState tabs_state;
  orvex_windows::seams::Leaves planned{std::make_shared<orvex_tabs::testing::PlannedLeaves>(tabs_state)};
  std::string id;

  explicit Sliding(const std::filesystem::path& home) : world(home, kBench) {
    world.host->put_state(tabs_state);
    world.host->put_state(planned);
    id = world.open_browser().id;
  }
};

Sliding* g_sliding = nullptr;

// Paints the stage at once, as it stands after the steps run so far.
void paint_now() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_all_updates();
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void BM_SlideFrameMainThread(benchmark::State& state) {
  Sliding& s = *g_sliding;
  std::vector<double> main_times;
  std::vector<double> step_times;
  std::vector<double> place_times;
  std::vector<double> commit_times;
  std::vector<double> bare_times;
  const std::int64_t frames = sidebar::kSlideDuration / sidebar::kSlideFrame;
  std::int64_t frame = 0;
  std::uint64_t generation = 0;
  const std::string peer = win::content_label(s.world.open_ids.front());
  auto ours = [&] {
    {
      // The slide as far as this frame: closing, from the docked sidebar toward none.
      const std::lock_guard lock(s.tabs_state.mu);
      s.tabs_state.sidebars.slides.insert_or_assign(
          s.id, sidebar::Slide{1, 0, ++generation,
                               s.world.clock->steady_now() - (frame % frames) * sidebar::kSlideFrame});
    }
    const Clock::time_point began = Clock::now();
    win::apply_geometry(*s.world.host, s.id);
    const Clock::time_point placed = Clock::now();
    // The placement's step, and the layer's own steps it posts in turn (bounds, shape, layer).
    while (s.world.queue.pending()) s.world.queue.run_pending();
    const Clock::time_point stepped = Clock::now();
    paint_now();
    const Clock::time_point ended = Clock::now();
    place_times.push_back(seconds(began, placed));
    step_times.push_back(seconds(placed, stepped));
    main_times.push_back(seconds(placed, ended));
    commit_times.push_back(static_cast<double>(sidebar::LAST_COMMIT_US.load()) / 1e6);
  };
  auto bare = [&] {
    // Another window's page, unshaped, moved by the same amount, and the stage painted.
    const double f = 1 - static_cast<double>(frame % frames) / static_cast<double>(frames);
    const Clock::time_point began = Clock::now();
    s.world.views->translate_layer(peer, 229 * f, 0);
    s.world.views->set_draw_offset(peer, 229 * f, 0);
    while (s.world.queue.pending()) s.world.queue.run_pending();
    paint_now();
    bare_times.push_back(seconds(began, Clock::now()));
  };
  auto pause = [&] {
    ++frame;
    const Clock::time_point until = Clock::now() + sidebar::kSlideFrame;
    while (Clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  };
  orvex_bench::alternating(state, ours, bare, pause);
  {
    const std::lock_guard lock(s.tabs_state.mu);
    s.tabs_state.sidebars.slides.clear();
  }
  report(state, "main_", main_times);
  report(state, "step_", step_times);
  report(state, "place_", place_times);
  report(state, "commit_", commit_times);
  report(state, "bare_", bare_times);
}
BENCHMARK(BM_SlideFrameMainThread)->Iterations(250)->Unit(benchmark::kMillisecond);

void BM_HoverLocate30Windows(benchmark::State& state) {
  orvex_windows::testing::RegistryHost registry;
  sidebar::TabsState tabs_state;
  orvex_tabs::seams::TabSeams seams{std::make_shared<orvex_tabs::seams::TabLeaves>()};
  registry.host->put_state(tabs_state);
  registry.host->put_state(seams);
  {
    auto locked = registry.registry->lock();
    for (int i = 0; i < 30; ++i) {
      WindowInfo w;
      w.id = "b" + std::to_string(i);
      w.kind = WindowKind::Browser;
      w.rect = {40.0 + 20 * i, 40.0 + 10 * i, 700, 480};
      w.z = ++locked->top_z;
      locked->windows.push_back(std::move(w));
    }
  }
  // Inside the bottom window only: left of and above every other one.
  const double x = 45;
  const double y = 45;
  const sidebar::hover::Located found = sidebar::hover::locate(*registry.host, x, y);
  if (!found || found->first != "b0") {
    orvex_bench::fail(state, "the point is not located in the bottom window");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    const Clock::time_point began = Clock::now();
    sidebar::hover::Located at = sidebar::hover::locate(*registry.host, x, y);
    const Clock::time_point ended = Clock::now();
    benchmark::DoNotOptimize(at);
    times.push_back(seconds(began, ended));
  }
  state.counters["locate_p50_us"] = benchmark::Counter(percentile(times, 0.5) * 1e6);
  state.counters["locate_p95_us"] = benchmark::Counter(percentile(times, 0.95) * 1e6);
}
BENCHMARK(BM_HoverLocate30Windows)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-tabs-sidebar-home", [](const std::filesystem::path& home) {
    Sliding sliding(home);
    g_sliding = &sliding;
    benchmark::RunSpecifiedBenchmarks();
    g_sliding = nullptr;
  });
}
