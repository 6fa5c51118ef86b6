// Mermaid itself as a test peer (tools/diagram-peers/oracle.mjs, one page of the machine's
// Chromium, one launch for many texts): its reading of flowcharts, and what its pictures show set
// beside what our pipeline compiles.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/ir/compile.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DIAGRAM_PEERS
#error "ORVEX_DIAGRAM_PEERS must name the folder of the diagram peers"
#endif

namespace orvex_diagrams_import::mermaid_drawn {

using orvex_json::Value;

// Mermaid's answers for the texts, one each: its reading, or with `drawn` what its picture shows.
inline std::vector<Value> oracle(const std::vector<std::string>& texts, bool drawn = false) {
  orvex_json::Array list;
  for (const auto& t : texts) list.emplace_back(t);
  const std::string input = orvex_json::to_string(Value(std::move(list)));
  const auto lines =
      drawn ? orvex_testing::script_lines("node " + orvex_testing::shell_quoted(ORVEX_DIAGRAM_PEERS "/oracle.mjs"),
                                          "--drawn", input)
            : orvex_testing::script_lines("node", ORVEX_DIAGRAM_PEERS "/oracle.mjs", input);
  std::vector<Value> out;
  if (!lines) return out;
  for (const auto& line : *lines) {
    auto answer = orvex_json::read(line);
    EXPECT_TRUE(answer) << "Mermaid's answer is no JSON: " << line;
    out.push_back(answer ? std::move(*answer) : Value());
  }
  return out;
}

// What a flowchart means: its nodes by text, each with the text of the group it lies in ("" for
// none), and its edges by the texts of their ends (a group's for an edge to a group) and the text
// their label shows. A node drawn twice is listed twice. Texts are compared without their blanks
// and line breaks (Mermaid's picture runs a label's lines together). Beside them, the shape of each
// node given one.
struct Meaning {
  std::multiset<std::pair<std::string, std::string>> nodes;
  std::multiset<std::tuple<std::string, std::string, std::string>> edges;  // from, to, label
  std::multiset<std::pair<std::string, std::string>> shapes;  // node text → shape kind, each node's
  friend bool operator==(const Meaning&, const Meaning&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Meaning& m) {
  for (const auto& [text, group] : m.nodes) out << "  node '" << text << "' in '" << group << "'\n";
  for (const auto& [from, to, label] : m.edges) out << "  edge '" << from << "' -> '" << to << "' '" << label << "'\n";
  for (const auto& [text, shape] : m.shapes) out << "  shape of '" << text << "': " << shape << "\n";
  return out;
}

inline std::string unspaced(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t') out += c;
  }
  return out;
}

// The kind of our shapes each of Mermaid's is drawn as.
inline std::string our_kind(std::string_view mermaid) {
  static const std::map<std::string, std::string, std::less<>> kKinds = {
      {"square", "rectangle"},         {"subroutine", "rectangle"},     {"odd", "rectangle"},
      {"round", "rounded_rectangle"},  {"stadium", "rounded_rectangle"}, {"cylinder", "cylinder"},
      {"circle", "circle"},            {"doublecircle", "circle"},      {"diamond", "diamond"},
      {"hexagon", "hexagon"},          {"lean_right", "parallelogram"}, {"lean_left", "parallelogram"},
      {"trapezoid", "parallelogram"},  {"inv_trapezoid", "parallelogram"},
      // The names of the "@{ shape: … }" form, as Mermaid keeps them.
      {"rect", "rectangle"},           {"rounded", "rounded_rectangle"}, {"subproc", "rectangle"},
      {"cyl", "cylinder"},             {"hex", "hexagon"},               {"lean-r", "parallelogram"},
      {"lean-l", "parallelogram"},     {"trap-b", "parallelogram"},      {"trap-t", "parallelogram"},
      {"dbl-circ", "circle"},          {"text", "text"},                 {"bow-rect", "stored_data"},
  };
  const auto it = kKinds.find(mermaid);
  return it == kKinds.end() ? "(" + std::string(mermaid) + ")" : it->second;
}

// Ours: the flowchart imported and compiled as the pipeline does.
inline Meaning compiled_meaning(const std::string& text) {
  const auto imported = orvex_diagrams_import::import_mermaid(text);
  EXPECT_TRUE(imported);
  if (!imported) return {};
  const auto graph = orvex_diagrams_ir::compile_with_max_width(imported->first, {}, true, 200).value();
  std::map<std::size_t, std::string> groups;  // container node → its label
  for (const auto& c : graph.containers) groups.emplace(c.node, c.label);
  const auto text_of = [&](std::size_t n) { return unspaced(groups.contains(n) ? groups.at(n) : graph.nodes[n].label); };
  Meaning m;
  for (const auto& node : graph.nodes) {
    if (groups.contains(node.index)) continue;
    m.nodes.emplace(unspaced(node.label), node.parent && groups.contains(*node.parent) ? unspaced(groups.at(*node.parent)) : "");
    m.shapes.emplace(unspaced(node.label), std::string(node.shape.text()));
  }
  for (const auto& e : graph.edges) m.edges.emplace(text_of(e.from), text_of(e.to), unspaced(e.label.value_or("")));
  return m;
}

// Theirs: what Mermaid's picture shows.
inline Meaning drawn_meaning(const Value& answer) {
  Meaning m;
  std::map<std::string, std::string> texts;  // node or group id → its text
  for (const Value& g : answer.find("groups")->as_array()) texts[*g.string_at("id")] = unspaced(*g.string_at("text"));
  for (const Value& n : answer.find("nodes")->as_array()) {
    const std::string text = unspaced(*n.string_at("text"));
    texts[*n.string_at("id")] = text;
    const std::string* group = n.string_at("group");
    m.nodes.emplace(text, group ? texts[*group] : "");
    if (const std::string* shape = n.string_at("shape")) m.shapes.emplace(text, our_kind(*shape));
  }
  for (const Value& e : answer.find("edges")->as_array()) {
    const std::string* end = e.string_at("end");
    const std::string* label = e.string_at("text");
    m.edges.emplace(texts[*e.string_at("start")], end ? texts[*end] : "(unread)", unspaced(label ? *label : ""));
  }
  return m;
}

// Every text, drawn by Mermaid in one launch, shows the nodes, groups, edges and shapes ours means.
inline void expect_meaning_is_drawn(const std::vector<std::string>& texts) {
  const auto answers = oracle(texts, true);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    ASSERT_TRUE(answers[i].find("drawn")->as_bool()) << orvex_json::to_string(answers[i]);
    Meaning mine = compiled_meaning(texts[i]);
    const Meaning theirs = drawn_meaning(answers[i]);
    // A node Mermaid was never given a shape for is a plain box, drawn square or rounded.
    const auto given = [&](const std::string& text) {
      return std::ranges::any_of(theirs.shapes, [&](const auto& entry) { return entry.first == text; });
    };
    std::erase_if(mine.shapes, [&](const auto& entry) {
      return !given(entry.first) && (entry.second == "rectangle" || entry.second == "rounded_rectangle");
    });
    EXPECT_EQ(mine, theirs);
  }
}

// The Mermaid cases of a corpus (each with `mermaid` and `source`), all drawn in one launch.
template <typename Cases>
void expect_mermaid_cases_drawn(const Cases& cases) {
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    if (c.mermaid) texts.push_back(c.source);
  }
  ASSERT_FALSE(texts.empty());
  expect_meaning_is_drawn(texts);
}

}  // namespace orvex_diagrams_import::mermaid_drawn
