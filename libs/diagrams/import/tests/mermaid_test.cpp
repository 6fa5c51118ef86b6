#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/import/mermaid_convert.h"
#include "libs/diagrams/import/mermaid_parser.h"
#include "libs/diagrams/ir/compile.h"

namespace orvex_diagrams_import {
namespace {

namespace ast = orvex_diagrams_ast;
using namespace mermaid::parser;

constexpr std::string_view kNotSupported =
    " diagrams are not supported — only flowcharts (graph/flowchart) render in the Markdown viewer";

TEST(MermaidHeader, KindsAndDirections) {
  struct Case {
    std::string_view text;
    std::variant<std::uint8_t, std::string> result;  // the direction, or the error
  } cases[] = {
      {"", "Empty input"},
      // Blank lines, comments and front matter before the header are passed over.
      {"  \nA --> B", "not a Mermaid flowchart — expected a 'graph' or 'flowchart' header, got: A --> B"},
      {"%% a note\ngraph LR\nA", std::uint8_t{1}},
      {"---\ntitle: Flow\n---\ngraph LR\nA", std::uint8_t{1}},
      {"---\ntitle: Flow\ngraph LR", "line 1: the front matter opened with --- is never closed"},
      {"\n%% a note\n---\ntitle: Flow\ngraph LR", "line 3: the front matter opened with --- is never closed"},
      {"stateDiagram-v2\n[*] --> A", "Mermaid state" + std::string(kNotSupported)},
      {"xychart-beta", "Mermaid xy-chart" + std::string(kNotSupported)},
      {"pie title Pets", "Mermaid pie-chart" + std::string(kNotSupported)},
      {"  sequenceDiagram:;", "Mermaid sequence" + std::string(kNotSupported)},
      {"C4Context", "Mermaid C4" + std::string(kNotSupported)},
      {"beta-beta", "not a Mermaid flowchart — expected a 'graph' or 'flowchart' header, got: beta-beta"},
      // Mermaid knows the header only as written: a direction in capitals, or none.
      {"graph", std::uint8_t{0}},
      {"Graph  TD  ", "not a Mermaid flowchart — expected a 'graph' or 'flowchart' header, got: Graph  TD"},
      {"graph LR", std::uint8_t{1}},
      {"flowchart RL\r\nA", std::uint8_t{2}},
      {"flowchart BT", std::uint8_t{3}},
      {"flowchart >", std::uint8_t{1}},
      {"graph TB", std::uint8_t{0}},
      {"flowchart XY", "line 1, column 10: the header names no direction Mermaid knows (TB, TD, BT, LR or RL, in capitals)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto chart = parse_mermaid(c.text);
    if (const auto* error = std::get_if<std::string>(&c.result)) {
      ASSERT_FALSE(chart.has_value());
      EXPECT_EQ(chart.error(), *error);
    } else {
      ASSERT_TRUE(chart.has_value()) << chart.error();
      EXPECT_EQ(chart->direction, std::get<std::uint8_t>(c.result));
    }
  }
}

MermaidStmt n(std::string id, std::optional<std::string> label = {}, std::uint8_t shape = 0,
              std::optional<std::string> class_name = {}) {
  return MermaidStmt{NodeStmt{std::move(id), std::move(label), shape, std::move(class_name)}};
}
using Properties = std::vector<std::pair<std::string, std::string>>;
// An edge of one of six kinds (0 arrow, 1 open line, 2 dotted arrow, 3 thick arrow, 4 invisible
// link, 5 arrows at both ends), its ends marked with `mark` (0 arrowheads, 1 circles, 2 crosses).
MermaidStmt e(std::string from, std::string to, std::optional<std::string> label = {}, std::uint8_t kind = 0,
              std::uint8_t mark = 0, std::optional<std::uint8_t> stroke = {}) {
  static constexpr std::uint8_t kStrokes[] = {0, 0, 1, 2, 3, 0};
  return MermaidStmt{EdgeStmt{.from = std::move(from), .to = std::move(to), .label = std::move(label),
                              .mark = mark, .stroke = stroke.value_or(kStrokes[kind]), .start_head = kind == 5,
                              .end_head = kind != 1 && kind != 4}};
}

// The edge statement spanning `length` ranks.
MermaidStmt spanning(MermaidStmt edge, std::uint8_t length) {
  std::get<EdgeStmt>(edge.value).length = length;
  return edge;
}

std::vector<MermaidStmt> body(std::string_view lines) {
  const auto chart = parse_mermaid("graph TD\n" + std::string(lines));
  EXPECT_TRUE(chart.has_value());
  return chart ? chart->statements : std::vector<MermaidStmt>{};
}

TEST(MermaidBody, Lines) {
  struct Case {
    std::string_view lines;
    std::vector<MermaidStmt> statements;
  } cases[] = {
      {"A --> B", {e("A", "B"), n("B")}},
      {"A -- yes --> B", {e("A", "B", "yes"), n("B")}},
      {"A -. maybe .-> B", {e("A", "B", "maybe", 2), n("B")}},
      {"A == big ==> B", {e("A", "B", "big", 3), n("B")}},
      {"A -- no --- B", {e("A", "B", "no", 1), n("B")}},
      {"A --yes--> B", {e("A", "B", "yes"), n("B")}},
      {"A -->| yes | B", {e("A", "B", "yes"), n("B")}},
      {"A[Start] --> B{Is it?}", {n("A", "Start"), e("A", "B"), n("B", "Is it?", 7)}},
      {"my-node --> B", {e("my-node", "B"), n("B")}},
      {"A --- B ~~~ C <--> D", {e("A", "B", {}, 1), e("B", "C", {}, 4), e("C", "D", {}, 5), n("D")}},
      {"A ==> B -.-> C <==> D <-.-> E ---- F", {e("A", "B", {}, 3), e("B", "C", {}, 2), e("C", "D", {}, 5, 0, 2),
                                                 e("D", "E", {}, 5, 0, 1), spanning(e("E", "F", {}, 1), 2), n("F")}},
      {"A(\"x --> y\") --> B", {n("A", "x --> y", 1), e("A", "B"), n("B")}},
      {"A([r]) --> B[(db)] --> C((c)) --> D{{h}}",
       {n("A", "r", 2), e("A", "B"), n("B", "db", 4), e("B", "C"), n("C", "c", 5), e("C", "D"), n("D", "h", 8)}},
      {"A[[s]] --- B>f] --- C[/p/] --- D[\\q\\]", {n("A", "s", 3), e("A", "B", {}, 1), n("B", "f", 6), e("B", "C", {}, 1),
                                                   n("C", "p", 9), e("C", "D", {}, 1), n("D", "q", 10)}},
      {"A[/t\\] --> B[\\u/] --> C(((z)))", {n("A", "t", 11), e("A", "B"), n("B", "u", 12), e("B", "C"), n("C", "z", 13)}},
      {"%% a comment\n\n   \nA", {n("A")}},
      // The lines that style, link or turn the chart are never nodes.
      {"style A fill:#f9f", {MermaidStmt{StyleStmt{"A", {{"fill", "#f9f"}}}}}},
      {"style db fill:#eef,stroke:#336,stroke-width:4px;", {MermaidStmt{StyleStmt{"db", {{"fill", "#eef"}, {"stroke", "#336"}, {"stroke-width", "4px"}}}}}},
      {"style A fill:#fff,stroke-dasharray: 5 5", {MermaidStmt{StyleStmt{"A", {{"fill", "#fff"}, {"stroke-dasharray", "5 5"}}}}}},
      {"A --> B\nlinkStyle 0 interpolate basis stroke:#f00,stroke-width:2px",
       {e("A", "B"), n("B"), MermaidStmt{LinkStyleStmt{{0}, false, {{"stroke", "#f00"}, {"stroke-width", "2px"}}}}}},
      {"linkStyle default stroke:blue", {MermaidStmt{LinkStyleStmt{{}, true, {{"stroke", "blue"}}}}}},
      {"classDef danger fill:#fdd", {MermaidStmt{ClassDefStmt{"danger", {{"fill", "#fdd"}}}}}},
      {"classDef a,b stroke:#000", {MermaidStmt{ClassDefStmt{"a", {{"stroke", "#000"}}}}, MermaidStmt{ClassDefStmt{"b", {{"stroke", "#000"}}}}}},
      {"class a,b danger", {MermaidStmt{ClassStmt{{"a", "b"}, "danger"}}}},
      {"click a href \"https://example.org\" \"Open it\"", {MermaidStmt{ClickStmt{"a", "https://example.org", "Open it", false}}}},
      {"click a \"https://example.org\"", {MermaidStmt{ClickStmt{"a", "https://example.org", std::nullopt, false}}}},
      {"click a callback \"Tip\"", {MermaidStmt{ClickStmt{"a", std::nullopt, "Tip", true}}}},
      {"direction LR", {}},
      {"id[Label]:::cls", {n("id", "Label", 0, "cls")}},
      {"A:::hot --> B{b}:::cold", {n("A", {}, 0, "hot"), e("A", "B"), n("B", "b", 7, "cold")}},
      // Words that only begin like those lines are nodes as before.
      {"styles --> classy", {e("styles", "classy"), n("classy")}},
      {"classDefs", {n("classDefs")}},
      // Labels as Mermaid shows them: line breaks, quotes, entities.
      {"A[\"one<br/>two<br>three<BR />four\"] -->|\"yes\"| B", {n("A", "one\ntwo\nthree\nfour"), e("A", "B", "yes"), n("B")}},
      {"A -- \"no<br>way\" --> B", {e("A", "B", "no\nway"), n("B")}},
      {"A[Say #quot;hi#quot; to #35;1 #9829; #x41;]", {n("A", "Say \"hi\" to #1 \u2665 #x41;")}},
      {"A[C# and #unknown; #;]", {n("A", "C# and #unknown; #;")}},
      {"A[a <br> b] --> B(<b>x</b>)", {n("A", "a \n b"), e("A", "B"), n("B", "<b>x</b>", 1)}},
      // "&" joins nodes: every node of one side links to every node of the other.
      {"A & B --> C", {e("A", "C"), e("B", "C"), n("C")}},
      {"E[e] & F --> H & I", {n("E", "e"), e("E", "H"), e("E", "I"), e("F", "H"), e("F", "I"), n("H"), n("I")}},
      {"A & B", {n("A"), n("B")}},
      {"A[x & y] --> B", {n("A", "x & y"), e("A", "B"), n("B")}},
      // Every link kind: circle and cross ends, at one end or both, any length, a label in the
      // middle of each.
      {"C --o D", {e("C", "D", {}, 0, 1), n("D")}},
      {"C --x E", {e("C", "E", {}, 0, 2), n("E")}},
      {"A o--o B x--x C <--> D", {e("A", "B", {}, 5, 1), e("B", "C", {}, 5, 2), e("C", "D", {}, 5), n("D")}},
      {"A -.- B === C ---> D ==x E", {e("A", "B", {}, 1, 0, 1), e("B", "C", {}, 1, 0, 2), spanning(e("C", "D"), 2), e("D", "E", {}, 3, 2), n("E")}},
      {"A -- text --o B", {e("A", "B", "text", 0, 1), n("B")}},
      {"B -- No ----> E", {spanning(e("B", "E", "No"), 3), n("E")}},
      // Each mark beyond the shortest link's makes it a rank longer, up to eight.
      {"A ---> B", {spanning(e("A", "B"), 2), n("B")}},
      {"A -. x ..-> B == y ===> C", {spanning(e("A", "B", "x", 2), 2), spanning(e("B", "C", "y", 3), 2), n("C")}},
      {"A ----- B", {spanning(e("A", "B", {}, 1), 3), n("B")}},
      {"A -..-> B -...- C", {spanning(e("A", "B", {}, 2), 2), spanning(e("B", "C", {}, 1, 0, 1), 3), n("C")}},
      {"A ===> B ~~~~ C", {spanning(e("A", "B", {}, 3), 2), spanning(e("B", "C", {}, 4), 2), n("C")}},
      {"A --------> B", {spanning(e("A", "B"), 7), n("B")}},
      {"A ---------> B", {spanning(e("A", "B"), 8), n("B")}},
      {"A -------------------> B", {spanning(e("A", "B"), 8), n("B")}},
      {"A == go ==x B", {e("A", "B", "go", 3, 2), n("B")}},
      // A mark right after a link's line is the link's, as Mermaid reads it, blank or none after it.
      {"A---oB", {spanning(e("A", "B", {}, 0, 1), 2), n("B")}},
      {"A -. text .-o B", {e("A", "B", "text", 0, 1, 1), n("B")}},
      {"A--xB", {e("A", "B", {}, 0, 2), n("B")}},
      // A node named "o" or "x" is a node, not a mark.
      {"A --- o --> x", {e("A", "o", {}, 1), e("o", "x"), n("x")}},
      // "direction" names a node unless a direction follows it.
      {"direction --> b[Next]", {e("direction", "b"), n("b", "Next")}},
      // ";" ends a statement; "#quot;" is a character.
      {"A-.->B;", {e("A", "B", {}, 2), n("B")}},
      {"A --> B; B --> C[say #quot;hi#quot;]", {e("A", "B"), n("B"), e("B", "C"), n("C", "say \"hi\"")}},
      // A ";" inside a bracket, a quote or an edge label between bars is a character of it.
      {"A -->|x; y| B; C", {e("A", "B", "x; y"), n("B"), n("C")}},
      {"A[\"p; q\"] --> B(r; s); C", {n("A", "p; q"), e("A", "B"), n("B", "r; s", 1), n("C")}},
      // An edge's own name is no part of the node before it.
      {"A e1@--> B", {e("A", "B"), n("B")}},
      {"A e1@--> B\ne1@{ animate: true }", {e("A", "B"), n("B")}},
  };
  for (const Case& c : cases) EXPECT_EQ(body(c.lines), c.statements) << c.lines;

  // What Mermaid refuses (the differential tests hold each beside Mermaid's own answer).
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"A [x]", "line 2, column 3: \"[\" cannot stand here: the statement's end (a line end or \";\") should"},
      {"style A fill:rgb(1, 2, 3)", "line 2, column 17: \"(\" cannot stand here: the statement's end (a line end or \";\") should"},
      {"A --> B\nlinkStyle 9 stroke:red", "line 3, column 11: linkStyle names edge 9, and the flowchart has 1 edges before it"},
      {"style --> b", "line 2, column 6: the link --> cannot stand here: a blank after style should"},
      {"class[Class] --> b", "line 2, column 6: \"[\" cannot stand here: a blank after class should"},
      {"end", "line 2, column 1: the keyword end cannot stand here: a node (no subgraph is open for it to end) should"},
      {"c -->|yes| end", "line 2, column 12: the keyword end cannot stand here: a node should"},
      {"c[Three] d", "line 2, column 10: \"d\" cannot stand here: the statement's end (a line end or \";\") should"},
  };
  for (const auto& [lines, error] : refused) {
    const auto chart = parse_mermaid("graph TD\n" + std::string(lines));
    ASSERT_FALSE(chart) << lines;
    EXPECT_EQ(chart.error(), error) << lines;
  }

