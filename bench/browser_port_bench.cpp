// The agent's tab group read over the command port of the real windowed program: `orvex-desktop` (a
// temporary HOME, port 0, the test frontend as its UI) under openbox, three browser windows with
// 20 tabs in all opened by 20 `browser.tabsCreate` (8, 8 and 4 tabs), and one WebSocket client
// sending one request at a time and timing each from writing it to reading its answer. In one
// run, interleaved: 2000 `browser.tabsContext`, 2000 `tabs.list` (the bare registry read of the
// same tabs) and 2000 `system.ping`, the port's own floor.
//
//   cmake/xvfb-test.sh bench_browser_port
//
// Needs an X server (DISPLAY) and openbox. Counters (milliseconds at the client): context_p50_ms,
// context_p95_ms, context_p99_ms, the same for list and ping, and context_to_2ping_plus_list_p95
// (the context's p95 over twice ping's p95 plus the list's p95 beyond ping). Goal: context_p95_ms
// <= 3, and context_to_2ping_plus_list_p95 <= 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "bench/fail.h"
#include "bench/program_port.h"
#include "libs/testing/window_manager.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program"
#endif
#ifndef ORVEX_TEST_FRONTEND
#error "ORVEX_TEST_FRONTEND must name the test frontend folder"
#endif

namespace {

using orvex_bench::program_port::Arm;
using orvex_bench::program_port::Client;
using orvex_bench::program_port::Program;

constexpr int kCalls = 2000;
constexpr int kTabs = 20;

void BM_TabsContextPort(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    orvex_bench::fail(state, "no X display: run under cmake/xvfb-test.sh");
    return;
  }
  orvex_testing::WindowManager wm;
  Program program("orvex-browser-port");
  const auto port = program.port();
  if (!port) {
    orvex_bench::fail(state, "the program wrote no endpoint file");
    return;
  }
  Client client(*port);
  for (int i = 0; i < kTabs; ++i) {
    if (!Client::succeeded(client.call("browser.tabsCreate", "{}").first)) {
      orvex_bench::fail(state, "browser.tabsCreate failed");
      return;
    }
  }
  Arm context;
  Arm list;
  Arm ping;
  bool failed = false;
  const auto timed = [&](Arm& arm, std::string_view cmd, const std::string& args) {
    if (!arm.time(client, cmd, args)) failed = true;
  };
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      timed(context, "browser.tabsContext", "{}");
      timed(list, "tabs.list", "{}");
      timed(ping, "system.ping", "{}");
    }
  }
  if (failed) orvex_bench::fail(state, "a command failed");
  const double ping_p50 = ping.p50();
  context.set(state, "context", ping_p50);
  list.set(state, "list", ping_p50);
  ping.set(state, "ping", 0);
  const double ping_p95 = state.counters["ping_p95_ms"];
  const double list_beyond_ping = state.counters["list_p95_ms"] - ping_p95;
  state.counters["context_to_2ping_plus_list_p95"] = state.counters["context_p95_ms"] / (2 * ping_p95 + list_beyond_ping);
}
BENCHMARK(BM_TabsContextPort)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
