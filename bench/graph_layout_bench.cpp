// The layered graph layout behind flat diagrams:
//   - the package on a 500-node, 699-edge graph with 200 labelled edges, and the same shape at
//     5,000 nodes, beside the dagre package on the same graphs under node, warm, each timed inside
//     its own process (tools/diagram-peers/dagre_peer.mjs --time); goal ≤ 0.3× the peer, and the
//     5,000-node p99 under 2 s (the peer's 5,000-node arm only with ORVEX_BENCH_DAGRE_LARGE set);
//   - a 500-node flat Mermaid flowchart, `import_mermaid` + `render_ast` through the Dagre provider,
//     beside mermaid's own `mermaid.render` of the same text in a started page; goal ≤ 0.05×;
//   - the provider's work around the package at 500 nodes; goal ≤ 1.2× the package alone.
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/node_timings.h"
#include "bench/percentile.h"
#include "libs/diagrams/core/render.h"
#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/parser/parser.h"
#include "libs/platform/graph-layout/graph_layout.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DIAGRAM_PEERS
#error "ORVEX_DIAGRAM_PEERS must name the folder of the diagram peers"
#endif

namespace {

namespace gl = orvex_graph_layout;

struct Shape {
  std::vector<std::pair<double, double>> nodes;
  std::vector<std::tuple<int, int, bool>> edges;  // from, to, labelled
};

// A spanning tree and edges across it, forward only, `labelled` of them with labels.
Shape shape(int nodes, int edges, int labelled) {
  std::mt19937 random(11);
  Shape s;
  for (int i = 0; i < nodes; ++i) s.nodes.emplace_back(60 + random() % 80, 36);
  for (int i = 1; i < nodes; ++i) s.edges.emplace_back(static_cast<int>(random() % static_cast<unsigned>(i)), i, false);
  while (static_cast<int>(s.edges.size()) < edges) {
    const int a = static_cast<int>(random() % static_cast<unsigned>(nodes));
    const int b = static_cast<int>(random() % static_cast<unsigned>(nodes));
    if (a < b) s.edges.emplace_back(a, b, false);
  }
  for (int i = 0; i < labelled && i < static_cast<int>(s.edges.size()); ++i) std::get<2>(s.edges[static_cast<std::size_t>(i) * 3 % s.edges.size()]) = true;
  return s;
}

gl::Graph package_graph(const Shape& s) {
  gl::Graph g({.node_sep = 60, .rank_sep = 80, .edge_sep = 20, .rank_dir = gl::RankDir::TB});
  for (std::size_t i = 0; i < s.nodes.size(); ++i) g.set_node("n" + std::to_string(i), {s.nodes[i].first, s.nodes[i].second});
  for (const auto& [a, b, label] : s.edges) {
    g.set_edge("n" + std::to_string(a), "n" + std::to_string(b),
               {.min_len = 1, .weight = 1, .label_offset = 0, .label_width = label ? 40.0 : 0, .label_height = label ? 16.0 : 0});
  }
  return g;
}

std::string peer_input(const Shape& s) {
  std::string out = R"({"settings":{"nodesep":60,"ranksep":80,"edgesep":20,"rankdir":"TB"},"nodes":[)";
  for (std::size_t i = 0; i < s.nodes.size(); ++i) {
    out += (i ? "," : "") + std::string("[\"n") + std::to_string(i) + "\"," + std::to_string(s.nodes[i].first) + "," +
           std::to_string(s.nodes[i].second) + "]";
  }
  out += R"(],"edges":[)";
  for (std::size_t i = 0; i < s.edges.size(); ++i) {
    const auto& [a, b, label] = s.edges[i];
    out += (i ? "," : "") + std::string("[\"n") + std::to_string(a) + "\",\"n" + std::to_string(b) + "\",1,1,0," +
           (label ? "40,16" : "0,0") + "]";
  }
  return out + "]}\n";
}

// The peer's layouts of the graph, warm, in milliseconds each, timed inside node.
std::vector<double> peer_ms(const Shape& s, int count) {
  return orvex_bench::node_timings(ORVEX_DIAGRAM_PEERS "/dagre_peer.mjs", count, peer_input(s));
}

void package_beside_peer(benchmark::State& state, int nodes, int edges, int labelled, int peer_runs) {
  const Shape s = shape(nodes, edges, labelled);
  std::vector<double> ours;
  for (auto _ : state) {
    gl::Graph g = package_graph(s);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(g.layout());
    ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // The peer takes over ten minutes for one 5,000-node layout here: that arm runs only when
  // ORVEX_BENCH_DAGRE_LARGE is set, and its counters read -1 otherwise.
  const char* large = std::getenv("ORVEX_BENCH_DAGRE_LARGE");
  std::vector<double> theirs = nodes <= 500 || (large && *large) ? peer_ms(s, peer_runs) : std::vector<double>{-1};
  state.counters["ours_median_ms"] = orvex_bench::percentile(ours, 50);
  state.counters["ours_p99_ms"] = orvex_bench::percentile(ours, 99);
  state.counters["peer_median_ms"] = orvex_bench::percentile(theirs, 50);
  state.counters["ratio_median"] = orvex_bench::percentile(ours, 50) / orvex_bench::percentile(theirs, 50);
}

void BM_PackageBesideDagre500(benchmark::State& state) { package_beside_peer(state, 500, 699, 200, 10); }
BENCHMARK(BM_PackageBesideDagre500)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_PackageBesideDagre5000(benchmark::State& state) { package_beside_peer(state, 5000, 6990, 2000, 1); }
BENCHMARK(BM_PackageBesideDagre5000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::string flat_flowchart() {
  const Shape s = shape(500, 699, 200);
  std::string text = "graph TD\n";
  for (std::size_t i = 0; i < s.nodes.size(); ++i) text += "n" + std::to_string(i) + "[Node " + std::to_string(i) + "]\n";
  for (const auto& [a, b, label] : s.edges) {
    text += "n" + std::to_string(a) + (label ? " -->|calls| n" : " --> n") + std::to_string(b) + "\n";
  }
  return text;
}

void BM_FlatFlowchartThroughDagre(benchmark::State& state) {
  const std::string text = flat_flowchart();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto imported = orvex_diagrams_import::import_mermaid(text);
    benchmark::DoNotOptimize(orvex_diagrams_core::render_ast(imported->first, {.pad = 20, .layout = 2}));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::vector<double> mermaid = orvex_bench::node_timings(ORVEX_DIAGRAM_PEERS "/oracle.mjs", 3, text);
  const double ours = orvex_bench::percentile(ms, 50);
  const double theirs = orvex_bench::percentile(mermaid, 50);
  orvex_bench::report_ms(state, "", ms);
  state.counters["mermaid_median_ms"] = theirs;
  state.counters["ratio_median"] = theirs > 0 ? ours / theirs : -1;
}
BENCHMARK(BM_FlatFlowchartThroughDagre)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The provider's whole layout beside the package's own part of it.
void BM_ProviderAroundPackage(benchmark::State& state) {
  auto imported = orvex_diagrams_import::import_mermaid(flat_flowchart());
  const auto graph = orvex_diagrams_ir::compile_with_max_width(imported->first, {.pad = 20}, true, 200).value();
  const auto options = orvex_diagrams_core::layout_options_for(graph);
  Shape s;
  for (const auto& n : graph.nodes) s.nodes.emplace_back(n.width, n.height);
  for (const auto& e : graph.edges) s.edges.emplace_back(static_cast<int>(e.from), static_cast<int>(e.to), e.label.has_value());
  std::vector<double> provider_ms, package_ms;
  bool first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        first, provider_ms, [&] { benchmark::DoNotOptimize(orvex_diagrams_layout::layout_dagre(graph, options)); }, package_ms,
        [&] {
          gl::Graph g = package_graph(s);
          benchmark::DoNotOptimize(g.layout());
        });
  }
  state.counters["provider_median_ms"] = orvex_bench::percentile(provider_ms, 50);
  state.counters["package_median_ms"] = orvex_bench::percentile(package_ms, 50);
  state.counters["ratio_median"] = orvex_bench::percentile(provider_ms, 50) / orvex_bench::percentile(package_ms, 50);
}
BENCHMARK(BM_ProviderAroundPackage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
