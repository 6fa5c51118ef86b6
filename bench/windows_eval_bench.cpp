// The window manager's script evaluations in a browser window's page on the real GTK layer
// (GtkNativeViews with its GtkMainWindow, WebKitGTK views), with 20 browser windows at
// "about:blank" open throughout, in one run under an X display
// (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-x/bin/bench_windows_eval):
//   - the awaited evaluation `eval_js_value` in the content web view of a browser window opened
//     through the registry, called from an engine task, beside the same script evaluated with
//     `webkit_web_view_evaluate_javascript` on a bare WebKitGTK view at "about:blank" (goal: p95 at
//     most 3 ms, at most 1.3 times the bare p95);
//   - the quiet evaluation `quiet_eval::browser` (window id to content view, then the evaluation
//     without a gesture through the web-process extension) on the same window, called from an engine
//     task, beside the same round trip without the window manager: the extension's eval message
//     with the same script sent straight from a bare view at "about:blank" on the layer's own web
//     context (so the same extension answers it) with `webkit_web_view_send_message_to_page`, its
//     reply awaited (goal: p95 at most 4 ms, at most 1.3 times the bare p95).
// Every arm runs the script "document.title"; the window manager's arms wrap it in the evaluation
// envelope, as they do for every caller.
//
// Four more arms tell where ours' extra time goes: the bare call with the text the layer hands
// WebKit (the script inside the evaluation envelope, `webkit_eval::evaluation_text`); the same
// call from the main thread straight on the measured window's own content view (no layer, no
// window manager, but that window's page and web process); the layer's thread round trip without
// WebKit: an engine task posts a step on the layer's main queue that answers at once on a
// one-shot, awaited with the evaluation's deadline on the layer's clock (the system clock here),
// as the layer's evaluation waits for its page; and one turn of the main context woken with
// nothing to do. Each of the six arms first runs kWarmup times untimed; then every iteration runs
// each arm once, the order turning by one arm per iteration, so that the machine's load falls on
// all alike (bench/paired.h's `paired_ratio` times two arms only).
//
// Counters, in milliseconds: "ours_" from the bench's spawn of the task on the main thread until
// the main thread saw it end (the hops to a worker and back included); "inner_" the call as the
// engine task awaits it (no bench hops: what a command's caller waits); "bare_" the bare call until
// its callback ran on the main thread. "ratio" the sum of ours over the sum of bare (the whole
// step of each), "ratio_p95" ours' p95 over bare's, "inner_ratio_p95" inner's p95 over bare's;
// "enveloped_" the bare call with the envelope, "direct_" that call on the window's content view,
// "hop_" the round trip without WebKit as its engine task awaits it, "hop_there_" its part until
// the step ran on the main thread, "hop_back_" the rest (the answer until the task ran again);
// "turn_" the main context's turn. Google Benchmark's own time column is one iteration of all six
// arms.
//
// The set-up is windows_life_bench's (bench/windows_gtk_host.h): libs/testing's `FakeHost` with a
// real registry on the system clock, the real layer and main window handed to its `NativeShell`,
// the registry's main queue drained by the layer's GLib source. The bench's main thread is the GTK
// thread and runs the main context until each step ends.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/windows_gtk_host.h"
#include "desktop/native-views/gtk/eval.h"
#include "desktop/native-views/safari_agent.h"
#include "desktop/native-views/webkit_eval.h"
#include "desktop/windows/api.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/script_eval.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/write.h"

