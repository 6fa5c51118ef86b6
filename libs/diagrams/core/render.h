// The diagram pipeline: a document compiled to the diagram graph, laid out by the chosen provider,
// and written as SVG in the graph's theme. Synchronous and pure: no files, no clock, no shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "libs/diagrams/ast/ast.h"
#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/parser/parser.h"

namespace orvex_diagrams_core {

// Start values: the document's "d2-pad", "d2-theme", "d2-direction" and "d2-sketch" replace them.
struct RenderOptions {
  double pad = 0;
  std::uint32_t theme = 0;
  std::uint8_t direction = 0;  // 0 down, 1 right, 2 left, 3 up
  std::uint8_t layout = 0;     // 0 the default layout, 1 the layered provider, any other the dagre-style one
  bool sketch = false;
};

struct DiagramError {
  std::variant<std::vector<orvex_diagrams_parser::parser::ParseError>, orvex_diagrams_ir::CompileError> value;

  // "Parse errors: " and the messages joined with "; ", or "Compile error: " and the message.
  std::string display() const;
};

// The layout options the pipeline gives the providers for a compiled graph.
orvex_diagrams_layout::LayoutOptions layout_options_for(const orvex_diagrams_ir::DiagramGraph& graph);

std::expected<std::string, DiagramError> render_ast(const orvex_diagrams_ast::D2File& file, const RenderOptions& options);

}  // namespace orvex_diagrams_core
