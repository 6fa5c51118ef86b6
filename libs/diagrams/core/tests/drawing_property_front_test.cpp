// Diagrams as people write them, read back from the SVG alone: Mermaid charts styled with every
// kind of styling line, labels with line breaks and quotes, nodes named again; D2 with style
// blocks, styled edges and arrowheads, tables and classes with their rows and the edges between
// them, Markdown and code labels. Beside the checks of every drawing (each node once, no box over
// another, edges from outline to outline, labels kept and readable): no drawn text is a styling
// line or one of its values, the shapes given are the shapes drawn, and every row of a table or
// class, and every code line, lies inside its box.
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "libs/diagrams/core/render.h"
#include "libs/diagrams/core/tests/drawn_case.h"
#include "libs/diagrams/core/tests/drawn_svg.h"
#include "libs/diagrams/import/tests/mermaid_drawn.h"
#include "libs/diagrams/ir/graph.h"
#include "libs/diagrams/ir/measure.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_diagrams_core {
namespace {

namespace drawn = orvex_diagrams_drawn;

using drawn::Case;
using drawn::rendered;

// The words of styling lines, which no drawn text may hold.
const std::vector<std::string> kStylingWords = {"style ", "linkStyle", "classDef", "class ", "click ", "direction",
                                                ":::", "fill:", "stroke:", "stroke-width", "<br", "#quot;", "#35;"};

std::vector<Case> corpus() {
  std::vector<Case> cases;
  {
    // The group links out as a whole: a link from one of its nodes to a node outside would make
    // Mermaid ignore its direction.
    Case c{.name = "mermaid-every-styling-line", .mermaid = true, .with_containers = true};
    c.source =
        "flowchart TD\n"
        "  subgraph ci [Pipeline]\n    direction LR\n    lint[Lint] --> unit[Unit tests]\n  end\n"
        "  ci --> db[(Results)]:::store\n  db --> pub[Publish]\n  pub --> done([Done])\n"
        "  style db fill:#eef,stroke:#336,stroke-width:2px\n"
        "  linkStyle 1 stroke:#c62828,stroke-width:3px\n"
        "  classDef danger fill:#fdd,stroke:#900,color:#300\n"
        "  classDef store fill:#efe\n"
        "  class pub,done danger\n"
        "  click pub href \"https://example.org/releases\" \"Releases\"\n";
    c.want = {.nodes = {"Lint", "Unit tests", "Results", "Publish", "Done"},
              .edges = {{"Lint", "Unit tests"}, {"Results", "Publish"}, {"Publish", "Done"}},
              .titles = {"Pipeline"}};
    c.never_drawn = {"#eef", "#336", "#c62828", "#fdd", "#900", "danger", "store", "https://"};
    c.shapes = {{"Results", "cylinder"}, {"Done", "rounded_rectangle"}};
    c.left_of = {{"Lint", "Unit tests"}};
    cases.push_back(c);
  }
  {
    Case c{.name = "mermaid-line-breaks-and-quotes", .mermaid = true};
    c.source =
        "graph TD\n  A[\"Line one<br/>Line two\"] -->|\"yes\"| B[Say #quot;hi#quot; #35;1]\n"
        "  B -- \"it<br>works\" --> C[one<br>two<br />three]\n";
    c.want = {.nodes = {"Line one\nLine two", "Say \"hi\" #1", "one\ntwo\nthree"},
              .edges = {{"Line one\nLine two", "Say \"hi\" #1"}, {"Say \"hi\" #1", "one\ntwo\nthree"}},
              .edge_labels = {"yes", "it\nworks"}};
    cases.push_back(c);
  }
  {
    Case c{.name = "mermaid-titles-on-lines", .mermaid = true, .with_containers = true};
    c.source =
        "flowchart TD\n  subgraph ci [\"Build and<br>test\"]\n    subgraph u [Unit<br/>suites<br />fast]\n"
        "      a[Compile] --> b[Run]\n    end\n    r[Report]\n  end\n  b --> r\n  r --> s[Ship]\n";
    c.want = {.nodes = {"Compile", "Run", "Report", "Ship"},
              .edges = {{"Compile", "Run"}, {"Run", "Report"}, {"Report", "Ship"}},
              .titles = {"Build and\ntest", "Unit\nsuites\nfast"}};
    cases.push_back(c);
  }
  {
    Case c{.name = "d2-circle-from-a-class"};
    c.source =
        "classes: { done: { shape: circle; style.fill: \"#e8f5e9\" } }\n"
        "p: Paid\nr: Refunded in full\nr.class: done\np -> r\n";
    c.want = {.nodes = {"Paid", "Refunded in full"}, .edges = {{"Paid", "Refunded in full"}}};
    c.shapes = {{"Refunded in full", "circle"}};
    cases.push_back(c);
  }
  {
    Case c{.name = "mermaid-nodes-named-again", .mermaid = true};
    c.source =
        "graph TD\n  A([Start]) --> B{Ok?}\n  X[Other] --> A\n  B --> D[(Store)]\n  D --> E[/Read input/]\n"
        "  E --> H{{Prepare}}\n  H --> B\n  B --> X\n  A --> E\n";
    c.want = {.nodes = {"Start", "Ok?", "Other", "Store", "Read input", "Prepare"},
              .edges = {{"Start", "Ok?"}, {"Other", "Start"}, {"Ok?", "Store"}, {"Store", "Read input"},
                        {"Read input", "Prepare"}, {"Prepare", "Ok?"}, {"Ok?", "Other"}, {"Start", "Read input"}}};
    c.shapes = {{"Start", "rounded_rectangle"}, {"Ok?", "diamond"}, {"Store", "cylinder"},
                {"Read input", "parallelogram"}, {"Prepare", "hexagon"}, {"Other", "rectangle"}};
    cases.push_back(c);
  }
  {
    Case c{.name = "d2-styled-release-train"};
    c.source =
        "build: Build {style: {fill: \"#e3f2fd\"; stroke: \"#1565c0\"}}\n"
        "qa: QA\nqa.style: {fill: \"#fff8e1\"; font-color: \"#4e342e\"; stroke-width: 3}\n"
        "stage: Staging\nprod: Production {shape: hexagon}\n"
        "build -> qa: nightly { style.stroke: \"#1565c0\"; style.stroke-width: 3 }\n"
        "qa -> stage: {\n  style: {stroke-dash: 4}\n  target-arrowhead: {shape: diamond}\n}\n"
        "stage -> prod: approved {\n  source-arrowhead: {shape: circle}\n  style.stroke: \"#2e7d32\"\n}\n"
        "prod -> build: hotfix\n";
    c.want = {.nodes = {"Build", "QA", "Staging", "Production"},
              .edges = {{"Build", "QA"}, {"QA", "Staging"}, {"Staging", "Production"}, {"Production", "Build"}},
              .edge_labels = {"nightly", "approved", "hotfix"}};
    c.never_drawn = {"#e3f2fd", "#1565c0", "#fff8e1", "#2e7d32", "stroke", "arrowhead"};
    c.shapes = {{"Production", "hexagon"}};
    cases.push_back(c);
  }
  {
    Case c{.name = "er-tables"};
    c.source =
        "users: Users {\n  shape: sql_table\n  id: int {constraint: primary_key}\n  email: varchar(255) {constraint: unique}\n"
        "  name: string\n}\n"
        "orders: Orders {\n  shape: sql_table\n  id: int {constraint: primary_key}\n  user_id: int {constraint: foreign_key}\n"
        "  total: decimal\n}\n"
        "items: Order items {\n  shape: sql_table\n  order_id: int {constraint: foreign_key}\n"
        "  product_id: int {constraint: foreign_key}\n  quantity: int\n}\n"
        "products: Products {\n  shape: sql_table\n  id: int {constraint: primary_key}\n  title: string\n}\n"
        "orders.user_id -> users.id\nitems.order_id -> orders.id\nitems.product_id -> products.id\n";
    c.want = {.nodes = {"Users", "Orders", "Order items", "Products"},
              .edges = {{"Orders", "Users"}, {"Order items", "Orders"}, {"Order items", "Products"}}};
    c.rows = {"id", "int", "PK", "email", "varchar(255)", "UNQ", "user_id", "FK", "total", "decimal", "order_id",
              "product_id", "quantity", "title", "string"};
    c.never_drawn = {"primary_key", "foreign_key", "constraint"};
    cases.push_back(c);
  }
  {
    Case c{.name = "classes-with-members"};
    c.source =
        "animal: Animal {\n  shape: class\n  +name: string\n  -age: int\n  \\#id\n  speak(): void\n}\n"
        "dog: Dog {\n  shape: class\n  +breed: string\n  fetch(ball Ball): bool\n}\n"
        "owner: Owner {\n  shape: class\n  +pets: \"[]Animal\"\n}\n"
        "dog -> animal: extends\nowner -> dog: walks\n";
    c.want = {.nodes = {"Animal", "Dog", "Owner"},
              .edges = {{"Dog", "Animal"}, {"Owner", "Dog"}},
              .edge_labels = {"extends", "walks"}};
    c.rows = {"+name", "string", "-age", "int", "#id", "+speak()", "void", "+breed", "+fetch(ball Ball)", "bool", "+pets", "[]Animal"};
    cases.push_back(c);
  }
  {
    Case c{.name = "markdown-and-code"};
    c.source =
        "notes: |md\n  # Release\n  Some **bold** words\n  - one item\n|\n"
        "greet: |go\n  // greet\n  func greet(name string) string { return \"hello, \" + name }\n|\n"
        "box: |js console.log(\"in a box\")|\nbox.shape: rectangle\n"
        "notes -> greet -> box\n";
    c.want = {.nodes = {"Release\nSome bold words\n\u2022 one item",
                        "// greet\nfunc greet(name string) string { return \"hello, \" + name }",
                        "console.log(\"in a box\")"},
              .edges = {{"Release\nSome bold words\n\u2022 one item", "// greet\nfunc greet(name string) string { return \"hello, \" + name }"},
                        {"// greet\nfunc greet(name string) string { return \"hello, \" + name }", "console.log(\"in a box\")"}}};
    c.never_drawn = {"# Release", "**"};
    c.shapes = {{"console.log(\"in a box\")", "rectangle"}};
    cases.push_back(c);
  }
  return cases;
}

// The shape drawn for the label `label`: the kind of the elements written before its text.
std::string shape_drawn(const std::vector<drawn::Element>& all, const std::string& label) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    const drawn::Element& e = all[i];
    const bool text = e.attr("class") == "shape-text" || (e.name == "text" && e.attributes.contains("font-family"));
    if (!text || e.text != label) continue;
    std::vector<const drawn::Element*> before;
    for (std::size_t k = i; k-- > 0;) {
      const drawn::Element& b = all[k];
      if (b.name == "text" || b.name == "tspan" || b.attr("class") == "edge" || b.attr("class") == "container") break;
      if (b.name == "rect" || b.name == "circle" || b.name == "ellipse" || b.name == "polygon" || b.name == "path") {
        before.insert(before.begin(), &b);
      }
    }
    if (before.empty()) return "(none)";
    const drawn::Element& first = *before.front();
    if (first.name == "circle") return "circle";
    if (first.name == "ellipse") return "oval";
    if (first.name == "rect") return first.attr("rx") == "0" ? "rectangle" : "rounded_rectangle";
    if (first.name == "path" && before.size() > 1 && before[1]->name == "ellipse") return "cylinder";
    if (first.name == "polygon") {
      const std::vector<double> v = drawn::numbers_in(first.attr("points"));
      if (v.size() == 12) return "hexagon";
      if (v.size() == 8) return std::abs(v[3] - v[1]) > 1e-6 ? "diamond" : "parallelogram";
    }
    return first.name;
  }
  return "(not drawn)";
}

