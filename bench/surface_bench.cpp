// The program's own `wm` surface on the paths that run on every prompt and every command: the
// compact rendering a prompt carries, and the result contract check of a plain result and of a
// field result holding a list.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "bench/fail.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "desktop/surface/generate.h"
#include "libs/platform/json/read.h"

namespace {

using orvex_json::Value;
using orvex_wm_types::error::Result;

Value read(std::string_view text) { return std::move(*orvex_json::read(text)); }

void install() {
  static const bool once = [] {
    orvex_surface::contract::install(orvex_surface::builtin());
    return true;
  }();
  (void)once;
}

void BM_RenderCompact(benchmark::State& state) {
  install();
  for (auto _ : state) benchmark::DoNotOptimize(orvex_surface::generate::dts());
}
BENCHMARK(BM_RenderCompact)->Unit(benchmark::kMicrosecond);

void BM_RenderFull(benchmark::State& state) {
  install();
  for (auto _ : state) benchmark::DoNotOptimize(orvex_surface::generate::render(orvex_surface::builtin(), false));
}
BENCHMARK(BM_RenderFull)->Unit(benchmark::kMicrosecond);

// A plain result: `system.version`'s answer.
void BM_EnforcePlainPasses(benchmark::State& state) {
  install();
  Result<Value> result = read(R"({"name":"orvex-desktop","version":"0.2.69","build":{"commit":"e8f1b07","profile":"release"}})");
  for (auto _ : state) {
    result = orvex_surface::contract::enforce("system.version", std::move(result));
    benchmark::DoNotOptimize(result);
  }
  if (!result) orvex_bench::fail(state, result.error().message.c_str());
}
BENCHMARK(BM_EnforcePlainPasses);

// `window.list`: the `windows` field holds `n` windows, each checked.
void BM_EnforceWindowListPasses(benchmark::State& state) {
  install();
  constexpr std::string_view kWindow =
      R"({"id":"w1","kind":"browser","title":"Docs","rect":{"x":0,"y":0,"width":800,"height":600},"z":1,)"
      R"("focused":false,"workspaceId":"default"})";
  std::string text = R"({"windows":[)";
  for (int i = 0; i < state.range(0); ++i) {
    if (i > 0) text += ',';
    text += kWindow;
  }
  text += "]}";
  Result<Value> result = read(text);
  for (auto _ : state) {
    result = orvex_surface::contract::enforce("window.list", std::move(result));
    benchmark::DoNotOptimize(result);
  }
  if (!result) orvex_bench::fail(state, result.error().message.c_str());
}
BENCHMARK(BM_EnforceWindowListPasses)->Arg(1)->Arg(20)->Arg(200);

// The one-time costs at start-up: the required-field map from the declared types.
void BM_RequiredFieldsBuild(benchmark::State& state) {
  const std::string text = orvex_surface::contract::declared_types(orvex_surface::builtin());
  for (auto _ : state) benchmark::DoNotOptimize(orvex_surface::contract::required_fields(text));
}
BENCHMARK(BM_RequiredFieldsBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
