// The window manager's panels on the real GTK layer (GtkNativeViews with its GtkMainWindow,
// WebKitGTK views), with 20 browser windows at "about:blank" open throughout, in one run under an X
// display (xvfb-run -a -s "-screen 0 1920x1200x24", NO_AT_BRIDGE=1):
//   - opening the console drawer made ahead of use: "wm-console" is made first as pre-warming makes
//     it (`lazy_overlays::create` with its table entry, on the blocking pool), then each iteration times
//     `set_console_open(host, true)` on the blocking pool, as the command runs it, from the call
//     until a marker it posts on the main queue right after the call returns ran (the queue being
//     in order, the marker runs after everything the call posted, the view's showing among it);
//     outside the timed part the layer must answer the console as shown, and the drawer is closed
//     and its slide left to end. Beside it, in the same iteration (which goes first alternating), a
//     bare peer: a hidden bare WebKitGTK view of the drawer's size, in a `GtkOffscreenWindow` of its
//     own, shown by `gtk_widget_show` posted on the same main queue from the blocking pool with the
//     same marker after it (goal: p95 at most 12 ms, and at most 1.3 times the bare show's p95);
//   - the palette, made ahead of use as well, opened and closed in turn by `set_palette_open` on the
//     blocking pool, until its marker ran (goal: p95 at most 12 ms); the layer's palette must end as
//     the last call left it;
//   - the main thread's busy time per 12 ms frame of a canvas slide with the 20 windows: each
//     iteration flips `sidebar_docked` under the registry's lock and calls `insets_changed` on the
//     blocking pool, which slides the canvas over 300 ms in 12 ms frames on the registry's clock
//     (the system clock here), each frame placing every window's two views through the main queue.
//     The main thread runs the main context meanwhile with its poll function wrapped: every wait in
//     poll is stamped, and the busy time of a frame is the frame's 12 ms less the waits within it,
//     so it holds everything the main thread did then, also where it was blocked outside poll (the
//     main queue's jobs the slide posted, GTK's layout and drawing, waits inside WebKitGTK for a web
//     process, round trips to the X server), for the full frames from the call until the slide
//     ended and the main queue was empty (goal: p95 at most 3 ms per frame). A timer of the bench
//     wakes the loop every 50 ms to see the end. The first window's frame view must have moved with
//     each slide. Beside it, in each iteration, the same measure over 300 ms with nothing sliding.
//
// Counters, in milliseconds: "p50_ms"/"p95_ms" from the call to its marker; "call_" the call itself
// on the blocking pool; "asked_" the part of the call spent in reads of the main window that ask
// the main thread and wait for it (its size and scale), "asks" how many a call made (the shell's
// main window is the real one behind a counting wrapper); "bare_" the bare peer's post to its
// marker, "ratio" the sum of ours over the sum of bare, "ratio_p95" their p95s. The slide:
// "busy_p50_ms"/"busy_p95_ms"/"busy_max_ms" per frame, "busy_mean_ms" the busy total over the
// frames, "frames" the frames measured, "cpu_mean_ms" the main thread's CPU time over the frames,
// "waits_per_frame" the turns of the loop that waited in poll, "draw_mean_ms"/"draws_per_frame" the
// main window's own draws (the stage and every view on it), "slide_" from the call until the slide
// ended and the main queue was empty; "idle_" the measure with nothing sliding.
//
// The set-up is windows_life_bench's (bench/windows_gtk_host.h): the host is libs/testing's
// `FakeHost` with a real registry on the system clock and a settings store in the temporary HOME,
// the real layer and main window handed to its `NativeShell`, the layer as its application handle,
// the registry's main queue drained by the layer's GLib source. The bench's main thread is the GTK
// thread and runs the main context.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/windows_gtk_host.h"
#include "desktop/native-views/main_window.h"
#include "desktop/native-views/ui_pages.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/console.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/palette.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"

namespace {

namespace win = orvex_windows::windows;
namespace gtk_host = orvex_bench::windows_gtk;
using orvex_bench::gtk::percentile;
using orvex_bench::gtk::report;
using orvex_host::host::Host;
using Clock = std::chrono::steady_clock;
using World = gtk_host::World;
using gtk_host::seconds_between;

constexpr std::string_view kBench = "windows panels bench";

World* g_world = nullptr;

template <class Done>
void loop_until(Done done) {
  gtk_host::loop_until(std::move(done), kBench);
}

template <class Done>
void spin_until(Done done) {
  gtk_host::spin_until(std::move(done), kBench);
}

// The main window handed to the shell: the real one, with the reads that ask the main thread and
// wait for it (every read from another thread) counted, and the time they waited summed.
class CountingWindow final : public orvex_native_views::MainWindow {
 public:
  explicit CountingWindow(std::shared_ptr<orvex_native_views::MainWindow> real) : real_(std::move(real)) {}

