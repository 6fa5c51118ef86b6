// The person-turn entry around a handler that answers at once: `send_as` (a new timeline, the
// handler awaited inside the turn's trace, the answer's facts noted, the timeline filed into the
// latency log and the conversation committed) against awaiting the same handler directly. The
// difference is what the entry adds to every turn. Each iteration runs 100 turns inside one task,
// so the hand-over into the engine is not counted; "per_turn" is the wall time of one (the turns
// run on the engine thread, not the caller's).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "desktop/chat/chat.h"
#include "desktop/chat/turn.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/engine/engine.h"
#include "desktop/chat/testing/fake_chat_core.h"

namespace {

using orvex_chat::chat::PersonTurn;
using orvex_chat::chat::TurnResult;
using orvex_chat::chat::stamp::Entry;
using orvex_engine::Task;
using orvex_telemetry::latency::Timeline;

Task<TurnResult> answered() {
  co_return orvex_json::Value(orvex_json::Object{{"answer", "done"}, {"steps", 1}, {"stopped", false}});
}

std::shared_ptr<orvex_testing::FakeChatCore> core_with_handler() {
  auto core = orvex_testing::FakeChatCore::make();
  core->chat().set_person_turn(std::make_shared<const PersonTurn>(
      [](std::shared_ptr<orvex_chat::core::ChatCore>, std::string, Entry, bool, std::shared_ptr<Timeline>) {
        return answered();
      }));
  return core;
}

constexpr int kTurns = 100;

void per_turn(benchmark::State& state) {
  state.counters["per_turn"] = benchmark::Counter(static_cast<double>(kTurns),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

Task<void> await_directly(std::shared_ptr<orvex_testing::FakeChatCore> core,
                          orvex_chat::chat::PersonTurnHandler handler, std::shared_ptr<Timeline> timeline) {
  for (int i = 0; i < kTurns; ++i) {
    TurnResult outcome = co_await (*handler)(core, "hello", Entry::Person, false, timeline);
    benchmark::DoNotOptimize(outcome);
  }
}

Task<void> send_turns(std::shared_ptr<orvex_testing::FakeChatCore> core) {
  for (int i = 0; i < kTurns; ++i) {
    TurnResult outcome = co_await orvex_chat::chat::turn::send_as(core, "hello", Entry::Person, false);
    benchmark::DoNotOptimize(outcome);
  }
}

void BM_AwaitHandlerDirectly(benchmark::State& state) {
  orvex_engine::Engine engine(1);
  auto core = core_with_handler();
  const auto handler = core->chat().person_turn_handler();
  const auto timeline = Timeline::start(false);
  for (auto _ : state) orvex_engine::block_on(engine, await_directly(core, handler, timeline));
  per_turn(state);
  engine.shutdown();
}
BENCHMARK(BM_AwaitHandlerDirectly)->UseRealTime();

void BM_SendAs(benchmark::State& state) {
  orvex_engine::Engine engine(1);
  auto core = core_with_handler();
  for (auto _ : state) orvex_engine::block_on(engine, send_turns(core));
  per_turn(state);
  engine.shutdown();
}
BENCHMARK(BM_SendAs)->UseRealTime();

}  // namespace