  // The "@{ … }" form: its shape by name and its label.
  const auto named = body("A@{ shape: cyl, label: \"Orders, paid\" } --> B@{ shape: stadium }");
  ASSERT_EQ(named.size(), 3u);
  const auto& a = std::get<NodeStmt>(named[0].value);
  EXPECT_EQ(a.id, "A");
  EXPECT_EQ(a.label, "Orders, paid");
  EXPECT_EQ(a.shape, 4);
  EXPECT_EQ(std::get<EdgeStmt>(named[1].value).to, "B");
  EXPECT_EQ(std::get<NodeStmt>(named[2].value).shape, 2);
  // Each name by its table, whatever its case and spacing; a name not in it is not drawn.
  const std::pair<std::string_view, std::uint8_t> names[] = {
      {"rect", 0},           {"trap-t", 12},         {"trapezoid-top", 12}, {"Trapezoid-Bottom", 11},
      {" stadium ", 2},      {"bow-rect", 15},       {"text", 16},          {"notch-rect", 0},
      {"", kUnknownShape},   {"trapezoid-", kUnknownShape},
  };
  for (const auto& [name, shape] : names) EXPECT_EQ(shape_named(name), shape) << name;
  // A shape Mermaid has but the diagram has not is drawn as the nearest one (and said so, once
  // converted); a name Mermaid has not is refused, as Mermaid refuses it.
  const auto card = parse_mermaid("graph TD\nA@{ shape: notch-rect, label: \"Card\" }");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(std::get<NodeStmt>(card->statements[0].value).shape_name, "notch-rect");
  EXPECT_FALSE(shape_drawn_as_named("notch-rect"));
  EXPECT_TRUE(shape_drawn_as_named("cyl"));
  EXPECT_EQ(parse_mermaid("graph TD\nA@{ shape: notch }"),
            std::unexpected(std::string("line 2, column 2: node A names the shape notch, which Mermaid has not")));
  EXPECT_EQ(parse_mermaid("graph TD\n  A@{ icon: \"fa:user\", label: \"User\" }"),
            std::unexpected(std::string("line 2, column 4: icon nodes (A) are not drawn here")));
  // A label in quotes may run over lines.
  const auto lines = body("A[\"`one\n  two`\"] --> B");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::get<NodeStmt>(lines[0].value).label, "`one\n  two`");
}