  std::optional<double> scale_factor() override {
    return counted([&] { return real_->scale_factor(); });
  }
  std::optional<orvex_native_views::Size> inner_size_physical() override {
    return counted([&] { return real_->inner_size_physical(); });
  }
  std::optional<orvex_native_views::Point> inner_position_physical() override {
    return counted([&] { return real_->inner_position_physical(); });
  }
  std::optional<bool> is_fullscreen() override {
    return counted([&] { return real_->is_fullscreen(); });
  }
  std::expected<void, std::string> set_fullscreen(bool on) override { return real_->set_fullscreen(on); }
  std::optional<orvex_native_views::Pointer> pointer() override {
    return counted([&] { return real_->pointer(); });
  }
  std::expected<void, std::string> unminimize() override { return real_->unminimize(); }
  std::expected<void, std::string> show() override { return real_->show(); }
  std::expected<void, std::string> focus() override { return real_->focus(); }

  // Asks from other threads than the main one, and the seconds they waited, since the start.
  std::uint64_t asks() const { return asks_.load(); }
  double waited() const { return static_cast<double>(waited_ns_.load()) / 1e9; }

 private:
  template <class Read>
  auto counted(Read read) -> decltype(read()) {
    if (std::this_thread::get_id() == main_thread_) return read();
    const Clock::time_point from = Clock::now();
    auto answer = read();
    asks_.fetch_add(1);
    waited_ns_.fetch_add(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count()));
    return answer;
  }

  std::shared_ptr<orvex_native_views::MainWindow> real_;
  const std::thread::id main_thread_ = std::this_thread::get_id();  // made on the main thread
  std::atomic<std::uint64_t> asks_{0};
  std::atomic<std::uint64_t> waited_ns_{0};
};

std::shared_ptr<CountingWindow> g_counting;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), what);
  std::abort();
}

