// Media surfaces through the view adapter on real WebKitGTK, beside bare WebKitGTK doing the least
// of the same work, in one run under an X display:
//   - open → ready: `RealHost::open` of an https page of a local nginx (the fenced, silent view,
//     its content rules, the navigation, the start-page test every 200 ms, the bridge, the surface
//     script and the bridge test), beside a bare hidden web view loading the same page;
//   - post → handler: the bridge's delivery of a package message to the surface script's listener
//     (`ViewSurface::eval`), beside a bare evaluation without a gesture through the web-process
//     extension in a plain view;
//   - one pump tick: the drain evaluation of an empty outbox.
// Run by hand:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_media_surface
// Counters: "ratio" (ours over bare, both sides in each iteration) and "ours_"/"bare_" p50 and p95
// in milliseconds, seen from the main thread, which runs the GTK main context throughout.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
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
#include "desktop/app-host/media_surface/bridge.h"
#include "desktop/app-host/media_surface_view.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/queue_source.h"
#include "desktop/native-views/gtk/trusted_shell.h"
#include "desktop/shell/run_context/assets.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/nginx.h"
#include "libs/testing/test_authority.h"

namespace {

namespace va = orvex_app_host::media_surface::view_adapter;
using orvex_app_host::media_surface::Surface;
using orvex_bench::gtk::Clock;
using orvex_bench::gtk::report;
using orvex_bench::gtk::seconds_since;
using orvex_native_views::gtk::GtkNativeViews;

template <class Done>
void loop_until(Done done) {
  orvex_bench::gtk::loop_until(std::move(done), "media surface bench");
}

void set_and_wake(std::atomic<bool>& flag) {
  flag.store(true);
  g_main_context_wakeup(nullptr);
}

// The bare view's main-frame load has finished.
void on_bare_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer finished) {
  if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(finished) = true;
}

// The layer with its main window and trusted-view shell, an environment whose host hands them to
// the adapter, nginx with the page over TLS and a bare web context that allows the same
// certificate.
struct World {
  std::filesystem::path home;
  orvex_engine::Engine engine{2};
  orvex_engine::MainQueue queue;
  std::optional<orvex_native_views::gtk::QueueSource> source;
  std::shared_ptr<const orvex_desktop::run_context::Assets> assets;
  std::shared_ptr<GtkNativeViews> views;
  std::shared_ptr<orvex_native_views::gtk::GtkTrustedShell> shell;
  std::optional<va::TrustedShellSlot> slot;
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env = orvex_testing::FakeAppHostEnv::make();
  orvex_testing::TestAuthority pki;
  std::optional<orvex_testing::Nginx> nginx;
  WebKitWebContext* bare_context = nullptr;
  va::MediaSurfaceSpec spec;
  int next = 0;

  explicit World(std::filesystem::path h) : home(std::move(h)) {
    orvex_engine::Engine::install(engine);
    source.emplace(queue, g_main_context_default());
    std::filesystem::create_directories(home / "dist");
    std::filesystem::create_directories(home / "pki");
    std::filesystem::create_directories(home / "player");
    assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(home / "dist");
    views = GtkNativeViews::create(orvex_native_views::gtk::WindowOptions{}, assets, queue, home,
                                   std::make_shared<orvex_clock::SystemClock>());
    views->present();
    loop_until([&] { return gtk_widget_get_mapped(views->main_window()) != FALSE; });
    shell = orvex_native_views::gtk::GtkTrustedShell::create(views);
    slot.emplace();
    slot->set(shell);
    env->fake_host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    env->fake_host->put_state<va::TrustedShellSlot>(*slot);

    pki = orvex_testing::TestAuthority::make(home / "pki");
    orvex_testing::Nginx::Options options;
    options.tls = orvex_testing::Nginx::Options::Tls{.certificate = pki.chain, .key = pki.key};
    nginx.emplace(options);
    std::ofstream(nginx->root() / "player.html") << "<!doctype html><html><body>player</body></html>";
    bare_context = orvex_bench::gtk::bare_context(home, assets);
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(pki.certificate.c_str(), nullptr);
    if (certificate == nullptr) std::abort();
    webkit_web_context_allow_tls_certificate_for_host(views->shared_context(), certificate, "127.0.0.1");
    webkit_web_context_allow_tls_certificate_for_host(bare_context, certificate, "127.0.0.1");
    g_object_unref(certificate);

    std::ofstream(home / "player" / "surface.js")
        << "window.__heard = 0; window.orvex.onMessage((m) => { window.__heard = m.n; });";
    spec.start_url = nginx->url("/player.html");
    spec.script = "surface.js";
    spec.hosts = {"127.0.0.1"};
  }

  ~World() {
    slot.reset();
    shell.reset();
    views.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(bare_context);
    source.reset();
  }

  std::shared_ptr<orvex_app_host::media_surface::Host> host() {
    return va::real_host(env, "player", "player@bench", spec, home / "player",
                         va::Seams{.clock = std::make_shared<orvex_clock::SystemClock>()});
  }
};

orvex_engine::Task<void> open_from_worker(std::shared_ptr<orvex_app_host::media_surface::Host> host,
                                          std::string handle, std::shared_ptr<Surface>& opened,
                                          std::atomic<bool>& done) {
  orvex_wm_types::error::Result<std::shared_ptr<Surface>> answer = co_await host->open(std::move(handle));
  if (answer) opened = std::move(*answer);
  set_and_wake(done);
}

orvex_engine::Task<void> eval_from_worker(std::shared_ptr<Surface> surface, std::string script, bool& ok,
                                          std::atomic<bool>& done) {
  Surface::Evaluated answer = co_await surface->eval(std::move(script));
  ok = answer.has_value();
  set_and_wake(done);
}

