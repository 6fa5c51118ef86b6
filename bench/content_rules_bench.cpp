// Compiling a content rule list of 100 hosts and adding it to a view through the GTK layer (built
// by `content_rules::rules_json`, attached with `content_rules::attach` from an engine task, as the
// trusted views do), beside a bare `WebKitUserContentFilterStore` save of the same rule text into a
// store of its own (goal: at most 150 ms, at most 1.2 times bare). Run by hand under an X display:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_content_rules
// The bench's main thread is the GTK thread; it runs the main context (with the main queue drained
// by a GLib source, as in the windowed shell) until the measured work is done, on both sides alike.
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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "desktop/native-views/content_rules.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/queue_source.h"
#include "desktop/native-views/gtk/trusted_shell.h"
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
using orvex_native_views::gtk::GtkTrustedShell;
using Clock = std::chrono::steady_clock;
using orvex_bench::gtk::percentile;
using orvex_bench::gtk::report;
using orvex_bench::gtk::seconds_since;

template <class Done>
void loop_until(Done done) {
  orvex_bench::gtk::loop_until(std::move(done), "content rules bench");
}

constexpr int kHosts = 100;
constexpr const char* kIdentifier = "orvex-media-surface-bench";


std::vector<std::string> hosts() {
  std::vector<std::string> out;
  for (int i = 0; i < kHosts; ++i) out.push_back("media-" + std::to_string(i) + ".example.com");
  return out;
}

orvex_engine::Task<void> attach_from_worker(std::shared_ptr<GtkTrustedShell> shell,
                                            std::shared_ptr<const orvex_clock::Clock> clock, std::atomic<bool>& done,
                                            bool& ok) {
  std::string text = orvex_native_views::content_rules::rules_json(hosts());
  std::string label = "bench";
  std::string identifier = kIdentifier;
  orvex_wm_types::error::Result<void> attached = co_await orvex_native_views::content_rules::attach(
      *shell, *clock, std::move(label), std::move(text), std::move(identifier));
  ok = attached.has_value();
  done.store(true);
  g_main_context_wakeup(nullptr);
}

struct BareSave {
  bool done = false;
  bool ok = false;
};

void on_bare_saved(GObject* source, GAsyncResult* result, gpointer data) {
  auto* save = static_cast<BareSave*>(data);
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
  save->ok = filter != nullptr;
  if (filter != nullptr) webkit_user_content_filter_unref(filter);
  save->done = true;
}

void BM_CompileHundredHosts(benchmark::State& state, const std::filesystem::path& home) {
  orvex_engine::Engine engine{2};
  orvex_engine::Engine::install(engine);
  orvex_engine::MainQueue queue;
  orvex_native_views::gtk::QueueSource source(queue, g_main_context_default());
  auto assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(home / "dist");
  auto clock = std::make_shared<orvex_clock::SystemClock>();
  std::shared_ptr<GtkNativeViews> views =
      GtkNativeViews::create(orvex_native_views::gtk::WindowOptions{}, assets, queue, home, clock);
  std::shared_ptr<GtkTrustedShell> shell = GtkTrustedShell::create(views);
  ViewSpec spec;
  spec.label = "bench";
  spec.url = "about:blank";
  spec.frame = Rect{0, 0, 200, 200};
  spec.ipc = false;
  if (!views->add_child(spec)) std::abort();
  const std::string bare_folder = (home / "bare-content-rules").string();
  WebKitUserContentFilterStore* bare_store = webkit_user_content_filter_store_new(bare_folder.c_str());
  const std::string text = orvex_native_views::content_rules::rules_json(hosts());
  GBytes* bare_text = g_bytes_new(text.data(), text.size());

  std::vector<double> ours_times;
  std::vector<double> bare_times;
  bool failed = false;
  auto ours = [&] {
    std::atomic<bool> done{false};
    bool ok = false;
    const auto start = Clock::now();
    orvex_engine::spawn(engine, attach_from_worker(shell, clock, done, ok));
    loop_until([&] { return done.load(); });
    ours_times.push_back(seconds_since(start));
    failed = failed || !ok;
  };
  auto bare = [&] {
    BareSave save;
    const auto start = Clock::now();
    webkit_user_content_filter_store_save(bare_store, kIdentifier, bare_text, nullptr, on_bare_saved, &save);
    loop_until([&] { return save.done; });
    bare_times.push_back(seconds_since(start));
    failed = failed || !save.ok;
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
  report(state, "ours_", ours_times);
  report(state, "bare_", bare_times);
  if (failed) orvex_bench::fail(state, "a rule list did not compile");

  g_bytes_unref(bare_text);
  g_object_unref(bare_store);
  shell.reset();
  views.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-content-rules-home", [](const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "dist");
    benchmark::RegisterBenchmark("BM_CompileHundredHosts",
                                 [folder](benchmark::State& state) { BM_CompileHundredHosts(state, folder); })
        ->Iterations(40)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
  });
}
