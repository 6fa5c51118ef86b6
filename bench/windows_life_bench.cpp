// A window's life on the real GTK layer (GtkNativeViews with its GtkMainWindow, WebKitGTK views),
// with 20 browser windows at "about:blank" open throughout, in one run under an X display
// (xvfb-run -a -s "-screen 0 1920x1200x24", NO_AT_BRIDGE=1):
//   - moving, resizing and focusing a window without animation (`move_window_with`,
//     `resize_window_with`, `focus_window`, as `window.move`, `window.resize` and `window.focus`
//     call them), each from an engine task, timed from the call until its main-thread step ran: the
//     task posts a marker on the same main queue right after the call returns and, the queue being
//     in order, the marker runs after everything the call posted (goal: p95 at most 12 ms each);
//   - `open_with` of a browser window at "about:blank" from an engine task, until its frame and
//     content web views exist on the GTK layer (`has` true for both labels, which the build's
//     main-thread steps set), then, outside the timed part, closed again so that 20 stay (goal:
//     p95 at most 60 ms);
//   - the whole build of a browser and of a terminal window as the performance recorder holds it
//     ("window.webview.browser", "window.webview.terminal"): `create_window_webviews` on a record
//     added straight into the registry and focused, as opening does (a terminal opening is withdrawn
//     while there is no terminal subsystem, so its frame-only build is asked for this way), beside a
//     bare peer in the same iteration: as many bare `WebKitWebView`s as the build makes (two for a
//     browser, frame page and "about:blank"; one for a terminal, the frame page), each in a
//     `GtkOffscreenWindow` of its own web context with our user agent and size, made and told to
//     load on the main thread, as native_views_bench's bare peer (goal: p95 at most 50 ms, at most
//     1.3 times bare);
//   - what the recorder holds for "ui.restack" (the layer's restack step on the main thread) and
//     "ui.state.push" (one UI state push) after those runs, with the build's own parts beside them.
//
// Counters, in milliseconds: "p50_ms"/"p95_ms" from the call to the main-thread step; "call_" the
// call itself in the engine task; "whole_" and "max_ms" from the bench's spawn of the task on the
// main thread (the hop to a worker included) to the marker. Opening: "built_" until the build had
// also settled the window (the build ended). For the builds: "rec_" the recorder's samples of this
// bench (whole milliseconds, as it keeps them), "ours_" the build timed by the bench from the
// request until the recorder took its sample (so a little more than the recorder's own span),
// "frame_"/"content_" from the request until that view existed, "bare_" the bare peer, "ratio" the
// sum of ours over the sum of bare (both sides in every iteration, which goes first alternating),
// "ratio_p95" their p95s. The recorder figures: "calls" (all of the run) and "p50_ms"/"p95_ms"
// over its latest 256 samples.
//
// The host is built as the window manager's tests build theirs (libs/testing's `FakeHost` with a
// real registry and a settings store in the temporary HOME), with the real layer and main window
// handed to its `NativeShell`, the layer as its application handle, and the registry's main queue
// the one the layer drains. The registry's clock is the system clock: the work timed here is real,
// and the delayed UI state pushes, keyboard checks and leave animations run as they do in the
// program, beside the timed steps. The frame page is a transparent page that draws nothing, written
// into the temporary HOME and answered by the "wm" scheme, as the test frontend's is.
//
// The bench's main thread is the GTK thread and runs the main context, with the main queue drained
// by a GLib source as in the windowed shell; it waits for steps that end on other threads (a build
// ending, a close returning) by turning the loop without blocking.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/windows_gtk_host.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/queue_source.h"
#include "desktop/native-views/gtk/ui_scheme.h"
#include "desktop/native-views/safari_agent.h"
#include "desktop/native-views/ui_pages.h"
#include "desktop/settings/store.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/building.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/fs/file.h"
#include "desktop/host/testing/fake_host.h"

