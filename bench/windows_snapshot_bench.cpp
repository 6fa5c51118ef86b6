// The agent page calls on the real GTK layer (GtkNativeViews with its GtkMainWindow, WebKitGTK
// views), with 20 browser windows open throughout, in one run under an X display
// (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-x/bin/bench_windows_snapshot):
//   - `browser.snapshot` (`agent_page::browser_snapshot`: window id to content view, then the
//     snapshot script evaluated without a gesture) on a page of 2,000 elements, called from an
//     engine task, beside a bare quiet evaluation of the same script in the same view
//     (`quiet_eval::value`) (goal: p95 at most 25 ms, at most 1.5 times the bare p95);
//   - loading that page, served by nginx on 127.0.0.1, in a view that carries the agent page script
//     beside one that carries none (goal: p95 at most 1.05 times the bare p95).
// Counters: "ours_", "bare_" (snapshot arms) and "load_scripts_", "load_bare_" (load arms) with
// their p50/p95 in ms; "ratio_p95" and "load_ratio_p95" ours' p95 over bare's. The set-up is
// windows_eval_bench's (bench/windows_gtk_host.h).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/gtk_bench.h"
#include "bench/windows_gtk_host.h"
#include "desktop/windows/agent_page.h"
#include "desktop/windows/api.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/nginx.h"

namespace {

namespace win = orvex_windows::windows;
namespace ap = orvex_windows::agent_page;
using orvex_bench::gtk::percentile;
using orvex_bench::gtk::report;
using orvex_bench::gtk::seconds_since;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_host::host::Host;
using orvex_json::Value;
using orvex_wm_types::error::Result;
using World = orvex_bench::windows_gtk::World;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "windows snapshot bench";
constexpr int kRows = 500;  // four elements each: 2,000
constexpr int kWarmup = 10;
constexpr int kIterations = 200;

World* g_world = nullptr;

template <class Done>
void loop_until(Done done) {
  orvex_bench::windows_gtk::loop_until(std::move(done), kBench);
}

void fail(const std::string& what) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), what.c_str());
  std::abort();
}

// Rows of a link, a button, a text field and a plain line of text.
std::string rows_markup() {
  std::string out;
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    out += "<div><a href=\"#r" + n + "\">Row " + n + "</a><button>Open " + n + "</button><input aria-label=\"Note " +
           n + "\" value=\"text " + n + "\"></div>";
  }
  return out;
}

std::string page_text() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>rows</title></head><body>" + rows_markup() +
         "</body></html>";
}

struct Ran {
  std::atomic<bool> done{false};
  Result<Value> answer;
};

orvex_engine::Task<void> run_snapshot(std::shared_ptr<Host> host, std::string id, Ran& ran) {
  ran.answer = co_await ap::browser_snapshot(*host, id, std::nullopt);
  set_and_wake(ran.done);
}

orvex_engine::Task<void> run_quiet(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label,
                                   std::string script, Ran& ran) {
  ran.answer = co_await orvex_windows::quiet_eval::value(std::move(views), std::move(label), std::move(script));
  set_and_wake(ran.done);
}

// Runs one task to its end on the world's engine; its duration and answer.
template <class Make>
std::pair<double, Result<Value>> timed(World& world, Make make) {
  Ran ran;
  const auto start = Clock::now();
  orvex_engine::spawn(world.engine, make(ran));
  loop_until([&] { return ran.done.load(); });
  return {seconds_since(start), std::move(ran.answer)};
}

std::string describe(const Result<Value>& answer) {
  if (answer) return orvex_json::to_string(*answer).substr(0, 200);
  return "error " + answer.error().code + ": " + answer.error().message;
}

