// A task element starts its task agent the moment its closing tag streams, so the hand-off must
// cost nothing beside the reply still streaming: from the chunk that closes `</task>` through the
// judge and `Early::take` to `subagent::start` having spawned the agent (the goal: under 1 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "desktop/chat-lanes/fast_handoff.h"
#include "desktop/chat-lanes/judge.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"

namespace {

namespace fast_handoff = orvex_chat_lanes::lanes::fast_handoff;
namespace fast_stream = orvex_chat_lanes::lanes::fast_stream;
namespace provenance = orvex_desktop_permissions::provenance;

constexpr std::uint64_t kStartMs = 1'760'000'000'000;

void BM_TaskCloseToAgentStart(benchmark::State& state) {
  orvex_engine::Engine engine(2);
  orvex_clock::ManualClock chat_clock{orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)}};
  auto env = orvex_testing::FakeLanesCore::make(chat_clock);
  auto clock = std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)});
  orvex_chat_lanes::lanes::registry::Registry registry{clock};
  env->set_registry(&registry);
  const fast_handoff::TurnContext context{.core = env,
                                          .timeline = orvex_telemetry::latency::Timeline::start(false),
                                          .origin = provenance::Origin::host(provenance::Surface::Chat),
                                          .request = std::string("collect the page titles"),
                                          .turn_start_ms = kStartMs,
                                          .voice = false};

  // The agents started here find no model and end at once, on the engine's other worker.
  orvex_engine::block_on(engine, [&]() -> orvex_engine::Task<void> {
    for (auto _ : state) {
      fast_stream::Judge judge(true);
      fast_handoff::Early early(true);
      (void)judge.push("<say>On it, looking now.</say><task title=\"Titles\">Collect the page titles of every open "
                       "window and list them.</ta");
      early.take(judge.elements(), context);
      const auto start = std::chrono::steady_clock::now();
      (void)judge.push("sk>");
      early.take(judge.elements(), context);
      const auto end = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(early.started().size());
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    co_return;
  }());
  engine.shutdown();
}
BENCHMARK(BM_TaskCloseToAgentStart)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
