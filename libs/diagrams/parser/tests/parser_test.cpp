// The diagram reader over the language's edges: each source read into a document written out as
// text, with its errors and their offsets; the style values; deep nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "libs/diagrams/parser/parser.h"

namespace orvex_diagrams_parser::parser {
namespace {

namespace ast = orvex_diagrams_ast;

std::string number_text(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (std::isnan(value)) return "nan";
  std::string text = std::to_string(value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string written(const ast::StyleValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ast::StyleValue::Color>) return "Color(" + v.text + ")";
        if constexpr (std::is_same_v<V, ast::StyleValue::Number>) return "Number(" + number_text(v.value) + ")";
        if constexpr (std::is_same_v<V, ast::StyleValue::Bool>) return v.value ? "Bool(true)" : "Bool(false)";
        if constexpr (std::is_same_v<V, ast::StyleValue::Text>) return "Text(" + v.text + ")";
      },
      value.value);
}

std::string written(const ast::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ast::Value::Text>) return "Text(" + v.text + ")";
        if constexpr (std::is_same_v<V, ast::Value::Number>) return "Number(" + number_text(v.value) + ")";
        if constexpr (std::is_same_v<V, ast::Value::Bool>) return v.value ? "Bool(true)" : "Bool(false)";
      },
      value.value);
}

std::string written(const ast::Label& label) {
  if (const auto* text = std::get_if<ast::Label::Text>(&label.value)) return " label=Text(" + text->text + ")";
  if (const auto* md = std::get_if<ast::Label::Markdown>(&label.value)) return " label=Markdown(" + md->text + ")";
  const auto& code = std::get<ast::Label::Code>(label.value);
  return " label=Code(" + code.language + ":" + code.content + ")";
}

std::string written(const ast::StyleMap& style) {
  if (style.entries.empty()) return "";
  std::string out = " style{";
  for (const auto& [key, value] : style.entries) out += (out.back() == '{' ? "" : ",") + key + "=" + written(value);
  return out + "}";
}

// The key's segments between brackets, so that blanks and dots inside segments show.
std::string written(const ast::Key& key) {
  if (key.path.empty()) return "()";
  std::string out;
  for (const std::string& segment : key.path) out += "[" + segment + "]";
  return out;
}

std::string written(const ast::Node& node);

std::string written(const std::vector<ast::Node>& nodes) {
  std::string out;
  for (const ast::Node& node : nodes) out += (out.empty() ? "" : "; ") + written(node);
  return out;
}

std::string written(const ast::Node& node) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ast::Node::Shape>) {
          std::string out = "shape " + written(v.key);
          if (v.label) out += written(*v.label);
          out += written(v.style);
          for (const auto& [name, value] : v.attributes) out += " " + name + "=" + written(value);
          if (v.shape) out += " shape=" + std::string(v.shape->text());
          return out;
        } else if constexpr (std::is_same_v<V, ast::Connection>) {
          static const char* const kArrows[] = {"->", "<-", "<->", "--"};
          std::string out = "conn " + written(v.src) + " " + kArrows[static_cast<int>(v.arrow)] + " " + written(v.dst);
          if (v.label) out += written(*v.label);
          if (v.source_arrowhead) out += " src=" + v.source_arrowhead->shape.value_or("");
          if (v.target_arrowhead) out += " dst=" + v.target_arrowhead->shape.value_or("");
          return out + written(v.style);
        } else if constexpr (std::is_same_v<V, ast::Node::Container>) {
          std::string out = "container " + written(v.key);
          if (v.label) out += written(*v.label);
          return out + " {" + written(v.children) + "}";
        } else if constexpr (std::is_same_v<V, ast::Node::Comment>) {
          return "comment (" + v.text + ")";
        } else if constexpr (std::is_same_v<V, ast::Node::Vars>) {
          std::string out = "vars{";
          for (const auto& [name, value] : v.vars) out += (out.back() == '{' ? "" : ",") + name + "=" + written(value);
          return out + "}";
        } else if constexpr (std::is_same_v<V, ast::Node::Classes>) {
          std::string out = "classes{";
          for (const auto& [name, definition] : v.classes) {
            out += (out.back() == '{' ? "" : ",") + name + "(";
            if (definition.shape) out += "shape=" + std::string(definition.shape->text());
            out += written(definition.style) + ")";
          }
          return out + "}";
        } else if constexpr (std::is_same_v<V, ast::Node::GlobStyle>) {
          std::string out = "glob " + v.pattern;
          for (const std::string& segment : v.path) out += "." + segment;
          return out + " = " + written(v.value);
        } else {
          return "import (" + v.path + ")";
        }
      },
      node.value);
}

