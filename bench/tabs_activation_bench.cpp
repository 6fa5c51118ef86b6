// Tab activation on the real GTK layer (GtkNativeViews with its GtkMainWindow, WebKitGTK views)
// under an X display, beside swapping two bare WebKitGTK views:
//   - ours: a focused browser host with one tab, both content views built (the host's by the
//     window build, the tab's by the live tabs, through the registry's own builders), among the 20
//     browser windows the window manager's benches keep open. From an engine task, as
//     `tabs.activate` runs, `ops::activate` of the member not shown, then the layer asked
//     (`native_views`) until it reports that member's content view shown and the other's hidden;
//   - bare: two `WebKitWebView`s with the same pages, each in a `GtkOffscreenWindow` of its own as
//     the layer keeps its views, one shown and one hidden. From an engine task, one main-thread
//     step hides the shown one and shows the other (`gtk_widget_hide`, `gtk_widget_show`), then
//     the main thread asked until it reports both changed (`gtk_widget_get_mapped`), one question
//     per view as the layer's probe asks one per label.
// Both sides start on an engine worker and end when the main thread's answer reaches it; they
// alternate which goes first in each iteration, and the loop runs 50 ms after each step (untimed)
// so that a step's own later work (the stage's repaint, the keyboard checks, the UI push) does not
// fall on the next one. Goals: ours p95 at most 12 ms, and at most 1.3 times bare.
// Run by hand:
//   NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_tabs_activation
//
// Counters, in milliseconds: "ours_"/"bare_" p50 and p95 from the start of the step until the
// answer; "call_" p50 and p95 of `ops::activate` itself. "ours_probes": the mean number of the
// layer's probes a step took (more than one when a probe came before the layer's hiding step).
// "ratio": the sum of ours over the sum of bare; "ratio_p95": their p95s.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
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
#include "bench/paired.h"
#include "bench/windows_gtk_host.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/tests/display/registry_builders.h"
#include "desktop/windows/building.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/fs/file.h"

