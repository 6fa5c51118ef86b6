// The package extension's cost per op call: a synchronous op through "app_ext" (its arguments read
// from the table, its body contained) against a bare runtime op doing the same work in the same
// runtime, both called in a script loop; and one round of a coded op error, thrown by an op and
// caught and decoded by the script (split into its code and message), against the same error
// thrown by a bare op and by the script itself.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/env.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"

namespace {

using orvex_v8::OpArgs;
using orvex_v8::OpResult;

constexpr int kCalls = 1'000'000;
constexpr int kRounds = 100'000;

// What both arms' bodies do: add the text's length to a total.
struct Total {
  std::size_t bytes = 0;
};

std::unique_ptr<orvex_v8::Runtime> runtime_with(orvex_engine::Engine& engine, orvex_app_host::app_ext::Bodies bodies) {
  orvex_v8::Extension bare{.name = "bare", .ops = {}, .scripts = {}};
  bare.ops.push_back(orvex_v8::Op::sync("bare_status", [](OpArgs& args) -> OpResult {
    auto text = args.to_string(0);
    if (!text) return std::unexpected(text.error());
    args.state().get<Total>()->bytes += text->size();
    return orvex_v8::Undefined{};
  }));
  bare.ops.push_back(orvex_v8::Op::sync("bare_denied", [](OpArgs& args) -> OpResult {
    auto text = args.to_string(0);
    if (!text) return std::unexpected(text.error());
    return std::unexpected(orvex_v8::OpError::error("\x01" "denied\x01secrets.get is not allowed by the manifest"));
  }));
  orvex_v8::RuntimeOptions options;
  options.extensions.push_back(orvex_app_host::app_ext::ext(std::move(bodies)));
  options.extensions.push_back(std::move(bare));
  options.engine = &engine;
  auto runtime = orvex_v8::Runtime::create(std::move(options));
  if (!runtime) return nullptr;
  (*runtime)->op_state().put(std::make_shared<Total>());
  return std::move(*runtime);
}

// Times the scripts' functions `ours()` and `bare()` once each, in alternating order; false when
// either failed.
bool ours_then_bare(orvex_v8::Runtime& runtime, bool& ours_first, std::vector<double>& ours_ms,
                    std::vector<double>& bare_ms) {
  bool ok = true;
  orvex_bench::time_alternating_ms(
      ours_first, ours_ms, [&] { ok &= runtime.execute_script("<ours>", "ours()").has_value(); }, bare_ms,
      [&] { ok &= runtime.execute_script("<bare>", "bare()").has_value(); });
  return ok;
}

void BM_SyncOpThroughTheExtension(benchmark::State& state) {
  orvex_engine::Engine engine(1);
  orvex_app_host::app_ext::Bodies bodies;
  bodies.sync("op_app_status", [](orvex_app_host::app_ext::Call& call) -> OpResult {
    call.state.get<Total>()->bytes += call.args.text(0).size();
    return orvex_v8::Undefined{};
  });
  auto runtime = runtime_with(engine, std::move(bodies));
  const std::string n = std::to_string(kCalls);
  if (!runtime ||
      !runtime->execute_script("<bench>", "globalThis.ours = () => { for (let i = 0; i < " + n +
                                              "; i++) __ops.op_app_status('busy'); };"
                                              "globalThis.bare = () => { for (let i = 0; i < " + n +
                                              "; i++) __ops.bare_status('busy'); };"
                                              "ours(); bare();")) {
    orvex_bench::fail(state, "the runtime failed");
    return;
  }
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  bool ours_first = true;
  bool failed = false;
  for (auto _ : state) failed |= !ours_then_bare(*runtime, ours_first, ours_ms, bare_ms);
  if (failed) orvex_bench::fail(state, "a loop failed");
  const double ours_ns = orvex_bench::percentile(ours_ms, 50) * 1e6 / kCalls;
  const double bare_ns = orvex_bench::percentile(bare_ms, 50) * 1e6 / kCalls;
  state.counters["ours_ns_per_call_p50"] = ours_ns;
  state.counters["bare_ns_per_call_p50"] = bare_ns;
  state.counters["added_ns_per_call"] = ours_ns - bare_ns;
  state.counters["ratio_p50"] = bare_ns > 0 ? ours_ns / bare_ns : 0;
}
BENCHMARK(BM_SyncOpThroughTheExtension)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_CodedErrorRound(benchmark::State& state) {
  orvex_engine::Engine engine(1);
  orvex_app_host::app_ext::Bodies bodies;
  bodies.sync("op_app_secrets_get", [](orvex_app_host::app_ext::Call&) -> OpResult {
    return std::unexpected(orvex_app_host::env::denied("secrets.get is not allowed by the manifest"));
  });
  auto runtime = runtime_with(engine, std::move(bodies));
  const std::string n = std::to_string(kRounds);
  const auto rounds = [&](const std::string& fn, const std::string& call) {
    return "globalThis." + fn + " = () => { let seen = 0; for (let i = 0; i < " + n + "; i++) { try { " + call +
           "; } catch (e) {"
           "  const [, code, message] = e.message.split('\\x01');"
           "  if (code === 'denied' && message.length > 0) seen++; } }"
           "  if (seen !== " + n + ") throw new Error('decoded ' + seen); };";
  };
  if (!runtime ||
      !runtime->execute_script("<bench>", rounds("ours", "__ops.op_app_secrets_get('token')") +
                                              rounds("bare", "__ops.bare_denied('token')") +
                                              rounds("script", "throw new Error('\\x01denied\\x01secrets.get is "
                                                               "not allowed by the manifest')") +
                                              "ours(); bare(); script();")) {
    orvex_bench::fail(state, "the runtime failed");
    return;
  }
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  std::vector<double> script_ms;
  bool ours_first = true;
  bool failed = false;
  for (auto _ : state) {
    failed |= !ours_then_bare(*runtime, ours_first, ours_ms, bare_ms);
    const auto start = std::chrono::steady_clock::now();
    failed |= !runtime->execute_script("<script>", "script()");
    script_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (failed) orvex_bench::fail(state, "a round failed");
  // The script's own throw is the floor: V8 makes an Error (and its stack trace) either way.
  state.counters["ours_ns_per_round_p50"] = orvex_bench::percentile(ours_ms, 50) * 1e6 / kRounds;
  state.counters["bare_ns_per_round_p50"] = orvex_bench::percentile(bare_ms, 50) * 1e6 / kRounds;
  state.counters["script_ns_per_round_p50"] = orvex_bench::percentile(script_ms, 50) * 1e6 / kRounds;
}
BENCHMARK(BM_CodedErrorRound)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
