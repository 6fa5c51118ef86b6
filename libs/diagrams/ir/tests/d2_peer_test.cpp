// What a D2 source means, judged by D2's own compiler (D2.js, the WASM build of D2, run by
// tools/diagram-peers/d2_peer.mjs): over the D2 sources of this tree's own tests and over a seeded
// generated corpus, every source D2 compiles and our reader takes compiles to D2's objects (ids,
// containers, labels, shapes, table and class rows) and connections (ends, labels, arrowheads),
// and nothing else; every source D2 refuses, ours refuses; where ours refuses alone, it names the
// construct it leaves out and its line. Where the two disagreed while this was built, a row of
// `Differences` holds the source. ORVEX_D2_CORPUS may name a folder of further sources (each file
// one source, or a Markdown file whose ```d2 blocks are sources) to run through the same judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/ir/labels.h"
#include "libs/diagrams/parser/parser.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/testing/programs.h"
#include "libs/testing/source_literals.h"

#ifndef ORVEX_DIAGRAM_PEERS
#error "ORVEX_DIAGRAM_PEERS must name the folder of the diagram peers"
#endif
#ifndef ORVEX_SOURCE_TREE
#error "ORVEX_SOURCE_TREE must name the source tree"
#endif

namespace orvex_diagrams_ir {
namespace {

namespace ast = orvex_diagrams_ast;
namespace parser = orvex_diagrams_parser::parser;
using orvex_json::Value;

// A source as either side reads it, in one comparable form: each object by its id (in small
// letters: D2's ids are not case-sensitive) with its label, shape and rows; each connection as
// "src>dst 'label' srcArrow dstArrow".
struct Meaning {
  std::map<std::string, std::string> objects;
  std::multiset<std::string> connections;
  friend bool operator==(const Meaning&, const Meaning&) = default;
};

std::ostream& operator<<(std::ostream& out, const Meaning& m) {
  for (const auto& [id, o] : m.objects) out << "\n  object " << id << " " << o;
  for (const auto& c : m.connections) out << "\n  connection " << c;
  return out;
}

std::string lower(std::string_view text) { return orvex_text::ascii_lower(text); }

// A Markdown text as its lines read, on either side.
std::string markdown_text(std::string_view text) {
  std::string out;
  for (const MarkdownLine& line : markdown_lines(text)) out += (out.empty() ? "" : "|") + line.text;
  return out;
}

std::string object(std::string_view label, std::string_view shape, const std::string& rows) {
  return "'" + std::string(label) + "' " + std::string(shape) + (rows.empty() ? "" : " rows[" + rows + "]");
}

// D2's shape names for ours: its default box is the plain rectangle, which ours rounds.
std::string d2_shape(ast::ShapeKind kind) {
  if (kind == ast::ShapeKind::RoundedRectangle) return "rectangle";
  return std::string(kind.text());
}

// D2's names for the heads ours draws: its diamond and circle are hollow unless filled, ours the
// other way round.
std::string d2_arrowhead(const std::optional<std::string>& drawn) {
  const std::string name = drawn.value_or("triangle");
  if (name == "diamond" || name == "circle") return "filled-" + name;
  if (name == "unfilled-diamond" || name == "unfilled-circle") return name.substr(9);
  return name;
}

struct Ours {
  std::optional<Meaning> meaning;  // none: refused
  std::string refusal;             // the first error, located
  std::size_t line = 0;
  std::string message;
};

Ours ours(const std::string& source) {
  const parser::Parsed parsed = parser::parse(source);
  if (!parsed.errors.empty()) {
    return {std::nullopt, parsed.errors[0].located(), parsed.errors[0].line, parsed.errors[0].message};
  }
  const DiagramGraph g = compile_with_max_width(parsed.file, {}, false, 200).value();
  Meaning m;
  std::map<std::size_t, const ContainerInfo*> blocks;
  for (const ContainerInfo& info : g.containers) blocks.emplace(info.node, &info);
  for (const GraphNode& n : g.nodes) {
    if (n.id.empty()) continue;  // the whole diagram, when it is one sequence diagram
    const auto block = blocks.find(n.index);
    std::string label = block != blocks.end() ? block->second->label : n.label;
    std::string shape = d2_shape(n.shape);
    if (!n.label_levels.empty()) {
      label = markdown_text(label);
      shape += "/markdown";
    }
    std::string rows;
    for (const TableRow& r : n.rows) {
      rows += (rows.empty() ? "" : "; ") + r.name + ":" + r.type + (r.constraint.empty() ? "" : " " + r.constraint);
    }
    m.objects[lower(n.id)] = object(label, shape, rows);
  }
  for (const GraphEdge& e : g.edges) {
    const bool to = e.arrow == ast::ArrowKind::Forward || e.arrow == ast::ArrowKind::Both;
    const bool from = e.arrow == ast::ArrowKind::Backward || e.arrow == ast::ArrowKind::Both;
    const std::string src = from ? d2_arrowhead(e.source_arrowhead) : "none";
    const std::string dst = to ? d2_arrowhead(e.target_arrowhead) : "none";
    // An edge to a table's column ends on the table, as D2 gives it.
    m.connections.insert(lower(g.nodes[e.from].id) + ">" + lower(g.nodes[e.to].id) + " '" + e.label.value_or("") + "' " + src +
                         " " + dst);
  }
  return {std::move(m), "", 0, ""};
}

// A D2 id as ours writes it: the segments D2 quotes (those holding a "." or a ":") unquoted.
std::string unquoted_id(std::string_view id) {
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (id[i] != '"') {
      out += id[i];
      continue;
    }
    for (++i; i < id.size() && id[i] != '"'; ++i) {
      if (id[i] == '\\' && i + 1 < id.size()) ++i;
      out += id[i];
    }
  }
  return lower(out);
}

// The short forms ours shows a column's constraints in.
std::string constraints(const Value& list) {
  std::string out;
  if (!list.is_array()) return out;
  for (const Value& c : list.as_array()) {
    const std::string& one = c.as_string();
    out += out.empty() ? "" : ", ";
    out += one == "primary_key" ? "PK" : one == "foreign_key" ? "FK" : one == "unique" ? "UNQ" : one;
  }
  return out;
}

// D2 names a circle as it does an oval where its graph does not tell them apart: either reads.
std::map<std::string, bool> objects_either;

Meaning theirs(const Value& answer, const Meaning& mine) {
  objects_either.clear();
  Meaning m;
  std::set<std::string> tables;  // an edge to a table's column ends on "table.column"
  for (const Value& o : answer.find("objects")->as_array()) {
    std::string shape = *o.string_at("shape");
    std::string label = *o.string_at("label");
    const std::string language = *o.string_at("language");
    if (language == "markdown") {
      shape += "/markdown";
      label = markdown_text(label);
    }
    std::string rows;
    if (const Value* list = o.find("rows"); list && list->is_array()) {
      for (const Value& r : list->as_array()) {
        const auto& cells = r.as_array();
        rows += (rows.empty() ? "" : "; ") + cells[0].as_string() + ":" + cells[1].as_string();
        if (cells.size() > 2 && !constraints(cells[2]).empty()) rows += " " + constraints(cells[2]);
      }
    }
    m.objects[unquoted_id(*o.string_at("id"))] = object(label, shape, rows);
    objects_either[unquoted_id(*o.string_at("id"))] = shape == "oval|circle";
  }
  for (auto& [id, o] : m.objects) {
    const auto ours = mine.objects.find(id);
    if (!objects_either[id] || ours == mine.objects.end()) continue;
    const std::size_t at = o.find(" oval|circle");
    for (const char* kind : {" circle", " oval"}) {
      if (std::string(o).replace(at, 12, kind) == ours->second) {
        o = ours->second;
        break;
      }
    }
  }
  for (const Value& c : answer.find("connections")->as_array()) {
    m.connections.insert(unquoted_id(*c.string_at("src")) + ">" + unquoted_id(*c.string_at("dst")) + " '" + *c.string_at("label") +
                         "' " + *c.string_at("srcArrow") + " " + *c.string_at("dstArrow"));
  }
  return m;
}

// The files a source imports, by the names its imports give them ("name.d2"), with their texts.
using Files = std::map<std::string, std::string>;

// D2's answers for the sources, in order; `beside`, where given, holds the files each imports.
std::vector<Value> judged(const std::vector<std::string>& sources, const std::vector<Files>& beside = {}) {
  orvex_json::Array list;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i >= beside.size() || beside[i].empty()) {
      list.emplace_back(sources[i]);
      continue;
    }
    orvex_json::Object files;
    for (const auto& [name, text] : beside[i]) files.push_back(name, Value(text));
    list.emplace_back(orvex_json::Object{{"source", Value(sources[i])}, {"files", Value(std::move(files))}});
  }
  const auto lines = orvex_testing::script_lines("node", ORVEX_DIAGRAM_PEERS "/d2_peer.mjs",
                                                 orvex_json::to_string(Value(std::move(list))));
  std::vector<Value> out;
  if (!lines) return out;
  for (const auto& line : *lines) out.push_back(*orvex_json::read(line));
  return out;
}

