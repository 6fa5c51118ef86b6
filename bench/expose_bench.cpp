// Exposé opening over twelve real WebKitGTK pages of a 1920×1200 main window (a 4 × 3 grid of
// 480×400 views), from `window.expose` until the flag is up (`expose::command` awaited by an engine
// task, the main thread running the GLib main context), beside twelve bare
// `webkit_web_view_get_snapshot` calls of the same views, each picture encoded as JPEG at 0.7 on
// the main thread by the same encoder at the same scale. The overview is closed untimed between
// openings, and the next step waits a tenth of a second for the
// windows to show again. Goal: at most 1.2 times bare. Run by hand under an X display:
//   NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_expose
//
// Counters: "ratio" is the total time of ours over bare, the two alternating which goes first;
// "ours_"/"bare_" p50 and p95 are the per-opening times seen from the main thread.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "desktop/canvas/expose.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/queue_source.h"
#include "desktop/native-views/gtk/snapshot.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_main_window.h"

namespace {

namespace ex = orvex_canvas::windows::expose;
using orvex_native_views::Rect;
using orvex_native_views::ViewSpec;
using orvex_native_views::gtk::GtkNativeViews;
using Clock = std::chrono::steady_clock;
using orvex_bench::gtk::report;
using orvex_bench::gtk::seconds_since;

template <class Done>
void loop_until(Done done) {
  orvex_bench::gtk::loop_until(std::move(done), "expose bench");
}

constexpr int kWidth = 1920;
constexpr int kHeight = 1200;
constexpr int kColumns = 4;
constexpr int kRows = 3;
constexpr double kViewWidth = 480;
constexpr double kViewHeight = 400;

// A page with text, gradients and shapes, so that the encoder has real work.
constexpr const char* kPage =
    "<!doctype html><html><head><title>bench ready</title><style>"
    "html,body{margin:0;height:100%;font:16px sans-serif;background:linear-gradient(135deg,#fdfbfb,#c3cfe2)}"
    ".card{display:inline-block;width:120px;height:80px;margin:8px;border-radius:10px;"
    "background:linear-gradient(#6a11cb,#2575fc);color:white;padding:6px}"
    "</style></head><body><script>"
    "for (let i = 0; i < 16; i++) document.write('<div class=card>Card ' + i + ': the quick brown fox</div>');"
    "</script></body></html>";

std::string content(int i) { return "wm-content-w" + std::to_string(i); }

struct World {
  orvex_engine::Engine engine{2};
  orvex_engine::MainQueue queue;
  std::optional<orvex_native_views::gtk::QueueSource> source;
  std::shared_ptr<GtkNativeViews> views;
  orvex_windows::testing::RegistryHost registry;
  orvex_windows::api::NativeShell shell;
  std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();

  explicit World(const std::filesystem::path& home) {
    orvex_engine::Engine::install(engine);
    source.emplace(queue, g_main_context_default());
    std::filesystem::create_directories(home / "dist");
    std::ofstream(home / "dist" / "page.html", std::ios::binary) << kPage;
    auto assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(home / "dist");
    orvex_native_views::gtk::WindowOptions options;
    options.width = kWidth;
    options.height = kHeight;
    views = GtkNativeViews::create(options, assets, queue, home, clock);
    views->present();
    loop_until([&] { return gtk_widget_get_mapped(views->main_window()) != FALSE; });
    for (int i = 0; i < kColumns * kRows; ++i) {
      const double x = (i % kColumns) * kViewWidth;
      const double y = (i / kColumns) * kViewHeight;
      ViewSpec spec;
      spec.label = content(i);
      spec.url = "wm://ui/page.html";
      spec.frame = Rect{x, y, kViewWidth, kViewHeight};
      if (!views->add_child(spec)) std::abort();
      orvex_desktop_model::WindowInfo record;
      record.id = "w" + std::to_string(i);
      record.kind = orvex_desktop_model::WindowKind::Browser;
      record.rect = {x, y, kViewWidth, kViewHeight};
      registry.registry->lock()->windows.push_back(std::move(record));
    }
    for (int i = 0; i < kColumns * kRows; ++i) {
      loop_until([&] {
        WebKitWebView* view = views->view_for(content(i));
        const char* title = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
        return title != nullptr && std::string(title) == "bench ready";
      });
    }
    shell.set(views, std::make_shared<orvex_testing::FakeMainWindow>());
    registry.host->put_state(shell);
    registry.host->put_state(clock);
    registry.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  }

  ~World() {
    ex::close(*registry.host);
    engine.shutdown();
    views.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    source.reset();
  }
};

World* g_world = nullptr;

// Lets the main loop run for a tenth of a second: the windows shown again and painted.
void settle() {
  const auto until = Clock::now() + std::chrono::milliseconds(100);
  while (Clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (const double v : values) total += v;
  return total;
}

orvex_engine::Task<void> open_from_worker(std::shared_ptr<orvex_host::host::Host> host, std::atomic<bool>& done,
                                          std::size_t& shots) {
  orvex_wm_types::error::Result<orvex_json::Value> opened =
      co_await ex::command(std::move(host), orvex_json::Value(orvex_json::Object{{"on", true}}));
  if (!opened) std::abort();
  {
    std::unique_lock lock = ex::shots_lock();
    shots = ex::SHOTS.size();
  }
  done.store(true);
  g_main_context_wakeup(nullptr);
}

struct Bare {
  std::atomic<int>* left;
  std::string* jpeg;
  double scale;
};

void on_bare_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (surface != nullptr) {
    const orvex_native_views::snapshot::Plan plan{std::nullopt, kViewWidth * bare->scale};
    auto encoded = orvex_native_views::gtk::snapshot::encode(surface, plan, 1, true, ex::kQuality);
    if (encoded) bare->jpeg->append(encoded->bytes);
    cairo_surface_destroy(surface);
  }
  bare->left->fetch_sub(1);
}

void BM_ExposeOpenTwelveWindows(benchmark::State& state) {
  World& world = *g_world;
  std::vector<double> ours_times;
  std::vector<double> bare_times;
  std::size_t shots = 0;
  auto ours = [&] {
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    orvex_engine::spawn(world.engine, open_from_worker(world.registry.host, done, shots));
    loop_until([&] { return done.load(); });
    ours_times.push_back(seconds_since(start));
    // Closing shows the windows again: the next step starts once they are shown and painted.
    ex::close(*world.registry.host);
    settle();
  };
  auto bare = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kColumns * kRows; ++i) {
      std::atomic<int> left{1};
      std::string jpeg;
      Bare context{&left, &jpeg, ex::scale_for(kViewWidth)};
      webkit_web_view_get_snapshot(world.views->view_for(content(i)), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                   WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_bare_snapshot, &context);
      loop_until([&] { return left.load() == 0; });
      benchmark::DoNotOptimize(jpeg);
    }
    bare_times.push_back(seconds_since(start));
  };
  orvex_bench::alternating(state, ours, bare);
  state.counters["ratio"] = sum(ours_times) / sum(bare_times);
  if (shots != static_cast<std::size_t>(kColumns * kRows)) {
    orvex_bench::fail(state, ("the overview took " + std::to_string(shots) + " pictures").c_str());
  }
  report(state, "ours_", ours_times);
  report(state, "bare_", bare_times);
}
BENCHMARK(BM_ExposeOpenTwelveWindows)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-expose-home", [](const std::filesystem::path& home) {
    World world(home);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
