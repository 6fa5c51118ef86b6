// The diagram reader against its own lexer: `parse` of a 64 KiB D2 source (shapes with labels and
// styles, connection chains with blocks, containers, vars, classes, globs and comments) beside
// `tokenize` of the same source alone; goal: ratio_median at most 3, and parse's p99 under 5 ms.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/percentile.h"
#include "libs/diagrams/parser/lexer.h"
#include "libs/diagrams/parser/parser.h"

namespace {

std::string source_of(std::size_t bytes) {
  std::string source = "vars: {\n  d2-direction: right\n  d2-pad: 20\n}\n"
                       "classes: {\n  big: {\n    shape: circle\n    style.fill: \"#ffeecc\"\n    font-size: 20\n  }\n}\n";
  for (int i = 0; source.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    source += "# group " + n + "\n";
    source += "group" + n + ": Group " + n + " {\n";
    source += "  api" + n + ": API server " + n + "\n  api" + n + ".shape: hexagon\n";
    source += "  db" + n + ".style.stroke-width: 2\n";
    source += "  api" + n + " -> db" + n + " -> \"cache." + n + "\": reads {\n";
    source += "    target-arrowhead: diamond\n    style.stroke-dash: 3\n  }\n";
    source += "}\n";
    source += "group" + n + ".api" + n + " <-> group" + n + ".db" + n + ": sync\n";
    source += "*.style.fill: '#fafafa'\n";
  }
  return source;
}

void BM_ParseBesideTokenize(benchmark::State& state) {
  const std::string source = source_of(64 * 1024);
  std::vector<double> parsed, lexed;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, parsed, [&] { benchmark::DoNotOptimize(orvex_diagrams_parser::parser::parse(source)); }, lexed,
        [&] { benchmark::DoNotOptimize(orvex_diagrams_parser::lexer::tokenize(source)); });
  }
  orvex_bench::report_pair_spread_ms(state, parsed, "tokenize_", lexed);
  state.counters["parse_p99_ms"] = orvex_bench::percentile(parsed, 99);
  state.counters["bytes"] = static_cast<double>(source.size());
}
BENCHMARK(BM_ParseBesideTokenize)->Unit(benchmark::kMillisecond)->Iterations(500)->UseRealTime();

}  // namespace
