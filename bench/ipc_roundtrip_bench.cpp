// The round trip of a page's IPC call, timed inside the page with performance.now(): 2000
// sequential `wm_call`s of "system.ping", then 2000 with 8 in flight, through the real layer
// (GtkNativeViews' transport), the real IPC guard with `page_call::wm_call` registered and a real
// core in a temporary profile. In the same run, on the same view and page:
//   - the bare transport: the layer's handler answering at once, without the guard or the core;
//   - "system.ping" over the command port's WebSocket to the same core, from a client in process.
// Goals: ours p95 <= 2 ms; ours <= 2x the bare transport. The ratio to the WebSocket path is
// reported beside them. Counters: <arm>_p50_ms, <arm>_p95_ms (in 1 ms steps, see the page),
// <arm>_per_call_ms (the run's time over its calls), to_bare and to_ws (ours over each, per call).
//
// Needs an X server: run under cmake/xvfb-test.sh (or xvfb-run -a -s "-screen 0 1920x1200x24").
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/queue_source.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/page_call.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/shell/ipc/guard.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/shell/server/server.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/fs/file.h"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using orvex_bench::gtk::Clock;
using orvex_bench::gtk::report;
using orvex_native_views::gtk::GtkNativeViews;

constexpr std::string_view kBench = "ipc round-trip bench";
constexpr int kCalls = 2000;
constexpr int kInFlight = 8;
// The program's own UI label: the admission table lets it call `wm_call`.
constexpr const char* kLabel = "host-ui";
constexpr const char* kPageName = "ipc_bench.html";
constexpr const char* kPageUrl = "wm://ui/ipc_bench.html";
constexpr std::string_view kWsToken = "bench-token-0123456789abcdefghij";

// The test page: `window.benchRun(n, lanes)` makes n calls of `wm_call` "system.ping", `lanes` of
// them in flight at once, and answers each call's milliseconds, the whole run's milliseconds and
// the first answer's JSON. WebKit coarsens performance.now() to whole milliseconds, so the
// percentiles come in 1 ms steps; the whole run over n gives the mean time per call finely.
constexpr std::string_view kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>ipc bench</title>
<script>
window.benchRun = async function (n, lanes) {
  const times = [];
  let first = null;
  let next = 0;
  async function lane() {
    while (next < n) {
      next++;
      const start = performance.now();
      const answer = await window.__orvexIpc.invoke("wm_call", {cmd: "system.ping", args: {}});
      times.push(performance.now() - start);
      if (first === null) first = JSON.stringify(answer);
    }
  }
  const running = [];
  const began = performance.now();
  for (let i = 0; i < lanes; i++) running.push(lane());
  await Promise.all(running);
  return {times: times, total: performance.now() - began, first: first};
};
</script></head><body></body></html>)";

std::set<WebKitWebView*> g_finished;

gboolean on_any_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count >= 2 && g_value_get_enum(&values[1]) == WEBKIT_LOAD_FINISHED) {
    g_finished.insert(WEBKIT_WEB_VIEW(g_value_get_object(&values[0])));
  }
  return TRUE;
}

template <class Done>
void loop_until(Done done) {
  orvex_bench::gtk::loop_until(std::move(done), kBench);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), why.c_str());
  std::abort();
}

// The layer with one view of the test page, the guard over a real core as its handler (or, while
// `bare` is set, an answer at once), and the command port serving the same core.
struct World {
  orvex_desktop::api::testing::TempProfile profile{"orvex-ipc-roundtrip"};
  orvex_engine::Engine engine{4};
  orvex_engine::MainQueue queue;
  std::optional<orvex_native_views::gtk::QueueSource> source;
  std::shared_ptr<const orvex_desktop::run_context::Assets> assets;
  std::shared_ptr<orvex_desktop::api::Core> core;
  std::shared_ptr<orvex_desktop::ipc_guard::Guard> guard;
  std::shared_ptr<GtkNativeViews> views;
  std::shared_ptr<std::atomic<bool>> bare = std::make_shared<std::atomic<bool>>(false);
  std::optional<orvex_desktop::ws::Listener> listener;
  orvex_engine::JoinHandle<void> accepting;

