// One round of the agents' health watch over 50 agent windows (goal: under 5 ms), the inventory
// answered in process: every window is served and live, half report a working session, every tenth
// has typed input waiting long enough to be wedged. After the first round (which records and
// publishes every window) nothing changes, so each measured round judges all 50, publishes none,
// and runs the card sweep and refresh, the owed-reply sweep and the alert round.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "desktop/agents/watch.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace {

using namespace std::chrono_literals;
using orvex_json::Value;

constexpr int kAgents = 50;

orvex_engine::Task<std::expected<Value, orvex_wm_types::error::ApiError>> answer(Value inventory) {
  co_return inventory;
}

void BM_WatchRound(benchmark::State& state) {
  orvex_engine::Engine engine(2);
  orvex_testing::TempDir dir("orvex-watch-bench");
  auto settings = orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  auto host = orvex_testing::FakeInboxHost::make();
  host->set_settings(settings.get());
  host->open_store(dir.path() / "tasks.sqlite");
  orvex_json::Array rows;
  for (int i = 0; i < kAgents; ++i) {
    const std::string name = "agent" + std::to_string(i);
    const std::string window = "w-" + std::to_string(i);
    host->add_instance({.name = name, .agent = name, .package_id = "claude", .window_id = window}, "ws1");
    if (i % 10 == 0) host->set_pty_waiting("s" + std::to_string(i), 20s);
    rows.push_back(Value(orvex_json::Object{
        {"windowId", Value(window)},
        {"address", Value(name)},
        {"served", Value(true)},
        {"detail", Value("live")},
        {"sessionId", Value("s" + std::to_string(i))},
        {"session", Value(orvex_json::Object{{"working", Value(i % 2 == 0)}})},
    }));
  }
  const Value inventory(orvex_json::Object{{"agents", Value(std::move(rows))}});
  host->set_inventory([inventory](Value) { return answer(inventory); });
  (void)orvex_engine::block_on(engine, orvex_agents::health::watch_once(host));  // every window is new

  std::size_t published = 0;
  for (auto _ : state) published += orvex_engine::block_on(engine, orvex_agents::health::watch_once(host)).size();
  state.counters["published"] = static_cast<double>(published);
}
BENCHMARK(BM_WatchRound)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

}  // namespace
