// Window screenshots on the real GTK layer, 1440x900 main window with 20 browser windows open, in
// one run under an X display (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-x/bin/bench_windows_capture):
//   - ours: `screenshot::capture_window` of the first browser window to a named PNG file, from a
//     thread of its own as the command's blocking call runs it (the main window read on the main
//     thread, the window's part cut, encoded and written atomically);
//   - bare: on the main thread, `gdk_pixbuf_get_from_window` of the whole main window and
//     `gdk_pixbuf_save` of it as PNG to a file.
// Goal: ours' p95 at most 80 ms and at most 1.3 times bare's p95. Each arm first runs kWarmup
// times untimed; then every iteration runs both, the order turning each time, so that the
// machine's load falls on both alike. Counters in milliseconds ("ours_", "bare_") and
// "ratio_p95", ours' p95 over bare's.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/gtk_bench.h"
#include "bench/windows_gtk_host.h"
#include "desktop/native-views/gtk/capture_gtk.h"
#include "desktop/windows/screenshot.h"

namespace {

using orvex_bench::gtk::percentile;
using orvex_bench::gtk::report;
using orvex_bench::gtk::seconds_since;
using orvex_bench::windows_gtk::set_and_wake;
using World = orvex_bench::windows_gtk::World;
using Clock = std::chrono::steady_clock;
namespace screenshot = orvex_windows::screenshot;

constexpr std::string_view kBench = "windows capture bench";
constexpr int kWarmup = 5;
constexpr int kIterations = 60;

World* g_world = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), what.c_str());
  std::abort();
}

double ours(World& world, const std::string& id, const std::filesystem::path& file) {
  std::atomic<bool> done{false};
  std::string error;
  const Clock::time_point start = Clock::now();
  std::thread worker([&] {
    auto shot = screenshot::capture_window(*world.host, orvex_wm_types::caller::Caller::Console{}, id, file.string());
    if (!shot) error = shot.error().code + ": " + shot.error().message;
    set_and_wake(done);
  });
  orvex_bench::windows_gtk::loop_until([&] { return done.load(); }, kBench);
  const double took = seconds_since(start);
  worker.join();
  if (!error.empty()) fail("capture_window failed: " + error);
  return took;
}

double bare(World& world, const std::filesystem::path& file) {
  GtkWidget* window = world.views->main_window();
  const Clock::time_point start = Clock::now();
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0,
                                                  gtk_widget_get_allocated_width(window),
                                                  gtk_widget_get_allocated_height(window));
  if (picture == nullptr) fail("gdk_pixbuf_get_from_window gave nothing");
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr);
  const double took = seconds_since(start);
  g_object_unref(picture);
  if (saved == FALSE) fail(std::string("gdk_pixbuf_save failed: ") + (error != nullptr ? error->message : "?"));
  return took;
}

void BM_CaptureWindow(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = world.open_ids.front();
  const std::filesystem::path ours_file = world.home / "ours.png";
  const std::filesystem::path bare_file = world.home / "bare.png";
  for (int i = 0; i < kWarmup; ++i) {
    ours(world, id, ours_file);
    bare(world, bare_file);
  }
  std::vector<double> ours_s;
  std::vector<double> bare_s;
  int turn = 0;
  for (auto _ : state) {
    for (int i = 0; i < kIterations; ++i, ++turn) {
      if (turn % 2 == 0) {
        ours_s.push_back(ours(world, id, ours_file));
        bare_s.push_back(bare(world, bare_file));
      } else {
        bare_s.push_back(bare(world, bare_file));
        ours_s.push_back(ours(world, id, ours_file));
      }
    }
  }
  report(state, "ours_", ours_s);
  report(state, "bare_", bare_s);
  state.counters["ratio_p95"] = benchmark::Counter(percentile(ours_s, 0.95) / percentile(bare_s, 0.95));
}
BENCHMARK(BM_CaptureWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-windows-capture-home", [](const std::filesystem::path& home) {
    World world(home, kBench);
    screenshot::CaptureShell capture;
    capture.set(std::make_shared<orvex_native_views::gtk::capture_gtk::GtkCapture>(world.views));
    world.host->put_state(capture);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
