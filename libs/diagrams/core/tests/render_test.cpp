#include "libs/diagrams/core/render.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>

#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/renderer/render_svg.h"
#include "libs/diagrams/renderer/tests/drawn_pixels.h"
#include "libs/diagrams/themes/themes.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_diagrams_core {
namespace {

namespace ast = orvex_diagrams_ast;
namespace ir = orvex_diagrams_ir;

ast::D2File parsed(std::string_view source) {
  auto p = orvex_diagrams_parser::parser::parse(source);
  EXPECT_TRUE(p.errors.empty()) << source;
  return std::move(p.file);
}

std::string drawn(std::string_view source, RenderOptions options = {.pad = 20}) {
  auto svg = render_ast(parsed(source), options);
  EXPECT_TRUE(svg.has_value());
  return svg ? *svg : std::string();
}

// xmllint reads the document as well-formed XML.
bool well_formed(const std::string& svg) {
  orvex_testing::TempDir dir;
  const auto file = dir.path() / "d.svg";
  orvex_testing::write_file(file, svg);
  return orvex_testing::run_capture("xmllint --noout " + orvex_testing::shell_quoted(file.string()) + " 2>&1").has_value();
}

const std::string kShapes = [] {
  std::string out;
  for (std::size_t i = 0; i < ast::ShapeKind::kCount; ++i) {
    const ast::ShapeKind kind(static_cast<ast::ShapeKind::Kind>(i));
    if (kind == ast::ShapeKind::SequenceDiagram) continue;  // a container of its own
    // An image shape shows the picture its icon gives, and has none without one.
    const std::string icon = kind == ast::ShapeKind::Image ? "  icon: https://example.com/i.png\n" : "";
    out += "s" + std::to_string(i) + ": " + std::string(kind.text()) + " {\n  shape: " + std::string(kind.text()) + "\n" + icon + "}\n";
  }
  return out;
}();

// A font size outside the language's range (8 to 100) is refused at its line, on a node, an edge, a
// container and through a glob, as D2's own compiler refuses it; sizes inside it are drawn.
TEST(RenderAst, FontSizesOutsideTheLanguagesRangeAreRefused) {
  struct Row {
    std::string_view size;
    bool kept;
  };
  const Row rows[] = {{"inf", false},   {"-inf", false}, {"nan", false}, {"0", false},  {"-5", false},
                      {"1e308", false}, {"1001", false}, {"7.9", false}, {"8", true},   {"100", true},
                      {"100.5", false}, {"28", true}};
  for (const Row& row : rows) {
    const std::string size(row.size);
    for (const std::string& source : {"x: hi {style.font-size: " + size + "}",
                                      "x -> y: hi {style.font-size: " + size + "}",
                                      "g: {style.font-size: " + size + "; a}",
                                      "*.style.font-size: " + size + "\nx"}) {
      auto p = orvex_diagrams_parser::parser::parse(source);
      if (!row.kept) {
        ASSERT_EQ(p.errors.size(), 1u) << source;
        EXPECT_NE(p.errors.front().located().find("style.font-size must be a number from 8 to 100"),
                  std::string::npos)
            << source << ": " << p.errors.front().located();
        continue;
      }
      const std::string svg = drawn(source);
      EXPECT_TRUE(well_formed(svg)) << source;
      EXPECT_NE(svg.find("font-size: " + size + "px"), std::string::npos) << source;
    }
  }
}

TEST(RenderAst, Pipeline) {
  const std::string empty = drawn("");
  EXPECT_TRUE(well_formed(empty));
  EXPECT_EQ(empty.find("shape-text\" style"), std::string::npos);
  EXPECT_NE(empty.find("<defs>"), std::string::npos);

  // Any layout choice from 2 on is the dagre-style provider: a flat chain with a fan-out, and a flat
  // cycle too, is laid out otherwise than by the layered engine.
  const std::string flat = "a -> b\na -> c: go\nb -> d";
  EXPECT_EQ(drawn(flat, {.pad = 20, .layout = 7}), drawn(flat, {.pad = 20, .layout = 2}));
  EXPECT_NE(drawn(flat, {.pad = 20, .layout = 7}), drawn(flat, {.pad = 20, .layout = 1}));
  const std::string cycle = "a -> b\nb -> c: go\nc -> a";
  EXPECT_EQ(drawn(cycle, {.pad = 20, .layout = 7}), drawn(cycle, {.pad = 20, .layout = 2}));
  EXPECT_NE(drawn(cycle, {.pad = 20, .layout = 7}), drawn(cycle, {.pad = 20, .layout = 1}));

  // The margin is the pad plus 20: the document's own pad replaces the caller's.
  struct Case {
    std::string_view source;
    double margin;
  } cases[] = {{"vars: {\n  d2-pad: 0\n}\na", 20}, {"a", 40}, {"vars: {\n  d2-pad: 5\n}\na", 25}};
  for (const Case& c : cases) {
    auto graph = ir::compile_with_max_width(parsed(c.source), {.pad = 20}, true, 200);
    ASSERT_TRUE(graph);
    EXPECT_EQ(layout_options_for(*graph).margin, c.margin) << c.source;
    EXPECT_EQ(layout_options_for(*graph).grid, 8);
  }

  // The document's theme and style replace the caller's.
  const std::string themed = drawn("vars: {\n  d2-theme: 200\n  d2-sketch: true\n}\na");
  EXPECT_NE(themed.find("#0D1117"), std::string::npos);
  EXPECT_NE(themed.find("Virgil"), std::string::npos);
  EXPECT_NE(drawn("a", {.pad = 20, .theme = 300}).find("#FEFAFF"), std::string::npos);
  EXPECT_NE(drawn("a", {.pad = 20, .sketch = true}).find("Virgil"), std::string::npos);
}

TEST(RenderAst, ErrorTexts) {
  using orvex_diagrams_parser::parser::ParseError;
  EXPECT_EQ((DiagramError{std::vector<ParseError>{{.message = "a"}, {.message = "b"}}}).display(), "Parse errors: a; b");
  EXPECT_EQ((DiagramError{ir::CompileError{"m"}}).display(), "Compile error: m");
}

// Every document the pipeline makes is well-formed: containers, sequences, every shape in both
// styles, labels that need escaping, a Mermaid flowchart.
TEST(RenderAstPeers, XmllintReadsEveryDocument) {
  const std::string sources[] = {
      "outer: Outer {\n  inner: {\n    a -> b: <ok> & \"fine\"\n  }\n}\nouter.inner.a -> c",
      "chat: {\n  shape: sequence_diagram\n  alice -> bob: hi\n  bob -> alice: <back>\n}",
      kShapes,
      "vars: {\n  d2-sketch: true\n}\n" + kShapes + "s0 -> s2 <-> s4\ns4 -- s6",
      "a: |`go\nfunc main() { \"x\" }\n`|\na.shape: code",
      "a.link: https://x.test/?a=1&b=2\na.tooltip: 'x < y'\na.style.shadow: true\na.style.multiple: true",
  };
  for (const std::string& s : sources) {
    const std::string svg = drawn(s);
    EXPECT_TRUE(well_formed(svg)) << s << "\n" << svg;
  }
  for (const RenderOptions options : {RenderOptions{.pad = 20}, RenderOptions{.pad = 20, .sketch = true}}) {
    auto imported = orvex_diagrams_import::import_mermaid(
        "graph LR\nsubgraph s [Group & co]\nA[Start] -->|yes| B{Is it?}\nend\nB -.-> C((done))\nC <--> D[(db)]");
    ASSERT_TRUE(imported);
    auto svg = render_ast(imported->first, options);
    ASSERT_TRUE(svg);
    EXPECT_TRUE(well_formed(*svg)) << *svg;
  }
}

namespace px = orvex_diagrams_pixels;

// Five themes, each plain and hand-drawn, every shape, drawn by rsvg-convert and by Chromium in
// both colour schemes: the scheme's background shows in a corner and a node is filled with a
// palette colour (a node keeps its fill in either scheme). The pictures are kept in
// ORVEX_DIAGRAM_GALLERY when that names a folder, for looking at.
TEST(RenderAstPeers, GalleryDrawnByRsvgAndChromium) {
  orvex_testing::TempDir dir;
  const char* keep = std::getenv("ORVEX_DIAGRAM_GALLERY");
  struct Drawn {
    orvex_diagrams_themes::Theme theme;
    bool sketch;
    orvex_diagrams_layout::PositionedNode first;  // of the laid-out nodes, with the view's corner subtracted
  };
  std::vector<Drawn> drawn;
  std::vector<std::string> svgs;
  for (const auto& theme : orvex_diagrams_themes::all_themes()) {
    for (const bool sketch : {false, true}) {
      auto graph = ir::compile_with_max_width(parsed(kShapes), {.pad = 20, .theme = theme.id, .sketch = sketch}, true, 200);
      ASSERT_TRUE(graph);
      const auto placed = orvex_diagrams_layout::layout(*graph, layout_options_for(*graph));
      svgs.push_back(orvex_diagrams_renderer::render_svg(placed, *graph, theme));
      auto first = placed.nodes.front();
      first.x -= placed.view_x;
      first.y -= placed.view_y;
      drawn.push_back({theme, sketch, first});
    }
  }
  for (const px::Painter painter : px::kPainters) {
    const std::vector<px::Picture> pictures = px::draw(svgs, painter, dir.path());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      const Drawn& d = drawn[i];
      SCOPED_TRACE(d.theme.name + (d.sketch ? " hand-drawn" : "") + ", drawn by " + std::string(px::name_of(painter)));
      const px::Picture& p = pictures[i];
      ASSERT_GT(p.width, 0);
      if (keep) {
        const std::string painted = painter == px::Painter::Rsvg ? "" : px::dark(painter) ? "-chromium-dark" : "-chromium";
        const std::string name = "gallery-" + std::to_string(d.theme.id) + (d.sketch ? "-sketch" : "") + painted + ".png";
        EXPECT_TRUE(px::write_png(p, std::filesystem::path(keep) / name));
      }
      const px::Rgb corner = p.at(2, 2);
      const auto& scheme = px::dark(painter) ? d.theme.dark : d.theme.light;
      EXPECT_TRUE(px::near(corner, px::hex(scheme.background), 1)) << px::text(corner);
      // The first shape, a rectangle, a little inside its top-left corner: its gradient lies
      // between the palette's first colour lightened and darkened.
      const int x = static_cast<int>(d.first.x + 8);
      const int y = static_cast<int>(d.first.y + d.first.height / 2);
      const px::Rgb inside = p.at(x, y);
      EXPECT_TRUE(px::near(inside, px::hex(d.theme.light.node_fills.front()), 14)) << px::text(inside) << " at " << x << "," << y;
    }
  }
}

