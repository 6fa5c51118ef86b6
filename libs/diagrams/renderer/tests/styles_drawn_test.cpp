// Styles as they are seen: each document is drawn by rsvg-convert and by headless Chromium in its
// light and its dark colour scheme, and the colours are read off the pixels.
#include <gtest/gtest.h>

#include <functional>

#include "libs/diagrams/renderer/render_svg.h"
#include "libs/diagrams/renderer/tests/drawn_pixels.h"

namespace orvex_diagrams_renderer {
namespace {

namespace ir = orvex_diagrams_ir;
namespace lay = orvex_diagrams_layout;
namespace px = orvex_diagrams_pixels;
using orvex_diagrams_ast::ShapeKind;
using orvex_diagrams_themes::Theme;

// Two boxes in a container, an edge between them with its label below, and, outside the container
// on the background, a text node, a person and a lifeline. Half-unit places put every outline on whole
// pixels: the container's top runs along row 10, box a's along row 60, the edge along rows 79 and
// 80, from box a's side at 90.5 to box b's at 200.5.
struct Scene {
  ir::DiagramGraph g;
  lay::LayoutResult r;
};

Scene scene() {
  Scene s;
  for (const auto& [label, shape] : {std::pair{"a", ShapeKind::RoundedRectangle}, std::pair{"b", ShapeKind::RoundedRectangle},
                                     std::pair{"box", ShapeKind::RoundedRectangle}, std::pair{"Note", ShapeKind::Text},
                                     std::pair{"P", ShapeKind::Person}}) {
    ir::GraphNode n;
    n.label = label;
    n.shape = shape;
    s.g.nodes.push_back(std::move(n));
  }
  ir::GraphEdge e;
  e.from = 0;
  e.to = 1;
  e.label = "go";
  s.g.edges = {e};
  s.g.containers = {ir::ContainerInfo{.style = {}, .label = "box", .children = {0, 1}, .edges = {0}, .node = 2, .sequence = false}};
  s.r.width = 360;
  s.r.height = 260;
  s.r.nodes = {{.x = 30.5, .y = 60.5, .node = 0, .width = 60, .height = 40},
               {.x = 200.5, .y = 60.5, .node = 1, .width = 60, .height = 40},
               {.x = 10.5, .y = 10.5, .node = 2, .width = 280, .height = 180},
               {.x = 100, .y = 205, .node = 3, .width = 100, .height = 40},
               {.x = 220.5, .y = 195, .node = 4, .width = 60, .height = 64}};
  s.r.containers = {lay::PositionedContainer{.label = "box", .node = 2, .x = 10.5, .y = 10.5, .width = 280, .height = 180}};
  s.r.edges = {lay::RoutedEdge{.label_position = lay::Point{145, 150}, .points = {{90.5, 80}, {200.5, 80}}, .edge = 0}};
  s.r.lifelines = {lay::SequenceLifeline{.actor = 0, .x = 320.5, .top = 20, .bottom = 240}};
  return s;
}

// Places to read.
constexpr int kOutside[] = {3, 3};           // the background
constexpr int kInside[] = {150, 120};        // the container's fill, clear of everything in it
constexpr int kLine[] = {120, 79};           // the edge
constexpr int kHead[] = {185, 75};           // inside the arrowhead at box b, clear of the line
constexpr int kBoxFill[] = {40, 90};         // box a's fill, clear of its label
constexpr int kBoxTop[] = {60, 60};          // box a's top outline
constexpr int kContainerTop[] = {150, 10};   // the container's top outline
constexpr int kLifeline[] = {320, 22};       // the first dash of the lifeline
constexpr int kFigure[] = {250, 222};        // the person's body, a line from its head down
constexpr int kShadow[] = {60, 103};         // under box a's bottom outline, where only its shadow falls
struct Area {
  int x0, y0, x1, y1;
};
constexpr Area kBoxLabel{36, 64, 86, 97};     // inside box a, within its outline
constexpr Area kEdgeLabel{125, 136, 166, 165};  // the edge label and its background
constexpr Area kTitle{20, 13, 90, 45};        // the container's title
constexpr Area kNote{110, 208, 190, 242};     // the text node's label

px::Rgb at(const px::Picture& p, const int (&place)[2]) { return p.at(place[0], place[1]); }

px::Rgb mix(const px::Rgb& top, const px::Rgb& under, double opacity) {
  const auto m = [&](int a, int b) { return static_cast<int>(std::lround(opacity * a + (1 - opacity) * b)); };
  return {m(top.r, under.r), m(top.g, under.g), m(top.b, under.b)};
}

// The documents drawn by every painter, in their order.
std::vector<std::vector<px::Picture>> drawn(const std::vector<std::string>& svgs, const std::filesystem::path& dir) {
  std::vector<std::vector<px::Picture>> out;
  for (const px::Painter painter : px::kPainters) out.push_back(px::draw(svgs, painter, dir));
  return out;
}

std::string said(const px::Rgb& c) { return px::text(c); }

// The strongest ink of the area, off the edge's line, in the colour the scheme gives edges.
void expect_scheme_edge_ink(const px::Picture& p, px::Painter painter, const Area& area) {
  const auto theme = orvex_diagrams_themes::default_theme();
  const std::string& edge = px::dark(painter) ? theme.dark.edge_stroke : theme.light.edge_stroke;
  const px::Rgb ink = p.strongest(area.x0, area.y0, area.x1, area.y1, at(p, kInside));
  EXPECT_TRUE(px::near(ink, px::hex(edge), 12)) << px::text(ink) << ", not " << edge;
}

// Along row y from x0 to x1 a line in dashes: at least a third of it the ground, a third not.
void expect_dashed(const px::Picture& p, int y, int x0, int x1, const px::Rgb& ground) {
  int gaps = 0, dashes = 0;
  for (int x = x0; x < x1; ++x) (px::near(p.at(x, y), ground, 8) ? gaps : dashes) += 1;
  EXPECT_GT(gaps, (x1 - x0) / 3);
  EXPECT_GT(dashes, (x1 - x0) / 3);
}

// A hollow head in the edge's colour #00AA00: the ground (the container's fill) at `inside`, the
// outline's ink in `area`.
void expect_hollow_head(const px::Picture& p, const int (&inside)[2], const Area& area) {
  EXPECT_TRUE(px::near(at(p, inside), at(p, kInside), 2)) << "inside the head: " << said(at(p, inside));
  const px::Rgb ink = p.strongest(area.x0, area.y0, area.x1, area.y1, at(p, kInside));
  EXPECT_TRUE(px::near(ink, px::hex("#00AA00"), 12)) << "its outline: " << said(ink);
}

// An element's own style wins in the picture over the stylesheet's rule for its kind, in both
// colour schemes, in both drawing styles: what the node, the edge or the container was given is
// what is drawn. Text in a colour chosen for the light background keeps that background.
TEST(RenderSvgDrawn, OwnStylesWinInThePicture) {
  struct Row {
    std::string name;
    std::function<void(Scene&)> style;
    std::function<void(const px::Picture&, px::Painter)> check;
  };
  const px::Rgb red = px::hex("#FF0000");
  const std::vector<Row> rows{
      {"a node's fill", [](Scene& s) { s.g.nodes[0].style.fill = "#FF0000"; },
       [&](const px::Picture& p, px::Painter) { EXPECT_TRUE(px::near(at(p, kBoxFill), red, 2)) << said(at(p, kBoxFill)); }},
      {"a node's fill, hand-drawn",
       [](Scene& s) {
         s.g.sketch = true;
         s.g.nodes[0].style.fill = "#FF0000";
       },
       [&](const px::Picture& p, px::Painter) { EXPECT_TRUE(px::near(at(p, kBoxFill), red, 2)) << said(at(p, kBoxFill)); }},
      {"a node's stroke and its width",
       [](Scene& s) {
         s.g.nodes[0].style.stroke = "#00AA00";
         s.g.nodes[0].style.stroke_width = 4;
       },
       [](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(at(p, kBoxTop), px::hex("#00AA00"), 2)) << said(at(p, kBoxTop));
         EXPECT_TRUE(px::near(p.at(kBoxTop[0], kBoxTop[1] - 1), px::hex("#00AA00"), 2)) << "4 wide";
       }},
      {"a node's opacity fades its fill over the container",
       [](Scene& s) {
         s.g.nodes[0].style.fill = "#FF0000";
         s.g.nodes[0].style.opacity = 0.5;
       },
       [&](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(at(p, kBoxFill), mix(red, at(p, kInside), 0.5), 3)) << said(at(p, kBoxFill));
       }},
      {"a node's font colour and size",
       [](Scene& s) {
         s.g.nodes[0].label = "H";
         s.g.nodes[0].style.font_color = "#FF00FF";
         s.g.nodes[0].style.font_size = 28;
       },
       [](const px::Picture& p, px::Painter) {
         const px::Rgb ink = p.strongest(kBoxLabel.x0, kBoxLabel.y0, kBoxLabel.x1, kBoxLabel.y1, at(p, kBoxFill));
         EXPECT_TRUE(px::near(ink, px::hex("#FF00FF"), 12)) << said(ink);
         // An H of 28 stands some 15 to 20 high, by the face; one of 16 would stand 11.
         int top = kBoxLabel.y1, bottom = kBoxLabel.y0;
         for (int y = kBoxLabel.y0; y < kBoxLabel.y1; ++y) {
           for (int x = kBoxLabel.x0; x < kBoxLabel.x1; ++x) {
             if (!px::near(p.at(x, y), px::hex("#FF00FF"), 60)) continue;
             top = std::min(top, y);
             bottom = std::max(bottom, y);
           }
         }
         EXPECT_GE(bottom - top, 14) << "the label's height";
       }},
      {"a node's opacity of 0 hides it with its label",
       [](Scene& s) {
         s.g.nodes[0].label = "H";
         s.g.nodes[0].style.font_size = 28;
         s.g.nodes[0].style.opacity = 0;
       },
       [](const px::Picture& p, px::Painter) {
         EXPECT_EQ(p.ink(28, 57, 90, 104, at(p, kInside), 4), 0) << "nothing of the node, its outline or its label";
       }},
      {"a node's shadow",
       [](Scene& s) {
         s.g.nodes[0].style.fill = "#FFFFFF";
         s.g.nodes[0].style.shadow = true;
       },
       [](const px::Picture& p, px::Painter) {
         const px::Rgb ground = at(p, kInside), shadow = at(p, kShadow);
         EXPECT_LT(px::luminance(shadow), px::luminance(ground) * 0.9) << said(shadow) << " on " << said(ground);
         EXPECT_TRUE(px::near(at(p, kBoxFill), px::hex("#FFFFFF"), 2)) << "the node over its shadow";
       }},
      {"an edge's stroke and its arrowhead", [](Scene& s) { s.g.edges[0].style.stroke = "#FF0000"; },
       [&](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(at(p, kLine), red, 2)) << said(at(p, kLine));
         EXPECT_TRUE(px::near(at(p, kHead), red, 2)) << "the arrowhead: " << said(at(p, kHead));
       }},
      {"an edge's stroke at both its ends",
       [](Scene& s) {
         s.g.edges[0].style.stroke = "#FF0000";
         s.g.edges[0].arrow = orvex_diagrams_ast::ArrowKind::Both;
       },
       [&](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(at(p, kHead), red, 2)) << "the head at the end: " << said(at(p, kHead));
         // The head at the start mirrors it about the line's middle.
         EXPECT_TRUE(px::near(p.at(106, kHead[1]), red, 2)) << "the head at the start: " << said(p.at(106, kHead[1]));
       }},
      {"a node's dashes",
       [](Scene& s) {
         s.g.nodes[0].style.stroke = "#00AA00";
         s.g.nodes[0].style.stroke_dash = 5;
       },
       [](const px::Picture& p, px::Painter) {
         // Along its top outline, a third of it or more in the stroke, a third or more not.
         int dashes = 0;
         for (int x = 40; x < 80; ++x) dashes += px::near(p.at(x, kBoxTop[1]), px::hex("#00AA00"), 30) ? 1 : 0;
         EXPECT_GT(dashes, 40 / 3);
         EXPECT_LT(dashes, 40 * 2 / 3);
       }},
      // The copies behind the node, 3 and 6 right of it and below, show past its right and bottom
      // sides.
      {"a node drawn as several", [](Scene& s) { s.g.nodes[0].style.multiple = true; },
       [](const px::Picture& p, px::Painter) { EXPECT_GT(p.ink(92, 102, 98, 108, at(p, kInside), 8), 12); }},
      {"a node drawn once", [](Scene&) {},
       [](const px::Picture& p, px::Painter) { EXPECT_EQ(p.ink(92, 102, 98, 108, at(p, kInside), 8), 0); }},
      {"an edge's stroke, hand-drawn",
       [](Scene& s) {
         s.g.sketch = true;
         s.g.edges[0].style.stroke = "#FF0000";
         s.g.edges[0].style.stroke_width = 4;
       },
       [&](const px::Picture& p, px::Painter) {
         const px::Rgb ink = p.strongest(110, 72, 130, 88, at(p, kInside));
         EXPECT_TRUE(px::near(ink, red, 12)) << said(ink);
       }},
      {"an edge's named arrowhead in its colour",
       [](Scene& s) {
         s.g.edges[0].style.stroke = "#00AA00";
         s.g.edges[0].target_arrowhead = "diamond";
       },
       [](const px::Picture& p, px::Painter) { EXPECT_TRUE(px::near(p.at(194, 76), px::hex("#00AA00"), 2)) << said(p.at(194, 76)); }},
      // A hollow head is its outline in the edge's colour, before the node it marks, with what it
      // is drawn on showing inside it: the line stops at its base.
      {"a hollow triangle at the end",
       [](Scene& s) {
         s.g.edges[0].style.stroke = "#00AA00";
         s.g.edges[0].target_arrowhead = "unfilled-triangle";
       },
       [](const px::Picture& p, px::Painter) { expect_hollow_head(p, {188, 80}, {181, 73, 198, 87}); }},
      {"a hollow diamond at the end",
       [](Scene& s) {
         s.g.edges[0].style.stroke = "#00AA00";
         s.g.edges[0].target_arrowhead = "unfilled-diamond";
       },
       [](const px::Picture& p, px::Painter) { expect_hollow_head(p, {188, 80}, {177, 69, 198, 91}); }},
      {"a hollow circle at the end",
       [](Scene& s) {
         s.g.edges[0].style.stroke = "#00AA00";
         s.g.edges[0].target_arrowhead = "unfilled-circle";
       },
       [](const px::Picture& p, px::Painter) { expect_hollow_head(p, {192, 80}, {185, 73, 198, 87}); }},
      {"a hollow diamond at the start of a backward edge",
       [](Scene& s) {
         s.g.edges[0].style.stroke = "#00AA00";
         s.g.edges[0].arrow = orvex_diagrams_ast::ArrowKind::Backward;
         s.g.edges[0].source_arrowhead = "unfilled-diamond";
       },
       [](const px::Picture& p, px::Painter) { expect_hollow_head(p, {102, 80}, {93, 69, 114, 91}); }},
      {"a filled diamond at the start of a backward edge",
       [](Scene& s) {
         s.g.edges[0].style.stroke = "#00AA00";
         s.g.edges[0].arrow = orvex_diagrams_ast::ArrowKind::Backward;
         s.g.edges[0].source_arrowhead = "diamond";
       },
       [](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(p.at(102, 76), px::hex("#00AA00"), 2)) << said(p.at(102, 76));
         EXPECT_TRUE(px::near(at(p, kHead), at(p, kInside), 2)) << "no head at the end: " << said(at(p, kHead));
       }},
      {"no head where it is none",
       [](Scene& s) { s.g.edges[0].target_arrowhead = "none"; },
       [](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(at(p, kHead), at(p, kInside), 2)) << said(at(p, kHead));
         EXPECT_GT(p.ink(190, 79, 199, 80, at(p, kInside)), 0) << "the line runs to the node";
       }},
      {"an open arrowhead in the scheme's edge colour",
       [](Scene& s) {
         s.g.edges[0].target_arrowhead = "open";
       },
       [](const px::Picture& p, px::Painter painter) { expect_scheme_edge_ink(p, painter, {182, 72, 199, 78}); }},
      {"a cross at the end in the scheme's edge colour",
       [](Scene& s) {
         s.g.edges[0].target_arrowhead = "cross";
       },
       [](const px::Picture& p, px::Painter painter) { expect_scheme_edge_ink(p, painter, {182, 70, 199, 78}); }},
      {"an edge's opacity",
       [](Scene& s) {
         s.g.edges[0].style.stroke = "#FF0000";
         s.g.edges[0].style.opacity = 0.5;
       },
       [&](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(at(p, kLine), mix(red, at(p, kInside), 0.5), 3)) << said(at(p, kLine));
       }},
      {"an edge's opacity of 0 hides it with its label and the label's background",
       [](Scene& s) {
         s.g.edges[0].style.opacity = 0;
         s.g.edges[0].target_arrowhead = "diamond";
       },
       [](const px::Picture& p, px::Painter) {
         EXPECT_EQ(p.ink(95, 70, 199, 90, at(p, kInside), 4), 0) << "nothing of the line or its arrowhead";
         EXPECT_EQ(p.ink(kEdgeLabel.x0, kEdgeLabel.y0, kEdgeLabel.x1, kEdgeLabel.y1, at(p, kInside), 4), 0) << "nothing of the label";
       }},
      {"an edge's dashes", [](Scene& s) { s.g.edges[0].style.stroke_dash = 5; },
       [](const px::Picture& p, px::Painter) { expect_dashed(p, kLine[1], 100, 170, at(p, kInside)); }},
      {"an edge label's colour keeps its light background",
       [](Scene& s) {
         s.g.edges[0].style.font_color = "#FF0000";
         s.g.edges[0].style.font_size = 28;
       },
       [&](const px::Picture& p, px::Painter) {
         // The label's background reaches 20 either side of its middle (145, 150).
         const px::Rgb back = p.at(127, 132);
         EXPECT_TRUE(px::near(back, px::hex("#FFFFFF"), 2)) << said(back);
         const px::Rgb ink = p.strongest(127, 132, 163, 168, back);
         EXPECT_TRUE(px::near(ink, red, 12)) << said(ink);
       }},
      {"a container's fill", [](Scene& s) { s.g.nodes[2].style.fill = "#ACE1AF"; },
       [](const px::Picture& p, px::Painter) { EXPECT_TRUE(px::near(at(p, kInside), px::hex("#ACE1AF"), 2)) << said(at(p, kInside)); }},
      {"a container block's fill", [](Scene& s) { s.g.containers[0].style.fill = "#ACE1AF"; },
       [](const px::Picture& p, px::Painter) { EXPECT_TRUE(px::near(at(p, kInside), px::hex("#ACE1AF"), 2)) << said(at(p, kInside)); }},
      {"a container's dark fill and its title", [](Scene& s) { s.g.nodes[2].style.fill = "#333333"; },
       [](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(at(p, kInside), px::hex("#333333"), 2)) << said(at(p, kInside));
         const px::Rgb ink = p.strongest(kTitle.x0, kTitle.y0, kTitle.x1, kTitle.y1, at(p, kInside));
         EXPECT_GE(px::contrast(ink, at(p, kInside)), 4.5) << said(ink);
       }},
      {"a container's stroke and its width",
       [](Scene& s) {
         s.g.nodes[2].style.stroke = "#123456";
         s.g.nodes[2].style.stroke_width = 4;
       },
       [](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(at(p, kContainerTop), px::hex("#123456"), 2)) << said(at(p, kContainerTop));
         EXPECT_TRUE(px::near(p.at(kContainerTop[0], kContainerTop[1] + 1), px::hex("#123456"), 2)) << "4 wide";
       }},
      {"a container's dashes", [](Scene& s) { s.g.nodes[2].style.stroke_dash = 6; },
       [](const px::Picture& p, px::Painter) { expect_dashed(p, kContainerTop[1], 100, 200, at(p, kOutside)); }},
      {"a container's square corners", [](Scene& s) { s.g.nodes[2].style.border_radius = 0; },
       [](const px::Picture& p, px::Painter) {
         // Just inside the top-left corner: the fill, where a rounded corner leaves the background.
         EXPECT_TRUE(px::near(p.at(12, 12), at(p, kInside), 2)) << said(p.at(12, 12));
       }},
      {"a container's round corners", [](Scene&) {},
       [](const px::Picture& p, px::Painter) { EXPECT_TRUE(px::near(p.at(11, 11), at(p, kOutside), 2)) << said(p.at(11, 11)); }},
      {"a container's shadow", [](Scene& s) { s.g.nodes[2].style.shadow = true; },
       [](const px::Picture& p, px::Painter) {
         // Under the container's bottom outline, where only its shadow falls.
         const px::Rgb ground = at(p, kOutside), shadow = p.at(150, 192);
         EXPECT_LT(shadow.r, ground.r - 2) << said(shadow) << " on " << said(ground);
       }},
      {"a container without a shadow", [](Scene&) {},
       [](const px::Picture& p, px::Painter) { EXPECT_TRUE(px::near(p.at(150, 192), at(p, kOutside), 1)) << said(p.at(150, 192)); }},
      {"a container's opacity",
       [](Scene& s) {
         s.g.nodes[2].style.fill = "#FF0000";
         s.g.nodes[2].style.opacity = 0.4;
       },
       [&](const px::Picture& p, px::Painter) {
         EXPECT_TRUE(px::near(at(p, kInside), mix(red, at(p, kOutside), 0.4), 3)) << said(at(p, kInside));
       }},
      {"a container's title colour and size",
       [](Scene& s) {
         s.g.nodes[2].style.font_color = "#FF0000";
         s.g.nodes[2].style.font_size = 28;
       },
       [&](const px::Picture& p, px::Painter) {
         const px::Rgb ink = p.strongest(kTitle.x0, kTitle.y0, kTitle.x1, kTitle.y1, at(p, kInside));
         EXPECT_TRUE(px::near(ink, red, 12)) << said(ink);
       }},
  };
  std::vector<std::string> svgs;
  for (const Row& row : rows) {
    Scene s = scene();
    row.style(s);
    svgs.push_back(render_svg(s.r, s.g, orvex_diagrams_themes::default_theme()));
  }
  orvex_testing::TempDir dir;
  const auto pictures = drawn(svgs, dir.path());
  for (std::size_t k = 0; k < std::size(px::kPainters); ++k) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].name + ", drawn by " + std::string(px::name_of(px::kPainters[k])));
      const px::Picture& p = pictures[k][i];
      ASSERT_GT(p.width, 0);
      rows[i].check(p, px::kPainters[k]);
    }
  }
}

