// Diagrams drawn:
//   - a Mermaid flowchart of 500 nodes and 699 edges, `import_mermaid` + `render_ast`, beside
//     mermaid's own `mermaid.render` of the same text in an already-started page of the oracle
//     (tools/diagram-peers), with a whole `mmdc` run reported beside it; goal ≤ 0.05× mermaid;
//   - the same graph in D2, `parse` + `render_ast`; goal p99 under 80 ms;
//   - `render_svg` of that layout, plain and hand-drawn; goal p99 under 20 ms plain, hand-drawn
//     ≤ 4× plain.
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/node_timings.h"
#include "bench/percentile.h"
#include "libs/diagrams/core/render.h"
#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/parser/parser.h"
#include "libs/diagrams/renderer/render_svg.h"
#include "libs/diagrams/themes/themes.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DIAGRAM_PEERS
#error "ORVEX_DIAGRAM_PEERS must name the folder of the diagram peers"
#endif

namespace {

namespace core = orvex_diagrams_core;

struct Edge {
  int from, to;
  bool labelled;
};

// A tree through every node with the rest of the edges across it, every fourth labelled.
std::vector<Edge> graph_edges() {
  std::mt19937 random(3);
  std::vector<Edge> edges;
  for (int i = 1; i < 500; ++i) edges.push_back({static_cast<int>(random() % static_cast<unsigned>(i)), i, i % 4 == 0});
  while (edges.size() < 699) {
    const int a = static_cast<int>(random() % 500u);
    const int b = static_cast<int>(random() % 500u);
    if (a < b) edges.push_back({a, b, edges.size() % 4 == 0});
  }
  return edges;
}

std::string mermaid_text() {
  std::string text = "graph TD\n";
  for (int i = 0; i < 500; ++i) text += "n" + std::to_string(i) + "[Node " + std::to_string(i) + "]\n";
  for (const Edge& e : graph_edges()) {
    text += "n" + std::to_string(e.from) + (e.labelled ? " -->|calls| n" : " --> n") + std::to_string(e.to) + "\n";
  }
  return text;
}

std::string d2_text() {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "n" + std::to_string(i) + ": Node " + std::to_string(i) + "\n";
  for (const Edge& e : graph_edges()) {
    text += "n" + std::to_string(e.from) + " -> n" + std::to_string(e.to) + (e.labelled ? ": calls\n" : "\n");
  }
  return text;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Mermaid's own renderings of `text` in one started page, in milliseconds each.
std::vector<double> mermaid_render_ms(const std::string& text, int count) {
  return orvex_bench::node_timings(ORVEX_DIAGRAM_PEERS "/oracle.mjs", count, text);
}

// One whole `mmdc` run on the machine's Chromium: start, render, write, in milliseconds.
double mmdc_ms(const std::string& text) {
  orvex_testing::TempDir dir;
  orvex_testing::write_file(dir.path() / "in.mmd", text);
  const char* chrome = std::getenv("CHROME");
  const std::string browser = chrome && *chrome ? chrome : "/usr/bin/chromium";
  orvex_testing::write_file(dir.path() / "puppeteer.json",
                            "{\"executablePath\": \"" + browser + "\"" +
                                (::geteuid() == 0 ? ", \"args\": [\"--no-sandbox\"]" : "") + "}");
  orvex_testing::write_file(dir.path() / "config.json", R"({"maxEdges": 100000, "maxTextSize": 10000000})");
  const std::string d = dir.path().string() + "/";
  const auto start = std::chrono::steady_clock::now();
  const auto ran = orvex_testing::run_capture(
      orvex_testing::shell_quoted(ORVEX_DIAGRAM_PEERS "/node_modules/.bin/mmdc") + " -q -i " +
      orvex_testing::shell_quoted(d + "in.mmd") + " -o " + orvex_testing::shell_quoted(d + "out.svg") + " -p " +
      orvex_testing::shell_quoted(d + "puppeteer.json") + " -c " + orvex_testing::shell_quoted(d + "config.json") +
      " 2>/dev/null");
  const double ms = ms_since(start);
  return ran ? ms : -1;
}

void BM_MermaidFlowchartBesideMermaid(benchmark::State& state) {
  const std::string text = mermaid_text();
  std::vector<double> ours_ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto imported = orvex_diagrams_import::import_mermaid(text);
    benchmark::DoNotOptimize(core::render_ast(imported->first, {.pad = 20, .layout = 0}));
    ours_ms.push_back(ms_since(start));
  }
  std::vector<double> theirs = mermaid_render_ms(text, 3);
  const double ours = orvex_bench::percentile(ours_ms, 50);
  const double peer = orvex_bench::percentile(theirs, 50);
  state.counters["ours_median_ms"] = ours;
  state.counters["ours_p99_ms"] = orvex_bench::percentile(ours_ms, 99);
  state.counters["mermaid_median_ms"] = peer;
  state.counters["ratio_median"] = peer > 0 ? ours / peer : -1;
  state.counters["mmdc_whole_run_ms"] = mmdc_ms(text);
}
BENCHMARK(BM_MermaidFlowchartBesideMermaid)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_D2ParseAndRender(benchmark::State& state) {
  const std::string text = d2_text();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto parsed = orvex_diagrams_parser::parser::parse(text);
    benchmark::DoNotOptimize(core::render_ast(parsed.file, {.pad = 20, .layout = 0}));
    ms.push_back(ms_since(start));
  }
  orvex_bench::report_ms(state, "", ms);
}
BENCHMARK(BM_D2ParseAndRender)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_RenderSvgPlainAndHandDrawn(benchmark::State& state) {
  auto graph = orvex_diagrams_ir::compile_with_max_width(orvex_diagrams_parser::parser::parse(d2_text()).file,
                                                        {.pad = 20}, true, 200)
                   .value();
  const auto placed = orvex_diagrams_layout::layout(graph, core::layout_options_for(graph));
  const auto theme = orvex_diagrams_themes::default_theme();
  auto sketched = graph;
  sketched.sketch = true;
  std::vector<double> plain_ms, sketch_ms;
  bool plain_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        plain_first, plain_ms, [&] { benchmark::DoNotOptimize(orvex_diagrams_renderer::render_svg(placed, graph, theme)); },
        sketch_ms, [&] { benchmark::DoNotOptimize(orvex_diagrams_renderer::render_svg(placed, sketched, theme)); });
  }
  const double plain_median = orvex_bench::percentile(plain_ms, 50);
  const double sketch_median = orvex_bench::percentile(sketch_ms, 50);
  state.counters["plain_p99_ms"] = orvex_bench::percentile(plain_ms, 99);
  state.counters["sketch_p99_ms"] = orvex_bench::percentile(sketch_ms, 99);
  state.counters["sketch_over_plain_median"] = sketch_median / plain_median;
  state.counters["plain_kib"] = static_cast<double>(orvex_diagrams_renderer::render_svg(placed, graph, theme).size()) / 1024;
  state.counters["sketch_kib"] = static_cast<double>(orvex_diagrams_renderer::render_svg(placed, sketched, theme).size()) / 1024;
}
BENCHMARK(BM_RenderSvgPlainAndHandDrawn)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

}  // namespace