// Until no slide runs and the main queue holds nothing, then GTK's own pending events.
void settle() {
  spin_until([] { return win::canvas::slides_running() == 0 && !g_world->queue.pending(); });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// ---- a step on the blocking pool until the marker it posts after it ran ----

struct Marked {
  std::atomic<bool> ran{false};
  Clock::time_point called;
  Clock::time_point returned;
  Clock::time_point ran_at;
  // The main window's reads that asked the main thread while the call ran (from any other thread,
  // the call's own almost always) and the seconds they waited.
  std::uint64_t asks = 0;
  double asked = 0;
  double until_marker() const { return seconds_between(called, ran_at); }
  double call() const { return seconds_between(called, returned); }
};

using Step = std::function<void(Host&)>;

orvex_engine::Task<void> call_then_mark(std::shared_ptr<Host> host, Step step, std::shared_ptr<Marked> mark) {
  auto run = [host, step = std::move(step), mark] {
    const std::uint64_t asks_before = g_counting->asks();
    const double asked_before = g_counting->waited();
    mark->called = Clock::now();
    step(*host);
    mark->returned = Clock::now();
    mark->asks = g_counting->asks() - asks_before;
    mark->asked = g_counting->waited() - asked_before;
    std::function<void()> marker = [mark] {
      mark->ran_at = Clock::now();
      mark->ran.store(true);
    };
    return orvex_windows::api::main_thread(*host).post(std::move(marker));
  };
  const bool posted = co_await orvex_engine::blocking(std::move(run));
  if (!posted) fail("the main queue refused the marker");
}

std::shared_ptr<const Marked> run_marked(Step step) {
  World& world = *g_world;
  auto mark = std::make_shared<Marked>();
  orvex_engine::spawn(world.engine, call_then_mark(world.host, std::move(step), mark));
  loop_until([&] { return mark->ran.load(); });
  return mark;
}

// Makes the overlay as pre-warming does, on the blocking pool, and waits until it exists.
void make_overlay(std::string_view label) {
  std::optional<win::lazy_overlays::Spec> spec = win::lazy_overlays::spec(label);
  if (!spec) fail("no spec for an overlay");
  auto made = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto make = [](std::shared_ptr<Host> host, win::lazy_overlays::Spec which, std::shared_ptr<std::atomic<bool>> exists,
                 std::shared_ptr<std::atomic<bool>> flag) -> orvex_engine::Task<void> {
    auto step = [&host, &which] { return win::lazy_overlays::create(*host, which).exists; };
    const bool there = co_await orvex_engine::blocking(std::move(step));
    exists->store(there);
    gtk_host::set_and_wake(*flag);
  };
  orvex_engine::spawn(g_world->engine, make(g_world->host, std::move(*spec), made, done));
  loop_until([&] { return done->load(); });
  if (!made->load() || !g_world->views->has(label)) fail("an overlay could not be made");
}

std::optional<orvex_native_views::NativeView> view_of(std::string_view label) {
  const auto seen = g_world->probe({std::string(label)});
  if (seen.size() != 1) return std::nullopt;
  return seen.front();
}

// ---- the console drawer, made ahead of use, until shown; beside a bare show ----

void BM_ConsoleOpen(benchmark::State& state) {
  World& world = *g_world;
  make_overlay(win::kConsoleLabel);
  const auto [w, h] = win::window_inner_size(*world.host);
  const std::string bare_url = orvex_native_views::ui_url::url_for("mode=console");
  const World::Bare bare = world.bare_view(bare_url.c_str(), w, win::canvas::console_height(h, std::nullopt, false));
  GtkWidget* bare_widget = GTK_WIDGET(bare.view);
  gtk_widget_hide(bare_widget);
  settle();

  const Step open = [](Host& host) { win::set_console_open(host, true); };
  const Step close = [](Host& host) { win::set_console_open(host, false); };
  const Step show_bare = [bare_widget](Host& host) {
    if (!orvex_windows::api::main_thread(host).post([bare_widget] { gtk_widget_show(bare_widget); })) {
      fail("the main queue refused the bare show");
    }
  };
  // The first opens load and lay out the console's page: left out, on both sides.
  for (int i = 0; i < 3; ++i) {
    run_marked(open);
    settle();
    run_marked(close);
    settle();
    run_marked(show_bare);
    gtk_widget_hide(bare_widget);
    settle();
  }

  std::vector<double> times;
  std::vector<double> call_times;
  std::vector<double> asked_times;
  std::uint64_t asks = 0;
  std::vector<double> bare_times;
  double ours_total = 0;
  double bare_total = 0;
  auto ours = [&] {
    const auto mark = run_marked(open);
    times.push_back(mark->until_marker());
    call_times.push_back(mark->call());
    asked_times.push_back(mark->asked);
    asks += mark->asks;
    ours_total += mark->until_marker();
    settle();
    const auto console = view_of(win::kConsoleLabel);
    if (!console || console->hidden) orvex_bench::fail(state, "the console was not shown");
    run_marked(close);
    settle();
  };
  auto bare_side = [&] {
    const auto mark = run_marked(show_bare);
    bare_times.push_back(mark->until_marker());
    bare_total += mark->until_marker();
    if (gtk_widget_get_visible(bare_widget) == FALSE) orvex_bench::fail(state, "the bare view was not shown");
    gtk_widget_hide(bare_widget);
    settle();
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours();
      bare_side();
    } else {
      bare_side();
      ours();
    }
    ours_first = !ours_first;
  }
  gtk_widget_destroy(bare.offscreen);
  settle();
  report(state, "", times);
  report(state, "call_", call_times);
  report(state, "asked_", asked_times);
  state.counters["asks"] = static_cast<double>(asks) / static_cast<double>(times.size());
  report(state, "bare_", bare_times);
  if (bare_total > 0) state.counters["ratio"] = ours_total / bare_total;
  state.counters["ratio_p95"] = percentile(times, 0.95) / percentile(bare_times, 0.95);
}
BENCHMARK(BM_ConsoleOpen)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the palette opened and closed in turn ----