// Every theme in both colour schemes, normal and hand-drawn, is legible on its own background: the
// background is the scheme's, the edge, its arrowhead, the container's outline, the lifeline and a
// person's figure
// stand at 3:1 or more from what they are drawn on, and every label (of a node on its fill, of the
// text node and the edge on the background, the container's title on its fill) at 4.5:1 or more.
// rsvg-convert reads no colour-scheme rule and draws the light scheme, as Chromium does in it.
TEST(RenderSvgDrawn, EverySchemeLegibleOnItsBackground) {
  const std::vector<Theme> themes = orvex_diagrams_themes::all_themes();
  std::vector<std::string> svgs;
  std::vector<std::string> names;
  for (const Theme& theme : themes) {
    for (const bool sketch : {false, true}) {
      Scene s = scene();
      s.g.sketch = sketch;
      svgs.push_back(render_svg(s.r, s.g, theme));
      names.push_back(theme.name + (sketch ? ", hand-drawn" : ""));
    }
  }
  orvex_testing::TempDir dir;
  const auto pictures = drawn(svgs, dir.path());
  for (std::size_t k = 0; k < std::size(px::kPainters); ++k) {
    const px::Painter painter = px::kPainters[k];
    for (std::size_t i = 0; i < svgs.size(); ++i) {
      const Theme& theme = themes[i / 2];
      const bool sketch = i % 2 == 1;
      SCOPED_TRACE(names[i] + ", drawn by " + std::string(px::name_of(painter)));
      const px::Picture& p = pictures[k][i];
      ASSERT_GT(p.width, 0);
      const auto& scheme = px::dark(painter) ? theme.dark : theme.light;
      const px::Rgb background = at(p, kOutside), inside = at(p, kInside);
      EXPECT_TRUE(px::near(background, px::hex(scheme.background), 2)) << said(background) << ", not " << scheme.background;
      EXPECT_TRUE(px::near(inside, px::hex(scheme.container_fill), 2)) << said(inside) << ", not " << scheme.container_fill;
      const auto strong = [&](const px::Rgb& c, const px::Rgb& ground, double ratio, std::string_view what) {
        EXPECT_GE(px::contrast(c, ground), ratio) << what << ": " << said(c) << " on " << said(ground);
      };
      const px::Rgb edge = sketch ? p.strongest(110, 72, 130, 88, inside) : at(p, kLine);
      strong(edge, inside, 3, "the edge");
      if (!sketch) {
        strong(at(p, kHead), inside, 3, "the arrowhead");
        strong(at(p, kContainerTop), background, 3, "the container's outline on the background");
        strong(at(p, kContainerTop), inside, 3, "the container's outline on its fill");
        strong(at(p, kLifeline), background, 3, "the lifeline");
        strong(at(p, kFigure), background, 3, "the person's figure");
      }
      const px::Rgb fill = at(p, kBoxFill);
      strong(p.strongest(kBoxLabel.x0, kBoxLabel.y0, kBoxLabel.x1, kBoxLabel.y1, fill), fill, 4.5, "the node's label");
      const px::Rgb back = p.at(kEdgeLabel.x0 + 10, kEdgeLabel.y0 + 6);
      EXPECT_TRUE(px::near(back, background, 2)) << "the edge label's background: " << said(back);
      strong(p.strongest(kEdgeLabel.x0, kEdgeLabel.y0, kEdgeLabel.x1, kEdgeLabel.y1, back), back, 4.5, "the edge label");
      strong(p.strongest(kTitle.x0, kTitle.y0, kTitle.x1, kTitle.y1, inside), inside, 4.5, "the container's title");
      strong(p.strongest(kNote.x0, kNote.y0, kNote.x1, kNote.y1, background), background, 4.5, "the text node's label");
    }
  }
}

