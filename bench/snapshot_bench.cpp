// A web-view snapshot of a 1440×900 page to PNG at scale 0.5 through the layer
// (`gtk::snapshot::snapshot_webview`, awaited by an engine task), beside a bare
// `webkit_web_view_get_snapshot` of the same view with the whole picture encoded by cairo on the
// main thread. Goals: at most 40 ms, at most 1.3 times bare. Run by hand under an X display:
//   NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_snapshot
//
// Also the main thread's share alone (cut, scale, flat test, PNG of the half-size picture) beside
// cairo encoding the whole picture.
//
// Counters: "ratio" is ours over bare from `paired_ratio`; "ours_"/"bare_" p50 and p95 are
// per-iteration times seen from the main thread, which runs the GLib main context (with the main
// queue drained by a GLib source, as in the windowed shell) until the step is done.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/queue_source.h"
#include "desktop/native-views/gtk/snapshot.h"
#include "desktop/shell/run_context/assets.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace {

using orvex_native_views::Rect;
using orvex_native_views::ViewSpec;
using orvex_native_views::gtk::GtkNativeViews;
using orvex_native_views::snapshot::SnapshotOptions;
using orvex_native_views::snapshot::WebviewSnapshot;
using Clock = std::chrono::steady_clock;
using orvex_bench::gtk::percentile;
using orvex_bench::gtk::report;
using orvex_bench::gtk::seconds_since;

template <class Done>
void loop_until(Done done) {
  orvex_bench::gtk::loop_until(std::move(done), "snapshot bench");
}

constexpr int kWidth = 1440;
constexpr int kHeight = 900;

// A page with text, gradients and shapes, so that the encoder has real work.
constexpr const char* kPage =
    "<!doctype html><html><head><title>bench ready</title><style>"
    "html,body{margin:0;height:100%;font:16px sans-serif;background:linear-gradient(135deg,#fdfbfb,#c3cfe2)}"
    ".card{display:inline-block;width:200px;height:120px;margin:12px;border-radius:12px;"
    "background:linear-gradient(#6a11cb,#2575fc);color:white;padding:8px}"
    "</style></head><body><script>"
    "for (let i = 0; i < 40; i++) document.write('<div class=card>Card ' + i + ': the quick brown fox jumps over "
    "the lazy dog</div>');"
    "</script></body></html>";


orvex_engine::Task<void> snapshot_from_worker(std::shared_ptr<GtkNativeViews> views, std::string label,
                                              SnapshotOptions options, std::atomic<bool>& done,
                                              std::optional<std::expected<WebviewSnapshot, std::string>>& out) {
  std::expected<WebviewSnapshot, std::string> shot =
      co_await orvex_native_views::gtk::snapshot::snapshot_webview(*views, std::move(label), options);
  out.emplace(std::move(shot));
  views.reset();
  done.store(true);
  g_main_context_wakeup(nullptr);
}

struct Bare {
  std::atomic<bool>* done;
  std::string* png;
};

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void on_bare_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (surface != nullptr) {
    cairo_surface_write_to_png_stream(surface, append_png, bare->png);
    cairo_surface_destroy(surface);
  }
  bare->done->store(true);
}

struct World {
  orvex_engine::Engine engine{2};
  orvex_engine::MainQueue queue;
  std::optional<orvex_native_views::gtk::QueueSource> source;
  std::shared_ptr<GtkNativeViews> views;

  explicit World(const std::filesystem::path& home) {
    orvex_engine::Engine::install(engine);
    source.emplace(queue, g_main_context_default());
    std::filesystem::create_directories(home / "dist");
    std::ofstream(home / "dist" / "page.html", std::ios::binary) << kPage;
    auto assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(home / "dist");
    orvex_native_views::gtk::WindowOptions options;
    options.width = kWidth;
    options.height = kHeight;
    views = GtkNativeViews::create(options, assets, queue, home, std::make_shared<orvex_clock::SystemClock>());
    views->present();
    loop_until([&] { return gtk_widget_get_mapped(views->main_window()) != FALSE; });
    ViewSpec spec;
    spec.label = "page";
    spec.url = "wm://ui/page.html";
    spec.frame = Rect{0, 0, kWidth, kHeight};
    if (!views->add_child(spec)) std::abort();
    loop_until([&] {
      WebKitWebView* view = views->view_for("page");
      const char* title = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
      return title != nullptr && std::string(title) == "bench ready";
    });
  }

  ~World() {
    views.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    source.reset();
  }
};

World* g_world = nullptr;

void BM_SnapshotPngHalfScale(benchmark::State& state) {
  World& world = *g_world;
  SnapshotOptions options;
  options.scale = 0.5;
  std::vector<double> ours_times;
  std::vector<double> bare_times;
  std::string failure;
  std::uint32_t width = 0;
  std::size_t bytes = 0;
  std::size_t bare_bytes = 0;
  auto ours = [&] {
    std::atomic<bool> done{false};
    std::optional<std::expected<WebviewSnapshot, std::string>> shot;
    const auto start = Clock::now();
    orvex_engine::spawn(world.engine, snapshot_from_worker(world.views, "page", options, done, shot));
    loop_until([&] { return done.load(); });
    ours_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!*shot) {
      failure = shot->error();
    } else {
      width = (*shot)->width;
      bytes = (*shot)->bytes.size();
    }
  };
  auto bare = [&] {
    std::atomic<bool> done{false};
    std::string png;
    Bare context{&done, &png};
    const auto start = Clock::now();
    webkit_web_view_get_snapshot(world.views->view_for("page"), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_bare_snapshot, &context);
    loop_until([&] { return done.load(); });
    bare_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    bare_bytes = png.size();
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
  if (!failure.empty()) orvex_bench::fail(state, failure.c_str());
  if (width != kWidth / 2) orvex_bench::fail(state, ("snapshot is " + std::to_string(width) + " pixels wide").c_str());
  state.counters["ours_bytes"] = benchmark::Counter(static_cast<double>(bytes));
  state.counters["bare_bytes"] = benchmark::Counter(static_cast<double>(bare_bytes));
  report(state, "ours_", ours_times);
  report(state, "bare_", bare_times);
}
BENCHMARK(BM_SnapshotPngHalfScale)->Iterations(100)->Unit(benchmark::kMillisecond);

// The main thread's share of ours: the cut, scale, flat test and PNG encoding of one picture of
// the page, beside cairo encoding the whole picture.
void on_kept_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  *static_cast<cairo_surface_t**>(data) = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
}

void BM_EncodeHalfScale(benchmark::State& state) {
  World& world = *g_world;
  cairo_surface_t* surface = nullptr;
  webkit_web_view_get_snapshot(world.views->view_for("page"), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_kept_snapshot, &surface);
  loop_until([&] { return surface != nullptr; });
  const orvex_native_views::snapshot::Plan plan{std::nullopt, kWidth / 2.0};
  auto ours = [&] {
    auto encoded = orvex_native_views::gtk::snapshot::encode(surface, plan, 1, false, 0);
    benchmark::DoNotOptimize(encoded);
  };
  auto bare = [&] {
    std::string png;
    cairo_surface_write_to_png_stream(surface, append_png, &png);
    benchmark::DoNotOptimize(png);
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_EncodeHalfScale)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-snapshot-home", [](const std::filesystem::path& home) {
    World world(home);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
