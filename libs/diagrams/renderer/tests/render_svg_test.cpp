#include "libs/diagrams/renderer/render_svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "libs/diagrams/renderer/svg_builder.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_diagrams_renderer {
namespace {

namespace ir = orvex_diagrams_ir;
namespace lay = orvex_diagrams_layout;
using orvex_diagrams_ast::ArrowKind;
using orvex_diagrams_ast::ShapeKind;
using orvex_diagrams_themes::default_theme;

// What every document of the default theme begins with, up to and including the background of a
// 100 × 50 view box at the origin.
const std::string kHead = R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 100 50" width="100" height="50">
  <style>

    .shape { fill: #E3F2FD; stroke: #0D47A1; stroke-width: 2; }
    .shape-text { fill: #0D47A1; font-family: "Source Sans Pro", "Helvetica Neue", Arial, sans-serif; font-size: 16px; dominant-baseline: central; text-anchor: middle; }
    .edge { fill: none; stroke: #0D47A1; stroke-width: 2; }
    .edge-label { fill: #0D47A1; font-family: "Source Sans Pro", "Helvetica Neue", Arial, sans-serif; font-size: 14px; text-anchor: middle; dominant-baseline: auto; }
    .arrowhead { fill: #0D47A1; }
    .arrowhead-line { stroke: #0D47A1; }
    .container { fill: #F5F5F5; stroke: #8E8E8E; stroke-width: 1.5; rx: 8; }
    .container-label { fill: #424242; font-family: "Source Sans Pro", "Helvetica Neue", Arial, sans-serif; font-size: 14px; font-weight: bold; }
    .background { fill: #FFFFFF; }
    .lifeline { stroke: #0D47A1; }
    @media (prefers-color-scheme: dark) {
        .shape { fill: #1A237E; stroke: #90CAF9; }
        .shape-text { fill: #E3F2FD; }
        .edge { stroke: #90CAF9; }
        .edge-label { fill: #90CAF9; }
        .arrowhead { fill: #90CAF9; }
        .arrowhead-line { stroke: #90CAF9; }
        .container { fill: #2C2C2C; stroke: #757575; }
        .container-label { fill: #E0E0E0; }
        svg { background: #1E1E1E; }
        .background { fill: #1E1E1E; }
        .lifeline { stroke: #90CAF9; }
        .on-background text { fill: #FAFAFA !important; }
        .on-background path[fill="none"] { stroke: #90CAF9; }
    }
      </style>
  <defs>
    <marker id="arrowhead" viewBox="0 0 10 7" markerUnits="userSpaceOnUse" markerWidth="20" markerHeight="14" refX="10" refY="3.5" orient="auto">
      <polygon points="0 0, 10 3.5, 0 7" class="arrowhead"/>
    </marker>
    <marker id="arrowhead-reverse" viewBox="0 0 10 7" markerUnits="userSpaceOnUse" markerWidth="20" markerHeight="14" refX="0" refY="3.5" orient="auto">
      <polygon points="10 0, 0 3.5, 10 7" class="arrowhead"/>
    </marker>
    <marker id="arrowhead-diamond" viewBox="0 0 12 12" markerUnits="userSpaceOnUse" markerWidth="24" markerHeight="24" refX="6" refY="6" orient="auto">
      <polygon points="0 6, 6 0, 12 6, 6 12" class="arrowhead"/>
    </marker>
    <marker id="arrowhead-circle" viewBox="0 0 10 10" markerUnits="userSpaceOnUse" markerWidth="20" markerHeight="20" refX="5" refY="5" orient="auto">
      <circle cx="5" cy="5" r="4" class="arrowhead"/>
    </marker>
    <marker id="arrowhead-open" viewBox="0 0 10 7" markerUnits="userSpaceOnUse" markerWidth="20" markerHeight="14" refX="10" refY="3.5" orient="auto">
      <polyline points="0 0, 10 3.5, 0 7" fill="none" class="arrowhead-line" stroke-width="1.5"/>
    </marker>
    <filter id="shadow" x="-10%" y="-10%" width="130%" height="130%">
      <feGaussianBlur in="SourceAlpha" stdDeviation="3"/>
      <feOffset dx="3" dy="3" result="offset"/>
      <feComponentTransfer>
        <feFuncA type="linear" slope="0.2"/>
      </feComponentTransfer>
      <feMerge>
        <feMergeNode/>
        <feMergeNode in="SourceGraphic"/>
      </feMerge>
    </filter>
    <linearGradient id="grad-0" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0%" stop-color="#e5f3fd"/>
      <stop offset="100%" stop-color="#d7e5f0"/>
    </linearGradient>
    <linearGradient id="grad-1" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0%" stop-color="#e9f5ea"/>
      <stop offset="100%" stop-color="#dce8dd"/>
    </linearGradient>
    <linearGradient id="grad-2" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0%" stop-color="#fff3e2"/>
      <stop offset="100%" stop-color="#f2e6d4"/>
    </linearGradient>
    <linearGradient id="grad-3" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0%" stop-color="#f3e7f5"/>
      <stop offset="100%" stop-color="#e6d9e8"/>
    </linearGradient>
    <linearGradient id="grad-4" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0%" stop-color="#e2f7fa"/>
      <stop offset="100%" stop-color="#d4eaed"/>
    </linearGradient>
    <linearGradient id="grad-5" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0%" stop-color="#fbeae8"/>
      <stop offset="100%" stop-color="#eedddb"/>
    </linearGradient>
    <linearGradient id="grad-container" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0%" stop-color="#f5f5f5"/>
      <stop offset="100%" stop-color="#F5F5F5"/>
    </linearGradient>
  </defs>
  <rect x="0" y="0" width="100" height="50" fill="#FFFFFF" class="background"/>
)~";

lay::LayoutResult view(double width, double height) {
  lay::LayoutResult r;
  r.width = width;
  r.height = height;
  return r;
}

ir::GraphNode node(std::string label, ShapeKind shape = ShapeKind::RoundedRectangle) {
  ir::GraphNode n;
  n.label = std::move(label);
  n.shape = shape;
  return n;
}

// The graph's node i placed at (x, y) with the size w × h.
lay::PositionedNode at(std::size_t i, double x, double y, double w = 40, double h = 20) {
  return lay::PositionedNode{.x = x, .y = y, .node = i, .width = w, .height = h};
}

// The document's elements after the background, one a line, without their indentation.
std::vector<std::string> body(const std::string& svg) {
  const std::size_t defs = svg.find("</defs>\n");
  std::vector<std::string> out;
  if (defs == std::string::npos) return out;
  std::size_t pos = svg.find('\n', defs + 8) + 1;  // after the background
  while (pos < svg.size()) {
    const std::size_t nl = svg.find('\n', pos);
    std::string line = svg.substr(pos, nl - pos);
    line.erase(0, line.find_first_not_of(' '));
    out.push_back(line);
    pos = nl == std::string::npos ? svg.size() : nl + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(RenderSvg, EmptyLayoutWrittenOut) {
  const std::string svg = render_svg(view(100, 50), {}, default_theme());
  EXPECT_EQ(svg, kHead + "</svg>\n");
  // Nothing placed, nothing in view: the document still has a size a viewer can draw.
  const std::string empty = render_svg(view(0, 0), {}, default_theme());
  EXPECT_NE(empty.find(R"~(viewBox="0 0 1 1" width="1" height="1">)~"), std::string::npos) << empty;
}

TEST(RenderSvg, OneNodeAndOneEdge) {
  ir::DiagramGraph g;
  g.nodes = {node("a"), node("b")};
  ir::GraphEdge e;
  e.from = 0;
  e.to = 1;
  e.label = "go";
  g.edges = {e};
  lay::LayoutResult r = view(100, 50);
  r.nodes = {at(0, 10, 10)};
  r.edges = {lay::RoutedEdge{.label_position = lay::Point{30, 40}, .points = {{10, 0}, {90, 0}}, .edge = 0}};
  // The edge's label is drawn above the nodes.
  EXPECT_EQ(render_svg(r, g, default_theme()), kHead + R"~(  <path d="M10,0 L90,0" class="edge" marker-end="url(#arrowhead)"/>
  <rect x="10" y="10" width="40" height="20" rx="8" fill="url(#grad-0)" stroke="#0D47A1" stroke-width="2"/>
  <text x="30" y="20" class="shape-text" style="fill: #212121" font-size="16px" font-weight="normal" font-style="normal">
    a
  </text>
  <rect x="18" y="30" width="24" height="20" fill="#FFFFFF" rx="3" class="background"/>
  <text x="30" y="44" class="edge-label">
    go
  </text>
</svg>
)~");
}

// The first group of every match, in order.
std::vector<std::string> captures(const std::string& text, const std::regex& re) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// The palette index counts every placed node, skipped container nodes too, and wraps.
TEST(RenderSvg, PaletteAndTextColours) {
  ir::DiagramGraph g;
  for (int i = 0; i < 8; ++i) g.nodes.push_back(node("n"));
  g.nodes[3].style.fill = "#369";
  g.nodes[4].style.fill = "#FFFFFF";
  g.nodes[5].style.fill = "red";
  g.nodes[6].style.fill = "#369";
  g.nodes[6].style.font_color = "#123456";
  g.containers = {ir::ContainerInfo{.style = {}, .label = "c", .children = {2}, .edges = {}, .node = 1, .sequence = false}};
  lay::LayoutResult r = view(100, 50);
  for (std::size_t i = 0; i < 8; ++i) r.nodes.push_back(at(i, 0, 0));
  const std::string svg = render_svg(r, g, default_theme());
  const auto fills = captures(svg, std::regex(R"~(<rect x="0" y="0" width="40" height="20" rx="8" fill="([^"]*)")~"));
  EXPECT_EQ(fills, (std::vector<std::string>{"url(#grad-0)", "url(#grad-2)", "#369", "#FFFFFF", "red", "#369",
                                             "url(#grad-1)"}));  // the eighth node: 7 mod 6
  const auto colours = captures(svg, std::regex(R"~(style="fill: ([^"]*)")~"));
  EXPECT_EQ(colours, (std::vector<std::string>{"#212121", "#212121", "#FAFAFA", "#212121", "#212121", "#123456",
                                               "#212121"}));
}

// A container's title on its lines, one under another, the first where a one-line title stands.
TEST(RenderSvg, ContainerTitleLines) {
  const struct {
    std::string title;
    std::string drawn;
  } cases[] = {
      {"Group", "<text x=\"22\" y=\"30\" class=\"container-label\">\nGroup\n</text>\n"},
      {"Build and\ntest", "<text x=\"22\" y=\"30\" class=\"container-label\">\n<tspan x=\"22\" dy=\"0\">\nBuild and\n</tspan>\n"
                          "<tspan x=\"22\" dy=\"18.2\">\ntest\n</tspan>\n</text>\n"},
      {"a\nb\nc", "<text x=\"22\" y=\"30\" class=\"container-label\">\n<tspan x=\"22\" dy=\"0\">\na\n</tspan>\n"
                   "<tspan x=\"22\" dy=\"18.2\">\nb\n</tspan>\n<tspan x=\"22\" dy=\"18.2\">\nc\n</tspan>\n</text>\n"},
  };
  for (const auto& c : cases) {
    ir::DiagramGraph g;
    g.nodes = {node(c.title)};
    g.containers = {ir::ContainerInfo{.style = {}, .label = c.title, .children = {}, .edges = {}, .node = 0, .sequence = false}};
    lay::LayoutResult r = view(200, 200);
    r.containers = {lay::PositionedContainer{.label = c.title, .node = 0, .x = 10, .y = 10, .width = 150, .height = 120}};
    const std::string drawn = joined(body(render_svg(r, g, default_theme())));
    const std::size_t title = drawn.find("<text");
    ASSERT_NE(title, std::string::npos) << c.title;
    EXPECT_EQ(drawn.substr(title, drawn.find("</text>", title) + 8 - title), c.drawn) << c.title;
  }
}

TEST(RenderSvg, MessagesMarkersAndLabels) {
  ir::DiagramGraph g;
  g.nodes = {node("a"), node("b")};
  auto edge = [](ArrowKind arrow, std::optional<std::string> source, std::optional<std::string> target) {
    ir::GraphEdge e;
    e.arrow = arrow;
    e.source_arrowhead = std::move(source);
    e.target_arrowhead = std::move(target);
    return e;
  };
  g.edges = {edge(ArrowKind::Forward, {}, {}), edge(ArrowKind::Both, "diamond", {}), edge(ArrowKind::None, {}, "circle"),
             edge(ArrowKind::Backward, {}, {})};
  g.edges[1].style.stroke_dash = 5;
  lay::LayoutResult r = view(100, 50);
  r.messages = {lay::SequenceMessage{.label = "hi", .edge = 0, .from_x = 10, .to_x = 50, .y = 30, .kind = 2}};
  r.lifelines = {lay::SequenceLifeline{.actor = 0, .x = 10, .top = 5, .bottom = 45}};
  for (std::size_t i = 0; i < 4; ++i) r.edges.push_back(lay::RoutedEdge{.label_position = {}, .points = {{0, 0}, {9, 9}}, .edge = i});
  EXPECT_EQ(body(render_svg(r, g, default_theme())),
            (std::vector<std::string>{
                R"~(<line x1="10" y1="5" x2="10" y2="45" stroke="#0D47A1" stroke-width="1" stroke-dasharray="6,4" class="lifeline"/>)~",
                R"~(<line x1="10" y1="30" x2="50" y2="30" class="edge" marker-end="url(#arrowhead)" marker-start="url(#arrowhead-reverse)"/>)~",
                R"~(<text x="30" y="24" class="edge-label">)~",
                "hi",
                "</text>",
                // edge 0 is the message's: not drawn again
                R"~(<path d="M0,0 L9,9" class="edge" stroke-dasharray="5,5" marker-end="url(#arrowhead)" marker-start="url(#arrowhead-diamond-start)"/>)~",
                R"~(<path d="M0,0 L9,9" class="edge" marker-end="url(#arrowhead-circle)"/>)~",
                R"~(<path d="M0,0 L9,9" class="edge" marker-start="url(#arrowhead-reverse)"/>)~",
                "</svg>",
            }));
}

// An arrowhead takes its edge's colour: an edge with a stroke of its own ends in a marker of that
// colour, at either end and for a named head; edges in the theme's colour keep the theme's markers;
// one marker set per colour however many edges use it.
TEST(RenderSvg, ArrowheadsTakeTheirEdgesColour) {
  ir::DiagramGraph g;
  g.nodes = {node("a"), node("b")};
  struct Row {
    std::string_view name;
    std::optional<std::string> stroke;
    ArrowKind arrow;
    std::optional<std::string> target;
    std::string_view drawn;
  };
  const std::vector<Row> rows{
      {"plain", {}, ArrowKind::Forward, {}, R"~(<path d="M0,0 L9,9" class="edge" marker-end="url(#arrowhead)"/>)~"},
      {"styled", "#C62828", ArrowKind::Forward, {},
       R"~(<path d="M0,0 L9,9" class="edge" style="stroke: #C62828;" marker-end="url(#arrowhead-c0)"/>)~"},
      {"styled, both ends", "#C62828", ArrowKind::Both, {},
       R"~(<path d="M0,0 L9,9" class="edge" style="stroke: #C62828;" marker-end="url(#arrowhead-c0)" marker-start="url(#arrowhead-reverse-c0)"/>)~"},
      {"another colour, a named head", "green", ArrowKind::Forward, "diamond",
       R"~(<path d="M0,0 L9,9" class="edge" style="stroke: green;" marker-end="url(#arrowhead-diamond-c1)"/>)~"},
  };
  lay::LayoutResult r = view(100, 50);
  for (const Row& row : rows) {
    ir::GraphEdge e;
    e.arrow = row.arrow;
    e.style.stroke = row.stroke;
    e.target_arrowhead = row.target;
    r.edges.push_back(lay::RoutedEdge{.label_position = {}, .points = {{0, 0}, {9, 9}}, .edge = g.edges.size()});
    g.edges.push_back(std::move(e));
  }
  const std::string svg = render_svg(r, g, default_theme());
  const auto lines = body(svg);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(lines[i], rows[i].drawn) << rows[i].name;
  for (const std::string_view marker :
       {R"~(<marker id="arrowhead-c0" )~", R"~(<polygon points="0 0, 10 3.5, 0 7" fill="#C62828"/>)~",
        R"~(<marker id="arrowhead-diamond-c1" )~", R"~(<polygon points="0 6, 6 0, 12 6, 6 12" fill="green"/>)~",
        R"~(<polyline points="0 0, 10 3.5, 0 7" fill="none" stroke="#C62828" stroke-width="1.5"/>)~"}) {
    EXPECT_NE(svg.find(marker), std::string::npos) << marker;
  }
  EXPECT_EQ(svg.find("arrowhead-c2"), std::string::npos) << "two colours, two marker sets";
  EXPECT_EQ(svg.find("feDropShadow"), std::string::npos) << "a shadow every renderer draws";

  // Heads drawn as lines (open, cross) take the theme's edge colour on a plain edge, through the
  // stylesheet as filled heads do: a marker's content gets no colour from the edge, so
  // "currentColor" would draw them black. An open head at the start points back out of its line.
  ir::DiagramGraph lines_graph;
  lines_graph.nodes = {node("a"), node("b")};
  lay::LayoutResult drawn = view(100, 50);
  for (const auto& [target, source] : {std::pair{"open", "open"}, std::pair{"cross", "cross"}}) {
    ir::GraphEdge e;
    e.arrow = ArrowKind::Both;
    e.target_arrowhead = target;
    e.source_arrowhead = source;
    drawn.edges.push_back(lay::RoutedEdge{.label_position = {}, .points = {{0, 0}, {9, 9}}, .edge = lines_graph.edges.size()});
    lines_graph.edges.push_back(std::move(e));
  }
  const std::string heads = render_svg(drawn, lines_graph, default_theme());
  EXPECT_EQ(heads.find("currentColor"), std::string::npos) << heads;
  const auto body_lines = body(heads);
  EXPECT_EQ(body_lines[0], R"~(<path d="M0,0 L9,9" class="edge" marker-end="url(#arrowhead-open)" marker-start="url(#arrowhead-open-start)"/>)~");
  for (const std::string_view marker :
       {R"~(<marker id="arrowhead-open-start" viewBox="0 0 10 7" markerUnits="userSpaceOnUse" markerWidth="20" markerHeight="14" refX="0" refY="3.5" orient="auto">)~",
        R"~(<polyline points="10 0, 0 3.5, 10 7" fill="none" class="arrowhead-line" stroke-width="1.5"/>)~",
        R"~(<path d="M1 1 L9 9 M9 1 L1 9" fill="none" class="arrowhead-line" stroke-width="1.5"/>)~"}) {
    EXPECT_NE(heads.find(marker), std::string::npos) << marker;
  }
}

// A line wider than a plain one stops at the base of a pointed head, which is set there by its base
// so that its tip stands where the line ended: at the end, the start or both, on straight, bent and
// slanting routes, as long as the end's segment keeps some of its length (and room for its corner
// when a bend is at its other end). Plain and thinner lines, and heads that stand over the line's
// end, are drawn as ever; the markers set by their base are written only when an edge uses them.
TEST(RenderSvg, ThickEdgesStopAtTheirPointedHeadsBase) {
  struct Row {
    std::string_view name;
    std::optional<double> width;
    ArrowKind arrow;
    std::optional<std::string> source, target;
    std::vector<lay::Point> points;
    std::string_view d, end, start;  // the path data and the markers at its ends ("" for none)
  };
  const std::vector<lay::Point> straight{{0, 0}, {100, 0}}, bent{{0, 0}, {0, 60}, {100, 60}};
  const std::vector<Row> rows{
      {"1 wide", 1, ArrowKind::Forward, {}, {}, straight, "M0,0 L100,0", "arrowhead", ""},
      {"2 wide, the plain width", 2, ArrowKind::Forward, {}, {}, straight, "M0,0 L100,0", "arrowhead", ""},
      {"no width of its own", {}, ArrowKind::Both, {}, {}, straight, "M0,0 L100,0", "arrowhead", "arrowhead-reverse"},
      {"3 wide", 3, ArrowKind::Forward, {}, {}, straight, "M0,0 L80,0", "arrowhead-base", ""},
      {"8 wide", 8, ArrowKind::Forward, {}, {}, straight, "M0,0 L80,0", "arrowhead-base", ""},
      {"8 wide, at the source", 8, ArrowKind::Backward, {}, {}, straight, "M20,0 L100,0", "", "arrowhead-reverse-base"},
      {"8 wide, both ends", 8, ArrowKind::Both, {}, {}, straight, "M20,0 L80,0", "arrowhead-base", "arrowhead-reverse-base"},
      {"1 wide, both ends", 1, ArrowKind::Both, {}, {}, straight, "M0,0 L100,0", "arrowhead", "arrowhead-reverse"},
      {"8 wide, bent", 8, ArrowKind::Forward, {}, {}, bent, "M0,0 L0,52 Q0,60 8,60 L80,60", "arrowhead-base", ""},
      {"8 wide, bent, both ends", 8, ArrowKind::Both, {}, {}, bent, "M0,20 L0,52 Q0,60 8,60 L80,60", "arrowhead-base",
       "arrowhead-reverse-base"},
      {"2 wide, bent", 2, ArrowKind::Both, {}, {}, bent, "M0,0 L0,52 Q0,60 8,60 L100,60", "arrowhead", "arrowhead-reverse"},
      {"slanting", 8, ArrowKind::Forward, {}, {}, {{0, 0}, {60, 80}}, "M0,0 L48,64", "arrowhead-base", ""},
      // A segment after a bend gives up the head's length only when its corner keeps its room.
      {"36 after a bend", 8, ArrowKind::Forward, {}, {}, {{0, 0}, {0, 60}, {36, 60}}, "M0,0 L0,52 Q0,60 8,60 L16,60",
       "arrowhead-base", ""},
      {"35 after a bend: a stub", 8, ArrowKind::Forward, {}, {}, {{0, 0}, {0, 60}, {35, 60}}, "M0,0 L0,52 Q0,60 8,60 L35,60",
       "arrowhead", ""},
      {"a stub before a bend at the start", 8, ArrowKind::Backward, {}, {}, {{0, 0}, {0, 30}, {100, 30}},
       "M0,0 L0,22 Q0,30 8,30 L100,30", "", "arrowhead-reverse"},
      {"21 straight", 8, ArrowKind::Forward, {}, {}, {{0, 0}, {21, 0}}, "M0,0 L1,0", "arrowhead-base", ""},
      {"20 straight: nothing left", 8, ArrowKind::Forward, {}, {}, {{0, 0}, {20, 0}}, "M0,0 L20,0", "arrowhead", ""},
      {"41 straight, both ends", 8, ArrowKind::Both, {}, {}, {{0, 0}, {41, 0}}, "M20,0 L21,0", "arrowhead-base",
       "arrowhead-reverse-base"},
      {"40 straight, both ends: the start keeps its form", 8, ArrowKind::Both, {}, {}, {{0, 0}, {40, 0}}, "M0,0 L20,0",
       "arrowhead-base", "arrowhead-reverse"},
      {"named triangles", 8, ArrowKind::None, "triangle", "arrow", straight, "M20,0 L80,0", "arrowhead-base",
       "arrowhead-reverse-base"},
      {"an open head", 8, ArrowKind::Forward, {}, "open", straight, "M0,0 L80,0", "arrowhead-open-base", ""},
      {"open heads at both ends", 8, ArrowKind::None, "open", "open", straight, "M20,0 L80,0", "arrowhead-open-base",
       "arrowhead-open-start-base"},
      {"a diamond stands over the end", 8, ArrowKind::Forward, {}, "diamond", straight, "M0,0 L100,0", "arrowhead-diamond", ""},
      {"a circle and a cross", 8, ArrowKind::Both, "circle", "cross", straight, "M0,0 L100,0", "arrowhead-cross",
       "arrowhead-circle-start"},
      {"no heads", 8, ArrowKind::None, {}, {}, straight, "M0,0 L100,0", "", ""},
  };
  for (const Row& row : rows) {
    ir::DiagramGraph g;
    g.nodes = {node("a"), node("b")};
    ir::GraphEdge e;
    e.arrow = row.arrow;
    e.style.stroke_width = row.width;
    e.source_arrowhead = row.source;
    e.target_arrowhead = row.target;
    g.edges = {e};
    lay::LayoutResult r = view(100, 50);
    r.edges = {lay::RoutedEdge{.label_position = {}, .points = row.points, .edge = 0}};
    const std::string svg = render_svg(r, g, default_theme());
    std::string want = "<path d=\"" + std::string(row.d) + "\" class=\"edge\"";
    if (row.width) want += " style=\"stroke-width: " + std::to_string(static_cast<int>(*row.width)) + ";\"";
    if (!row.end.empty()) want += " marker-end=\"url(#" + std::string(row.end) + ")\"";
    if (!row.start.empty()) want += " marker-start=\"url(#" + std::string(row.start) + ")\"";
    EXPECT_EQ(body(svg).front(), want + "/>") << row.name;
    const bool bases = row.end.ends_with("-base") || row.start.ends_with("-base");
    EXPECT_EQ(svg.find("<marker id=\"arrowhead-base\" viewBox=\"0 0 10 7\" markerUnits=\"userSpaceOnUse\" markerWidth=\"20\" "
                       "markerHeight=\"14\" refX=\"0\" refY=\"3.5\" orient=\"auto\">\n      <polygon points=\"0 0, 10 3.5, 0 7\" "
                       "class=\"arrowhead\"/>") != std::string::npos,
              bases)
        << row.name;
    if (!bases) EXPECT_EQ(svg.find("-base\""), std::string::npos) << row.name << ": no such marker";
    if (bases) {
      for (const std::string_view marker :
           {R"~(<marker id="arrowhead-reverse-base" viewBox="0 0 10 7" markerUnits="userSpaceOnUse" markerWidth="20" markerHeight="14" refX="10" refY="3.5" orient="auto">)~",
            R"~(<marker id="arrowhead-open-base" viewBox="0 0 10 7" markerUnits="userSpaceOnUse" markerWidth="20" markerHeight="14" refX="0" refY="3.5" orient="auto">)~"}) {
        EXPECT_NE(svg.find(marker), std::string::npos) << row.name << ": " << marker;
      }
    }
  }

  // In the edge's own colour, as its other markers; the hand-drawn style draws its heads itself.
  ir::DiagramGraph g;
  g.nodes = {node("a"), node("b")};
  g.edges = {ir::GraphEdge{}};
  g.edges[0].style.stroke = "#C62828";
  g.edges[0].style.stroke_width = 8;
  lay::LayoutResult r = view(100, 50);
  r.edges = {lay::RoutedEdge{.label_position = {}, .points = straight, .edge = 0}};
  const std::string coloured = render_svg(r, g, default_theme());
  EXPECT_EQ(body(coloured).front(),
            R"~(<path d="M0,0 L80,0" class="edge" style="stroke: #C62828; stroke-width: 8;" marker-end="url(#arrowhead-base-c0)"/>)~");
  EXPECT_NE(coloured.find("<marker id=\"arrowhead-base-c0\" viewBox=\"0 0 10 7\" markerUnits=\"userSpaceOnUse\" markerWidth=\"20\" "
                          "markerHeight=\"14\" refX=\"0\" refY=\"3.5\" orient=\"auto\">\n      <polygon points=\"0 0, 10 3.5, 0 7\" "
                          "fill=\"#C62828\"/>"),
            std::string::npos)
      << coloured;
  g.sketch = true;
  const std::string rough = render_svg(r, g, default_theme());
  EXPECT_EQ(rough.find("-base\""), std::string::npos);
  g.edges[0].style.stroke_width.reset();
  EXPECT_EQ(body(rough).front(), std::regex_replace(body(render_svg(r, g, default_theme())).front(), std::regex(R"~(" style="[^"]*")~"),
                                                    "\" style=\"stroke: #C62828; stroke-width: 8;\""));
}

// A message from an actor to itself is drawn as a loop right of its lifeline, in both styles, with
// its arrowhead back on the lifeline.
TEST(RenderSvg, MessageToItselfIsALoop) {
  ir::DiagramGraph g;
  g.nodes = {node("alice")};
  g.edges = {ir::GraphEdge{}};
  g.edges[0].label = "think";
  lay::LayoutResult r = view(100, 50);
  r.messages = {lay::SequenceMessage{.label = "think", .edge = 0, .from_x = 10, .to_x = 10, .y = 30, .kind = 0}};
  const std::vector<std::string> lines = body(render_svg(r, g, default_theme()));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"~(<path d="M10,30 L42,30 Q50,30 50,38 L50,42 Q50,50 42,50 L10,50" class="edge" marker-end="url(#arrowhead)"/>)~");
  EXPECT_EQ(lines[1], R"~(<text x="30" y="24" class="edge-label">)~");
  g.sketch = true;
  const std::string rough = render_svg(r, g, default_theme());
  EXPECT_EQ(rough.find("<line x1=\"10\" y1=\"30\" x2=\"10\""), std::string::npos);
  EXPECT_EQ(captures(rough, std::regex(R"~(<path d="(M[^"]*)" class="edge"/>)~")).size(), 1u);
}

// The labels of classes and tables sit in the middle of their header band (how readable labels
// are on what they sit on is read off their pictures).
TEST(RenderSvg, ClassAndTableLabelsOnTheirBand) {
  ir::DiagramGraph g;
  g.nodes = {node("mid"), node("Order", ShapeKind::Class), node("Users", ShapeKind::SqlTable), node("grey")};
  g.nodes[0].style.fill = "#CE93D8";
  g.nodes[3].style.fill = "#777777";
  lay::LayoutResult r = view(100, 50);
  r.nodes = {at(0, 0, 0), at(1, 0, 100, 120, 60), at(2, 200, 100, 120, 60), at(3, 0, 300)};
  const std::string svg = render_svg(r, g, default_theme());
  // The class and table labels sit in the middle of the 32 high band.
  const auto ys = captures(svg, std::regex(R"~(<text x="[^"]*" y="([^"]*)" class="shape-text")~"));
  EXPECT_EQ(ys, (std::vector<std::string>{"10", "116", "116", "310"}));
}

TEST(RenderSvg, NodeLabels) {
  ir::DiagramGraph g;
  g.nodes = {node("one\ntwo"), node("a\n"), node(""), node("<b>&\"q\"", ShapeKind::Text)};
  g.nodes[3].tooltip = "t<ip>";
  lay::LayoutResult r = view(100, 50);
  r.nodes = {at(0, 0, 0, 100, 100), at(1, 0, 0, 100, 100), at(2, 0, 0, 100, 100), at(3, 0, 0, 100, 100)};
  const std::string svg = render_svg(r, g, default_theme());
  const std::string text = R"~(class="shape-text" style="fill: #212121" font-size="16px" font-weight="normal" font-style="normal">)~";
  const std::string rect = R"~(<rect x="0" y="0" width="100" height="100" rx="8" fill="url(#grad-)~";
  EXPECT_EQ(joined(body(svg)), rect + R"~(0)" stroke="#0D47A1" stroke-width="2"/>
<text x="50" y="39.6" )~" + text + R"~(
<tspan x="50" dy="0">
one
</tspan>
<tspan x="50" dy="20.8">
two
</tspan>
</text>
)~" + rect + R"~(1)" stroke="#0D47A1" stroke-width="2"/>
<text x="50" y="39.6" )~" + text + R"~(
<tspan x="50" dy="0">
a
</tspan>
<tspan x="50" dy="20.8">

</tspan>
</text>
)~" + rect + R"~(2)" stroke="#0D47A1" stroke-width="2"/>
<text x="50" y="50" )~" + text + R"~(

</text>
<g class="on-background">
<text x="50" y="50" )~" + text + R"~(
&lt;b&gt;&amp;"q"
</text>
</g>
<title>
t&lt;ip&gt;
</title>
</svg>
)~");
}

// A Markdown line with emphasis is written on one line, its stretches as bold or italic spans; a
// line without it as before.
TEST(RenderSvg, MarkdownEmphasis) {
  ir::DiagramGraph g;
  g.nodes = {node("This is Markdown\nplain")};
  g.nodes[0].label_levels = {0, 0};
  g.nodes[0].label_emphasis = {ir::TextEmphasis{5, 7, true, false}, ir::TextEmphasis{8, 16, false, true}};
  lay::LayoutResult r = view(200, 100);
  r.nodes = {at(0, 0, 0, 200, 100)};
  const std::string svg = render_svg(r, g, default_theme());
  EXPECT_NE(svg.find(R"~(<tspan x="100" dy="0">This <tspan font-weight="bold">is</tspan> <tspan font-style="italic">Markdown</tspan></tspan>)~"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find("<tspan x=\"100\" dy=\"20.8\">\n      plain\n"), std::string::npos) << svg;
  // A heading keeps its size and weight around its spans.
  g.nodes[0].label_levels = {1, 0};
  g.nodes[0].label_emphasis = {ir::TextEmphasis{0, 4, false, true}};
  EXPECT_NE(render_svg(r, g, default_theme()).find(R"~(font-weight="bold"><tspan font-style="italic">This</tspan> is Markdown</tspan>)~"),
            std::string::npos)
      << render_svg(r, g, default_theme());
}

// An edge's label at its own size, over a background as large, and the emphasis of a Markdown edge
// label or container title in spans, also on the lines a long label is wrapped to; spaces at a
// stretch's ends stand outside its span, where renderers keep them.
TEST(RenderSvg, EdgeLabelsAndTitlesDrawTheirOwnSizeAndEmphasis) {
  using E = ir::TextEmphasis;
  struct Case {
    std::string name;
    std::string label;
    std::optional<double> size;
    std::vector<E> emphasis;
    std::vector<std::string> wanted;  // each found in the document
  };
  const std::vector<Case> cases{
      {"plain at 14", "go", std::nullopt, {}, {R"~(<rect x="68" y="40" width="24" height="20" fill="#FFFFFF" rx="3" class="background"/>)~",
                                               "<text x=\"80\" y=\"54\" class=\"edge-label\">\n    go\n"}},
      {"its own size", "go", 28, {}, {R"~(<rect x="60" y="30" width="40" height="40" fill="#FFFFFF" rx="3" class="background"/>)~",
                                      R"~(<text x="80" y="58" class="edge-label" style="font-size: 28px;">)~"}},
      {"smaller", "go", 7, {}, {R"~(width="16" height="10")~", R"~(style="font-size: 7px;")~"}},
      {"emphasis", "a bold word", std::nullopt, {E{2, 6, true, false}},
       {R"~(<tspan x="80" dy="0">a <tspan font-weight="bold">bold</tspan> word</tspan>)~"}},
      {"a stretch's spaces outside it", "Group x", std::nullopt, {E{0, 6, true, false}, E{6, 7, true, true}},
       {R"~(<tspan x="80" dy="0"><tspan font-weight="bold">Group</tspan> <tspan font-weight="bold" font-style="italic">x</tspan></tspan>)~"}},
      {"wrapped over two lines",
       "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen", std::nullopt,
       {E{24, 44, false, true}},
       {R"~(five <tspan font-style="italic">six seven</tspan></tspan>)~", R"~(dy="16.8"><tspan font-style="italic">eight nine</tspan> ten)~"}},
  };
  for (const Case& c : cases) {
    ir::DiagramGraph g;
    g.nodes = {node("a"), node("b")};
    ir::GraphEdge e;
    e.from = 0;
    e.to = 1;
    e.label = c.label;
    e.style.font_size = c.size;
    e.label_emphasis = c.emphasis;
    g.edges = {e};
    lay::LayoutResult r = view(200, 100);
    r.edges = {lay::RoutedEdge{.label_position = lay::Point{80, 50}, .points = {{10, 50}, {190, 50}}, .edge = 0}};
    const std::string svg = render_svg(r, g, default_theme());
    for (const std::string& wanted : c.wanted) EXPECT_NE(svg.find(wanted), std::string::npos) << c.name << "\n" << svg;
    // The title of a container reads its emphasis alike.
    g.edges.clear();
    r.edges.clear();
    g.containers = {ir::ContainerInfo{.style = {}, .label = c.label, .children = {0}, .edges = {}, .node = 1, .sequence = false,
                                      .label_emphasis = c.emphasis}};
    r.containers = {lay::PositionedContainer{.label = c.label, .node = 1, .x = 0, .y = 0, .width = 200, .height = 100}};
    const std::string titled = render_svg(r, g, default_theme());
    for (const E& stretch : c.emphasis) {
      std::string_view text = std::string_view(c.label).substr(stretch.begin, stretch.end - stretch.begin);
      while (text.ends_with(' ')) text.remove_suffix(1);
      EXPECT_NE(titled.find(">" + std::string(text) + "</tspan>"), std::string::npos) << c.name << "\n" << titled;
    }
    if (c.emphasis.empty()) EXPECT_NE(titled.find("class=\"container-label\">\n    " + c.label + "\n"), std::string::npos) << titled;
  }
}

TEST(RenderSvg, ShadowMultipleAndCode) {
  ir::DiagramGraph g;
  g.nodes = {node("x"), node("fn f() // hi\r\nOk", ShapeKind::Code)};
  g.nodes[0].style.shadow = true;
  g.nodes[0].style.multiple = true;
  g.nodes[0].style.bold = true;
  lay::LayoutResult r = view(100, 50);
  r.nodes = {at(0, 10, 10), at(1, 0, 0)};
  const auto lines = body(render_svg(r, g, default_theme()));
  const std::string fill = R"~(rx="8" fill="url(#grad-0)" stroke="#0D47A1" stroke-width="2"/>)~";
  const std::vector<std::string> first(lines.begin(), lines.begin() + 5);
  EXPECT_EQ(first, (std::vector<std::string>{
                       R"~(<g filter="url(#shadow)">)~",
                       R"~(<rect x="16" y="16" width="40" height="20" )~" + fill,
                       R"~(<rect x="13" y="13" width="40" height="20" )~" + fill,
                       R"~(<rect x="10" y="10" width="40" height="20" )~" + fill,
                       "</g>",
                   }));
  EXPECT_NE(lines[5].find(R"~(font-weight="bold")~"), std::string::npos);
  const std::string svg = render_svg(r, g, default_theme());
  // A code line is written as one line, spaces preserved, so that it reads as written.
  EXPECT_NE(svg.find(R"~(xml:space="preserve"><tspan fill="#c678dd">fn</tspan> f() <tspan fill="#5c6370">// hi</tspan></text>)~"),
            std::string::npos)
      << svg;
  const std::string code = joined(std::vector<std::string>(lines.begin() + 8, lines.end()));
  EXPECT_EQ(code, R"~(<rect x="0" y="0" width="40" height="20" rx="4" fill="#2d2d2d" stroke="#0D47A1" stroke-width="2"/>
<text x="12" y="25.6" font-family="&quot;Fira Code&quot;, &quot;Consolas&quot;, &quot;Monaco&quot;, monospace" font-size="13.6px" text-anchor="start" fill="#abb2bf" xml:space="preserve"><tspan fill="#c678dd">fn</tspan> f() <tspan fill="#5c6370">// hi</tspan></text>
<text x="12" y="46" font-family="&quot;Fira Code&quot;, &quot;Consolas&quot;, &quot;Monaco&quot;, monospace" font-size="13.6px" text-anchor="start" fill="#abb2bf" xml:space="preserve"><tspan fill="#c678dd">Ok</tspan></text>
</svg>
)~");
}

// Rows of tables and classes under the header band, Markdown lines with larger bold headings, a
// code label on a shape of its own in one colour, and an edge in the style it was given.
TEST(RenderSvg, RowsMarkdownCodeAndEdgeStyles) {
  ir::DiagramGraph g;
  g.nodes = {node("Users", ShapeKind::SqlTable), node("Person", ShapeKind::Class), node("Title\nbody"), node("f(x)", ShapeKind::Rectangle)};
  g.nodes[0].rows = {{"id", "int", "PK"}, {"email", "text", ""}};
  g.nodes[0].type_column = 50;
  g.nodes[1].rows = {{"+name", "string", ""}};
  g.nodes[2].label_levels = {1, 0};
  g.nodes[3].code = true;
  ir::GraphEdge styled;
  styled.from = 0;
  styled.to = 1;
  styled.style.stroke = "#c62828";
  styled.style.stroke_width = 3;
  styled.style.opacity = 0.5;
  g.edges = {styled};
  lay::LayoutResult r = view(400, 400);
  r.nodes = {at(0, 0, 0, 150, 92), at(1, 200, 0, 150, 62), at(2, 0, 200, 100, 60), at(3, 200, 200, 100, 40)};
  r.edges = {lay::RoutedEdge{.label_position = std::nullopt, .points = {{150, 40}, {200, 40}}, .edge = 0}};
  const std::string svg = render_svg(r, g, default_theme());
  const std::string rows = R"~( class="row-text" style="fill: #212121; font-family: &quot;Source Sans Pro&quot;, &quot;Helvetica Neue&quot;, Arial, sans-serif" font-size="14px" )~";
  for (const std::string& row : std::vector<std::string>{R"~(<text x="12" y="47")~" + rows + R"~(text-anchor="start" dominant-baseline="central">)~",
                                 R"~(<text x="50" y="47")~" + rows + R"~(text-anchor="start" dominant-baseline="central">)~",
                                 R"~(<text x="138" y="47")~" + rows + R"~(text-anchor="end" dominant-baseline="central">)~",
                                 R"~(<line x1="0" y1="62" x2="150" y2="62" stroke="#0D47A1" stroke-width="1"/>)~",
                                 R"~(<text x="338" y="47")~" + rows + R"~(text-anchor="end" dominant-baseline="central">)~"}) {
    EXPECT_NE(svg.find(row), std::string::npos) << row << "\n" << svg;
  }
  EXPECT_EQ(svg.find(R"~(<text x="138" y="77")~"), std::string::npos) << "no text for an empty constraint";
  EXPECT_NE(svg.find(R"~(<tspan x="50" dy="0" font-size="24px" font-weight="bold">)~"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"~(<tspan x="50" dy="26">)~"), std::string::npos) << "half of each line's height";
  EXPECT_NE(svg.find(R"~(text-anchor="start" fill="#212121" xml:space="preserve">f(x)</text>)~"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"~(class="edge" style="stroke: #c62828; stroke-width: 3;" opacity="0.5")~"), std::string::npos) << svg;

  // A label with line breaks is drawn as its lines, centred where one line would be.
  g.edges[0].label = "go\non";
  r.edges[0].label_position = lay::Point{175, 40};
  EXPECT_NE(render_svg(r, g, default_theme())
                .find("<text x=\"175\" y=\"35.6\" class=\"edge-label\" style=\"opacity: 0.5;\">\n    <tspan x=\"175\" dy=\"0\">\n      go\n    </tspan>\n"
                      "    <tspan x=\"175\" dy=\"16.8\">\n      on\n    </tspan>\n  </text>"),
            std::string::npos)
      << render_svg(r, g, default_theme());
  g.edges[0].label.reset();
  r.edges[0].label_position.reset();

  // The arrowheads named as the language names them: the plain one for "triangle" at either end;
  // each in the edge's own colour (its markers of suffix -c0). The edge is thicker than a plain one,
  // so its pointed heads are the ones set on its ends by their base.
  struct Named {
    std::optional<std::string> source, target;
    std::string markers;
  } const named[] = {
      {"triangle", "triangle", R"~(marker-end="url(#arrowhead-base-c0)" marker-start="url(#arrowhead-reverse-base-c0)")~"},
      {"filled-circle", "arrow", R"~(marker-end="url(#arrowhead-base-c0)" marker-start="url(#arrowhead-circle-start-c0)")~"},
      {std::nullopt, "diamond", R"~(marker-end="url(#arrowhead-diamond-c0)"/>)~"},
      {"diamond", std::nullopt, R"~(marker-start="url(#arrowhead-diamond-start-c0)"/>)~"},
      {"filled-diamond", "circle", R"~(marker-end="url(#arrowhead-circle-c0)" marker-start="url(#arrowhead-diamond-start-c0)")~"},
  };
  for (const Named& n : named) {
    g.edges[0].source_arrowhead = n.source;
    g.edges[0].target_arrowhead = n.target;
    const std::string svg = render_svg(r, g, default_theme());
    EXPECT_NE(svg.find(n.markers), std::string::npos) << n.markers;
    // A diamond or a circle at the start stands outside its node: its marker begins at the edge's
    // start; at the end it is centred there, as before. Written only when some edge starts so.
    const bool outward = n.source == "diamond" || n.source == "filled-diamond" || n.source == "filled-circle";
    EXPECT_EQ(svg.find(R"~(<marker id="arrowhead-diamond-start-c0" viewBox="0 0 12 12" markerUnits="userSpaceOnUse" markerWidth="24" markerHeight="24" refX="0" refY="6")~") != std::string::npos,
              outward) << n.markers;
    EXPECT_EQ(svg.find(R"~(<marker id="arrowhead-circle-start" viewBox="0 0 10 10" markerUnits="userSpaceOnUse" markerWidth="20" markerHeight="20" refX="1" refY="5")~") != std::string::npos,
              outward) << n.markers;
  }
}

TEST(RenderSvg, HandDrawnDocument) {
  ir::DiagramGraph g;
  g.sketch = true;
  g.nodes = {node("a"), node("b")};
  g.edges = {ir::GraphEdge{}};
  g.edges[0].target_arrowhead = "diamond";
  lay::LayoutResult r = view(100, 50);
  r.nodes = {at(0, 0, 0)};
  r.edges = {lay::RoutedEdge{.label_position = {}, .points = {{0, 0}, {50, 0}}, .edge = 0}};
  r.messages = {lay::SequenceMessage{.label = {}, .edge = 9, .from_x = 10, .to_x = 50, .y = 30, .kind = 1}};
  r.lifelines = {lay::SequenceLifeline{.actor = 0, .x = 10, .top = 5, .bottom = 45}};
  const std::string svg = render_svg(r, g, orvex_diagrams_themes::get_theme(200));
  EXPECT_NE(svg.find(R"~(font-family: "Virgil", "Segoe Print", "Bradley Hand", "Chilanka", "TSCu_Comic", cursive;)~"),
            std::string::npos);
  EXPECT_EQ(svg.find("JetBrains"), std::string::npos);
  EXPECT_EQ(svg.find("marker-"), std::string::npos);  // arrowheads are drawn, named ones too are not used
  EXPECT_EQ(svg, render_svg(r, g, orvex_diagrams_themes::get_theme(200)));
  const auto lines = body(svg);
  // The lifeline, the message and its one start arrow, the edge and its end arrow, then the node's
  // fill and outline.
  const std::regex rough(R"~(<path d="M[-0-9.,C M]+" (fill="none" stroke="#58A6FF" stroke-width="1" stroke-dasharray="6,4" class="lifeline"|class="edge"( fill="none")?|fill="url\(#grad-0\)" stroke="none"|fill="none" stroke="#58A6FF" stroke-width="2")/>)~");
  ASSERT_GE(lines.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(std::regex_match(lines[i], rough)) << lines[i];
}

// What comes from the source is written only in forms that stay inside the picture.
TEST(RenderSvgHardening, LinksColoursMarkersLabels) {
  struct LinkCase {
    std::string link;
    bool kept;
  } links[] = {
      {"javascript:alert(1)", false}, {"JAVASCRIPT\t:alert(1)", false}, {"data:text/html,<b>x</b>", false},
      {"docs/a.html", false},         {"http://x.test", true},           {"mailto:a@x.test", true},
      {"https://x.test/a?b=1", true},
  };
  for (const LinkCase& c : links) {
    ir::DiagramGraph g;
    g.nodes = {node("n")};
    g.nodes[0].link = c.link;
    lay::LayoutResult r = view(100, 50);
    r.nodes = {at(0, 0, 0)};
    const std::string svg = render_svg(r, g, default_theme());
    EXPECT_EQ(svg.find("<a href=") != std::string::npos, c.kept) << c.link;
    if (!c.kept) EXPECT_EQ(svg.find("<a "), std::string::npos) << c.link;
  }

  struct ColourCase {
    std::string colour;
    bool kept;
  } colours[] = {
      {"url(https://x.test/a.svg#p)", false}, {"URL(#p)", false}, {"red; stroke: blue", false},
      {"rgb(1, 2, 3)", true},                 {"rgba(1,2,3,0.5)", true}, {"hsl(120, 50%, 50%)", true},
      {"#AbC123", true},                      {"teal", true},           {"red\" onload=\"x", false},
  };
  for (const ColourCase& c : colours) {
    ir::DiagramGraph g;
    g.nodes = {node("n")};
    g.nodes[0].style.fill = c.colour;
    g.nodes[0].style.stroke = c.colour;
    g.nodes[0].style.font_color = c.colour;
    lay::LayoutResult r = view(100, 50);
    r.nodes = {at(0, 0, 0)};
    const auto lines = body(render_svg(r, g, default_theme()));
    if (c.kept) {
      EXPECT_NE(lines[0].find("fill=\"" + xml_escape(c.colour) + "\" stroke=\"" + xml_escape(c.colour)), std::string::npos)
          << lines[0];
      EXPECT_NE(lines[1].find("style=\"fill: " + c.colour + "\""), std::string::npos) << lines[1];
    } else {
      // As if unset: the palette's gradient, the theme's stroke, the luminance rule.
      EXPECT_NE(lines[0].find(R"~(fill="url(#grad-0)" stroke="#0D47A1")~"), std::string::npos) << c.colour;
      EXPECT_NE(lines[1].find(R"~(style="fill: #212121")~"), std::string::npos) << c.colour;
    }
  }

  // An edge label's colour that is not safe is left out, as if unset.
  {
    ir::DiagramGraph g;
    g.nodes = {node("a"), node("b")};
    g.edges = {ir::GraphEdge{}};
    g.edges[0].label = "go";
    g.edges[0].style.font_color = "url(#x)";
    lay::LayoutResult r = view(100, 50);
    r.edges = {lay::RoutedEdge{.label_position = lay::Point{50, 25}, .points = {{0, 25}, {100, 25}}, .edge = 0}};
    const std::string svg = render_svg(r, g, default_theme());
    EXPECT_NE(svg.find(R"~(class="edge-label">)~"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("url(#x)"), std::string::npos);
  }

  ir::DiagramGraph g;
  g.nodes = {node("</text><script>alert(1)</script>")};
  g.edges = {ir::GraphEdge{}};
  g.edges[0].target_arrowhead = "x) url(https://x.test/m.svg#m";
  g.edges[0].source_arrowhead = "open_2-b";
  lay::LayoutResult r = view(100, 50);
  r.nodes = {at(0, 0, 0)};
  r.edges = {lay::RoutedEdge{.label_position = {}, .points = {{0, 0}, {5, 5}}, .edge = 0}};
  const std::string svg = render_svg(r, g, default_theme());
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("&lt;/text&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(svg.find(R"~(marker-end="url(#arrowhead)" marker-start="url(#arrowhead-open_2-b)")~"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("x.test"), std::string::npos);
}

}  // namespace
}  // namespace orvex_diagrams_renderer