namespace {

namespace win = orvex_windows::windows;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_native_views::gtk::GtkMainWindow;
using orvex_native_views::gtk::GtkNativeViews;
using Clock = std::chrono::steady_clock;
using orvex_bench::gtk::percentile;
using orvex_bench::gtk::report;

constexpr std::string_view kBench = "windows life bench";
using orvex_bench::windows_gtk::kWindows;
using orvex_bench::windows_gtk::seconds_between;
using orvex_bench::windows_gtk::set_and_wake;
using World = orvex_bench::windows_gtk::World;

// The shared waits, naming this bench when a step never ends.
template <class Done>
void loop_until(Done done) {
  orvex_bench::windows_gtk::loop_until(std::move(done), kBench);
}

template <class Done>
void spin_until(Done done) {
  orvex_bench::windows_gtk::spin_until(std::move(done), kBench);
}

// The recorder's samples under the name, oldest first (the latest 256).
std::vector<std::uint64_t> recorded(std::string_view name) {
  for (auto& [op, samples] : orvex_telemetry::perf::recorder().op_samples()) {
    if (op == name) return samples;
  }
  return {};
}

std::uint64_t recorded_calls(std::string_view name) {
  const auto totals = orvex_telemetry::perf::recorder().op_totals(name);
  return totals ? totals->calls : 0;
}

std::vector<double> as_seconds(const std::vector<std::uint64_t>& ms) {
  std::vector<double> seconds;
  seconds.reserve(ms.size());
  for (const std::uint64_t m : ms) seconds.push_back(static_cast<double>(m) / 1e3);
  return seconds;
}

World* g_world = nullptr;

// ---- move, resize, focus: the call until its main-thread step ran ----

struct Marked {
  std::atomic<bool> ran{false};
  Clock::time_point called;
  Clock::time_point returned;
  Clock::time_point ran_at;
};

using Operation = std::function<void(Host&)>;

orvex_engine::Task<void> call_then_mark(std::shared_ptr<Host> host, Operation op, std::shared_ptr<Marked> mark) {
  mark->called = Clock::now();
  op(*host);
  mark->returned = Clock::now();
  std::function<void()> marker = [mark] {
    mark->ran_at = Clock::now();
    mark->ran.store(true);
  };
  if (!orvex_windows::api::main_thread(*host).post(std::move(marker))) std::abort();
  co_return;
}

// Runs `op` once from an engine task, untimed, until its main-thread step ran.
void run_marked_once(Operation op) {
  World& world = *g_world;
  auto mark = std::make_shared<Marked>();
  orvex_engine::spawn(world.engine, call_then_mark(world.host, std::move(op), mark));
  loop_until([&] { return mark->ran.load(); });
}

// Runs `op_of(i)` once per iteration and reports its times.
template <class OpOf>
void run_marked(benchmark::State& state, OpOf op_of) {
  World& world = *g_world;
  std::vector<double> times;
  std::vector<double> call_times;
  std::vector<double> whole_times;
  std::size_t i = 0;
  for (auto _ : state) {
    auto mark = std::make_shared<Marked>();
    const Clock::time_point spawned = Clock::now();
    orvex_engine::spawn(world.engine, call_then_mark(world.host, op_of(i++), mark));
    loop_until([&] { return mark->ran.load(); });
    times.push_back(seconds_between(mark->called, mark->ran_at));
    call_times.push_back(seconds_between(mark->called, mark->returned));
    whole_times.push_back(seconds_between(spawned, mark->ran_at));
  }
  report(state, "", times);
  report(state, "call_", call_times);
  report(state, "whole_", whole_times);
  state.counters["max_ms"] = *std::max_element(whole_times.begin(), whole_times.end()) * 1e3;
}

// The layer's views of the labels as it holds them now (after every step posted before).
std::vector<orvex_native_views::NativeView> probe(std::vector<std::string> labels) {
  return g_world->probe(std::move(labels));
}

// The frame view's rectangle where clicks land.
std::optional<orvex_native_views::Rect> frame_hit(std::string_view id) {
  const auto seen = probe({win::frame_label(id)});
  if (seen.size() != 1) return std::nullopt;
  return seen.front().hit;
}

// Checks that an operation answered; a failure stops the bench, since its times would be of nothing.
void must(const win::Reply& reply, const char* what) {
  if (!reply) {
    std::fprintf(stderr, "%.*s: %s failed: %s\n", static_cast<int>(kBench.size()), kBench.data(), what,
                 reply.error().message.c_str());
    std::abort();
  }
}

// Moves to x 300 and 340 in turn; the layer's frame view must have followed the last two.
void BM_Move(benchmark::State& state) {
  const std::string id = g_world->open_ids[kWindows / 2];
  auto op_of = [id](std::size_t i) -> Operation {
    const double x = i % 2 == 0 ? 300 : 340;
    return [id, x](Host& host) { must(win::move_window_with(host, id, false, x, 200), "move"); };
  };
  run_marked(state, op_of);
  const auto before = frame_hit(id);
  run_marked_once(op_of(state.iterations()));
  const auto after = frame_hit(id);
  if (!before || !after || std::abs(std::abs(after->x - before->x) - 40) > 0.5) {
    orvex_bench::fail(state, "the frame view did not move with the window");
  }
}
BENCHMARK(BM_Move)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Widths 640 and 700 in turn; the layer's frame view must have followed the last two.
void BM_Resize(benchmark::State& state) {
  const std::string id = g_world->open_ids[kWindows / 2];
  auto op_of = [id](std::size_t i) -> Operation {
    const double width = i % 2 == 0 ? 640 : 700;
    return [id, width](Host& host) { must(win::resize_window_with(host, id, false, width, 460), "resize"); };
  };
  run_marked(state, op_of);
  const auto before = frame_hit(id);
  run_marked_once(op_of(state.iterations()));
  const auto after = frame_hit(id);
  if (!before || !after || std::abs(std::abs(after->width - before->width) - 60) > 0.5) {
    orvex_bench::fail(state, "the frame view did not resize with the window");
  }
}
BENCHMARK(BM_Resize)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration focuses the next of the 20 windows, so every focus brings a window to the front;
// the last one focused must stand on top of the layer.
void BM_Focus(benchmark::State& state) {
  const std::vector<std::string> ids = g_world->open_ids;
  run_marked(state, [ids](std::size_t i) -> Operation {
    const std::string id = ids[i % ids.size()];
    return [id](Host& host) { must(win::focus_window(host, id), "focus"); };
  });
  const std::string last = ids[static_cast<std::size_t>(state.iterations() - 1) % ids.size()];
  std::vector<std::string> labels;
  for (const std::string& id : ids) {
    labels.push_back(win::frame_label(id));
    labels.push_back(win::content_label(id));
  }
  const auto seen = probe(labels);
  const auto top = std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  if (top == seen.end() || (top->label != win::frame_label(last) && top->label != win::content_label(last))) {
    orvex_bench::fail(state, "the focused window does not stand on top");
  }
}
BENCHMARK(BM_Focus)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- opening a browser window until its views exist ----

void BM_OpenBrowser(benchmark::State& state) {
  World& world = *g_world;
  std::vector<double> times;
  std::vector<double> call_times;
  std::vector<double> built_times;
  for (auto _ : state) {
    World::Opened opened = world.open_browser();
    times.push_back(opened.to_views);
    call_times.push_back(opened.call);
    built_times.push_back(opened.built);
    state.PauseTiming();
    world.close(opened.id);
    state.ResumeTiming();
  }
  report(state, "", times);
  report(state, "call_", call_times);
  report(state, "built_", built_times);
}
BENCHMARK(BM_OpenBrowser)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the whole build, as recorded, beside bare views ----

void run_build(benchmark::State& state, WindowKind kind, std::string_view perf_name) {
  World& world = *g_world;
  const std::uint64_t calls_before = recorded_calls(perf_name);
  std::vector<double> ours_times;
  std::vector<double> frame_times;    // until the frame view existed
  std::vector<double> content_times;  // until the content view existed
  std::vector<double> bare_times;
  double ours_total = 0;
  double bare_total = 0;
  auto ours = [&] {
    const WindowInfo record = world.add_record(kind);
    const std::uint64_t before = recorded_calls(perf_name);
    const std::string frame = win::frame_label(record.id);
    const std::string content = win::content_label(record.id);
    std::optional<Clock::time_point> frame_at;
    std::optional<Clock::time_point> content_at;
    const Clock::time_point start = Clock::now();
    win::create_window_webviews(*world.host, record);
    spin_until([&] {
      if (!frame_at && world.views->has(frame)) frame_at = Clock::now();
      if (!content_at && world.views->has(content)) content_at = Clock::now();
      return recorded_calls(perf_name) > before;
    });
    const double took = seconds_between(start, Clock::now());
    ours_times.push_back(took);
    if (frame_at) frame_times.push_back(seconds_between(start, *frame_at));
    if (content_at) content_times.push_back(seconds_between(start, *content_at));
    ours_total += took;
    if (!world.has_views(record.id, kind == WindowKind::Browser)) orvex_bench::fail(state, "the build made no views");
    spin_until([] { return win::builds_running() == 0; });
    world.close(record.id);
  };
  auto bare = [&] {
    const std::string frame_url = orvex_native_views::ui_url::url_for("mode=window&window=bare");
    std::vector<World::Bare> made;
    const Clock::time_point start = Clock::now();
    made.push_back(world.bare_view(frame_url.c_str()));
    if (kind == WindowKind::Browser) made.push_back(world.bare_view("about:blank"));
    const double took = seconds_between(start, Clock::now());
    bare_times.push_back(took);
    bare_total += took;
    for (const World::Bare& view : made) gtk_widget_destroy(view.offscreen);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours();
      bare();
    } else {
      bare();
      ours();
    }
    ours_first = !ours_first;
  }
  const std::uint64_t taken = recorded_calls(perf_name) - calls_before;
  std::vector<std::uint64_t> samples = recorded(perf_name);
  if (samples.size() > taken) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(taken));
  report(state, "rec_", as_seconds(samples));
  report(state, "ours_", ours_times);
  report(state, "frame_", frame_times);
  report(state, "content_", content_times);
  report(state, "bare_", bare_times);
  if (bare_total > 0) state.counters["ratio"] = ours_total / bare_total;
  if (!bare_times.empty()) {
    state.counters["ratio_p95"] = percentile(ours_times, 0.95) / percentile(bare_times, 0.95);
  }
}

