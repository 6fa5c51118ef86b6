// Picturing a hidden tab with `tabs.capture` on the real GTK layer (GtkNativeViews with its
// GtkMainWindow, WebKitGTK views) under an X display, beside the least the same picture takes:
//   - ours: a browser window showing its own page with a second tab kept hidden behind it, the
//     hidden tab's content view 1440 × 900, both built through the registry's own builders. From an
//     engine task, as the command runs, `capture::capture` {"tabId": the hidden tab} for a task
//     caller whose "tab.capture" grant is stored: the permission check, the page's readyState read,
//     WebKit's snapshot of the hidden view, its PNG, the flat test and the Base64 answer;
//   - bare: `webkit_web_view_get_snapshot` of the same hidden view on the main thread and the
//     picture encoded as PNG by the layer's encoder (`snapshot::encode`: libpng at its light level),
//     the least work that gives the same file;
//   - bare_cairo (reported beside): the same snapshot encoded by cairo
//     (`cairo_surface_write_to_png_stream`, zlib at its default level), which is slower than the
//     layer's encoder.
// The main window is grown so that the canvas holds the window. The pages are card pages answered
// by the "wm" scheme; ours and bare alternate which goes first in each iteration, bare_cairo runs
// after both. Goal: ours at most 1.2 times bare.
// Run by hand:
//   NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_tabs_capture
//
// Counters, in milliseconds: "ours_"/"bare_"/"bare_cairo_" p50 and p95 from the start of the step
// until the PNG is there. "ratio": the sum of ours over the sum of bare; "ratio_p95": their p95s;
// "ratio_cairo": the sum of ours over the sum of bare_cairo.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "bench/windows_gtk_host.h"
#include "desktop/native-views/gtk/snapshot.h"
#include "desktop/tabs/capture.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/tests/display/registry_builders.h"
#include "desktop/windows/building.h"
#include "desktop/windows/placement.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"

namespace {

namespace win = orvex_windows::windows;
namespace capture = orvex_tabs::windows::tabs::capture;
namespace live = orvex_tabs::windows::tabs::live;
namespace ops = orvex_tabs::windows::tabs::ops;
namespace layer_snapshot = orvex_native_views::gtk::snapshot;
using orvex_bench::gtk::report;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_bench::windows_gtk::shows_title;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "tabs capture bench";
constexpr std::string_view kHost = "ch";
constexpr std::string_view kTab = "ct";
constexpr int kTabWidth = 1440;
constexpr int kTabHeight = 900;
constexpr int kMainWidth = 1900;
constexpr int kMainHeight = 1160;

template <class Done>
void loop_until(Done done) {
  orvex_bench::windows_gtk::loop_until(std::move(done), kBench);
}
template <class Done>
void spin_until(Done done) {
  orvex_bench::windows_gtk::spin_until(std::move(done), kBench);
}

[[noreturn]] void fail(std::string_view what) { orvex_bench::windows_gtk::fail(kBench, what); }

// One capture, filled in by its task.
struct Step {
  std::atomic<bool> done{false};
  Clock::time_point start;
  Clock::time_point end;
  std::string failure;
};

orvex_engine::Task<void> capture_tab(std::shared_ptr<Host> host, std::shared_ptr<Step> step) {
  capture::CaptureArgs args;
  args.tab_id = std::string(kTab);
  step->start = Clock::now();
  orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> taking =
      capture::capture(*host, Caller::Task{"bench"}, std::move(args));
  const std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> answer = co_await std::move(taking);
  step->end = Clock::now();
  if (!answer) {
    step->failure = answer.error().code + ": " + answer.error().message;
  } else {
    const orvex_json::Value* on_screen = answer->find("onScreen");
    const orvex_json::Value* uniform = answer->find("uniform");
    const orvex_json::Value* width = answer->find("width");
    const std::string* png = answer->string_at("png");
    if (on_screen == nullptr || on_screen->as_bool() || uniform == nullptr || uniform->as_bool() ||
        width == nullptr || width->to_i64() != kTabWidth || png == nullptr || png->empty()) {
      std::string text = orvex_json::to_string(*answer);
      if (text.size() > 300) text.resize(300);
      step->failure = "not the hidden tab's picture: " + text;
    }
  }
  set_and_wake(step->done);
}

// One bare snapshot: the view's picture from WebKit, encoded by the layer's encoder or by cairo.
struct Bare {
  std::atomic<bool> done{false};
  bool layer = false;
  std::string png;
  int width = 0;
  std::string failure;
};

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void on_bare_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    bare->failure = error != nullptr && error->message != nullptr ? error->message : "no snapshot";
    if (error != nullptr) g_error_free(error);
  } else {
    bare->width = cairo_image_surface_get_width(surface);
    if (bare->layer) {
      double sx = 1;
      double sy = 1;
      cairo_surface_get_device_scale(surface, &sx, &sy);
      auto encoded = layer_snapshot::encode(surface, orvex_native_views::snapshot::Plan{}, sx, false, 0);
      if (encoded) {
        bare->png = std::move(encoded->bytes);
      } else {
        bare->failure = encoded.error();
      }
    } else if (cairo_surface_write_to_png_stream(surface, append, &bare->png) != CAIRO_STATUS_SUCCESS) {
      bare->failure = "cairo could not write the PNG";
    }
    cairo_surface_destroy(surface);
  }
  set_and_wake(bare->done);
}

