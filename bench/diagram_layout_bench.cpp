// The compiled diagram and its layered layout:
//   - compile: `compile_with_max_width` of a 500-node, 700-edge document beside the D2 reader's
//     `parse` of the same source; goal ≤ 2×, compile's p99 under 5 ms;
//   - layout: `layout_sugiyama` of that graph; goal p99 under 50 ms;
//   - scale: the same shape at 5,000 nodes and 7,000 edges; goal ≤ 15× the 500-node time;
//   - hostile: each hostile 64 KiB document compiled and laid out; goal under 1 s each.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/percentile.h"
#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/parser/parser.h"

namespace {

namespace ir = orvex_diagrams_ir;
namespace lay = orvex_diagrams_layout;

// Nodes in a dozen containers and at the top level, with labels, and edges mostly between near
// neighbours (as drawn diagrams have them) with some across.
std::string document(int nodes, int edges) {
  std::mt19937 random(7);
  std::string source;
  for (int i = 0; i < nodes; ++i) {
    source += "g" + std::to_string(i % 12) + ".n" + std::to_string(i) + ": Service " + std::to_string(i) + "\n";
  }
  for (int i = 0; i < edges; ++i) {
    const int from = static_cast<int>(random() % static_cast<unsigned>(nodes));
    const int to = random() % 5 == 0 ? static_cast<int>(random() % static_cast<unsigned>(nodes)) : (from + 1 + static_cast<int>(random() % 3)) % nodes;
    source += "g" + std::to_string(from % 12) + ".n" + std::to_string(from) + " -> g" + std::to_string(to % 12) + ".n" +
              std::to_string(to) + (i % 4 == 0 ? ": calls\n" : "\n");
  }
  return source;
}

lay::LayoutOptions options(const ir::DiagramGraph& graph) {
  lay::LayoutOptions o;
  o.max_width = 200;
  o.grid = 8;
  o.margin = graph.pad + 20;
  o.direction = graph.direction;
  return o;
}

ir::DiagramGraph compiled(const std::string& source) {
  return ir::compile_with_max_width(orvex_diagrams_parser::parser::parse(source).file, {}, true, 200).value();
}

void BM_CompileBesideParse(benchmark::State& state) {
  const std::string source = document(500, 700);
  const auto parsed = orvex_diagrams_parser::parser::parse(source);
  std::vector<double> compile_ms, parse_ms;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, compile_ms, [&] { benchmark::DoNotOptimize(ir::compile_with_max_width(parsed.file, {}, true, 200)); },
        parse_ms, [&] { benchmark::DoNotOptimize(orvex_diagrams_parser::parser::parse(source)); });
  }
  orvex_bench::report_pair_spread_ms(state, compile_ms, "parse_", parse_ms);
  state.counters["compile_p99_ms"] = orvex_bench::percentile(compile_ms, 99);
}
BENCHMARK(BM_CompileBesideParse)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void BM_LayoutAtTwoSizes(benchmark::State& state) {
  const ir::DiagramGraph small = compiled(document(500, 700));
  const ir::DiagramGraph large = compiled(document(5000, 7000));
  std::vector<double> small_ms, large_ms;
  bool first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        first, small_ms, [&] { benchmark::DoNotOptimize(lay::layout_sugiyama(small, options(small))); }, large_ms,
        [&] { benchmark::DoNotOptimize(lay::layout_sugiyama(large, options(large))); });
  }
  state.counters["small_p99_ms"] = orvex_bench::percentile(small_ms, 99);
  state.counters["small_median_ms"] = orvex_bench::percentile(small_ms, 50);
  state.counters["large_median_ms"] = orvex_bench::percentile(large_ms, 50);
  state.counters["scale_median"] = orvex_bench::percentile(large_ms, 50) / orvex_bench::percentile(small_ms, 50);
}
BENCHMARK(BM_LayoutAtTwoSizes)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

std::string filled(const auto& line) {
  std::string source;
  for (std::size_t i = 0; source.size() < 64 * 1024; ++i) source += line(i);
  return source;
}

void BM_HostileDocuments(benchmark::State& state) {
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"chain", filled([](std::size_t i) { return "n" + std::to_string(i) + " -> n" + std::to_string(i + 1) + "\n"; })},
      {"across", filled([](std::size_t i) {
         return "r" + std::to_string(i % 40) + " -> r" + std::to_string((i * 7 + 13) % 40) + " -> s" + std::to_string(i % 300) + "\n";
       })},
      {"shapes", filled([](std::size_t i) { return "s" + std::to_string(i) + "\n"; })},
      {"hubs", filled([](std::size_t i) { return "h" + std::to_string(i % 2) + " -> m" + std::to_string(i / 2) + "\n"; })},
      {"parallel", filled([](std::size_t) { return std::string("a -> b\n"); })},
      {"sequence", "s: {\nshape: sequence_diagram\n" + filled([](std::size_t i) {
         return "a" + std::to_string(i % 5) + " -> a" + std::to_string((i + 1) % 5) + ": message " + std::to_string(i) + "\n";
       }) + "}\n"},
      {"label", "a: " + std::string(60'000, 'w') + " x\nb -> a\n"},
  };
  std::vector<std::vector<double>> times(documents.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < documents.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      const ir::DiagramGraph graph = compiled(documents[i].second);
      benchmark::DoNotOptimize(lay::layout_sugiyama(graph, options(graph)));
      times[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  for (std::size_t i = 0; i < documents.size(); ++i) {
    state.counters[documents[i].first + "_max_ms"] = *std::max_element(times[i].begin(), times[i].end());
  }
}
BENCHMARK(BM_HostileDocuments)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
