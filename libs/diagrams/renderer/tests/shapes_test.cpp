#include "libs/diagrams/renderer/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "libs/diagrams/renderer/sketch.h"

namespace orvex_diagrams_renderer {
namespace {

using orvex_diagrams_ast::ShapeKind;
using orvex_diagrams_ir::ResolvedStyle;

// The elements one drawing writes, one a line, without their indentation.
std::vector<std::string> drawn(ShapeKind kind, const ResolvedStyle& style, bool sketch, double x, double y, double w,
                               double h, std::string_view fill = "F", std::string_view stroke = "S") {
  SvgBuilder b;
  render_shape_inner(b, kind, fill, stroke, style, sketch, x, y, w, h);
  std::vector<std::string> lines;
  std::istringstream in(b.buffer());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ResolvedStyle faded_dashed() {
  ResolvedStyle s;
  s.opacity = 0.5;
  s.stroke_dash = 5;
  return s;
}

// Every kind in the box (10, 20, 200, 100) with the opacity 0.5 and the dash 5, as the table of
// shapes gives it: where the kind takes the common attributes, they end with both.
TEST(NodeShapes, EveryKindNormalStyle) {
  struct Case {
    ShapeKind kind;
    std::vector<std::string> elements;
  } cases[] = {
      {ShapeKind::Rectangle,
       {R"(<rect x="10" y="20" width="200" height="100" rx="0" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::RoundedRectangle,
       {R"(<rect x="10" y="20" width="200" height="100" rx="8" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::Circle,
       {R"(<circle cx="110" cy="70" r="50" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::Oval,
       {R"(<ellipse cx="110" cy="70" rx="100" ry="50" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::Diamond,
       {R"(<polygon points="110,20 210,70 110,120 10,70" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::Hexagon,
       {R"(<polygon points="50,20 170,20 210,70 170,120 50,120 10,70" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::Cloud,
       {R"(<path d="M50,100 C0,70 0,40 50,35 C40,10 100,10 110,30 C120.00000000000001,15 190,25 180,50 C220,70 190,105 50,100" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::Cylinder,
       {R"(<path d="M10,30 L10,110 A100,10 0 0,0 210,110 L210,30 A100,10 0 0,0 10,30" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)",
        R"(<ellipse cx="110" cy="30" rx="100" ry="10" fill="F" stroke="S" stroke-width="2"/>)"}},
      {ShapeKind::Page,
       {R"(<path d="M10,20 L190,20 L210,40 L210,120 L10,120 Z" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)",
        R"(<path d="M190,20 L190,40 L210,40" fill="none" stroke="S" stroke-width="2"/>)"}},
      {ShapeKind::Person,
       {R"(<circle cx="110" cy="39" r="15" fill="F" stroke="S" stroke-width="2"/>)",
        R"(<path d="M110,54 L110,110 M110,70.8 L50,59.6 M110,70.8 L170,59.6 M110,110 L70,120 M110,110 L150,120" fill="none" stroke="S" stroke-width="2" stroke-linecap="round"/>)"}},
      {ShapeKind::Parallelogram,
       {R"(<polygon points="40,20 210,20 180,120 10,120" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::StoredData,
       {R"(<path d="M30,20 A20,50 0 0,0 30,120 L210,120 A20,50 0 0,1 210,20 Z" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::Callout,
       {R"(<path d="M10,20 L210,20 L210,110 L76,110 L70,120 L64,110 L10,110 Z" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::Queue,
       {R"(<path d="M30,20 L190,20 A20,50 0 0,1 190,120 L30,120 A20,50 0 0,1 30,20" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)",
        R"(<path d="M190,20 A20,50 0 0,0 190,120" fill="none" stroke="S" stroke-width="2"/>)"}},
      {ShapeKind::Step,
       {R"(<polygon points="10,20 180,20 210,70 180,120 10,120 40,70" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::Package,
       {R"(<rect x="10" y="32" width="200" height="88" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)",
        R"(<path d="M10,32 L10,20 L90,20 L90,32 Z" fill="F" stroke="S" stroke-width="2"/>)"}},
      {ShapeKind::Class,
       {R"(<rect x="10" y="20" width="200" height="100" rx="4" fill="F" stroke="S" stroke-width="2"/>)",
        R"(<rect x="10" y="20" width="200" height="32" rx="4" fill="S"/>)",
        R"(<line x1="10" y1="52" x2="210" y2="52" stroke="S" stroke-width="1"/>)"}},
      {ShapeKind::SqlTable,
       {R"(<rect x="10" y="20" width="200" height="100" rx="4" fill="F" stroke="S" stroke-width="2"/>)",
        R"(<rect x="10" y="20" width="200" height="32" rx="4" fill="S"/>)",
        R"(<line x1="10" y1="52" x2="210" y2="52" stroke="S" stroke-width="1"/>)"}},
      {ShapeKind::Image,
       {R"(<rect x="10" y="20" width="200" height="100" rx="4" fill="#f0f0f0" stroke="S" stroke-width="2" stroke-dasharray="4,4"/>)",
        R"(<path d="M98,79 L110,64 L122,79 Z M95,79 L104,67 L113,74.5 L125,79 Z" fill="#ccc" stroke="none"/>)"}},
      {ShapeKind::Code,
       {R"(<rect x="10" y="20" width="200" height="100" rx="4" fill="#2d2d2d" stroke="S" stroke-width="2"/>)"}},
      {ShapeKind::Text,
       {R"(<rect x="10" y="20" width="200" height="100" rx="8" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
      {ShapeKind::SequenceDiagram,
       {R"(<rect x="10" y="20" width="200" height="100" rx="8" fill="F" stroke="S" stroke-width="2" opacity="0.5" stroke-dasharray="5,5"/>)"}},
  };
  ASSERT_EQ(std::size(cases), ShapeKind::kCount);
  for (const Case& c : cases) {
    EXPECT_EQ(drawn(c.kind, faded_dashed(), false, 10, 20, 200, 100), c.elements) << c.kind.text();
  }
}

TEST(NodeShapes, GeometryCases) {
  // The cylinder's data as the table prints it.
  EXPECT_EQ(drawn(ShapeKind::Cylinder, {}, false, 10, 2, 100, 100)[0],
            R"(<path d="M10,12 L10,92 A50,10 0 0,0 110,92 L110,12 A50,10 0 0,0 10,12" fill="F" stroke="S" stroke-width="2"/>)");
  ResolvedStyle radius;
  radius.border_radius = 12;
  EXPECT_NE(drawn(ShapeKind::Rectangle, radius, false, 0, 0, 50, 50)[0].find(R"(rx="0")"), std::string::npos);
  EXPECT_NE(drawn(ShapeKind::RoundedRectangle, radius, false, 0, 0, 50, 50)[0].find(R"(rx="12")"), std::string::npos);
  EXPECT_NE(drawn(ShapeKind::RoundedRectangle, {}, false, 0, 0, 50, 50)[0].find(R"(rx="8")"), std::string::npos);
  EXPECT_NE(drawn(ShapeKind::Circle, {}, false, 0, 0, 100, 60)[0].find(R"(r="30")"), std::string::npos);
  EXPECT_EQ(drawn(ShapeKind::Person, {}, false, 0, 0, 100, 200)[0],
            R"(<circle cx="50" cy="19" r="15" fill="F" stroke="S" stroke-width="2"/>)");
  ResolvedStyle thin;
  thin.stroke_width = 0.5;
  EXPECT_NE(drawn(ShapeKind::Oval, thin, false, 0, 0, 10, 10)[0].find(R"(stroke-width="0.5")"), std::string::npos);
  EXPECT_NE(drawn(ShapeKind::Oval, {}, false, 0, 0, 10, 10)[0].find(R"(stroke-width="2")"), std::string::npos);
  // The header of a class box is 24·h below 4/3, never under 24.
  EXPECT_NE(drawn(ShapeKind::Class, {}, false, 0, 0, 10, 1)[1].find(R"(height="24")"), std::string::npos);
  // "hachure" means nothing in the normal style.
  ResolvedStyle hatched;
  hatched.fill_style = "hachure";
  EXPECT_EQ(drawn(ShapeKind::Rectangle, hatched, false, 0, 0, 10, 10), drawn(ShapeKind::Rectangle, {}, false, 0, 0, 10, 10));
}

std::string attribute(const std::string& element, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = element.find(key);
  if (at == std::string::npos) return "(none)";
  const std::size_t from = at + key.size();
  return element.substr(from, element.find('"', from) - from);
}

TEST(NodeShapesSketch, OutlineHatchOutline) {
  ResolvedStyle hatched = faded_dashed();
  hatched.fill_style = "hachure";
  for (ShapeKind kind : {ShapeKind::Rectangle, ShapeKind::Circle, ShapeKind::Oval, ShapeKind::Diamond,
                         ShapeKind::Hexagon, ShapeKind::RoundedRectangle, ShapeKind::Cylinder}) {
    SCOPED_TRACE(kind.text());
    const auto with = drawn(kind, hatched, true, 10, 20, 200, 100);
    ASSERT_EQ(with.size(), 3u);
    EXPECT_EQ(attribute(with[0], "fill"), "F");
    EXPECT_EQ(attribute(with[0], "stroke"), "none");
    EXPECT_EQ(attribute(with[1], "fill"), "none");
    EXPECT_EQ(attribute(with[1], "stroke"), "S");
    EXPECT_EQ(attribute(with[1], "stroke-width"), "1.5");
    EXPECT_EQ(attribute(with[2], "d"), attribute(with[0], "d"));
    EXPECT_EQ(attribute(with[2], "opacity"), "0.5");
    EXPECT_EQ(attribute(with[2], "stroke-dasharray"), "5,5");
    // Any other fill style, or none, draws no hatching; the outline is the same, as hatching is
    // drawn after it.
    ResolvedStyle solid = faded_dashed();
    solid.fill_style = "solid";
    const auto without = drawn(kind, solid, true, 10, 20, 200, 100);
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[0], with[0]);
    EXPECT_EQ(without[1], with[2]);
  }
  // A cylinder is a rough rectangle: four curves a pass, two passes.
  const std::string cylinder = attribute(drawn(ShapeKind::Cylinder, {}, true, 10, 20, 200, 100)[0], "d");
  EXPECT_EQ(std::ranges::count(cylinder, 'C'), 8) << cylinder;
  // The hexagon starts near x + w/4 (60), where the normal style's corner lies at x + w/5 (50).
  const std::string hexagon = attribute(drawn(ShapeKind::Hexagon, {}, true, 10, 20, 200, 100)[0], "d");
  const double start = std::stod(hexagon.substr(1));
  EXPECT_NEAR(start, 60, 4.5) << hexagon;
  EXPECT_EQ(std::ranges::count(hexagon, 'C'), 12) << hexagon;
}

// Boxes of one size in two places are seeded apart: their roughness differs, not only their
// position.
TEST(NodeShapesSketch, SeedsFollowThePlace) {
  const std::string a = attribute(drawn(ShapeKind::Rectangle, {}, true, 0, 0, 100, 50)[0], "d");
  const std::string b = attribute(drawn(ShapeKind::Rectangle, {}, true, 100, 0, 100, 50)[0], "d");
  const double ax = std::stod(a.substr(1));
  const double bx = std::stod(b.substr(1)) - 100;
  EXPECT_NE(ax, bx) << a << "\n" << b;
  EXPECT_EQ(a, attribute(drawn(ShapeKind::Rectangle, {}, true, 0, 0, 100, 50)[0], "d"));
  // A box far out of range is still drawn, with the seed 1.
  EXPECT_EQ(drawn(ShapeKind::Rectangle, {}, true, 1e300, 1e300, 10, 10).size(), 2u);
}

// Where each drawing and its label stand in the box (10, 20, 200, 100), for a label 20.8 high: a
// person's figure above its label, a queue's label clear of its right cap, a cylinder's in its body
// below the lid, the others centred.
TEST(NodeShapes, LabelsStandWhereTheirShapeLeavesThemRoom) {
  struct Row {
    ShapeKind kind;
    bool sketch;
    ShapePlaces want;
  };
  const std::vector<Row> rows{
      {ShapeKind::Rectangle, false, {10, 20, 200, 100, 110, 70, true}},
      {ShapeKind::Circle, false, {10, 20, 200, 100, 110, 70, true}},
      {ShapeKind::Person, false, {110 - 0.8 * 75.2 / 2, 20, 0.8 * 75.2, 100 - 20.8 - 4, 110, 120 - 10.4, false}},
      {ShapeKind::Person, true, {10, 20, 200, 100, 110, 70, true}},
      {ShapeKind::Queue, false, {10, 20, 200, 100, 10 + 80, 70, true}},
      {ShapeKind::Queue, true, {10, 20, 200, 100, 110, 70, true}},
      {ShapeKind::Cylinder, false, {10, 20, 200, 100, 110, 20 + 60, true}},
      {ShapeKind::Cylinder, true, {10, 20, 200, 100, 110, 70, true}},
  };
  for (const Row& row : rows) {
    const ShapePlaces at = shape_places(row.kind, row.sketch, 10, 20, 200, 100, 20.8);
    const auto tuple = [](const ShapePlaces& p) { return std::tuple(p.x, p.y, p.w, p.h, p.label_x, p.label_y, p.label_on_fill); };
    EXPECT_EQ(tuple(at), tuple(row.want)) << row.kind.text() << (row.sketch ? " hand-drawn" : "");
  }
  // A tall label leaves a person's figure a third of the box at least.
  EXPECT_EQ(shape_places(ShapeKind::Person, false, 0, 0, 100, 100, 90).h, 30);
}

// The outline the edges end on lies inside the node's box and holds the label's place.
TEST(NodeShapes, DrawnOutlinesStayInTheBoxAndHoldTheLabel) {
  for (const ShapeKind kind : {ShapeKind::Circle, ShapeKind::Oval, ShapeKind::Diamond, ShapeKind::Hexagon, ShapeKind::Person,
                               ShapeKind::Queue, ShapeKind::StoredData, ShapeKind::Package, ShapeKind::Parallelogram,
                               ShapeKind::Step, ShapeKind::Callout}) {
    const std::vector<orvex_diagrams_layout::Point> outline = drawn_outline(kind, false, 10, 20, 200, 100, 20.8, 150);
    ASSERT_GE(outline.size(), 3u) << kind.text();
    double top = 1e9, bottom = -1e9;
    for (const auto& p : outline) {
      EXPECT_GE(p.x, 10 - 1e-9) << kind.text();
      EXPECT_LE(p.x, 210 + 1e-9) << kind.text();
      top = std::min(top, p.y);
      bottom = std::max(bottom, p.y);
    }
    EXPECT_GE(top, 20 - 1e-9) << kind.text();
    EXPECT_NEAR(bottom, 120, 1e-9) << kind.text() << ": down to the box's bottom, under a figure's label too";
  }
}

TEST(NodeShapes, PolygonPoints) {
  EXPECT_EQ(format_polygon_points({{0, 0}, {10, 5}}), "0,0 10,5");
  EXPECT_EQ(format_polygon_points({{-1.5, 1e21}}), "-1.5,1000000000000000000000");
}

}  // namespace
}  // namespace orvex_diagrams_renderer