// Node labels take the colour readable on what they sit on, at 4.5:1 or more: on fills light, dark
// and of middle lightness, on each palette colour, on the header band of classes and tables (the
// stroke's colour), and on the background when no shape is drawn under them; in both schemes.
TEST(RenderSvgDrawn, LabelsReadableOnWhatTheySitOn) {
  struct Row {
    std::string name;
    ShapeKind shape;
    std::optional<std::string> fill, stroke;
    bool band = false;  // the label on the header band
  };
  const std::vector<Row> rows{
      {"a light fill", ShapeKind::Rectangle, "#FFFFFF", {}},
      {"a dark fill", ShapeKind::Rectangle, "#336699", {}},
      {"a fill of middle lightness", ShapeKind::Rectangle, "#777777", {}},
      {"a purple of middle lightness", ShapeKind::Rectangle, "#CE93D8", {}},
      {"the palette's first colour", ShapeKind::Rectangle, {}, {}},
      {"the palette's second colour", ShapeKind::Rectangle, {}, {}},
      {"a class's band", ShapeKind::Class, {}, {}, true},
      {"a table's band", ShapeKind::SqlTable, {}, {}, true},
      {"a table's light band", ShapeKind::SqlTable, {}, "#DDDDDD", true},
      {"text, on the background", ShapeKind::Text, {}, {}},
  };
  ir::DiagramGraph g;
  lay::LayoutResult r;
  r.width = 160;
  r.height = 80 * static_cast<double>(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ir::GraphNode n;
    n.label = "Wide";
    n.shape = rows[i].shape;
    n.style.fill = rows[i].fill;
    n.style.stroke = rows[i].stroke;
    g.nodes.push_back(std::move(n));
    r.nodes.push_back({.x = 20.5, .y = 10.5 + 80 * static_cast<double>(i), .node = i, .width = 120, .height = 60});
  }
  const std::vector<Theme> themes{orvex_diagrams_themes::default_theme(), orvex_diagrams_themes::get_theme(200)};
  std::vector<std::string> svgs;
  for (const Theme& theme : themes) svgs.push_back(render_svg(r, g, theme));
  orvex_testing::TempDir dir;
  const auto pictures = drawn(svgs, dir.path());
  for (std::size_t k = 0; k < std::size(px::kPainters); ++k) {
    for (std::size_t t = 0; t < themes.size(); ++t) {
      const px::Picture& p = pictures[k][t];
      ASSERT_GT(p.width, 0);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name + ", " + themes[t].name + ", drawn by " + std::string(px::name_of(px::kPainters[k])));
        const int top = 10 + 80 * static_cast<int>(i);
        // The ground beside the label, and the label's area: the band's 32 at the top, or the box.
        const px::Rgb ground = rows[i].band ? p.at(26, top + 8) : p.at(26, top + 30);
        const Area area = rows[i].band ? Area{40, top + 3, 120, top + 30} : Area{40, top + 12, 120, top + 50};
        const px::Rgb ink = p.strongest(area.x0, area.y0, area.x1, area.y1, ground);
        EXPECT_GE(px::contrast(ink, ground), 4.5) << said(ink) << " on " << said(ground);
      }
    }
  }
}

