// TypeScript to JavaScript for code mode. Goals: a warm transpile of a 2 KB script under 2 ms (it
// is on every run's path); the first transpile of a process, which starts the esbuild service, is
// paid once and off the first run's path (the prewarm's bootstrap transpile pays it).
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "desktop/codemode/transpile.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/esbuild/transform.h"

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
    orvex_bench::fail(state, "the script does not transpile");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(transpile::transpile_typescript_with_specifier(script, "file:///orvex-desktop/script.ts"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
  // What this process holds after many transpiles (esbuild's own memory is another process's).
  state.counters["resident_MiB"] = resident_mib();
}
BENCHMARK(BM_TranspileWarm)->Unit(benchmark::kMillisecond);

// The round trip alone: a transform of almost nothing.
void BM_TranspileTiny(benchmark::State& state) {
  namespace transpile = orvex_codemode_host::codemode::transpile;
  for (auto _ : state) {
    benchmark::DoNotOptimize(transpile::transpile_typescript_with_specifier("return 1+1", "file:///orvex-desktop/script.ts"));
  }
}
BENCHMARK(BM_TranspileTiny)->Unit(benchmark::kMicrosecond);

// Starting the esbuild service (its process and the version it says) and the first transform.
void BM_TranspileCold(benchmark::State& state) {
  // As code mode hands it over: the body of an async function.
  const std::string script = "(async () => {\n" + script_of_2kb() + "\n});";
  const std::vector<std::string> flags = {"--loader=ts", "--target=es2022", "--log-level=silent"};
  for (auto _ : state) {
    std::optional<orvex_esbuild::Transformer> transformer;
    transformer.emplace(orvex_esbuild::program_path(), std::string(orvex_esbuild::pinned_version()));
    if (!transformer->transform(script, flags)) {
      orvex_bench::fail(state, "esbuild does not transform the script");
      return;
    }
    state.PauseTiming();
    transformer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TranspileCold)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