namespace {

namespace win = orvex_windows::windows;
namespace ops = orvex_tabs::windows::tabs::ops;
namespace live = orvex_tabs::windows::tabs::live;
using orvex_bench::gtk::report;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_native_views::NativeView;
using orvex_native_views::gtk::GtkNativeViews;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "tabs activation bench";
constexpr std::string_view kHost = "th";
constexpr std::string_view kTab = "tp";
// How long a step may go on asking before it counts as failed.
constexpr std::chrono::seconds kAskLimit{5};

// A page with text and shapes, so that showing it is real drawing.
std::string page(std::string_view name, std::string_view colour) {
  return orvex_bench::windows_gtk::card_page(std::string(name) + " ready", colour);
}

template <class Done>
void loop_until(Done done) {
  orvex_bench::windows_gtk::loop_until(std::move(done), kBench);
}
template <class Done>
void spin_until(Done done) {
  orvex_bench::windows_gtk::spin_until(std::move(done), kBench);
}

[[noreturn]] void fail(std::string_view what) { orvex_bench::windows_gtk::fail(kBench, what); }

// One timed step, filled in by its task.
struct Step {
  std::atomic<bool> done{false};
  bool ok = false;
  Clock::time_point start;
  Clock::time_point called;  // ours: `ops::activate` returned
  Clock::time_point end;
  int probes = 0;  // ours: the layer's probes until it reported the swap
};

// Asks the main thread one question; none when the queue refused it or no answer came in time.
orvex_engine::Task<std::optional<bool>> ask_main(orvex_engine::MainQueue& queue, const orvex_clock::Clock& clock,
                                                 std::function<bool()> question) {
  auto [sender, receiver] = orvex_engine::one_shot<bool>();
  auto slot = std::make_shared<orvex_engine::OneShotSender<bool>>(std::move(sender));
  if (!queue.post([slot, question = std::move(question)] { slot->send(question()); })) co_return std::nullopt;
  auto got = co_await receiver.wait(clock, clock.steady_now() + kAskLimit);
  if (!got) co_return std::nullopt;
  co_return *got;
}

bool shown_alone(const std::vector<NativeView>& seen, const std::string& shown, const std::string& hidden) {
  bool shown_ok = false;
  bool hidden_ok = false;
  for (const NativeView& view : seen) {
    if (view.label == shown) shown_ok = !view.hidden;
    if (view.label == hidden) hidden_ok = view.hidden;
  }
  return shown_ok && hidden_ok;
}

// Ours: the activation, then the layer's probe until it reports the swap.
orvex_engine::Task<void> activate_until_shown(std::shared_ptr<Host> host, std::shared_ptr<GtkNativeViews> views,
                                              std::string tab, std::string other, std::shared_ptr<Step> step) {
  step->start = Clock::now();
  const ops::Result<orvex_json::Value> answer = ops::activate(*host, tab);
  step->called = Clock::now();
  const std::string shown = win::content_label(tab);
  const std::string hidden = win::content_label(other);
  const Clock::time_point limit = step->called + kAskLimit;
  while (answer && Clock::now() < limit) {
    orvex_engine::Task<std::vector<NativeView>> asking = views->native_views({shown, hidden});
    const std::vector<NativeView> seen = co_await std::move(asking);
    ++step->probes;
    if (shown_alone(seen, shown, hidden)) {
      step->end = Clock::now();
      step->ok = true;
      break;
    }
  }
  set_and_wake(step->done);
}

// Bare: one main-thread step swaps the two views, then the main thread is asked until both changed.
orvex_engine::Task<void> swap_until_changed(orvex_engine::MainQueue& queue,
                                            std::shared_ptr<const orvex_clock::Clock> clock, GtkWidget* show,
                                            GtkWidget* hide, std::shared_ptr<Step> step) {
  step->start = Clock::now();
  const bool posted = queue.post([show, hide] {
    gtk_widget_hide(hide);
    gtk_widget_show(show);
  });
  step->called = Clock::now();
  const Clock::time_point limit = step->called + kAskLimit;
  while (posted && Clock::now() < limit) {
    // One question per view, as the layer's probe asks one per label.
    orvex_engine::Task<std::optional<bool>> asking_shown =
        ask_main(queue, *clock, [show] { return gtk_widget_get_mapped(show) != FALSE; });
    const std::optional<bool> shown = co_await std::move(asking_shown);
    orvex_engine::Task<std::optional<bool>> asking_hidden =
        ask_main(queue, *clock, [hide] { return gtk_widget_get_mapped(hide) == FALSE; });
    const std::optional<bool> hidden = co_await std::move(asking_hidden);
    if (shown && *shown && hidden && *hidden) {
      step->end = Clock::now();
      step->ok = true;
      break;
    }
  }
  set_and_wake(step->done);
}

// The window manager's bench host with a tabbed browser host on it, and the bare pair.
struct Tabs {
  std::shared_ptr<orvex_tabs::testing::RegistryBuilders> leaves =
      std::make_shared<orvex_tabs::testing::RegistryBuilders>();
  orvex_tabs::seams::TabSeams held{leaves};
  orvex_tabs::windows::tabs::sidebar::TabsState tabs_state;
  orvex_bench::windows_gtk::World world;
  orvex_bench::windows_gtk::World::Bare bare_a;
  orvex_bench::windows_gtk::World::Bare bare_b;

  explicit Tabs(const std::filesystem::path& home) : world(home, kBench) {
    world.host->put_state(held);
    world.host->put_state(tabs_state);
    const std::filesystem::path frontend = home / "frontend";
    if (!orvex_fs::write_file_atomic(frontend / "tab-a.html", page("tab-a", "#fdfbfb")) ||
        !orvex_fs::write_file_atomic(frontend / "tab-b.html", page("tab-b", "#c3cfe2"))) {
      fail("the pages could not be written");
    }

    WindowInfo strip;
    {
      auto state = world.registry->lock();
      const std::pair<std::string_view, const char*> members[] = {{kHost, "wm://ui/tab-a.html"},
                                                                  {kTab, "wm://ui/tab-b.html"}};
      for (const auto& [id, url] : members) {
        WindowInfo w;
        w.id = std::string(id);
        w.kind = WindowKind::Browser;
        w.url = url;
        w.rect = {200, 120, orvex_bench::windows_gtk::kWidth, orvex_bench::windows_gtk::kHeight};
        if (id == kHost) {
          w.z = ++state->top_z;
          w.tabs = {std::string(kHost), std::string(kTab)};
          w.active_tab = std::string(kHost);
          strip = w;
        } else {
          w.host_id = std::string(kHost);
        }
        state->windows.push_back(std::move(w));
      }
      state->focused = std::string(kHost);
    }
    win::create_window_webviews(*world.host, strip);
    spin_until([&] { return win::builds_running() == 0; });
    live::ensure_built(*world.host, kTab);
    spin_until([&] { return live::builds_running() == 0; });
    for (const auto& [id, name] : {std::pair{kHost, "tab-a"}, std::pair{kTab, "tab-b"}}) {
      const std::string label = win::content_label(id);
      const std::string want = std::string(name) + " ready";
      loop_until([&] {
        WebKitWebView* view = world.views->view_for(label);
        const char* title = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
        return title != nullptr && want == title;
      });
    }

    bare_a = world.bare_view("wm://ui/tab-a.html");
    bare_b = world.bare_view("wm://ui/tab-b.html");
    for (const auto& [bare, name] : {std::pair{&bare_a, "tab-a"}, std::pair{&bare_b, "tab-b"}}) {
      const std::string want = std::string(name) + " ready";
      loop_until([&] {
        const char* title = webkit_web_view_get_title(bare->view);
        return title != nullptr && want == title;
      });
    }
    gtk_widget_hide(GTK_WIDGET(bare_b.view));
  }

