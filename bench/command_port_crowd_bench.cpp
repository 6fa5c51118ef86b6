// The command port beside hostile local clients: "system.ping" over HTTP (one request per
// connection, as the port serves) to the real server over a fake core, with its connection cap
// as the program has it, alone and beside a crowd of 1,000 idle and 500 byte-a-second
// connections without the token that come back whenever the server closes them: at their next
// tick (once a second), or at once (a reconnecting flood). Each run reports the 50th and 99th
// percentiles of the time from connecting to reading the whole answer, the crowded ones also
// their 99th percentile over the latest alone run's, how often the crowd came back, and the
// process's resident memory. Beside the flood, a token holder that writes its ping only a while
// after connecting (a client on a busy event loop, a browser's preconnect) is counted too: how
// many of its pings were answered.
//
// Goals: beside either crowd p99 < 5 ms and at most twice the p99 alone; beside the flood at least
// 14 of 15 pings written 100 ms after connecting answered.
//
// Beside 40 token holders that each send, over and over, a body as large as a command may carry
// made of millions of small JSON values (a body costly to read), the ping's 50th and 99th
// percentiles too, and the process's peak resident memory. Goals: p99 < 50 ms; the peak no higher
// than when such bodies were read on the engine's workers, 461 MiB in Release on the machine that
// first measured it (the senders' one body included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/fail.h"
#include "bench/command_port_core.h"
#include "desktop/shell/server/server.h"
#include "desktop/telemetry/fd_limit.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/workers.h"
#include "desktop/shell/server/http.h"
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

// The process's peak resident memory so far (VmHWM), in MiB.
double peak_resident_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

double latest_alone_p99_us = 0;

enum Crowding { alone = 0, ticking = 1, flooding = 2 };

// Brings up the crowd of hostile clients and lets it settle: one round of the crowd's ticks has
// passed, its first burst has been seated, and those closed for it have come back. False when a
// ping went unanswered meanwhile (the state then says so).
bool crowd_up(benchmark::State& state, std::uint16_t port, Crowding crowding, std::optional<orvex_testing::Crowd>& crowd) {
  // Hostile clients have no token: their heads arrive a byte a second and are refused at the end.
  crowd.emplace(port, orvex_testing::Crowd::Shape{
                          .idle = 1000,
                          .dripping = 500,
                          .drip = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 21\r\n\r\n",
                          .interval = kCrowdInterval,
                          .reopen_at_once = crowding == flooding});
  for (const auto settled = Clock::now() + kCrowdInterval; Clock::now() < settled;) {
    if (!pinged(port)) {
      orvex_bench::fail(state, "a ping was not answered while the crowd settled");
      return false;
    }
  }
  return true;
}

// Pings the port once per iteration of the state, timing each from connecting to the whole answer;
// the times in microseconds, sorted. Stops at the first ping left unanswered (the state says so).
std::vector<double> timed_pings(benchmark::State& state, std::uint16_t port) {
  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool answered = pinged(port);
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!answered) {
      orvex_bench::fail(state, "a ping was not answered");
      break;
    }
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  return latencies_us;
}

void BM_PingBesideACrowd(benchmark::State& state) {
  const auto crowding = static_cast<Crowding>(state.range(0));
  const std::uint16_t port = server().port();
  std::optional<orvex_testing::Crowd> crowd;
  if (crowding != alone && !crowd_up(state, port, crowding, crowd)) return;

  const std::size_t reopened_before = crowd ? crowd->reopened() : 0;
  const std::vector<double> latencies_us = timed_pings(state, port);
  if (latencies_us.empty()) return;
  const double p99 = latencies_us[latencies_us.size() * 99 / 100];
  state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = p99;
  state.counters["resident_mib"] = resident_mib();
  if (crowd) {
    state.counters["reopened_per_s"] =
        benchmark::Counter(static_cast<double>(crowd->reopened() - reopened_before), benchmark::Counter::kIsRate);
    if (latest_alone_p99_us > 0) state.counters["p99_vs_alone"] = p99 / latest_alone_p99_us;
  } else {
    latest_alone_p99_us = p99;
  }
}
// Alone first, then beside the crowds: the ratios compare them in the same run.
BENCHMARK(BM_PingBesideACrowd)
    ->ArgName("crowd")
    ->Arg(alone)
    ->Arg(ticking)
    ->Arg(flooding)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Pings beside range(0) connections that each send a body as large as "/command" takes, of
// "[0,0,…]" (millions of values), wait for its answer and send the next.
void BM_PingBesideLargeBodies(benchmark::State& state) {
  const std::uint16_t port = server().port();
  static const std::string large = [] {
    std::string body = "[0";
    while (body.size() + 3 <= orvex_desktop::http::kCommandBodyLimit) body += ",0";
    body += "]";
    return orvex_testing::http_request("POST", "/command", body, "Bearer " + std::string(kToken));
  }();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> sent{0};
  std::vector<std::thread> senders;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    senders.emplace_back([&] {
      while (!stop.load()) {
        try {
          orvex_testing::PortConnection client(port);
          if (client.send(large)) (void)client.read_to_end();
          sent.fetch_add(1);
        } catch (const std::runtime_error&) {
          // not connected: try again
        }
      }
    });
  }
  // The first bodies are on their way before the pings start.
  while (sent.load() < static_cast<std::size_t>(state.range(0)) && !stop.load()) {
    if (!pinged(port)) break;
  }
  const std::vector<double> latencies_us = timed_pings(state, port);
  const std::size_t sent_while = sent.load();
  stop.store(true);
  for (std::thread& sender : senders) sender.join();
  if (latencies_us.empty()) return;
  state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  state.counters["bodies"] = static_cast<double>(sent_while);
  state.counters["resident_mib"] = resident_mib();
  state.counters["peak_resident_mib"] = peak_resident_mib();
}
BENCHMARK(BM_PingBesideLargeBodies)
    ->ArgName("senders")
    ->Arg(40)
    ->MinTime(3.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Pings whose request is written the given milliseconds after connecting, beside the flood: how
// many of them were answered, of how many.
void BM_DelayedPingBesideAFlood(benchmark::State& state) {
  const std::chrono::milliseconds delay{state.range(0)};
  const std::uint16_t port = server().port();
  std::optional<orvex_testing::Crowd> crowd;
  if (!crowd_up(state, port, flooding, crowd)) return;
  const std::size_t reopened_before = crowd->reopened();
  std::size_t answered = 0, sent = 0;
  for (auto _ : state) {
    ++sent;
    try {
      orvex_testing::PortConnection client(port);
      std::this_thread::sleep_for(delay);
      if (client.send(ping()) && client.read_to_end().ends_with("\r\n\r\n{\"ok\":true,\"result\":{\"pong\":true}}")) {
        ++answered;
      }
    } catch (const std::runtime_error&) {
      // not connected: not answered
    }
  }
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["of"] = static_cast<double>(sent);
  state.counters["reopened_per_s"] =
      benchmark::Counter(static_cast<double>(crowd->reopened() - reopened_before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DelayedPingBesideAFlood)
    ->ArgName("delay_ms")
    ->Arg(100)
    ->Arg(200)
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
