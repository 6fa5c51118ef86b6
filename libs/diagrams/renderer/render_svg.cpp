#include "libs/diagrams/renderer/render_svg.h"

#include "libs/diagrams/ir/labels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "libs/diagrams/ir/measure.h"
#include "libs/diagrams/renderer/colors.h"
#include "libs/diagrams/renderer/edge.h"
#include "libs/diagrams/renderer/numbers.h"
#include "libs/diagrams/renderer/rows.h"
#include "libs/diagrams/renderer/shapes.h"
#include "libs/diagrams/renderer/sketch.h"
#include "libs/diagrams/renderer/svg_builder.h"
#include "libs/diagrams/renderer/syntax.h"
#include "libs/platform/url/url.h"

namespace orvex_diagrams_renderer {

namespace {

using orvex_diagrams_ast::ShapeKind;
using orvex_diagrams_ir::DiagramGraph;
using orvex_diagrams_ir::GraphNode;
using orvex_diagrams_layout::LayoutResult;
using orvex_diagrams_themes::Theme;
using orvex_diagrams_themes::ThemeColors;

constexpr std::string_view kSketchFonts =
    "\"Virgil\", \"Segoe Print\", \"Bradley Hand\", \"Chilanka\", \"TSCu_Comic\", cursive";
constexpr std::string_view kCodeFonts = "\"Fira Code\", \"Consolas\", \"Monaco\", monospace";
// The stroke width of an edge drawn without a style of its own.
constexpr double kEdgeStrokeWidth = 2;

bool has_end_arrow(std::uint8_t kind) { return kind == 0 || kind == 2; }
bool has_start_arrow(std::uint8_t kind) { return kind == 1 || kind == 2; }

std::optional<std::string_view> safe_color(const std::optional<std::string>& color) {
  if (!color || !is_safe_color(*color)) return std::nullopt;
  return *color;
}

std::optional<std::string_view> safe_marker(const std::optional<std::string>& name) {
  if (!name || !is_safe_marker_name(*name)) return std::nullopt;
  return *name;
}

std::string_view text_color_for(const std::vector<std::string>& under);

// The colours a scheme draws in, each legible on what it is drawn on: text at 4.5:1 or more on
// the surface under it, lines (edges, arrowheads, lifelines, container outlines) at 3:1 or more on
// the background and on a container's fill. A theme colour short of that is moved as far toward
// black or white as it must.
struct SchemeColours {
  std::string background, edge, edge_label, node_line, container_fill, container_stroke, container_label, text_on_background;

