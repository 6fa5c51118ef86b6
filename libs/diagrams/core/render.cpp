#include "libs/diagrams/core/render.h"

#include "libs/diagrams/renderer/render_svg.h"
#include "libs/diagrams/renderer/rows.h"
#include "libs/diagrams/themes/themes.h"

namespace orvex_diagrams_core {

namespace layout = orvex_diagrams_layout;

std::string DiagramError::display() const {
  if (const auto* errors = std::get_if<std::vector<orvex_diagrams_parser::parser::ParseError>>(&value)) {
    std::string out = "Parse errors: ";
    for (std::size_t i = 0; i < errors->size(); ++i) {
      if (i) out += "; ";
      out += (*errors)[i].located();
    }
    return out;
  }
  return "Compile error: " + std::get<orvex_diagrams_ir::CompileError>(value).message;
}

layout::LayoutOptions layout_options_for(const orvex_diagrams_ir::DiagramGraph& graph) {
  return layout::LayoutOptions{
      .max_width = 200,
      .grid = 8,
      .node_spacing = 60,
      .rank_spacing = 80,
      .margin = graph.pad + 20,
      .direction = graph.direction,
  };
}

std::expected<std::string, DiagramError> render_ast(const orvex_diagrams_ast::D2File& file, const RenderOptions& options) {
  const orvex_diagrams_ir::CompileSettings settings{
      .pad = options.pad,
      .theme = options.theme,
      .direction = options.direction,
      .sketch = options.sketch,
  };
  auto graph = orvex_diagrams_ir::compile_with_max_width(file, settings, true, 200);
  if (!graph) return std::unexpected(DiagramError{std::move(graph.error())});
  const layout::LayoutOptions layout_options = layout_options_for(*graph);
  layout::LayoutResult placed;
  if (options.layout == 0) {
    placed = layout::layout(*graph, layout_options);
  } else if (options.layout == 1) {
    placed = layout::SugiyamaProvider().layout(*graph, layout_options);
  } else {
    placed = layout::DagreProvider().layout(*graph, layout_options);
  }
  orvex_diagrams_renderer::end_edges_on_rows(placed, *graph);
  const orvex_diagrams_themes::Theme theme = orvex_diagrams_themes::get_theme(graph->theme);
  return orvex_diagrams_renderer::render_svg(placed, *graph, theme);
}

}  // namespace orvex_diagrams_core
