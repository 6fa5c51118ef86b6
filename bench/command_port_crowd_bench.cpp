// The command port beside hostile local clients: "system.ping" over HTTP (one request per
// connection, as the port serves) to the real server over a fake core, with its connection cap
// as the program has it, alone and beside a crowd of 1,000 idle and 500 byte-a-second
// connections that come back whenever the server closes them. Both sides run in the same
// program run; each reports the 50th and 99th percentiles of the time from connecting to reading
// the whole answer, the crowded side also its 99th percentile over the latest alone side's, how
// often the crowd came back, and the process's resident memory.
//
// Goals: beside the crowd p99 < 5 ms, and at most twice the p99 alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/command_port_core.h"
#include "desktop/shell/server/server.h"
#include "desktop/telemetry/fd_limit.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/workers.h"
#include "libs/testing/port_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = orvex_bench::kPingToken;
constexpr std::chrono::seconds kCrowdInterval{1};

orvex_bench::PingServer& server() {
  // The crowd and the server's side of it need more descriptors than the usual 1,024.
  static const bool raised = (orvex_telemetry::fd_limit::raise(), true);
  (void)raised;
  static orvex_bench::PingServer instance{orvex_engine::kProcessWorkers};
  return instance;
}

const std::string& ping() {
  static const std::string bytes = orvex_testing::http_request("POST", "/command", R"({"cmd":"system.ping"})",
                                                               "Bearer " + std::string(kToken));
  return bytes;
}

bool pinged(std::uint16_t port) {
  return orvex_testing::http_exchange(port, ping()).ends_with("\r\n\r\n{\"ok\":true,\"result\":{\"pong\":true}}");
}

double resident_mib() {
  std::ifstream in("/proc/self/statm");
  double size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double latest_alone_p99_us = 0;

void BM_PingBesideACrowd(benchmark::State& state) {
  const bool crowded = state.range(0) != 0;
  const std::uint16_t port = server().port();
  std::optional<orvex_testing::Crowd> crowd;
  if (crowded) {
    // Hostile clients have no token: their heads arrive a byte a second and are refused at the end.
    crowd.emplace(port, orvex_testing::Crowd::Shape{
                            .idle = 1000,
                            .dripping = 500,
                            .drip = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 21\r\n\r\n",
                            .interval = kCrowdInterval});
    // One round of the crowd's ticks before measuring: the crowd's first burst has been seated,
    // and those closed for it have come back.
    for (const auto settled = Clock::now() + kCrowdInterval; Clock::now() < settled;) {
      if (!pinged(port)) {
        state.SkipWithError("a ping was not answered while the crowd settled");
        return;
      }
    }
  }

  const std::size_t reopened_before = crowd ? crowd->reopened() : 0;
  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool answered = pinged(port);
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!answered) {
      state.SkipWithError("a ping was not answered");
      break;
    }
  }
  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  const double p99 = latencies_us[latencies_us.size() * 99 / 100];
  state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = p99;
  state.counters["resident_mib"] = resident_mib();
  if (crowded) {
    state.counters["reopened_per_s"] =
        benchmark::Counter(static_cast<double>(crowd->reopened() - reopened_before), benchmark::Counter::kIsRate);
    if (latest_alone_p99_us > 0) state.counters["p99_vs_alone"] = p99 / latest_alone_p99_us;
  } else {
    latest_alone_p99_us = p99;
  }
}
// Alone first, then beside the crowd: the ratio compares the two in the same run.
BENCHMARK(BM_PingBesideACrowd)
    ->ArgName("crowd")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