TEST(MermaidBody, LongLines) {
  // A line of thousands of labelled links reads in one pass, and so does a run of dashes.
  std::string line = "graph TD\n";
  for (int i = 0; i < 4000; ++i) line += "A" + std::to_string(i) + " -- l --> ";
  line += "Z";
  const auto chart = parse_mermaid(line);
  ASSERT_TRUE(chart) << chart.error();
  EXPECT_EQ(std::ranges::count_if(chart->statements, [](const MermaidStmt& s) { return std::holds_alternative<EdgeStmt>(s.value); }), 4000);
  EXPECT_FALSE(parse_mermaid("graph TD\n" + std::string(65536, '-')));
}

TEST(MermaidSubgraphs, NestingAndUnclosed) {
  const auto chart = parse_mermaid("graph TD\nsubgraph s [\"Title\"]\nA --> B\nsubgraph t\nC\nend\nend\n");
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->statements.size(), 1u);
  const auto& s = std::get<SubgraphStmt>(chart->statements[0].value);
  EXPECT_EQ(s.id, "s");
  EXPECT_EQ(s.title, "Title");
  ASSERT_EQ(s.statements.size(), 3u);
  EXPECT_EQ(std::get<SubgraphStmt>(s.statements[2].value).statements, std::vector<MermaidStmt>{n("C")});
  EXPECT_EQ(parse_mermaid("graph TD\nsubgraph s [\"Title\"]\nA --> B\nsubgraph t\nC\nend\nend\n  subgraph u\nD\n"),
            std::unexpected(std::string("line 8, column 3: subgraph u is never closed with end")));

  // A direction line turns its subgraph; at the top level, the chart.
  const auto turned = parse_mermaid("graph TD\nsubgraph s\ndirection LR\nA\nend\nsubgraph t\nB\nend\ndirection RL");
  ASSERT_TRUE(turned);
  EXPECT_EQ(std::get<SubgraphStmt>(turned->statements[0].value).direction, 1);
  EXPECT_EQ(std::get<SubgraphStmt>(turned->statements[0].value).statements, std::vector<MermaidStmt>{n("A")});
  EXPECT_FALSE(std::get<SubgraphStmt>(turned->statements[1].value).direction);
  EXPECT_EQ(turned->direction, 2);
  const auto titled = parse_mermaid("graph TD\nsubgraph s [\"Build<br/>and test\"]\nA\nend");
  EXPECT_EQ(std::get<SubgraphStmt>(titled->statements[0].value).title, "Build\nand test");

  std::string deep = "graph TD\n";
  for (int i = 0; i < 64; ++i) deep += "subgraph s" + std::to_string(i) + "\n";
  deep += "A\n";
  for (int i = 0; i < 64; ++i) deep += "end\n";
  EXPECT_TRUE(parse_mermaid(deep).has_value());
  deep.insert(std::string("graph TD\n").size(), "subgraph top\n");
  EXPECT_EQ(parse_mermaid(deep), std::unexpected(std::string("subgraphs are nested more than 64 deep")));

  // Node groups multiply edges: past the bound the chart is refused, not grown without end.
  std::string group;
  for (int i = 0; i < 128; ++i) group += (i > 0 ? " & n" : "n") + std::to_string(i);
  EXPECT_TRUE(parse_mermaid("graph TD\n" + group + " --> " + group));
  EXPECT_EQ(parse_mermaid("graph TD\n" + group + " --> " + group + "\n" + group + " --> x & y"),
            std::unexpected(std::string("node groups link more than 16384 pairs of nodes")));
}