// What our reader refuses that D2 compiles, by the construct the refusal names.
using Refusals = std::map<std::string, std::size_t>;

// How a refusal names what it leaves out: the message up to the first detail in parentheses or
// after a colon (the construct, not the words of the source).
std::string construct_of(const std::string& message) {
  std::string c = message.substr(0, message.find(" ("));
  if (const std::size_t colon = c.find(": "); colon != std::string::npos) c = c.substr(0, colon);
  return c;
}

struct Tally {
  std::size_t sources = 0, agreed = 0, both_refuse = 0;
  Refusals outside;  // ours refused alone, naming the construct
};

// The two readings of each source agree, or the source is a failing row.
Tally judge(const std::vector<std::string>& sources, std::string_view corpus, const std::vector<Files>& beside = {}) {
  Tally tally;
  const std::vector<Value> answers = judged(sources, beside);
  EXPECT_EQ(answers.size(), sources.size()) << "D2's compiler answered every source of " << corpus;
  if (answers.size() != sources.size()) return tally;
  tally.sources = sources.size();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(std::string(corpus) + " source " + std::to_string(i) + ":\n" + sources[i]);
    const Value& d2 = answers[i];
    const Ours mine = ours(sources[i]);
    if (!d2.find("compiled")->as_bool()) {
      EXPECT_FALSE(mine.meaning) << "D2 refuses: " << *d2.string_at("error") << "\nours reads:" << *mine.meaning;
      if (!mine.meaning) ++tally.both_refuse;
      continue;
    }
    if (!mine.meaning) {
      // Outside the subset: the refusal names its construct, on a line of the source.
      EXPECT_NE(mine.message, parser::kExpectedIdentifier) << mine.refusal;
      EXPECT_NE(mine.message, parser::kExpectedDestination) << mine.refusal;
      EXPECT_GE(mine.line, 1u) << mine.refusal;
      ++tally.outside[construct_of(mine.message)];
      continue;
    }
    const Meaning them = theirs(d2, *mine.meaning);
    EXPECT_EQ(*mine.meaning, them) << "\nours:" << *mine.meaning << "\nD2's:" << them;
    if (*mine.meaning == them) ++tally.agreed;
  }
  return tally;
}

