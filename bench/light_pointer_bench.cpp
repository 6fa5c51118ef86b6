// Light pointer input into a real window of WebKitGTK pages (a frame and a content web view, the
// window registry, the local pointer) under an X server, beside a bare quiet evaluation of the
// same pointer script. In one run, alternating which goes first:
//   dom:       a light click by the dom rung (the window remembered as a dom window): the window
//              looked up, the point checked and placed, the pointer script evaluated quietly in
//              the content view, the cursor published; beside the quiet evaluation of that script
//              alone;
//   postToPid: a light click by the local pointer, the window forgotten before each so that the
//              ladder starts again: the point resolved and guarded, the probe installed, the
//              events posted and the probe read until it answers (first read: no wait).
//
//   cmake/xvfb-test.sh bench_light_pointer
//
// Counters (milliseconds): dom_p50_ms, dom_p95_ms, dom_p99_ms (the figure bench_input_port's goal
// takes), dom_bare_p50_ms, dom_bare_p95_ms, dom_to_bare (p95 over the bare p95), pid_p50_ms,
// pid_p95_ms, pid_first_read (the share of clicks whose probe answered in under 15 ms, before the
// probe's longer pauses). Goals: dom_to_bare <= 1.3 and dom_p95_ms <= 4; pid_p95_ms <= 6.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/computer-use/gtk/real_input_gtk.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

namespace {

namespace light = orvex_computer_use::input::light;
namespace nvg = orvex_native_views::gtk;
namespace reg = orvex_windows::windows;
using Clock = std::chrono::steady_clock;

constexpr int kClicks = 400;

const std::string kPage =
    "<!doctype html><html><head><title>ready</title><style>html,body{margin:0;height:100%;}</style></head>"
    "<body><button style=\"position:absolute;left:100px;top:100px;width:200px;height:80px\">Go</button>"
    "<script>let n = 0; document.addEventListener('click', () => { n += 1; });</script></body></html>";
const std::string kFrame =
    "<!doctype html><html><head><title>ready</title></head><body style=\"margin:0\"></body></html>";

// One browser window "w1" on a real main window: the registry's record, its frame and content
// views placed where the registry puts them, the local pointer installed.
struct Stage {
  orvex_testing::TempDir home{"orvex-light-bench"};
  orvex_windows::testing::RegistryHost registry;
  orvex_engine::MainQueue queue;
  orvex_engine::Engine engine{2};
  std::shared_ptr<nvg::GtkNativeViews> views;
  std::shared_ptr<nvg::GtkMainWindow> window;
  orvex_windows::api::NativeShell shell;
  orvex_computer_use::input::platform::RealInput real{std::make_shared<orvex_clock::SystemClock>()};

  Stage() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("HOME", home.path().c_str(), 1);
    gdk_set_allowed_backends("x11");
    if (gtk_init_check(nullptr, nullptr) == FALSE) throw std::runtime_error("no X display");
    const std::filesystem::path dist = home.path() / "dist";
    std::filesystem::create_directories(dist);
    std::ofstream(dist / "page.html") << kPage;
    std::ofstream(dist / "chrome.html") << kFrame;
    nvg::WindowOptions options;
    options.width = 1200;
    options.height = 800;
    options.min_width = 400;
    options.min_height = 300;
    views = nvg::GtkNativeViews::create(options, std::make_shared<orvex_desktop::run_context::DirectoryAssets>(dist),
                                        queue, home.path(), std::make_shared<orvex_clock::SystemClock>());
    views->present();
    for (const auto limit = Clock::now() + std::chrono::seconds(20); gtk_widget_get_mapped(views->main_window()) == FALSE;) {
      pump();
      if (Clock::now() > limit) throw std::runtime_error("the main window was not mapped");
    }
    window = std::make_shared<nvg::GtkMainWindow>(views);
    shell.set(views, window);
    orvex_host::host::Host& host = *registry.host;
    registry.host->put_state(shell);
    registry.host->set_app(views);
    registry.host->put_state(real);
    reg::remember_inner_size(host);
    orvex_computer_use::gtk::install_real_input(host, views, window);
    {
      auto state = registry.registry->lock();
      orvex_desktop_model::WindowInfo w;
      w.id = "w1";
      w.kind = orvex_desktop_model::WindowKind::Browser;
      w.rect = orvex_desktop_chrome::WindowRect{60, 60, 900, 600};
      w.z = 1;
      state->windows.push_back(std::move(w));
    }
    const std::optional<reg::ContentPlacement> p = reg::content_placement(host, "w1");
    if (!p) throw std::runtime_error("w1 has no placement");
    // The frame first: the content view lies above it, as the window build stacks them.
    add("chrome", reg::frame_label("w1"), p->frame);
    add("page", reg::content_label("w1"), p->page);
  }
  ~Stage() {
    engine.shutdown();
    views.reset();
    pump();
  }

