// The GTK native view layer beside bare WebKitGTK doing the same work, in one run under an X
// display (xvfb-run -a -s "-screen 0 1920x1200x24", NO_AT_BRIDGE=1):
//   - add_child, called from an engine worker, until the page's load has finished, beside a bare
//     `WebKitWebView` in a `GtkOffscreenWindow` of its own web context, with the same user agent
//     and size, loading the same page until "load-changed" says FINISHED (goal: at most 50 ms,
//     at most 1.2 times bare); each side then destroys its view, inside the timed part of the ratio
//     (the p50/p95 counters leave it out);
//   - evaluation with a gesture (the public call) from an engine task, beside the same script
//     evaluated with `webkit_web_view_evaluate_javascript` on a bare view (goal: p95 at most 2 ms,
//     at most 1.3 times bare);
//   - evaluation without a gesture, through the web-process extension (goal: p95 at most 3 ms);
//   - a main queue post from an engine worker until the job runs on the GTK main loop (goal: p95
//     at most 0.2 ms);
//   - restacking 40 views in a rotated order, stacking check included (goal: at most 2 ms).
//
// Pages: the test frontend (libs/testing/frontend) served by the "wm" scheme through a
// `DirectoryAssets`; the bare context gets the same scheme handler registered
// (`register_schemes`), so both load "wm://ui/index.html" with the same bytes. The web data of both
// contexts lives under a temporary HOME.
//
// Counters: "ratio" is ours over bare from `paired_ratio` (both sides in each iteration, the whole
// timed step); "ours_"/"bare_" p50 and p95 are per-iteration times seen from the main thread;
// "call_" is add_child itself and "inner_" the evaluation as the calling engine task sees it (both
// without the bench's own hops from the main thread to the worker and back); "bare_idle_" is
// GLib's `g_idle_add` from a worker beside the main queue post.
//
// The bench's main thread is the GTK thread. It runs the main context, with the main queue drained
// by a GLib source as in the windowed shell, until the measured work is done; that loop is the same
// on both sides of a ratio. Work on our side starts on the engine, as the program's callers do.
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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/queue_source.h"
#include "desktop/native-views/gtk/ui_scheme.h"
#include "desktop/native-views/safari_agent.h"
#include "desktop/shell/run_context/assets.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace {

using orvex_native_views::EvalAnswer;
using orvex_native_views::Gesture;
using orvex_native_views::Rect;
using orvex_native_views::ViewSpec;
using orvex_native_views::gtk::GtkNativeViews;
using Clock = std::chrono::steady_clock;
using orvex_bench::gtk::percentile;
using orvex_bench::gtk::report;
using orvex_bench::gtk::seconds_since;

template <class Done>
void loop_until(Done done) {
  orvex_bench::gtk::loop_until(std::move(done), "native views bench");
}

constexpr const char* kPage = "wm://ui/index.html";
constexpr const char* kScript = "document.title";
constexpr const char* kAnswer = "\"Orvex test page\"";
constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kRestacked = 40;


// Sets a flag from any thread and wakes the main context to see it.
void set_and_wake(std::atomic<bool>& flag) {
  flag.store(true);
  g_main_context_wakeup(nullptr);
}

// The views whose main-frame load finished since the last `clear`, seen through an emission hook
// on every web view's "load-changed", so our layer's views and the bare ones are watched alike.
std::set<WebKitWebView*> g_finished;

gboolean on_any_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count >= 2 && g_value_get_enum(&values[1]) == WEBKIT_LOAD_FINISHED) {
    g_finished.insert(WEBKIT_WEB_VIEW(g_value_get_object(&values[0])));
  }
  return TRUE;
}

// Everything the benches share: the layer with its main window, a bare web context beside it and
// the engine. Made once, on the main thread, after GTK is initialised.
struct World {
  std::filesystem::path home;
  orvex_engine::Engine engine{2};
  orvex_engine::MainQueue queue;
  // The main queue drained by the GTK main loop, as the windowed shell does it.
  std::optional<orvex_native_views::gtk::QueueSource> source;
  std::shared_ptr<const orvex_desktop::run_context::Assets> assets =
      std::make_shared<orvex_desktop::run_context::DirectoryAssets>(ORVEX_TEST_FRONTEND);
  std::shared_ptr<GtkNativeViews> views;
  WebKitWebContext* bare_context = nullptr;
  int next = 0;