namespace {

namespace win = orvex_windows::windows;
using orvex_bench::gtk::percentile;
using orvex_bench::gtk::report;
using orvex_bench::gtk::seconds_since;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_host::host::Host;
using orvex_json::Value;
using orvex_wm_types::error::Result;
using World = orvex_bench::windows_gtk::World;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "windows eval bench";
constexpr const char* kScript = "document.title";
constexpr const char* kPage = "about:blank";
constexpr int kWarmup = 30;
constexpr int kIterations = 500;

World* g_world = nullptr;

template <class Done>
void loop_until(Done done) {
  orvex_bench::windows_gtk::loop_until(std::move(done), kBench);
}

// The answer in one line, for checking it once.
std::string describe(const Result<Value>& answer) {
  if (answer) return orvex_json::to_string(*answer);
  return "error " + answer.error().code + ": " + answer.error().message;
}

// The first of the 20 windows, its content page settled at "about:blank".
struct Measured {
  std::string id;
  std::string label;
};

Measured settled_window(World& world) {
  Measured measured{world.open_ids.front(), win::content_label(world.open_ids.front())};
  orvex_bench::windows_gtk::spin_until(
      [&] {
        WebKitWebView* view = world.views->view_for(measured.label);
        if (view == nullptr || webkit_web_view_is_loading(view) != FALSE) return false;
        const char* uri = webkit_web_view_get_uri(view);
        return uri != nullptr && std::string_view(uri) == kPage;
      },
      kBench);
  return measured;
}

// A bare view on `context` in an offscreen window of its own, with our user agent and the window's
// size, loaded with "about:blank".
World::Bare bare_on(WebKitWebContext* context) {
  World::Bare bare;
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  webkit_settings_set_user_agent(webkit_web_view_get_settings(bare.view),
                                 orvex_native_views::safari_agent_adapter::user_agent().c_str());
  bare.offscreen = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(bare.offscreen), GTK_WIDGET(bare.view));
  const int width = static_cast<int>(orvex_bench::windows_gtk::kWidth);
  const int height = static_cast<int>(orvex_bench::windows_gtk::kHeight);
  gtk_widget_set_size_request(GTK_WIDGET(bare.view), width, height);
  gtk_window_resize(GTK_WINDOW(bare.offscreen), width, height);
  gtk_widget_show_all(bare.offscreen);
  webkit_web_view_load_uri(bare.view, kPage);
  return bare;
}

void wait_loaded(const World::Bare& bare) {
  orvex_bench::windows_gtk::spin_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(bare.view);
        return webkit_web_view_is_loading(bare.view) == FALSE && uri != nullptr && std::string_view(uri) == kPage;
      },
      kBench);
}

// What one run of our side leaves for the main thread to read.
struct Ran {
  std::atomic<bool> done{false};
  Result<Value> answer;
  double took = 0;   // the awaited call inside the engine task
  double there = 0;  // the round trip without WebKit: until its step ran on the main thread
};

orvex_engine::Task<void> awaited_eval(std::shared_ptr<Host> host, std::string label, Ran& ran) {
  std::shared_ptr<orvex_native_views::NativeViews> views = orvex_windows::api::views(*host);
  std::string script = kScript;
  const auto start = Clock::now();
  ran.answer = co_await win::eval_js_value(std::move(views), std::move(label), std::move(script));
  ran.took = seconds_since(start);
  set_and_wake(ran.done);
}

orvex_engine::Task<void> quiet_browser_eval(std::shared_ptr<Host> host, std::string id, Ran& ran) {
  std::string script = kScript;
  const auto start = Clock::now();
  ran.answer = co_await orvex_windows::quiet_eval::browser(*host, id, std::move(script));
  ran.took = seconds_since(start);
  set_and_wake(ran.done);
}

// The layer's evaluation without WebKit: the step posted on its main queue answers at once.
orvex_engine::Task<void> round_trip(std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views,
                                    std::shared_ptr<orvex_clock::Clock> clock, Ran& ran) {
  const auto start = Clock::now();
  auto [sender, receiver] = orvex_engine::one_shot<int>();
  auto reply = std::make_shared<orvex_engine::FirstAnswer<int>>(std::move(sender));
  // Written on the main thread before the answer is sent, read after it was taken.
  auto ran_at = std::make_shared<Clock::time_point>();
  std::function<void()> step = [reply, ran_at] {
    *ran_at = Clock::now();
    reply->send(1);
  };
  reply.reset();
  bool answered = false;
  if (views->post(std::move(step))) {
    const std::optional<orvex_clock::SteadyTime> deadline =
        orvex_clock::deadline_after(*clock, orvex_native_views::gtk::eval::kEvalLimit);
    std::expected<int, orvex_engine::OneShotEnd> got = co_await receiver.wait(*clock, deadline);
    answered = got.has_value();
  }
  ran.took = seconds_since(start);
  if (answered) ran.there = orvex_bench::windows_gtk::seconds_between(start, *ran_at);
  if (!answered) ran.answer = std::unexpected(orvex_wm_types::error::ApiError("internal", "no answer"));
  set_and_wake(ran.done);
}

// Both arms of one measure and the four that tell its parts, with their samples; warm-up runs
// are dropped before the timed ones.
struct Arms {
  std::vector<double> ours;
  std::vector<double> inner;
  std::vector<double> bare;
  std::vector<double> enveloped;
  std::vector<double> direct;
  std::vector<double> hop;
  std::vector<double> hop_there;
  std::vector<double> hop_back;
  std::vector<double> turn;
  std::string ours_seen;
  std::optional<std::string> bare_seen;
  std::optional<std::string> enveloped_seen;
  std::optional<std::string> direct_seen;
  bool hop_failed = false;