// The window manager's bench host with the tabs' state, a task's stored grant and a browser
// window on top whose second tab is hidden behind it.
struct Capturing {
  std::shared_ptr<orvex_tabs::testing::RegistryBuilders> leaves =
      std::make_shared<orvex_tabs::testing::RegistryBuilders>();
  orvex_tabs::seams::TabSeams held{leaves};
  orvex_tabs::windows::tabs::sidebar::TabsState tabs_state;
  orvex_bench::windows_gtk::World world;

  explicit Capturing(const std::filesystem::path& home) : world(home, kBench) {
    world.host->put_state(held);
    world.host->put_state(tabs_state);
    // A task asks as the system: its grant for picturing the hidden tab is stored.
    leaves->allow("tab.capture", std::string(kTab), Caller(Caller::Task{"bench"}).grant_requester());
    const std::filesystem::path frontend = home / "frontend";
    if (!orvex_fs::write_file_atomic(frontend / "host.html",
                                     orvex_bench::windows_gtk::card_page("host ready", "#fdfbfb")) ||
        !orvex_fs::write_file_atomic(frontend / "hidden.html",
                                     orvex_bench::windows_gtk::card_page("hidden ready", "#c3cfe2"))) {
      fail("the pages could not be written");
    }
    // The default main window's canvas is smaller than the tab: the window is grown to hold it.
    GtkWindow* main_window = GTK_WINDOW(world.views->main_window());
    gtk_window_resize(main_window, kMainWidth, kMainHeight);
    loop_until([&] {
      win::remember_inner_size(*world.host);
      return win::window_inner_size(*world.host).first >= kMainWidth - 1;
    });
    WindowInfo host;
    {
      auto state = world.registry->lock();
      host.id = std::string(kHost);
      host.kind = WindowKind::Browser;
      host.url = "wm://ui/host.html";
      host.rect = {40, 40, kTabWidth, kTabHeight};
      host.z = ++state->top_z;
      host.tabs = {std::string(kHost), std::string(kTab)};
      host.active_tab = std::string(kHost);
      state->windows.push_back(host);
      WindowInfo tab;
      tab.id = std::string(kTab);
      tab.kind = WindowKind::Browser;
      tab.url = "wm://ui/hidden.html";
      tab.rect = host.rect;
      tab.host_id = std::string(kHost);
      state->windows.push_back(std::move(tab));
      state->focused = std::string(kHost);
    }
    win::create_window_webviews(*world.host, host);
    spin_until([] { return win::builds_running() == 0; });
    live::ensure_built(*world.host, kTab);
    spin_until([] { return live::builds_running() == 0; });
    loop_until([&] { return shows_title(world.views->view_for(win::content_label(kHost)), "host ready"); });
    loop_until([&] { return shows_title(world.views->view_for(win::content_label(kTab)), "hidden ready"); });
    // The window is grown by what its chrome takes, so that the tab's page is 1440 × 900.
    fit_tab();
    wait_for_page_size();
    const auto seen = world.probe({win::content_label(kTab)});
    if (seen.size() != 1 || !seen[0].hidden) fail("the second tab is not hidden");
    std::fprintf(stderr, "%.*s: the hidden tab's view is %.0f x %.0f\n", static_cast<int>(kBench.size()),
                 kBench.data(), seen[0].hit.width, seen[0].hit.height);
  }