  explicit World(std::filesystem::path h) : home(std::move(h)) {
    orvex_engine::Engine::install(engine);
    source.emplace(queue, g_main_context_default());

    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_any_load_changed,
                               nullptr, nullptr);

    orvex_native_views::gtk::WindowOptions options;
    views = GtkNativeViews::create(options, assets, queue, home, std::make_shared<orvex_clock::SystemClock>());
    views->present();
    loop_until([&] { return gtk_widget_get_mapped(views->main_window()) != FALSE; });

    // The bare side: a context of its own with its data beside ours, answering the same scheme.
    bare_context = orvex_bench::gtk::bare_context(home, assets);
  }

  ~World() {
    views.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(bare_context);
    source.reset();
  }

  std::string fresh_label(const char* prefix) { return std::string(prefix) + std::to_string(next++); }

  ViewSpec spec(std::string label, std::string url) const {
    ViewSpec s;
    s.label = std::move(label);
    s.url = std::move(url);
    s.frame = Rect{0, 0, kWidth, kHeight};
    return s;
  }

  // A bare view in an offscreen window of its own, with our user agent and size; not yet loading.
  struct Bare {
    GtkWidget* offscreen = nullptr;
    WebKitWebView* view = nullptr;
  };
  Bare bare_view() const {
    Bare bare;
    bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bare_context, nullptr));
    webkit_settings_set_user_agent(webkit_web_view_get_settings(bare.view),
                                   orvex_native_views::safari_agent_adapter::user_agent().c_str());
    bare.offscreen = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(bare.offscreen), GTK_WIDGET(bare.view));
    gtk_widget_set_size_request(GTK_WIDGET(bare.view), kWidth, kHeight);
    gtk_window_resize(GTK_WINDOW(bare.offscreen), kWidth, kHeight);
    gtk_widget_show_all(bare.offscreen);
    return bare;
  }

  // Adds one of our views from the main thread and waits for its page.
  void add_loaded(const std::string& label, const std::string& url) {
    g_finished.clear();
    if (!views->add_child(spec(label, url))) std::abort();
    loop_until([&] {
      WebKitWebView* view = views->view_for(label);
      return view != nullptr && g_finished.contains(view);
    });
  }

  // A bare view loaded with `url`.
  Bare bare_loaded(const char* url) {
    g_finished.clear();
    Bare bare = bare_view();
    webkit_web_view_load_uri(bare.view, url);
    loop_until([&] { return g_finished.contains(bare.view); });
    return bare;
  }
};

World* g_world = nullptr;

// Each records how long the call took inside the worker (`took`), which leaves out the hops
// from the main thread to the worker and back that the bench itself adds.
orvex_engine::Task<void> add_from_worker(std::shared_ptr<GtkNativeViews> views, ViewSpec spec,
                                         std::atomic<bool>& added, bool& ok, double& took) {
  const auto start = Clock::now();
  ok = views->add_child(spec).has_value();
  took = seconds_since(start);
  set_and_wake(added);
  co_return;
}

orvex_engine::Task<void> evaluate_from_worker(std::shared_ptr<GtkNativeViews> views, std::string label,
                                              Gesture gesture, std::atomic<bool>& done, EvalAnswer& answer,
                                              double& took) {
  std::string script = kScript;
  std::optional<std::string> page_world;
  const auto start = Clock::now();
  answer = co_await views->evaluate(std::move(label), std::move(script), std::move(page_world), gesture);
  took = seconds_since(start);
  set_and_wake(done);
}

// The answer in one line, for checking it once.
std::string describe(const EvalAnswer& answer) {
  if (!answer) return "none";
  if (*answer) return orvex_json::to_string(**answer);
  return "error " + answer->error().code + ": " + answer->error().message;
}

// ---- add_child until load finished ----

