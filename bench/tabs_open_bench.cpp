// Opening a browser tab with `tabs.open` on the real GTK layer (GtkNativeViews with its
// GtkMainWindow, WebKitGTK views) under an X display, beside a bare WebKitGTK view loading the
// same page:
//   - ours: a focused browser window on top of the 20 browser windows the window manager's benches
//     keep open, its frame and content built through the registry's own builders. From an engine
//     task, as the command runs, `calls::open` {"kind": "browser", "params": {"url"}}: the tab goes
//     into that window (the front one that can take it), right after its shown tab, and is shown;
//     then the main loop runs until the tab's content view exists and shows the page's title.
//     Untimed after each step: the tab is closed and its views are gone;
//   - bare: one `WebKitWebView` in a `GtkOffscreenWindow` of its own, as the layer keeps its
//     views, shown and told to load the page, until it shows the page's title; then destroyed.
// The page is a card page answered by the "wm" scheme; the sides alternate which goes first in
// each iteration. Goal: ours at most 1.2 times bare.
// Run by hand:
//   NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_tabs_open
//
// Counters, in milliseconds: "ours_"/"bare_" p50 and p95 from the start of the step until the
// title shows; "call_" p50 and p95 of `calls::open` itself. "ratio": the sum of ours over the sum
// of bare; "ratio_p95": their p95s.
#include <benchmark/benchmark.h>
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
#include "desktop/tabs/calls.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/tests/display/registry_builders.h"
#include "desktop/windows/building.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"

namespace {

namespace win = orvex_windows::windows;
namespace calls = orvex_tabs::windows::tabs::calls;
namespace live = orvex_tabs::windows::tabs::live;
namespace ops = orvex_tabs::windows::tabs::ops;
using orvex_bench::gtk::report;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "tabs open bench";
constexpr std::string_view kHost = "oh";
constexpr std::string_view kPageUrl = "wm://ui/opened.html";
constexpr std::string_view kTitle = "opened ready";

template <class Done>
void loop_until(Done done) {
  orvex_bench::windows_gtk::loop_until(std::move(done), kBench);
}
template <class Done>
void spin_until(Done done) {
  orvex_bench::windows_gtk::spin_until(std::move(done), kBench);
}

[[noreturn]] void fail(std::string_view what) { orvex_bench::windows_gtk::fail(kBench, what); }

bool shows_title(WebKitWebView* view, std::string_view want = kTitle) {
  return orvex_bench::windows_gtk::shows_title(view, want);
}

// One opening, filled in by its task.
struct Step {
  std::atomic<bool> done{false};
  Clock::time_point start;
  Clock::time_point called;
  std::string tab;
  std::string failure;
};

orvex_engine::Task<void> open_tab(std::shared_ptr<Host> host, std::shared_ptr<Step> step) {
  calls::OpenArgs args;
  args.kind = "browser";
  orvex_json::Object params;
  params.push_back("url", orvex_json::Value(std::string(kPageUrl)));
  args.params = orvex_json::Value(std::move(params));
  step->start = Clock::now();
  orvex_engine::Task<calls::Result<orvex_json::Value>> opening = calls::open(*host, std::move(args));
  const calls::Result<orvex_json::Value> answer = co_await std::move(opening);
  step->called = Clock::now();
  if (!answer) {
    step->failure = answer.error().code + ": " + answer.error().message;
  } else if (const std::string* tab = answer->string_at("tabId"); tab != nullptr && answer->string_at("hostId") != nullptr &&
                                                                   *answer->string_at("hostId") == kHost) {
    step->tab = *tab;
  } else {
    step->failure = "the tab went elsewhere: " + orvex_json::to_string(*answer);
  }
  set_and_wake(step->done);
}

orvex_engine::Task<void> close_on_pool(std::shared_ptr<Host> host, std::string id,
                                       std::shared_ptr<std::atomic<bool>> done) {
  auto step = [host, id] { return ops::close(*host, id, true); };
  auto closed = co_await orvex_engine::blocking(std::move(step));
  (void)closed;
  set_and_wake(*done);
}

// The window manager's bench host with the tabs' state and a focused browser window on top.
struct Opening {
  std::shared_ptr<orvex_tabs::testing::RegistryBuilders> leaves =
      std::make_shared<orvex_tabs::testing::RegistryBuilders>();
  orvex_tabs::seams::TabSeams held{leaves};
  orvex_tabs::windows::tabs::sidebar::TabsState tabs_state;
  orvex_bench::windows_gtk::World world;

