// Light typing of 10,000 characters into a focused text area of a real WebKitGTK page through the
// GTK layer: the typing script (`light::type_js`, the text written into it as JSON) evaluated
// without a user gesture from an engine task, as light typing evaluates it, beside a bare
// `webkit_web_view_evaluate_javascript` of a script that only assigns the same text to the same
// kind of text area in a page of its own (goal: ours at most 15 ms at p95). Run by hand under an X
// display:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build-bench/bench/bench_light_keys
// Counters, in milliseconds: "ours_" from the spawn of the task on the main thread until the main
// thread saw it end, "bare_" the bare call until its callback ran; "ratio" the sum of ours over the
// sum of bare. Both text areas are emptied after every iteration. The bench's main thread is the
// GTK thread; it runs the main context until each step ends.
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
#include <string>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/queue_source.h"
#include "desktop/shell/run_context/assets.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"

namespace {

using orvex_bench::gtk::report;
using orvex_bench::gtk::report_ratio;
using orvex_bench::gtk::seconds_since;
using orvex_native_views::EvalAnswer;
using orvex_native_views::Gesture;
using orvex_native_views::Rect;
using orvex_native_views::ViewSpec;
using orvex_native_views::gtk::GtkNativeViews;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChars = 10'000;
constexpr int kIterations = 100;

template <class Done>
void loop_until(Done done) {
  orvex_bench::gtk::loop_until(std::move(done), "light keys bench");
}

const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>loading</title></head><body>"
    "<textarea id=f autofocus></textarea><script>f.focus(); document.title = 'ready';</script></body></html>";

std::string text_to_type() {
  const std::string sentence = "The quick brown fox jumps over the lazy dog, 0123456789 times! ";
  std::string text;
  while (text.size() < kChars) text += sentence;
  text.resize(kChars);
  return text;
}

orvex_engine::Task<void> typed_from_worker(std::shared_ptr<GtkNativeViews> views, std::string script,
                                           std::atomic<bool>& done, bool& ok) {
  EvalAnswer answer = co_await views->evaluate("ours", std::move(script), std::nullopt, Gesture::Without);
  ok = answer.has_value() && answer->has_value();
  done.store(true);
  g_main_context_wakeup(nullptr);
}

struct BareRun {
  bool done = false;
  bool ok = false;
};

void on_bare_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<BareRun*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  run->ok = value != nullptr;
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  run->done = true;
}

// Evaluates the script in the view from the main thread and waits for it; whether it answered.
bool bare_eval(WebKitWebView* view, const std::string& script) {
  BareRun run;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_bare_done, &run);
  loop_until([&] { return run.done; });
  return run.ok;
}

void BM_TypeTenThousandCharacters(benchmark::State& state, const std::filesystem::path& home) {
  orvex_engine::Engine engine{2};
  orvex_engine::Engine::install(engine);
  orvex_engine::MainQueue queue;
  orvex_native_views::gtk::QueueSource source(queue, g_main_context_default());
  std::filesystem::create_directories(home / "dist");
  std::ofstream(home / "dist" / "typing.html", std::ios::binary) << kPage;
  auto assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(home / "dist");
  auto clock = std::make_shared<orvex_clock::SystemClock>();
  std::shared_ptr<GtkNativeViews> views =
      GtkNativeViews::create(orvex_native_views::gtk::WindowOptions{}, assets, queue, home, clock);
  views->present();
  for (const char* label : {"ours", "bare"}) {
    ViewSpec spec;
    spec.label = label;
    spec.url = "wm://ui/typing.html";
    spec.frame = Rect{0, 0, 600, 400};
    spec.ipc = false;
    if (!views->add_child(spec)) std::abort();
    loop_until([&] {
      const char* title = webkit_web_view_get_title(views->view_for(label));
      return title != nullptr && std::string(title) == "ready";
    });
  }
  WebKitWebView* ours_view = views->view_for("ours");
  WebKitWebView* bare_view = views->view_for("bare");
  const std::string text = text_to_type();
  const std::string script = orvex_computer_use::input::light::type_js(text);
  const std::string bare_script = "(() => { document.activeElement.value = " +
                                  orvex_computer_use::input::page_scripts::json_text(std::string_view(text)) +
                                  "; return true; })()";
  const std::string empty = "document.activeElement.value = ''; true";

  std::vector<double> ours_times;
  std::vector<double> bare_times;
  bool failed = false;
  auto ours = [&] {
    std::atomic<bool> done{false};
    bool ok = false;
    const auto start = Clock::now();
    orvex_engine::spawn(engine, typed_from_worker(views, script, done, ok));
    loop_until([&] { return done.load(); });
    ours_times.push_back(seconds_since(start));
    failed = failed || !ok;
  };
  auto bare = [&] {
    const auto start = Clock::now();
    const bool ok = bare_eval(bare_view, bare_script);
    bare_times.push_back(seconds_since(start));
    failed = failed || !ok;
  };
  // Both text areas hold the whole text, then start empty again.
  auto each = [&] {
    for (WebKitWebView* view : {ours_view, bare_view}) {
      failed = failed || !bare_eval(view, "if (document.activeElement.value.length !== " + std::to_string(kChars) +
                                              ") throw new Error('not typed'); true");
      failed = failed || !bare_eval(view, empty);
    }
  };
  orvex_bench::alternating(state, ours, bare, each);
  report(state, "ours_", ours_times);
  report(state, "bare_", bare_times);
  report_ratio(state, ours_times, bare_times);
  if (failed) orvex_bench::fail(state, "a text was not typed");
  views.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-light-keys-home", [](const std::filesystem::path& folder) {
    benchmark::RegisterBenchmark("BM_TypeTenThousandCharacters",
                                 [folder](benchmark::State& state) { BM_TypeTenThousandCharacters(state, folder); })
        ->Iterations(kIterations)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
  });
}
