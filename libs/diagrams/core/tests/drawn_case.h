// A diagram of a drawing test: its source, D2 or Mermaid, what a reader must see in its drawing and
// the options it is drawn with; and the drawing itself, rendered from the source as the canvas
// renders it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "libs/diagrams/core/render.h"
#include "libs/diagrams/core/tests/drawn_svg.h"
#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/parser/parser.h"

namespace orvex_diagrams_drawn {

struct Case {
  std::string name{};
  std::string source{};
  bool mermaid = false;
  Expected want{};
  orvex_diagrams_core::RenderOptions options{.pad = 20};
  bool with_containers = false;  // laid out by the layered engine only, as the canvas does
  std::vector<std::string> never_drawn{};                      // texts no drawn text may hold
  std::vector<std::pair<std::string, std::string>> shapes{};   // node label → the shape drawn
  std::vector<std::string> rows{};                             // the texts of the rows drawn
  std::vector<std::pair<std::string, std::string>> left_of{};  // a turned group: one node left of the other
};

// Ends and labels of each edge, and the rest of the expectation from them: the nodes in the order
// the edges name them first, each label by its edge, a loop's label beside its loop.
inline void expect_edges(Case& c, const std::vector<LabelledEdge>& edges) {
  for (const LabelledEdge& e : edges) {
    for (const std::string& end : {e.from, e.to}) {
      if (std::find(c.want.nodes.begin(), c.want.nodes.end(), end) == c.want.nodes.end()) c.want.nodes.push_back(end);
    }
    c.want.edges.emplace_back(e.from, e.to);
    if (e.label.empty()) continue;
    c.want.edge_labels.push_back(e.label);
    c.want.labelled.push_back(e);
    if (e.from == e.to) c.want.loop_labels.emplace_back(e.from, e.label);
  }
}

// The SVG of `c` laid out by the provider `layout`, hand-drawn where `sketch` or the case asks.
inline std::expected<std::string, std::string> rendered(const Case& c, std::uint8_t layout, bool sketch = false) {
  orvex_diagrams_core::RenderOptions options = c.options;
  options.layout = layout;
  options.sketch = options.sketch || sketch;
  orvex_diagrams_ast::D2File file;
  if (c.mermaid) {
    auto imported = orvex_diagrams_import::import_mermaid(c.source);
    if (!imported) return std::unexpected("the Mermaid text was refused");
    file = std::move(imported->first);
  } else {
    auto parsed = orvex_diagrams_parser::parser::parse(c.source);
    if (!parsed.errors.empty()) return std::unexpected("parse errors: " + parsed.errors[0].message);
    file = std::move(parsed.file);
  }
  auto svg = orvex_diagrams_core::render_ast(file, options);
  if (!svg) return std::unexpected(svg.error().display());
  return *svg;
}

}  // namespace orvex_diagrams_drawn
