// `system.diagnose` in deep mode over the command port of the real windowed program: openbox on
// the X display, `orvex-desktop` (a temporary HOME, port 0, the test frontend as its UI), eight
// browser windows on nginx pages, an idle main thread, and one WebSocket client sending one
// request at a time. Each diagnosis waits until every page has answered its probe once first.
//
//   cmake/xvfb-test.sh bench_diagnose
//
// Counters (milliseconds at the client): diagnose_p50_ms, diagnose_p95_ms, diagnose_p99_ms, the
// same for ping, and pages_share_p50 (the share of a diagnosis that its page probes took, by the
// probes' own `ms`). Goal: diagnose_p50_ms <= 1000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/program_port.h"
#include "libs/testing/nginx.h"
#include "libs/testing/window_manager.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program"
#endif
#ifndef ORVEX_TEST_FRONTEND
#error "ORVEX_TEST_FRONTEND must name the test frontend folder"
#endif

namespace {

namespace pp = orvex_bench::program_port;

constexpr int kWindows = 8;

// The probes' own milliseconds over the browser windows, summed; -1 while a page has not answered.
double page_ms(const orvex_json::Value& answer) {
  const orvex_json::Value* result = answer.find("result");
  const orvex_json::Value* core = result != nullptr ? result->find("core") : nullptr;
  const orvex_json::Value* windows = core != nullptr ? core->find("windows") : nullptr;
  if (windows == nullptr || !windows->is_array()) return -1;
  double sum = 0;
  int pages = 0;
  for (const orvex_json::Value& window : windows->as_array()) {
    // The first-run guide has no content page.
    const std::string* kind = window.string_at("kind");
    if (kind == nullptr || *kind != "browser") continue;
    ++pages;
    const orvex_json::Value* page = window.find("page");
    const orvex_json::Value* ok = page != nullptr ? page->find("ok") : nullptr;
    const orvex_json::Value* state = page != nullptr ? page->find("state") : nullptr;
    if (ok == nullptr || !ok->is_bool() || !ok->as_bool() || state == nullptr || !state->is_object()) return -1;
    sum += page->find("ms")->to_f64().value_or(0);
  }
  return pages == kWindows ? sum : -1;
}

void BM_DiagnoseDeepEightWindows(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) orvex_bench::fail(state, "no X display: run under cmake/xvfb-test.sh");
  orvex_testing::WindowManager wm;
  orvex_testing::Nginx nginx;
  pp::Program program("orvex-bench-diagnose");
  const auto port = program.port();
  if (!port) orvex_bench::fail(state, "the program wrote no endpoint file");
  pp::Client client(*port);
  for (int i = 0; i < kWindows; ++i) {
    const std::string page = "page" + std::to_string(i) + ".html";
    orvex_testing::write_file(nginx.root() / page, "<!doctype html><title>page " + std::to_string(i) + "</title><p>x");
    if (!client.open_browser(nginx.url("/" + page))) orvex_bench::fail(state, "a browser window did not open");
  }
  const auto until = pp::Clock::now() + pp::kStartLimit;
  while (page_ms(client.call("system.diagnose", "{}").first) < 0) {
    if (pp::Clock::now() > until) orvex_bench::fail(state, "the pages never all answered the probe");
  }
  pp::Arm ping;
  pp::Arm diagnose;
  std::vector<double> shares;
  for (auto _ : state) {
    if (!ping.time(client, "system.ping", "{}")) orvex_bench::fail(state, "system.ping failed");
    const auto [answer, took] = client.call("system.diagnose", "{}");
    if (!pp::Client::succeeded(answer)) orvex_bench::fail(state, "system.diagnose failed");
    diagnose.ms.push_back(took.count());
    const double pages = page_ms(answer);
    if (pages >= 0) shares.push_back(pages / took.count());
  }
  const double ping_p50 = ping.p50();
  ping.set(state, "ping", 0);
  diagnose.set(state, "diagnose", ping_p50);
  std::sort(shares.begin(), shares.end());
  if (!shares.empty()) state.counters["pages_share_p50"] = shares[shares.size() / 2];
}
BENCHMARK(BM_DiagnoseDeepEightWindows)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
