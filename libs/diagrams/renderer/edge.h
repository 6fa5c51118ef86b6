// The path data of a routed edge: corners rounded with quadratic curves, or rough lines in the
// hand-drawn style.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/diagrams/layout/layout.h"

namespace orvex_diagrams_renderer {

// The largest radius of a rounded corner: less where a segment beside it is shorter than twice it.
inline constexpr double kCornerRadius = 8;

std::string render_edge_path(const std::vector<orvex_diagrams_layout::Point>& points, bool sketch);

// Moves the route's last point (`at_start`: its first) back along its segment by `length`, when
// the segment keeps some of its length after that, and room for the rounded corner at its other
// end when it has one there. Returns whether it moved; a route it cannot shorten so is left as it
// is.
bool pull_back_end(std::vector<orvex_diagrams_layout::Point>& points, bool at_start, double length);

// The marker an arrowhead's name draws at an edge's end (`start`: its source's): the plain
// arrowhead for the names of its kind ("triangle", "arrow"), the filled forms as the marker of
// their shape, the hollow ones ("unfilled-triangle", "unfilled-diamond", "unfilled-circle") as
// their outlines, any other name as the marker of that name.
std::string marker_url(std::string_view name, bool start);

// How far back along its line from the line's end a hollow head reaches, in the picture's units at
// the size a plain edge gives it (`stroke_width`): the line stops at its base, so that what the
// head is drawn on shows inside it. 0 for a head that is not hollow.
double hollow_head_length(std::string_view name, double stroke_width);

}  // namespace orvex_diagrams_renderer
