// Imported flowcharts as rsvg-convert and Chromium draw them, in the light and the dark scheme,
// read off the pixels: a subgraph's own fill fills its box, and a node in colours of its own
// stands apart from what it stands on, its label readable on its fill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/diagrams/core/render.h"
#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/renderer/render_svg.h"
#include "libs/diagrams/renderer/rows.h"
#include "libs/diagrams/renderer/tests/drawn_pixels.h"
#include "libs/diagrams/themes/themes.h"
#include "libs/testing/files.h"

namespace orvex_diagrams_import {
namespace {

namespace lay = orvex_diagrams_layout;
namespace px = orvex_diagrams_pixels;

struct Pictured {
  std::string svg;
  lay::LayoutResult layout;
  orvex_diagrams_ir::DiagramGraph graph;
};

// The flowchart through the pipeline as the canvas runs it, its layout kept beside the picture.
Pictured pictured(const std::string& text) {
  const auto imported = import_mermaid(text);
  EXPECT_TRUE(imported) << text;
  Pictured out;
  out.graph = orvex_diagrams_ir::compile_with_max_width(imported->first, {}, true, 200).value();
  out.layout = lay::layout(out.graph, orvex_diagrams_core::layout_options_for(out.graph));
  orvex_diagrams_renderer::end_edges_on_rows(out.layout, out.graph);
  out.svg = orvex_diagrams_renderer::render_svg(out.layout, out.graph, orvex_diagrams_themes::get_theme(out.graph.theme));
  return out;
}

// The picture's pixel at a point of the drawing.
px::Rgb at(const px::Picture& p, const lay::LayoutResult& layout, double x, double y) {
  return p.at(static_cast<int>(x - layout.view_x), static_cast<int>(y - layout.view_y));
}

// The box of the node labelled `label`.
const lay::PositionedNode& box_of(const Pictured& p, const std::string& label) {
  for (const auto& placed : p.layout.nodes) {
    if (p.graph.nodes[placed.node].label == label) return placed;
  }
  ADD_FAILURE() << "no node " << label;
  return p.layout.nodes.front();
}

// A subgraph's fill from its style or its class fills its box in every painter and scheme; one
// given none keeps the theme's.
TEST(MermaidPictures, SubgraphFillsFillTheirBoxes) {
  struct Case {
    std::string text;
    std::optional<std::string> fill;  // none: the theme's
  };
  const std::vector<Case> cases = {
      {"graph TD\nsubgraph s [Group]\nA\nend\nstyle s fill:#f8c8c8", "#f8c8c8"},
      {"graph TD\nclassDef warm fill:#c8f0c8,stroke:#363\nsubgraph s [Group]\nA\nend\nclass s warm", "#c8f0c8"},
      {"graph TD\nsubgraph s [Group]\nA\nend\nstyle A fill:#f8c8c8", std::nullopt},
  };
  std::vector<Pictured> pictures;
  std::vector<std::string> svgs;
  for (const Case& c : cases) {
    pictures.push_back(pictured(c.text));
    svgs.push_back(pictures.back().svg);
  }
  orvex_testing::TempDir dir;
  for (const px::Painter painter : px::kPainters) {
    const auto drawings = px::draw(svgs, painter, dir.path());
    ASSERT_EQ(drawings.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].text + "\n" + std::string(px::name_of(painter)));
      const Pictured& p = pictures[i];
      ASSERT_EQ(p.layout.containers.size(), 1u);
      const lay::PositionedContainer& c = p.layout.containers[0];
      // Inside the box, clear of its title, its outline and its node.
      const px::Rgb inside = at(drawings[i], p.layout, c.x + 6, c.y + c.height - 6);
      if (cases[i].fill) {
        EXPECT_TRUE(px::near(inside, px::hex(*cases[i].fill), 10)) << px::text(inside);
      } else {
        EXPECT_FALSE(px::near(inside, px::hex("#f8c8c8"), 40)) << px::text(inside);
      }
    }
  }
}

// A node's own fill and stroke: where both would fade into the dark scheme's background, the
// picture keeps the light scheme's, so that in every painter and scheme the node stands apart
// from the ground by its fill or its outline (3:1), and its label reads on its fill (4.5:1). The
// fill's luminance decides, either side of 3:1 on the dark background.
TEST(MermaidPictures, NodesInColoursOfTheirOwnStandApart) {
  const std::vector<std::string> styles = {
      "fill:#333333,stroke:#000000,color:#ffffff",  // both fade in the dark
      "fill:#333333,stroke:#ffffff,color:#ffffff",  // its outline stands apart
      "fill:#eeeeee,stroke:#000000",                // its fill stands apart
      "fill:#333333",                               // the theme's stroke fades in the dark too
      "fill:#666666,stroke:#000000",                // just short of 3:1 on the dark background
      "fill:#6a6a6a,stroke:#000000",                // just past it
  };
  std::vector<Pictured> pictures;
  std::vector<std::string> svgs;
  for (const std::string& style : styles) {
    pictures.push_back(pictured("graph TD\nA[Own colours] --> B\nstyle A " + style));
    svgs.push_back(pictures.back().svg);
  }
  orvex_testing::TempDir dir;
  for (const px::Painter painter : px::kPainters) {
    const auto drawings = px::draw(svgs, painter, dir.path());
    ASSERT_EQ(drawings.size(), styles.size());
    for (std::size_t i = 0; i < styles.size(); ++i) {
      SCOPED_TRACE(styles[i] + ", " + std::string(px::name_of(painter)));
      const Pictured& p = pictures[i];
      const px::Picture& picture = drawings[i];
      const lay::PositionedNode& a = box_of(p, "Own colours");
      const px::Rgb ground = at(picture, p.layout, p.layout.view_x + 2, p.layout.view_y + 2);
      const px::Rgb fill = at(picture, p.layout, a.x + 6, a.y + 6);
      const px::Rgb outline = at(picture, p.layout, a.x + 0.5, a.y + a.height / 2);
      EXPECT_GE(std::max(px::contrast(fill, ground), px::contrast(outline, ground)), 3)
          << "fill " << px::text(fill) << ", outline " << px::text(outline) << " on " << px::text(ground);
      const px::Rgb ink = picture.strongest(static_cast<int>(a.x - p.layout.view_x) + 8, static_cast<int>(a.y - p.layout.view_y) + 8,
                                            static_cast<int>(a.x + a.width - p.layout.view_x) - 8,
                                            static_cast<int>(a.y + a.height - p.layout.view_y) - 8, fill);
      EXPECT_GE(px::contrast(ink, fill), 4.5) << "label " << px::text(ink) << " on " << px::text(fill);
    }
  }
}

}  // namespace
}  // namespace orvex_diagrams_import
