// Markdown documents as rsvg-convert and Chromium draw them: every line, its last word too, stays
// inside the picture and inside the container that holds it, whatever its headings, strong
// stretches and code spans; read off the pixels, not the document's text.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/ir/measure.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/parser/parser.h"
#include "libs/diagrams/renderer/render_svg.h"
#include "libs/diagrams/renderer/tests/drawn_pixels.h"
#include "libs/diagrams/themes/themes.h"
#include "libs/testing/files.h"

namespace orvex_diagrams_renderer {
namespace {

namespace lay = orvex_diagrams_layout;
namespace px = orvex_diagrams_pixels;

// How far the picture is widened to the right and below, so that what runs past it shows.
constexpr int kBeyond = 240;

struct Drawn {
  std::string svg;  // widened by `kBeyond`
  lay::LayoutResult layout;
};

// The picture of the laid-out graph, widened.
Drawn drawn(const orvex_diagrams_ir::DiagramGraph& graph, lay::LayoutResult layout) {
  Drawn out{.svg = {}, .layout = std::move(layout)};
  std::string svg = render_svg(out.layout, graph, orvex_diagrams_themes::default_theme());
  // The root's size and view box grown; the background stays the picture's own.
  static const std::regex kRoot(R"~(viewBox="([-0-9.]+) ([-0-9.]+) ([0-9.]+) ([0-9.]+)" width="([0-9.]+)" height="([0-9.]+)")~");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, kRoot));
  const double w = std::stod(m[3]) + kBeyond, h = std::stod(m[4]) + kBeyond;
  const std::string root = "viewBox=\"" + m[1].str() + " " + m[2].str() + " " + std::to_string(w) + " " + std::to_string(h) +
                           "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"";
  out.svg = svg.substr(0, m.position(0)) + root + svg.substr(m.position(0) + m.length(0));
  return out;
}

// The D2 source through the pipeline as the canvas runs it, the picture then widened.
Drawn drawn(const std::string& source) {
  const auto parsed = orvex_diagrams_parser::parser::parse(source);
  EXPECT_TRUE(parsed.errors.empty()) << source;
  const auto graph = orvex_diagrams_ir::compile_with_max_width(parsed.file, {}, true, 200).value();
  const lay::LayoutOptions options{.max_width = 200, .grid = 8, .node_spacing = 60, .rank_spacing = 80, .margin = 20,
                                   .direction = graph.direction};
  return drawn(graph, lay::layout(graph, options));
}

// The pixels right of `right` (in the drawing's units, up to `until`) over the rows [top, bottom)
// that differ both from the picture's background and from what lies beyond the picture: the ink of
// text there.
int ink_right_of(const px::Picture& p, const lay::LayoutResult& layout, double right, double top, double bottom,
                 double until = 1e9) {
  const px::Rgb beyond = p.at(p.width - 2, p.height - 2);
  const px::Rgb ground = p.at(static_cast<int>(2), static_cast<int>(2));
  int count = 0;
  const int x0 = static_cast<int>(right - layout.view_x) + 3;
  for (int y = std::max(0, static_cast<int>(top - layout.view_y)); y < std::min(p.height, static_cast<int>(bottom - layout.view_y)); ++y) {
    for (int x = x0; x < std::min(p.width, static_cast<int>(until - layout.view_x) - 3); ++x) {
      const px::Rgb c = p.at(x, y);
      if (!px::near(c, beyond, 40) && !px::near(c, ground, 40)) ++count;
    }
  }
  return count;
}

