// The path data of a routed edge: corners rounded with quadratic curves, or rough lines in the
// hand-drawn style.
#pragma once

#include <string>
#include <vector>

#include "libs/diagrams/layout/layout.h"

namespace orvex_diagrams_renderer {

std::string render_edge_path(const std::vector<orvex_diagrams_layout::Point>& points, bool sketch);

}  // namespace orvex_diagrams_renderer
