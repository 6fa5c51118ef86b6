// The launch restore on the real GTK layer (GtkNativeViews with its GtkMainWindow, WebKitGTK views)
// under an X display, beside creating bare WebKitGTK views for the same pages:
//   - ours: `restore_windows` of a session of 20 browser windows, each hosting two tabs (60
//     pages served by nginx on 127.0.0.1), on the window manager's bench host with the tabs'
//     state and the registry's own view builders, run as start-up runs it, on the engine. Timed
//     until the restore answered (every frame built: "frames_") and until every view it builds
//     exists in the layer and no build is running ("ours_": the 20 frames and the content of each
//     window's shown member; the restore builds no view for the 40 tabs not shown);
//   - bare: 60 `WebKitWebView`s, one per page, each in a `GtkOffscreenWindow` of its own as the
//     layer keeps its views, shown and told to load its page, on the main thread.
// Between steps, untimed, everything restored is closed and the bare views destroyed; the sides
// alternate which goes first in each iteration. Goals: ours at most 2 s, and at most 1.3 times
// bare.
// Run by hand:
//   NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_tabs_restore
//
// Counters, in milliseconds: "ours_"/"frames_"/"bare_" p50 and p95; "turn_" p50 and p95 and
// "turn_max_ms" of the longest single main-context turn between the answer and the last view built
// (while GTK draws the main window's web views in one turn, every build posted to the main thread
// waits for it); "ratio": the sum of ours over the sum of bare; "ratio_p95": their p95s.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/restore.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/session.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/tests/display/registry_builders.h"
#include "desktop/windows/building.h"
#include "desktop/windows/closing.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/testing/nginx.h"

namespace {

namespace win = orvex_windows::windows;
namespace live = orvex_tabs::windows::tabs::live;
namespace ops = orvex_tabs::windows::tabs::ops;
namespace session = orvex_tabs::session;
using orvex_bench::gtk::report;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "tabs restore bench";
constexpr int kWindows = 20;
constexpr int kTabsEach = 2;

// A page with text and shapes, so that loading it is real work.
std::string page(int n) { return orvex_bench::windows_gtk::card_page("page " + std::to_string(n), "#fdfbfb"); }

template <class Done>
void loop_until(Done done) {
  orvex_bench::windows_gtk::loop_until(std::move(done), kBench);
}
template <class Done>
void spin_until(Done done) {
  orvex_bench::windows_gtk::spin_until(std::move(done), kBench);
}

[[noreturn]] void fail(std::string_view what) { orvex_bench::windows_gtk::fail(kBench, what); }

// One restore, filled in by its task.
struct Step {
  std::atomic<bool> done{false};
  Clock::time_point start;
  Clock::time_point answered;
  orvex_json::Value answer;
};

orvex_engine::Task<void> restore(std::shared_ptr<Host> host, session::Session saved, std::shared_ptr<Step> step) {
  step->start = Clock::now();
  orvex_engine::Task<orvex_json::Value> restoring = session::restore_windows(std::move(saved), host, {});
  step->answer = co_await std::move(restoring);
  step->answered = Clock::now();
  set_and_wake(step->done);
}

orvex_engine::Task<void> close_on_pool(std::shared_ptr<Host> host, std::string id,
                                       std::shared_ptr<std::atomic<int>> left) {
  auto step = [host, id] { return win::close_window(*host, id); };
  auto closed = co_await orvex_engine::blocking(std::move(step));
  (void)closed;
  left->fetch_sub(1);
  g_main_context_wakeup(nullptr);
}

// The window manager's bench host with the tabs' state on it, nginx with the 60 pages, and the
// session that names them.
struct Restore {
  std::shared_ptr<orvex_tabs::testing::RegistryBuilders> leaves =
      std::make_shared<orvex_tabs::testing::RegistryBuilders>();
  orvex_tabs::seams::TabSeams held{leaves};
  orvex_tabs::windows::tabs::sidebar::TabsState tabs_state;
  orvex_bench::windows_gtk::World world;
  orvex_testing::Nginx nginx;
  std::vector<std::string> urls;  // every page, each window's own first and then its tabs'
  session::Session saved;

  explicit Restore(const std::filesystem::path& home) : world(home, kBench) {
    world.host->put_state(held);
    world.host->put_state(tabs_state);
    // The restore opens into a registry of its own windows only.
    for (const std::string& id : world.open_ids) world.close(id);
    world.open_ids.clear();

    saved.version = session::kVersion;
    for (int w = 0; w < kWindows; ++w) {
      session::PersistedWindow window;
      window.kind = WindowKind::Browser;
      window.rect = {40.0 + 30.0 * w, 40.0 + 20.0 * w, orvex_bench::windows_gtk::kWidth,
                     orvex_bench::windows_gtk::kHeight};
      window.z = static_cast<std::uint32_t>(w);
      for (int t = 0; t <= kTabsEach; ++t) {
        const int n = w * (kTabsEach + 1) + t;
        const std::string name = "/page-" + std::to_string(n) + ".html";
        if (!orvex_fs::write_file_atomic(nginx.root() / name.substr(1), page(n))) fail("a page could not be written");
        urls.push_back(nginx.url(name));
        if (t == 0) {
          window.url = urls.back();
        } else {
          session::PersistedTab tab;
          tab.kind = WindowKind::Browser;
          tab.url = urls.back();
          window.tabs.push_back(std::move(tab));
        }
      }
      saved.windows.push_back(std::move(window));
    }
  }