void BM_AddChildUntilLoaded(benchmark::State& state) {
  World& world = *g_world;
  std::vector<double> ours_times;
  std::vector<double> bare_times;
  std::vector<double> call_times;  // add_child itself, in the worker
  auto ours = [&] {
    const std::string label = world.fresh_label("add-");
    std::atomic<bool> added{false};
    bool ok = false;
    double took = 0;
    g_finished.clear();
    const auto start = Clock::now();
    orvex_engine::spawn(world.engine, add_from_worker(world.views, world.spec(label, kPage), added, ok, took));
    loop_until([&] {
      if (!added.load()) return false;
      WebKitWebView* view = world.views->view_for(label);
      return view != nullptr && g_finished.contains(view);
    });
    ours_times.push_back(seconds_since(start));
    call_times.push_back(took);
    if (!ok) orvex_bench::fail(state, "add_child failed");
    world.views->close(label);
    world.queue.run_pending();
  };
  auto bare = [&] {
    g_finished.clear();
    const auto start = Clock::now();
    World::Bare view = world.bare_view();
    webkit_web_view_load_uri(view.view, kPage);
    loop_until([&] { return g_finished.contains(view.view); });
    bare_times.push_back(seconds_since(start));
    gtk_widget_destroy(view.offscreen);
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
  report(state, "ours_", ours_times);
  report(state, "bare_", bare_times);
  report(state, "call_", call_times);
}
BENCHMARK(BM_AddChildUntilLoaded)->Iterations(40)->Unit(benchmark::kMillisecond);

// ---- evaluation with a gesture, beside the bare public call ----

struct BareEval {
  std::atomic<bool>* done;
  std::string* text;
};

void on_bare_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* eval = static_cast<BareEval*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error == nullptr && value != nullptr) {
    g_autofree char* json = jsc_value_to_json(value, 0);
    *eval->text = json != nullptr ? json : "";
  }
  eval->done->store(true);
}

void BM_EvaluateWithGesture(benchmark::State& state) {
  World& world = *g_world;
  const std::string label = world.fresh_label("eval-");
  world.add_loaded(label, kPage);
  World::Bare bare_view = world.bare_loaded(kPage);

  std::vector<double> ours_times;
  std::vector<double> bare_times;
  std::vector<double> inner_times;  // the evaluation inside the worker
  std::string ours_seen;
  std::string bare_seen;
  auto ours = [&] {
    std::atomic<bool> done{false};
    EvalAnswer answer;
    double took = 0;
    const auto start = Clock::now();
    orvex_engine::spawn(world.engine, evaluate_from_worker(world.views, label, Gesture::With, done, answer, took));
    loop_until([&] { return done.load(); });
    ours_times.push_back(seconds_since(start));
    inner_times.push_back(took);
    if (ours_seen.empty()) ours_seen = describe(answer);
  };
  auto bare = [&] {
    std::atomic<bool> done{false};
    std::string text;
    BareEval eval{&done, &text};
    const auto start = Clock::now();
    webkit_web_view_evaluate_javascript(bare_view.view, kScript, -1, nullptr, nullptr, nullptr, on_bare_evaluated,
                                        &eval);
    loop_until([&] { return done.load(); });
    bare_times.push_back(seconds_since(start));
    if (bare_seen.empty()) bare_seen = text;
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
  if (ours_seen != kAnswer || bare_seen != kAnswer) {
    orvex_bench::fail(state, ("unexpected answers: ours " + ours_seen + ", bare " + bare_seen).c_str());
  }
  report(state, "ours_", ours_times);
  report(state, "bare_", bare_times);
  report(state, "inner_", inner_times);
  world.views->close(label);
  world.queue.run_pending();
  gtk_widget_destroy(bare_view.offscreen);
}
BENCHMARK(BM_EvaluateWithGesture)->Iterations(500)->Unit(benchmark::kMillisecond);

// ---- evaluation without a gesture, through the extension ----

void BM_EvaluateThroughExtension(benchmark::State& state) {
  World& world = *g_world;
  const std::string label = world.fresh_label("quiet-");
  world.add_loaded(label, kPage);
  std::vector<double> times;
  std::vector<double> inner_times;
  std::string seen;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    EvalAnswer answer;
    double took = 0;
    const auto start = Clock::now();
    orvex_engine::spawn(world.engine,
                        evaluate_from_worker(world.views, label, Gesture::Without, done, answer, took));
    loop_until([&] { return done.load(); });
    times.push_back(seconds_since(start));
    inner_times.push_back(took);
    if (seen.empty()) seen = describe(answer);
  }
  if (seen != kAnswer) orvex_bench::fail(state, ("unexpected answer: " + seen).c_str());
  report(state, "", times);
  report(state, "inner_", inner_times);
  world.views->close(label);
  world.queue.run_pending();
}
BENCHMARK(BM_EvaluateThroughExtension)->Iterations(500)->Unit(benchmark::kMillisecond);