// A theme's font family is the face labels are drawn in: the monospace face of "Terminal" gives a
// run of narrow letters the width of a run of wide ones, the proportional face of "Default" does
// not.
TEST(RenderSvgDrawn, ThemeFontIsTheFaceDrawn) {
  ir::DiagramGraph g;
  lay::LayoutResult r;
  r.width = 400;
  r.height = 100;
  for (const std::string label : {"iiiiiiii", "WWWWWWWW"}) {
    ir::GraphNode n;
    n.label = label;
    n.shape = ShapeKind::Text;
    n.style.font_size = 20;
    r.nodes.push_back({.x = 0, .y = 50 * static_cast<double>(g.nodes.size()), .node = g.nodes.size(), .width = 400, .height = 50});
    g.nodes.push_back(std::move(n));
  }
  struct Row {
    Theme theme;
    bool monospace;
  };
  const std::vector<Row> rows{{orvex_diagrams_themes::get_theme(200), true}, {orvex_diagrams_themes::default_theme(), false}};
  std::vector<std::string> svgs;
  for (const Row& row : rows) svgs.push_back(render_svg(r, g, row.theme));
  orvex_testing::TempDir dir;
  const auto pictures = drawn(svgs, dir.path());
  for (std::size_t k = 0; k < std::size(px::kPainters); ++k) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].theme.name + ", drawn by " + std::string(px::name_of(px::kPainters[k])));
      const px::Picture& p = pictures[k][i];
      ASSERT_GT(p.width, 0);
      // The width of the inked columns of each label's band.
      const auto inked = [&](int top) {
        const px::Rgb ground = p.at(2, top + 2);
        int left = p.width, right = -1;
        for (int x = 0; x < p.width; ++x) {
          if (p.ink(x, top + 5, x + 1, top + 45, ground) == 0) continue;
          left = std::min(left, x);
          right = std::max(right, x);
        }
        return right - left + 1;
      };
      const double narrow = inked(0), wide = inked(50);
      ASSERT_GT(wide, 40);
      EXPECT_EQ(narrow / wide > 0.8, rows[i].monospace) << narrow << " beside " << wide;
    }
  }
}