  explicit SchemeColours(const ThemeColors& c)
      : background(c.background),
        edge(legible_on(c.edge_stroke, {c.background, c.container_fill}, 3)),
        edge_label(legible_on(c.edge_label, {c.background, c.container_fill}, 4.5)),
        node_line(legible_on(c.node_stroke, {c.background, c.container_fill}, 3)),
        container_fill(c.container_fill),
        container_stroke(legible_on(c.container_stroke, {c.background, c.container_fill}, 3)),
        container_label(legible_on(c.container_label, {c.container_fill}, 4.5)),
        text_on_background(text_color_for({c.background})) {}
};

// The stylesheet of the light scheme, and, with `dark`, the dark scheme's rules for a reader that
// prefers it.
std::string stylesheet(const Theme& theme, bool sketch, bool dark_scheme) {
  const std::string_view font = sketch ? kSketchFonts : std::string_view(theme.font_family);
  const ThemeColors& l = theme.light;
  const ThemeColors& d = theme.dark;
  const SchemeColours light(l), dark(d);
  std::string out = "\n";
  auto rule = [&](std::string_view indent, std::string_view selector,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> decls) {
    out += indent;
    out += selector;
    out += " { ";
    bool first = true;
    for (const auto& [name, value] : decls) {
      if (!first) out += ' ';
      first = false;
      out += name;
      out += ": ";
      out += value;
      out += ';';
    }
    out += " }\n";
  };
  constexpr std::string_view kOuter = "    ";
  constexpr std::string_view kInner = "        ";
  rule(kOuter, ".shape", {{"fill", l.node_fills.front()}, {"stroke", l.node_stroke}, {"stroke-width", "2"}});
  rule(kOuter, ".shape-text",
       {{"fill", l.node_text},
        {"font-family", font},
        {"font-size", "16px"},
        {"dominant-baseline", "central"},
        {"text-anchor", "middle"}});
  rule(kOuter, ".edge", {{"fill", "none"}, {"stroke", light.edge}, {"stroke-width", num(kEdgeStrokeWidth)}});
  rule(kOuter, ".edge-label",
       {{"fill", light.edge_label},
        {"font-family", font},
        {"font-size", "14px"},
        {"text-anchor", "middle"},
        {"dominant-baseline", "auto"}});
  rule(kOuter, ".arrowhead", {{"fill", light.edge}});
  rule(kOuter, ".arrowhead-line", {{"stroke", light.edge}});
  rule(kOuter, ".container",
       {{"fill", l.container_fill}, {"stroke", light.container_stroke}, {"stroke-width", "1.5"}, {"rx", "8"}});
  rule(kOuter, ".container-label",
       {{"fill", light.container_label}, {"font-family", font}, {"font-size", "14px"}, {"font-weight", "bold"}});
  // The background, under the drawing and under each edge label, and the lifelines: in the
  // scheme's colours, so that nothing of one scheme stands on the other's background.
  rule(kOuter, ".background", {{"fill", l.background}});
  rule(kOuter, ".lifeline", {{"stroke", light.node_line}});
  if (!dark_scheme) {
    out += kOuter;
    return out;
  }
  out += kOuter;
  out += "@media (prefers-color-scheme: dark) {\n";
  rule(kInner, ".shape", {{"fill", d.node_fills.front()}, {"stroke", d.node_stroke}});
  rule(kInner, ".shape-text", {{"fill", d.node_text}});
  rule(kInner, ".edge", {{"stroke", dark.edge}});
  rule(kInner, ".edge-label", {{"fill", dark.edge_label}});
  rule(kInner, ".arrowhead", {{"fill", dark.edge}});
  rule(kInner, ".arrowhead-line", {{"stroke", dark.edge}});
  rule(kInner, ".container", {{"fill", d.container_fill}, {"stroke", dark.container_stroke}});
  rule(kInner, ".container-label", {{"fill", dark.container_label}});
  rule(kInner, "svg", {{"background", d.background}});
  rule(kInner, ".background", {{"fill", d.background}});
  rule(kInner, ".lifeline", {{"stroke", dark.node_line}});
  // A label standing on the background (no shape under it) was given the colour readable on the
  // light one as its own style: the dark scheme's rule must win over it. Lines drawn on the
  // background in the theme's node stroke (a figure's) take the scheme's.
  const std::string on_background = std::string(dark.text_on_background) + " !important";
  rule(kInner, ".on-background text", {{"fill", on_background}});
  rule(kInner, ".on-background path[fill=\"none\"]", {{"stroke", dark.node_line}});
  out += kOuter;
  out += "}\n";
  out += kOuter;
  return out;
}

// An arrowhead's length along its edge in the picture's units: the markers' 10 units at the scale a
// plain edge's stroke width gives them.
constexpr double kHeadLength = 10 * kEdgeStrokeWidth;

// The markers written only when some edge uses them.
struct MarkerSet {
  bool crosses = false;  // some edge ends in a cross
  bool starts = false;   // some edge starts in a diamond, a circle or an open head
  bool bases = false;    // some thick edge ends in a pointed head set on the line's end
  bool hollow = false;   // some edge ends in a hollow head
};

// The arrowhead markers: in the theme's edge colour (through the stylesheet) with the plain ids, and
// once more in each colour an edge's own stroke gives it, with the id suffix of that colour, so that
// an arrowhead takes the colour of its edge.
void markers(SvgBuilder& b, std::string_view suffix, std::optional<std::string_view> colour, const MarkerSet& set) {
  struct Marker {
    std::string_view id, width, height, ref_x, ref_y;
  };
  // A marker is drawn in its own units and sized in the picture's, at the size a plain edge's
  // stroke width gives it, so an edge drawn thicker keeps the arrowhead of a plain one.
  auto marker = [&](const Marker& m, auto child) {
    const auto scaled = [](std::string_view units) { return num(std::stod(std::string(units)) * kEdgeStrokeWidth); };
    b.open_tag("marker", {{"id", std::string(m.id) + std::string(suffix)},
                          {"viewBox", "0 0 " + std::string(m.width) + " " + std::string(m.height)},
                          {"markerUnits", "userSpaceOnUse"},
                          {"markerWidth", scaled(m.width)},
                          {"markerHeight", scaled(m.height)},
                          {"refX", m.ref_x},
                          {"refY", m.ref_y},
                          {"orient", "auto"}});
    child();
    b.close_tag("marker");
  };
  // A filled head: the stylesheet's class, or the edge's colour as its fill.
  const auto filled = [&](std::string_view element, std::initializer_list<std::pair<std::string_view, std::string_view>> at) {
    AttrList a;
    for (const auto& [k, v] : at) a.view(k, v);
    if (colour) {
      a.view("fill", *colour);
    } else {
      a.view("class", "arrowhead");
    }
    b.self_closing(element, a);
  };
  const auto triangle = [&] { filled("polygon", {{"points", "0 0, 10 3.5, 0 7"}}); };
  const auto reverse = [&] { filled("polygon", {{"points", "10 0, 0 3.5, 10 7"}}); };
  // A head drawn as lines, likewise by its stroke: a marker's content takes no colour from the edge
  // that uses it, so "currentColor" would draw it black.
  const auto stroked = [&](std::string_view element, std::initializer_list<std::pair<std::string_view, std::string_view>> at) {
    AttrList a;
    for (const auto& [k, v] : at) a.view(k, v);
    a.view("fill", "none");
    if (colour) {
      a.view("stroke", *colour);
    } else {
      a.view("class", "arrowhead-line");
    }
    a.view("stroke-width", "1.5");
    b.self_closing(element, a);
  };
  const auto open_head = [&](std::string_view points) { stroked("polyline", {{"points", points}}); };
  const auto open = [&] { open_head("0 0, 10 3.5, 0 7"); };
  marker({"arrowhead", "10", "7", "10", "3.5"}, triangle);
  marker({"arrowhead-reverse", "10", "7", "0", "3.5"}, reverse);
  marker({"arrowhead-diamond", "12", "12", "6", "6"}, [&] { filled("polygon", {{"points", "0 6, 6 0, 12 6, 6 12"}}); });
  marker({"arrowhead-circle", "10", "10", "5", "5"}, [&] { filled("circle", {{"cx", "5"}, {"cy", "5"}, {"r", "4"}}); });
  // At an edge's start, a diamond or a circle stands outside the node it marks, which is drawn over
  // the edge's ends.
  if (set.starts) {
    marker({"arrowhead-diamond-start", "12", "12", "0", "6"}, [&] { filled("polygon", {{"points", "0 6, 6 0, 12 6, 6 12"}}); });
    marker({"arrowhead-circle-start", "10", "10", "1", "5"}, [&] { filled("circle", {{"cx", "5"}, {"cy", "5"}, {"r", "4"}}); });
    // An open head at the start points back out of its line, as the reverse arrowhead does.
    marker({"arrowhead-open-start", "10", "7", "0", "3.5"}, [&] { open_head("10 0, 0 3.5, 10 7"); });
  }
  // A cross stands wholly outside the node it marks: before the end of its edge, after the start.
  if (set.crosses) {
    for (const auto& [id, ref_x] : {std::pair{"arrowhead-cross", "10"}, std::pair{"arrowhead-cross-start", "0"}}) {
      marker({id, "10", "10", ref_x, "5"}, [&] {
        stroked("path", {{"d", "M1 1 L9 9 M9 1 L1 9"}});
      });
    }
  }
  marker({"arrowhead-open", "10", "7", "10", "3.5"}, open);
  // A hollow head is its outline, its tip on the node it marks. Its line stops at its base, where
  // the head is set by its base ("-base"), so that what it is drawn on shows inside it; a line too
  // short for that runs on to the tip.
  if (set.hollow) {
    for (const bool start : {false, true}) {
      for (const bool base : {false, true}) {
        const auto id = [&](std::string_view name) { return std::string(name) + (start ? "-start" : "") + (base ? "-base" : ""); };
        // Where each head's tip and base lie along its line, in its own units.
        const auto ref = [&](std::string_view tip, std::string_view far) { return base ? far : tip; };
        marker({id("arrowhead-unfilled-triangle"), "10", "7", ref(start ? "0" : "10", start ? "10" : "0"), "3.5"}, [&] {
          stroked("polygon", {{"points", start ? "9.25 0.75, 0.75 3.5, 9.25 6.25" : "0.75 0.75, 9.25 3.5, 0.75 6.25"}});
        });
        marker({id("arrowhead-unfilled-diamond"), "12", "12", ref(start ? "0" : "12", start ? "12" : "0"), "6"},
               [&] { stroked("polygon", {{"points", "0.75 6, 6 0.75, 11.25 6, 6 11.25"}}); });
        marker({id("arrowhead-unfilled-circle"), "10", "10", ref(start ? "1" : "9", start ? "9" : "1"), "5"},
               [&] { stroked("circle", {{"cx", "5"}, {"cy", "5"}, {"r", "4"}}); });
      }
    }
  }
  // The pointed heads set on the line's end by their base, for a thick edge that stops there: a
  // line wider than the head's point would show on both sides of it.
  if (set.bases) {
    marker({"arrowhead-base", "10", "7", "0", "3.5"}, triangle);
    marker({"arrowhead-reverse-base", "10", "7", "10", "3.5"}, reverse);
    marker({"arrowhead-open-base", "10", "7", "0", "3.5"}, open);
    if (set.starts) marker({"arrowhead-open-start-base", "10", "7", "10", "3.5"}, [&] { open_head("10 0, 0 3.5, 10 7"); });
  }
}

// The id suffix of the markers in the i-th colour of the edges' own strokes.
std::string colour_suffix(std::size_t i) { return "-c" + std::to_string(i); }

void definitions(SvgBuilder& b, const Theme& theme, const std::vector<std::string_view>& edge_colours, const MarkerSet& set) {
  b.open_tag("defs", {});
  markers(b, "", std::nullopt, set);
  for (std::size_t i = 0; i < edge_colours.size(); ++i) markers(b, colour_suffix(i), edge_colours[i], set);
  // The shadow from primitives every renderer draws: the shape's outline blurred, moved down and
  // to the right, faded, under the shape.
  b.open_tag("filter", {{"id", "shadow"}, {"x", "-10%"}, {"y", "-10%"}, {"width", "130%"}, {"height", "130%"}});
  b.self_closing("feGaussianBlur", {{"in", "SourceAlpha"}, {"stdDeviation", "3"}});
  b.self_closing("feOffset", {{"dx", "3"}, {"dy", "3"}, {"result", "offset"}});
  b.open_tag("feComponentTransfer", {});
  b.self_closing("feFuncA", {{"type", "linear"}, {"slope", "0.2"}});
  b.close_tag("feComponentTransfer");
  b.open_tag("feMerge", {});
  b.self_closing("feMergeNode", {});
  b.self_closing("feMergeNode", {{"in", "SourceGraphic"}});
  b.close_tag("feMerge");
  b.close_tag("filter");
  auto gradient = [&](const std::string& id, const std::string& top, const std::string& bottom) {
    b.open_tag("linearGradient", {{"id", id}, {"x1", "0"}, {"y1", "0"}, {"x2", "0"}, {"y2", "1"}});
    b.self_closing("stop", {{"offset", "0%"}, {"stop-color", top}});
    b.self_closing("stop", {{"offset", "100%"}, {"stop-color", bottom}});
    b.close_tag("linearGradient");
  };
  const auto& fills = theme.light.node_fills;
  for (std::size_t i = 0; i < fills.size(); ++i) {
    gradient("grad-" + std::to_string(i), lighten_color(fills[i], 0.08), darken_color(fills[i], 0.05));
  }
  gradient("grad-container", lighten_color(theme.light.container_fill, 0.05), theme.light.container_fill);
  b.close_tag("defs");
}

// The text colour readable on every one of the colours: of the near-black and near-white the one of
// the higher contrast, or pure black or white when neither reaches 4.5:1 (a fill of middle
// lightness).
std::string_view text_color_for(const std::vector<std::string>& under) {
  std::vector<double> lights;
  for (const std::string& colour : under) {
    if (const auto rgb = parse_hex_color(colour)) lights.push_back(relative_luminance(*rgb));
  }
  if (lights.empty()) return "#212121";
  const auto worst = [&](double text) {
    double least = std::numeric_limits<double>::infinity();
    for (double l : lights) least = std::min(least, (std::max(l, text) + 0.05) / (std::min(l, text) + 0.05));
    return least;
  };
  constexpr double kDark = 0.0152, kLight = 0.9560;  // #212121, #FAFAFA
  if (std::max(worst(kDark), worst(kLight)) >= 4.5) return worst(kDark) >= worst(kLight) ? "#212121" : "#FAFAFA";
  return worst(0) >= worst(1) ? "#000000" : "#FFFFFF";
}

// Lines ending at "\n" or "\r\n"; a final line end starts no further line.
std::vector<std::string_view> code_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string_view> label_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

class Renderer {
 public:
  Renderer(const LayoutResult& layout, const DiagramGraph& graph, const Theme& theme)
      : layout_(layout), graph_(graph), theme_(theme), b_(4096) {}

