// One continuity record on the caller's path (goal: under 5 µs; the write happens behind): a sent
// message and a hand-over, each a change of one of 20 agents' records, so that the writer thread
// keeps writing behind the caller; and a hand-over that repeats what the record says (no change).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/agents/continuity.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/read.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace {

namespace continuity = orvex_agents::continuity;

constexpr int kAgents = 20;

struct Fixture {
  orvex_testing::TempDir dir{"orvex-continuity-bench"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();

  Fixture() {
    host->set_settings(settings.get());
    for (int i = 0; i < kAgents; ++i) {
      continuity::opened(*host, "agent" + std::to_string(i), "claude", "builder", "ws-1");
    }
  }
  ~Fixture() { continuity::settle(*host); }
};

orvex_json::Value event(int n) {
  return orvex_json::read(R"({"id": "evt-)" + std::to_string(n) +
                          R"(", "sender": "agent1", "recipient": "agent2", "subject": "status",)"
                          R"( "body": "done with /src/app/main.cc, see memory:release-plan"})")
      .value();
}

void BM_SentChanges(benchmark::State& state) {
  Fixture fixture;
  std::vector<orvex_json::Value> events;
  for (int i = 0; i < 1024; ++i) events.push_back(event(i));
  int n = 0;
  for (auto _ : state) {
    continuity::sent(*fixture.host, "agent" + std::to_string(n % kAgents), events[n % 1024]);
    ++n;
  }
}

void BM_HandedChanges(benchmark::State& state) {
  Fixture fixture;
  std::vector<orvex_json::Value> events;
  for (int i = 0; i < 1024; ++i) events.push_back(event(i));
  int n = 0;
  for (auto _ : state) {
    continuity::handed(*fixture.host, "agent" + std::to_string(n % kAgents), events[n % 1024]);
    ++n;
  }
}

void BM_HandedUnchanged(benchmark::State& state) {
  Fixture fixture;
  const orvex_json::Value same = event(1);
  continuity::handed(*fixture.host, "agent3", same);
  for (auto _ : state) continuity::handed(*fixture.host, "agent3", same);
}

BENCHMARK(BM_SentChanges);
BENCHMARK(BM_HandedChanges);
BENCHMARK(BM_HandedUnchanged);

}  // namespace