  explicit Opening(const std::filesystem::path& home) : world(home, kBench) {
    world.host->put_state(held);
    world.host->put_state(tabs_state);
    const std::filesystem::path frontend = home / "frontend";
    if (!orvex_fs::write_file_atomic(frontend / "host.html",
                                     orvex_bench::windows_gtk::card_page("host ready", "#fdfbfb")) ||
        !orvex_fs::write_file_atomic(frontend / "opened.html",
                                     orvex_bench::windows_gtk::card_page(kTitle, "#c3cfe2"))) {
      fail("the pages could not be written");
    }
    WindowInfo host;
    {
      auto state = world.registry->lock();
      host.id = std::string(kHost);
      host.kind = WindowKind::Browser;
      host.url = "wm://ui/host.html";
      host.rect = {200, 120, orvex_bench::windows_gtk::kWidth, orvex_bench::windows_gtk::kHeight};
      host.z = ++state->top_z;
      state->windows.push_back(host);
      state->focused = std::string(kHost);
    }
    win::create_window_webviews(*world.host, host);
    spin_until([] { return win::builds_running() == 0; });
    loop_until([&] { return shows_title(world.views->view_for(win::content_label(kHost)), "host ready"); });
  }

  ~Opening() { spin_until([] { return live::builds_running() == 0 && ops::promotions_running() == 0; }); }

  // Closes the tab off the main thread and waits until its views are gone.
  void close_tab(const std::string& tab) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    orvex_engine::spawn(world.engine, close_on_pool(world.host, tab, done));
    loop_until([&] { return done->load() && world.has_none(tab); });
    spin_until([] { return live::builds_running() == 0 && ops::promotions_running() == 0; });
  }
};

Opening* g_opening = nullptr;

void BM_TabsOpenUntilLoaded(benchmark::State& state) {
  Opening& o = *g_opening;
  std::vector<double> ours_times;
  std::vector<double> call_times;
  std::vector<double> bare_times;
  std::string failure;
  auto ours = [&] {
    auto step = std::make_shared<Step>();
    orvex_engine::spawn(o.world.engine, open_tab(o.world.host, step));
    loop_until([&] { return step->done.load(); });
    if (step->tab.empty()) {
      failure = step->failure;
      return;
    }
    const std::string label = win::content_label(step->tab);
    loop_until([&] { return shows_title(o.world.views->view_for(label)); });
    const Clock::time_point loaded = Clock::now();
    ours_times.push_back(orvex_bench::windows_gtk::seconds_between(step->start, loaded));
    call_times.push_back(orvex_bench::windows_gtk::seconds_between(step->start, step->called));
    o.close_tab(step->tab);
  };
  auto bare = [&] {
    const Clock::time_point start = Clock::now();
    const std::string url(kPageUrl);
    orvex_bench::windows_gtk::World::Bare made = o.world.bare_view(url.c_str());
    loop_until([&] { return shows_title(made.view); });
    bare_times.push_back(orvex_bench::windows_gtk::seconds_between(start, Clock::now()));
    gtk_widget_destroy(made.offscreen);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  orvex_bench::alternating(state, ours, bare);
  if (!failure.empty() || ours_times.empty() || bare_times.empty()) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), failure.c_str());
    orvex_bench::fail(state, "a tab did not open into the front browser window");
    return;
  }
  report(state, "ours_", ours_times);
  report(state, "call_", call_times);
  report(state, "bare_", bare_times);
  orvex_bench::gtk::report_ratio(state, ours_times, bare_times);
}
BENCHMARK(BM_TabsOpenUntilLoaded)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-tabs-open-home", [](const std::filesystem::path& home) {
    Opening opening(home);
    g_opening = &opening;
    benchmark::RunSpecifiedBenchmarks();
    g_opening = nullptr;
  });
}