std::string errors_of(const Parsed& parsed) {
  std::string out;
  for (const ParseError& e : parsed.errors) {
    out += (out.empty() ? "" : "; ") + e.message + "@" + std::to_string(e.start) + "-" + std::to_string(e.end);
  }
  return out;
}

TEST(DiagramParser, StatementsReadIntoTheDocumentAsWritten) {
  struct Case {
    std::string source;
    std::string document;
    std::string errors = "";
  };
  const Case cases[] = {
      {"", ""},
      {"a", "shape [a]"},
      // A "#" after a blank ends the value: the rest of the line is a comment.
      {"my node.\"x.y\".'z\\n' : Hello # a comment",
       "shape [my node][x.y][z\\n] label=Text(Hello); comment (a comment)"},
      // A label that is one quoted string is its content; quotes among other words stay.
      {"a: \"quoted\"", "shape [a] label=Text(quoted)"},
      {"c: \"hello world\"", "shape [c] label=Text(hello world)"},
      {"a: 'it is' ", "shape [a] label=Text(it is)"},
      {"a: \"say \\\"hi\\\"\"", "shape [a] label=Text(say \"hi\")"},
      {"a: \"x\" y", "shape [a] label=Text(\"x\" y)", "Text after a quoted string: the string is the whole value@7-8"},
      {"a: \"Box\" {\n  b\n}", "container [a] label=Text(Box) {shape [b]}"},
      {"a -> b: \"x: y\"", "conn [a] -> [b] label=Text(x: y)"},
      {"\"a\\\"b\\\\c\\nd\\q\"", "shape [a\"b\\c\ndq]"},
      {"d2 - pad", "shape [d2-pad]"},
      {"a.label: X", "shape [a] label=Text(X)"},
      {"direction: right", "shape [direction] label=Text(right)"},
      {"a.style.fill: '#fff'", "shape [a] style{fill=Color(#fff)}"},
      {"a.tooltip: hi there", "shape [a] tooltip=Text(hi there)"},
      {"a.shape: circle\nb.shape: Circle", "shape [a] shape=circle; shape [b] shape=circle"},
      {"a: {\n  shape: circle\n  style.fill: red\n}",
       "container [a] {shape [shape] label=Text(circle); shape () style{fill=Text(red)}}"},
      {"a: Box\n{ b }", "container [a] label=Text(Box) {shape [b]}", "A block ({…}) opens on the line of its key@7-8"},
      {"a { b; c }", "container [a] {shape [b]; shape [c]}"},
      // A chain's label and block are each of its connections'.
      {"a -> b -> c: x", "conn [a] -> [b] label=Text(x); conn [b] -> [c] label=Text(x)"},
      {"a -> b <- c: {style.stroke: red}", "conn [a] -> [b] style{stroke=Text(red)}; conn [b] <- [c] style{stroke=Text(red)}"},
      {"a <- b", "conn [a] <- [b]"},
      {"a <-> b -- c", "conn [a] <-> [b]; conn [b] -- [c]"},
      {"a -> b: {\n label: hi\n source-arrowhead.shape: diamond\n target-arrowhead: \n style.stroke-dash: 3\n other: x\n}",
       "conn [a] -> [b] label=Text(hi) src=diamond dst= style{stroke-dash=Number(3)}",
       "A colon with no value after it@73-74; A connection's block gives only its label, arrowheads, style, class and attributes@97-98"},
      // A block string labels a connection as it labels a shape.
      {"a -> b: |md # x|", "conn [a] -> [b] label=Markdown(# x)"},
      {"a -> b: |`md x|y`|", "conn [a] -> [b] label=Markdown(x|y)"},
      {"a -> b: {\n label: |md\n  **hi**\n |\n style.stroke: red\n}", "conn [a] -> [b] label=Markdown(**hi**) style{stroke=Text(red)}"},
      {"a -> b -> c: |md *x*|", "conn [a] -> [b] label=Markdown(*x*); conn [b] -> [c] label=Markdown(*x*)"},
      {"a: |hello world|", "shape [a] label=Code(hello:world)"},
      {"a: |md\n# Title\nbody\n|", "shape [a] label=Markdown(# Title\nbody)"},
      // A block string keeps its text as written: line breaks, spacing, "//" and all, less the
      // indentation its lines share.
      {"x: |go\n    x := 1\n    if x > 0 {  // one\n      main()\n    }\n  |",
       "shape [x] label=Code(go:x := 1\nif x > 0 {  // one\n  main()\n})"},
      {"x: |js   f(a,  b) // c|", "shape [x] label=Code(js:f(a,  b) // c)"},
      {"# note ##\n## two", "comment (note ##); comment (two)"},
      {"...@ shared/style.d2 ; x\ny", "import (shared/style.d2 ; x); shape [y]", "Imports (@file) are not supported@0-4"},
      {"vars: {\n  d2-direction: right\n  d2 pad: 20\n  d2-sketch: true\n  q: \"hi\"\n  d2-pad: 30\n  # c\n}",
       "vars{d2-direction=Text(right),d2-pad=Number(30),d2-sketch=Bool(true),q=Text(\"hi\")}"},
      {"vars: x", ""},
      {"classes: {\n  big: {\n    shape: circle\n    font-size: 20\n    style.fill: red\n    other.x: y\n  }\n  bare\n  big: { bold: true }\n}",
       "classes{big()}",
       "font-size must be written style.font-size@42-43; A class gives only shape, label, style and the attributes of a shape@80-81; "
       "bold must be written style.bold@111-112"},
      {"classes: {\n  a: { shape: nope }\n}", "classes{a()}", "The shape nope is not supported@18-19"},
      {"*.style.fill: red\n**.shape: circle\n*.x", "glob *.style.fill = Text(red); glob **.shape = Text(circle)",
       "Only the globs *.shape, *.style.<key> and their ** forms are supported@35-36"},
      {"}", "", "This } closes no block@0-1"},
      {"a ->\nb", "conn [a] -> [?]; shape [b]", "Expected destination after arrow@4-5"},
      {"a -> ", "conn [a] -> [?]", "Expected destination after arrow@5-5"},
      {"a\r\nb\r\n", "shape [a]; shape [b]",
       "Expected identifier, got unexpected token@1-2; Expected identifier, got unexpected token@4-5"},
      {"(x) y\nz", "shape [z]", "Edge references such as (a -> b)[0] are not supported@0-1"},
      {"a: {\n  b\n", "container [a] {shape [b]}", "This { is never closed with }@3-4"},
      {"a: {\n  } c\n}", "container [a] {}; shape [c]", "This } closes no block@11-12"},
      // A style block is the style of the node its key names, inside a block the block's own.
      {"a.style: {\n  fill: red\n  stroke-width: 3\n}", "shape [a] style{fill=Text(red),stroke-width=Number(3)}"},
      {"a: {\n  style: {fill: \"#eef\"; font-color: white}\n  b\n}",
       "container [a] {shape () style{fill=Color(#eef),font-color=Text(white)}; shape [b]}"},
      {"a.style {opacity: 0.5}\nb", "shape [a] style{opacity=Number(0.5)}; shape [b]"},
      // An edge's block: its style, and its arrowheads' blocks read for their shapes.
      {"build -> qa: nightly { style.stroke: \"#1565c0\"; style.stroke-width: 3 }\nqa -> ship",
       "conn [build] -> [qa] label=Text(nightly) style{stroke=Color(#1565c0),stroke-width=Number(3)}; conn [qa] -> [ship]"},
      {"a -> b: {\n  source-arrowhead: {shape: triangle}\n  target-arrowhead.shape: diamond\n  style: {stroke: red}\n"
       "  other: {x: y}\n  label: done\n}\nc",
       "conn [a] -> [b] label=Text(done) src=triangle dst=diamond style{stroke=Text(red)}; shape [c]", "A connection's block gives only its label, arrowheads, style, class and attributes@107-108"},
      // A class's members are read as written, marks and all; outside a class the marks are no
      // keys.
      {"c: {\n  shape: class\n  +name: string\n  -age: int\n  # id\n  speak(): void\n  \\#hash: \"[]x\"\n  field: \"[]string\"\n"
       "  style.fill: red\n}\nd",
       "container [c] {shape [shape] label=Text(class); shape [+name] label=Text(string); shape [-age] label=Text(int); "
       "comment (id); shape [speak()] label=Text(void); shape [#hash] label=Text([]x); shape [field] label=Text([]string); "
       "shape () style{fill=Text(red)}}; shape [d]"},
      // "#" starts a comment in a class too: the rest of its line.
      {"c: {shape: class; \\#id: int; \\#key; +x: y}\nd",
       "container [c] {shape [shape] label=Text(class); shape [#id] label=Text(int); shape [#key]; shape [+x] label=Text(y)}; shape [d]"},
      {"c: {\n  +name: string\n}", "container [c] {}", "A member (+name) belongs to a class (shape: class)@7-8"},
      {"c: {\n  shape: class\n  # a note\n}\n# note", "container [c] {shape [shape] label=Text(class); comment (a note)}; comment (note)"},
      {"u: {\n  shape: sql_table\n  id: int {constraint: primary_key}\n}",
       "container [u] {shape [shape] label=Text(sql_table); container [id] label=Text(int) {shape [constraint] label=Text(primary_key)}}"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.source);
    EXPECT_EQ(written(parsed.file.nodes), c.document) << c.source;
    EXPECT_EQ(errors_of(parsed), c.errors) << c.source;
  }
}