void BM_BrowserSnapshot(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = world.open_ids.front();
  const std::string label = win::content_label(id);
  std::shared_ptr<orvex_native_views::NativeViews> views = orvex_windows::api::views(*world.host);
  // The window's page becomes the 2,000 elements (its page script is there since its first load).
  const std::string build = "document.body.innerHTML = " + orvex_json::to_string(Value(rows_markup())) +
                            "; [document.querySelectorAll('*').length, typeof window.__wmAgent]";
  auto [took, built] = timed(world, [&](Ran& ran) { return run_quiet(views, label, build, ran); });
  (void)took;
  if (!built) fail("the page was not built: " + describe(built));
  std::fprintf(stderr, "page: %s\n", describe(built).c_str());
  const std::string script = ap::snapshot_script(ap::kDefaultMax);
  std::vector<double> ours;
  std::vector<double> bare;
  auto run_ours = [&] {
    auto [seconds, answer] = timed(world, [&](Ran& ran) { return run_snapshot(world.host, id, ran); });
    if (!answer) fail("the snapshot failed: " + describe(answer));
    ours.push_back(seconds);
  };
  auto run_bare = [&] {
    auto [seconds, answer] = timed(world, [&](Ran& ran) { return run_quiet(views, label, script, ran); });
    if (!answer) fail("the bare evaluation failed: " + describe(answer));
    bare.push_back(seconds);
  };
  for (int i = 0; i < kWarmup; ++i) {
    run_ours();
    run_bare();
  }
  ours.clear();
  bare.clear();
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      run_ours();
      run_bare();
    } else {
      run_bare();
      run_ours();
    }
    ours_first = !ours_first;
  }
  report(state, "ours_", ours);
  report(state, "bare_", bare);
  state.counters["ratio_p95"] = percentile(ours, 0.95) / percentile(bare, 0.95);
}
BENCHMARK(BM_BrowserSnapshot)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loads the page afresh in the view and waits until it finished.
double load_once(World& world, const std::string& label, const std::string& url) {
  const auto start = Clock::now();
  world.views->load_url(label, url);
  loop_until([&] {
    WebKitWebView* view = world.views->view_for(label);
    if (view == nullptr || webkit_web_view_is_loading(view) != FALSE) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri) == url;
  });
  return seconds_since(start);
}

void BM_PageLoadWithScripts(benchmark::State& state) {
  World& world = *g_world;
  orvex_testing::Nginx nginx;
  std::ofstream(nginx.root() / "rows.html", std::ios::binary) << page_text();
  const orvex_native_views::Rect frame{0, 0, orvex_bench::windows_gtk::kWidth, orvex_bench::windows_gtk::kHeight};
  for (const char* label : {"bench-scripts", "bench-bare"}) {
    orvex_native_views::ViewSpec spec;
    spec.label = label;
    spec.url = "about:blank";
    spec.frame = frame;
    spec.ipc = false;
    if (std::string_view(label) == "bench-scripts") spec.scripts = {std::string(ap::page_script())};
    if (!world.views->add_child(spec)) fail(std::string("the view ") + label + " was not added");
  }
  std::vector<double> with;
  std::vector<double> without;
  int n = 0;
  auto both = [&](bool scripts_first) {
    const std::string url = nginx.url("/rows.html?n=" + std::to_string(++n));
    if (scripts_first) {
      with.push_back(load_once(world, "bench-scripts", url));
      without.push_back(load_once(world, "bench-bare", url));
    } else {
      without.push_back(load_once(world, "bench-bare", url));
      with.push_back(load_once(world, "bench-scripts", url));
    }
  };
  for (int i = 0; i < kWarmup; ++i) both(i % 2 == 0);
  with.clear();
  without.clear();
  bool scripts_first = true;
  for (auto _ : state) {
    both(scripts_first);
    scripts_first = !scripts_first;
  }
  report(state, "load_scripts_", with);
  report(state, "load_bare_", without);
  state.counters["load_ratio_p95"] = percentile(with, 0.95) / percentile(without, 0.95);
  // Closing is posted to the main thread: the next repetition adds the two views again only once
  // they are gone.
  world.views->close("bench-scripts");
  world.views->close("bench-bare");
  loop_until([&] { return !world.views->has("bench-scripts") && !world.views->has("bench-bare"); });
}
BENCHMARK(BM_PageLoadWithScripts)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-windows-snapshot-home", [](const std::filesystem::path& home) {
    World world(home, kBench);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
