// TypeScript to JavaScript for code mode. Goals: a warm transpile of a 2 KB script under 2 ms (it
// is on every run's path); the first transpile of a process, which loads the compiler, is paid
// once and off the first run's path (the prewarm's bootstrap transpile pays it).
#include <cstdlib>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/codemode/transpile.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/v8/typescript.h"

namespace {

// The process's resident memory in MiB, from /proc/self/statm (its second field, in pages).
double resident_mib() {
  const auto statm = orvex_fs::read_file("/proc/self/statm");
  if (!statm) return 0;
  const std::size_t space = statm->find(' ');
  return space == std::string::npos ? 0 : std::atof(statm->c_str() + space + 1) * 4096 / (1024 * 1024);
}

// About 2 KB of the TypeScript an agent writes: types, a few calls, a loop, a result.
std::string script_of_2kb() {
  std::string script =
      "interface Win { id: number; title: string; app?: string }\n"
      "type Summary = { count: number; titles: string[] };\n";
  for (int i = 0; script.size() < 2048; ++i) {
    const std::string n = std::to_string(i);
    script += "const wins" + n + ": Win[] = (await wm.call(\"window.list\", { limit: 20 })) as Win[];\n";
    script += "for (const w of wins" + n + ") {\n  if (w.app !== undefined && w.title.length > " + n +
              ") console.log(`${w.id}: ${w.title}`);\n}\n";
  }
  script += "const summary: Summary = { count: wins0.length, titles: wins0.map((w: Win) => w.title) };\n";
  script += "return summary;\n";
  return script;
}

void BM_TranspileWarm(benchmark::State& state) {
  namespace transpile = orvex_codemode_host::codemode::transpile;
  const std::string script = script_of_2kb();
  if (!transpile::transpile_typescript_with_specifier(script, "file:///orvex-desktop/script.ts")) {
    state.SkipWithError("the script does not transpile");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(transpile::transpile_typescript_with_specifier(script, "file:///orvex-desktop/script.ts"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
  // What the transpiler's isolate holds after many transpiles: it must not grow with their number.
  state.counters["resident_MiB"] = resident_mib();
}
BENCHMARK(BM_TranspileWarm)->Unit(benchmark::kMillisecond);

// Reading the compiler, evaluating it in a new isolate and the first transpile, which compiles
// most of the compiler's functions.
void BM_TranspileCold(benchmark::State& state) {
  namespace ts = orvex_v8::typescript;
  const std::string script = script_of_2kb();
  for (auto _ : state) {
    std::optional<ts::Transpiler> transpiler;
    auto compiler = orvex_fs::read_file(ts::compiler_path());
    if (!compiler) {
      state.SkipWithError("no TypeScript compiler");
      return;
    }
    transpiler.emplace(std::move(*compiler), ts::compiler_path().string());
    benchmark::DoNotOptimize(transpiler->transpile(script, "file:///orvex-desktop/script.ts"));
    state.PauseTiming();
    transpiler.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TranspileCold)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
