// The path data of a routed edge: corners rounded with quadratic curves, or rough lines in the
// hand-drawn style.
#pragma once

#include <string>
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

}  // namespace orvex_diagrams_renderer
