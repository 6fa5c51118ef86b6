// `agents.list` as clients reach it: a real core in a temporary HOME with five installed agent
// packages and fifty agent windows (ten of each package, across two workspaces) in its window
// registry.
//
// Over the command port: each iteration one HTTP POST /command on a new connection to the real
// server in front of the core, from connecting to the whole answer read. Beside it, in the same
// run, the list built in process (`orvex_agents::list` on the core) plus one "system.ping" over the
// real server in front of a fake core (`PingServer`): what the port path adds to the list is the
// dispatcher and one round trip. Each side reports its 50th and 99th percentiles; the port side
// also its p99 over the latest bare side's.
// Goals: p99 < 3 ms, and ≤ 2 times the in-process list plus the ping.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/command_port_core.h"
#include "bench/percentile.h"
#include "bench/served_core.h"
#include "desktop/agents/list.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/port_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "agents-list-bench-token-0123456789";
constexpr int kPackages = 5;
constexpr int kAgents = 50;

// A core in a temporary HOME with the real server in front of it and the agents in place.
struct Served {
  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE",
                                "VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir home{"orvex-agents-list-bench"};
  orvex_engine::Engine engine{4};
  orvex_bench::ServedCore served_core;
  std::shared_ptr<orvex_desktop::api::Core>& core = served_core.core;
  std::optional<orvex_desktop::ws::Listener>& listener = served_core.listener;

  Served() {
    const std::filesystem::path apps = home.path() / "apps";
    setenv("VAVOVEZ_ER_APPS_DIR", apps.c_str(), 1);
    for (int p = 0; p < kPackages; ++p) {
      auto written = orvex_testing::packages::write(
          apps, "agent" + std::to_string(p), "app.define({});",
          orvex_json::Object{{"agent", orvex_json::Value(orvex_json::Object{
                                           {"help", orvex_json::Value("writes code")}})}});
      if (!written) throw std::runtime_error(written.error().message);
    }
    served_core.start(engine, home.path(), kToken);
    core->with_windows_mut([](orvex_agents::env::Windows& windows) {
      for (int i = 0; i < kAgents; ++i) {
        orvex_desktop_model::WindowInfo window;
        window.id = "w" + std::to_string(i);
        window.kind = orvex_desktop_model::WindowKind::App;
        window.app_id = "agent" + std::to_string(i % kPackages);
        window.agent = "agent-" + std::to_string(i);
        window.workspace_id = i % 2 == 0 ? "ws1" : "ws2";
        windows.push_back(std::move(window));
      }
    });
  }
  ~Served() {
    served_core.stop();
    engine.shutdown();
  }
};

Served& served() {
  static Served instance;
  return instance;
}

orvex_bench::PingServer& ping_server() {
  static orvex_bench::PingServer instance{4};
  return instance;
}

const std::string& list_request() {
  static const std::string bytes = orvex_testing::http_request("POST", "/command", R"({"cmd":"agents.list"})",
                                                               "Bearer " + std::string(kToken));
  return bytes;
}

const std::string& ping_request() {
  static const std::string bytes = orvex_testing::http_request("POST", "/command", R"({"cmd":"system.ping"})",
                                                               "Bearer " + std::string(orvex_bench::kPingToken));
  return bytes;
}

// How many instance rows the answer holds.
std::size_t instance_rows(std::string_view answer) {
  std::size_t count = 0;
  for (std::size_t at = answer.find(R"("kind":"instance")"); at != std::string_view::npos;
       at = answer.find(R"("kind":"instance")", at + 1)) {
    ++count;
  }
  return count;
}

void report(benchmark::State& state, std::vector<double>& latencies_us) {
  state.counters["p50_us"] = orvex_bench::percentile(latencies_us, 50);
  state.counters["p99_us"] = orvex_bench::percentile(latencies_us, 99);
}

double latest_bare_p99_us = 0;

// The list built on the core plus one ping over the port.
void BM_InProcessListPlusPing(benchmark::State& state) {
  Served& s = served();
  const std::uint16_t ping_port = ping_server().port();
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    const orvex_json::Value list = orvex_agents::list(*s.core);
    const bool pinged =
        orvex_testing::http_exchange(ping_port, ping_request()).ends_with(R"({"ok":true,"result":{"pong":true}})");
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (instance_rows(orvex_json::to_string(list)) != kAgents || !pinged) {
      orvex_bench::fail(state, pinged ? "the list does not hold the fifty agents" : "the ping was not answered");
      return;
    }
  }
  if (latencies_us.empty()) return;
  report(state, latencies_us);
  latest_bare_p99_us = orvex_bench::percentile(latencies_us, 99);
}

void BM_ListOverThePort(benchmark::State& state) {
  Served& s = served();
  const std::uint16_t port = s.listener->port();
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string answer = orvex_testing::http_exchange(port, list_request());
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (answer.find(R"({"ok":true,"result":{"agents":)") == std::string::npos || instance_rows(answer) != kAgents) {
      orvex_bench::fail(state, "the list was not answered with the fifty agents");
      return;
    }
  }
  if (latencies_us.empty()) return;
  report(state, latencies_us);
  if (latest_bare_p99_us > 0) state.counters["p99_vs_bare"] = orvex_bench::percentile(latencies_us, 99) / latest_bare_p99_us;
}
// The bare side first: the ratio compares the two in the same run.
BENCHMARK(BM_InProcessListPlusPing)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListOverThePort)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
