// The diagram reader, the compiler and the layered layout on any source of up to 8 KiB: nothing
// crashes or trips a sanitizer, every number is finite and every route has 1, 2 or 4 points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/parser/parser.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8 * 1024) return 0;
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const auto parsed = orvex_diagrams_parser::parser::parse(source);
  const auto graph = orvex_diagrams_ir::compile_with_max_width(parsed.file, {.pad = 0}, true, 200);
  check(graph.has_value());
  orvex_diagrams_layout::LayoutOptions options;
  options.grid = 8;
  options.margin = graph->pad + 20;
  options.direction = graph->direction;
  const auto result = orvex_diagrams_layout::layout(*graph, options);
  check(result.edges.size() == graph->edges.size());
  for (const auto& edge : result.edges) {
    const std::size_t n = edge.points.size();
    check(n == 1 || n == 2 || n == 4);
    for (const auto& p : edge.points) check(std::isfinite(p.x) && std::isfinite(p.y));
  }
  for (const auto& b : result.nodes) check(std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width));
  for (const auto& c : result.containers) check(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.height));
  check(std::isfinite(result.view_x) && std::isfinite(result.width));
  return 0;
}