  // The window's chrome (its tab sidebar and edges) measured on the placed view, then the window
  // grown by it; waits until the view has the new size.
  void fit_tab() {
    win::apply_geometry(*world.host, kHost);
    const auto placed = world.probe({win::content_label(kTab)});
    if (placed.size() != 1) fail("the hidden tab has no view");
    const double dw = kTabWidth - placed[0].hit.width;
    const double dh = kTabHeight - placed[0].hit.height;
    {
      auto state = world.registry->lock();
      for (WindowInfo& w : state->windows) {
        if (w.id == kHost || w.id == kTab) {
          w.rect.width += dw;
          w.rect.height += dh;
        }
      }
    }
    win::apply_geometry(*world.host, kHost);
    loop_until([&] {
      const auto seen = world.probe({win::content_label(kTab)});
      return seen.size() == 1 && seen[0].hit.width == kTabWidth && seen[0].hit.height == kTabHeight;
    });
  }

  // The view's new size reaches the web process after the view has it: its own snapshot shows
  // when the page has been drawn at that size.
  void wait_for_page_size() {
    WebKitWebView* hidden = world.views->view_for(win::content_label(kTab));
    for (int tries = 0;; ++tries) {
      if (tries == 500) fail("the hidden tab's page never took the tab's size");
      Bare bare;
      webkit_web_view_get_snapshot(hidden, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                   on_bare_snapshot, &bare);
      loop_until([&] { return bare.done.load(); });
      if (bare.failure.empty() && bare.width == kTabWidth) return;
    }
  }

  ~Capturing() { spin_until([] { return live::builds_running() == 0 && ops::promotions_running() == 0; }); }
};

Capturing* g_capturing = nullptr;

void BM_TabsCaptureHidden(benchmark::State& state) {
  Capturing& c = *g_capturing;
  WebKitWebView* hidden = c.world.views->view_for(win::content_label(kTab));
  std::vector<double> ours_times;
  std::vector<double> bare_times;
  std::vector<double> cairo_times;
  std::string failure;
  auto ours = [&] {
    auto step = std::make_shared<Step>();
    orvex_engine::spawn(c.world.engine, capture_tab(c.world.host, step));
    loop_until([&] { return step->done.load(); });
    if (!step->failure.empty()) {
      failure = step->failure;
      return;
    }
    ours_times.push_back(orvex_bench::windows_gtk::seconds_between(step->start, step->end));
  };
  // `layer`: encoded by the layer's encoder, else by cairo.
  auto bare_with = [&](bool layer, std::vector<double>& times) {
    Bare bare;
    bare.layer = layer;
    const Clock::time_point start = Clock::now();
    webkit_web_view_get_snapshot(hidden, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_bare_snapshot, &bare);
    loop_until([&] { return bare.done.load(); });
    const Clock::time_point end = Clock::now();
    if (!bare.failure.empty() || bare.png.empty() || bare.width != kTabWidth) {
      failure = "the bare snapshot failed: " + bare.failure + " (width " + std::to_string(bare.width) + ")";
      return;
    }
    times.push_back(orvex_bench::windows_gtk::seconds_between(start, end));
  };
  orvex_bench::alternating(
      state, ours, [&] { bare_with(true, bare_times); }, [&] { bare_with(false, cairo_times); });
  if (!failure.empty() || ours_times.empty() || bare_times.empty() || cairo_times.empty()) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), failure.c_str());
    orvex_bench::fail(state, "the hidden tab was not pictured");
    return;
  }
  report(state, "ours_", ours_times);
  report(state, "bare_", bare_times);
  report(state, "bare_cairo_", cairo_times);
  orvex_bench::gtk::report_ratio(state, ours_times, bare_times);
  double ours_total = 0;
  double cairo_total = 0;
  for (const double v : ours_times) ours_total += v;
  for (const double v : cairo_times) cairo_total += v;
  state.counters["ratio_cairo"] = ours_total / cairo_total;
}
BENCHMARK(BM_TabsCaptureHidden)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-tabs-capture-home", [](const std::filesystem::path& home) {
    Capturing capturing(home);
    g_capturing = &capturing;
    benchmark::RunSpecifiedBenchmarks();
    g_capturing = nullptr;
  });
}