std::string located_errors(const Parsed& parsed) {
  std::string out;
  for (const ParseError& e : parsed.errors) out += (out.empty() ? "" : "; ") + e.located();
  return out;
}

// A source that cannot be drawn as written is refused, each error at the line and column of what
// says so; what follows a refused statement still reads.
TEST(DiagramParser, InvalidSourcesAreRefusedAtTheirLineAndColumn) {
  struct Case {
    std::string source;
    std::string errors;
  };
  const Case cases[] = {
      {"a\nb: {\n  c\n", "line 2, column 4: This { is never closed with }"},
      {"a: {\n  b: {\n    c\n", "line 1, column 4: This { is never closed with }"},
      {"a: {\n  b: { c }\n}\nd", ""},
      {"x -> y\nlabel: \"never closed\nnext -> line\n", "line 2, column 1: A label for the whole diagram is not supported"},
      {"x -> y\nz: \"never closed\nnext -> line\n", "line 2, column 4: This string's quote is never closed"},
      {"\"open key -> y", "line 1, column 1: This string's quote is never closed"},
      {"a: |md\n# never closed\n", "line 1, column 4: This block string is never closed"},
      {"a\n\"\"\"\nopen comment\n", "line 2, column 1: This block comment (\"\"\") is never closed"},
      {"}\n", "line 1, column 1: This } closes no block"},
      // What the language itself refuses, named.
      {"vars: {\n  x: a\n}\n${x} -> b", "line 4, column 1: A variable (${…}) in a key is not supported"},
      {"a.b\\nc: x", "line 1, column 4: A line break (\\n) in a key is not supported"},
      {"*: {\n  &shape: circle\n}", "line 1, column 1: Only the globs *.shape, *.style.<key> and their ** forms are supported"},
      {"&shape: circle\na", "line 1, column 1: Filters (&…) are not supported"},
      {"a.style.opacity: 2", "line 1, column 1: style.opacity must be a number from 0 to 1"},
      {"a: \"x\" y", "line 1, column 8: Text after a quoted string: the string is the whole value"},
      {"a: |'x' y|", "line 1, column 4: This block string is never closed"},
      {"a:\nb", "line 1, column 3: A colon with no value after it"},
      {"a ->\n", "line 1, column 5: Expected destination after arrow"},
      {"a: {\n  b\n  ...\n}", "line 3, column 3: An ellipsis (...) is no statement"},
      // What the diagrams here do not draw is named, never drawn as something else.
      {"grid: {\n  grid-rows: 2\n  a; b\n}", "line 2, column 3: grid-rows is not supported"},
      {"a.width: 100\nb: { height: 20 }", "line 1, column 3: width is not supported; line 2, column 6: height is not supported"},
      {"a: {\n  label.near: top-center\n}", "line 2, column 3: label.near is not supported"},
      {"title: Plan {near: top-center}\nb.near: bottom-right\nc.near: b",
       "line 1, column 20: near: top-center is not supported; line 2, column 9: near: bottom-right is not supported"},
      {"style.fill: red\na", "line 1, column 1: A style for the whole diagram is not supported"},
      {"shape: sequence_diagram\na -> b", ""},
      {"shape: circle\na -> b", "line 1, column 1: A shape for the whole diagram (a sequence_diagram belongs in a container) is not supported"},
      {"a.shape: c4-person\nb: { shape: square }", "line 1, column 1: The shape c4-person is not supported; line 2, column 6: The shape square is not supported"},
      {"a.style.3d: true\nb.style: {\n  double-border: true\n}", "line 1, column 1: style.3d is not supported; line 3, column 3: style.double-border is not supported"},
      {"a: x\nb: @other.d2", "line 2, column 4: Imports (@file) are not supported"},
      {"a: { ...@other }", "line 1, column 6: Imports (@file) are not supported"},
      {"(a -> b)[0].style.stroke: red", "line 1, column 1: Edge references such as (a -> b)[0] are not supported"},
      {"*kong.style.fill: red", "line 1, column 1: Only the globs *.shape, *.style.<key> and their ** forms are supported"},
      {"a\n* -> y", "line 2, column 1: Only the globs *.shape, *.style.<key> and their ** forms are supported"},
      {"*: {\n  style.fill: red\n}", "line 1, column 1: Only the globs *.shape, *.style.<key> and their ** forms are supported"},
      {"a: [x; y]", "line 1, column 4: A list ([…]) is read only as a column's constraint"},
      {"a: null", "line 1, column 4: Deleting a shape with null is not supported"},
      {"a: {style: {fill: pink; stroke: green}}\na.style.stroke: null", "line 2, column 1: Deleting style.stroke with null is not supported"},
      {"a.style: {\n  fill: null\n}", "line 2, column 3: Deleting style.fill with null is not supported"},
      // The text after "source-arrowhead:" is a label at the edge's end, an arrowhead's name too.
      {"a -> b: {\n  source-arrowhead: 1..*\n}", "line 2, column 21: A label at an edge's end (source-arrowhead) is not supported"},
      {"a -> b: {\n  source-arrowhead: diamond\n}", "line 2, column 21: A label at an edge's end (source-arrowhead) is not supported"},
      {"a -> b: {\n  target-arrowhead: * {\n    shape: diamond\n  }\n}", "line 2, column 21: A label at an edge's end (target-arrowhead) is not supported"},
      {"a -> b: {\n  source-arrowhead.label: 1\n}", "line 2, column 27: A label at an edge's end (source-arrowhead.label) is not supported"},
      {"a -> b: {\n  source-arrowhead: {\n    label: 1\n  }\n}", "line 3, column 5: A label at an edge's end (source-arrowhead.label) is not supported"},
      {"a -> b: {\n  source-arrowhead.shape: diamond\n  target-arrowhead.shape: circle\n}", ""},
      {"a -> b: {\n  source-arrowhead.shape: diamond\n  target-arrowhead.shape: filled-circle\n}",
       "line 3, column 27: No arrowhead of the language has this name (target-arrowhead.shape: filled-circle)"},
      {"a -> b: {\n  target-arrowhead.shape: cf-many\n}", "line 2, column 27: The arrowhead cf-many is not supported"},
      {"a -> b: {\n  target-arrowhead: {shape: box}\n}", "line 2, column 22: The arrowhead box is not supported"},
      // In a sequence diagram every shape is an actor: an actor's block may only set the actor;
      // a group of messages, or a span (a shape inside an actor), is refused where it starts.
      {"call: {\n  shape: sequence_diagram\n  client: {shape: person}\n  server: Server {\n    style.fill: red\n  }\n  client -> server: get\n}", ""},
      {"call: {\n  shape: sequence_diagram\n  client -> server\n  retry: {\n    client -> server: again\n  }\n}",
       "line 4, column 3: A group or span inside a sequence diagram is not supported"},
      {"call: {\n  shape: sequence_diagram\n  client.wait -> server\n  server -> client.wait\n}",
       "line 3, column 3: A group or span inside a sequence diagram is not supported; line 4, column 13: A group or span inside a sequence diagram is not supported"},
      {"flow: {\n  talk: {\n    a.b -> c\n  }\n}", ""},
      {"z.style.fill: \"linear-gradient(#102030, #405060)\"\ny.style.fill: linen", "line 1, column 1: A gradient fill is not supported"},
      {"z: {\n  style: {\n    fill: \"radial-gradient(red, blue)\"\n  }\n}", "line 3, column 5: A gradient fill is not supported"},
      // A constraint is a table column's; on any other shape it is refused, not drawn as a child.
      {"y: text { constraint: [unique; foreign_key] }", "line 1, column 11: A constraint belongs to a column of a table (shape: sql_table)"},
      {"t: {\n  shape: sql_table\n  id: int {constraint: [primary_key; unique]}\n  n: int {\n    constraint: unique\n  }\n}", ""},
      {"t: {\n  shape: sql_table\n  \"constraint\": text\n}", ""},
      // Quoted, a keyword is a name.
      {"\"label\": Top\n\"shape\": x\ns: {\n  \"shape\": squircle\n}", ""},
      // A class's size is refused as a shape's is.
      {"classes: {\n  big: {\n    width: 200\n    label: Big\n  }\n}", "line 3, column 5: width is not supported"},
      {"a: |latex \\frac{1}{2}|", "line 1, column 4: A latex block string is not supported"},
      {"a: ||md\n| a | b |\n| --- | --- |\n||", "line 1, column 4: A Markdown table is not supported"},
      {"vars: {\n  x: 1\n}\na: ${y}", "line 4, column 4: This variable is not defined in vars"},
      {"vars: {\n  d2-legend: {\n    a -> b\n  }\n}", "line 2, column 3: d2-legend is not supported"},
      // Offsets are bytes, columns characters.
      {"\"é\": \"x\ny", "line 1, column 6: This string's quote is never closed"},
  };
  for (const Case& c : cases) EXPECT_EQ(located_errors(parse(c.source)), c.errors) << c.source;
}