// A flat flowchart through the Dagre provider, drawn by rsvg-convert (kept beside the gallery).
TEST(RenderAstPeers, FlatFlowchartDrawnByRsvg) {
  auto imported = orvex_diagrams_import::import_mermaid(
      "graph TD\nA[Start] -->|go| B{Ready?}\nB -->|yes| C[Ship]\nB -->|no| D[Fix]\nD --> B2[Retest]\nB2 --> C\nE((loose))");
  ASSERT_TRUE(imported);
  const auto svg = render_ast(imported->first, {.pad = 20, .layout = 2});
  ASSERT_TRUE(svg);
  EXPECT_TRUE(well_formed(*svg));
  orvex_testing::TempDir dir;
  const char* keep = std::getenv("ORVEX_DIAGRAM_GALLERY");
  const auto file = dir.path() / "flat.svg";
  const auto png = (keep ? std::filesystem::path(keep) : dir.path()) / "flat.png";
  orvex_testing::write_file(file, *svg);
  ASSERT_TRUE(orvex_testing::run_capture("rsvg-convert -o " + orvex_testing::shell_quoted(png.string()) + " " +
                                         orvex_testing::shell_quoted(file.string())));
  EXPECT_GT(std::filesystem::file_size(png), 0u);
}

// Mermaid's stadium and its circle and cross ends as rsvg-convert draws them: the stadium's ends
// are round (a point just inside its corner is the background, where a rounded box holds its fill),
// and a cross stands before the node it marks, its marker written only when an edge uses it.
TEST(RenderAstPeers, StadiumAndCrossesDrawnByRsvg) {
  auto imported = orvex_diagrams_import::import_mermaid("graph LR\nA([Stadium]) --x B(Rounded)\nB x--x C --o D");
  ASSERT_TRUE(imported);
  auto graph = ir::compile_with_max_width(imported->first, {.pad = 20}, true, 200);
  ASSERT_TRUE(graph);
  const auto placed = orvex_diagrams_layout::layout(*graph, layout_options_for(*graph));
  const auto theme = orvex_diagrams_themes::get_theme(0);
  const std::string svg = orvex_diagrams_renderer::render_svg(placed, *graph, theme);
  EXPECT_TRUE(well_formed(svg));
  EXPECT_NE(svg.find("marker-end=\"url(#arrowhead-cross)\""), std::string::npos);
  EXPECT_NE(svg.find("marker-start=\"url(#arrowhead-cross-start)\""), std::string::npos);
  EXPECT_NE(svg.find("marker-end=\"url(#arrowhead-circle)\""), std::string::npos);
  EXPECT_EQ(drawn("a -> b").find("arrowhead-cross"), std::string::npos) << "no cross, no marker";
  orvex_testing::TempDir dir;
  const px::Picture p = px::draw({svg}, px::Painter::Rsvg, dir.path()).front();
  ASSERT_GT(p.width, 0);
  for (const auto& box : placed.nodes) {
    const std::string& label = graph->nodes[box.node].label;
    if (label != "Stadium" && label != "Rounded") continue;
    const px::Rgb corner = p.at(static_cast<int>(box.x - placed.view_x + 4), static_cast<int>(box.y - placed.view_y + 4));
    EXPECT_EQ(px::near(corner, px::hex(theme.light.background), 1), label == "Stadium") << label;
  }
}