void BM_BuildBrowser(benchmark::State& state) { run_build(state, WindowKind::Browser, "window.webview.browser"); }
BENCHMARK(BM_BuildBrowser)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildTerminal(benchmark::State& state) {
  run_build(state, WindowKind::Terminal, "window.webview.terminal");
}
BENCHMARK(BM_BuildTerminal)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- what the recorder holds after the runs above ----

void BM_Recorded(benchmark::State& state, std::string_view name) {
  for (auto _ : state) {
  }
  state.counters["calls"] = static_cast<double>(recorded_calls(name));
  report(state, "", as_seconds(recorded(name)));
}
BENCHMARK_CAPTURE(BM_Recorded, ui_restack, std::string_view("ui.restack"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Recorded, ui_state_push, std::string_view("ui.state.push"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Recorded, ui_state_folded, std::string_view("ui.state.folded"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Recorded, main_queue, std::string_view("window.webview.mainQueue"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Recorded, add_frame, std::string_view("window.webview.addChild.frame"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Recorded, add_content, std::string_view("window.webview.addChild.content"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Recorded, settle_geometry, std::string_view("window.webview.settle.geometry"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Recorded, settle_restack, std::string_view("window.webview.settle.restack"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Recorded, settle_focus, std::string_view("window.webview.settle.focus"))->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-windows-life-home", [](const std::filesystem::path& home) {
    World world(home, kBench);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
