// The outline of one node drawing, for each of the 22 shape kinds, in the normal or the
// hand-drawn style. Labels are drawn by the renderer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/diagrams/ast/ast.h"
#include "libs/diagrams/ir/graph.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/renderer/svg_builder.h"

namespace orvex_diagrams_renderer {

void render_shape_inner(SvgBuilder& b, orvex_diagrams_ast::ShapeKind kind, std::string_view fill,
                        std::string_view stroke, const orvex_diagrams_ir::ResolvedStyle& style, bool sketch, double x,
                        double y, double w, double h);

// One `rect` with the corner radius 4.
void render_basic_rect(SvgBuilder& b, std::string_view fill, std::string_view stroke, std::string_view stroke_width,
                       std::optional<std::string_view> dash, double x, double y, double w, double h);
void render_polygon_shape(SvgBuilder& b, std::string_view points, std::string_view fill, std::string_view stroke,
                          std::string_view stroke_width, std::optional<std::string_view> opacity,
                          std::optional<std::string_view> dash);
// The height of the dark header band of `class` and `sql_table` shapes in a box `h` high.
double header_height(double h);
// Where a node's drawing and its label stand in its box (x, y, w, h), for a label `label_height`
// high: the box the shape is drawn in, the centre of the label, and whether the label sits on the
// shape's fill. A person's figure stands above its label; a queue's label keeps clear of the cap
// drawn at its right end; every other label is at the centre of the shape's whole box.
struct ShapePlaces {
  double x, y, w, h;
  double label_x, label_y;
  bool label_on_fill = true;
};
ShapePlaces shape_places(orvex_diagrams_ast::ShapeKind kind, bool sketch, double x, double y, double w, double h,
                         double label_height);
// The outline a node's drawing shows (with its label, `label_width` wide and `label_height` high,
// where that stands outside the shape), as a closed polygon, for the kinds whose outline is not
// their box (empty for the others): where the edges to the node end. The box is the node's whole
// box.
std::vector<orvex_diagrams_layout::Point> drawn_outline(orvex_diagrams_ast::ShapeKind kind, bool sketch, double x,
                                                        double y, double w, double h, double label_height = 0,
                                                        double label_width = 0);
// "x,y x,y …".
std::string format_polygon_points(const std::vector<orvex_diagrams_layout::Point>& points);

}  // namespace orvex_diagrams_renderer
