// Light input end to end on the real windowed program: `orvex-desktop` (a temporary HOME, port 0,
// the test frontend as its UI) under openbox, one browser window on an nginx page that counts the
// clicks it gets, and one WebSocket client of the command port sending one request at a time and
// timing each from writing it to reading its answer. In one run, interleaved: 2000 `input.click`
// in light mode at the middle of the page, and 2000 `system.ping`, the port's own floor.
//
//   cmake/xvfb-test.sh bench_input_port
//
// Needs an X server (DISPLAY), openbox and nginx. Counters (milliseconds at the client):
// click_p50_ms, click_p95_ms, click_p99_ms, the same for ping, click_to_ping, and
// click_minus_2ping_p99_ms (the click's p99 less twice ping's p99: what the click costs inside the
// program). Goal: click_p99_ms <= 8, and at most the in-process light click (bench_light_pointer)
// plus two pings.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/fail.h"
#include "libs/platform/json/quote.h"
#include "libs/testing/nginx.h"
#include "libs/testing/window_manager.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program"
#endif
#ifndef ORVEX_TEST_FRONTEND
#error "ORVEX_TEST_FRONTEND must name the test frontend folder"
#endif

#include "bench/program_port.h"

namespace {

using orvex_bench::program_port::Arm;
using orvex_bench::program_port::Client;
using orvex_bench::program_port::Clock;
using orvex_bench::program_port::kStartLimit;
using orvex_bench::program_port::Program;

constexpr int kClicks = 2000;

// A page whose title counts the clicks it got.
constexpr std::string_view kPage =
    "<!doctype html><html><head><title>clicks 0</title><style>html,body{margin:0;height:100%}</style></head>"
    "<body><script>let n = 0; document.addEventListener('click', () => { document.title = 'clicks ' + (++n); });"
    "</script></body></html>";

void BM_InputPort(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    orvex_bench::fail(state, "no X display: run under cmake/xvfb-test.sh");
    return;
  }
  orvex_testing::WindowManager wm;
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "clicks.html", std::string(kPage));
  Program program("orvex-input-port");
  const auto port = program.port();
  if (!port) {
    orvex_bench::fail(state, "the program wrote no endpoint file");
    return;
  }
  Client client(*port);
  const std::optional<std::string> id = client.open_browser(nginx.url("/clicks.html"));
  if (!id) {
    orvex_bench::fail(state, "the browser window did not open");
    return;
  }
  const std::string click = R"({"windowId":)" + orvex_json::quoted(*id) + R"(,"x":120,"y":120,"mode":"light"})";
  // The page is up once a click lands.
  bool landed = false;
  for (const Clock::time_point until = Clock::now() + kStartLimit; !landed && Clock::now() < until;) {
    landed = Client::succeeded(client.call("input.click", click).first);
    if (!landed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!landed) {
    orvex_bench::fail(state, "no light click reached the page");
    return;
  }

  Arm clicks;
  Arm ping;
  bool failed = false;
  const auto timed = [&](Arm& arm, std::string_view cmd, const std::string& args) {
    if (!arm.time(client, cmd, args)) failed = true;
  };
  for (auto _ : state) {
    for (int i = 0; i < kClicks; ++i) {
      timed(clicks, "input.click", click);
      timed(ping, "system.ping", "{}");
    }
  }
  if (failed) orvex_bench::fail(state, "a command failed");
  const double ping_p50 = ping.p50();
  clicks.set(state, "click", ping_p50);
  ping.set(state, "ping", 0);
  state.counters["click_minus_2ping_p99_ms"] = state.counters["click_p99_ms"] - 2 * state.counters["ping_p99_ms"];
}
BENCHMARK(BM_InputPort)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