struct Faults {
  std::size_t styling_text = 0;  // a drawn text holding a styling line or value
  std::size_t shapes_lost = 0;   // a shape given, another drawn
  std::size_t rows_out = 0;      // a row or code line not inside its box, or not drawn
  std::size_t not_turned = 0;    // a group's direction not followed
  std::vector<std::string> notes;
  std::size_t total() const { return styling_text + shapes_lost + rows_out + not_turned; }
};

Faults check_front(std::string_view svg, const Case& c, const drawn::Drawing& drawing, bool sketch = false) {
  Faults f;
  const auto note = [&](std::string text) {
    if (f.notes.size() < 12) f.notes.push_back(std::move(text));
  };
  const std::vector<drawn::Element> all = drawn::elements_of(svg);
  std::vector<std::string> never = kStylingWords;
  never.insert(never.end(), c.never_drawn.begin(), c.never_drawn.end());
  for (const drawn::Element& e : all) {
    if (e.name != "text") continue;
    for (const std::string& word : never) {
      if (e.text.find(word) == std::string::npos) continue;
      ++f.styling_text;
      note("drawn text holds \"" + word + "\": " + e.text);
    }
  }
  for (const auto& [label, shape] : sketch ? std::vector<std::pair<std::string, std::string>>{} : c.shapes) {
    const std::string seen = shape_drawn(all, label);
    if (seen == shape) continue;
    ++f.shapes_lost;
    note(label + " drawn as " + seen + ", given " + shape);
  }
  // Rows inside the box of a table or class, clear of its header band, and wide enough for them.
  const orvex_diagrams_ir::BuiltinFontMeasurer measure;
  std::multiset<std::string> rows_seen;
  for (const drawn::Element& e : all) {
    if (e.attr("class") != "row-text") continue;
    rows_seen.insert(e.text);
    const double x = e.number("x"), y = e.number("y");
    const double width = measure.measure_text(e.text, false, orvex_diagrams_ir::kRowFontSize).first;
    const double left = e.attr("text-anchor") == "end" ? x - width : x;
    bool inside = false;
    for (const drawn::DrawnNode& n : drawing.nodes) {
      const drawn::Box& b = n.box;
      inside = inside || (left >= b.left - 0.5 && left + width <= b.right + 0.5 && y >= b.top + orvex_diagrams_ir::kHeaderBand &&
                          y <= b.bottom);
    }
    if (!inside) {
      ++f.rows_out;
      note("row outside its box: " + e.text);
    }
  }
  for (const std::string& row : c.rows) {
    if (rows_seen.contains(row)) continue;
    ++f.rows_out;
    note("row not drawn: " + row);
  }
  // A group turned across the drawing's direction lays its nodes out across it.
  for (const auto& [first, second] : c.left_of) {
    const drawn::DrawnNode* a = nullptr;
    const drawn::DrawnNode* b = nullptr;
    for (const drawn::DrawnNode& n : drawing.nodes) {
      if (n.label == first) a = &n;
      if (n.label == second) b = &n;
    }
    if (a && b && a->box.right <= b->box.left && a->box.bottom > b->box.top && b->box.bottom > a->box.top) continue;
    ++f.not_turned;
    note(first + " not left of " + second);
  }
  // Code lines, in the monospace face, inside their box.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const drawn::Element& e = all[i];
    if (e.name != "text" || !e.attributes.contains("font-family") || e.attr("class") == "row-text") continue;
    const double size = std::strtod(e.attr("font-size").c_str(), nullptr);
    const double right = e.number("x") + static_cast<double>(e.text.size()) * orvex_diagrams_ir::kCodeAdvance * size;
    bool inside = false;
    for (const drawn::DrawnNode& n : drawing.nodes) inside = inside || (n.box.holds({e.number("x"), e.number("y")}) && right <= n.box.right + 0.5);
    if (!inside) {
      ++f.rows_out;
      note("code line past its box: " + e.text);
    }
  }
  return f;
}