  void clear() {
    for (std::vector<double>* times : {&ours, &inner, &bare, &enveloped, &direct, &hop, &hop_there, &hop_back, &turn}) {
      times->clear();
    }
  }
};

// The round trip without WebKit, once.
void run_hop(World& world, Arms& arms) {
  Ran ran;
  orvex_engine::spawn(world.engine, round_trip(world.views, world.clock, ran));
  loop_until([&] { return ran.done.load(); });
  arms.hop.push_back(ran.took);
  arms.hop_there.push_back(ran.there);
  arms.hop_back.push_back(ran.took - ran.there);
  if (!ran.answer) arms.hop_failed = true;
}

// One turn of the main context with nothing for it to do but wake up: what each wake of the
// main thread costs it with the 20 windows' views and their sources in the context.
void run_turn(Arms& arms) {
  const auto start = Clock::now();
  g_main_context_wakeup(nullptr);
  g_main_context_iteration(nullptr, FALSE);
  arms.turn.push_back(seconds_since(start));
}

// Spawns `task` on the world's engine and runs the main context until it ended.
template <class MakeTask>
void run_ours(World& world, Arms& arms, MakeTask make_task) {
  Ran ran;
  const auto start = Clock::now();
  orvex_engine::spawn(world.engine, make_task(ran));
  loop_until([&] { return ran.done.load(); });
  arms.ours.push_back(seconds_since(start));
  arms.inner.push_back(ran.took);
  if (arms.ours_seen.empty()) arms.ours_seen = describe(ran.answer);
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (const double value : values) total += value;
  return total;
}

// Warm-up, then the timed iterations, each running every arm once in a turning order; the
// counters as the file's top names them.
void measure(World& world, benchmark::State& state, Arms& arms, std::function<void()> ours,
             std::function<void()> bare, std::function<void()> enveloped, std::function<void()> direct) {
  const std::function<void()> run[] = {std::move(ours), std::move(bare), std::move(enveloped), std::move(direct),
                                       [&] { run_hop(world, arms); }, [&] { run_turn(arms); }};
  constexpr std::size_t kArms = std::size(run);
  for (int i = 0; i < kWarmup; ++i) {
    for (const std::function<void()>& arm : run) arm();
  }
  arms.clear();
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < kArms; ++k) run[(first + k) % kArms]();
    first = (first + 1) % kArms;
  }
  if (!arms.bare.empty()) state.counters["ratio"] = sum(arms.ours) / sum(arms.bare);
  report(state, "ours_", arms.ours);
  report(state, "inner_", arms.inner);
  report(state, "bare_", arms.bare);
  report(state, "enveloped_", arms.enveloped);
  report(state, "direct_", arms.direct);
  report(state, "hop_", arms.hop);
  report(state, "hop_there_", arms.hop_there);
  report(state, "hop_back_", arms.hop_back);
  report(state, "turn_", arms.turn);
  if (arms.hop_failed) orvex_bench::fail(state, "the round trip without WebKit got no answer");
  if (!arms.bare.empty()) {
    const double bare_p95 = percentile(arms.bare, 0.95);
    state.counters["ratio_p95"] = percentile(arms.ours, 0.95) / bare_p95;
    state.counters["inner_ratio_p95"] = percentile(arms.inner, 0.95) / bare_p95;
  }
}

// ---- the awaited evaluation, beside WebKit's public evaluation call ----

// Where a bare request's callback leaves its answer.
struct BareAnswer {
  std::atomic<bool>* done;
  std::optional<std::string>* text;
};

// How a bare arm sends its script to a view; the callback fills the answer.
using SendBare = void (*)(WebKitWebView* view, const std::string& script, BareAnswer& answer);