// The forms of the language people write, read as the language means them.
TEST(DiagramParser, CommonFormsReadAsTheLanguageMeans) {
  struct Case {
    std::string source;
    std::string document;
  };
  const Case cases[] = {
      // A column with two constraints, a class styled by a block.
      {"u: {\n  shape: sql_table\n  id: int {constraint: [foreign_key; unique]}\n}",
       "container [u] {shape [shape] label=Text(sql_table); container [id] label=Text(int) {shape [constraint] "
       "label=Text([foreign_key; unique])}}"},
      {"classes: {\n  svc: {\n    shape: hexagon\n    style: { fill: red; stroke-width: 2 }\n  }\n}",
       "classes{svc(shape=hexagon style{fill=Text(red),stroke-width=Number(2)})}"},
      // Block strings opened with more pipes, or a pipe and a backquote, hold a "|".
      {"a: |||ts\n  const x = a || b | c\n|||\nb", "shape [a] label=Code(ts:const x = a || b | c); shape [b]"},
      {"a: ||md x | y||", "shape [a] label=Markdown(x | y)"},
      {"a: |`md it's a | pipe`|\nb", "shape [a] label=Markdown(it's a | pipe); shape [b]"},
      // The attribute lines of a shape's block stay lines of that block (the compiler applies them).
      {"gateway: API gateway {class: svc}", "container [gateway] label=Text(API gateway) {shape [class] label=Text(svc)}"},
      {"web: Web {icon: ./icons/web.svg; tooltip: |md **hi**|}",
       "container [web] label=Text(Web) {shape [icon] label=Text(./icons/web.svg); shape [tooltip] label=Markdown(**hi**)}"},
      {"x.tooltip: |md\n  two\n  lines\n|\ny", "shape [x] tooltip=Text(two\nlines); shape [y]"},
      // An apostrophe inside a word or a label is a character, not a string.
      {"i'm a shape\nb: that's personal\nc", "shape [i'm a shape]; shape [b] label=Text(that's personal); shape [c]"},
      {"x: I'm a Mac {\n  link: https://apple.com\n}\ny: And I'm a PC",
       "container [x] label=Text(I'm a Mac) {shape [link] label=Text(https://apple.com)}; shape [y] label=Text(And I'm a PC)"},
      // Names in other scripts and with the marks of ordinary words.
      {"how does it go?: {\n  猫 -> 犬\n}", "container [how does it go?] {conn [猫] -> [犬]}"},
      // Arrows drawn out with more dashes are the arrows their ends say.
      {"a ----> b <---- c ----- d <---> e", "conn [a] -> [b]; conn [b] <- [c]; conn [c] -- [d]; conn [d] <-> [e]"},
      {"a --------->b", "conn [a] -> [b]"},
      // Variables: nested blocks by dotted names, substituted in labels, quoted or not.
      {"vars: {\n  team: Platform\n  server: { port: 8080 }\n}\napi: API on ${server.port}\nb: \"${team} team\"",
       "vars{server.port=Number(8080),team=Text(Platform)}; shape [api] label=Text(API on 8080); shape [b] label=Text(Platform team)"},
      {"vars: {\n  d: DISCLAIMER {\n    near: top-center\n  }\n}\nx", "vars{d.near=Text(top-center)}; shape [x]"},
      // A block comment, and a class member's trailing comment.
      {"a\n\"\"\"\nb -> c\n\"\"\"\nd", "shape [a]; shape [d]"},
      {"c: {\n  shape: class\n  +area(): float # computed\n}",
       "container [c] {shape [shape] label=Text(class); shape [+area()] label=Text(float); comment (computed)}"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.source);
    EXPECT_EQ(written(parsed.file.nodes), c.document) << c.source;
    EXPECT_EQ(located_errors(parsed), "") << c.source;
  }
  // Boards beside the main one are read, left out and named in a warning.
  const Parsed boards = parse("a -> b\nlayers: {\n  x: { grid-rows: 2; Tik Tok's {\n } }\n  y: { z }\n}\nc");
  EXPECT_EQ(written(boards.file.nodes), "conn [a] -> [b]; shape [c]");
  EXPECT_EQ(located_errors(boards), "");
  ASSERT_EQ(boards.warnings.size(), 1u);
  EXPECT_EQ(boards.warnings[0].located(), "line 2, column 1: the layers boards x, y are not drawn, only the main board");
  // The language's own configuration block is read past with a warning, the document's settings kept.
  const Parsed config = parse("vars: {\n  d2-config: {\n    theme-id: 6\n  }\n  d2-pad: 5\n}\na");
  EXPECT_EQ(located_errors(config), "");
  ASSERT_EQ(config.warnings.size(), 1u);
  EXPECT_EQ(config.warnings[0].located(), "line 2, column 3: d2-config is not read: the diagram takes the document's theme and layout");
  EXPECT_TRUE(parse("vars: {\n  d2-pad: 5\n}\na").warnings.empty());
  // An icon is kept for its shape but not drawn, and said so at each line that gives one.
  const Parsed icons = parse("a.icon: https://x.org/a.svg\nb: {\n  shape: image\n  icon: ./b.svg\n}\n"
                             "a -> b: {\n  icon: ./c.svg\n}\nclasses: {\n  k: {\n    icon: ./d.svg\n  }\n}\n\"icon\": name");
  EXPECT_EQ(located_errors(icons), "");
  std::string icon_lines;
  for (const auto& w : icons.warnings) icon_lines += w.located().substr(0, w.located().find(':')) + ";";
  EXPECT_EQ(icon_lines, "line 1, column 3;line 4, column 3;line 7, column 3;line 11, column 5;");
  EXPECT_EQ(icons.warnings.at(0).message, "icon is not drawn: the diagram shows no images");
}