TEST(MermaidConvert, DocumentAndReport) {
  auto imported = import_mermaid("graph TD\nA --> B");
  ASSERT_TRUE(imported);
  auto& [file, report] = *imported;
  ASSERT_EQ(file.nodes.size(), 3u);
  const auto& c = std::get<ast::Connection>(file.nodes[0].value);
  EXPECT_EQ(c.src, ast::Key::simple("A"));
  EXPECT_EQ(c.dst, ast::Key::simple("B"));
  EXPECT_EQ(c.arrow, ast::ArrowKind::Forward);
  const auto& b = std::get<ast::Node::Shape>(file.nodes[1].value);
  EXPECT_EQ(b.shape, ast::ShapeKind::Rectangle);
  EXPECT_FALSE(b.label);
  // A, named only in the link, is the plain box Mermaid draws too, not the document's default.
  const auto& a = std::get<ast::Node::Shape>(file.nodes[2].value);
  EXPECT_EQ(a.key, ast::Key::simple("A"));
  EXPECT_EQ(a.shape, ast::ShapeKind::Rectangle);
  // Mermaid's names are case-sensitive: "a" and "A" stay two nodes.
  const auto cased = import_mermaid("graph TD\na --> A\nA --> b");
  ASSERT_TRUE(cased);
  EXPECT_EQ(orvex_diagrams_ir::compile_with_max_width(cased->first, {}, true, 200).value().nodes.size(), 3u);
  for (const std::string_view text : {"graph TD\nA --> B --> C", "graph TD\nA & B --> C\nsubgraph s\nD --> E\nend", "graph TD\nA --> B\nA"}) {
    const auto chart = import_mermaid(text);
    ASSERT_TRUE(chart) << text;
    const auto graph = orvex_diagrams_ir::compile_with_max_width(chart->first, {}, true, 200).value();
    for (const auto& container : graph.containers) EXPECT_NE(graph.nodes[container.node].shape, ast::ShapeKind(ast::ShapeKind::Rectangle)) << text;
    for (const auto& node : graph.nodes) {
      if (std::ranges::any_of(graph.containers, [&](const auto& c) { return c.node == node.index; })) continue;
      EXPECT_EQ(node.shape, ast::ShapeKind(ast::ShapeKind::Rectangle)) << text << ": " << node.label;
    }
  }
  EXPECT_EQ(report, (ConversionReport{.approximations = {}, .dropped = {}, .notes = {}, .source_nodes = 1,
                                      .source_edges = 1, .source_subgraphs = 0, .output_nodes = 2, .output_edges = 1,
                                      .output_containers = 0}));

  // The direction carried over; edge kinds as styles; a subgraph as a container.
  auto lr = import_mermaid("graph LR\nsubgraph s [S]\nA -.-> B\nend\nC ==> D ~~~ E ----- F <--> G\nH[[x]] --> I>y] --> J[/z\\]");
  ASSERT_TRUE(lr);
  const auto& nodes = lr->first.nodes;
  ASSERT_GE(nodes.size(), 3u);
  const auto& vars = std::get<ast::Node::Vars>(nodes[0].value);
  EXPECT_EQ(vars.vars.at("d2-direction"), (ast::Value{ast::Value::Text{"right"}}));
  const auto& s = std::get<ast::Node::Container>(nodes[1].value);
  EXPECT_EQ(s.key, ast::Key::simple("s"));
  EXPECT_EQ(s.label, (ast::Label{ast::Label::Text{"S"}}));
  ASSERT_EQ(s.children.size(), 2u);
  EXPECT_EQ(std::get<ast::Connection>(s.children[0].value).style.entries.at("stroke-dash"),
            (ast::StyleValue{ast::StyleValue::Number{3}}));
  std::vector<const ast::Connection*> edges;
  for (const auto& node : nodes) {
    if (const auto* edge = std::get_if<ast::Connection>(&node.value)) edges.push_back(edge);
  }
  ASSERT_EQ(edges.size(), 6u);
  EXPECT_EQ(edges[0]->style.entries.at("stroke-width"), (ast::StyleValue{ast::StyleValue::Number{3}}));
  EXPECT_EQ(edges[1]->style.entries.at("opacity"), (ast::StyleValue{ast::StyleValue::Number{0}}));
  EXPECT_EQ(edges[2]->arrow, ast::ArrowKind::None);
  EXPECT_EQ(edges[2]->length, 3u) << "a link drawn out spans more ranks";
  EXPECT_EQ(edges[0]->length, 1u);
  EXPECT_EQ(edges[3]->arrow, ast::ArrowKind::Both);
  EXPECT_EQ(lr->second.approximations,
            (std::vector<Approximation>{{"subroutine", "rectangle", "the diagram has no subroutine shape"},
                                        {"asymmetric", "rectangle", "the diagram has no asymmetric shape"},
                                        {"trapezoid", "parallelogram", "the diagram has no trapezoid"}}));
  EXPECT_EQ(lr->second.source_subgraphs, 1u);
  EXPECT_EQ(lr->second.output_containers, 1u);
  EXPECT_EQ(lr->second.source_edges, lr->second.output_edges);

  // Names are the flowchart's: an edge between nodes of two groups is written where both lie,
  // naming each by its group.
  auto across = import_mermaid("graph TD\nsubgraph s1\nA-->B\nend\nsubgraph s2\nB-->C\nend\nC-->D");
  ASSERT_TRUE(across);
  ASSERT_EQ(across->first.nodes.size(), 6u) << "with the box of A, named only in its link";
  EXPECT_EQ(std::get<ast::Node::Shape>(across->first.nodes[5].value).key, (ast::Key{{"s1", "A"}}));
  const auto& s2 = std::get<ast::Node::Container>(across->first.nodes[1].value);
  EXPECT_EQ(s2.children.size(), 1u) << "C alone: B lies in s1";
  const auto& moved = std::get<ast::Connection>(across->first.nodes[2].value);
  EXPECT_EQ(moved.src, (ast::Key{{"s1", "B"}}));
  EXPECT_EQ(moved.dst, (ast::Key{{"s2", "C"}}));
  const auto& out = std::get<ast::Connection>(across->first.nodes[3].value);
  EXPECT_EQ(out.src, (ast::Key{{"s2", "C"}}));
  EXPECT_EQ(out.dst, ast::Key::simple("D"));
  EXPECT_EQ(across->second.output_edges, 3u);

  auto td = import_mermaid("flowchart TD\nA");
  ASSERT_TRUE(td);
  EXPECT_FALSE(std::holds_alternative<ast::Node::Vars>(td->first.nodes[0].value));

  // A subgraph never closed is refused at the line that opens it, not drawn empty.
  auto unclosed = import_mermaid("graph TD\nX\nsubgraph open [O]\nA --> B\n");
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().display(), "Mermaid parse error: line 3, column 1: subgraph open is never closed with end");

  auto pie = import_mermaid("pie\n\"a\": 1");
  ASSERT_FALSE(pie);
  EXPECT_EQ(pie.error().display(), "Mermaid parse error: Mermaid pie-chart" + std::string(kNotSupported));
}