  ~Tabs() {
    spin_until([] { return live::builds_running() == 0 && ops::promotions_running() == 0; });
    gtk_widget_destroy(bare_a.offscreen);
    gtk_widget_destroy(bare_b.offscreen);
  }
};

Tabs* g_tabs = nullptr;

void BM_TabActivationUntilShown(benchmark::State& state) {
  Tabs& tabs = *g_tabs;
  orvex_bench::windows_gtk::World& world = tabs.world;
  std::vector<double> ours_times;
  std::vector<double> call_times;
  std::vector<double> bare_times;
  double probes = 0;
  bool ours_on_tab = false;   // which member the host shows now
  bool bare_on_b = false;     // which bare view shows now
  bool failed = false;
  // After each step, untimed: the main loop runs 50 ms, so that the step's own later work (the
  // stage's repaint, the keyboard checks, the UI push) does not fall on the next step.
  auto pause = [] {
    const auto until = Clock::now() + std::chrono::milliseconds(50);
    while (Clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  };
  auto ours = [&] {
    auto step = std::make_shared<Step>();
    const std::string tab(ours_on_tab ? kHost : kTab);
    const std::string other(ours_on_tab ? kTab : kHost);
    orvex_engine::spawn(world.engine, activate_until_shown(world.host, world.views, tab, other, step));
    loop_until([&] { return step->done.load(); });
    pause();
    ours_on_tab = !ours_on_tab;
    if (!step->ok) {
      failed = true;
      return;
    }
    ours_times.push_back(orvex_bench::windows_gtk::seconds_between(step->start, step->end));
    call_times.push_back(orvex_bench::windows_gtk::seconds_between(step->start, step->called));
    probes += step->probes;
  };
  auto bare = [&] {
    auto step = std::make_shared<Step>();
    GtkWidget* show = GTK_WIDGET(bare_on_b ? tabs.bare_a.view : tabs.bare_b.view);
    GtkWidget* hide = GTK_WIDGET(bare_on_b ? tabs.bare_b.view : tabs.bare_a.view);
    orvex_engine::spawn(world.engine, swap_until_changed(world.queue, world.clock, show, hide, step));
    loop_until([&] { return step->done.load(); });
    pause();
    bare_on_b = !bare_on_b;
    if (!step->ok) {
      failed = true;
      return;
    }
    bare_times.push_back(orvex_bench::windows_gtk::seconds_between(step->start, step->end));
  };
  orvex_bench::alternating(state, ours, bare);
  if (failed || ours_times.empty() || bare_times.empty()) {
    orvex_bench::fail(state, "a step did not see its views swap");
    return;
  }
  report(state, "ours_", ours_times);
  report(state, "call_", call_times);
  report(state, "bare_", bare_times);
  state.counters["ours_probes"] = probes / static_cast<double>(ours_times.size());
  orvex_bench::gtk::report_ratio(state, ours_times, bare_times);
}
BENCHMARK(BM_TabActivationUntilShown)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-tabs-activation-home", [](const std::filesystem::path& home) {
    Tabs tabs(home);
    g_tabs = &tabs;
    benchmark::RunSpecifiedBenchmarks();
    g_tabs = nullptr;
  });
}
