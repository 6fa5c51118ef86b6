// The diagram compiler: a document turned into the diagram graph. Every shape gets its dotted
// identity from the top level and is made on first mention; later statements merge into it; labels
// are wrapped and measured; styles come from statements, then classes, then globs; blocks record
// what they hold; the drawing's settings come from the document's variables.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "libs/diagrams/ast/ast.h"
#include "libs/diagrams/ir/graph.h"

namespace orvex_diagrams_ir {

// The start values of the graph's settings.
struct CompileSettings {
  double pad = 0;
  std::uint32_t theme = 0;
  std::uint8_t direction = 0;  // 0 down, 1 right, 2 left, 3 up
  bool sketch = false;
};

struct CompileError {
  std::string message;
};

// How far inside one another blocks are compiled (the reader reports and skips deeper ones).
inline constexpr std::size_t kMaxBlockDepth = 65;
// The largest pad a document may set.
inline constexpr double kMaxPad = 1'000'000;

// The graph of `file`; labels wrapped to `max_width` less the node's margins when `wrap`. No
// document gives the error.
std::expected<DiagramGraph, CompileError> compile_with_max_width(const orvex_diagrams_ast::D2File& file,
                                                                 CompileSettings settings, bool wrap, double max_width);

}  // namespace orvex_diagrams_ir