  void pump() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    queue.run_pending();
    registry.main_queue.run_pending();
  }

  void add(const std::string& page, const std::string& label, const orvex_desktop_chrome::WindowRect& at) {
    orvex_native_views::ViewSpec spec;
    spec.label = label;
    spec.url = "wm://ui/" + page + ".html";
    spec.frame = orvex_native_views::Rect{at.x, at.y, at.width, at.height};
    if (!views->add_child(spec)) throw std::runtime_error("the layer refused " + label);
    const auto limit = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      pump();
      WebKitWebView* view = views->view_for(label);
      const char* title = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
      if (title != nullptr && std::string(title) == "ready") return;
      if (Clock::now() > limit) {
        throw std::runtime_error(label + " did not load: " + (title != nullptr ? std::string(title) : "(no title)") +
                                 " at " + (view != nullptr ? webkit_web_view_get_uri(view) : "(no view)"));
      }
    }
  }

  // Runs the task on the engine while this (the main) thread runs the loop; its answer.
  template <class T>
  T run(orvex_engine::Task<T> task) {
    std::atomic<bool> done{false};
    std::optional<T> out;
    auto body = [](orvex_engine::Task<T> inner, std::optional<T>* slot, std::atomic<bool>* flag) -> orvex_engine::Task<void> {
      slot->emplace(co_await std::move(inner));
      flag->store(true);
    };
    orvex_engine::spawn(engine, body(std::move(task), &out, &done));
    while (!done.load()) pump();
    return std::move(*out);
  }
};

Stage& stage() {
  static Stage once;
  return once;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_DomClick(benchmark::State& state) {
  Stage& s = stage();
  orvex_host::host::Host& host = *s.registry.host;
  const light::Point at{200, 140};
  const std::string script = light::pointer_js("click", "left", 1, at);
  light::remember("w1", true);
  if (auto warm = s.run(light::pointer(host, "w1", "click", "left", 1, at, false)); !warm) {
    orvex_bench::fail(state, ("the dom click failed: " + warm.error().message).c_str());
    return;
  }
  std::vector<double> ours;
  std::vector<double> bare;
  bool ours_first = true;
  for (auto _ : state) {
    bool ok = true;
    const auto run_ours = [&] {
      const auto start = Clock::now();
      ok = s.run(light::pointer(host, "w1", "click", "left", 1, at, false)).has_value() && ok;
      ours.push_back(ms_since(start));
    };
    const auto run_bare = [&] {
      const auto start = Clock::now();
      ok = s.run(orvex_windows::quiet_eval::browser(host, "w1", script)).has_value() && ok;
      bare.push_back(ms_since(start));
    };
    orvex_bench::run_alternating(ours_first, run_ours, run_bare);
    if (!ok) {
      orvex_bench::fail(state, "a click or its bare evaluation failed");
      return;
    }
  }
  const double p95 = orvex_bench::percentile(ours, 95);
  const double bare_p95 = orvex_bench::percentile(bare, 95);
  state.counters["dom_p50_ms"] = orvex_bench::percentile(ours, 50);
  state.counters["dom_p95_ms"] = p95;
  state.counters["dom_p99_ms"] = orvex_bench::percentile(ours, 99);
  state.counters["dom_bare_p50_ms"] = orvex_bench::percentile(bare, 50);
  state.counters["dom_bare_p95_ms"] = bare_p95;
  state.counters["dom_to_bare"] = bare_p95 > 0 ? p95 / bare_p95 : 0;
}
BENCHMARK(BM_DomClick)->Iterations(kClicks)->Unit(benchmark::kMillisecond);

void BM_PostToPidClick(benchmark::State& state) {
  Stage& s = stage();
  orvex_host::host::Host& host = *s.registry.host;
  std::vector<double> took;
  int first_read = 0;
  int n = 0;
  for (auto _ : state) {
    // Far enough apart that no two clicks make a double click.
    const light::Point at{n % 2 == 0 ? 120.0 : 400.0, 300};
    light::forget_window("w1");
    const auto start = Clock::now();
    const light::Answer answer = s.run(light::pointer(host, "w1", "click", "left", 1, at, false));
    took.push_back(ms_since(start));
    ++n;
    if (!answer || answer->find("injector")->as_string() != "postToPid") {
      orvex_bench::fail(state, ("the local pointer did not land: " + (answer ? orvex_json::to_string(*answer) : answer.error().message)).c_str());
      return;
    }
    first_read += took.back() < 15 ? 1 : 0;
  }
  state.counters["pid_p50_ms"] = orvex_bench::percentile(took, 50);
  state.counters["pid_p95_ms"] = orvex_bench::percentile(took, 95);
  state.counters["pid_first_read"] = n > 0 ? static_cast<double>(first_read) / n : 0;
}
BENCHMARK(BM_PostToPidClick)->Iterations(kClicks)->Unit(benchmark::kMillisecond);

}  // namespace
