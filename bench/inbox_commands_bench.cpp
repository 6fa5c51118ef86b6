// The inbox commands as clients reach them: a real core in a temporary HOME (its task database on
// the real disk, the result contract installed as the program has it).
//
// `inbox.post` over the command port: each iteration one HTTP POST /command on a new connection
// to the real server in front of the core, from connecting to the whole answer read. Beside it, in
// the same run, the bare `orvex_inbox::inbox::post` of the same message on the core plus one
// "system.ping" over the real server in front of a fake core (`PingServer`): what the port path
// adds to the post is the dispatcher and one round trip. Each side reports its 50th and 99th
// percentiles; the port side also its p99 over the latest bare side's.
// Goals: p99 ≤ 3 ms, and ≤ 1.5 times the bare post plus the ping.
//
// `inbox.list` of 50 through the dispatcher over 100,000 events written once into the core's task
// database (as bench/inbox_list_bench.cpp writes them), beside the same page from the inbox's
// `list` on the core without the dispatcher. Goal: ≤ 1 ms.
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
#include "bench/inbox_events_fill.h"
#include "bench/served_core.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/list.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/server/server.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/port_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "inbox-bench-token-0123456789abcdef";
constexpr int kEvents = 100'000;
constexpr std::size_t kPage = 50;

// A core in a temporary HOME with the real server in front of it, for the whole run.
struct Served {
  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir home{"orvex-inbox-commands-bench"};
  orvex_engine::Engine engine{4};
  orvex_bench::ServedCore served_core;
  std::shared_ptr<orvex_desktop::api::Core>& core = served_core.core;
  std::optional<orvex_desktop::ws::Listener>& listener = served_core.listener;

  Served() {
    served_core.start(engine, home.path(), kToken);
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

constexpr std::string_view kPostArgs =
    R"({"to":"claude/fox","body":"The build is green again; the flaky test was the clock."})";

orvex_wm_types::post::PostArgs message() {
  orvex_wm_types::post::PostArgs args;
  args.to = "claude/fox";
  args.body = "The build is green again; the flaky test was the clock.";
  return args;
}

const std::string& post_request() {
  static const std::string bytes =
      orvex_testing::http_request("POST", "/command", R"({"cmd":"inbox.post","args":)" + std::string(kPostArgs) + "}",
                                  "Bearer " + std::string(kToken));
  return bytes;
}

const std::string& ping_request() {
  static const std::string bytes = orvex_testing::http_request("POST", "/command", R"({"cmd":"system.ping"})",
                                                               "Bearer " + std::string(orvex_bench::kPingToken));
  return bytes;
}

double percentile(std::vector<double>& sorted, std::size_t per_hundred) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * per_hundred / 100)];
}

void report(benchmark::State& state, std::vector<double>& latencies_us) {
  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["p50_us"] = percentile(latencies_us, 50);
  state.counters["p99_us"] = percentile(latencies_us, 99);
}

double latest_bare_p99_us = 0;

// The bare post on the core plus one ping over the port.
void BM_BarePostPlusPing(benchmark::State& state) {
  Served& s = served();
  const std::uint16_t ping_port = ping_server().port();
  const orvex_wm_types::post::PostArgs args = message();
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto posted = orvex_inbox::inbox::post(*s.core, "external", args);
    const bool pinged =
        orvex_testing::http_exchange(ping_port, ping_request()).ends_with(R"({"ok":true,"result":{"pong":true}})");
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!posted || !pinged) {
      orvex_bench::fail(state, posted ? "the ping was not answered" : posted.error().message.c_str());
      return;
    }
  }
  if (latencies_us.empty()) return;
  report(state, latencies_us);
  latest_bare_p99_us = percentile(latencies_us, 99);
}

void BM_PostOverThePort(benchmark::State& state) {
  Served& s = served();
  const std::uint16_t port = s.listener->port();
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string answer = orvex_testing::http_exchange(port, post_request());
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (answer.find(R"({"ok":true,"result":{"id":)") == std::string::npos) {
      orvex_bench::fail(state, "the post was not answered");
      return;
    }
  }
  if (latencies_us.empty()) return;
  report(state, latencies_us);
  if (latest_bare_p99_us > 0) state.counters["p99_vs_bare"] = percentile(latencies_us, 99) / latest_bare_p99_us;
}
// The bare side first: the ratio compares the two in the same run.
BENCHMARK(BM_BarePostPlusPing)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostOverThePort)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 100,000 events from 20 agents to the system, mostly open, every eleventh settled, every ninth in
// a second workspace; written once, after the posts above.
void fill(orvex_desktop::api::Core& core) {
  auto store = core.task_store();
  if (!store) throw std::runtime_error(store.error().message);
  orvex_bench::fill_inbox_events(**store, kEvents, 20);
}

void filled(Served& s) {
  static const bool once = (fill(*s.core), true);
  (void)once;
}

double latest_bare_list_us = 0;

// The same page from `orvex_inbox::inbox::list` on the core, without the dispatcher.
void BM_BareListOfFifty(benchmark::State& state) {
  Served& s = served();
  filled(s);
  orvex_inbox::inbox::ListArgs args;
  args.limit = kPage;
  args.workspace_id = "w1";
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto page = orvex_inbox::inbox::list(*s.core, args);
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!page || page->find("events")->as_array().size() != kPage) {
      orvex_bench::fail(state, page ? "the page is short" : page.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(page);
  }
  if (latencies_us.empty()) return;
  report(state, latencies_us);
  latest_bare_list_us = percentile(latencies_us, 50);
}
BENCHMARK(BM_BareListOfFifty)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ListOfFiftyThroughTheDispatcher(benchmark::State& state) {
  Served& s = served();
  filled(s);
  const orvex_json::Value args(orvex_json::Object{{"limit", static_cast<std::uint64_t>(kPage)}, {"workspaceId", "w1"}});
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto page = orvex_engine::block_on(
        s.engine,
        orvex_desktop::api::Core::dispatch_as(s.core, orvex_wm_types::caller::Caller::System{}, "inbox.list", args));
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    const orvex_json::Value* events = page ? page->find("events") : nullptr;
    if (events == nullptr || events->as_array().size() != kPage) {
      orvex_bench::fail(state, page ? "the page is short" : page.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(page);
  }
  if (latencies_us.empty()) return;
  report(state, latencies_us);
  if (latest_bare_list_us > 0) state.counters["p50_vs_bare"] = percentile(latencies_us, 50) / latest_bare_list_us;
}
BENCHMARK(BM_ListOfFiftyThroughTheDispatcher)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