TEST(DiagramParser, StyleValuesAreColoursNumbersFlagsOrText) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {" '#fff' ", "Color(#fff)"}, {"\"'rgb(1,2,3)'\"", "Color(rgb(1,2,3))"}, {"rg", "Text(rg)"},
      {"rgb", "Color(rgb)"},       {"3", "Number(3)"},                        {"1e3", "Number(1000)"},
      {"+2.5", "Number(2.5)"},     {"-.5", "Number(-0.5)"},                   {"1e999", "Number(inf)"},
      {"-1e999", "Number(-inf)"},  {"1e-999", "Number(0)"},                  {"INF", "Number(inf)"},
      {"-Infinity", "Number(-inf)"}, {"NaN", "Number(nan)"},                 {"nan(1)", "Text(nan(1))"},
      {"0x10", "Text(0x10)"},      {"1.", "Number(1)"},                       {".", "Text(.)"},
      {"1e", "Text(1e)"},          {"true", "Bool(true)"},                    {"True", "Text(True)"},
      {"\"\"", "Text()"},          {"  ", "Text()"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(parse_style_value(c.text)), c.value) << c.text;
}

TEST(DiagramParser, BlocksNestedPastTheLimitAreReportedOnceAndSkippedWhole) {
  const auto nested = [](std::size_t depth) {
    std::string source;
    for (std::size_t i = 0; i < depth; ++i) source += "n" + std::to_string(i) + ": {\n";
    source += "leaf -> x\n";
    for (std::size_t i = 0; i < depth; ++i) source += "}\n";
    return source + "after\n";
  };
  const Parsed deepest = parse(nested(kMaxDepth));
  EXPECT_TRUE(deepest.errors.empty()) << errors_of(deepest);
  EXPECT_TRUE(written(deepest.file.nodes).contains("{conn [leaf] -> [x]}")) << "64 blocks keep what they hold";

  const std::string source = nested(kMaxDepth + 1);
  const Parsed past = parse(source);
  const std::size_t brace = source.find("n64: {") + 5;
  EXPECT_EQ(errors_of(past), std::string(kNestedTooDeep) + "@" + std::to_string(brace) + "-" + std::to_string(brace + 1));
  const std::string document = written(past.file.nodes);
  EXPECT_FALSE(document.contains("leaf")) << "nothing of the skipped block";
  EXPECT_TRUE(document.contains("container [n64] {}")) << document.substr(document.size() - 200);
  EXPECT_TRUE(document.ends_with("; shape [after]")) << "the rest still reads";

  // Every kind of block counts: a class body inside the classes block inside 62 or 63 containers.
  const auto classes_in = [](std::size_t containers) {
    std::string source;
    for (std::size_t i = 0; i < containers; ++i) source += "c {";
    return source + "classes: { big: { style.bold: true } }" + std::string(containers, '}');
  };
  EXPECT_EQ(errors_of(parse(classes_in(62))), "");
  EXPECT_EQ(parse(classes_in(63)).errors.size(), 1u);
  // 64 KiB of opened blocks neither recurses without end nor stops reading.
  std::string flood;
  while (flood.size() < 64 * 1024) flood += "a{";
  const Parsed flooded = parse(flood);
  EXPECT_EQ(errors_of(flooded), std::string(kUnclosedBlock) + "@1-2; " + std::string(kNestedTooDeep) + "@129-130");
}

