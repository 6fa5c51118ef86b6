#include "libs/diagrams/renderer/rows.h"

#include <algorithm>
#include <string>
#include <vector>

#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/renderer/numbers.h"
#include "libs/diagrams/renderer/render_svg.h"
#include "libs/diagrams/renderer/shapes.h"

namespace orvex_diagrams_renderer {

namespace {

using orvex_diagrams_ir::kRowHeight;
using orvex_diagrams_ir::kRowInset;
using orvex_diagrams_layout::Point;

// How far beside a table's side an edge runs to reach its row.
constexpr double kBeside = 20;
// How far a Markdown document's lines stand in from its box's left side: half the margin the
// compiler leaves around a document's widest line (8), so that the line ends where its box does.
constexpr double kDocumentInset = 4;
constexpr const char* kMonospaceFonts = "\"Fira Code\", \"Consolas\", \"Monaco\", monospace";

}  // namespace

void draw_rows(SvgBuilder& b, const orvex_diagrams_layout::PositionedNode& at, const orvex_diagrams_ir::GraphNode& n,
               std::string_view color, std::string_view stroke, std::string_view font) {
  const bool sql = n.shape == orvex_diagrams_ast::ShapeKind::SqlTable;
  const double band = header_height(at.height);
  const std::string style = "fill: " + std::string(color) + "; font-family: " + std::string(font);
  const std::string size = num(orvex_diagrams_ir::kRowFontSize) + "px";
  const auto text = [&](double x, double y, std::string_view anchor, std::string_view content) {
    if (content.empty()) return;
    b.open_tag("text", {{"x", num(x)},
                        {"y", num(y)},
                        {"class", "row-text"},
                        {"style", style},
                        {"font-size", size},
                        {"text-anchor", anchor},
                        {"dominant-baseline", "central"}});
    b.text(content);
    b.close_tag("text");
  };
  for (std::size_t i = 0; i < n.rows.size(); ++i) {
    const double top = at.y + band + kRowHeight * static_cast<double>(i);
    if (i > 0) {
      b.self_closing("line", {{"x1", num(at.x)},
                              {"y1", num(top)},
                              {"x2", num(at.x + at.width)},
                              {"y2", num(top)},
                              {"stroke", stroke},
                              {"stroke-width", "1"}});
    }
    const auto& row = n.rows[i];
    const double y = top + kRowHeight / 2;
    text(at.x + kRowInset, y, "start", row.name);
    if (sql) {
      text(at.x + n.type_column, y, "start", row.type);
      text(at.x + at.width - kRowInset, y, "end", row.constraint);
    } else {
      text(at.x + at.width - kRowInset, y, "end", row.type);
    }
  }
}

void label_line(SvgBuilder& b, std::span<const Attr> attributes, std::string_view text, std::size_t start, std::size_t end,
                std::span<const orvex_diagrams_ir::TextEmphasis> emphasis) {
  std::vector<orvex_diagrams_ir::TextEmphasis> marked;
  for (const auto& e : emphasis) {
    // Spaces at a stretch's ends stand outside it, where a renderer keeps them.
    std::size_t begin = std::max(e.begin, start), stop = std::min(e.end, end);
    while (begin < stop && text[begin] == ' ') ++begin;
    while (stop > begin && text[stop - 1] == ' ') --stop;
    if (begin < stop) marked.push_back({begin, stop, e.bold, e.italic, e.code});
  }
  const std::string_view line = text.substr(start, end - start);
  if (marked.empty()) {
    b.open_tag("tspan", attributes);
    b.text(line);
    b.close_tag("tspan");
    return;
  }
  // Written on one line, so that no line end or indentation comes between the stretches.
  b.open_line("tspan", attributes);
  std::size_t at = start;
  for (const auto& e : marked) {
    b.inline_text(text.substr(at, e.begin - at));
    if (e.code && e.bold) {
      b.open_inline("tspan", {{"font-family", kMonospaceFonts}, {"font-weight", "bold"}});
    } else if (e.code && e.italic) {
      b.open_inline("tspan", {{"font-family", kMonospaceFonts}, {"font-style", "italic"}});
    } else if (e.code) {
      b.open_inline("tspan", {{"font-family", kMonospaceFonts}});
    } else if (e.bold && e.italic) {
      b.open_inline("tspan", {{"font-weight", "bold"}, {"font-style", "italic"}});
    } else if (e.bold) {
      b.open_inline("tspan", {{"font-weight", "bold"}});
    } else {
      b.open_inline("tspan", {{"font-style", "italic"}});
    }
    b.inline_text(text.substr(e.begin, e.end - e.begin));
    b.close_inline("tspan");
    at = e.end;
  }
  b.inline_text(text.substr(at, end - at));
  b.close_line("tspan");
}

void draw_markdown(SvgBuilder& b, const orvex_diagrams_ir::GraphNode& n, std::string_view color, double size, double cx,
                   double cy) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = n.label;;) {
    const std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::vector<double> heights;
  double total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint8_t level = i < n.label_levels.size() ? n.label_levels[i] : 0;
    heights.push_back(1.3 * orvex_diagrams_ir::heading_size(level, size));
    total += heights.back();
  }
  // Markdown on no shape reads as a document: its lines from the left of its box.
  const bool document = n.shape == orvex_diagrams_ast::ShapeKind::Text;
  const std::string x = num(document ? cx - n.width / 2 + kDocumentInset : cx);
  // The own size as the element's style: the stylesheet's rule for shape text wins over attributes.
  std::string own = "fill: " + std::string(color);
  if (document) own += "; text-anchor: start";
  if (n.style.font_size) own += "; font-size: " + num(size) + "px";
  if (n.style.opacity) own += "; opacity: " + num(*n.style.opacity);
  b.open_tag("text", {{"x", x},
                      {"y", num(cy - total / 2 + heights.front() / 2)},
                      {"class", "shape-text"},
                      {"style", own},
                      {"font-size", num(size) + "px"},
                      {"font-weight", n.style.bold.value_or(false) ? "bold" : "normal"},
                      {"font-style", n.style.italic.value_or(false) ? "italic" : "normal"}});
  std::size_t start = 0;  // where line i starts in the label
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint8_t level = i < n.label_levels.size() ? n.label_levels[i] : 0;
    const std::string dy = i == 0 ? std::string("0") : num((heights[i - 1] + heights[i]) / 2);
    const std::size_t end = start + lines[i].size();
    const std::string heading = num(orvex_diagrams_ir::heading_size(level, size)) + "px";
    std::vector<Attr> attributes = {{"x", x}, {"dy", dy}};
    if (level > 0) attributes.insert(attributes.end(), {{"font-size", heading}, {"font-weight", "bold"}});
    label_line(b, attributes, n.label, start, end, n.label_emphasis);
    start = end + 1;
  }
  b.close_tag("text");
}