  std::string run() && {
    // Beyond its first 4096 bytes the buffer is grown once, to about what the drawing will take.
    const std::size_t per_node = graph_.sketch ? 2400 : 400;
    const std::size_t per_edge = graph_.sketch ? 1400 : 160;
    b_.reserve(4096 + layout_.nodes.size() * per_node + (layout_.edges.size() + layout_.messages.size()) * per_edge);
    // A diagram with nothing placed still has a size: a document of no size is no picture.
    const double width = std::max(layout_.width, 1.0), height = std::max(layout_.height, 1.0);
    const std::string view = num(layout_.view_x) + " " + num(layout_.view_y) + " " + num(width) + " " + num(height);
    b_.open_tag("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                        {"xmlns:xlink", "http://www.w3.org/1999/xlink"},
                        {"viewBox", view},
                        {"width", num(width)},
                        {"height", num(height)}});
    b_.open_tag("style", {});
    b_.raw(stylesheet(theme_, graph_.sketch, own_colours_legible_in_the_dark()));
    b_.close_tag("style");
    MarkerSet set;
    set.crosses = std::ranges::any_of(graph_.edges, [](const orvex_diagrams_ir::GraphEdge& e) {
      return e.source_arrowhead == "cross" || e.target_arrowhead == "cross";
    });
    collect_edge_colours();
    set.starts = std::ranges::any_of(graph_.edges, [](const orvex_diagrams_ir::GraphEdge& e) {
      return e.source_arrowhead && marker_url(*e.source_arrowhead, true).ends_with("-start)");
    });
    plan_edges();
    set.bases = std::ranges::any_of(planned_edges_, [](const PlannedEdge& d) { return d.bases; });
    set.hollow = std::ranges::any_of(graph_.edges, [](const orvex_diagrams_ir::GraphEdge& e) {
      return hollow_head_length(e.source_arrowhead.value_or(""), kEdgeStrokeWidth) > 0 ||
             hollow_head_length(e.target_arrowhead.value_or(""), kEdgeStrokeWidth) > 0;
    });
    definitions(b_, theme_, edge_colours_, set);
    b_.self_closing("rect", {{"x", num(layout_.view_x)},
                             {"y", num(layout_.view_y)},
                             {"width", num(width)},
                             {"height", num(height)},
                             {"fill", theme_.light.background},
                             {"class", "background"}});
    containers();
    lifelines();
    messages();
    edges();
    nodes();
    edge_labels();
    b_.close_tag("svg");
    return std::move(b_).take();
  }