// A dotted key names a node inside one container per segment before the last: one that would lie
// deeper than blocks may nest is refused as such a block is, at its first segment too deep, and
// the statement skipped (an edge whose end is too deep, and its whole chain).
TEST(DiagramParser, DottedKeysDeeperThanBlocksNestAreRefused) {
  const auto path = [](std::size_t segments) {
    std::string out;
    for (std::size_t i = 0; i < segments; ++i) out += (i ? ".p" : "p") + std::to_string(i);
    return out;
  };
  struct Case {
    std::string source;
    bool refused;
    std::string at = "";  // the text the error points at
  };
  const Case cases[] = {
      {path(65) + ": x", false},
      {path(66) + ": x", true, "p65"},
      {path(1000) + ": x", true, "p65"},
      {"a -> " + path(66), true, "p65"},
      {"a -> b -> " + path(66) + ": label", true, "p65"},
      {path(66) + " -> a", true, "p65"},
      {path(65) + ".shape: circle", false},
      {path(65) + ".style.fill: red", false},
      {path(66) + ".style: {fill: red}", true, "p65"},
      {path(66) + ": {\n  a\n}", true, "p65"},
      {"n: {\n  " + path(64) + ": x\n}", false},
      {"n: {\n  " + path(65) + ": x\n}", true, "p64"},
      {"n.m: {\n  " + path(64) + "\n}", true, "p63"},
      {"n: {\n  _." + path(64) + ": x\n}", false},
  };
  for (const Case& c : cases) {
    const std::string source = c.source + "\nafter";
    const Parsed parsed = parse(source);
    const std::string document = written(parsed.file.nodes);
    EXPECT_TRUE(document.ends_with("shape [after]")) << c.source.substr(0, 80);
    if (!c.refused) {
      EXPECT_TRUE(parsed.errors.empty()) << errors_of(parsed);
      continue;
    }
    ASSERT_EQ(parsed.errors.size(), 1u) << c.source.substr(0, 80);
    EXPECT_EQ(parsed.errors[0].message, kNestedTooDeep);
    EXPECT_EQ(source.substr(parsed.errors[0].start, parsed.errors[0].end - parsed.errors[0].start), c.at);
    EXPECT_FALSE(document.contains("p64]")) << "nothing of the refused statement";
    EXPECT_FALSE(document.contains("conn")) << c.source.substr(0, 80);
  }
  // A block opened by a dotted key counts every segment: its contents lie as deep as the key's
  // last segment and one more.
  const std::string block = path(65) + ": {\n  x\n}";
  EXPECT_EQ(errors_of(parse(block)), std::string(kNestedTooDeep) + "@" + std::to_string(block.find('{')) + "-" +
                                         std::to_string(block.find('{') + 1));
  EXPECT_TRUE(parse(path(64) + ": {\n  x\n}").errors.empty());
}

