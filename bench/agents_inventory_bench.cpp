// The global agent inventory beside the package calls it is made of.
//
// Twenty agents, each of its own package in its own workspace: twenty package keys, each asked
// once through its status command, each answering with the session of its window. The inventory
// (manifests, the status calls bounded by the status wait, the join of sessions to windows,
// settings and the agents' records, the document) runs beside a task that makes the same twenty
// `call_command_at` calls one after the other and nothing else. Each iteration runs both, each as
// one task on the engine, the two in turn (which goes first alternates); the iteration's time is
// the inventory's and the counter "ratio" is the inventory's total time over the calls' alone.
// Goal: a ratio of at most 1.5.
//
// Argument 0: the package answers inline, within the call (the cheapest answer there is, so the
// inventory's own work shows in full). Argument 1: it answers through the engine's queue, as an
// answer coming back from a package isolate's own thread does. Argument 2: it answers 200 µs
// later from a thread of the blocking pool, as an isolate busy with other work does (the
// inventory asks every key at once, the calls alone one after the other; not part of the goal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/fail.h"
#include "desktop/delivery/global.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "desktop/inbox/testing/fake_inbox_host.h"

namespace {

using orvex_json::Object;
using orvex_json::Value;
using Answer = orvex_wm_types::error::Result<Value>;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 20;

std::string numbered(std::string_view prefix, int i) { return std::string(prefix) + std::to_string(i); }

// How the package answers: inline, through the engine's queue, or later from another thread.
enum class Answering { inline_, queued, later };

orvex_engine::Task<Answer> answer(Value value, Answering how) {
  if (how == Answering::queued) co_await orvex_engine::yield();
  if (how == Answering::later) {
    auto busy = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    co_await orvex_engine::blocking(std::move(busy));
  }
  co_return value;
}

struct Fixture {
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  orvex_engine::Engine engine{2};

  explicit Fixture(Answering how) {
    std::vector<orvex_agents::Workspace> workspaces;
    std::vector<Value> manifests;
    for (int i = 0; i < kKeys; ++i) {
      const std::string package = numbered("pkg-", i);
      const std::string workspace = numbered("ws-", i);
      const std::string window = numbered("w-", i);
      workspaces.push_back({.id = workspace, .name = numbered("Workspace ", i)});
      host->add_instance({.name = package + "/agent", .agent = "agent", .package_id = package, .window_id = window},
                         workspace);
      Object commands;
      commands.set("status", Value(Object()));
      Object manifest;
      manifest.set("id", Value(package));
      manifest.set("commands", Value(std::move(commands)));
      manifests.emplace_back(std::move(manifest));
    }
    host->set_workspaces(std::move(workspaces));
    host->set_active_workspace("ws-0");
    host->set_installed(std::move(manifests));
    host->set_call_command([how](std::string, std::string, Value, std::string scope) {
      Object session;
      session.set("windowId", Value("w-" + scope.substr(3)));
      session.set("sessionId", Value("s-" + scope));
      session.set("running", Value(true));
      session.set("accepting", Value(true));
      session.set("lastActivityAt", Value("2025-12-31T23:59:00Z"));
      Object sessions;
      sessions.set("sessions", Value(orvex_json::Array{Value(std::move(session))}));
      return answer(Value(std::move(sessions)), how);
    });
  }
};

orvex_engine::Task<std::size_t> calls_alone(orvex_delivery::env::DeliveryHost& host) {
  std::size_t answered = 0;
  for (int i = 0; i < kKeys; ++i) {
    Answer result = co_await host.call_command_at(numbered("pkg-", i), "status", Value(Object()), numbered("ws-", i));
    if (result) ++answered;
  }
  co_return answered;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_InventoryBesideCallsAlone(benchmark::State& state) {
  Fixture f(static_cast<Answering>(state.range(0)));
  double inventory_total = 0;
  double alone_total = 0;
  bool inventory_first = true;
  for (auto _ : state) {
    double inventory_seconds = 0;
    double alone_seconds = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == inventory_first) {
        const Clock::time_point start = Clock::now();
        Value document = orvex_engine::block_on(f.engine, orvex_delivery::global::inventory(*f.host, Value(Object())));
        inventory_seconds = seconds_since(start);
        if (!document.find("complete")->as_bool()) orvex_bench::fail(state, "a package key went unanswered");
        benchmark::DoNotOptimize(document);
      } else {
        const Clock::time_point start = Clock::now();
        const std::size_t answered = orvex_engine::block_on(f.engine, calls_alone(*f.host));
        alone_seconds = seconds_since(start);
        if (answered != kKeys) orvex_bench::fail(state, "a call failed");
      }
    }
    inventory_first = !inventory_first;
    // The status wait left an alarm on the manual clock; let it go by, as the real clock does.
    f.host->manual_clock().advance(f.host->delivery_state().status_wait);
    inventory_total += inventory_seconds;
    alone_total += alone_seconds;
    state.SetIterationTime(inventory_seconds);
  }
  state.counters["alone_us"] = benchmark::Counter(alone_total * 1e6 / static_cast<double>(state.iterations()));
  state.counters["ratio"] = benchmark::Counter(alone_total > 0 ? inventory_total / alone_total : 0.0);
}
BENCHMARK(BM_InventoryBesideCallsAlone)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