void report(std::string_view corpus, const Tally& t) {
  std::ostringstream out;
  out << corpus << ": " << t.sources << " sources, " << t.agreed << " agree, " << t.both_refuse << " refused by both, "
      << [&] {
           std::size_t n = 0;
           for (const auto& [c, count] : t.outside) n += count;
           return n;
         }()
      << " refused by ours alone";
  for (const auto& [c, count] : t.outside) out << "\n  " << count << " × " << c;
  std::cout << out.str() << "\n";
}

// ---------------------------------------------------------------------------------------------
// The tree's own D2 sources: the string literals of the diagram tests that read as D2 (not as a
// Mermaid chart), adjacent literals joined as the compiler joins them.

std::vector<std::string> tree_sources() {
  static constexpr std::string_view kFiles[] = {
      "libs/diagrams/core/tests/drawing_property_test.cpp", "libs/diagrams/core/tests/drawing_property_front_test.cpp",
      "libs/diagrams/core/tests/render_test.cpp",           "libs/diagrams/parser/tests/parser_test.cpp",
      "libs/diagrams/ir/tests/compile_test.cpp",            "libs/diagrams/renderer/tests/render_svg_test.cpp"};
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const std::string_view file : kFiles) {
    std::ifstream in(std::filesystem::path(ORVEX_SOURCE_TREE) / file);
    EXPECT_TRUE(in) << file;
    const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::string& text : orvex_testing::string_literals(code)) {
      // A diagram: more than a word, with a D2 statement's marks, not a Mermaid chart.
      if (text.size() < 4 || text.find_first_of(":{\n") == std::string::npos) continue;
      if (text.find("->") == std::string::npos && text.find(": ") == std::string::npos && text.find('{') == std::string::npos) continue;
      // Not a diagram: an SVG's attributes, a code label's text, a style value alone.
      if (text.contains("=\"") || text.starts_with("//") || text.starts_with("red;")) continue;
      if (text.starts_with("graph") || text.starts_with("flowchart") || text.starts_with("---") ||
          text.starts_with("%%") || text.starts_with("<") || text.find("line ") == 0 || text.contains("column ")) {
        continue;
      }
      if (seen.insert(text).second) out.push_back(std::move(text));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// A generated corpus: statements of the subset and their neighbours outside it, mixed by a
// seeded generator (the same sources every run).

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string source() {
    std::string out;
    const int statements = 1 + pick(6);
    if (chance(8)) out += "vars: {\n  x: " + word() + "\n  n: 3\n}\n";
    if (chance(8)) out += "classes: {\n  hot: {label: Hot; style.fill: red}\n  round: {shape: circle}\n}\n";
    if (chance(12)) out += pick_of({"direction: right\n", "shape: sequence_diagram\n", "# a comment\n"});
    for (int i = 0; i < statements; ++i) out += statement(0) + "\n";
    if (chance(10)) out = mutate(out);
    return out;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int in) { return pick(in) == 0; }
  std::string pick_of(std::initializer_list<const char*> list) { return list.begin()[pick(static_cast<int>(list.size()))]; }

  std::string word() {
    return pick_of({"a", "b", "c", "api", "db", "User", "user", "my node", "web-app", "x1", "Ünïcode", "q_2", "lb", "cache"});
  }
  std::string name() {
    switch (pick(10)) {
      case 0: return "\"" + pick_of({"rate limiter", "a.b", "x: y", "quoted"}) + "\"";
      case 1: return word() + "." + word();
      default: return word();
    }
  }
  std::string label() {
    switch (pick(14)) {
      case 0: return "\"" + pick_of({"quoted", "with \\\"escape\\\"", "Rate limiter: 100 req/s", "double ${x}"}) + "\"";
      case 1: return "'single'";
      case 2: return pick_of({"one\\ntwo", "line\\nbreak here"});
      case 3: return pick_of({"clicks \"Log in\"", "say \"hi\" twice", "it's"});
      case 4: return "${x}";
      case 5: return "Label with spaces";
      case 6: return "A/B = 1?";
      default: return word();
    }
  }
  std::string shape() {
    return pick_of({"circle", "oval", "diamond", "hexagon", "cylinder", "cloud", "page", "person", "queue", "package",
                    "step", "callout", "stored_data", "parallelogram", "rectangle", "square", "Circle", "DIAMOND",
                    "text", "document", "c4-person"});
  }
  std::string arrow() { return pick_of({"->", "<-", "<->", "--", "->", "->"}); }

  std::string statement(int depth) {
    // One in three a statement of the language's values, keywords, arrowheads and escapes.
    if (chance(3)) return valued(depth);
    switch (pick(depth > 1 ? 12 : 16)) {
      case 0: return name();
      case 1: return name() + ": " + label();
      case 2: return name() + ".label: " + label();
      case 3: return name() + ".shape: " + shape();
      case 4: {
        const std::string n = name();
        return n + ".label: " + label() + "\n" + n + ".shape: " + shape();
      }
      case 5: return name() + ": {shape: " + shape() + (chance(2) ? "; label: " + label() : "") + "}";
      case 6: return name() + " " + arrow() + " " + name() + (chance(2) ? ": " + label() : "");
      case 7: return name() + " " + arrow() + " " + name() + " " + arrow() + " " + name() + (chance(2) ? ": " + label() : "");
      case 8: return connection_block();
      case 9: return name() + ".class: " + pick_of({"hot", "round", "[hot; round]"});
      case 10: return name() + ": {class: " + pick_of({"hot", "round", "[round; hot]"}) + "}";
      case 11: return markdown_or_code();
      case 12: return table();
      case 13: return klass();
      default: {
        std::string out = word() + (chance(3) ? ": " + label() : "") + ": {\n";
        for (int i = pick(3) + 1; i > 0; --i) out += "  " + statement(depth + 1) + "\n";
        return out + "}";
      }
    }
  }

  // A keyword of the language, as a field of a shape, a style key, or an arrowhead.
  std::string keyword() {
    return pick_of({"label", "shape", "icon", "tooltip", "link", "near", "class", "width", "style", "direction", "constraint",
                    "source-arrowhead", "fill", "filled", "opacity", "Shape", "top", "left"});
  }
  // A value for the keyword `key`, or beside the values it takes.
  std::string value_of(std::string_view key) {
    if (key == "near") {
      return pick_of({"top-center", "bottom-right", "bottom-middle", "nowhere", "a", "b.c", "\"top-left\"", "Top-Center", "x"});
    }
    if (key == "direction") return pick_of({"up", "down", "left", "right", "Right", "\"left\"", "diagonal", "sideways"});
    if (key == "fill" || key == "stroke" || key == "font-color") {
      return pick_of({"red", "Red", "RED", "rebeccapurple", "transparent", "\"#fff\"", "\"#A0B1C2\"", "\"#ffff\"", "notacolour",
                      "\"rgb(1, 2, 3)\"", "blue", "#fff", "darkgrey", "\"linear-gradient(red, blue)\"", "\" red\""});
    }
    if (key == "bold" || key == "italic" || key == "shadow" || key == "multiple") {
      return pick_of({"true", "false", "True", "1", "0", "yes", "FALSE"});
    }
    if (key == "opacity") return pick_of({"0.5", "1", "0", "2", "x"});
    if (key == "border-radius") return pick_of({"4", "0", "-1", "x"});
    return pick_of({"x", "y", "1", "circle", "\"q\""});
  }
  std::string style_key() {
    return pick_of({"fill", "stroke", "font-color", "bold", "italic", "shadow", "opacity", "border-radius", "bogus", "Fill", "multiple"});
  }
  // A text in every form a value may take, with its escapes, variables and comments.
  std::string text_value() {
    switch (pick(3)) {
      case 0:
        return "\"" + pick_of({"tab\\there", "\\${x}", "${x}", "$${x}", "a\\\\b", "q\\\"r", "x#y", "\\u0041", "", "line\\nbreak",
                               "cost $5", "\\$", "\\\\${x}"}) + "\"";
      case 1:
        return "'" + pick_of({"it''s", "\\n", "${x}", "a#b", "", "plain"}) + "'";
      default:
        return pick_of({"tab\\there", "x#y", "x # y", "x\\#y", "\\n", "one\\ntwo", "\\${x}", "${x}", "$x", "a$b", "back\\\\slash",
                        "q\\\"r", "it''s", "x\\", "\\a", "a\\;b", "a\\{b"});
    }
  }
  std::string arrowhead_shape() {
    return pick_of({"triangle", "arrow", "diamond", "circle", "cross", "none", "box", "cf-many", "Triangle", "DIAMOND", "Cross",
                    "unfilled-triangle", "filled-diamond", "line"});
  }
  std::string filled() { return pick_of({"true", "false", "False", "nope"}); }

  std::string valued(int depth) {
    const std::string n = word() + (chance(4) ? "." + word() : "");
    switch (pick(16)) {
      case 0: return n + "." + keyword() + "." + pick_of({"x", "near", "fill", "y"}) + ": " + value_of("");
      case 1: return n + ": {" + keyword() + "}";
      case 2: return n + "." + keyword() + ": {" + pick_of({"", "x: y", "fill: red"}) + "}";
      case 3: {
        const std::string k = keyword();
        return n + "." + k + ": " + value_of(k);
      }
      case 4: return n + ".near: " + value_of("near") + (chance(2) ? "\na\nb: {c}" : "");
      case 5: return (chance(2) ? "direction: " : n + ".direction: ") + value_of("direction");
      case 6: return n + ": {direction: " + value_of("direction") + "; " + word() + "}";
      case 7: {
        const std::string k = style_key();
        return n + ".style." + k + ": " + value_of(k);
      }
      case 8: {
        const std::string k = style_key();
        return n + ": {style: {" + k + ": " + value_of(k) + "}}";
      }
      case 9: return n + "." + pick_of({"Style.Fill", "style.fill.x", "style", "style.bogus", "STYLE.fill"}) + ": " + value_of("fill");
      case 10: {
        const std::string head = chance(2) ? "source-arrowhead" : "target-arrowhead";
        std::string block;
        switch (pick(4)) {
          case 0: block = head + ".shape: " + arrowhead_shape(); break;
          case 1: block = head + ": {shape: " + arrowhead_shape() + (chance(2) ? "; style.filled: " + filled() : "") + "}"; break;
          case 2: block = head + ".shape: " + arrowhead_shape() + "; " + head + ".style.filled: " + filled(); break;
          default: block = head + (chance(2) ? ".style.filled: " + filled() : ": {style: {filled: " + filled() + "}}"); break;
        }
        return n + " " + pick_of({"->", "<-", "<->", "--", "<>"}) + " " + word() + ": {" + block + "}";
      }
      case 11: return n + ": " + text_value();
      case 12: return n + " -> " + word() + ": " + text_value();
      case 13: return n + ".label: " + pick_of({"\"\"", "''", "\"x\"", "\"\" # empty"});
      case 14: return pick_of({"left -> right", "top -> b", "a.shape -> b", "a -> b.label", "\"shape\" -> b", "a -> \"style\"",
                               "db <> user", "a <> b: both"});
      default:
        return n + ": {shape: " + pick_of({"image", "Image", "circle"}) + (chance(2) ? "; icon: https://example.com/x.png" : "") +
               "}" + (depth == 0 && chance(3) ? "\n" + n + ".icon: https://example.com/y.png" : "");
    }
  }

  std::string connection_block() {
    const bool colon = chance(2);
    std::string out = name() + " " + arrow() + " " + name() + (colon ? ": " : " ") + (colon && chance(3) ? label() + " " : "") + "{\n";
    switch (pick(5)) {
      case 0: out += "  source-arrowhead.shape: " + pick_of({"diamond", "circle", "arrow", "cf-many"}) + "\n"; break;
      case 1: out += "  target-arrowhead.shape: " + pick_of({"diamond", "filled-diamond", "circle", "triangle"}) + "\n"; break;
      case 2: out += "  label: " + label() + "\n"; break;
      case 3: out += "  class: hot\n"; break;
      default: out += "  style.stroke: red\n"; break;
    }
    return out + "}";
  }

  std::string markdown_or_code() {
    switch (pick(3)) {
      case 0: return word() + ": |md\n  # Heading\n  - one\n  - two `code`\n|";
      case 1: return word() + ": |go\n  x := 1\n|";
      default: return word() + ": |md **bold** words|" + (chance(2) ? "" : " {shape: " + shape() + "}");
    }
  }

  std::string table() {
    std::string out = word() + ": {\n  shape: sql_table\n";
    static constexpr const char* kColumns[] = {"id", "name", "email", "user_id"};
    for (int i = pick(4); i > 0; --i) {
      out += std::string("  ") + kColumns[i - 1] + ": " + pick_of({"int", "varchar(255)", "string", "timestamp"});
      if (chance(3)) out += " {constraint: " + pick_of({"primary_key", "foreign_key", "unique", "[primary_key; unique]"}) + "}";
      if (chance(4)) out += " # a note";
      out += "\n";
    }
    return out + "}";
  }

  std::string klass() {
    std::string out = word() + (chance(2) ? ": " + word() : "") + " {\n  shape: class\n";
    for (int i = pick(4); i > 0; --i) {
      out += "  " + pick_of({"+name: string", "-age: int", "\\#id: int", "speak()", "area(): float", "# a comment",
                             "run(x int): bool", "field"}) + "\n";
    }
    return out + "}";
  }

  // A neighbour the subset or the language leaves out.
  std::string mutate(std::string text) {
    switch (pick(7)) {
      case 0: return text + "}\n";
      case 1: return text + "a ->\n";
      case 2: return text + "x: {\n";
      case 3: return text + "a -> b: \"unclosed\n";
      case 4: return text + "x.width: 200\n";
      case 5: return text + "(a -> b)[0].style.stroke: red\n";
      default: return text + "a.b\\nc: x\n";
    }
  }

  std::mt19937 rng_;
};