// A document's line in a box as wide as the line measures (and the document's margin): the drawn
// line ends inside the box, and not far short of its side, plain, bold, as a heading, with strong
// stretches and code spans, in either painter.
TEST(MarkdownDrawn, MeasuredLinesHoldTheDrawnOnes) {
  using E = orvex_diagrams_ir::TextEmphasis;
  struct Row {
    std::string line;
    std::uint8_t level;
    std::vector<E> emphasis;
  };
  const std::vector<Row> rows = {
      {"Some lines of a document run on for longer than the others.", 0, {}},
      {"iiii llll jjjj tttt ffff rrrr", 0, {}},
      {"WWWW MMMM mmmm wwww", 0, {}},
      {"A heading that is rather long", 2, {}},
      {"Every word of this line is strong and long", 0, {E{0, 42, true, false}}},
      {"Plain, then strong words that run on to the end", 0, {E{12, 48, true, false}}},
      {"A line with some_code(x) and more_code(y) in it", 0, {E{12, 24, false, false, true}, E{29, 41, false, false, true}}},
      {"Éléphants à l'œil déçu, naïfs", 0, {}},
  };
  const orvex_diagrams_ir::BuiltinFontMeasurer measurer;
  std::vector<Drawn> pictures;
  std::vector<std::string> svgs;
  for (const Row& row : rows) {
    orvex_diagrams_ir::DiagramGraph graph;
    orvex_diagrams_ir::GraphNode& n = graph.nodes.emplace_back();
    n.shape = orvex_diagrams_ast::ShapeKind::Text;
    n.label = row.line;
    n.label_levels = {row.level};
    n.label_emphasis = row.emphasis;
    const double size = orvex_diagrams_ir::heading_size(row.level, 16);
    n.width = measurer.document_width(row.line, row.emphasis, row.level > 0, size) + 8;
    n.height = 1.3 * size + 8;
    lay::LayoutResult layout;
    layout.nodes.push_back({.x = 20, .y = 20, .node = 0, .width = n.width, .height = n.height});
    layout.width = n.width + 40;
    layout.height = n.height + 40;
    pictures.push_back(drawn(graph, std::move(layout)));
    svgs.push_back(pictures.back().svg);
  }
  orvex_testing::TempDir dir;
  for (const px::Painter painter : {px::Painter::Rsvg, px::Painter::ChromiumLight}) {
    const auto drawings = px::draw(svgs, painter, dir.path());
    ASSERT_EQ(drawings.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].line + ", " + std::string(px::name_of(painter)));
      const lay::PositionedNode& node = pictures[i].layout.nodes[0];
      EXPECT_EQ(ink_right_of(drawings[i], pictures[i].layout, node.x + node.width, node.y, node.y + node.height), 0);
      EXPECT_GT(ink_right_of(drawings[i], pictures[i].layout, node.x + 0.8 * node.width, node.y, node.y + node.height), 0)
          << "measured far wider than drawn";
    }
  }
}

TEST(MarkdownDrawn, DocumentsStayInsideThePictureAndTheirContainer) {
  struct Case {
    std::string name;
    std::string source;
  };
  const std::vector<Case> cases = {
      // Long lines, wrapped to the width the diagram gives a label.
      {"a long line", "m: |md\n  Some lines of a document run on for longer than the others.\n|"},
      {"a long line in a container", "g: {\n  m: |md\n    Some lines of a document run on for longer than the others.\n  |\n}"},
      {"a short line", "m: |md\n  Short.\n|"},
      // Headings, bold throughout and larger.
      {"a heading", "m: |md\n  ## A heading that is rather long\n  body\n|"},
      {"a heading in a container", "g: {\n  m: |md\n    ## A heading that is rather long\n    body\n  |\n}"},
      // Strong stretches and code spans, drawn bold and in the monospace face.
      {"strong words", "m: |md\n  **Every word of this line is strong and long**\n|"},
      {"code spans", "m: |md\n  A line with `some_code(x)` and `more_code(y)` in it\n|"},
      {"strong words in a container", "g: {\n  m: |md\n    Plain, then **strong words that run on to the end**\n  |\n}"},
  };
  std::vector<Drawn> pictures;
  std::vector<std::string> svgs;
  for (const Case& c : cases) {
    pictures.push_back(drawn(c.source));
    svgs.push_back(pictures.back().svg);
  }
  orvex_testing::TempDir dir;
  for (const px::Painter painter : {px::Painter::Rsvg, px::Painter::ChromiumLight}) {
    const auto drawings = px::draw(svgs, painter, dir.path());
    ASSERT_EQ(drawings.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name + ", " + std::string(px::name_of(painter)));
      const px::Picture& p = drawings[i];
      ASSERT_GT(p.width, kBeyond) << "no picture";
      const lay::LayoutResult& layout = pictures[i].layout;
      ASSERT_FALSE(layout.nodes.empty());
      const lay::PositionedNode& node = layout.nodes.back();
      // Something of the text is drawn inside the node's box.
      EXPECT_GT(ink_right_of(p, layout, node.x - 3, node.y, node.y + node.height), 0);
      // Nothing of it past the picture's right side, nor past its container's.
      EXPECT_EQ(ink_right_of(p, layout, layout.view_x + layout.width, node.y, node.y + node.height), 0);
      for (const lay::PositionedContainer& c : layout.containers) {
        EXPECT_EQ(ink_right_of(p, layout, c.x + c.width, node.y, node.y + node.height), 0);
      }
      // Nor past the node's own box, a document's margin aside (up to its container's side).
      double side = layout.view_x + layout.width;
      for (const lay::PositionedContainer& c : layout.containers) side = std::min(side, c.x + c.width);
      EXPECT_EQ(ink_right_of(p, layout, node.x + node.width + 4, node.y, node.y + node.height, side), 0);
    }
  }
}

}  // namespace
}  // namespace orvex_diagrams_renderer