// Marks, shapes and labels as the document carries them: a circle or cross at the ends the link
// marks, the stadium's ends round, a Markdown string as Markdown, icons left out and reported.
TEST(MermaidConvert, MarksShapesAndLabels) {
  const auto imported = import_mermaid(
      "graph LR\nA --o B\nB x--x C\nC --> D([Stadium])\nE[\"`The **cat**`\"] -- \"`a **b**`\" --> F[fa:fa-car Car]\n"
      "G@{ shape: bow-rect, label: \"Store\" }\nH@{ shape: text, label: \"Note\" }\nsubgraph S [\"`**Two**`\"]\n  J\nend");
  ASSERT_TRUE(imported) << imported.error().display();
  std::vector<const ast::Connection*> edges;
  std::map<std::string, const ast::Node::Shape*> shapes;
  for (const ast::Node& node : imported->first.nodes) {
    if (const auto* c = std::get_if<ast::Connection>(&node.value)) edges.push_back(c);
    if (const auto* s = std::get_if<ast::Node::Shape>(&node.value)) shapes[s->key.full_path()] = s;
  }
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_EQ(edges[0]->target_arrowhead, (ast::ArrowheadStyle{"circle"}));
  EXPECT_FALSE(edges[0]->source_arrowhead);
  EXPECT_EQ(edges[1]->arrow, ast::ArrowKind::Both);
  EXPECT_EQ(edges[1]->source_arrowhead, (ast::ArrowheadStyle{"cross"}));
  EXPECT_EQ(edges[1]->target_arrowhead, (ast::ArrowheadStyle{"cross"}));
  EXPECT_FALSE(edges[2]->target_arrowhead) << "a plain arrowhead";
  EXPECT_EQ(edges[3]->label, (ast::Label{ast::Label::Markdown{"a **b**"}}));
  EXPECT_EQ(shapes.at("D")->shape, ast::ShapeKind(ast::ShapeKind::RoundedRectangle));
  EXPECT_TRUE(shapes.at("D")->style.entries.contains("border-radius")) << "a stadium";
  EXPECT_EQ(shapes.at("E")->label, (ast::Label{ast::Label::Markdown{"The **cat**"}}));
  const auto subgraph = std::ranges::find_if(imported->first.nodes, [](const ast::Node& n) {
    return std::holds_alternative<ast::Node::Container>(n.value);
  });
  ASSERT_NE(subgraph, imported->first.nodes.end());
  EXPECT_EQ(std::get<ast::Node::Container>(subgraph->value).label, (ast::Label{ast::Label::Markdown{"**Two**"}}));
  EXPECT_EQ(shapes.at("F")->label, (ast::Label{ast::Label::Text{"Car"}}));
  EXPECT_EQ(shapes.at("G")->shape, ast::ShapeKind(ast::ShapeKind::StoredData));
  EXPECT_EQ(shapes.at("H")->shape, ast::ShapeKind(ast::ShapeKind::Text));
  EXPECT_EQ(imported->second.dropped, (std::vector<DroppedConstruct>{{"icon fa:fa-car of F", "icons are not drawn"}}));
  EXPECT_TRUE(imported->second.approximations.empty());
  // The front matter's title is not drawn, and said so; its other settings are the renderer's.
  for (const auto& [text, dropped] : std::vector<std::pair<std::string, std::vector<DroppedConstruct>>>{
           {"---\ntitle: Release flow\n---\nflowchart LR\n  a", {{"title Release flow", "the diagram has no title"}}},
           {"---\nconfig:\n  htmlLabels: false\n---\nflowchart LR\n  a", {}},
           {"flowchart LR\n  title:x", {}},
       }) {
    const auto titled = import_mermaid(text);
    ASSERT_TRUE(titled) << text;
    EXPECT_EQ(titled->second.dropped, dropped) << text;
  }
  // A subgraph keeps its own direction unless one of its nodes links to a node outside it; then
  // it takes its parent's, as Mermaid draws it. Links to the subgraph itself, and between its
  // own nested subgraphs, leave it its direction.
  struct Turned {
    std::string source;
    std::optional<std::uint8_t> direction;  // of the container labelled "s"
  };
  for (const Turned& t : std::vector<Turned>{
           {"graph LR\nsubgraph s\ndirection TB\na --> b\nend\nout --> s", 0},
           {"graph LR\nsubgraph s\ndirection TB\na --> b\nend\nout --> a", std::nullopt},
           {"graph LR\nsubgraph s\ndirection TB\na --> b\nend\nb --> out", std::nullopt},
           {"graph LR\nsubgraph s\ndirection BT\nsubgraph x\na\nend\nsubgraph y\nb\nend\nx --> y\na --> b\nend\nout --> s", 3},
           {"graph LR\nsubgraph t\nsubgraph s\ndirection TB\na\nend\nc --> a\nend", std::nullopt},
       }) {
    const auto chart = import_mermaid(t.source);
    ASSERT_TRUE(chart) << t.source;
    const auto graph = orvex_diagrams_ir::compile_with_max_width(chart->first, {}, true, 200).value();
    const auto s = std::ranges::find_if(graph.containers, [](const auto& c) { return c.label == "s"; });
    ASSERT_NE(s, graph.containers.end()) << t.source;
    EXPECT_EQ(s->direction, t.direction) << t.source;
  }
  // A double circle is drawn as one circle, and said so.
  const auto doubled = import_mermaid("graph TD\nA(((Stop)))\nB@{ shape: dbl-circ, label: \"End\" }");
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->second.approximations,
            (std::vector<Approximation>{{"double circle", "circle", "the diagram has no double circle"},
                                        {"double circle", "circle", "the diagram has no double circle"}}));
  // The parallelogram leans right: one leaning left is drawn as it, and said so; one leaning right is no approximation.
  const auto leaning = import_mermaid("graph TD\nA[/right/]\nB[\\left\\]\nC@{ shape: lean-l, label: \"l\" }\nD@{ shape: lean-r }");
  ASSERT_TRUE(leaning);
  EXPECT_EQ(leaning->second.approximations,
            (std::vector<Approximation>{{"left-leaning parallelogram", "parallelogram", "the diagram's parallelogram leans right"},
                                        {"left-leaning parallelogram", "parallelogram", "the diagram's parallelogram leans right"}}));
}