void BM_PaletteToggle(benchmark::State& state) {
  make_overlay(win::kPaletteLabel);
  settle();
  auto step_of = [](bool open) -> Step { return [open](Host& host) { win::set_palette_open(host, open); }; };
  for (int i = 0; i < 4; ++i) run_marked(step_of(i % 2 == 0));
  settle();

  std::vector<double> times;
  std::vector<double> call_times;
  std::vector<double> asked_times;
  std::uint64_t asks = 0;
  bool open = true;
  for (auto _ : state) {
    const auto mark = run_marked(step_of(open));
    times.push_back(mark->until_marker());
    call_times.push_back(mark->call());
    asked_times.push_back(mark->asked);
    asks += mark->asks;
    open = !open;
  }
  const bool last_open = !open;
  const auto palette = view_of(win::kPaletteLabel);
  if (!palette || palette->hidden == last_open || win::palette_is_open(*g_world->host) != last_open) {
    orvex_bench::fail(state, "the palette does not stand as the last call left it");
  }
  if (last_open) run_marked(step_of(false));
  settle();
  report(state, "", times);
  report(state, "call_", call_times);
  report(state, "asked_", asked_times);
  state.counters["asks"] = static_cast<double>(asks) / static_cast<double>(times.size());
}
BENCHMARK(BM_PaletteToggle)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the main thread's busy time per frame of a canvas slide ----

// The main thread's waits in poll while `g_watching`, stamped by the wrapped poll function. Only the
// main thread turns the default main context, so only it calls the function.
GPollFunc g_poll_before = nullptr;
bool g_watching = false;
std::vector<std::pair<Clock::time_point, Clock::time_point>> g_waits;

gint stamped_poll(GPollFD* fds, guint count, gint timeout) {
  const Clock::time_point from = Clock::now();
  const gint ready = g_poll_before(fds, count, timeout);
  if (g_watching) g_waits.emplace_back(from, Clock::now());
  return ready;
}

// The main window's draws while `g_watching`: each from the first handler of "draw" to a handler
// run after the class handler, which draws the stage and with it every view on it.
Clock::time_point g_draw_from;
double g_drawn = 0;
std::uint64_t g_draws = 0;

gboolean draw_began(GtkWidget*, cairo_t*, gpointer) {
  g_draw_from = Clock::now();
  return FALSE;
}

bool g_sliding = false;  // draws are counted during the slides only

gboolean draw_ended(GtkWidget*, cairo_t*, gpointer) {
  if (g_watching && g_sliding) {
    g_drawn += seconds_between(g_draw_from, Clock::now());
    ++g_draws;
  }
  return FALSE;
}

// The calling thread's CPU time.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The time within [from, to) that no wait covers.
double busy_within(Clock::time_point from, Clock::time_point to) {
  Clock::duration waited{0};
  for (const auto& [a, b] : g_waits) {
    const Clock::time_point start = std::max(a, from);
    const Clock::time_point end = std::min(b, to);
    if (end > start) waited += end - start;
  }
  return std::chrono::duration<double>((to - from) - waited).count();
}

// The busy time of each full frame from `from` to `to`, added to `busy`; their sum.
double frames_between(Clock::time_point from, Clock::time_point to, std::vector<double>& busy) {
  double total = 0;
  for (Clock::time_point frame = from; frame + win::canvas::kSlideFrame <= to; frame += win::canvas::kSlideFrame) {
    busy.push_back(busy_within(frame, frame + win::canvas::kSlideFrame));
    total += busy.back();
  }
  return total;
}