 private:
  // The style given to the container's node, and to its block.
  orvex_diagrams_ir::ResolvedStyle container_style(const orvex_diagrams_layout::PositionedContainer& c) const {
    orvex_diagrams_ir::ResolvedStyle style;
    if (c.node < graph_.nodes.size()) style = graph_.nodes[c.node].style;
    for (const auto& info : graph_.containers) {
      if (info.node == c.node) style.merge_from(info.style);
    }
    return style;
  }

  // Whether every colour of the source's own that stands on a surface the dark scheme recolours
  // (the background, a container's fill) stays legible on that surface in the dark scheme: a line
  // at 3:1 or more, text at 4.5:1 or more. A colour the source gives was chosen on the light
  // scheme's surfaces; where one would fade on the dark scheme's, or is no colour this can read
  // (a name), the picture keeps the light scheme's colours with its background in either scheme.
  // Labels in a colour of their own on a fill, and edge labels on their own light background, stand
  // on no such surface.
  bool own_colours_legible_in_the_dark() const {
    const ThemeColors& d = theme_.dark;
    const auto legible = [](const std::optional<std::string>& colour, std::initializer_list<std::string_view> grounds,
                            double ratio) {
      const auto own = safe_color(colour);
      if (!own) return true;
      const auto rgb = parse_hex_color(*own);
      return rgb && least_contrast(*rgb, grounds) >= ratio;
    };
    for (const auto& e : graph_.edges) {
      if (!legible(e.style.stroke, {d.background, d.container_fill}, 3)) return false;
    }
    std::set<std::size_t> container_nodes;
    std::map<std::size_t, std::string> ground_in;  // container node → the fill its nodes stand on in the dark
    for (const auto& c : layout_.containers) {
      container_nodes.insert(c.node);
      const orvex_diagrams_ir::ResolvedStyle style = container_style(c);
      const auto own = safe_color(style.fill);
      ground_in[c.node] = own && parse_hex_color(*own) ? std::string(*own) : d.container_fill;
      if (!legible(style.stroke, {d.background}, 3)) return false;
      if (!safe_color(style.fill) && !legible(style.font_color, {d.container_fill}, 4.5)) return false;
    }
    for (const auto& at : layout_.nodes) {
      if (container_nodes.contains(at.node) || at.node >= graph_.nodes.size()) continue;
      const GraphNode& n = graph_.nodes[at.node];
      // A figure's lines, and a label with no shape under it, stand on the background.
      if (n.shape == ShapeKind::Person && !legible(n.style.stroke, {d.background, d.container_fill}, 3)) return false;
      const bool on_fill = shape_places(n.shape, graph_.sketch, at.x, at.y, at.width, at.height, label_height(n)).label_on_fill;
      if (!on_fill && !legible(n.style.font_color, {d.background, d.container_fill}, 4.5)) return false;
      // A shape stands apart from what it stands on (the background, or its container's fill) by
      // its fill or by its outline: a fill of its own that fades there in the dark scheme, outlined
      // in a stroke that fades there too (its own, or the theme's), would vanish into it.
      const auto own_fill = safe_color(n.style.fill);
      if (on_fill && own_fill && parse_hex_color(*own_fill)) {
        const auto around = n.parent ? ground_in.find(*n.parent) : ground_in.end();
        const std::string& ground = around != ground_in.end() ? around->second : d.background;
        if (!legible(n.style.fill, {ground}, 3) && !legible(n.style.stroke.value_or(theme_.light.node_stroke), {ground}, 3)) {
          return false;
        }
      }
    }
    return true;
  }