TEST(DiagramDocument, ShapeKindsKeysAndStyles) {
  EXPECT_EQ(ast::ShapeKind::from_str("rounded_rectangle"), ast::ShapeKind(ast::ShapeKind::RoundedRectangle));
  EXPECT_EQ(ast::ShapeKind::from_str("Circle"), ast::ShapeKind(ast::ShapeKind::Circle)) << "names are read in any case";
  for (const char* text : {" circle", "rounded-rectangle", ""}) EXPECT_FALSE(ast::ShapeKind::from_str(text)) << text;
  for (std::size_t i = 0; i < ast::ShapeKind::kCount; ++i) {
    const ast::ShapeKind kind(static_cast<ast::ShapeKind::Kind>(i));
    EXPECT_EQ(ast::ShapeKind::from_str(kind.text()), kind) << kind.text();
  }
  EXPECT_EQ(ast::ShapeKind(ast::ShapeKind::SequenceDiagram).text(), "sequence_diagram");
  EXPECT_EQ((ast::Key{{"a", "b c"}}).full_path(), "a.b c");
  EXPECT_EQ(ast::Key{}.full_path(), "");
  ast::StyleMap style;
  style.set("stroke", {ast::StyleValue::Text{"a"}});
  style.set("fill", {ast::StyleValue::Text{"b"}});
  style.set("font-size", {ast::StyleValue::Number{1}});
  style.set("fill", {ast::StyleValue::Text{"c"}});
  EXPECT_EQ(written(style), " style{fill=Text(c),font-size=Number(1),stroke=Text(a)}");
}

}  // namespace
}  // namespace orvex_diagrams_parser::parser
