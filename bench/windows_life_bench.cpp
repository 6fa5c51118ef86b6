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

#include "bench/gtk_bench.h"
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
#include "libs/testing/fake_host.h"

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
constexpr int kWindows = 20;
constexpr double kWidth = 760;
constexpr double kHeight = 520;

// The frame page: transparent and drawing nothing, as the test frontend's frame page.
constexpr std::string_view kFramePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>html, body { margin: 0; width: 100%; "
    "height: 100%; background: transparent; }</style></head><body></body></html>";

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Runs the main context until `done()`, sleeping in it between events: for conditions that a
// main-thread step (or a post that wakes the loop) makes true.
template <class Done>
void loop_until(Done done) {
  orvex_bench::gtk::loop_until(std::move(done), kBench);
}

// Turns the main context without sleeping until `done()`: for conditions another thread makes
// true without waking the loop (a build ending on the blocking pool).
template <class Done>
void spin_until(Done done) {
  const auto deadline = Clock::now() + orvex_bench::gtk::kStepLimit;
  while (!done()) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "%.*s: a step did not end within %llds\n", static_cast<int>(kBench.size()),
                   kBench.data(), static_cast<long long>(orvex_bench::gtk::kStepLimit.count()));
      std::abort();
    }
    g_main_context_iteration(nullptr, FALSE);
  }
}

