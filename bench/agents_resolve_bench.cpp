// Resolving an agent address among 200 agent windows (goal: under 20 µs per resolve): the last
// window by its exact name, the last by a case-folded spelling, a former name, and a name nobody
// bears (the scan, then the former names over every package window), with and without former
// names on record.
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/agents/lib.h"
#include "desktop/agents/names.h"
#include "desktop/inbox/testing/fake_inbox_host.h"

namespace {

constexpr int kWindows = 200;

std::shared_ptr<orvex_testing::FakeInboxHost> host_with_agents(bool former_names) {
  auto host = orvex_testing::FakeInboxHost::make();
  for (int i = 0; i < kWindows; ++i) {
    orvex_desktop_model::WindowInfo window;
    window.id = "w-" + std::to_string(i);
    window.app_id = i % 2 == 0 ? "claude" : "codex";
    window.agent = "agent" + std::to_string(i);
    window.workspace_id = "ws-" + std::to_string(i % 4);
    window.title = "Agent window " + std::to_string(i);
    host->add_window(std::move(window));
    if (!former_names) continue;
    host->agent_state().former.get().renamed("w-" + std::to_string(i), "old" + std::to_string(i),
                                             "agent" + std::to_string(i));
  }
  return host;
}

void resolve(benchmark::State& state, const std::string& address, bool former_names = true) {
  auto host = host_with_agents(former_names);
  for (auto _ : state) benchmark::DoNotOptimize(orvex_agents::resolve(*host, address));
}

void BM_ResolveExactLast(benchmark::State& state) { resolve(state, "agent199"); }
void BM_ResolveFoldedLast(benchmark::State& state) { resolve(state, "AGENT199"); }
void BM_ResolveFormerName(benchmark::State& state) { resolve(state, "old199"); }
void BM_ResolveNobody(benchmark::State& state) { resolve(state, "nobody"); }
void BM_ResolveNobodyNoFormerNames(benchmark::State& state) { resolve(state, "nobody", false); }

BENCHMARK(BM_ResolveExactLast);
BENCHMARK(BM_ResolveFoldedLast);
BENCHMARK(BM_ResolveFormerName);
BENCHMARK(BM_ResolveNobody);
BENCHMARK(BM_ResolveNobodyNoFormerNames);

}  // namespace