// ---- a main queue post from a worker until it runs on the loop ----

orvex_engine::Task<void> post_from_worker(orvex_engine::MainQueue& queue, Clock::time_point& posted,
                                          Clock::time_point& ran, std::atomic<bool>& done) {
  // Long enough for the main thread to be asleep in the loop's poll, as it is when idle.
  co_await orvex_engine::sleep_for(std::chrono::microseconds(300));
  posted = Clock::now();
  queue.post([&ran, &done] {
    ran = Clock::now();
    done.store(true);
  });
}

// The bare peer: GLib's own way to hand work to the main loop from another thread.
struct IdleMark {
  Clock::time_point* ran;
  std::atomic<bool>* done;
};

gboolean on_idle_mark(gpointer data) {
  auto* mark = static_cast<IdleMark*>(data);
  *mark->ran = Clock::now();
  mark->done->store(true);
  return G_SOURCE_REMOVE;
}

orvex_engine::Task<void> idle_from_worker(Clock::time_point& posted, Clock::time_point& ran,
                                          std::atomic<bool>& done, IdleMark& mark) {
  co_await orvex_engine::sleep_for(std::chrono::microseconds(300));
  mark = IdleMark{&ran, &done};
  posted = Clock::now();
  g_idle_add_full(G_PRIORITY_DEFAULT, on_idle_mark, &mark, nullptr);
}

void BM_MainQueuePost(benchmark::State& state) {
  World& world = *g_world;
  std::vector<double> times;
  std::vector<double> bare_times;
  for (auto _ : state) {
    for (const bool bare : {false, true}) {
      Clock::time_point posted;
      Clock::time_point ran;
      std::atomic<bool> done{false};
      IdleMark mark{};
      if (bare) {
        orvex_engine::spawn(world.engine, idle_from_worker(posted, ran, done, mark));
      } else {
        orvex_engine::spawn(world.engine, post_from_worker(world.queue, posted, ran, done));
      }
      loop_until([&] { return done.load(); });
      (bare ? bare_times : times).push_back(std::chrono::duration<double>(ran - posted).count());
    }
  }
  report(state, "", times);
  report(state, "bare_idle_", bare_times);
}
BENCHMARK(BM_MainQueuePost)->Iterations(1000)->Unit(benchmark::kMillisecond);

// ---- restack of 40 views ----

orvex_engine::Task<std::vector<orvex_native_views::NativeView>> probe(std::shared_ptr<GtkNativeViews> views,
                                                                      std::vector<std::string> labels,
                                                                      std::atomic<bool>& done) {
  std::vector<orvex_native_views::NativeView> seen = co_await views->native_views(std::move(labels));
  set_and_wake(done);
  co_return seen;
}

void BM_Restack40(benchmark::State& state) {
  World& world = *g_world;
  std::vector<std::string> labels;
  for (int i = 0; i < kRestacked; ++i) {
    labels.push_back(world.fresh_label("stack-"));
    world.add_loaded(labels.back(), "about:blank");
  }
  std::vector<double> times;
  for (auto _ : state) {
    std::rotate(labels.begin(), labels.begin() + 1, labels.end());
    const auto start = Clock::now();
    world.views->restack(labels);
    world.queue.run_pending();
    times.push_back(seconds_since(start));
  }
  // The last order is the one the layer holds.
  std::atomic<bool> done{false};
  auto handle = orvex_engine::spawn(world.engine, probe(world.views, labels, done));
  loop_until([&] { return done.load(); });
  std::vector<orvex_native_views::NativeView> seen = handle.get();
  bool in_order = seen.size() == labels.size();
  for (std::size_t i = 0; in_order && i < seen.size(); ++i) in_order = seen[i].label == labels[i];
  if (!in_order) orvex_bench::fail(state, "the views do not stand in the restacked order");
  report(state, "", times);
  for (const std::string& label : labels) world.views->close(label);
  world.queue.run_pending();
}
BENCHMARK(BM_Restack40)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-native-views-home", [](const std::filesystem::path& home) {
    World world(home);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