// A label's weight and slant are drawn as its style gives them: a node's label bold or italic, a
// container's title (bold unless told otherwise) in the normal weight or italic. Bold takes more
// ink than the weight beside it; italic leans, its strokes further right at their tops than at their
// feet.
TEST(RenderSvgDrawn, LabelsTakeTheirWeightAndSlant) {
  struct Row {
    std::string name;
    bool container;
    std::optional<bool> bold, italic;
    int ink;     // against the plain one: 1 more, -1 less, 0 alike
    bool leans;
  };
  const std::vector<Row> rows{
      {"a node's plain label", false, {}, {}, 0, false},
      {"a node's bold label", false, true, {}, 1, false},
      {"a node's italic label", false, {}, true, 0, true},
      {"a container's title, bold", true, {}, {}, 0, false},
      {"a container's title in the normal weight", true, false, {}, -1, false},
      {"a container's italic title", true, {}, true, 0, true},
  };
  std::vector<std::string> svgs;
  for (const Row& row : rows) {
    ir::DiagramGraph g;
    ir::GraphNode n;
    n.label = "lll lll";
    n.shape = ShapeKind::Text;
    n.style.font_size = 28;
    n.style.bold = row.bold;
    n.style.italic = row.italic;
    g.nodes = {n};
    lay::LayoutResult r;
    r.width = 200;
    r.height = 60;
    if (row.container) {
      g.containers = {ir::ContainerInfo{.style = {}, .label = n.label, .children = {}, .edges = {}, .node = 0, .sequence = false}};
      r.containers = {lay::PositionedContainer{.label = n.label, .node = 0, .x = -20, .y = -8, .width = 240, .height = 80}};
    }
    r.nodes = {{.x = 0, .y = 0, .node = 0, .width = 200, .height = 60}};
    svgs.push_back(render_svg(r, g, orvex_diagrams_themes::default_theme()));
  }
  orvex_testing::TempDir dir;
  const auto pictures = drawn(svgs, dir.path());
  for (std::size_t k = 0; k < std::size(px::kPainters); ++k) {
    // The ink of each picture, and how far right the ink of its upper rows stands of its lower rows'.
    struct Read {
      int ink = 0;
      double lean = 0;
    };
    std::vector<Read> reads;
    for (const px::Picture& p : pictures[k]) {
      ASSERT_GT(p.width, 0);
      const px::Rgb ground = p.at(p.width - 2, p.height - 2);
      Read read;
      read.ink = p.ink(0, 0, p.width, p.height, ground);
      int top = p.height, bottom = -1;
      for (int y = 0; y < p.height; ++y) {
        if (p.ink(0, y, p.width, y + 1, ground) == 0) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
      const auto mean_x = [&](int y0, int y1) {
        double sum = 0;
        int count = 0;
        for (int y = y0; y < y1; ++y) {
          for (int x = 0; x < p.width; ++x) {
            if (px::near(p.at(x, y), ground, 40)) continue;
            sum += x;
            ++count;
          }
        }
        return count ? sum / count : 0;
      };
      const int third = (bottom - top) / 3;
      read.lean = mean_x(top, top + third) - mean_x(bottom - third, bottom + 1);
      reads.push_back(read);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].name + ", drawn by " + std::string(px::name_of(px::kPainters[k])));
      const Read& plain = reads[rows[i].container ? 3 : 0];
      const Read& read = reads[i];
      if (rows[i].ink > 0) EXPECT_GT(read.ink, plain.ink * 1.15) << read.ink << " beside " << plain.ink;
      if (rows[i].ink < 0) EXPECT_LT(read.ink * 1.15, plain.ink) << read.ink << " beside " << plain.ink;
      EXPECT_EQ(read.lean > 2, rows[i].leans) << read.lean;
    }
  }
}

