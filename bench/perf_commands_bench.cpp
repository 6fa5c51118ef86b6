// The perf and diagnostics reads over one WebSocket of the real headless program's command port,
// each arm's p50 set against `system.ping`'s in the same run:
//   - `perf.settings` and `perf.overlay`: goal p50 at most 1.5× ping's;
//   - `perf.ops`, `perf.live`, `system.perf` and `system.stalls` with full record rings (their files
//     filled before the start, so that the rings load full): goal p50 at most 5× ping's, p99 under
//     5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/program_port.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace pp = orvex_bench::program_port;
namespace fs = std::filesystem;

// `n` records of the kind a ring keeps, one a line.
std::string lines(int n, std::string_view shape) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += R"({"at":"2026-01-31T08:15:02.417Z","n":)" + std::to_string(i) + "," + std::string(shape) + "}\n";
  }
  return text;
}

void BM_PerfReadsOverOneWebSocket(benchmark::State& state) {
  pp::Program program("orvex-bench-perf-commands");
  const fs::path folder = program.home / ".orvex-desktop" / "diagnostics";
  orvex_testing::write_file(folder / "mail.jsonl",
                            lines(500, R"("id":"m","from":"a","to":"b","outcome":"slow","reason":null,"attempt":1)"));
  orvex_testing::write_file(folder / "health.jsonl",
                            lines(500, R"("subject":"agent","windowId":"w","address":"a","event":"stalled")"));
  orvex_testing::write_file(
      folder / "stalls.jsonl",
      lines(100, R"("atMs":1000,"durationMs":300,"mainThread":true,"webviews":[],"surfaces":[],"ops":[],)"
                 R"("windowOps":{"close":0,"fold":0,"open":0,"restack":0,"setRect":0},"tags":null,"inFlight":[])"));
  const auto port = program.port();
  if (!port) {
    orvex_bench::fail(state, "the program opened no port");
    return;
  }
  pp::Client client(*port);
  const std::vector<std::string> names = {"perf.settings", "perf.overlay", "perf.ops",
                                          "perf.live",     "system.perf",  "system.stalls"};
  pp::Arm ping;
  std::vector<pp::Arm> arms(names.size());
  for (auto _ : state) {
    if (!ping.time(client, "system.ping", "{}")) orvex_bench::fail(state, "system.ping failed");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!arms[i].time(client, names[i], "{}")) orvex_bench::fail(state, (names[i] + " failed").c_str());
    }
  }
  const double ping_p50 = ping.p50();
  ping.set(state, "ping", 0);
  for (std::size_t i = 0; i < names.size(); ++i) arms[i].set(state, names[i], ping_p50);
}
BENCHMARK(BM_PerfReadsOverOneWebSocket)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