// One policy for every shape the diagram has not: the nearest shape is drawn and the report names
// the one asked for, whether brackets or an "@{ shape: … }" name ask it; a shape the diagram has
// is drawn as it, unreported. A theme the diagram has by name is taken; another, and the curve of
// links, are reported as not drawn.
TEST(MermaidConvert, NearestShapesAndSettingsReported) {
  const auto shapes = import_mermaid("graph TD\nA[[s]]\nB>f]\nC@{ shape: notch-rect }\nD@{ shape: cloud }\nE@{ shape: fr-circ }\nF(-e-)");
  ASSERT_TRUE(shapes) << shapes.error().display();
  EXPECT_EQ(shapes->second.approximations,
            (std::vector<Approximation>{{"subroutine", "rectangle", "the diagram has no subroutine shape"},
                                        {"asymmetric", "rectangle", "the diagram has no asymmetric shape"},
                                        {"notch-rect", "rectangle", "the diagram has no notch-rect shape"},
                                        {"fr-circ", "circle", "the diagram has no fr-circ shape"}}));
  std::map<std::string, ast::ShapeKind> kinds;
  for (const auto& node : shapes->first.nodes) {
    if (const auto* shape = std::get_if<ast::Node::Shape>(&node.value); shape && shape->shape) kinds.emplace(shape->key.full_path(), *shape->shape);
  }
  EXPECT_EQ(kinds.at("C"), ast::ShapeKind(ast::ShapeKind::Rectangle));
  EXPECT_EQ(kinds.at("D"), ast::ShapeKind(ast::ShapeKind::Cloud));
  EXPECT_EQ(kinds.at("F"), ast::ShapeKind(ast::ShapeKind::Oval));

  const auto theme_of = [](const ast::D2File& file) -> std::optional<double> {
    for (const auto& node : file.nodes) {
      if (const auto* vars = std::get_if<ast::Node::Vars>(&node.value); vars && vars->vars.contains("d2-theme")) {
        return std::get<ast::Value::Number>(vars->vars.at("d2-theme").value).value;
      }
    }
    return std::nullopt;
  };
  struct Case {
    std::string text;
    std::optional<double> theme;
    std::vector<DroppedConstruct> dropped;
  } const cases[] = {
      {"%%{init: {\"theme\": \"forest\"}}%%\ngraph TD\nA", {}, {{"theme forest", "the diagram is drawn in its own themes"}}},
      {"%%{init: {'theme': 'default'}}%%\ngraph TD\nA", {}, {}},
      {"---\nconfig:\n  theme: Earth Tones\n  flowchart:\n    curve: basis\n---\ngraph TD\nA", 400,
       {{"curve basis", "links are drawn with the diagram's own curves"}}},
      {"---\nconfig:\n  theme: dark\n---\ngraph TD\nA", {}, {{"theme dark", "the diagram is drawn in its own themes"}}},
      {"graph TD\nA --> B\nlinkStyle 0 interpolate stepBefore stroke:red", {},
       {{"curve stepBefore", "links are drawn with the diagram's own curves"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto imported = import_mermaid(c.text);
    ASSERT_TRUE(imported) << imported.error().display();
    EXPECT_EQ(theme_of(imported->first), c.theme);
    EXPECT_EQ(imported->second.dropped, c.dropped);
  }
  // The theme taken is the one drawn.
  const auto earth = import_mermaid("---\nconfig:\n  theme: earth tones\n---\ngraph TD\nA");
  ASSERT_TRUE(earth);
  EXPECT_EQ(orvex_diagrams_ir::compile_with_max_width(earth->first, {}, true, 200).value().theme, 400u);
}

// What the styling lines mean once compiled: the style, class and ":::" lines give their nodes
// fill, stroke, stroke width and text colour (a node's own style over its class's, the "default"
// class for the nodes given none), "linkStyle" an edge's stroke, "click" a link and tooltip; what
// the diagram cannot show is reported as dropped, and none of the lines is a node.
TEST(MermaidConvert, StylingLinesStyleTheGraph) {
  const auto imported = import_mermaid(
      "graph TD\n"
      "A[Build] --> B[Test]\nB --> C[Ship]:::hot\nC --> D[Done]\nE[Extra] --> D\n"
      "classDef hot fill:#fdd,stroke:#900,stroke-width:3px,color:#300,font-size:20px\n"
      "classDef default fill:#eee\n"
      "classDef calm fill:#dfd\n"
      "class A,D calm\n"
      "style D fill:#ccf,stroke-dasharray:5 5,font-family:serif\n"
      "style A color:white,font-weight:bold\n"
      "linkStyle 1 stroke:#f00,stroke-width:4px,fill:none,color:blue\n"
      "linkStyle default stroke:#999\n"
      "click B href \"https://example.org/test\" \"The tests\"\n"
      "click C callback\n"
      "subgraph s\ndirection LR\nX\nend\nstyle s fill:#eef");
  ASSERT_TRUE(imported);
  const auto graph = orvex_diagrams_ir::compile_with_max_width(imported->first, {}, true, 200).value();
  std::map<std::string, const orvex_diagrams_ir::GraphNode*> by_label;
  for (const auto& node : graph.nodes) by_label[node.label] = &node;
  for (const auto& [label, node] : by_label) {
    for (const std::string_view word : {"style", "class", "click", "link", "direction", ":::", "fill"}) {
      EXPECT_FALSE(label.find(word) != std::string::npos) << "a line became the node " << label;
    }
  }
  ASSERT_EQ(graph.nodes.size(), 7u) << "A B C D E, the subgraph and X";
  struct Want {
    std::string label;
    std::optional<std::string> fill, stroke, font_color;
    std::optional<double> stroke_width, stroke_dash;
    std::optional<bool> bold;
  } const wants[] = {
      {"Build", "#dfd", {}, "white", {}, {}, true},
      {"Test", "#eee", {}, {}, {}, {}, {}},
      {"Ship", "#fdd", "#900", "#300", 3, {}, {}},
      {"Done", "#ccf", {}, {}, {}, 5, {}},
      {"Extra", "#eee", {}, {}, {}, {}, {}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.label);
    ASSERT_TRUE(by_label.contains(w.label));
    const auto& style = by_label.at(w.label)->style;
    EXPECT_EQ(style.fill, w.fill);
    EXPECT_EQ(style.stroke, w.stroke);
    EXPECT_EQ(style.font_color, w.font_color);
    EXPECT_EQ(style.stroke_width, w.stroke_width);
    EXPECT_EQ(style.stroke_dash, w.stroke_dash);
    EXPECT_EQ(style.bold, w.bold);
    EXPECT_FALSE(style.font_size) << "a class passes no font size";
  }
  EXPECT_EQ(by_label.at("Test")->link, "https://example.org/test");
  EXPECT_EQ(by_label.at("Test")->tooltip, "The tests");
  ASSERT_EQ(graph.edges.size(), 4u);
  EXPECT_EQ(graph.edges[0].style.stroke, "#999");
  EXPECT_EQ(graph.edges[1].style.stroke, "#f00");
  EXPECT_EQ(graph.edges[1].style.stroke_width, 4);
  ASSERT_EQ(graph.containers.size(), 1u);
  EXPECT_EQ(graph.containers[0].direction, 1);
  EXPECT_EQ(graph.containers[0].style.fill, "#eef") << "a subgraph's style fills its box";
  std::set<std::string> dropped;
  for (const auto& d : imported->second.dropped) dropped.insert(d.construct);
  EXPECT_EQ(dropped, (std::set<std::string>{"classDef hot font-size:20px", "style D font-family:serif", "linkStyle 1 color:blue",
                                            "click C callback"}));
  EXPECT_EQ(imported->second.source_edges, 4u);
}

// A node named again keeps its shape and label when named bare; named with brackets it takes
// the new ones, as Mermaid draws it.
TEST(MermaidConvert, ANodeNamedAgainKeepsItsShape) {
  struct Case {
    std::string lines;
    std::string label;
    ast::ShapeKind shape;
  } const cases[] = {
      {"A([Start]) --> B{Ok?}\nX[Other] --> A", "Start", ast::ShapeKind::RoundedRectangle},
      {"A([Start]) --> B{Ok?}\nX[Other] --> A", "Ok?", ast::ShapeKind::Diamond},
      {"A[(Store)]\nA --> B\nC --> A", "Store", ast::ShapeKind::Cylinder},
      {"subgraph s\nA[/In/]\nend\nB --> A", "In", ast::ShapeKind::Parallelogram},
      {"A{x}\nA[y]", "y", ast::ShapeKind::Rectangle},
      {"A --> B\nB{{Prepare}}", "Prepare", ast::ShapeKind::Hexagon},
      {"A --> B", "B", ast::ShapeKind::Rectangle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const auto imported = import_mermaid("graph TD\n" + c.lines);
    ASSERT_TRUE(imported);
    const auto graph = orvex_diagrams_ir::compile_with_max_width(imported->first, {}, true, 200).value();
    std::size_t found = 0;
    for (const auto& node : graph.nodes) {
      if (node.label != c.label) continue;
      ++found;
      EXPECT_EQ(node.shape, c.shape);
    }
    EXPECT_EQ(found, 1u);
  }
}

}  // namespace
}  // namespace orvex_diagrams_import