  ~Restore() { close_all(); }

  // The windows the registry holds now that show on their own (not as a tab).
  std::vector<std::string> hosts() const {
    std::vector<std::string> ids;
    auto state = world.registry->lock();
    for (const auto& w : state->windows) {
      if (!w.host_id) ids.push_back(w.id);
    }
    return ids;
  }

  // Whether every window has its frame and the content of the member it shows, with no build
  // running.
  bool all_built() const {
    if (win::builds_running() != 0 || live::builds_running() != 0) return false;
    std::vector<std::pair<std::string, std::string>> shown;
    {
      auto state = world.registry->lock();
      for (const auto& w : state->windows) {
        if (!w.host_id) shown.emplace_back(w.id, w.active_tab.value_or(w.id));
      }
    }
    if (shown.size() != static_cast<std::size_t>(kWindows)) return false;
    for (const auto& [id, active] : shown) {
      if (!world.views->has(win::frame_label(id)) || !world.views->has(win::content_label(active))) return false;
    }
    return true;
  }

  // Closes every window, tabs before their hosts, all at once, and waits until their views are
  // gone.
  void close_all() {
    spin_until([] { return win::builds_running() == 0 && live::builds_running() == 0 && ops::promotions_running() == 0; });
    std::vector<std::string> tabs;
    std::vector<std::string> tops;
    {
      auto state = world.registry->lock();
      for (const auto& w : state->windows) (w.host_id ? tabs : tops).push_back(w.id);
    }
    for (const std::vector<std::string>* ids : {&tabs, &tops}) {
      auto left = std::make_shared<std::atomic<int>>(static_cast<int>(ids->size()));
      for (const std::string& id : *ids) orvex_engine::spawn(world.engine, close_on_pool(world.host, id, left));
      loop_until([&] {
        if (left->load() != 0) return false;
        for (const std::string& id : *ids) {
          if (!world.has_none(id)) return false;
        }
        return true;
      });
    }
    spin_until([] { return win::builds_running() == 0 && live::builds_running() == 0; });
    if (!hosts().empty()) fail("windows were left after closing them all");
  }
};

Restore* g_restore = nullptr;

void BM_RestoreUntilBuilt(benchmark::State& state) {
  Restore& r = *g_restore;
  std::vector<double> ours_times;
  std::vector<double> frame_times;
  std::vector<double> bare_times;
  std::vector<double> turn_times;  // ours: the longest main-context turn after the answer
  bool failed = false;
  auto ours = [&] {
    auto step = std::make_shared<Step>();
    orvex_engine::spawn(r.world.engine, restore(r.world.host, r.saved, step));
    loop_until([&] { return step->done.load(); });
    // Until everything is built the main context turns without sleeping; its longest single turn
    // says how long one main-thread step kept the builds' posts waiting.
    double longest = 0;
    const Clock::time_point limit = Clock::now() + orvex_bench::gtk::kStepLimit;
    while (!r.all_built()) {
      if (Clock::now() > limit) fail("the restored windows were not all built in time");
      const Clock::time_point turn = Clock::now();
      g_main_context_iteration(nullptr, FALSE);
      longest = std::max(longest, orvex_bench::windows_gtk::seconds_between(turn, Clock::now()));
    }
    const Clock::time_point built = Clock::now();
    const orvex_json::Value* restored = step->answer.find("restored");
    if (restored == nullptr || *restored != orvex_json::Value(static_cast<std::uint64_t>(kWindows))) {
      std::fprintf(stderr, "%.*s: the restore answered %s\n", static_cast<int>(kBench.size()), kBench.data(),
                   orvex_json::to_string(step->answer).c_str());
      failed = true;
    }
    ours_times.push_back(orvex_bench::windows_gtk::seconds_between(step->start, built));
    frame_times.push_back(orvex_bench::windows_gtk::seconds_between(step->start, step->answered));
    turn_times.push_back(longest);
    r.close_all();
  };
  auto bare = [&] {
    std::vector<orvex_bench::windows_gtk::World::Bare> made;
    made.reserve(r.urls.size());
    const Clock::time_point start = Clock::now();
    for (const std::string& url : r.urls) made.push_back(r.world.bare_view(url.c_str()));
    bare_times.push_back(orvex_bench::windows_gtk::seconds_between(start, Clock::now()));
    for (const auto& bare : made) gtk_widget_destroy(bare.offscreen);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  orvex_bench::alternating(state, ours, bare);
  if (failed || ours_times.empty() || bare_times.empty()) {
    orvex_bench::fail(state, "a restore did not open every window");
    return;
  }
  report(state, "ours_", ours_times);
  report(state, "frames_", frame_times);
  report(state, "bare_", bare_times);
  report(state, "turn_", turn_times);
  state.counters["turn_max_ms"] = *std::max_element(turn_times.begin(), turn_times.end()) * 1e3;
  orvex_bench::gtk::report_ratio(state, ours_times, bare_times);
}
BENCHMARK(BM_RestoreUntilBuilt)->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-tabs-restore-home", [](const std::filesystem::path& home) {
    Restore restore(home);
    g_restore = &restore;
    benchmark::RunSpecifiedBenchmarks();
    g_restore = nullptr;
  });
}