std::vector<std::string> generated(std::size_t count) {
  Generator gen(20260104);
  std::vector<std::string> out;
  std::set<std::string> seen;
  while (out.size() < count) {
    std::string s = gen.source();
    if (seen.insert(s).second) out.push_back(std::move(s));
  }
  return out;
}

// Where the two readings differed while this was built, each source with the neighbours its
// mend could break: each is drawn, and D2 compiles it to what ours draws.
TEST(DiagramCompilerPeer, DifferencesFoundAreDrawnAsD2Compiles) {
  const std::vector<std::string> drawn = {
      // A "label" field is the shape's label (not a shape inside it), beside its other fields; once
      // given, a later "x: …" does not replace it, a block's "label" line does.
      "x.label: Text\nx.shape: circle",
      "\"rate limiter\".label: \"Rate limiter: 100 req/s\"\n\"rate limiter\" -> api",
      "x: {label: Text}\nx: Other",
      "x: Text {label: Field}",
      "a.label: one\na: {shape: diamond}",
      "Bob -> bob\nBOB: Robert",
      // Quotes inside a label, at its end too.
      "user -> spa: clicks \"Log in\"",
      "a: say \"hi\" twice\nb: it's \"ok\"",
      // Line breaks, and variables inside double quotes.
      "a: one\\ntwo\nb: \"q\\nr\"\na -> b: left\\nright",
      "vars: {x: 1}\na: \"double ${x}\"\nb: plain ${x}",
      // Classes: the label in the header of one with no members; fields before methods, public
      // unless marked, void where a method gives no type; "#" a comment, "\#" a protected member.
      "Animal: Animal {shape: class}",
      "p: {\n  shape: class\n  speak()\n  name: string\n  -age: int\n  \\#id: int\n  # a comment\n}",
      // A comment after a column's type.
      "t: {\n  shape: sql_table\n  id: int # the key\n  name: string {constraint: unique} # a note\n}",
      // A column named as its type has none; a column's own shape is its own.
      "t: {\n  shape: sql_table\n  blob: blob\n  id: int\n}\nt.id: {shape: circle}",
      // Markdown on no shape is a text; on a shape, that shape's label.
      "m: |md\n  # Heading\n  - item\n  `code`\n|",
      "m: |md # Title| {shape: page}",
      "a -> b: |md # x|",
      // A reserved word given no block sets nothing.
      "vars: x\nclasses: y",
      // Arrowheads only at the ends the operator gives one.
      "x -> y: {source-arrowhead.shape: diamond}",
      "x <- y: {source-arrowhead.shape: diamond}",
      "x -- y: {target-arrowhead.shape: circle}",
      "x <-> y: {source-arrowhead.shape: circle; target-arrowhead.shape: diamond}",
      // Classes in a block as in a dotted key, on an edge too (its label over the edge's own).
      "classes: {c: {style.fill: red}; d: {shape: circle}}\nx: {class: [c; d]}\ny.class: [d; c]",
      "classes: {hot: {label: Hot; style.stroke: red}}\na -> b: {class: hot}\nc -> d: own {class: hot}",
      "classes: {one: {label: 1}}\nz: Zed {class: one}",
      // A connection's block with no colon before it.
      "a -> b {\n  label: hi\n}",
      "a -> b {style.stroke: red}\nb -> c",
      // Shape names in any case.
      "a: {shape: Circle}\nb.shape: DIAMOND\nc: {shape: Hexagon}",
      // The whole diagram as one sequence diagram.
      "shape: sequence_diagram\nalice -> bob: hi\nbob -> alice: ok",
      "shape: sequence_diagram\nalice: Alice {shape: person}\nalice -> bob: |go\n  x()\n|",
      "shape: sequence_diagram\nnote: |md # Plan|\nnote -> bob",
      // A code label makes a code block, which a later label leaves one, and a block a box again.
      "a: |go\n  x := 1\n|\na.label: lb",
      "a: |go\n  x := 1\n|\na.b",
      "x1: |go\n  x := 1\n|\nx1: box: {\n  y\n}",
      // A layout engine the source names lays the graph out and leaves it as it is.
      "vars: {\n  d2-config: {\n    layout-engine: tala\n  }\n}\na -> b\nb: {\n  direction: right\n  1 -> 2\n}",
      "vars: {d2-config: {layout-engine: elk}}\na -> b",
      "vars: {d2-config: {layout-engine: dagre; sketch: true}}\na -> b",
      // An empty label is a label: on a connection, in a "label" field, as a shape's value.
      "a -> b: \"\"\nx.label: \"\"\ny: ''\nz: \"\"",
      "a -> b: x\nb -> c: ''",
      // A single-quoted string writes its quote twice; "<>" joins both ends.
      "x: 'it''s'\n'a''b': c\ny: it''s",
      "db <> user\ndb <-> api\nweb <> api: both",
      // Escapes as the language reads them, in each form of a value: "\$" is a dollar, not a
      // variable; "\t" a tab; a "#" a comment wherever it stands in an unquoted value.
      "vars: {x: hi}\nc: \"\\${x}\"\nd: \"${x}\"\ne: ${x}\nf: '\\${x}'\ng: \"\\\\${x}\"",
      "a: tab\\there\nb: \"tab\\there\"\nc: 'tab\\there'\nd: one\\ntwo\ne: x\\n",
      "b: x#y\nc: x #y\nd: \"x#y\"\ne: x\\#y\nf: A#1\na -> b: go#not",
      "a: \\a\nb: \"\\x41\"\nc: a\\;b\nd: a\\{b\ne: q\\\"x\nf: back\\\\slash",
      // Arrowheads as named, in any case of their letters, filled or hollow as given.
      "a -> b: {target-arrowhead: {shape: triangle; style.filled: false}}\nc -> d: {target-arrowhead.style.filled: false}",
      "a -> b: {target-arrowhead.shape: diamond}\nc -> d: {target-arrowhead: {shape: diamond; style.filled: true}}",
      "a -> b: {target-arrowhead.shape: circle}\nc -> d: {target-arrowhead: {shape: circle; style: {filled: true}}}",
      "a <- b: {source-arrowhead.shape: diamond}\nc <- d: {source-arrowhead: {shape: diamond; style.filled: true}}",
      "a -> b: {target-arrowhead.shape: cross}\nc -> d: {target-arrowhead.shape: none}\ne -> f: {target-arrowhead.shape: arrow}",
      "a -> b: {target-arrowhead.shape: Triangle}\nc -> d: {target-arrowhead.shape: DIAMOND}\ne -> f: {target-arrowhead.shape: Cross}",
      "a -> b: {target-arrowhead: {shape: arrow; style.filled: false}}\nc -> d: {target-arrowhead: {shape: cross; style.filled: true}}",
      // Values the language takes: a near shape by its full path, directions in any case, colours
      // by name in any case or by hex code, flags as the language reads them.
      "x: {a}\nb.near: x.a\nc: {near: x.a}",
      "direction: Right\na.direction: left\na -> b\nc: {direction: \"up\"; d}",
      "a.style.fill: Red\nb.style.stroke: \"#FfF\"\nc.style.font-color: rebeccapurple\nd.style.fill: transparent",
      "a.style.bold: True\nb.style.italic: 1\nc.style.shadow: false\nd.style.border-radius: 30",
      "a.style.fill: red\na.shape: circle\na.label: A",
      "a: {shape: image; icon: https://example.com/x.png}\nb: {shape: image}\nb.icon: https://example.com/y.png",
  };
  for (const std::string& source : drawn) EXPECT_TRUE(ours(source).meaning) << source << "\n" << ours(source).refusal;
  const Tally drawn_tally = judge(drawn, "differences");
  EXPECT_EQ(drawn_tally.agreed, drawn.size());

  // Refused, each naming its construct at its line: what D2 refuses too, and what the subset
  // leaves out.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"}", "line 1, column 1: This } closes no block"},
      {"a: {\n  } c\n}", "line 3, column 1: This } closes no block"},
      {"&shape: circle\na", "line 1, column 1: Filters (&…) are not supported"},
      {"a.b\\nc: x", "line 1, column 4: A line break (\\n) in a key is not supported"},
      {"c: {\n  +name: string\n}", "line 2, column 3: A member (+name) belongs to a class (shape: class)"},
      {"vars: {x: a}\n${x} -> b", "line 2, column 1: A variable (${…}) in a key is not supported"},
      {"a -> b: {\n  target-arrowhead.shape: filled-diamond\n}", "line 2, column 27: No arrowhead of the language has this name (target-arrowhead.shape: filled-diamond)"},
      {"a: \"x\" y", "line 1, column 8: Text after a quoted string: the string is the whole value"},
      {"s: {\n  direction: Go\n}", "line 2, column 14: A direction is up, down, left or right (direction: Go)"},
      {"a.style.opacity: 2", "line 1, column 1: style.opacity must be a number from 0 to 1"},
      {"a:\nb", "line 1, column 3: A colon with no value after it"},
      {"a -> b: {\n  other: x\n}", "line 2, column 3: A connection's block gives only its label, arrowheads, style, class and attributes"},
      {"classes: {c: {stroke: red}}", "line 1, column 15: stroke must be written style.stroke"},
      {"t: {\n  shape: sql_table\n  id: int\n}\nt: {\n  id: {\n    x\n  }\n}", "line 7, column 5: A table's column or a class's member holds no shapes of its own"},
      // An import of a file that is not there: D2 refuses it, naming the file.
      {"a -> b\nb: @missing", "line 2, column 4: Imports (@file) are not supported"},
      {"a: {\n  ...@missing\n}", "line 2, column 3: Imports (@file) are not supported"},
      // In a board beside the main one too, whether the file is there or not: what the board takes
      // from it is not read.
      {"a\nlayers: {\n  x: @missing\n}", "line 3, column 6: Imports (@file) are not supported"},
      // Values D2 refuses, each named with its statement at its line: near, direction, colours,
      // flags, style keys, an image without its icon, a "$" that starts no variable, a bare "\n".
      // Keywords where the language has no place for them: containers made of them, values of
      // the wrong kind, ends of connections. Arrowheads and their fill.
      {"a.near: bottom-middle",
       "line 1, column 9: near names a place (top-center) or a shape by its full path, and no shape is bottom-middle (near: bottom-middle)"},
      {"a.near: nowhere",
       "line 1, column 9: near names a place (top-center) or a shape by its full path, and no shape is nowhere (near: nowhere)"},
      {"x: {a; b: {near: a}}",
       "line 1, column 18: near names a place (top-center) or a shape by its full path, and no shape is a (near: a)"},
      {"b.near: b",
       "line 1, column 9: near names another shape, not the shape itself or a container of it (near: b)"},
      {"direction: diagonal",
       "line 1, column 12: A direction is up, down, left or right (direction: diagonal)"},
      {"a: {direction: diagonal}",
       "line 1, column 16: A direction is up, down, left or right (direction: diagonal)"},
      {"a.style.fill: notacolour",
       "line 1, column 1: style.fill is a colour: a name (orange) or a hex code (#f0ff3a) (style.fill: notacolour)"},
      {"a.style.fill: \"#ffff\"",
       "line 1, column 1: style.fill is a colour: a name (orange) or a hex code (#f0ff3a) (style.fill: \"#ffff\")"},
      {"a.style.fill: \"rgb(1,2,3)\"",
       "line 1, column 1: style.fill is a colour: a name (orange) or a hex code (#f0ff3a) (style.fill: \"rgb(1,2,3)\")"},
      {"a.style.bold: yes",
       "line 1, column 1: style.bold is true or false (style.bold: yes)"},
      {"a.style.border-radius: -1",
       "line 1, column 1: style.border-radius is a number from 0 up (style.border-radius: -1)"},
      {"a.style.bogus: 1",
       "line 1, column 9: style.bogus is no style key (a.style.bogus: 1)"},
      {"a.Style.Fill: red",
       "line 1, column 9: Fill is a style key: it is written style.Fill (a.Style.Fill: red)"},
      {"a.style.Fill: red",
       "line 1, column 9: style.Fill is no style key (a.style.Fill: red)"},
      {"a.fill: red",
       "line 1, column 3: fill is a style key: it is written style.fill (a.fill: red)"},
      {"a: {label}",
       "line 1, column 5: label is given no value (label)"},
      {"a.shape: {}",
       "line 1, column 3: shape is given a value, not a block (a.shape: {})"},
      {"a: {shape: image}",
       "line 1, column 12: An image shape shows the picture its icon gives, and a has none (shape: image)"},
      {"vars: {x: hi}\nc: \"$${x}\"",
       "line 2, column 5: A \"$\" starts a variable only as ${name}; write \\$ for the character"},
      {"c: cost $5",
       "line 1, column 9: A \"$\" starts a variable only as ${name}; write \\$ for the character"},
      {"a: \\n",
       "line 1, column 4: A colon with no value after it"},
      {"a: x\\",
       "line 1, column 5: A backslash at the end of a value escapes nothing"},
      {"a: #fff",
       "line 1, column 4: A colon with no value after it"},
      {"a.style: red",
       "line 1, column 3: style takes a block of style keys, or names one (style.opacity: 0.4) (a.style: red)"},
      {"a.label.x: y",
       "line 1, column 9: label has no field x (a.label.x: y)"},
      {"a.shape.x: y",
       "line 1, column 3: shape ends its key: shape.x names nothing (a.shape.x: y)"},
      {"a.style.fill.x: y",
       "line 1, column 14: style.fill ends its key (a.style.fill.x: y)"},
      {"a.icon.x: y",
       "line 1, column 8: icon has no field x (a.icon.x: y)"},
      {"a.tooltip.x: y",
       "line 1, column 11: tooltip has no field x (a.tooltip.x: y)"},
      {"a.class.x: y",
       "line 1, column 3: class ends its key: class.x names nothing (a.class.x: y)"},
      {"a.width.x: y",
       "line 1, column 3: width ends its key: width.x names nothing (a.width.x: y)"},
      {"a.link.x: y",
       "line 1, column 3: link ends its key: link.x names nothing (a.link.x: y)"},
      {"a.near.x: y",
       "line 1, column 3: near ends its key: near.x names nothing (a.near.x: y)"},
      {"a.label: {b}",
       "line 1, column 3: label is given a value, not a block (a.label: {b})"},
      {"a.shape: circle\na.shape.q: r",
       "line 2, column 3: shape ends its key: shape.q names nothing (a.shape.q: r)"},
      {"a.style: {}",
       "line 1, column 3: style takes a block of style keys, or names one (style.opacity: 0.4) (a.style: {})"},
      {"a.source-arrowhead.shape: diamond",
       "line 1, column 3: source-arrowhead is given only in a connection's block (a.source-arrowhead.shape: diamond)"},
      {"a.shape -> b",
       "line 1, column 3: shape is a keyword: it names no end of a connection"},
      {"left -> right",
       "line 1, column 1: left is a keyword: it names no end of a connection"},
      {"a -> b: {x}",
       "line 1, column 10: A connection's block gives only its label, arrowheads, style, class and attributes"},
      {"a -> b: {target-arrowhead.style.filled: nope}",
       "line 1, column 41: style.filled is true or false (target-arrowhead.style.filled: nope)"},
      {"a -> b: {target-arrowhead.shape: line}",
       "line 1, column 34: No arrowhead of the language has this name (target-arrowhead.shape: line)"},
      {"a -> b: {target-arrowhead.filled: false}",
       "line 1, column 35: An arrowhead gives only its shape, label and style (target-arrowhead.filled: false)"},
      {"b.constraint: x",
       "line 1, column 3: A constraint belongs to a column of a table (shape: sql_table) (b.constraint)"},
      {"t: {shape: sql_table; label: |md\n  # a\n  b\n|}",
       "line 1, column 30: A table's label is one line (t)"},
      {"q: {shape: image; icon: https://x.y/i.png}\nq.r",
       "line 2, column 1: An image shape holds no shapes, and q.r is inside q"},
  };
  // Each refused as its row says; the sources, for D2 to judge.
  const auto refused_as_written = [](const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<std::string> sources;
    for (const auto& [source, refusal] : rows) {
      EXPECT_EQ(ours(source).refusal, refusal) << source;
      sources.push_back(source);
    }
    return sources;
  };
  judge(refused_as_written(refused), "refusals");
  // A board that imports a file beside the source, by key and by spread: D2 compiles it with the
  // file, ours refuses the import at its line.
  const std::vector<std::pair<std::string, std::string>> importing = {
      {"a -> b\nb.link: layers.b\nlayers: {\n  b: @b\n}", "line 4, column 6: Imports (@file) are not supported"},
      {"a\nlayers: {\n  x: {\n    ...@b\n  }\n}", "line 4, column 5: Imports (@file) are not supported"},
  };
  const std::vector<std::string> importers = refused_as_written(importing);
  const std::vector<Files> beside(importers.size(), Files{{"b.d2", "x -> y\nlayers: {\n  c: @c\n}"}, {"c.d2", "z"}});
  const Tally imported = judge(importers, "imports beside", beside);
  EXPECT_EQ(imported.outside, (Refusals{{construct_of(std::string(parser::kImport)), importers.size()}}));
}