void edge_label_text(SvgBuilder& b, double x, double y, std::string_view label,
                     const orvex_diagrams_ir::ResolvedStyle& style, const std::vector<orvex_diagrams_ir::TextEmphasis>& emphasis) {
  // Lines 1.2 times the size apart: 16.8 at the edge labels' 14px.
  const double size = orvex_diagrams_layout::edge_label_size(style);
  const double line = orvex_diagrams_layout::kLabelLine * size / orvex_diagrams_ir::kEdgeLabelSize;
  const auto lines = static_cast<double>(std::count(label.begin(), label.end(), '\n'));
  AttrList a;
  a.own("x", num(x)).own("y", num(y - lines * line / 2)).view("class", "edge-label");
  // The edge's own text colour, size and opacity as the element's style: the stylesheet's rule wins
  // over attributes.
  std::string own;
  if (style.font_color && is_safe_color(*style.font_color)) add_declaration(own, "fill", *style.font_color);
  if (size != orvex_diagrams_ir::kEdgeLabelSize) add_declaration(own, "font-size", num(size) + "px");
  if (style.opacity) add_declaration(own, "opacity", num(*style.opacity));
  if (!own.empty()) a.own("style", std::move(own));
  b.open_tag("text", a);
  if (lines == 0 && emphasis.empty()) {
    b.text(label);
  } else {
    const std::string at = num(x);
    const std::string dy = num(line);
    for (std::size_t start = 0;;) {
      const std::size_t nl = label.find('\n', start);
      const std::size_t end = nl == std::string_view::npos ? label.size() : nl;
      const Attr attributes[] = {{"x", at}, {"dy", start == 0 ? std::string_view("0") : std::string_view(dy)}};
      label_line(b, attributes, label, start, end, emphasis);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  b.close_tag("text");
}

void edge_style_attributes(AttrList& a, const orvex_diagrams_ir::ResolvedStyle& style) {
  // As the element's own style: the stylesheet's rule for edges would win over attributes.
  std::string own;
  if (style.stroke && is_safe_color(*style.stroke)) add_declaration(own, "stroke", *style.stroke);
  if (style.stroke_width) add_declaration(own, "stroke-width", num(*style.stroke_width));
  if (!own.empty()) a.own("style", std::move(own));
  if (style.opacity) a.own("opacity", num(*style.opacity));
}

void end_edges_on_rows(orvex_diagrams_layout::LayoutResult& layout, const orvex_diagrams_ir::DiagramGraph& graph) {
  bool any = false;
  for (const auto& e : graph.edges) any = any || e.from_row || e.to_row;
  if (!any) return;
  std::vector<const orvex_diagrams_layout::PositionedNode*> box_of(graph.nodes.size(), nullptr);
  for (const auto& placed : layout.nodes) {
    if (placed.node < box_of.size()) box_of[placed.node] = &placed;
  }
  // The route's end at `points.back()` moved onto row `row` of the box.
  const auto end_on = [](std::vector<Point>& points, const orvex_diagrams_layout::PositionedNode& box, std::size_t row) {
    if (points.size() < 2) return;
    const double y = box.y + header_height(box.height) + kRowHeight * (static_cast<double>(row) + 0.5);
    const double right = box.x + box.width, bottom = box.y + box.height;
    points.pop_back();
    const Point from = points.back();
    if (from.y < box.y || from.y > bottom) {
      // Coming from above or below: across, short of the box, to the nearer side, then beside it.
      const bool left = from.x < box.x + box.width / 2;
      const double side = left ? box.x : right;
      const double beside = left ? box.x - kBeside : right + kBeside;
      const double across = from.y < box.y ? (from.y + box.y) / 2 : (from.y + bottom) / 2;
      points.push_back({from.x, across});
      points.push_back({beside, across});
      points.push_back({beside, y});
      points.push_back({side, y});
    } else {
      // Coming from a side: halfway there, then along to the row.
      const bool left = from.x < box.x;
      const double side = left ? box.x : right;
      const double halfway = (from.x + side) / 2;
      points.push_back({halfway, from.y});
      points.push_back({halfway, y});
      points.push_back({side, y});
    }
  };
  for (auto& routed : layout.edges) {
    if (routed.edge >= graph.edges.size()) continue;
    const auto& e = graph.edges[routed.edge];
    if (e.to_row && e.to < box_of.size() && box_of[e.to]) end_on(routed.points, *box_of[e.to], *e.to_row);
    if (e.from_row && e.from < box_of.size() && box_of[e.from]) {
      std::reverse(routed.points.begin(), routed.points.end());
      end_on(routed.points, *box_of[e.from], *e.from_row);
      std::reverse(routed.points.begin(), routed.points.end());
    }
  }
}

}  // namespace orvex_diagrams_renderer