  void containers() {
    for (const auto& c : layout_.containers) {
      std::span<const orvex_diagrams_ir::TextEmphasis> emphasis;  // of its title
      for (const auto& info : graph_.containers) {
        if (info.node == c.node && info.label == c.label) emphasis = info.label_emphasis;
      }
      const orvex_diagrams_ir::ResolvedStyle style = container_style(c);
      AttrList box;
      box.own("x", num(c.x)).own("y", num(c.y)).own("width", num(c.width)).own("height", num(c.height));
      box.view("class", "container").view("rx", "8");
      const auto fill = safe_color(style.fill);
      box.view("fill", fill ? *fill : std::string_view("url(#grad-container)"));
      // The container's own fill, stroke, width, dashes and opacity as its style: the stylesheet's
      // rule for containers wins over attributes.
      std::string own;
      if (fill) add_declaration(own, "fill", *fill);
      if (const auto stroke = safe_color(style.stroke)) add_declaration(own, "stroke", *stroke);
      if (style.stroke_width) add_declaration(own, "stroke-width", num(*style.stroke_width));
      if (style.stroke_dash) add_declaration(own, "stroke-dasharray", num(*style.stroke_dash) + "," + num(*style.stroke_dash));
      if (style.opacity) add_declaration(own, "opacity", num(*style.opacity));
      if (style.border_radius) add_declaration(own, "rx", num(*style.border_radius));
      if (!own.empty()) box.own("style", std::move(own));
      const bool shadow = style.shadow.value_or(false);
      if (shadow) b_.open_tag("g", {{"filter", "url(#shadow)"}});
      b_.self_closing("rect", box);
      if (shadow) b_.close_tag("g");
      const std::string x = num(c.x + 12);
      AttrList title;
      title.own("x", x).own("y", num(c.y + 20)).view("class", "container-label");
      std::string text_style;
      if (const auto colour = safe_color(style.font_color)) {
        add_declaration(text_style, "fill", *colour);
      } else if (fill && parse_hex_color(*fill)) {
        // On a fill of its own, the title in the colour readable there, in either scheme.
        add_declaration(text_style, "fill", text_color_for({std::string(*fill)}));
      }
      if (style.font_size) add_declaration(text_style, "font-size", num(*style.font_size) + "px");
      // A title is bold unless its style says otherwise.
      if (style.bold && !*style.bold) add_declaration(text_style, "font-weight", "normal");
      if (style.italic.value_or(false)) add_declaration(text_style, "font-style", "italic");
      if (style.opacity) add_declaration(text_style, "opacity", num(*style.opacity));
      if (!text_style.empty()) title.own("style", std::move(text_style));
      b_.open_tag("text", title);
      // One line under another, in the title band the layout deepened for them.
      text_lines(c.label, x, orvex_diagrams_layout::kTitleLine, emphasis);
      b_.close_tag("text");
    }
  }

  void lifelines() {
    const std::string& stroke = theme_.light.node_stroke;
    for (const auto& l : layout_.lifelines) {
      if (graph_.sketch) {
        SketchRenderer rough(sketch_seed(77, 17 * l.x + 3 * l.top), 0.5);
        AttrList a;
        a.path_data(rough.sketch_line(l.x, l.top, l.x, l.bottom)).view("fill", "none").view("stroke", stroke);
        a.view("stroke-width", "1").view("stroke-dasharray", "6,4").view("class", "lifeline");
        b_.self_closing("path", a);
      } else {
        b_.self_closing("line", {{"x1", num(l.x)},
                                 {"y1", num(l.top)},
                                 {"x2", num(l.x)},
                                 {"y2", num(l.bottom)},
                                 {"stroke", stroke},
                                 {"stroke-width", "1"},
                                 {"stroke-dasharray", "6,4"},
                                 {"class", "lifeline"}});
      }
    }
  }

  void messages() {
    for (const auto& m : layout_.messages) {
      if (std::abs(m.from_x - m.to_x) < 0.5) {
        self_message(m);
        continue;
      }
      if (graph_.sketch) {
        SketchRenderer rough(sketch_seed(99, 11 * m.from_x + 7 * m.y), 1.5);
        auto rough_path = [&](std::string d) {
          AttrList a;
          a.path_data(std::move(d)).view("class", "edge").view("fill", "none");
          b_.self_closing("path", a);
        };
        rough_path(rough.sketch_line(m.from_x, m.y, m.to_x, m.y));
        if (has_end_arrow(m.kind)) rough_path(rough.sketch_arrowhead(m.to_x, m.y, m.from_x, m.y));
        if (has_start_arrow(m.kind)) rough_path(rough.sketch_arrowhead(m.from_x, m.y, m.to_x, m.y));
      } else {
        AttrList a;
        a.own("x1", num(m.from_x)).own("y1", num(m.y)).own("x2", num(m.to_x)).own("y2", num(m.y));
        a.view("class", "edge");
        if (has_end_arrow(m.kind)) a.view("marker-end", "url(#arrowhead)");
        if (has_start_arrow(m.kind)) a.view("marker-start", "url(#arrowhead-reverse)");
        b_.self_closing("line", a);
      }
      if (m.label) {
        b_.open_tag("text", {{"x", num((m.from_x + m.to_x) * 0.5)}, {"y", num(m.y - 6)}, {"class", "edge-label"}});
        b_.text(*m.label);
        b_.close_tag("text");
      }
    }
  }

  // A message from an actor to itself: a loop out to the right of its lifeline and back below.
  void self_message(const orvex_diagrams_layout::SequenceMessage& m) {
    using orvex_diagrams_layout::Point;
    const std::vector<Point> loop{{m.from_x, m.y}, {m.from_x + kLoopWidth, m.y}, {m.from_x + kLoopWidth, m.y + kLoopHeight},
                                  {m.from_x, m.y + kLoopHeight}};
    AttrList a;
    a.path_data(render_edge_path(loop, graph_.sketch)).view("class", "edge");
    if (graph_.sketch) {
      b_.self_closing("path", a);
      SketchRenderer rough(sketch_seed(99, 11 * m.from_x + 7 * m.y), 1.5);
      auto head = [&](const Point& tip, const Point& from) {
        AttrList h;
        h.path_data(rough.sketch_arrowhead(tip.x, tip.y, from.x, from.y)).view("class", "edge").view("fill", "none");
        b_.self_closing("path", h);
      };
      if (has_end_arrow(m.kind)) head(loop[3], loop[2]);
      if (has_start_arrow(m.kind)) head(loop[0], loop[1]);
    } else {
      if (has_end_arrow(m.kind)) a.view("marker-end", "url(#arrowhead)");
      if (has_start_arrow(m.kind)) a.view("marker-start", "url(#arrowhead-reverse)");
      b_.self_closing("path", a);
    }
    if (m.label) {
      b_.open_tag("text", {{"x", num(m.from_x + kLoopWidth / 2)}, {"y", num(m.y - 6)}, {"class", "edge-label"}});
      b_.text(*m.label);
      b_.close_tag("text");
    }
  }

