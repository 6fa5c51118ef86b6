// `agents.sendMessage` to a running agent as a client sends it: a real core in a temporary HOME with
// the real server in front of it, one installed agent package whose running instance is a
// `RunningApp` drained by a thread (as the isolate's pump drains it), and its agent window in the
// window registry.
//
// Over the command port: each iteration one HTTP POST /command on a new connection, from connecting
// to the whole answer read; the answer must say "handedOver". Beside it, in the same run, what a
// send cannot do without: one "inbox.post" of the same message over the same port plus one
// `RunningApp::notify` of an "agentMessage" in process. Each side reports its 50th and 99th
// percentiles; the send side also its p50 over the latest bare side's.
// Goals: p50 < 3 ms, and ≤ 1.5 times the post plus the notify.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/served_core.h"
#include "desktop/apps/running.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/port_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex_apps::running::RunningApp;

constexpr std::string_view kToken = "agents-send-bench-token-0123456789";

struct Served {
  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE",
                                "VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir home{"orvex-agents-send-bench"};
  orvex_engine::Engine engine{4};
  orvex_bench::ServedCore served_core;
  std::shared_ptr<orvex_desktop::api::Core>& core = served_core.core;
  std::shared_ptr<RunningApp> app;
  std::thread pump;

  Served() {
    const std::filesystem::path apps = home.path() / "apps";
    setenv("VAVOVEZ_ER_APPS_DIR", apps.c_str(), 1);
    auto written = orvex_testing::packages::write(
        apps, "coder", "app.define({});",
        orvex_json::Object{{"agent", orvex_json::Value(orvex_json::Object{})}, {"scope", orvex_json::Value("global")}});
    if (!written) throw std::runtime_error(written.error().message);
    served_core.start(engine, home.path(), kToken);

    auto [sender, receiver] = orvex_apps::running::request_queue();
    app = std::make_shared<RunningApp>(written->manifest, std::nullopt, std::move(sender),
                                       std::make_shared<orvex_apps::running::Pending>(), std::nullopt,
                                       std::make_shared<orvex_clock::SystemClock>());
    // As an isolate's thread does, the pump ends when the instance is terminated: the queue it
    // reads is closed then (letting go of the sender alone does not close it).
    auto requests = std::make_shared<orvex_apps::running::RequestReceiver>(std::move(receiver));
    app->set_terminator([requests] { requests->close(); });
    pump = std::thread([requests] {
      while (requests->recv()) {
      }
    });
    core->apps_env().apps().insert(orvex_apps::running::instance_key("coder", std::nullopt), app);
    core->with_windows_mut([](orvex_agents::env::Windows& windows) {
      orvex_desktop_model::WindowInfo window;
      window.id = "w1";
      window.kind = orvex_desktop_model::WindowKind::App;
      window.app_id = "coder";
      window.agent = "milo";
      windows.push_back(std::move(window));
    });
  }
  ~Served() {
    served_core.stop();
    app.reset();
    if (pump.joinable()) pump.join();
    engine.shutdown();
  }
};

Served& served() {
  static Served instance;
  return instance;
}

const std::string& request(std::string_view body) {
  static std::map<std::string, std::string, std::less<>> made;
  auto found = made.find(body);
  if (found == made.end()) {
    found = made.emplace(std::string(body), orvex_testing::http_request("POST", "/command", body,
                                                                          "Bearer " + std::string(kToken)))
                .first;
  }
  return found->second;
}

void report(benchmark::State& state, std::vector<double>& latencies_us) {
  state.counters["p50_us"] = orvex_bench::percentile(latencies_us, 50);
  state.counters["p99_us"] = orvex_bench::percentile(latencies_us, 99);
}

double latest_bare_p50_us = 0;

void BM_PostOverThePortPlusNotify(benchmark::State& state) {
  Served& s = served();
  const std::uint16_t port = s.served_core.listener->port();
  const std::string& post = request(R"({"cmd":"inbox.post","args":{"to":"milo","body":"look at the login"}})");
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string answer = orvex_testing::http_exchange(port, post);
    const bool queued = s.app->notify("agentMessage", orvex_json::Value(orvex_json::Object{{"id", "e"}}));
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (answer.find(R"({"ok":true)") == std::string::npos || !queued) {
      orvex_bench::fail(state, "the post or the notification failed");
      return;
    }
  }
  if (latencies_us.empty()) return;
  report(state, latencies_us);
  latest_bare_p50_us = orvex_bench::percentile(latencies_us, 50);
}

void BM_SendMessageOverThePort(benchmark::State& state) {
  Served& s = served();
  const std::uint16_t port = s.served_core.listener->port();
  const std::string& send =
      request(R"({"cmd":"agents.sendMessage","args":{"to":"milo","text":"look at the login"}})");
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string answer = orvex_testing::http_exchange(port, send);
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (answer.find(R"("status":"handedOver")") == std::string::npos) {
      orvex_bench::fail(state, ("the message was not handed over: " + answer).c_str());
      return;
    }
  }
  if (latencies_us.empty()) return;
  report(state, latencies_us);
  if (latest_bare_p50_us > 0) state.counters["p50_vs_bare"] = orvex_bench::percentile(latencies_us, 50) / latest_bare_p50_us;
}

// The bare side first: the ratio compares the two in the same run.
BENCHMARK(BM_PostOverThePortPlusNotify)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendMessageOverThePort)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