void set_and_wake(std::atomic<bool>& flag) {
  flag.store(true);
  g_main_context_wakeup(nullptr);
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

// The layer, its main window and the window manager's host over them, with 20 browser windows.
// Made once, on the main thread, after GTK is initialised.
struct World {
  std::filesystem::path home;
  orvex_engine::Engine engine{4};
  orvex_engine::MainQueue queue;
  std::optional<orvex_native_views::gtk::QueueSource> source;
  std::shared_ptr<const orvex_desktop::run_context::Assets> assets;
  std::shared_ptr<orvex_clock::SystemClock> clock = std::make_shared<orvex_clock::SystemClock>();
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings;
  std::shared_ptr<win::WindowRegistry> registry = win::WindowRegistry::create(clock, &queue);
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::shared_ptr<GtkNativeViews> views;
  std::shared_ptr<GtkMainWindow> window;
  std::optional<orvex_windows::api::NativeShell> shell;
  WebKitWebContext* bare_context = nullptr;
  std::vector<std::string> open_ids;  // the 20 windows that stay
  int next_record = 0;

  explicit World(std::filesystem::path h) : home(std::move(h)) {
    orvex_engine::Engine::install(engine);
    source.emplace(queue, g_main_context_default());

    const std::filesystem::path frontend = home / "frontend";
    std::filesystem::create_directories(frontend);
    if (!orvex_fs::write_file_atomic(frontend / orvex_desktop::run_context::kFrameEntryPage, kFramePage)) {
      std::fprintf(stderr, "%.*s: the frame page could not be written\n", static_cast<int>(kBench.size()),
                   kBench.data());
      std::abort();
    }
    assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(frontend);
    settings = orvex_settings::settings::SettingsStore::empty(home / "settings.json");

    const orvex_native_views::gtk::WindowOptions options;
    views = GtkNativeViews::create(options, assets, queue, home, clock);
    window = std::make_shared<GtkMainWindow>(views);
    host->set_settings(settings.get());
    host->put_state(registry);
    host->set_app(views);
    shell.emplace();
    shell->set(views, window);
    host->put_state(*shell);
    views->present();
    loop_until([&] { return gtk_widget_get_mapped(views->main_window()) != FALSE; });
    // What the shell does on every size of the main window: the canvas learns it.
    win::remember_inner_size(*host);

    const std::string base = (home / "bare-webkit").string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", base.c_str(),
                                        nullptr);
    bare_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    orvex_native_views::gtk::register_schemes(bare_context, assets);

    for (int i = 0; i < kWindows; ++i) open_ids.push_back(open_browser().id);
  }

  ~World() {
    spin_until([] { return win::builds_running() == 0; });
    // The keyboard checks, pushes and leave animations still waiting go with the engine, before
    // the host and the layer they hold.
    engine.shutdown();
    host.reset();
    registry.reset();
    shell.reset();
    window.reset();
    views.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(bare_context);
    source.reset();
  }

  bool has_views(std::string_view id, bool content) const {
    return views->has(win::frame_label(id)) && (!content || views->has(win::content_label(id)));
  }
  bool has_none(std::string_view id) const {
    return !views->has(win::frame_label(id)) && !views->has(win::content_label(id));
  }

  struct Opened {
    std::string id;
    double to_views = 0;  // from the call until both views exist
    double call = 0;      // open_with itself
    double built = 0;     // from the call until the build ended
  };

  // Opens a browser window at "about:blank" from an engine task and waits for its build to end.
  Opened open_browser() {
    struct Shared {
      std::atomic<bool> done{false};
      Clock::time_point called;
      Clock::time_point returned;
      std::string id;
    };
    auto shared = std::make_shared<Shared>();
    auto open = [](std::shared_ptr<Host> on, std::shared_ptr<Shared> out) -> orvex_engine::Task<void> {
      std::optional<std::string> url = "about:blank";
      orvex_windows::opening::OpenOptions open_options;
      out->called = Clock::now();
      auto answer = orvex_windows::opening::open_with(*on, WindowKind::Browser, std::move(url),
                                                      std::move(open_options));
      out->returned = Clock::now();
      if (answer) out->id = orvex_windows::opening::window_ref_of(*answer).as_object().find("id")->as_string();
      set_and_wake(out->done);
      co_return;
    };
    orvex_engine::spawn(engine, open(host, shared));
    loop_until([&] { return shared->done.load() && (shared->id.empty() || has_views(shared->id, true)); });
    const Clock::time_point seen = Clock::now();
    if (shared->id.empty()) {
      std::fprintf(stderr, "%.*s: open_with failed\n", static_cast<int>(kBench.size()), kBench.data());
      std::abort();
    }
    spin_until([] { return win::builds_running() == 0; });
    const Clock::time_point built = Clock::now();
    return Opened{shared->id, seconds_between(shared->called, seen), seconds_between(shared->called, shared->returned),
                  seconds_between(shared->called, built)};
  }

  // Closes the window on the blocking pool, as the close command does, and waits until its views
  // are gone after the leave animation.
  void close(const std::string& id) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto run = [](std::shared_ptr<Host> on, std::string which,
                  std::shared_ptr<std::atomic<bool>> flag) -> orvex_engine::Task<void> {
      auto step = [on, which] { return win::close_window(*on, which); };
      auto closed = co_await orvex_engine::blocking(std::move(step));
      (void)closed;
      set_and_wake(*flag);
    };
    orvex_engine::spawn(engine, run(host, id, done));
    loop_until([&] { return done->load() && has_none(id); });
  }

  // Adds a record straight into the registry, on top and focused, as opening leaves it.
  WindowInfo add_record(WindowKind kind) {
    auto state = registry->lock();
    WindowInfo record;
    record.id = std::string(kind == WindowKind::Terminal ? "t" : "b") + std::to_string(++next_record);
    record.kind = kind;
    record.rect = {200, 120, kWidth, kHeight};
    record.z = ++state->top_z;
    if (kind == WindowKind::Browser) record.url = "about:blank";
    state->windows.push_back(record);
    state->focused = record.id;
    return record;
  }

  // A bare view in an offscreen window of its own, with our user agent and the window's size,
  // told to load `url`.
  struct Bare {
    GtkWidget* offscreen = nullptr;
    WebKitWebView* view = nullptr;
  };
  Bare bare_view(const char* url) const {
    Bare bare;
    bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bare_context, nullptr));
    webkit_settings_set_user_agent(webkit_web_view_get_settings(bare.view),
                                   orvex_native_views::safari_agent_adapter::user_agent().c_str());
    bare.offscreen = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(bare.offscreen), GTK_WIDGET(bare.view));
    gtk_widget_set_size_request(GTK_WIDGET(bare.view), static_cast<int>(kWidth), static_cast<int>(kHeight));
    gtk_window_resize(GTK_WINDOW(bare.offscreen), static_cast<int>(kWidth), static_cast<int>(kHeight));
    gtk_widget_show_all(bare.offscreen);
    webkit_web_view_load_uri(bare.view, url);
    return bare;
  }
};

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

orvex_engine::Task<void> probe_views(std::shared_ptr<GtkNativeViews> views, std::vector<std::string> labels,
                                     std::shared_ptr<std::vector<orvex_native_views::NativeView>> seen,
                                     std::shared_ptr<std::atomic<bool>> done) {
  *seen = co_await views->native_views(std::move(labels));
  set_and_wake(*done);
}

// The layer's views of the labels as it holds them now (after every step posted before).
std::vector<orvex_native_views::NativeView> probe(std::vector<std::string> labels) {
  World& world = *g_world;
  auto seen = std::make_shared<std::vector<orvex_native_views::NativeView>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  orvex_engine::spawn(world.engine, probe_views(world.views, std::move(labels), seen, done));
  loop_until([&] { return done->load(); });
  return *seen;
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
    state.SkipWithError("the frame view did not move with the window");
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
    state.SkipWithError("the frame view did not resize with the window");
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
    state.SkipWithError("the focused window does not stand on top");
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
    if (!world.has_views(record.id, kind == WindowKind::Browser)) state.SkipWithError("the build made no views");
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
    World world(home);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
