// What tables, classes and Markdown labels draw besides their shape: a table's or class's rows
// under its header band, a Markdown label's lines with its headings larger and bold; how an edge's
// own style strokes it; and edges to a table's column ending on the column's row.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/diagrams/ir/graph.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/renderer/svg_builder.h"

namespace orvex_diagrams_renderer {

// The rows of a table or class in the box `at`: each row's texts in `color`, the rows parted by
// lines in `stroke`.
void draw_rows(SvgBuilder& b, const orvex_diagrams_layout::PositionedNode& at, const orvex_diagrams_ir::GraphNode& n,
               std::string_view color, std::string_view stroke, std::string_view font);

// A Markdown label centred on (cx, cy): one line of text per line of the label, headings at
// their larger size and bold.
void draw_markdown(SvgBuilder& b, const orvex_diagrams_ir::GraphNode& n, std::string_view color, double size, double cx,
                   double cy);


// One line of a label, the bytes [start, end) of `text`, as a tspan with `attributes`: the
// stretches of `emphasis` on it in bold or italic.
void label_line(SvgBuilder& b, std::span<const Attr> attributes, std::string_view text, std::size_t start, std::size_t end,
                std::span<const orvex_diagrams_ir::TextEmphasis> emphasis);

// An edge's label at (x, y), at its style's size (else 14): one line as it stands, or its lines
// (from its line breaks) one under the other, centred on y; the stretches of `emphasis` in bold or
// italic.
void edge_label_text(SvgBuilder& b, double x, double y, std::string_view label,
                     const orvex_diagrams_ir::ResolvedStyle& style = {},
                     const std::vector<orvex_diagrams_ir::TextEmphasis>& emphasis = {});

// The stroke, stroke width and opacity an edge's own style gives its path, over the stylesheet's.
void edge_style_attributes(AttrList& a, const orvex_diagrams_ir::ResolvedStyle& style);

// Every end of an edge that is a table's column or a class's member moved onto that row's side
// of the box: the route leaves its course short of the box, runs beside it to the row and enters
// the side there.
void end_edges_on_rows(orvex_diagrams_layout::LayoutResult& layout, const orvex_diagrams_ir::DiagramGraph& graph);

}  // namespace orvex_diagrams_renderer