// An arrowhead is as large on a thick or thin edge as on a plain one: rsvg-convert draws a level
// edge, and the row a few pixels off the edge's middle crosses only the arrowhead (the stroke
// stays inside it), so the dark run along that row is the arrowhead's depth there. A thick line
// stops at a pointed head's base: in the columns of the head's last third, by its tip, nothing dark
// stands outside the head's triangle (a line running on to the tip would show on both sides of its
// point), and just behind the head the line has its whole width.
TEST(RenderAstPeers, ArrowheadKeepsItsSizeAtEveryStrokeWidth) {
  struct Case {
    std::string_view name;
    std::optional<double> stroke_width;
    std::optional<std::string> target_arrowhead;
    bool start = false;
  };
  const Case cases[] = {
      {"thin", 1, std::nullopt},
      {"thick", 3, std::nullopt},
      {"very thick", 6, std::nullopt},
      {"8 wide", 8, std::nullopt},
      {"thick, arrowhead at the start", 3, std::nullopt, true},
      {"8 wide, arrowhead at the start", 8, std::nullopt, true},
      {"thick, diamond", 3, "diamond"},
  };
  constexpr int kWidth = 300, kHeight = 120;
  orvex_testing::TempDir dir;
  // The picture of the edge from (60, 60) to (240, 60) between two boxes, as one grey byte a pixel.
  auto picture = [&](const Case& c) -> std::string {
    ir::DiagramGraph g;
    g.nodes.resize(2);
    for (auto& n : g.nodes) n.shape = ast::ShapeKind::Rectangle;
    g.nodes[0].label = "a";
    g.nodes[1].label = "b";
    g.edges.resize(1);
    g.edges[0].from = 0;
    g.edges[0].to = 1;
    g.edges[0].style.stroke_width = c.stroke_width;
    g.edges[0].target_arrowhead = c.target_arrowhead;
    if (c.start) g.edges[0].arrow = ast::ArrowKind::Backward;
    orvex_diagrams_layout::LayoutResult placed;
    placed.width = kWidth;
    placed.height = kHeight;
    placed.nodes = {{.x = 20, .y = 40, .node = 0, .width = 40, .height = 40},
                    {.x = 240, .y = 40, .node = 1, .width = 40, .height = 40}};
    placed.edges = {{.label_position = std::nullopt, .points = {{60, 60}, {240, 60}}, .edge = 0}};
    const auto file = dir.path() / "edge.svg";
    const auto png = dir.path() / "edge.png";
    orvex_testing::write_file(file, orvex_diagrams_renderer::render_svg(placed, g, orvex_diagrams_themes::default_theme()));
    std::filesystem::remove(png);
    EXPECT_TRUE(orvex_testing::run_capture("rsvg-convert -b white -o " + orvex_testing::shell_quoted(png.string()) + " " +
                                           orvex_testing::shell_quoted(file.string())));
    const auto grey = orvex_testing::run_capture("convert " + orvex_testing::shell_quoted(png.string()) +
                                                 " -colorspace Gray -depth 8 gray:-");
    EXPECT_TRUE(grey && grey->size() == static_cast<std::size_t>(kWidth * kHeight)) << c.name;
    return grey && grey->size() == static_cast<std::size_t>(kWidth * kHeight) ? *grey : std::string();
  };
  const auto at = [&](const std::string& grey, int x, int y) { return static_cast<unsigned char>(grey[y * kWidth + x]); };
  // The dark run along the row between the boxes, 5 below the edge's middle.
  const auto depth = [&](const std::string& grey) {
    int dark = 0;
    for (int x = 64; x < 237 && !grey.empty(); ++x) dark += at(grey, x, 65) < 195 ? 1 : 0;
    return dark;
  };
  for (const auto& c : cases) {
    Case unstyled = c;
    unstyled.stroke_width.reset();
    const int plain = depth(picture(unstyled));
    const std::string grey = picture(c);
    ASSERT_FALSE(grey.empty()) << c.name;
    EXPECT_GT(plain, 3) << c.name;
    EXPECT_NEAR(depth(grey), plain, 2) << c.name;
    if (c.target_arrowhead) continue;
    // The head is 20 long and 14 wide at its base; its tip on the box's side (whose stroke covers
    // the column either side of it).
    const double tip = c.start ? 60 : 240, toward = c.start ? -1 : 1;
    for (int x = c.start ? 61 : 234; x <= (c.start ? 65 : 238); ++x) {
      const double half = 7 * std::abs(tip - (x + 0.5)) / 20;
      for (int y = 0; y < kHeight; ++y) {
        if (at(grey, x, y) < 128 && std::abs(y + 0.5 - 60) > half + 1) {
          ADD_FAILURE() << c.name << ": dark at (" << x << ", " << y << ") beside the head's point";
          break;
        }
      }
    }
    // The ink across the column just behind the head's base, in pixels of the head's own shade
    // (inside it, by its base).
    const int behind = static_cast<int>(tip - toward * 20.5);
    const double shade = at(grey, static_cast<int>(tip - toward * 18.5), 60);
    double ink = 0;
    for (int y = 40; y < 80; ++y) ink += (255.0 - at(grey, behind, y)) / (255.0 - shade);
    EXPECT_NEAR(ink, c.stroke_width.value_or(2), 0.75) << c.name << ": the line's width behind its head";
  }
}

