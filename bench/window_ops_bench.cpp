// Window commands end to end on the real windowed program: `orvex-desktop` (a temporary HOME, port
// 0, the test frontend as its UI) under openbox, eight browser windows on nginx pages, and one
// WebSocket client of its command port sending one request at a time and timing each from writing
// it to reading its answer. In one run, interleaved so the machine's load falls on all alike:
// 2000 `window.focus` cycling through the eight windows, 2000 `window.setRect` (each window moved
// between two rectangles), 500 `window.list` and 2000 `system.ping`, the port's own floor.
//
//   cmake/xvfb-test.sh bench_window_ops
//
// Needs an X server (DISPLAY), openbox and nginx. Counters (milliseconds at the client):
// <arm>_p50_ms, <arm>_p95_ms, <arm>_p99_ms for focus, setRect, list and ping, and <arm>_to_ping,
// the arm's p50 over ping's p50. Goal: focus_p95_ms <= 12.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

constexpr std::size_t kWindows = 8;
constexpr int kFocus = 2000;
constexpr int kSetRect = 2000;
constexpr int kList = 500;
constexpr int kPing = 2000;

void BM_WindowOps(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    orvex_bench::fail(state, "no X display: run under cmake/xvfb-test.sh");
    return;
  }
  orvex_testing::WindowManager wm;
  orvex_testing::Nginx nginx;
  for (std::size_t k = 0; k < kWindows; ++k) {
    orvex_testing::write_file(nginx.root() / ("page" + std::to_string(k) + ".html"),
                              "<!doctype html><title>page " + std::to_string(k) + "</title><p>page " + std::to_string(k));
  }
  Program program("orvex-window-ops");
  const auto port = program.port();
  if (!port) {
    orvex_bench::fail(state, "the program wrote no endpoint file");
    return;
  }
  Client client(*port);

  // The windows open once the windowed shell is up.
  std::vector<std::string> ids;
  while (ids.size() < kWindows) {
    std::optional<std::string> id = client.open_browser(nginx.url("/page" + std::to_string(ids.size()) + ".html"));
    if (!id) break;
    ids.push_back(std::move(*id));
  }
  if (ids.size() < kWindows) {
    orvex_bench::fail(state, "the browser windows did not open");
    return;
  }
  const Clock::time_point until = Clock::now() + kStartLimit;
  // Every page loaded before the clock runs.
  while (Clock::now() < until) {
    std::size_t loaded = 0;
    for (const std::string& line : nginx.access_log()) loaded += line.starts_with("GET /page") ? 1 : 0;
    if (loaded >= kWindows) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  Arm focus;
  Arm set_rect;
  Arm list;
  Arm ping;
  bool failed = false;
  const auto timed = [&](Arm& arm, std::string_view cmd, const std::string& args) {
    if (!arm.time(client, cmd, args)) failed = true;
  };
  for (auto _ : state) {
    for (int i = 0; i < std::max({kFocus, kSetRect, kPing}); ++i) {
      const std::string& id = ids[static_cast<std::size_t>(i) % kWindows];
      const std::string window = R"({"windowId":)" + orvex_json::quoted(id);
      if (i < kFocus) timed(focus, "window.focus", window + "}");
      if (i < kSetRect) {
        const bool far = (i / static_cast<int>(kWindows)) % 2 == 1;
        timed(set_rect, "window.setRect",
              window + (far ? R"(,"x":300,"y":200,"width":700,"height":480})" : R"(,"x":80,"y":60,"width":640,"height":440})"));
      }
      if (i < kPing) timed(ping, "system.ping", "{}");
      if (i % (kFocus / kList) == 0 && static_cast<int>(list.ms.size()) < kList) timed(list, "window.list", "{}");
    }
  }
  if (failed) orvex_bench::fail(state, "a command failed");
  const double ping_p50 = ping.p50();
  focus.set(state, "focus", ping_p50);
  set_rect.set(state, "setRect", ping_p50);
  list.set(state, "list", ping_p50);
  ping.set(state, "ping", 0);
}
BENCHMARK(BM_WindowOps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
