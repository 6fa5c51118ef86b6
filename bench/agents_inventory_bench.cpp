// The global agent inventory beside the package calls it is made of.
//
// Twenty agents, each of its own package in its own workspace: twenty package keys, each asked
// once through its status command, each answering with the session of its window. The inventory
// (manifests, status calls each bounded by the status wait, the join of sessions to windows,
// settings and the agents' records, the document) runs beside a task that makes the same twenty
// `call_command_at` calls one after the other and nothing else. Both run as one task on the
// engine per iteration. Goal: the inventory takes at most 1.2 times the calls alone.
//
// Argument 0: the package answers inline, within the call (the cheapest answer there is, so the
// inventory's own work shows in full). Argument 1: it answers through the engine's queue, as an
// answer coming back from a package isolate's own thread does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/delivery/global.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "libs/testing/fake_inbox_host.h"

namespace {

using orvex_json::Object;
using orvex_json::Value;
using Answer = orvex_wm_types::error::Result<Value>;

constexpr int kKeys = 20;

std::string numbered(std::string_view prefix, int i) { return std::string(prefix) + std::to_string(i); }

orvex_engine::Task<Answer> answer(Value value, bool queued) {
  if (queued) co_await orvex_engine::yield();
  co_return value;
}

struct Fixture {
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  orvex_engine::Engine engine{2};

  explicit Fixture(bool queued) {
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
    host->set_call_command([queued](std::string, std::string, Value, std::string scope) {
      Object session;
      session.set("windowId", Value("w-" + scope.substr(3)));
      session.set("sessionId", Value("s-" + scope));
      session.set("running", Value(true));
      session.set("accepting", Value(true));
      session.set("lastActivityAt", Value("2025-12-31T23:59:00Z"));
      Object sessions;
      sessions.set("sessions", Value(orvex_json::Array{Value(std::move(session))}));
      return answer(Value(std::move(sessions)), queued);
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

void BM_Inventory(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  for (auto _ : state) {
    Value document = orvex_engine::block_on(f.engine, orvex_delivery::global::inventory(*f.host, Value(Object())));
    if (!document.find("complete")->as_bool()) state.SkipWithError("a package key went unanswered");
    benchmark::DoNotOptimize(document);
    // Each status wait left an alarm on the manual clock; let them go by, as the real clock does.
    state.PauseTiming();
    f.host->manual_clock().advance(f.host->delivery_state().status_wait);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Inventory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CallsAlone(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  for (auto _ : state) {
    const std::size_t answered = orvex_engine::block_on(f.engine, calls_alone(*f.host));
    if (answered != kKeys) state.SkipWithError("a call failed");
  }
}
BENCHMARK(BM_CallsAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