  // The box each node's edges end on: the last one of the node, as the routes use.
  void index_boxes() {
    box_of_.assign(graph_.nodes.size(), nullptr);
    for (const auto& placed : layout_.nodes) {
      if (placed.node < box_of_.size()) box_of_[placed.node] = &placed;
    }
  }

  // The ends of a route moved from the node's box onto the outline its shape draws.
  std::vector<orvex_diagrams_layout::Point> on_outlines(const orvex_diagrams_ir::GraphEdge& e,
                                                        std::vector<orvex_diagrams_layout::Point> pts) const {
    using orvex_diagrams_layout::Point;
    const auto clip = [&](std::size_t node, Point& end, const Point& from) {
      if (node >= box_of_.size() || box_of_[node] == nullptr) return;
      const auto& box = *box_of_[node];
      const GraphNode& n = graph_.nodes[node];
      const std::vector<Point> outline =
          drawn_outline(n.shape, graph_.sketch, box.x, box.y, box.width, box.height, label_height(n),
                        orvex_diagrams_ir::BuiltinFontMeasurer().measure_text(n.label, false, n.style.font_size.value_or(16)).first);
      if (outline.size() < 3) return;
      // The first crossing of the outline on the line from `from` through `end`, from `from` on.
      const double dx = end.x - from.x, dy = end.y - from.y;
      double best = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < outline.size(); ++i) {
        const Point& a = outline[i];
        const Point& b = outline[(i + 1) % outline.size()];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double den = dx * ey - dy * ex;
        if (std::abs(den) < 1e-12) continue;
        const double t = ((a.x - from.x) * ey - (a.y - from.y) * ex) / den;
        const double u = ((a.x - from.x) * dy - (a.y - from.y) * dx) / den;
        if (t >= 0 && u >= 0 && u <= 1) best = std::min(best, t);
      }
      if (std::isfinite(best)) end = Point{from.x + dx * best, from.y + dy * best};
    };
    if (pts.size() >= 2) {
      clip(e.to, pts.back(), pts[pts.size() - 2]);
      clip(e.from, pts.front(), pts[1]);
    }
    return pts;
  }

  void collect_edge_colours() {
    if (graph_.sketch) return;
    for (const auto& e : graph_.edges) {
      const auto colour = safe_color(e.style.stroke);
      if (colour && std::find(edge_colours_.begin(), edge_colours_.end(), *colour) == edge_colours_.end()) {
        edge_colours_.push_back(*colour);
      }
    }
  }

  // The marker id suffix of the edge's own colour; empty for an edge in the theme's.
  std::string colour_of(const orvex_diagrams_ir::GraphEdge& e) const {
    const auto colour = safe_color(e.style.stroke);
    if (!colour) return {};
    const auto at = std::find(edge_colours_.begin(), edge_colours_.end(), *colour);
    return at == edge_colours_.end() ? std::string() : colour_suffix(static_cast<std::size_t>(at - edge_colours_.begin()));
  }

  // Where each edge is drawn and the markers at its ends, before anything is written: the markers
  // some of them need are defined first.
  void plan_edges() {
    index_boxes();
    // A sequence message's edge is drawn as the message.
    for (const auto& m : layout_.messages) message_edges_.insert(m.edge);
    for (const auto& routed : layout_.edges) {
      if (message_edges_.contains(routed.edge)) continue;
      const auto& e = graph_.edges[routed.edge];
      PlannedEdge d;
      d.edge = routed.edge;
      d.points = on_outlines(e, routed.points);
      if (d.points.size() < 2) continue;
      if (!graph_.sketch) {
        const auto kind = static_cast<std::uint8_t>(e.arrow);
        // "none" draws no head; a hollow head's line stops at its base.
        const auto head = [&](std::optional<std::string>& marker, const std::optional<std::string>& named, bool start) {
          if (const auto name = safe_marker(named)) {
            if (*name != "none") marker = marker_url(*name, start);
            const double length = hollow_head_length(*name, kEdgeStrokeWidth);
            if (length > 0 && pull_back_end(d.points, start, length)) marker->insert(marker->size() - 1, "-base");
          } else if (start ? has_start_arrow(kind) : has_end_arrow(kind)) {
            marker = start ? "url(#arrowhead-reverse)" : "url(#arrowhead)";
          }
        };
        head(d.end_marker, e.target_arrowhead, false);
        head(d.start_marker, e.source_arrowhead, true);
        // A line wider than a plain one would run on past the sides of a pointed head to its tip: it
        // stops at the head's base, and the head is set there by its base, its tip where it was.
        if (e.style.stroke_width && *e.style.stroke_width > kEdgeStrokeWidth) {
          const auto from_base = [&](std::optional<std::string>& marker, bool start) {
            if (!marker || !pointed(*marker, start) || !pull_back_end(d.points, start, kHeadLength)) return;
            marker->insert(marker->size() - 1, "-base");
            d.bases = true;
          };
          from_base(d.end_marker, false);
          from_base(d.start_marker, true);
        }
      }
      planned_edges_.push_back(std::move(d));
    }
  }

  // Whether the marker is a head pointing away from the line at that end, to a tip a thick line
  // reaches.
  static bool pointed(std::string_view marker, bool start) {
    return start ? marker == "url(#arrowhead-reverse)" || marker == "url(#arrowhead-open-start)"
                 : marker == "url(#arrowhead)" || marker == "url(#arrowhead-open)";
  }