TEST(DrawingPropertiesFront, DiagramsAsPeopleWriteThemAreDrawnAsMeant) {
  for (const Case& c : corpus()) {
    const std::vector<std::uint8_t> layouts = c.with_containers ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{2, 0};
    for (const std::uint8_t layout : layouts) {
      for (const bool sketch : {false, true}) {
        SCOPED_TRACE(c.name + " (layout " + std::to_string(layout) + (sketch ? ", hand-drawn)" : ")"));
        const auto svg = rendered(c, layout, sketch);
        ASSERT_TRUE(svg.has_value()) << svg.error();
        const drawn::Drawing drawing = drawn::read_drawing(*svg);
        const drawn::Findings found = drawn::check(drawing, c.want);
        std::string notes;
        for (const std::string& n : found.notes) notes += "\n  " + n;
        // Each label by its own edge and every route off the boxes and titles it does not join, as well.
        EXPECT_EQ(found.counts.total() + found.counts.placement(), 0u) << found.counts.text() << notes << "\n" << c.source;
        const Faults front = check_front(*svg, c, drawing, sketch);
        notes.clear();
        for (const std::string& n : front.notes) notes += "\n  " + n;
        EXPECT_EQ(front.total(), 0u) << "styling texts " << front.styling_text << ", shapes lost " << front.shapes_lost
                                     << ", rows out " << front.rows_out << ", not turned " << front.not_turned << notes << "\n" << c.source;
      }
    }
  }
}