// A shadow is drawn by both of the renderers that show diagrams: headless Chromium, as web views
// draw it, and rsvg-convert, as exported pictures are drawn: the node at its place (a filter one of
// them cannot draw would leave nothing), and a shadow below and right of it, darker than the
// background but lighter than the outline.
TEST(RenderAstPeers, ShadowDrawnByChromiumAndRsvg) {
  ir::DiagramGraph g;
  g.nodes.resize(1);
  g.nodes[0].label = "";
  g.nodes[0].shape = ast::ShapeKind::Rectangle;
  g.nodes[0].style.fill = "#FFFFFF";
  g.nodes[0].style.stroke = "#0D47A1";
  orvex_diagrams_layout::LayoutResult placed;
  placed.width = 200;
  placed.height = 120;
  placed.nodes = {{.x = 40, .y = 30, .node = 0, .width = 100, .height = 50}};
  std::vector<std::string> svgs;
  for (const bool shadow : {true, false}) {
    g.nodes[0].style.shadow = shadow;
    svgs.push_back(orvex_diagrams_renderer::render_svg(placed, g, orvex_diagrams_themes::default_theme()));
  }
  orvex_testing::TempDir dir;
  for (const px::Painter painter : {px::Painter::ChromiumLight, px::Painter::Rsvg}) {
    SCOPED_TRACE(px::name_of(painter));
    const std::vector<px::Picture> pictures = px::draw(svgs, painter, dir.path());
    const px::Picture& p = pictures[0];
    ASSERT_GT(p.width, 0);
    const px::Rgb background = p.at(5, 5), node = p.at(90, 55), outline = p.at(90, 30);
    const px::Rgb shadow = p.at(141, 83);  // beside the bottom-right corner, where only the shadow falls
    EXPECT_TRUE(px::near(background, {255, 255, 255}, 2));
    EXPECT_TRUE(px::near(node, {255, 255, 255}, 2));
    EXPECT_LT(outline.r, 100) << "the shape is drawn: " << px::text(outline);
    EXPECT_LT(shadow.r, 250) << px::text(shadow);
    EXPECT_GT(shadow.r, 150);
    // Without the shadow that place is background.
    ASSERT_GT(pictures[1].width, 0);
    EXPECT_TRUE(px::near(pictures[1].at(141, 83), {255, 255, 255}, 2));
  }
}

}  // namespace
}  // namespace orvex_diagrams_core