// The arms beside ours in one run: the plain script and the enveloped one on a bare view, and the
// enveloped one straight on the window's own content view, each sent with `send`.
void measure_with(World& world, benchmark::State& state, Arms& arms, std::function<void()> ours,
                  WebKitWebView* bare_view, WebKitWebView* content, SendBare send) {
  auto bare_with = [&](WebKitWebView* view, const std::string& script, std::vector<double>& times,
                       std::optional<std::string>& seen) {
    std::atomic<bool> done{false};
    std::optional<std::string> text;
    BareAnswer answer{&done, &text};
    const auto start = Clock::now();
    send(view, script, answer);
    loop_until([&] { return done.load(); });
    times.push_back(seconds_since(start));
    if (!seen) seen = text.value_or("none");
  };
  const std::string plain = kScript;
  const std::string wrapped = orvex_native_views::webkit_eval::evaluation_text(kScript);
  auto bare = [&] { bare_with(bare_view, plain, arms.bare, arms.bare_seen); };
  auto enveloped = [&] { bare_with(bare_view, wrapped, arms.enveloped, arms.enveloped_seen); };
  auto direct = [&] { bare_with(content, wrapped, arms.direct, arms.direct_seen); };
  measure(world, state, arms, std::move(ours), bare, enveloped, direct);
}

// Skips the run unless every arm answered what it should.
void check_answers(benchmark::State& state, const Arms& arms, std::string_view ours, std::string_view bare,
                   std::string_view enveloped) {
  if (arms.ours_seen == ours && arms.bare_seen == bare && arms.enveloped_seen == enveloped &&
      arms.direct_seen == arms.enveloped_seen) {
    return;
  }
  orvex_bench::fail(state, ("unexpected answers: ours " + arms.ours_seen + ", bare " + arms.bare_seen.value_or("none") +
                       ", enveloped " + arms.enveloped_seen.value_or("none") + ", direct " +
                       arms.direct_seen.value_or("none"))
                          .c_str());
}

void on_bare_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* eval = static_cast<BareAnswer*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error == nullptr && value != nullptr) {
    g_autofree char* json = jsc_value_to_json(value, 0);
    if (json != nullptr) *eval->text = json;
  }
  eval->done->store(true);
}

void evaluate_bare(WebKitWebView* view, const std::string& script, BareAnswer& answer) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_bare_evaluated, &answer);
}

void BM_EvalJsValue(benchmark::State& state) {
  World& world = *g_world;
  const Measured window = settled_window(world);
  const World::Bare bare_view = world.bare_view(kPage);
  wait_loaded(bare_view);
  Arms arms;
  auto ours = [&] {
    run_ours(world, arms, [&](Ran& ran) { return awaited_eval(world.host, window.label, ran); });
  };
  measure_with(world, state, arms, ours, bare_view.view, world.views->view_for(window.label), evaluate_bare);
  // The envelope's answer is a JSON text held in a string: JSON text of that string.
  check_answers(state, arms, "\"\"", "\"\"", R"("{\"ok\":true,\"value\":\"\"}")");
  gtk_widget_destroy(bare_view.offscreen);
}
BENCHMARK(BM_EvalJsValue)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the quiet evaluation, beside the extension's eval message sent straight ----

void on_bare_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reply = static_cast<BareAnswer*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) message =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  GVariant* parameters = message != nullptr ? webkit_user_message_get_parameters(message) : nullptr;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const char* chars = g_variant_get_string(parameters, &length);
    reply->text->emplace(chars, length);
  }
  reply->done->store(true);
}

// The extension's eval message as the layer sends it: (world name, script as bytes), the page's
// own world named by "".
void send_eval_message(WebKitWebView* view, const std::string& text, BareAnswer& reply) {
  GVariant* script = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  GVariant* parameters = g_variant_new("(s@ay)", "", script);
  WebKitUserMessage* message = webkit_user_message_new(orvex_native_views::gtk::eval::kEvalMessage, parameters);
  webkit_web_view_send_message_to_page(view, message, nullptr, on_bare_reply, &reply);
}

void BM_QuietEvalBrowser(benchmark::State& state) {
  World& world = *g_world;
  const Measured window = settled_window(world);
  const World::Bare bare_view = bare_on(world.views->shared_context());
  wait_loaded(bare_view);
  Arms arms;
  auto ours = [&] {
    run_ours(world, arms, [&](Ran& ran) { return quiet_browser_eval(world.host, window.id, ran); });
  };
  measure_with(world, state, arms, ours, bare_view.view, world.views->view_for(window.label), send_eval_message);
  // The reply's text as it came: the title itself, and the envelope's JSON text.
  check_answers(state, arms, "{\"value\":\"\"}", "", R"({"ok":true,"value":""})");
  gtk_widget_destroy(bare_view.offscreen);
}
BENCHMARK(BM_QuietEvalBrowser)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-windows-eval-home", [](const std::filesystem::path& home) {
    World world(home, kBench);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