void BM_SlideFrames(benchmark::State& state) {
  World& world = *g_world;
  settle();
  GMainContext* context = g_main_context_default();
  g_poll_before = g_main_context_get_poll_func(context);
  g_main_context_set_poll_func(context, stamped_poll);
  const guint waker = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  GtkWidget* main_window = world.views->main_window();
  const gulong began_handler = g_signal_connect(main_window, "draw", G_CALLBACK(draw_began), nullptr);
  const gulong ended_handler = g_signal_connect_after(main_window, "draw", G_CALLBACK(draw_ended), nullptr);
  g_drawn = 0;
  g_draws = 0;

  // The canvas laid out as the shell lays it out once the main window's size is known: a slide
  // starts from the layout applied last.
  run_marked([](Host& host) { win::relayout_all(host); });
  settle();
  const std::string first = world.open_ids.front();
  auto flip = [](Host& host) {
    {
      auto locked = orvex_windows::api::win_state(host);
      if (!locked) fail("no registry");
      locked->sidebar_docked = !locked->sidebar_docked;
    }
    win::insets_changed(host);
  };
  std::optional<double> last_x;
  if (const auto seen = view_of(win::frame_label(first))) last_x = seen->hit.x;

  std::vector<double> frame_busy;
  std::vector<double> idle_busy;
  std::vector<double> slide_times;
  double busy_total = 0;
  double idle_total = 0;
  double cpu_total = 0;
  double idle_cpu_total = 0;
  double waits_total = 0;
  for (auto _ : state) {
    g_waits.clear();
    g_watching = true;
    g_sliding = true;
    const double cpu_before = thread_cpu_seconds();
    const auto mark = run_marked(flip);
    loop_until([] { return win::canvas::slides_running() == 0 && !g_world->queue.pending(); });
    const Clock::time_point ended = Clock::now();
    cpu_total += thread_cpu_seconds() - cpu_before;
    waits_total += static_cast<double>(g_waits.size());
    g_watching = false;
    g_sliding = false;
    slide_times.push_back(seconds_between(mark->called, ended));
    busy_total += frames_between(mark->called, ended, frame_busy);
    state.PauseTiming();
    settle();
    // The same measure over as long with nothing sliding: what the main thread does anyway.
    g_waits.clear();
    g_watching = true;
    const double idle_cpu_before = thread_cpu_seconds();
    const Clock::time_point idle_from = Clock::now();
    const Clock::time_point idle_to = idle_from + win::canvas::kSlideDefault;
    loop_until([idle_to] { return Clock::now() >= idle_to; });
    const Clock::time_point idle_ended = Clock::now();
    idle_cpu_total += thread_cpu_seconds() - idle_cpu_before;
    g_watching = false;
    idle_total += frames_between(idle_from, idle_ended, idle_busy);
    const auto seen = view_of(win::frame_label(first));
    const bool slid = seen && last_x && std::abs(seen->hit.x - *last_x) >= 1;
    if (seen) last_x = seen->hit.x;
    state.ResumeTiming();
    if (!slid) {
      orvex_bench::fail(state, "the windows did not slide");
      break;
    }
  }
  g_signal_handler_disconnect(main_window, began_handler);
  g_signal_handler_disconnect(main_window, ended_handler);
  g_source_remove(waker);
  g_main_context_set_poll_func(context, g_poll_before);
  g_waits.clear();
  // Left as found: the sidebar undocked.
  if (win::settled_panels(*world.host).sidebar > 0) {
    run_marked(flip);
    settle();
  }
  if (frame_busy.empty()) return;
  state.counters["busy_p50_ms"] = percentile(frame_busy, 0.5) * 1e3;
  state.counters["busy_p95_ms"] = percentile(frame_busy, 0.95) * 1e3;
  state.counters["busy_max_ms"] = *std::max_element(frame_busy.begin(), frame_busy.end()) * 1e3;
  state.counters["busy_mean_ms"] = busy_total / static_cast<double>(frame_busy.size()) * 1e3;
  state.counters["frames"] = static_cast<double>(frame_busy.size());
  state.counters["cpu_mean_ms"] = cpu_total / static_cast<double>(frame_busy.size()) * 1e3;
  state.counters["waits_per_frame"] = waits_total / static_cast<double>(frame_busy.size());
  state.counters["draw_mean_ms"] = g_drawn / static_cast<double>(frame_busy.size()) * 1e3;
  state.counters["draws_per_frame"] = static_cast<double>(g_draws) / static_cast<double>(frame_busy.size());
  if (!idle_busy.empty()) {
    state.counters["idle_busy_p95_ms"] = percentile(idle_busy, 0.95) * 1e3;
    state.counters["idle_busy_mean_ms"] = idle_total / static_cast<double>(idle_busy.size()) * 1e3;
    state.counters["idle_cpu_mean_ms"] = idle_cpu_total / static_cast<double>(idle_busy.size()) * 1e3;
  }
  report(state, "slide_", slide_times);
}
BENCHMARK(BM_SlideFrames)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-windows-panels-home", [](const std::filesystem::path& home) {
    {
      World world(home, kBench, [](std::shared_ptr<orvex_native_views::gtk::GtkMainWindow> real) {
        g_counting = std::make_shared<CountingWindow>(std::move(real));
        return std::shared_ptr<orvex_native_views::MainWindow>(g_counting);
      });
      g_world = &world;
      benchmark::RunSpecifiedBenchmarks();
      g_world = nullptr;
    }
    g_counting.reset();
  });
}
