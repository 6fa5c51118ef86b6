// The package lifecycle on a real core (a temporary HOME, an apps folder holding the package
// "notes", real package isolates), with the real command server in front of it on 127.0.0.1:
// - "apps.notes.echo" over the command port, each iteration one HTTP POST /command on a new
//   connection, p50 and p99; beside it in the same run "system.ping" over the same port and the
//   bare request round trip to the running instance (`RunningApp::send`). Goal: p99 ≤ 2 × the
//   ping's p99 plus the round trip's p99, and < 3 ms.
// - a cold `app.start` to ready: the start of a package that does not run, its isolate spawned
//   and registered (the instance is taken out and ended between iterations). Goal: < 40 ms.
// - one idle reaper pass over 50 running instances, none of them reapable yet (used a moment
//   ago). Goal: < 1 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/served_core.h"
#include "desktop/apps/idle.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "libs/testing/port_client.h"
#include "desktop/apps/testing/scripted_isolate.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex_json::Value;

constexpr std::string_view kToken = "apps-bench-token-0123456789abcdef";

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Served : orvex_bench::ServedNotes {
  Served() : ServedNotes("orvex-app-lifecycle-bench", kToken) {}
  std::uint16_t port() { return served_core.listener->port(); }
};

Served& served() {
  static Served instance;
  return instance;
}

std::string request(std::string_view command, std::string_view args) {
  return orvex_testing::http_request("POST", "/command",
                                     R"({"cmd":")" + std::string(command) + R"(","args":)" + std::string(args) + "}",
                                     "Bearer " + std::string(kToken));
}

void BM_EchoOverThePort(benchmark::State& state) {
  Served& s = served();
  const std::string echo = request("apps.notes.echo", R"({"n":1})");
  const std::string ping = request("system.ping", "{}");
  // Started once: the echo measures the call, not the start.
  if (!orvex_engine::block_on(s.engine, orvex_apps::start(s.env(), "notes"))) {
    orvex_bench::fail(state, "the package did not start");
    return;
  }
  std::shared_ptr<orvex_apps::running::RunningApp> app = orvex_apps::instance_for(s.env(), "notes");
  std::vector<double> echo_us, ping_us, trip_us;
  for (auto _ : state) {
    auto start = Clock::now();
    const std::string answered = orvex_testing::http_exchange(s.port(), echo);
    echo_us.push_back(us_since(start));
    if (answered.find(R"("ok":true)") == std::string::npos) {
      orvex_bench::fail(state, "the echo was not answered");
      return;
    }
    start = Clock::now();
    (void)orvex_testing::http_exchange(s.port(), ping);
    ping_us.push_back(us_since(start));
    start = Clock::now();
    (void)orvex_engine::block_on(s.engine, app->send("command", "echo", Value(1.0), std::nullopt));
    trip_us.push_back(us_since(start));
  }
  const double echo_p99 = orvex_bench::percentile(echo_us, 99);
  const double bound = 2 * orvex_bench::percentile(ping_us, 99) + orvex_bench::percentile(trip_us, 99);
  state.counters["echo_p50_us"] = orvex_bench::percentile(echo_us, 50);
  state.counters["echo_p99_us"] = echo_p99;
  state.counters["ping_p99_us"] = orvex_bench::percentile(ping_us, 99);
  state.counters["round_trip_p99_us"] = orvex_bench::percentile(trip_us, 99);
  state.counters["p99_vs_bound"] = bound > 0 ? echo_p99 / bound : 0;
}
BENCHMARK(BM_EchoOverThePort)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ColdStartToReady(benchmark::State& state) {
  Served& s = served();
  std::vector<double> ms;
  for (auto _ : state) {
    if (auto running = orvex_apps::instance_for(s.env(), "notes")) {
      s.served_core.core->app_registry().stop_all();
    }
    const auto start = Clock::now();
    auto started = orvex_engine::block_on(s.engine, orvex_apps::start(s.env(), "notes"));
    ms.push_back(us_since(start) / 1000);
    if (!started || started->find("alreadyRunning") != nullptr) {
      orvex_bench::fail(state, "the package did not start cold");
      return;
    }
  }
  state.counters["start_ms_p50"] = orvex_bench::percentile(ms, 50);
  state.counters["start_ms_p99"] = orvex_bench::percentile(ms, 99);
}
BENCHMARK(BM_ColdStartToReady)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReaperPassOverFifty(benchmark::State& state) {
  auto env = orvex_testing::FakeAppsEnv::make();
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine{2};
  std::vector<orvex_testing::ScriptedIsolate::Played> played;
  for (int i = 0; i < 50; ++i) {
    orvex_wm_types::manifest::AppManifest manifest;
    manifest.id = "pkg-" + std::to_string(i);
    manifest.ui = "ui/index.html";
    orvex_desktop_model::Workspace workspace;
    workspace.id = "w" + std::to_string(i % 5);
    played.push_back(orvex_testing::ScriptedIsolate::instance(manifest, clock, orvex_testing::ScriptedIsolate::echo, workspace));
    env->registry.insert(manifest.id + "@" + workspace.id, played.back().app);
  }
  std::vector<double> us;
  std::size_t reaped = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    reaped += orvex_engine::block_on(engine, orvex_apps::idle::reap_once(*env, orvex_apps::idle::kQuiet)).size();
    us.push_back(us_since(start));
  }
  if (reaped != 0) orvex_bench::fail(state, "an instance was reaped");
  state.counters["pass_us_p50"] = orvex_bench::percentile(us, 50);
  state.counters["pass_us_p99"] = orvex_bench::percentile(us, 99);
  env->registry.stop_all();
}
BENCHMARK(BM_ReaperPassOverFifty)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