  void edges() {
    for (const PlannedEdge& d : planned_edges_) {
      const auto& e = graph_.edges[d.edge];
      const auto kind = static_cast<std::uint8_t>(e.arrow);
      const std::vector<orvex_diagrams_layout::Point>& pts = d.points;
      AttrList a;
      a.path_data(render_edge_path(pts, graph_.sketch)).view("class", "edge");
      if (e.style.stroke_dash) a.own("stroke-dasharray", num(*e.style.stroke_dash) + "," + num(*e.style.stroke_dash));
      edge_style_attributes(a, e.style);
      if (!graph_.sketch) {
        // In the edge's own colour when it has one.
        const std::string suffix = colour_of(e);
        const auto url = [&](std::string marker) {
          if (!suffix.empty()) marker.insert(marker.size() - 1, suffix);
          return marker;
        };
        if (d.end_marker) a.own("marker-end", url(*d.end_marker));
        if (d.start_marker) a.own("marker-start", url(*d.start_marker));
        b_.self_closing("path", a);
      } else {
        b_.self_closing("path", a);
        SketchRenderer rough(sketch_seed(55, 11 * pts[0].x + 7 * pts[0].y), 1.5);
        auto head = [&](const auto& tip, const auto& from) {
          AttrList a;
          a.path_data(rough.sketch_arrowhead(tip.x, tip.y, from.x, from.y)).view("class", "edge").view("fill", "none");
          edge_style_attributes(a, e.style);
          b_.self_closing("path", a);
        };
        if (has_end_arrow(kind)) head(pts[pts.size() - 1], pts[pts.size() - 2]);
        if (has_start_arrow(kind)) head(pts[0], pts[1]);
      }
    }
  }

  // The edge labels, above the nodes.
  void edge_labels() {
    for (const auto& routed : layout_.edges) {
      if (message_edges_.contains(routed.edge)) continue;
      const auto& e = graph_.edges[routed.edge];
      if (!e.label || !routed.label_position) continue;
      const auto [lx, ly] = *routed.label_position;
      const auto [w, h] = orvex_diagrams_layout::label_size(e);
      const double size = orvex_diagrams_layout::edge_label_size(e);
      // Under a label in the theme's colour, the scheme's background; under one in a colour of its
      // own, the light background that colour was chosen on, in either scheme.
      AttrList back;
      back.own("x", num(lx - w / 2)).own("y", num(ly - h / 2)).own("width", num(w)).own("height", num(h));
      back.view("fill", theme_.light.background).view("rx", "3");
      if (!safe_color(e.style.font_color)) back.view("class", "background");
      // Faded with its edge and its text.
      if (e.style.opacity) back.own("opacity", num(*e.style.opacity));
      b_.self_closing("rect", back);
      // The baseline a little below the middle: 4 at 14.
      const double baseline = ly + 4 * size / orvex_diagrams_ir::kEdgeLabelSize;
      const std::optional<std::string> wrapped = orvex_diagrams_ir::wrapped_edge_label(*e.label, size);
      if (!wrapped) {
        edge_label_text(b_, lx, baseline, *e.label, e.style, e.label_emphasis);
      } else {
        edge_label_text(b_, lx, baseline, *wrapped, e.style,
                        orvex_diagrams_ir::emphasis_moved(*e.label, *wrapped, e.label_emphasis));
      }
    }
  }

  void nodes() {
    std::set<std::size_t> container_nodes;
    for (const auto& c : graph_.containers) container_nodes.insert(c.node);
    const auto& palette = theme_.light.node_fills;
    std::size_t p = 0;
    for (const auto& placed : layout_.nodes) {
      const std::size_t index = p;
      p = (p + 1) % palette.size();
      if (container_nodes.contains(placed.node)) continue;
      node(placed, graph_.nodes[placed.node], index);
    }
  }

  void node(const orvex_diagrams_layout::PositionedNode& at, const GraphNode& n, std::size_t palette_index) {
    const auto& style = n.style;
    const std::string gradient = "url(#grad-" + std::to_string(palette_index) + ")";
    const auto own_fill = safe_color(style.fill);
    const std::string_view fill = own_fill ? *own_fill : std::string_view(gradient);
    const auto own_stroke = safe_color(style.stroke);
    const std::string_view stroke = own_stroke ? *own_stroke : std::string_view(theme_.light.node_stroke);

    const bool link = n.link && is_safe_link(*n.link);
    if (link) b_.open_tag("a", {{"href", *n.link}, {"target", "_blank"}, {"cursor", "pointer"}});

    const double s = style.font_size.value_or(16);
    const ShapePlaces places = shape_places(n.shape, graph_.sketch, at.x, at.y, at.width, at.height, label_height(n));
    if (n.shape != ShapeKind::Text) {
      // A figure drawn in lines on the background, in the theme's stroke: the dark scheme gives
      // the lines its own.
      const bool lines_on_background = n.shape == ShapeKind::Person && !graph_.sketch && !own_stroke;
      if (lines_on_background) b_.open_tag("g", {{"class", "on-background"}});
      const bool shadow = style.shadow.value_or(false);
      if (shadow) b_.open_tag("g", {{"filter", "url(#shadow)"}});
      auto draw = [&](double x, double y) {
        render_shape_inner(b_, n.shape, fill, stroke, style, graph_.sketch, x, y, places.w, places.h);
      };
      if (style.multiple.value_or(false)) {
        draw(places.x + 6, places.y + 6);
        draw(places.x + 3, places.y + 3);
      }
      draw(places.x, places.y);
      if (shadow) b_.close_tag("g");
      if (lines_on_background) b_.close_tag("g");
    }

    // A palette fill is drawn as the gradient of its lighter and darker shade.
    const std::string& palette_fill = theme_.light.node_fills[palette_index];
    std::vector<std::string> under = own_fill ? std::vector<std::string>{std::string(*own_fill)}
                                              : std::vector<std::string>{lighten_color(palette_fill, 0.08),
                                                                         darken_color(palette_fill, 0.05)};
    // Classes and tables: the label on their header band, filled with the stroke colour, when it
    // fits there, else below it on the fill; never across the band's edge.
    double label_cy = places.label_y;
    const std::vector<std::string> body = under;
    std::vector<std::string> label_on = std::move(under);
    if (!places.label_on_fill) label_on = {theme_.light.background};
    if (n.shape == ShapeKind::Class || n.shape == ShapeKind::SqlTable) {
      const double band = header_height(at.height);
      const double block = 1.3 * s * static_cast<double>(label_lines(n.label).size());
      if (block <= band) {
        label_cy = at.y + band / 2;
        // The hand-drawn style draws no band: the label sits on the fill there.
        if (!graph_.sketch) label_on = {std::string(stroke)};
      } else {
        label_cy = at.y + band + std::max(at.height - band, block) / 2;
      }
    }
    std::string_view text_color;
    if (const auto own = safe_color(style.font_color)) {
      text_color = *own;
    } else {
      text_color = text_color_for(label_on);
    }
    // A label on the background in the colour readable there: the dark scheme gives it its own.
    const bool on_background = !places.label_on_fill && !safe_color(style.font_color);
    if (on_background) b_.open_tag("g", {{"class", "on-background"}});
    // Coloured by its tokens on the dark code box; the hand-drawn style fills no such box.
    if (n.shape == ShapeKind::Code && !graph_.sketch) {
      code_label(at, n.label, s, std::nullopt);
    } else if (n.code || n.shape == ShapeKind::Code) {
      code_label(at, n.label, s, text_color);
    } else if (!n.label_levels.empty()) {
      draw_markdown(b_, n, text_color, s, at.x + at.width / 2, label_cy);
    } else {
      label(places.label_x, n, text_color, s, label_cy);
    }
    if (on_background) b_.close_tag("g");
    if (!n.rows.empty()) {
      const auto own = safe_color(style.font_color);
      draw_rows(b_, at, n, own ? *own : text_color_for(body), stroke,
                graph_.sketch ? kSketchFonts : std::string_view(theme_.font_family));
    }
    if (n.tooltip) {
      b_.open_tag("title", {});
      b_.text(*n.tooltip);
      b_.close_tag("title");
    }
    if (link) b_.close_tag("a");
  }