  World() {
    orvex_engine::Engine::install(engine);
    source.emplace(queue, g_main_context_default());
    const std::filesystem::path home = profile.dir.path();
    const std::filesystem::path frontend = home / "frontend";
    std::filesystem::create_directories(frontend);
    if (!orvex_fs::write_file_atomic(frontend / kPageName, kPage)) fail("the test page could not be written");
    assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(frontend);

    core = orvex_desktop::api::Core::new_arc();
    guard = std::make_shared<orvex_desktop::ipc_guard::Guard>(core->trace_log(), orvex_desktop::ipc_guard::Hooks{});
    if (auto registered = guard->register_body("wm_call", orvex_desktop::page_call::wm_call(core, nullptr));
        !registered) {
      fail("wm_call could not be registered: " + registered.error());
    }

    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_any_load_changed,
                               nullptr, nullptr);
    orvex_native_views::gtk::WindowOptions options;
    views = GtkNativeViews::create(options, assets, queue, home, std::make_shared<orvex_clock::SystemClock>());
    orvex_native_views::InvokeHandler through_guard = orvex_desktop::ipc_guard::Guard::handler(guard);
    views->set_invoke_handler([bare = bare, through_guard](orvex_native_views::Invocation& invocation) {
      if (!bare->load()) return through_guard(invocation);
      invocation.answer(std::string(R"({"pong":true})"));
      return true;
    });
    views->present();
    loop_until([&] { return gtk_widget_get_mapped(views->main_window()) != FALSE; });

    orvex_native_views::ViewSpec spec;
    spec.label = kLabel;
    spec.url = kPageUrl;
    spec.frame = orvex_native_views::Rect{0, 0, 800, 600};
    g_finished.clear();
    if (auto added = views->add_child(spec); !added) fail("the view could not be added: " + added.error());
    loop_until([&] {
      WebKitWebView* view = views->view_for(kLabel);
      return view != nullptr && g_finished.contains(view);
    });

    auto bound = orvex_desktop::ws::bind(engine, 0);
    if (!bound) fail("the command port could not bind");
    listener.emplace(std::move(*bound));
    accepting = orvex_engine::spawn(engine, orvex_desktop::ws::accept_connections(
                                                *listener, std::string(kWsToken),
                                                orvex_desktop::ws::Env{core, {}, {}}));
  }

  ~World() {
    listener->stop();
    accepting.get();
    views->set_invoke_handler({});
    views->close(kLabel);
    queue.run_pending();
    engine.shutdown();
    views.reset();
    guard.reset();
    core.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    source.reset();
  }
};

World* g_world = nullptr;

struct PageRun {
  std::atomic<bool> done{false};
  std::vector<double> seconds;
  double total = 0;  // the whole run, seconds
  std::string first;
  std::string error;
};

void on_page_run(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<PageRun*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr || value == nullptr) {
    run->error = error != nullptr ? error->message : "no value";
  } else {
    g_autoptr(JSCValue) times = jsc_value_object_get_property(value, "times");
    g_autoptr(JSCValue) length = jsc_value_object_get_property(times, "length");
    const int n = jsc_value_to_int32(length);
    for (int i = 0; i < n; ++i) {
      g_autoptr(JSCValue) ms = jsc_value_object_get_property_at_index(times, static_cast<guint>(i));
      run->seconds.push_back(jsc_value_to_double(ms) / 1e3);
    }
    g_autoptr(JSCValue) total = jsc_value_object_get_property(value, "total");
    run->total = jsc_value_to_double(total) / 1e3;
    g_autoptr(JSCValue) first = jsc_value_object_get_property(value, "first");
    g_autofree char* text = jsc_value_to_string(first);
    run->first = text != nullptr ? text : "";
  }
  run->done.store(true);
}

struct Timings {
  std::vector<double> seconds;  // each call's
  double per_call = 0;          // the whole run's seconds over the calls
};