TEST(DiagramCompilerPeer, TheTreesOwnSourcesMeanWhatD2Compiles) {
  const std::vector<std::string> sources = tree_sources();
  ASSERT_GE(sources.size(), 100u);
  report("the tree's D2 sources", judge(sources, "tree"));
}

TEST(DiagramCompilerPeer, GeneratedSourcesMeanWhatD2Compiles) {
  report("the generated corpus", judge(generated(2400), "generated"));
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of `folder` a source imports (`@name`, `@"name"`, `...@name`, `@name.d2`, and
// `@name.key`, which takes a key of name.d2), and the files those import, under the names D2 looks
// them up by. An import of a file the folder does not hold is left for D2 to refuse.
Files imported(const std::string& source, const std::filesystem::path& folder) {
  static const std::regex kImport(R"~(@(?:"([^"]+)"|([A-Za-z0-9_./-]+)))~");
  Files out;
  std::vector<std::string> pending{source};
  while (!pending.empty()) {
    const std::string text = std::move(pending.back());
    pending.pop_back();
    for (auto m = std::sregex_iterator(text.begin(), text.end(), kImport); m != std::sregex_iterator(); ++m) {
      std::string name = (*m)[1].matched ? (*m)[1].str() : (*m)[2].str();
      if (name.ends_with(".d2")) name.resize(name.size() - 3);
      // The longest dotted head of the name that is a file of the folder.
      for (;;) {
        const std::filesystem::path file = folder / (name + ".d2");
        if (name.find("..") == std::string::npos && std::filesystem::is_regular_file(file)) {
          if (out.emplace(name + ".d2", read_text(file)).second) pending.push_back(out[name + ".d2"]);
          break;
        }
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos) break;
        name.resize(dot);
      }
    }
  }
  return out;
}

// A folder of further sources, by hand: ORVEX_D2_CORPUS=<folder>. A source's imports are read from
// the files beside it, as D2 reads them.
TEST(DiagramCompilerPeer, AFolderOfSourcesMeansWhatD2Compiles) {
  const char* folder = std::getenv("ORVEX_D2_CORPUS");
  if (folder == nullptr) GTEST_SKIP() << "ORVEX_D2_CORPUS names no folder";
  std::vector<std::string> sources;
  std::vector<Files> beside;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::ranges::sort(files);
  const auto add = [&](std::string source, const std::filesystem::path& file) {
    beside.push_back(imported(source, file.parent_path()));
    sources.push_back(std::move(source));
  };
  for (const auto& file : files) {
    const std::string text = read_text(file);
    if (file.extension() != ".md" && file.extension() != ".mdx") {
      if (file.extension() == ".d2") add(text, file);
      continue;
    }
    for (std::size_t at = text.find("```d2"); at != std::string::npos; at = text.find("```d2", at)) {
      const std::size_t from = text.find('\n', at) + 1;
      const std::size_t to = text.find("```", from);
      if (to == std::string::npos) break;
      add(text.substr(from, to - from), file);
      at = to + 3;
    }
  }
  std::size_t importing = 0;
  for (const Files& f : beside) importing += f.empty() ? 0 : 1;
  std::cout << importing << " sources import files beside them\n";
  report(folder, judge(sources, folder, beside));
}

}  // namespace
}  // namespace orvex_diagrams_ir