  // Code set from the left in the monospace face: coloured by its tokens on a code box, else all
  // in `plain`.
  void code_label(const orvex_diagrams_layout::PositionedNode& at, std::string_view text, double s,
                  std::optional<std::string_view> plain) {
    const double c = 0.85 * s;
    const std::string size = num(c) + "px";
    const auto lines = code_lines(text);
    // A code line keeps its spacing: its tokens are written on one line, spaces preserved.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      b_.open_line("text", {{"x", num(at.x + 12)},
                            {"y", num((at.y + 12 + c) + 1.5 * c * static_cast<double>(i))},
                            {"font-family", kCodeFonts},
                            {"font-size", size},
                            {"text-anchor", "start"},
                            {"fill", plain ? *plain : std::string_view("#abb2bf")},
                            {"xml:space", "preserve"}});
      if (plain) {
        b_.inline_text(lines[i]);
        b_.close_line("text");
        continue;
      }
      for (const Token& token : tokenize_code_line(lines[i])) {
        const std::string_view color = token_color(token.cls);
        if (color == "#abb2bf") {
          b_.inline_text(token.text);
        } else {
          b_.open_inline("tspan", {{"fill", color}});
          b_.inline_text(token.text);
          b_.close_inline("tspan");
        }
      }
      b_.close_line("text");
    }
  }

  // The height of a node's label block.
  static double label_height(const GraphNode& n) {
    return 1.3 * n.style.font_size.value_or(16) * static_cast<double>(label_lines(n.label).size());
  }

  void label(double cx, const GraphNode& n, std::string_view color, double s, double cy) {
    const auto lines = label_lines(n.label);
    const double h = 1.3 * s;
    const double k = static_cast<double>(lines.size());
    const std::string x = num(cx);
    // The own size as the element's style: the stylesheet's rule for shape text wins over attributes.
    std::string own = "fill: " + std::string(color);
    if (n.style.font_size) own += "; font-size: " + num(s) + "px";
    if (n.style.opacity) own += "; opacity: " + num(*n.style.opacity);
    b_.open_tag("text", {{"x", x},
                         {"y", num(h * 0.5 + (cy - h * k * 0.5))},
                         {"class", "shape-text"},
                         {"style", own},
                         {"font-size", num(s) + "px"},
                         {"font-weight", n.style.bold.value_or(false) ? "bold" : "normal"},
                         {"font-style", n.style.italic.value_or(false) ? "italic" : "normal"}});
    text_lines(n.label, x, h);
    b_.close_tag("text");
  }

  // The text as it stands, or each of its lines in a tspan `step` under the one before; with
  // `emphasis`, its stretches in bold or italic.
  void text_lines(std::string_view text, const std::string& x, double step,
                  std::span<const orvex_diagrams_ir::TextEmphasis> emphasis = {}) {
    const auto lines = label_lines(text);
    if (lines.size() == 1 && emphasis.empty()) {
      b_.text(text);
      return;
    }
    const std::string dy = num(step);
    std::size_t start = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Attr attributes[] = {{"x", x}, {"dy", i == 0 ? std::string_view("0") : std::string_view(dy)}};
      label_line(b_, attributes, text, start, start + lines[i].size(), emphasis);
      start += lines[i].size() + 1;
    }
  }

  static constexpr double kLoopWidth = 40;
  static constexpr double kLoopHeight = 20;

  const LayoutResult& layout_;
  const DiagramGraph& graph_;
  const Theme& theme_;
  SvgBuilder b_;
  std::vector<const orvex_diagrams_layout::PositionedNode*> box_of_;  // the last box of each node
  std::set<std::size_t> message_edges_;
  // An edge as it is drawn: its points and the markers at its ends.
  struct PlannedEdge {
    std::size_t edge = 0;
    std::vector<orvex_diagrams_layout::Point> points;
    std::optional<std::string> end_marker, start_marker;
    bool bases = false;  // an end set on a head's base
  };
  std::vector<PlannedEdge> planned_edges_;
  std::vector<std::string_view> edge_colours_;  // the edges' own stroke colours, in order of first use
};

}  // namespace

bool is_safe_color(std::string_view color) {
  for (char c : color) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view(" #(),.%-").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  for (std::size_t i = 0; i + 4 <= color.size(); ++i) {
    const std::string_view at = color.substr(i, 4);
    if ((at[0] | 0x20) == 'u' && (at[1] | 0x20) == 'r' && (at[2] | 0x20) == 'l' && at[3] == '(') return false;
  }
  return true;
}

bool is_safe_link(std::string_view link) {
  const auto url = orvex_url::parse(link);
  if (!url) return false;
  const std::string& scheme = url->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool is_safe_marker_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string render_svg(const LayoutResult& layout, const DiagramGraph& graph, const Theme& theme) {
  return Renderer(layout, graph, theme).run();
}

}  // namespace orvex_diagrams_renderer