// Runs the page's timed loop of `calls` calls with `lanes` in flight and answers its timings.
Timings run_in_page(benchmark::State& state, int calls, int lanes) {
  World& world = *g_world;
  PageRun run;
  const std::string body = "return await window.benchRun(" + std::to_string(calls) + ", " + std::to_string(lanes) + ");";
  webkit_web_view_call_async_javascript_function(world.views->view_for(kLabel), body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_page_run, &run);
  loop_until([&] { return run.done.load(); });
  if (!run.error.empty()) orvex_bench::fail(state, ("the page's run failed: " + run.error).c_str());
  else if (run.first != R"({"pong":true})") orvex_bench::fail(state, ("unexpected answer: " + run.first).c_str());
  else if (static_cast<int>(run.seconds.size()) != calls) orvex_bench::fail(state, "the page answered too few timings");
  return Timings{run.seconds, run.total / calls};
}

// "system.ping" over the command port's WebSocket: `calls` requests with `lanes` in flight, each
// timed from writing it to reading its answer.
Timings run_over_websocket(int calls, int lanes) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), g_world->listener->port()));
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/?token=" + std::string(kWsToken));
  ws.text(true);
  std::vector<Clock::time_point> written(static_cast<std::size_t>(lanes));
  int sent = 0;
  const auto send = [&](int slot) {
    const std::string request = R"({"id":")" + std::to_string(slot) + R"(","cmd":"system.ping"})";
    written[static_cast<std::size_t>(slot)] = Clock::now();
    ws.write(asio::buffer(request));
    ++sent;
  };
  for (int k = 0; k < lanes && sent < calls; ++k) send(k);
  std::vector<double> seconds;
  boost::beast::flat_buffer buffer;
  const Clock::time_point began = Clock::now();
  while (static_cast<int>(seconds.size()) < calls) {
    buffer.clear();
    ws.read(buffer);
    const std::string answer(static_cast<const char*>(buffer.data().data()), buffer.size());
    constexpr std::string_view kKey = R"({"id":")";
    if (!answer.starts_with(kKey) || answer.find("pong") == std::string::npos) fail("unexpected answer: " + answer);
    const int slot = std::stoi(answer.substr(kKey.size()));
    seconds.push_back(std::chrono::duration<double>(Clock::now() - written[static_cast<std::size_t>(slot)]).count());
    if (sent < calls) send(slot);
  }
  const double total = std::chrono::duration<double>(Clock::now() - began).count();
  ws.close(websocket::close_code::normal);
  return Timings{seconds, total / calls};
}

// One arm set per benchmark: ours through the guard, the bare transport, the WebSocket path. The
// ratios to the bare transport and the WebSocket path are of the mean time per call (the page's
// percentiles are in whole milliseconds, so a ratio of them would say nothing).
void BM_IpcRoundTrip(benchmark::State& state) {
  const int lanes = static_cast<int>(state.range(0));
  World& world = *g_world;
  Timings ours;
  Timings bare;
  Timings over_ws;
  for (auto _ : state) {
    world.bare->store(false);
    ours = run_in_page(state, kCalls, lanes);
    world.bare->store(true);
    bare = run_in_page(state, kCalls, lanes);
    world.bare->store(false);
    over_ws = run_over_websocket(kCalls, lanes);
  }
  if (ours.seconds.empty() || bare.seconds.empty()) return;
  for (const auto& [prefix, arm] : {std::pair{"ours_", &ours}, std::pair{"bare_", &bare}, std::pair{"ws_", &over_ws}}) {
    report(state, prefix, arm->seconds);
    state.counters[std::string(prefix) + "per_call_ms"] = arm->per_call * 1e3;
  }
  state.counters["to_bare"] = ours.per_call / bare.per_call;
  state.counters["to_ws"] = ours.per_call / over_ws.per_call;
}
BENCHMARK(BM_IpcRoundTrip)->Arg(1)->Arg(kInFlight)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-ipc-roundtrip-home", [](const std::filesystem::path&) {
    World world;
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
