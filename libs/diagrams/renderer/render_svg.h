// The last step of the diagram pipeline: the laid-out graph written as one standalone, themed SVG
// document (normal or hand-drawn), with its stylesheet and its dark colour-scheme rule, the arrow
// markers, the shadow filter and the palette gradients. Equal inputs give equal bytes.
#pragma once

#include <string>
#include <string_view>

#include "libs/diagrams/ir/graph.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/themes/themes.h"

namespace orvex_diagrams_renderer {

std::string render_svg(const orvex_diagrams_layout::LayoutResult& layout, const orvex_diagrams_ir::DiagramGraph& graph,
                       const orvex_diagrams_themes::Theme& theme);

// Whether a colour from the source may be written into the picture: ASCII letters, digits, blanks
// and "#(),.%-" only, and no "url(" (names, hex, rgb(), rgba() and hsl() pass).
bool is_safe_color(std::string_view color);
// Whether a link from the source may become the target of a node: an absolute http, https or
// mailto URL.
bool is_safe_link(std::string_view link);
// Whether an arrowhead name may name a marker: ASCII letters, digits, "-" and "_".
bool is_safe_marker_name(std::string_view name);

}  // namespace orvex_diagrams_renderer
