// The chat relay of a package, per chunk: a scripted turn of N text pieces and its result, started
// and read to its end by package code through `op_app_ai_chat_start` and `op_app_ai_chat_next` in
// a real isolate, beside the same scripted stream read directly in C++ (`next`, then `try_next`
// while ready). Goal: under 20 µs added per chunk ("added_us_per_chunk"). A trickling stream has
// no piece ready without a wait, so each piece is one chat-next round trip.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/kept.h"
#include "bench/package_runtime.h"
#include "bench/percentile.h"
#include "desktop/app-host/ai.h"
#include "desktop/app-host/tests/scripted_ai.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace {

using orvex_ai::chat::ChatEvent;
using orvex_ai::chat::ChatResult;
using orvex_app_host::testing::ScriptedAi;
using orvex_app_host::testing::ScriptedStream;
using orvex_app_host::testing::ScriptedTurn;

struct Bench {
  Bench() {
    env->fake_host->set_settings(settings.get());
    env->fake_host->put_state(installed);
    ctx->manifest.id = "writer";
    ctx->manifest.permissions.ai = {"chat"};
    ctx->env = env;
  }

  orvex_testing::TempDir home{"orvex-bench-app-ai-chat"};
  orvex_engine::Engine* engine = new orvex_engine::Engine(4);  // kept: its workers outlive main's return
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(home.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<ScriptedAi> ai = std::make_shared<ScriptedAi>();
  std::shared_ptr<orvex_ai::Services> installed = ai;
  std::shared_ptr<orvex_app_host::AppCtx> ctx = std::make_shared<orvex_app_host::AppCtx>();
};

Bench& bench() {
  static Bench* made = orvex_bench::kept<Bench>([](Bench& b) { return b.home.path(); });
  return *made;
}

// The pieces read from the stream until its end.
orvex_engine::Task<std::size_t> read_all(std::unique_ptr<orvex_ai::chat::ChatStream> stream) {
  std::size_t pieces = 0;
  for (;;) {
    std::optional<ChatEvent> event = co_await stream->next();
    while (event && std::holds_alternative<std::string>(*event)) {
      ++pieces;
      event = stream->try_next();
    }
    if (event) co_return pieces;  // the result
  }
}

void BM_AppAiChatRelay(benchmark::State& state) {
  Bench& b = bench();
  const auto pieces = static_cast<std::size_t>(state.range(0));
  const bool trickle = state.range(1) != 0;
  std::vector<ChatEvent> events;
  std::string whole;
  for (std::size_t i = 0; i < pieces; ++i) {
    events.emplace_back("tok" + std::to_string(i % 100) + " ");
    whole += std::get<std::string>(events.back());
  }
  events.emplace_back(ChatResult{.text = whole, .finish_reason = "stop", .usage = std::nullopt});

  orvex_app_host::app_ext::Bodies bodies;
  orvex_app_host::ai::add_to(bodies);
  auto runtime = orvex_bench::package_runtime(state, *b.engine, std::move(bodies), b.ctx);
  if (!runtime) return;
  const std::string loop = R"JS(
(async () => {
  const request = '{"tier":"cheap","messages":[{"role":"user","content":"hi"}]}';
  const started = JSON.parse(await __ops.op_app_ai_chat_start(request));
  let n = 0;
  for (;;) {
    const step = JSON.parse(await __ops.op_app_ai_chat_next(started.id));
    n += step.chunks.length;
    if (step.done || step.error) break;
  }
  if (n !== )JS" + std::to_string(pieces) +
                           R"JS() failed = 'read ' + n;
})();
)JS";
  if (!runtime->execute_script("<setup>", "globalThis.failed = '';")) {
    orvex_bench::fail(state, "the set-up failed");
    return;
  }

  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  bool ours_first = true;
  bool failed = false;
  for (auto _ : state) {
    b.ai->script_chat(events, false, trickle);
    auto bare_turn = std::make_shared<ScriptedTurn>();
    bare_turn->events = events;
    bare_turn->trickle = trickle;
    orvex_bench::time_alternating_ms(
        ours_first, ours_ms, [&] { failed |= !orvex_bench::script_round(*runtime, loop); }, bare_ms,
        [&] {
          const std::size_t read =
              orvex_engine::block_on(*b.engine, read_all(std::make_unique<ScriptedStream>(bare_turn)));
          failed |= read != pieces;
        });
  }
  if (failed) orvex_bench::fail(state, "a round failed");
  const double ours = orvex_bench::percentile(ours_ms, 50) * 1e3 / static_cast<double>(pieces);
  const double bare = orvex_bench::percentile(bare_ms, 50) * 1e3 / static_cast<double>(pieces);
  state.counters["goal_added_us_per_chunk"] = 20.0;
  state.counters["relay_us_per_chunk"] = ours;
  state.counters["bare_us_per_chunk"] = bare;
  state.counters["added_us_per_chunk"] = ours - bare;
}
// {pieces, trickle}: pieces all ready (one chat-next takes up to 256), or each piece its own wait
// (one chat-next per piece, as from a slow provider).
BENCHMARK(BM_AppAiChatRelay)
    ->ArgNames({"pieces", "trickle"})
    ->Args({600, 0})
    ->Args({10000, 0})
    ->Args({600, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

// The floor under every chat-next: the round trip of an asynchronous op of the package extension
// whose task answers at once, awaited by package code the same way.
void BM_AsyncOpFloor(benchmark::State& state) {
  Bench& b = bench();
  constexpr int kCalls = 600;
  orvex_app_host::app_ext::Bodies bodies;
  bodies.async("op_app_ai_chat_next",
               [](orvex_app_host::app_ext::Call&)
                   -> std::expected<orvex_engine::Task<orvex_v8::OpResult>, orvex_v8::OpError> {
                 return orvex_app_host::ai::at_once(R"({"chunks":["tok "]})");
               });
  auto runtime = orvex_bench::package_runtime(state, *b.engine, std::move(bodies), b.ctx);
  if (!runtime) return;
  const std::string loop = "(async () => { for (let i = 0; i < " + std::to_string(kCalls) +
                           "; ++i) JSON.parse(await __ops.op_app_ai_chat_next('ai1')); })();";
  if (!runtime->execute_script("<setup>", "globalThis.failed = '';")) {
    orvex_bench::fail(state, "the set-up failed");
    return;
  }
  std::vector<double> ms;
  bool failed = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    failed |= !orvex_bench::script_round(*runtime, loop);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (failed) orvex_bench::fail(state, "a round failed");
  state.counters["floor_us_per_call"] = orvex_bench::percentile(ms, 50) * 1e3 / kCalls;
}
BENCHMARK(BM_AsyncOpFloor)->Unit(benchmark::kMillisecond);

}  // namespace