// Colours the source sets itself stay legible on the background the picture carries, in both
// colour schemes: each is drawn as given, and where it would stand too faint on the dark scheme's
// surfaces the picture keeps the light scheme's colours with its background; where it stands
// clear on both, the picture follows the scheme. Lines at 3:1 or more on what they cross, text at
// 4.5:1 or more; the theme's own colours in the picture stay legible on its background as well.
TEST(RenderSvgDrawn, OwnColoursLegibleOnTheBackgroundCarried) {
  struct Row {
    std::string name;
    std::function<void(Scene&)> style;
    std::function<void(const px::Picture&)> check;
    bool follows_scheme;  // the dark scheme's background in Chromium's dark scheme
  };
  const auto line = [](const px::Picture& p, const int (&place)[2], const px::Rgb& ground, std::string_view colour) {
    EXPECT_TRUE(px::near(at(p, place), px::hex(colour), 2)) << said(at(p, place)) << ", not " << colour;
    EXPECT_GE(px::contrast(at(p, place), ground), 3) << said(at(p, place)) << " on " << said(ground);
  };
  const auto text = [](const px::Picture& p, const Area& area, const px::Rgb& ground, std::string_view colour) {
    const px::Rgb ink = p.strongest(area.x0, area.y0, area.x1, area.y1, ground);
    EXPECT_TRUE(px::near(ink, px::hex(colour), 12)) << said(ink) << ", not " << colour;
    EXPECT_GE(px::contrast(ink, ground), 4.5) << said(ink) << " on " << said(ground);
  };
  const std::vector<Row> rows{
      {"an edge's dark stroke", [](Scene& s) { s.g.edges[0].style.stroke = "#333333"; },
       [&](const px::Picture& p) { line(p, kLine, at(p, kInside), "#333333"); }, false},
      // 3.3:1 on the dark scheme's container fill, and 2.5:1.
      {"an edge's stroke clear on both schemes", [](Scene& s) { s.g.edges[0].style.stroke = "#E53935"; },
       [&](const px::Picture& p) { line(p, kLine, at(p, kInside), "#E53935"); }, true},
      {"an edge's stroke a little too faint on the dark container fill", [](Scene& s) { s.g.edges[0].style.stroke = "#C62828"; },
       [&](const px::Picture& p) { line(p, kLine, at(p, kInside), "#C62828"); }, false},
      {"an edge's colour by name", [](Scene& s) { s.g.edges[0].style.stroke = "black"; },
       [&](const px::Picture& p) { line(p, kLine, at(p, kInside), "#000000"); }, false},
      {"a text node's dark font colour", [](Scene& s) { s.g.nodes[3].style.font_color = "#333333"; },
       [&](const px::Picture& p) { text(p, kNote, at(p, kOutside), "#333333"); }, false},
      {"a container title's dark colour", [](Scene& s) { s.g.nodes[2].style.font_color = "#000080"; },
       [&](const px::Picture& p) { text(p, kTitle, at(p, kInside), "#000080"); }, false},
      {"a container's dark stroke", [](Scene& s) { s.g.nodes[2].style.stroke = "#333333"; },
       [&](const px::Picture& p) { line(p, kContainerTop, at(p, kOutside), "#333333"); }, false},
      {"a person's dark stroke", [](Scene& s) { s.g.nodes[4].style.stroke = "#333333"; },
       [&](const px::Picture& p) { line(p, kFigure, at(p, kOutside), "#333333"); }, false},
      {"a node's dark font colour on the palette's fill, which the dark scheme keeps",
       [](Scene& s) { s.g.nodes[0].style.font_color = "#0D47A1"; },
       [&](const px::Picture& p) { text(p, kBoxLabel, at(p, kBoxFill), "#0D47A1"); }, true},
      {"a node's own fill under its own font colour",
       [](Scene& s) {
         s.g.nodes[0].style.fill = "#FFFFFF";
         s.g.nodes[0].style.font_color = "#333333";
       },
       [&](const px::Picture& p) { text(p, kBoxLabel, at(p, kBoxFill), "#333333"); }, true},
  };
  const Theme theme = orvex_diagrams_themes::default_theme();
  std::vector<std::string> svgs;
  for (const Row& row : rows) {
    Scene s = scene();
    row.style(s);
    svgs.push_back(render_svg(s.r, s.g, theme));
  }
  orvex_testing::TempDir dir;
  const auto pictures = drawn(svgs, dir.path());
  for (std::size_t k = 0; k < std::size(px::kPainters); ++k) {
    const px::Painter painter = px::kPainters[k];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].name + ", drawn by " + std::string(px::name_of(painter)));
      const px::Picture& p = pictures[k][i];
      ASSERT_GT(p.width, 0);
      const auto& scheme = px::dark(painter) && rows[i].follows_scheme ? theme.dark : theme.light;
      EXPECT_TRUE(px::near(at(p, kOutside), px::hex(scheme.background), 2)) << said(at(p, kOutside)) << ", not " << scheme.background;
      EXPECT_TRUE(px::near(at(p, kInside), px::hex(scheme.container_fill), 2)) << said(at(p, kInside));
      rows[i].check(p);
      // The theme's colours beside it: the lifeline and the box's label.
      EXPECT_GE(px::contrast(at(p, kLifeline), at(p, kOutside)), 3) << "the lifeline: " << said(at(p, kLifeline));
      const px::Rgb fill = at(p, kBoxFill);
      EXPECT_GE(px::contrast(p.strongest(kBoxLabel.x0, kBoxLabel.y0, kBoxLabel.x1, kBoxLabel.y1, fill), fill), 4.5) << "the box's label";
    }
  }
}

}  // namespace
}  // namespace orvex_diagrams_renderer