orvex_engine::Task<void> bare_eval_from_worker(std::shared_ptr<GtkNativeViews> views, std::string label, bool& ok,
                                               std::atomic<bool>& done) {
  std::string script = "1";
  orvex_native_views::EvalAnswer answer =
      co_await views->evaluate(std::move(label), std::move(script), std::nullopt, orvex_native_views::Gesture::Without);
  ok = answer && *answer;
  set_and_wake(done);
}

void BM_OpenToReady(benchmark::State& state, World& world) {
  std::vector<double> ours_times;
  std::vector<double> bare_times;
  bool failed = false;
  auto ours = [&] {
    std::atomic<bool> done{false};
    std::shared_ptr<Surface> opened;
    const auto start = Clock::now();
    orvex_engine::spawn(world.engine, open_from_worker(world.host(), "b" + std::to_string(world.next++), opened, done));
    loop_until([&] { return done.load(); });
    ours_times.push_back(seconds_since(start));
    failed = failed || !opened;
    if (opened) opened->close();
  };
  auto bare = [&] {
    bool finished = false;
    const auto start = Clock::now();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", world.bare_context, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_bare_load_changed), &finished);
    GtkWidget* offscreen = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(offscreen), GTK_WIDGET(view));
    gtk_widget_set_size_request(GTK_WIDGET(view), 1, 1);
    gtk_widget_show_all(offscreen);
    webkit_web_view_load_uri(view, world.spec.start_url.c_str());
    loop_until([&] { return finished; });
    bare_times.push_back(seconds_since(start));
    gtk_widget_destroy(offscreen);
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
  report(state, "ours_", ours_times);
  report(state, "bare_", bare_times);
  if (failed) orvex_bench::fail(state, "a surface did not open");
}

void BM_PostToHandler(benchmark::State& state, World& world) {
  std::atomic<bool> done{false};
  std::shared_ptr<Surface> surface;
  orvex_engine::spawn(world.engine, open_from_worker(world.host(), "post", surface, done));
  loop_until([&] { return done.load(); });
  if (!surface) {
    orvex_bench::fail(state, "the surface did not open");
    return;
  }
  orvex_native_views::ViewSpec plain;
  plain.label = "bare-eval";
  plain.url = "about:blank";
  plain.frame = orvex_native_views::Rect{0, 0, 10, 10};
  plain.ipc = false;
  if (!world.views->add_child(plain)) std::abort();

  // Both sides warm: the plain view's page and web process are up before the first timed step.
  {
    std::atomic<bool> warm{false};
    bool ok = false;
    orvex_engine::spawn(world.engine, bare_eval_from_worker(world.views, "bare-eval", ok, warm));
    loop_until([&] { return warm.load(); });
  }
  std::vector<double> ours_times;
  std::vector<double> bare_times;
  bool failed = false;
  int n = 0;
  auto ours = [&] {
    std::atomic<bool> finished{false};
    bool ok = false;
    const std::string script = orvex_app_host::media_surface::bridge::deliver(R"({"n":)" + std::to_string(++n) + "}");
    const auto start = Clock::now();
    orvex_engine::spawn(world.engine, eval_from_worker(surface, script, ok, finished));
    loop_until([&] { return finished.load(); });
    ours_times.push_back(seconds_since(start));
    failed = failed || !ok;
  };
  auto bare = [&] {
    std::atomic<bool> finished{false};
    bool ok = false;
    const auto start = Clock::now();
    orvex_engine::spawn(world.engine, bare_eval_from_worker(world.views, "bare-eval", ok, finished));
    loop_until([&] { return finished.load(); });
    bare_times.push_back(seconds_since(start));
    failed = failed || !ok;
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
  report(state, "ours_", ours_times);
  report(state, "bare_", bare_times);
  if (failed) orvex_bench::fail(state, "an evaluation failed");
  surface->close();
  world.views->close("bare-eval");
}

// One pump tick with an empty outbox: the drain evaluation the pump makes every 250 ms, timed from
// the worker that asks until its answer is back. The main thread's share of it is at most that.
void BM_PumpTick(benchmark::State& state, World& world) {
  std::atomic<bool> done{false};
  std::shared_ptr<Surface> surface;
  orvex_engine::spawn(world.engine, open_from_worker(world.host(), "tick", surface, done));
  loop_until([&] { return done.load(); });
  if (!surface) {
    orvex_bench::fail(state, "the surface did not open");
    return;
  }
  std::vector<double> times;
  bool failed = false;
  for (auto _ : state) {
    std::atomic<bool> finished{false};
    bool ok = false;
    const auto start = Clock::now();
    orvex_engine::spawn(world.engine,
                        eval_from_worker(surface, std::string(orvex_app_host::media_surface::bridge::kDrain), ok, finished));
    loop_until([&] { return finished.load(); });
    times.push_back(seconds_since(start));
    failed = failed || !ok;
  }
  report(state, "tick_", times);
  if (failed) orvex_bench::fail(state, "a drain failed");
  surface->close();
}

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-media-surface-home", [](const std::filesystem::path& home) {
    World world(home);
    benchmark::RegisterBenchmark("BM_OpenToReady", [&world](benchmark::State& state) { BM_OpenToReady(state, world); })
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PostToHandler",
                                 [&world](benchmark::State& state) { BM_PostToHandler(state, world); })
        ->Iterations(200)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PumpTick", [&world](benchmark::State& state) { BM_PumpTick(state, world); })
        ->Iterations(200)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
  });
}