// Every Mermaid input of the corpus means what Mermaid draws of it: its nodes, groups, edges and
// shapes (all of them drawn by one launch of Mermaid).
TEST(DrawingPropertiesFront, MermaidInputsMeanWhatMermaidDraws) {
  orvex_diagrams_import::mermaid_drawn::expect_mermaid_cases_drawn(corpus());
}

// An edge's own style is what a reader sees: the picture rsvg-convert draws of a styled edge
// (D2's style block, Mermaid's linkStyle) shows the stroke it was given, over the stylesheet's.
TEST(DrawingPropertiesFront, StyledEdgesAreDrawnInTheirColour) {
  struct Styled {
    std::string source;
    bool mermaid;
  } const styled[] = {
      {"a: A\nb: B\na -> b: {style: {stroke: \"#ff0000\"; stroke-width: 4}}\n", false},
      {"a: A\nb: B\na -> b: go {style.stroke: \"#ff0000\"; style.stroke-width: 4}\n", false},
      {"graph TD\nA --> B\nlinkStyle 0 stroke:#ff0000,stroke-width:4px\n", true},
  };
  orvex_testing::TempDir dir;
  for (const Styled& s : styled) {
    SCOPED_TRACE(s.source);
    const auto svg = rendered(Case{.source = s.source, .mermaid = s.mermaid}, 2, false);
    ASSERT_TRUE(svg.has_value()) << svg.error();
    const drawn::Drawing drawing = drawn::read_drawing(*svg);
    ASSERT_EQ(drawing.edges.size(), 1u);
    const drawn::P from = drawing.edges[0].start, to = drawing.edges[0].end;
    const auto file = dir.path() / "edge.svg";
    const auto png = dir.path() / "edge.png";
    orvex_testing::write_file(file, *svg);
    ASSERT_TRUE(orvex_testing::run_capture("rsvg-convert " + orvex_testing::shell_quoted(file.string()) + " -o " +
                                           orvex_testing::shell_quoted(png.string())));
    // Near the start: the arrowhead at the end grows with the stroke's width.
    const std::vector<double> view = drawn::numbers_in(drawn::elements_of(*svg)[0].attr("viewBox"));
    const int x = static_cast<int>(from.x + (to.x - from.x) * 0.15 - view[0]);
    const int y = static_cast<int>(from.y + (to.y - from.y) * 0.15 - view[1]);
    const auto colour = orvex_testing::run_capture("convert " + orvex_testing::shell_quoted(png.string()) + " -crop 1x1+" +
                                                   std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:");
    ASSERT_TRUE(colour);
    EXPECT_NE(colour->find("#FF0000"), std::string::npos) << *colour;
    // The arrowhead in the edge's colour too: inside it, 16 back from its tip and 4 aside, past the
    // stroke (2 either side of its line) and within the head (5.6 there).
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    const double ux = (to.x - from.x) / length, uy = (to.y - from.y) / length;
    const int hx = static_cast<int>(std::lround(to.x - ux * 16 - uy * 4 - view[0]));
    const int hy = static_cast<int>(std::lround(to.y - uy * 16 + ux * 4 - view[1]));
    const auto head = orvex_testing::run_capture("convert " + orvex_testing::shell_quoted(png.string()) + " -crop 1x1+" +
                                                 std::to_string(hx) + "+" + std::to_string(hy) + " -depth 8 txt:");
    ASSERT_TRUE(head);
    EXPECT_NE(head->find("#FF0000"), std::string::npos) << "the arrowhead: " << *head;
  }
}

// The checks see each fault in a drawing made to show it.
TEST(DrawingPropertiesFront, TheChecksSeeEachFault) {
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\">\n  <rect x=\"0\" y=\"0\" width=\"500\" height=\"500\" fill=\"#FFFFFF\"/>\n";
  const std::string faulty =
      head +
      "  <rect x=\"0\" y=\"0\" width=\"100\" height=\"60\" rx=\"0\" fill=\"#fff\" stroke=\"#000\" stroke-width=\"2\"/>\n"
      "  <text x=\"50\" y=\"30\" class=\"shape-text\" style=\"fill: #000\">\n    style db fill:#eef\n  </text>\n"
      "  <rect x=\"0\" y=\"100\" width=\"100\" height=\"92\" rx=\"4\" fill=\"#fff\" stroke=\"#000\" stroke-width=\"2\"/>\n"
      "  <text x=\"50\" y=\"116\" class=\"shape-text\" style=\"fill: #000\">\n    Users\n  </text>\n"
      "  <text x=\"12\" y=\"147\" class=\"row-text\" font-size=\"14px\" text-anchor=\"start\">\n    a_column_name_far_too_long\n  </text>\n"
      "  <text x=\"12\" y=\"300\" class=\"row-text\" font-size=\"14px\" text-anchor=\"start\">\n    id\n  </text>\n"
      "</svg>\n";
  Case c{.name = "faulty"};
  c.shapes = {{"Users", "diamond"}};
  c.rows = {"id", "email"};
  const Faults f = check_front(faulty, c, drawn::read_drawing(faulty));
  EXPECT_EQ(f.styling_text, 2u) << "\"style \" and \"fill:\"";
  EXPECT_EQ(f.shapes_lost, 1u);
  EXPECT_EQ(f.rows_out, 3u) << "a row past the side, a row below the box, a row not drawn";
}

}  // namespace
}  // namespace orvex_diagrams_core
