// The compiled graph: styles read from the document's values, and documents compiled as the
// reader reads them (identities, labels and sizes, shapes, classes, globs, blocks, variables).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/ir/measure.h"
#include "libs/diagrams/parser/parser.h"

namespace orvex_diagrams_ir {
namespace {

namespace ast = orvex_diagrams_ast;

DiagramGraph compiled(std::string_view source, CompileSettings settings = {}) {
  const auto parsed = orvex_diagrams_parser::parser::parse(source);
  EXPECT_TRUE(parsed.errors.empty()) << source;
  return compile_with_max_width(parsed.file, settings, true, 200).value();
}

ast::StyleValue number(double v) { return {ast::StyleValue::Number{v}}; }
ast::StyleValue text(std::string v) { return {ast::StyleValue::Text{std::move(v)}}; }

TEST(DiagramGraph, StylesAreReadByTheKindOfTheirValues) {
  ast::StyleMap map;
  map.set("fill", number(3));
  map.set("bold", text("yes"));
  map.set("italic", text("true"));
  map.set("opacity", text("0.5"));
  map.set("stroke-width", {ast::StyleValue::Color{"#fff"}});
  map.set("shadow", {ast::StyleValue::Bool{false}});
  map.set("unknown", text("x"));
  const ResolvedStyle style = ResolvedStyle::from_style_map(map);
  EXPECT_EQ(style.fill, "3");
  EXPECT_EQ(style.bold, std::nullopt);
  EXPECT_EQ(style.italic, true);
  EXPECT_EQ(style.opacity, 0.5);
  EXPECT_EQ(style.stroke_width, std::nullopt);
  EXPECT_EQ(style.shadow, false);

  ResolvedStyle earlier;
  earlier.fill = "red";
  earlier.stroke = "blue";
  ResolvedStyle later;
  later.fill = "green";
  earlier.merge_from(later);
  EXPECT_EQ(earlier.fill, "green");
  EXPECT_EQ(earlier.stroke, "blue");

  for (const auto& [value, written] : std::vector<std::pair<double, std::string>>{
           {1e21, "1000000000000000000000"}, {0.5, "0.5"}, {3.0, "3"},
           {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {-std::numeric_limits<double>::infinity(), "-inf"}}) {
    EXPECT_EQ(style_to_string(number(value)), written);
  }
  EXPECT_EQ(style_to_string({ast::StyleValue::Bool{true}}), "true");
  EXPECT_EQ(saturating_u32(3.9), 3u);
  EXPECT_EQ(saturating_u32(-1), 0u);
  EXPECT_EQ(saturating_u32(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_u32(1e30), 4294967295u);
}

TEST(DiagramCompiler, ShapesAreMadeOnFirstMentionAndLaterStatementsMergeIntoThem) {
  // A connection, then a's label: two nodes, a sized for its label; a third mention adds none.
  const DiagramGraph first = compiled("a -> b\na: Hello\na");
  ASSERT_EQ(first.nodes.size(), 2u);
  EXPECT_EQ(first.nodes[0].label, "Hello");
  EXPECT_NEAR(first.nodes[0].width, 16 * (0.736 + 0.564 + 0.24 + 0.24 + 0.584) + 48, 1e-9) << "H, e, l, l, o";
  EXPECT_EQ(first.nodes[1].width, 60) << "the minimum";
  EXPECT_NEAR(first.nodes[1].height, 16 * 1.22 + 32, 1e-9);
  ASSERT_EQ(first.edges.size(), 1u);
  EXPECT_EQ(first.edges[0].from, 0u);
  EXPECT_EQ(first.edges[0].to, 1u);

  // Inside a's block, b -> c makes a.b and a.c, a's children, and the edge a's; at the top level
  // a.b names the same node.
  const DiagramGraph inside = compiled("a: {\n  b -> c\n}\na.b: B");
  ASSERT_EQ(inside.nodes.size(), 3u);
  EXPECT_EQ(inside.nodes[1].label, "B");
  EXPECT_EQ(inside.nodes[1].parent, 0u);
  ASSERT_EQ(inside.containers.size(), 1u);
  EXPECT_EQ(inside.containers[0].children, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(inside.containers[0].edges, (std::vector<std::size_t>{0}));
  EXPECT_EQ(inside.containers[0].label, "a");

  // A circle, then a new label: the size of the label alone.
  const DiagramGraph circle = compiled("a.shape: circle\na: Hello");
  const DiagramGraph plain = compiled("a: Hello");
  EXPECT_EQ(circle.nodes[0].shape, ast::ShapeKind(ast::ShapeKind::Circle));
  EXPECT_EQ(circle.nodes[0].width, plain.nodes[0].width);
  const DiagramGraph scaled = compiled("a: Hello\na.shape: diamond");
  EXPECT_NEAR(scaled.nodes[0].width, plain.nodes[0].width * 1.6, 1e-9);
  EXPECT_NEAR(scaled.nodes[0].height, plain.nodes[0].height * 1.5, 1e-9);
  // A circle's box is a square its label's diagonal fits across, with a margin; set twice, the same;
  // given by a class, the same as given directly.
  for (const std::string_view source : {"a: Refunded\na.shape: circle", "a: one two three four five six\na.shape: circle",
                                        "a: Refunded\na.shape: circle\na.shape: circle",
                                        "classes: { round: { shape: circle } }\na: Refunded\na.class: round",
                                        "classes: { round: { shape: circle; style.fill: red } }\na.class: round\na: one two three four five six"}) {
    const DiagramGraph graph = compiled(source);
    const GraphNode& round = graph.nodes[0];
    const auto [tw, th] = orvex_diagrams_ir::BuiltinFontMeasurer().measure_text(round.label, false, 16);
    EXPECT_EQ(round.width, round.height) << source;
    EXPECT_GE(round.width, std::hypot(tw, th) + 24) << source;
    EXPECT_EQ(round.width, std::max(tw + 48, std::hypot(tw, th) + 24)) << source;
    EXPECT_EQ(round.shape, ast::ShapeKind(ast::ShapeKind::Circle)) << source;
  }
  // Another shape a class gives keeps the box of the label.
  const DiagramGraph hexagon = compiled("classes: { six: { shape: hexagon } }\na: Hello\na.class: six");
  EXPECT_EQ(hexagon.nodes[0].shape, ast::ShapeKind(ast::ShapeKind::Hexagon));
  EXPECT_EQ(hexagon.nodes[0].width, plain.nodes[0].width);
  EXPECT_EQ(hexagon.nodes[0].height, plain.nodes[0].height);

  // A long label wraps at 152.
  const DiagramGraph wrapped = compiled("a: one two three four five six seven");
  EXPECT_TRUE(wrapped.nodes[0].label.contains('\n')) << wrapped.nodes[0].label;
  EXPECT_LE(wrapped.nodes[0].width, 200);
}

TEST(DiagramCompiler, ClassesGlobsBlocksAndVariables) {
  const DiagramGraph classed = compiled(
      "classes: { big: { style.fill: red; style.font-size: 20; style.stroke: black; shape: circle } }\n"
      "a.class: big\na.style.fill: blue\nb.shape: diamond\nb.class: big\nc.class: nothing");
  EXPECT_EQ(classed.nodes[0].style.fill, "blue") << "a node's own value wins";
  EXPECT_EQ(classed.nodes[0].style.stroke, "black");
  EXPECT_EQ(classed.nodes[0].style.font_size, std::nullopt) << "not one of the six fields";
  EXPECT_EQ(classed.nodes[0].shape, ast::ShapeKind(ast::ShapeKind::Circle));
  EXPECT_EQ(classed.nodes[1].shape, ast::ShapeKind(ast::ShapeKind::Diamond)) << "its own shape stays";
  EXPECT_EQ(classed.nodes[2].style.fill, std::nullopt);

  const DiagramGraph globbed = compiled("a.style.opacity: 0.5\nb\n*.style.opacity: 1\n*.style.bold: true\n*.shape: oval");
  for (const GraphNode& node : globbed.nodes) {
    EXPECT_EQ(node.style.opacity, 1);
    EXPECT_EQ(node.style.bold, true);
    EXPECT_EQ(node.shape, ast::ShapeKind(ast::ShapeKind::Oval));
  }

  const DiagramGraph sequence = compiled("s: {\n  shape: sequence_diagram\n  a -> b\n}");
  ASSERT_EQ(sequence.containers.size(), 1u);
  EXPECT_TRUE(sequence.containers[0].sequence);
  EXPECT_EQ(sequence.nodes[0].shape, ast::ShapeKind(ast::ShapeKind::SequenceDiagram));

  const DiagramGraph relabelled = compiled("a: Hello\na: { b }\nempty: {}\nnote: { # only this\n}");
  EXPECT_EQ(relabelled.nodes[0].label, "Hello");
  ASSERT_EQ(relabelled.containers.size(), 1u) << "blocks that hold nothing are no containers";
  EXPECT_EQ(relabelled.containers[0].label, "Hello") << "the label given before the block";
  // A label given after the block replaces the block's.
  const DiagramGraph later = compiled("x: A {\n  y\n}\nx: B");
  EXPECT_EQ(later.nodes[0].label, "B");
  EXPECT_EQ(later.containers.at(0).label, "B");
  const DiagramGraph twice = compiled("a: { b }\na: { c }\nx -> a.b");
  ASSERT_EQ(twice.containers.size(), 1u) << "the second block adds to the first's record";
  EXPECT_EQ(twice.containers[0].children, (std::vector<std::size_t>{1, 2}));
  EXPECT_TRUE(twice.containers[0].edges.empty()) << "a top-level edge is no container's";

  // "_" stands for the container that holds the enclosing one: inside a top-level block, the top
  // level; two deep, the outer block; "_._" one further up.
  const DiagramGraph parent = compiled("a: { _.x }");
  ASSERT_EQ(parent.nodes.size(), 2u);
  EXPECT_EQ(parent.nodes[1].label, "x");
  EXPECT_EQ(parent.nodes[1].parent, std::nullopt);
  const DiagramGraph inner = compiled("a: { b: { _.x; _._.y } }");
  ASSERT_EQ(inner.nodes.size(), 4u);
  EXPECT_EQ(inner.nodes[2].parent, 0u) << "a.x";
  EXPECT_EQ(inner.nodes[3].parent, std::nullopt) << "y";

  struct Vars {
    std::string vars;
    double pad;
    std::uint32_t theme;
    std::uint8_t direction;
    bool sketch;
  };
  const Vars settings[] = {
      {"d2-theme: 3.9", 20, 3, 0, false},      {"d2-theme: -1", 20, 0, 0, false},
      {"d2-direction: right", 20, 0, 1, false}, {"d2-direction: sideways", 20, 0, 0, false},
      {"d2-direction: \"up\"", 20, 0, 0, false}, {"d2-sketch: true", 20, 0, 0, true},
      {"d2-sketch: yes", 20, 0, 0, false},     {"d2-pad: 0", 0, 0, 0, false},
      {"d2-pad: 50", 50, 0, 0, false},         {"d2-pad: \"30\"", 20, 0, 0, false},
      {"d2-pad: nan", 20, 0, 0, false},        {"d2-pad: inf", 20, 0, 0, false},
      {"d2-pad: -30", 20, 0, 0, false},        {"d2-pad: 1e308", 20, 0, 0, false},
  };
  for (const Vars& v : settings) {
    const DiagramGraph graph = compiled("vars: {\n  " + v.vars + "\n}", CompileSettings{.pad = 20});
    EXPECT_EQ(graph.pad, v.pad) << v.vars;
    EXPECT_EQ(graph.theme, v.theme) << v.vars;
    EXPECT_EQ(graph.direction, v.direction) << v.vars;
    EXPECT_EQ(graph.sketch, v.sketch) << v.vars;
  }
  EXPECT_EQ(compiled("vars: { d2-pad: 5 }\nvars: { d2-theme: 2 }").pad, 5) << "later variables override key by key";
}

// The graph as it is drawn: the top-level nodes, each container with the nodes its record lists
// in braces (a node listed twice shows twice), shapes other than the default in parentheses, then
// the edges by label; a direction other than down first.
std::string drawn(const DiagramGraph& graph) {
  std::string out;
  if (graph.direction != 0) out += std::string(std::array{"", "[right] ", "[left] ", "[up] "}[graph.direction]);
  std::function<void(std::size_t, std::size_t)> node = [&](std::size_t n, std::size_t depth) {
    const GraphNode& g = graph.nodes[n];
    out += g.label;
    if (g.shape != ast::ShapeKind(ast::ShapeKind::RoundedRectangle)) out += "(" + std::string(g.shape.text()) + ")";
    for (const ContainerInfo& c : graph.containers) {
      if (c.node != n || depth > graph.nodes.size()) continue;
      out += "[" + c.label + "]{";
      for (std::size_t i = 0; i < c.children.size(); ++i) {
        if (i > 0) out += " ";
        node(c.children[i], depth + 1);
      }
      out += "}";
      break;
    }
  };
  bool first = true;
  for (const GraphNode& g : graph.nodes) {
    if (g.parent) continue;
    if (!first) out += " ";
    first = false;
    node(g.index, 0);
  }
  for (const GraphEdge& e : graph.edges) out += "; " + graph.nodes[e.from].label + "->" + graph.nodes[e.to].label;
  return out;
}

// Each form compiled as the language means it.
TEST(DiagramCompiler, FormsCompileAsTheyMean) {
  struct Case {
    std::string source;
    std::string drawn;
  };
  const Case cases[] = {
      // A node belongs to the one block that declares it, whichever blocks refer to it.
      {"r: {\n  w: {\n    a\n  }\n  lb -> w.a\n}", "r[r]{w[w]{a} lb}; lb->a"},
      {"cloud: {\n  region: {\n    web: {\n      s1\n      s2\n    }\n  }\n  lb -> region.web.s1\n"
       "  lb -> region.web.s2\n}\nusers -> cloud.region.web.s1",
       "cloud[cloud]{region[region]{web[web]{s1 s2}} lb} users; lb->s1; lb->s2; users->s1"},
      {"a: { b }\nx -> a.b", "a[a]{b} x; x->b"},
      // A dotted key lies in the containers its path names.
      {"x.y.z: Deep", "x[x]{y[y]{Deep}}"},
      {"x: Outer\nx.y -> x.z", "Outer[Outer]{y z}; y->z"},
      {"a -> b.c\nb: { d }", "a b[b]{c d}; a->c"},
      // A block holding only a shape line is a shape node with the block's label.
      {"b: Is input valid? {shape: diamond}", "Is input valid?(diamond)"},
      // The block form of a shape: its shape and label, no container, its edges.
      {"x: {shape: circle; label: Hello}\nx -> y\nz -> x", "Hello(circle) y z; Hello->y; z->Hello"},
      {"x: {\n  label: Title\n  a\n}", "Title[Title]{a}"},
      // "direction" at the top level is the drawing's direction, not a node.
      {"direction: right\na -> b", "[right] a b; a->b"},
      // A label written as a quoted string shows without its quotes.
      {"c: \"hello world\"", "hello world"},
      // A code label keeps its lines as written, never wrapped.
      {"x: |go\n  a := 1\n  fmt.Println(\"a very long line of code that would be wrapped\") // done\n|",
       "a := 1\nfmt.Println(\"a very long line of code that would be wrapped\") // done(code)"},
      // "direction" inside a block turns the block's contents; it is no node.
      {"s: {\n  direction: right\n  a -> b\n}", "s[s]{a b}; a->b"},
      {"direction: right\ns: {\n  direction: down\n  a\n}", "[right] s[s]{a}"},
      {"s: {\n  \"direction\": Go\n  a\n}", "s[s]{Go a}"},
      // A style block is the node's style, not a container of its lines.
      {"a: {\n  style: {\n    fill: red\n  }\n}\nb.style: {stroke: blue}", "a b"},
      // A table's columns and a class's members are its rows, not shapes; an edge between
      // columns joins the tables.
      {"u: Users {\n  shape: sql_table\n  id: int {constraint: primary_key}\n  name: string\n}\n"
       "o: {\n  shape: sql_table\n  user_id: int {constraint: foreign_key}\n}\no.user_id -> u.id",
       "Users(sql_table) o(sql_table); o->Users"},
      {"p: Person {\n  shape: class\n  +name: string\n  -age: int\n  #id\n  speak(): void\n}\nq -> p", "Person(class) q; q->Person"},
      // The attribute lines of a shape's block set that shape, as their dotted forms do: no
      // child "svc" or "./icons/web.svg", no container.
      {"classes: { svc: { shape: hexagon } }\ngateway: API gateway {class: svc}\nclient -> gateway",
       "API gateway(hexagon) client; client->API gateway"},
      {"web: Web {icon: ./icons/web.svg; tooltip: Front end; link: https://x.org; near: db}\ndb", "Web db"},
      {"web: Web {\n  icon: ./w.svg\n  a -> b\n}", "Web[Web]{a b}; a->b"},
      // "_" names the container around the enclosing one.
      {"christmas: { presents }\nbirthdays: {\n  presents\n  _.christmas.presents -> presents: regift\n}",
       "christmas[christmas]{presents} birthdays[birthdays]{presents}; presents->presents"},
      // A class's label is the node's unless the node's "label" field gives its own ("z: Zed" is
      // no such field); of a list of classes the later wins, field by field.
      {"classes: { one: { label: 1 }; two: { label: 2; shape: circle } }\nx.class: [one; two]\ny.class: [two; one]\n"
       "z: Zed {class: one}\nw.class: one",
       "2(circle) 1(circle) 1 1"},
      {"classes: { blank: { label: \"\" } }\nmark.class: [blank]", ""},
      // A later block's label replaces the earlier one, the container's as its node's.
      {"store: Store A {\n  mon -> ca\n}\nstore: \"Store B\" {\n  ca.sf\n}",
       "Store B[Store B]{mon ca[ca]{sf}}; mon->ca"},
      {"store: Store A {\n  mon\n}\nstore: {\n  ca\n}", "Store A[Store A]{mon ca}"},
      // A quoted keyword is a name: a column "label", a child "shape", not the block's own.
      {"t: {\n  \"label\": varchar\n  \"shape\": circle\n}", "t[t]{varchar circle}"},
      {"t: {\n  label: T\n  shape: circle\n}", "T(circle)"},
      // Keys name one shape whatever the case of their letters; the first spelling is its name.
      {"Bob -> alice\nbob: Robert\nALICE.shape: circle\nteam: {\n  Dev\n}\nTEAM.dev -> bob", "Robert alice(circle) team[team]{Dev}; Robert->alice; Dev->Robert"},
      {"build server\nBuild SERVER: CI\nBUILD server", "CI"},
      // A variable's value stands where it is named; the node is made once.
  };
  for (const Case& c : cases) EXPECT_EQ(drawn(compiled(c.source)), c.drawn) << c.source;
  // What the block lines set: the class's shape and the node's own fields.
  const DiagramGraph set = compiled("classes: { svc: { style.fill: red } }\ng: G {class: svc; icon: ./i.svg; tooltip: hi; near: x}\nx");
  EXPECT_EQ(set.nodes[0].style.fill, "red");
  EXPECT_EQ(set.nodes[0].icon, "./i.svg");
  EXPECT_EQ(set.nodes[0].tooltip, "hi");
  EXPECT_EQ(set.nodes[0].near, "x");
  const DiagramGraph restyled = compiled("c: {\n  p\n}\nc: {\n  style.fill: red\n}");
  EXPECT_EQ(restyled.containers.at(0).style.fill, "red") << "a later block's style is the container's too";
  const DiagramGraph ordered = compiled("classes: { a: { style.fill: red; style.stroke: blue }; b: { style.fill: green } }\nx.class: [a; b]");
  EXPECT_EQ(ordered.nodes[0].style.fill, "green");
  EXPECT_EQ(ordered.nodes[0].style.stroke, "blue");
  const DiagramGraph columns = compiled("t: {\n  shape: sql_table\n  \"label\": varchar\n  id: int\n}");
  ASSERT_EQ(columns.nodes.size(), 1u);
  EXPECT_EQ(columns.nodes[0].label, "t");
  ASSERT_EQ(columns.nodes[0].rows.size(), 2u);
  EXPECT_EQ(columns.nodes[0].rows[0].name, "label");
  EXPECT_EQ(columns.nodes[0].rows[0].type, "varchar");
  EXPECT_TRUE(set.containers.empty());
  // The dotted and block forms of one attribute give one node.
  EXPECT_EQ(compiled("w: {icon: ./w.svg}").nodes.size(), compiled("w.icon: ./w.svg").nodes.size());

  // A dotted path nests no deeper than blocks may: the rest of it names one node there (the
  // reader refuses such a key; a document made otherwise still compiles).
  ast::Key deep_key;
  for (int i = 0; i < 5000; ++i) deep_key.path.push_back("a");
  deep_key.path.push_back("end");
  ast::D2File deep_file;
  deep_file.nodes.push_back(ast::Node{ast::Node::Shape{deep_key, ast::Label{ast::Label::Text{"End"}}, {}, {}, std::nullopt}});
  const DiagramGraph nested = compile_with_max_width(deep_file, {}, true, 200).value();
  EXPECT_LT(nested.containers.size(), kMaxBlockDepth);
  EXPECT_EQ(nested.nodes.back().label, "End");
  EXPECT_EQ(nested.nodes.size(), nested.containers.size() + 1);

  // The block form's shape scales the box of its label, as a shape line does at the top level.
  const GraphNode block = compiled("b: Is input valid? {shape: diamond}").nodes[0];
  const GraphNode line = compiled("b: Is input valid?\nb.shape: diamond").nodes[0];
  EXPECT_EQ(block.width, line.width);
  EXPECT_EQ(block.height, line.height);
  EXPECT_EQ(compiled("x: {shape: circle; label: Hi}").nodes[0].width, compiled("x: Hi\nx.shape: circle").nodes[0].width);
  // A block's direction is its own; style blocks style their node.
  EXPECT_EQ(compiled("s: {\n  direction: right\n  a -> b\n}").containers.at(0).direction, 1);
  EXPECT_FALSE(compiled("s: {\n  a -> b\n}").containers.at(0).direction);
  const DiagramGraph styled = compiled("a: {\n  style: {\n    fill: red\n  }\n}\nb.style: {stroke: blue; stroke-width: 3}");
  EXPECT_EQ(styled.nodes[0].style.fill, "red");
  EXPECT_EQ(styled.nodes[1].style.stroke, "blue");
  EXPECT_EQ(styled.nodes[1].style.stroke_width, 3);
  // Its style lines style the shape.
  EXPECT_EQ(compiled("x: {\n  shape: circle\n  style.fill: red\n}").nodes[0].style.fill, "red");
}

// Tables and classes hold rows: a column's name, type and constraint, a member's name and type; an
// edge between columns ends on their rows; the box is as wide as its widest row and one row high
// per row under its header band.
TEST(DiagramCompiler, TablesAndClassesHoldRows) {
  const DiagramGraph g = compiled(
      "u: Users {\n  shape: sql_table\n  id: int {constraint: primary_key}\n  email: varchar(255) {constraint: unique}\n"
      "  name\n  style.fill: \"#eef\"\n}\no: Orders {\n  shape: sql_table\n  id: int {constraint: primary_key}\n"
      "  user_id: int {constraint: foreign_key}\n}\no.user_id -> u.id\no -> u\n"
      "p: Person {\n  shape: class\n  speak()\n  +name: string\n  -age: int\n  \\#id\n  # a note\n}");
  ASSERT_EQ(g.nodes.size(), 3u) << "the rows are no nodes";
  EXPECT_TRUE(g.containers.empty()) << "a table is no container";
  const GraphNode& users = g.nodes[0];
  EXPECT_EQ(users.label, "Users");
  EXPECT_EQ(users.rows, (std::vector<TableRow>{{"id", "int", "PK"}, {"email", "varchar(255)", "UNQ"}, {"name", "", ""}}));
  EXPECT_EQ(users.style.fill, "#eef") << "the table's own style line";
  EXPECT_EQ(users.height, kHeaderBand + 3 * kRowHeight);
  const BuiltinFontMeasurer m;
  EXPECT_GE(users.width, kRowInset + m.measure_text("email", false, kRowFontSize).first + kRowGap +
                             m.measure_text("varchar(255)", false, kRowFontSize).first + kRowGap +
                             m.measure_text("UNQ", false, kRowFontSize).first + kRowInset - 1e-9);
  EXPECT_GE(users.type_column, kRowInset + m.measure_text("email", false, kRowFontSize).first);
  const GraphNode& person = g.nodes[2];
  EXPECT_EQ(person.shape, ast::ShapeKind::Class);
  // Fields, then methods; a member is public unless marked, a method without a type returns void,
  // and "# …" is a comment, "\\#" the mark of a protected member.
  EXPECT_EQ(person.rows, (std::vector<TableRow>{{"+name", "string", ""}, {"-age", "int", ""}, {"#id", "", ""}, {"+speak()", "void", ""}}));
  ASSERT_EQ(g.edges.size(), 2u);
  EXPECT_EQ(g.edges[0].from, 1u);
  EXPECT_EQ(g.edges[0].to, 0u);
  EXPECT_EQ(g.edges[0].from_row, 1u) << "Orders.user_id";
  EXPECT_EQ(g.edges[0].to_row, 0u) << "Users.id";
  EXPECT_FALSE(g.edges[1].from_row) << "an edge between the tables themselves ends on their boxes";
  EXPECT_FALSE(g.edges[1].to_row);
  for (std::size_t i = 0; i < g.nodes.size(); ++i) EXPECT_EQ(g.nodes[i].index, i);

  // A column may hold several constraints, written as a list.
  EXPECT_EQ(compiled("t: {\n  shape: sql_table\n  id: int {constraint: [primary_key; foreign_key; check]}\n}").nodes[0].rows,
            (std::vector<TableRow>{{"id", "int", "PK, FK, check"}}));

  // A table whose block holds no columns keeps the box of its label.
  const GraphNode bare = compiled("t: Orders {shape: sql_table}").nodes[0];
  EXPECT_TRUE(bare.rows.empty());
  EXPECT_EQ(bare.height, compiled("t: Orders").nodes[0].height);
  EXPECT_EQ(bare.width, compiled("t: Orders").nodes[0].width);

  // A table inside a container stays its child; a plain container keeps its shapes.
  const DiagramGraph inside = compiled("db: {\n  t: {\n    shape: sql_table\n    id: int\n  }\n  x\n}\nx2 -> db.t.id");
  ASSERT_EQ(inside.containers.size(), 1u);
  EXPECT_EQ(inside.containers[0].children.size(), 2u);
  EXPECT_EQ(inside.nodes[inside.containers[0].children[0]].rows.size(), 1u);
  EXPECT_EQ(inside.edges[0].to, inside.containers[0].children[0]);
  EXPECT_EQ(inside.edges[0].to_row, 0u);
}

// Code is measured in the monospace face and set as written; Markdown as its lines without their
// marks, headings larger.
TEST(DiagramCompiler, CodeAndMarkdownLabels) {
  const std::string line = "fmt.Println(\"// greet\", name, \"and a longer tail\")";
  for (const std::string& source : {"c: |go\n  // greet\n  " + line + "\n|", "c: \"x\"\nc.shape: code\nc: |go\n  // greet\n  " + line + "\n|"}) {
    const GraphNode code = compiled(source).nodes[0];
    EXPECT_EQ(code.shape, ast::ShapeKind::Code) << source;
    EXPECT_TRUE(code.code);
    EXPECT_EQ(code.label, "// greet\n" + line) << "never wrapped";
    const double c = kCodeScale * 16;
    EXPECT_GE(code.width, 2 * kCodeInset + static_cast<double>(line.size()) * kCodeAdvance * c - 1e-9) << source;
    EXPECT_GE(code.height, 2 * kCodeInset + c + kCodeLineHeight * c);
  }
  // A code label on a shape of its own keeps the shape; "shape: code" measures a plain label so.
  const GraphNode boxed = compiled("c: |js f()|\nc.shape: rectangle").nodes[0];
  EXPECT_EQ(boxed.shape, ast::ShapeKind::Rectangle);
  EXPECT_TRUE(boxed.code);
  EXPECT_TRUE(compiled("c: some words here and there and more\nc.shape: code").nodes[0].code);
  EXPECT_EQ(compiled("c: some words here and there and more words still\nc.shape: code").nodes[0].label,
            "some words here and there and more words still");

  const GraphNode md = compiled("m: |md\n  # Notes **now**\n  Some *fixed* bugs\n  - one [link](https://x.org) `x`\n  ## Next\n|").nodes[0];
  EXPECT_EQ(md.label, "Notes now\nSome fixed bugs\n\u2022 one link x\nNext");
  EXPECT_EQ(md.label_levels, (std::vector<std::uint8_t>{1, 0, 0, 2}));
  EXPECT_FALSE(md.code);
  const BuiltinFontMeasurer m;
  // Drawn as a document it holds its widest line with a narrow margin; on a shape, the shape's.
  const double heading = m.measure_text("Notes now", true, heading_size(1, 16)).first;
  EXPECT_EQ(md.shape, ast::ShapeKind::Text);
  EXPECT_GE(md.width, heading + 8 - 1e-9);
  EXPECT_LT(md.width, heading + 48);
  const GraphNode boxed_md = compiled("m: |md\n  # Notes **now**\n|\nm.shape: rectangle").nodes[0];
  EXPECT_GE(boxed_md.width, heading + 48 - 1e-9);
  EXPECT_EQ(compiled("m: |md snake_case and a * b|").nodes[0].label, "snake_case and a * b");
}

// A Markdown label's strong and emphasised stretches are kept as ranges of the label it shows,
// across a bullet, a heading and the lines the wrapping makes; marks inside words stay text.
TEST(DiagramCompiler, MarkdownEmphasisIsKeptAside) {
  using E = TextEmphasis;
  struct Row {
    std::string markdown;
    std::string label;
    std::vector<E> emphasis;
  };
  const std::vector<Row> rows{
      {"This **is** _Markdown_", "This is Markdown", {E{5, 7, true, false}, E{8, 16, false, true}}},
      {"The **cat**\nin the hat", "The cat\nin the hat", {E{4, 7, true, false}}},
      {"- one __two__", "\u2022 one two", {E{8, 11, true, false}}},
      {"**a *b* c**", "a b c", {E{0, 2, true, false}, E{2, 3, true, true}, E{3, 5, true, false}}},
      {"snake_case and a * b", "snake_case and a * b", {}},
      {"**open to the end", "open to the end", {E{0, 15, true, false}}},
      {"plain words only", "plain words only", {}},
      // A code span is a stretch of code, its marks its own.
      {"two `code *x*` here", "two code *x* here", {E{4, 12, false, false, true}}},
  };
  for (const Row& row : rows) {
    const GraphNode n = compiled("m: |md\n" + row.markdown + "\n|").nodes[0];
    EXPECT_EQ(n.label, row.label) << row.markdown;
    EXPECT_EQ(n.label_emphasis, row.emphasis) << row.markdown;
    // A container's title reads alike; an edge's label keeps its marks as written.
    const DiagramGraph edge = compiled("a -> b: |md\n" + row.markdown + "\n|");
    ASSERT_EQ(edge.edges.size(), 1u);
    EXPECT_EQ(edge.edges[0].label, row.markdown);
    EXPECT_TRUE(edge.edges[0].label_emphasis.empty()) << row.markdown;
    const DiagramGraph group = compiled("g: |md\n" + row.markdown + "\n| {\n  a\n}");
    ASSERT_EQ(group.containers.size(), 1u);
    EXPECT_EQ(group.containers[0].label, row.label) << row.markdown;
    EXPECT_EQ(group.containers[0].label_emphasis, row.emphasis) << row.markdown;
  }
  // A heading in a title is bold throughout, its italic stretch italic too; a plain label keeps
  // its marks as written.
  EXPECT_EQ(compiled("g: |md ## Stage|{a}").containers[0].label_emphasis, (std::vector<E>{E{0, 5, true, false}}));
  const DiagramGraph plain = compiled("a -> b: **x**\ng: **y** {a}");
  EXPECT_EQ(plain.edges[0].label, "**x**");
  EXPECT_TRUE(plain.edges[0].label_emphasis.empty());
  EXPECT_EQ(plain.containers[0].label, "**y**");
  EXPECT_TRUE(plain.containers[0].label_emphasis.empty());
  // Wrapped: the stretch follows its words onto the line they land on.
  const std::string words = "one two three four five six seven eight nine ten eleven twelve **thirteen** fourteen";
  const GraphNode wrapped = compiled("m: |md\n" + words + "\n|").nodes[0];
  ASSERT_EQ(wrapped.label_emphasis.size(), 1u);
  const E& e = wrapped.label_emphasis[0];
  EXPECT_EQ(wrapped.label.substr(e.begin, e.end - e.begin), "thirteen") << wrapped.label;
}

// A plain label's box holds it at the node's own font size when that is larger than the default;
// a smaller or default size keeps the default box.
TEST(DiagramCompiler, BoxesHoldTheirOwnFontSize) {
  const BuiltinFontMeasurer m;
  const GraphNode plain = compiled("y: some label").nodes[0];
  struct Row {
    std::string source;
    double size;
    bool grows;
  };
  const std::vector<Row> rows{
      {"y: some label\ny.style.font-size: 55", 55, true},
      {"y: some label {style.font-size: 24}", 24, true},
      {"y: some label\ny.style.font-size: 8", 8, false},
      {"y: some label\ny.style.font-size: 16", 16, false},
      {"y: some label\ny.shape: circle\ny.style.font-size: 40", 40, true},
      // The largest size text is drawn at, and past it, by a node's style and by a glob (in a
      // document made otherwise than by the reader, which holds sizes to the language's range).
      {"node 1000", 1000, true},
      {"node 1001", 1001, false},
      {"node inf", 0, false},
      {"glob 1000", 1000, true},
      {"glob 1001", 1001, false},
  };
  const auto document = [](const std::string& row) {
    auto parsed = orvex_diagrams_parser::parser::parse("y: some label");
    const double size = row.ends_with("inf") ? std::numeric_limits<double>::infinity() : std::stod(row.substr(5));
    if (row.starts_with("node")) {
      ast::Node::Shape styled{ast::Key::simple("y"), std::nullopt, {}, {}, std::nullopt};
      styled.style.set("font-size", number(size));
      parsed.file.nodes.push_back(ast::Node{std::move(styled)});
    } else {
      parsed.file.nodes.push_back(ast::Node{ast::Node::GlobStyle{"*", {"style", "font-size"}, number(size)}});
    }
    return compile_with_max_width(parsed.file, {}, true, 200).value();
  };
  for (const Row& row : rows) {
    const GraphNode n = row.source.starts_with("y:") ? compiled(row.source).nodes[0] : document(row.source).nodes[0];
    const auto [w, h] = m.measure_text("some label", false, row.size);
    if (row.grows) {
      // A circle's box: the label's diagonal with a margin; the others: the label with the margins.
      const bool circle = n.shape == ast::ShapeKind::Circle;
      EXPECT_GE(n.width, (circle ? std::hypot(w, h) + 24 : w + 48) - 1e-9) << row.source;
      EXPECT_GE(n.height, h) << row.source;
      EXPECT_GT(n.width, plain.width) << row.source;
    } else {
      EXPECT_EQ(n.width, plain.width) << row.source;
      EXPECT_EQ(n.height, plain.height) << row.source;
    }
  }
}

// A style line without a key makes no node: inside a block it styles the block's record.
TEST(DiagramCompiler, AStyleLineWithoutAKeyStylesItsBlock) {
  const DiagramGraph inside = compiled("a: {\n  style.fill: red\n  b\n}");
  ASSERT_EQ(inside.nodes.size(), 2u);
  ASSERT_EQ(inside.containers.size(), 1u);
  EXPECT_EQ(inside.containers[0].style.fill, "red");
  EXPECT_EQ(inside.containers[0].children, (std::vector<std::size_t>{1}));
  // At the top level (which the reader refuses: the diagram has no style of its own) it styles
  // nothing and makes no node.
  ast::D2File top;
  ast::StyleMap red;
  red.set("fill", text("red"));
  top.nodes.push_back(ast::Node{ast::Node::Shape{ast::Key{}, std::nullopt, red, {}, std::nullopt}});
  EXPECT_TRUE(compile_with_max_width(top, {}, true, 200).value().nodes.empty());
}

}  // namespace
}  // namespace orvex_diagrams_ir
