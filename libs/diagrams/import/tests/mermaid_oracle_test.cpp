// Our reading of flowcharts against Mermaid's own (tools/diagram-peers/oracle.mjs, one page of the
// machine's Chromium): ids, labels, shapes, edge ends, kinds and labels, and subgraph members agree
// on a corpus of the grammar we read; where our reading differs on purpose, the table of known
// differences holds our result; what a flowchart means once compiled (each node once, in its
// group, and the edges between them) is what Mermaid's picture of it shows; and every other
// diagram kind is refused under the name Mermaid gives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/import/mermaid_parser.h"
#include "libs/diagrams/import/tests/mermaid_drawn.h"
#include "libs/diagrams/import/tests/mermaid_generated.h"
#include "libs/diagrams/ir/compile.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"
#include "libs/testing/programs.h"
#include "libs/testing/source_literals.h"

#ifndef ORVEX_DIAGRAM_PEERS
#error "ORVEX_DIAGRAM_PEERS must name the folder of the diagram peers"
#endif

namespace orvex_diagrams_import::mermaid::parser {
namespace {

using orvex_json::Value;
using namespace orvex_diagrams_import::mermaid_drawn;

// A flowchart as both sides describe it, in one comparable form.
struct Reading {
  std::map<std::string, std::pair<std::string, std::string>> vertices;  // id → (text, shape)
  std::vector<std::string> edges;                                      // "start>end kind 'text'"
  std::map<std::string, std::pair<std::string, std::set<std::string>>> subgraphs;  // id → (title, members)
  friend bool operator==(const Reading&, const Reading&) = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& r) {
  for (const auto& [id, v] : r.vertices) out << "  vertex " << id << " '" << v.first << "' " << v.second << "\n";
  for (const auto& e : r.edges) out << "  edge " << e << "\n";
  for (const auto& [id, s] : r.subgraphs) {
    out << "  subgraph " << id << " '" << s.first << "':";
    for (const auto& m : s.second) out << " " << m;
    out << "\n";
  }
  return out;
}

// Mermaid's names of the bracket forms, by our shape value.
constexpr std::string_view kShapeNames[] = {"square",    "round",     "stadium",   "subroutine",    "cylinder",
                                            "circle",    "odd",       "diamond",   "hexagon",       "lean_right",
                                            "lean_left", "trapezoid", "inv_trapezoid", "doublecircle", "(unknown)",
                                            "(stored)",  "(text)",    "ellipse"};

// An edge's type and stroke as Mermaid names them: "double_" for marks at both ends, the mark
// (a point, a circle, a cross) or "open" for none.
std::string edge_kind(const EdgeStmt& e) {
  static constexpr std::string_view kMarks[] = {"arrow_point", "arrow_circle", "arrow_cross"};
  static constexpr std::string_view kStrokes[] = {"normal", "dotted", "thick", "invisible"};
  const std::string type = e.end_head || e.start_head ? std::string(kMarks[e.mark]) : "arrow_open";
  return (e.start_head ? "double_" : "") + type + " " + std::string(kStrokes[e.stroke]);
}

// A label's text as Mermaid holds it: a Markdown label without its backticks.
std::string shown(const std::string& label) {
  if (label.size() >= 2 && label.front() == '`' && label.back() == '`') return label.substr(1, label.size() - 2);
  return label;
}

class Ours {
 public:
  Reading read(const MermaidFlowchart& chart) {
    links_ = chart.edge_ids;
    std::vector<std::string> top;
    walk(chart.statements, top);
    return std::move(r_);
  }

 private:
  // A node: Mermaid makes none of a link's name, but names it among a subgraph's members.
  void vertex(const std::string& id, std::vector<std::string>& members) {
    if (!links_.contains(id)) r_.vertices.try_emplace(id, id, "(none)");
    members.push_back(id);
  }
  // The members of each subgraph as Mermaid keeps them: what its statements name, less what a
  // subgraph ended before it holds already.
  void walk(const std::vector<MermaidStmt>& stmts, std::vector<std::string>& members) {
    for (const MermaidStmt& stmt : stmts) {
      if (const auto* n = std::get_if<NodeStmt>(&stmt.value)) {
        // (Written before a link takes its name, it is a node.)
        auto& v = r_.vertices.try_emplace(n->id, n->id, "(none)").first->second;
        members.push_back(n->id);
        if (n->label) v.first = shown(*n->label);
        if (n->shape_name) {
          v.second = *n->shape_name;
        } else if (!n->attributes && (n->label || n->shape != 0)) {
          v.second = std::string(kShapeNames[n->shape]);
        }
      } else if (const auto* e = std::get_if<EdgeStmt>(&stmt.value)) {
        vertex(e->from, members);
        vertex(e->to, members);
        r_.edges.push_back(e->from + ">" + e->to + " " + edge_kind(*e) + " '" + shown(e->label.value_or("")) + "'");
      } else if (const auto* st = std::get_if<StyleStmt>(&stmt.value)) {
        r_.vertices.try_emplace(st->id, st->id, "(none)");
      } else if (const auto* s = std::get_if<SubgraphStmt>(&stmt.value)) {
        std::vector<std::string> inner;
        walk(s->statements, inner);
        auto& entry = r_.subgraphs[s->id];
        entry.first = shown(s->title.value_or(""));
        for (const std::string& id : inner) {
          if (!claimed_.contains(id)) entry.second.insert(id);
        }
        for (const std::string& id : entry.second) claimed_.insert(id);
        members.push_back(s->id);  // a nested subgraph is a member by its id
      }
    }
  }
  Reading r_;
  std::set<std::string> claimed_;  // the members of the subgraphs ended so far
  std::set<std::string> links_;    // the names links are given
};

Reading theirs(const Value& answer) {
  Reading r;
  for (const Value& v : answer.find("vertices")->as_array()) {
    const Value* type = v.find("type");
    const std::string* text = v.string_at("text");
    r.vertices[*v.string_at("id")] = {text ? *text : *v.string_at("id"), type && type->is_string() ? type->as_string() : "(none)"};
  }
  for (const Value& e : answer.find("edges")->as_array()) {
    r.edges.push_back(*e.string_at("start") + ">" + *e.string_at("end") + " " + *e.string_at("type") + " " +
                      *e.string_at("stroke") + " '" + *e.string_at("text") + "'");
  }
  for (const Value& s : answer.find("subgraphs")->as_array()) {
    auto& entry = r.subgraphs[*s.string_at("id")];
    const std::string* title = s.string_at("title");
    entry.first = title ? *title : "";
    // (A ";" standing alone inside a subgraph is listed among its members; it is no node.)
    for (const Value& m : s.find("nodes")->as_array()) {
      if (m.as_string() != ";") entry.second.insert(m.as_string());
    }
  }
  return r;
}

std::optional<Reading> ours(const std::string& text) {
  const auto chart = parse_mermaid(text);
  if (!chart) return std::nullopt;
  return Ours().read(*chart);
}

const std::vector<std::string> kCorpus = {
    "graph TD\nA --> B",
    // Every kind of link: circles and crosses at one end or both, any length, and a label in
    // the middle of each.
    "graph TD\nC --o D\nC --x E\nA o--o B\nB x--x C\nC <--> D",
    "graph TD\nA ---- B\nA -.- C\nA === D\nA ---> E\nB ==> C",
    "graph TD\nA -- text --o B\nA == t ==x C\nB -- No ----> E",
    // A keyword is a styling line only when the whole line has that form; ";" ends a statement.
    "graph TD\ndirection --> b[Next]",
    "graph LR\nA-.->B;\nB-->C; C-->D",
    // Front matter before the header.
    "---\ntitle: T\n---\ngraph LR\nA-->B",
    "graph LR\nA[Start] --> B{Is it?}\nB -->|Yes| C[OK]\nB -->|No| D[Not OK]",
    "flowchart TB\nA(round) --- B([stadium])",
    "graph TD\nA[(db)] -.-> B((circle))",
    "graph TD\nA{{hex}} ==> B[[sub]]",
    "graph TD\nA>flag] --> B[/lean/]",
    "graph TD\nA[\\back\\] --> B[/trap\\]",
    "graph TD\nA[\\inv/] --> B(((double)))",
    "graph TD\nA ~~~ B",
    "graph TD\nA <--> B",
    "graph TD\nA -- yes --> B",
    "graph TD\nA -. maybe .-> B",
    "graph TD\nA == strong ==> B",
    "graph TD\nA -- plain --- B",
    "graph TD\nA -->|label| B -->|next| C",
    "graph TD\nA --> B --> C --> D",
    "graph TD\nA[\"quoted text\"] --> B(\"round quoted\")",
    "graph TD\nA[Label with spaces] --> B",
    "graph TD\n%% a comment\nA --> B\n%% another",
    "graph TD\nsubgraph one\nA --> B\nend",
    "graph TD\nsubgraph s1 [First group]\nA --> B\nend\nsubgraph s2 [Second]\nC --> D\nend\nB --> C",
    "graph TD\nsubgraph outer [Outer]\nsubgraph inner [Inner]\nX --> Y\nend\nZ\nend",
    "graph TD\nsubgraph g [\"Quoted title\"]\nP\nQ\nend",
    "graph LR\nA --> B\nA --> C\nA --> D",
    "graph LR\nnode1 --> node2\nnode2 --> node3",
    "graph TD\nA_1 --> B_2",
    "graph TD\nA\nB\nC",
    "graph TD\nA[one] --> A",
    "graph RL\nA --> B",
    "graph BT\nA --> B",
    "flowchart LR\nStart([Begin]) --> Step1[Do it] --> Check{OK?}\nCheck -->|yes| End([Done])\nCheck -->|no| Step1",
    "graph TD\nA -.-> B\nB ==> C\nC --- D\nD ~~~ E",
    "graph TD\nA[Élan] --> B[日本]",
    "graph TD\nA[a, b and c] --> B",
    "graph TD\nA((c)) --> B((d))\nsubgraph s [S]\nB\nend",
    "graph TD\n\n\nA --> B\n\n",
    "graph TD\nA-->B",
    "graph TD\nA---B",
    "graph TD\nA-.->B",
    "graph TD\nA==>B",
    "graph TD\nA-->|x|B",
    "graph TD\nA & B --> C",
    "graph TD\nE[e] & F --> H & I",
    // The lines that style, link or turn a chart, which are no nodes.
    "graph TD\nA:::big --> B",
    "graph TD\nA --> B\nstyle A fill:#f9f",
    "graph TD\nA --> B\nlinkStyle 0 stroke:red",
    "graph TD\nsubgraph s\ndirection LR\nA\nend",
    "graph TD\nA[Label]:::hot --> B\nclassDef hot fill:#fdd\nclass B hot\nclick A href \"https://example.org\"",
    // Labels as Mermaid shows them.
    "graph TD\nA[\"quoted\"] -->|\"yes\"| B",
    // Nodes named again.
    "graph TD\nA([Start]) --> B{Ok?}\nX[Other] --> A\nB --> X",
};

TEST(MermaidOracle, CorpusReadAlike) {
  const auto answers = oracle(kCorpus);
  ASSERT_EQ(answers.size(), kCorpus.size());
  for (std::size_t i = 0; i < kCorpus.size(); ++i) {
    SCOPED_TRACE(kCorpus[i]);
    ASSERT_TRUE(answers[i].find("accepted")->as_bool()) << orvex_json::to_string(answers[i]);
    const auto mine = ours(kCorpus[i]);
    ASSERT_TRUE(mine);
    EXPECT_EQ(*mine, theirs(answers[i]));
  }
}

// Mermaid's answers for the texts of a table of cases, in the table's order.
template <class Case, std::size_t N>
std::vector<Value> answers_for(const Case (&cases)[N]) {
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  return oracle(texts);
}

// What Mermaid refuses, ours refuses too, naming the line (and the column) of the fault.
TEST(MermaidOracle, InvalidSourcesRefusedAtTheirLine) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"graph TD\nA --> B\nB --> ship[Ship it", "line 3, column 11: this [ is never closed"},
      {"graph TD\nA[\"open quote] --> B", "line 2, column 3: this \" is never closed"},
      {"graph TD\nC -->|rows| --> B", "line 2, column 12: the link --> cannot stand here: a node should"},
      {"graph TD\nA -- --> B", "line 2, column 6: the link --> cannot stand here: the link's label should"},
      {"graph TD\nA -->", "line 2, column 6: the end of the text cannot stand here: a node should"},
      {"graph TD\nA -->|x|", "line 2, column 9: the line's end cannot stand here: a node should"},
      {"graph TD\nX\n  subgraph s\n  A --> B\n", "line 3, column 3: subgraph s is never closed with end"},
  };
  const auto answers = answers_for(cases);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_FALSE(answers[i].find("accepted")->as_bool()) << "Mermaid refuses it";
    EXPECT_EQ(parse_mermaid(cases[i].text), std::unexpected(cases[i].error));
  }
}

TEST(MermaidOracle, MeaningIsWhatMermaidDraws) {
  const std::vector<std::string> cases = {
      // One node per name across subgraphs, and the edge between the groups.
      "graph TD\nsubgraph s1\nA-->B\nend\nsubgraph s2\nC-->D\nend\nB-->C",
      // A node named in two groups lies in the first to close; named at the top level, then in a
      // group, in the group.
      "graph TD\nsubgraph s1\nA-->B\nend\nsubgraph s2\nB-->C\nend",
      "graph TD\nA-->B\nsubgraph s1 [Group]\nB\nend",
      "graph TD\nsubgraph o [Outer]\nsubgraph i [Inner]\nX-->Y\nend\nY-->Z\nend\nZ-->W\nW-->X",
      "graph TD\nsubgraph s1\nA-->B\nend\nC-->s1",
      // "&" joins nodes on either side of an edge.
      "graph TD\nE & F --> H",
      "graph LR\nA[Start] & B --> C{Check} & D",
      // Two entry points.
      "flowchart LR\n  A[Order placed] --> B[Order packed]\n  C[Refund asked] --> D[Refund paid]",
      "graph TD\nA-->B\nC-->D\nX-->B",
      // Styled, classed and linked charts; labels with line breaks; nodes named again.
      "flowchart LR\nsubgraph build [Build]\ndirection TB\nc[Compile] --> t[Test]\nend\nt --> d[(Deploy)]\n"
      "style d fill:#eef,stroke:#336\nclassDef danger fill:#fdd\nclass c danger\nlinkStyle 0 stroke:red\nclick d href \"https://x.org\"",
      "graph TD\nA[\"Line one<br/>Line two\"] -->|\"go<br>on\"| B([Stadium])\nB --> C{Ok?}\nC -->|no| A\nC --> D[/Out/]",
      "graph TD\nA([Start]) --> B{Ok?}\nX[Other] --> A\nB --> X\nB --> D[(Store)]\nD --> A",
      // Entities, which Mermaid reads as characters only when it draws them.
      "graph TD\nA[Say #quot;hi#quot; #35;1] -->|\"yes\"| B[\"#9829; #lt;3\"]",
      // Quotes kept in the leaning and trapezoid forms, one pair around the whole taken off.
      "graph TD\nA[/it's \"ok\"/] --> B[/x \"\"/]\nB --> C[\\a \"b\\] --> D[/ \"q\"\\]\nD --> E[\\\"a\" \"b\"/]",
      // A node named only by a style line is a box at the top level, wherever the line stands; a
      // style, class or click line names no node by itself otherwise.
      "graph TD\nA --> B\nstyle C fill:#f9f",
      "graph TD\nsubgraph s [Group]\nA\nstyle C fill:#f9f\nend",
      "graph TD\nA\nclassDef hot fill:#f00\nclass C hot\nclick D href \"https://x.org\"",
      // A subgraph that holds nothing is not drawn: empty, or all it names lies in a subgraph
      // ended before it; one holding a subgraph is.
      "graph TD\nA\nsubgraph s\nend",
      "graph TD\nsubgraph a\nA\nend\nsubgraph b\nA\nend",
      "graph TD\nsubgraph o [Outer]\nsubgraph i\nend\nB\nend",
      "graph TD\nsubgraph s [Group]\nend\nsubgraph t [Held]\nA\nend",
      // Markdown strings: their text without the marks, on the node's own shape.
      "graph TD\na[\"`The **cat**`\"] --> b[\"`*in* the hat`\"]",
      // On a round or stadium node too; a link's Markdown label shows its text without the marks.
      "graph TD\na(\"`The **cat**`\") -->|\"`Bold **edge label**`\"| b([\"`two\nlines`\"])\nb -- \"`*x* y`\" --> c",
      // Fills on subgraphs, by style and by class.
      "graph TD\nsubgraph s [Group]\nA\nend\nstyle s fill:#fde\nclassDef g fill:#dfe\nsubgraph t\nB\nend\nclass t g",
  };
  // And every flowchart of the reading corpus.
  std::vector<std::string> texts = cases;
  texts.insert(texts.end(), kCorpus.begin(), kCorpus.end());
  expect_meaning_is_drawn(texts);
}

TEST(MermaidOracle, OtherKindsRefusedByTheirNames) {
  // Mermaid's name of the kind → ours.
  const std::map<std::string, std::string> names = {
      {"architecture", "architecture"}, {"block", "block"},       {"c4", "C4"},
      {"class", "class"},               {"er", "entity-relationship"}, {"gantt", "Gantt"},
      {"gitGraph", "git-graph"},        {"journey", "user-journey"},   {"kanban", "kanban"},
      {"mindmap", "mindmap"},           {"packet", "packet"},          {"pie", "pie-chart"},
      {"quadrantChart", "quadrant-chart"}, {"requirement", "requirement"}, {"sankey", "sankey"},
      {"sequence", "sequence"},         {"stateDiagram", "state"},     {"timeline", "timeline"},
      {"xychart", "xy-chart"},
  };
  const std::vector<std::string> headers = {
      "sequenceDiagram",  "classDiagram", "stateDiagram-v2", "erDiagram",   "journey",     "gantt",
      "pie",              "gitGraph",     "mindmap",         "timeline",    "quadrantChart", "requirementDiagram",
      "sankey-beta",      "xychart-beta", "block-beta",      "packet-beta", "kanban",      "architecture-beta",
      "C4Context",        "C4Container",  "C4Component",     "C4Dynamic",   "C4Deployment"};
  std::vector<std::string> texts;
  for (const auto& h : headers) texts.push_back(h + "\n");
  const auto answers = oracle(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(headers[i]);
    const std::string* type = answers[i].string_at("type");
    ASSERT_TRUE(type) << orvex_json::to_string(answers[i]);
    ASSERT_TRUE(names.contains(*type)) << *type;
    const auto chart = parse_mermaid(texts[i]);
    ASSERT_FALSE(chart);
    EXPECT_EQ(chart.error(), "Mermaid " + names.at(*type) +
                                 " diagrams are not supported — only flowcharts (graph/flowchart) render in the Markdown viewer");
  }
}

// How our reading of a text stands to Mermaid's.
struct Verdict {
  enum Kind { BothRead, BothRefuse, OutsideTheSubset, Disagree } kind;
  std::string what;  // the construct left out, or how the readings differ
};

// A refusal of what the diagram does not draw, though Mermaid reads it: the construct it names.
std::optional<std::string> left_out(const std::string& message) {
  for (const std::string_view construct : {"icon nodes", "img nodes", "starts as one kind of link and ends as another"}) {
    if (message.find(construct) != std::string::npos) return std::string(construct);
  }
  return std::nullopt;
}

std::string differences(const Reading& mine, const Reading& theirs) {
  std::ostringstream out;
  out << "ours:\n" << mine << "Mermaid's:\n" << theirs;
  return out.str();
}

Verdict judge(const std::string& text, const Value& answer) {
  const auto mine = read_flowchart(text);
  if (answer.find("accepted") == nullptr) return {Verdict::Disagree, "Mermaid gave no answer"};
  const bool accepted = answer.find("accepted")->as_bool();
  const std::string* error = answer.string_at("error");
  if (!mine) {
    if (accepted) {
      if (auto construct = left_out(mine.error().message)) return {Verdict::OutsideTheSubset, std::move(*construct)};
      return {Verdict::Disagree, "ours refuses (" + mine.error().message + "), Mermaid reads it"};
    }
    const Value* line = answer.find("line");
    if (line && line->is_number() && mine.error().mermaid_line != 0 &&
        line->number_text() != std::to_string(mine.error().mermaid_line)) {
      return {Verdict::Disagree, "both refuse, ours at line " + std::to_string(mine.error().mermaid_line) + " (" +
                                     mine.error().message + "), Mermaid at line " + orvex_json::to_string(*line) + ": " +
                                     (error ? *error : "")};
    }
    return {Verdict::BothRefuse, {}};
  }
  if (!accepted) return {Verdict::Disagree, "ours reads it, Mermaid refuses: " + (error ? *error : std::string())};
  const Reading a = Ours().read(*mine);
  const Reading b = theirs(answer);
  if (a != b) return {Verdict::Disagree, differences(a, b)};
  return {Verdict::BothRead, {}};
}

// Judges every text beside Mermaid's answer, one launch of Mermaid for them all; each
// disagreement is a failure naming the text. Prints the corpus's counts.
void expect_agreement(std::string_view corpus, const std::vector<std::string>& texts) {
  const auto answers = oracle(texts);
  ASSERT_EQ(answers.size(), texts.size()) << "Mermaid answered " << answers.size() << " of " << texts.size();
  std::map<Verdict::Kind, std::size_t> counts;
  std::map<std::string, std::size_t> left;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Verdict v = judge(texts[i], answers[i]);
    ++counts[v.kind];
    if (v.kind == Verdict::OutsideTheSubset) ++left[v.what];
    if (v.kind == Verdict::Disagree) ADD_FAILURE() << corpus << " source " << i << ":\n" << texts[i] << "\n-- " << v.what;
  }
  std::cout << corpus << ": " << texts.size() << " sources, " << counts[Verdict::BothRead] << " read alike, "
            << counts[Verdict::BothRefuse] << " refused by both, " << counts[Verdict::OutsideTheSubset]
            << " refused here as outside the subset, " << counts[Verdict::Disagree] << " disagreements\n";
  for (const auto& [construct, n] : left) std::cout << "  outside the subset: " << construct << ": " << n << "\n";
}

// Every disagreement found while the reader was built, and the neighbours of each: Mermaid and
// ours read each alike, or both refuse it at the same line.
TEST(MermaidGrammar, DisagreementsFoundWhileBuilding) {
  const std::vector<std::string> texts = {
      // A quote, parentheses or a pipe inside an unquoted label; the keyword end as a node; text
      // after a node; closers that do not match the opener.
      "graph TD\nroute[Route by \"event\" type]",
      "graph TD\ncall[Call init(config)]",
      "graph TD\nc -->|yes| end",
      "graph TD\nc[Three] d",
      "graph TD\nA{Decide]",
      "graph TD\nA(Round]",
      "graph TD\nA([Stadium)]",
      "graph TD\nA[a|b]",
      "graph TD\nA[\"x\" y]",
      "graph TD\nA[ \"x\" ]",
      "graph TD\nA[\"\"]",
      "graph TD\nA[]",
      "graph TD\nA[a ~~~ b]",
      "graph TD\nend --> B",
      "graph TD\nA --> subgraph",
      "graph TD\nstyle --> b",
      "graph TD\nclass[Class] --> b",
      "graph TD\nclick --> B",
      "graph TD\ndefault --> v",
      "graph TD\nA --> B C",
      "graph TD\nA & B --> C",
      "graph TD\nA &B --> C",
      "graph TD\nA&B --> C",
      "graph TD\nA --> B %% comment",
      "graph TD\n%%\nA",
      "graph TD\nA\nend",
      "graph TD\nA [x]",
      // Link marks read as Mermaid reads them.
      "graph TD\nA---oB",
      "graph TD\nA--xyz",
      "graph TD\nA -. text .-o B",
      "graph TD\nA -- text --o B",
      "graph TD\nA <--o B",
      "graph TD\nA x--> B",
      "graph TD\nA --yes--> B",
      "graph TD\nmy-node --> B",
      "graph TD\nA -->| yes | B",
      "graph TD\nA -->|x|  B",
      "graph TD\nA -- --> B",
      "graph TD\nA -- x\nB --> C",
      "graph TD\nA --- o --> x",
      "graph TD\no-->B",
      "graph TD\nA e1@--> B\ne1@{ animate: true }",
      // Headers.
      "graph\nA --> B",
      "graph td\nA",
      "Graph TD\nA",
      "flowchart XY\nA",
      "graph TD A-->B",
      "graph TD;A-->B",
      "flowchart-elk TD\nA",
      // Styling lines Mermaid reads, and those it refuses.
      "graph TD\nA\nstyle A fill:rgb(1, 2, 3)",
      "graph TD\nA\nstyle A fill:#f9f;",
      "graph TD\nA\nstyle  A fill:#f9f",
      "graph TD\nA --> B\nlinkStyle 9 stroke:red",
      "graph TD\nA --> B\nlinkStyle 0 interpolate basis stroke:red",
      "graph TD\nA@{ shape: notch-rect, label: \"Card\" }",
      "graph TD\nA@{ shape: foo }",
      "graph TD\nA@{ shape: Rect }",
      "graph TD\nsubgraph \"Quoted title\"\nA\nend",
      "graph TD\nsubgraph one two\nA\nend",
      "graph TD\nsubgraph a[T]\nA\nend\nsubgraph b\nA\nB\nend",
      "graph TD\nA[Say #quot;hi#quot;] --> B#35;",
      "graph TD\nA[direction LR] --> B",
      "flowchart LR\n  title: x",
      // Shapes drawn as the nearest, settings reported: read alike still.
      "graph TD\nA[[s]] --> B>f]\nC@{ shape: fr-circ } --> D@{ shape: cloud }\nF(-e-)",
      "%%{init: {\"theme\": \"forest\"}}%%\ngraph TD\nA",
      "---\nconfig:\n  theme: dark\n  flowchart:\n    curve: basis\n---\ngraph TD\nA --> B\nlinkStyle 0 interpolate stepBefore stroke:red",
      "%%\ngraph TD\nA",
      "graph TD\nA@{ shape: rect, label: \"\" }",
      "graph TD\nA@{ label: \"\"x\"\" }",
      "graph TD\nsubgraph\nA\nend",
      "graph TD\nA -. a --> C -. b .-> Q",
      "graph TD\nA == a = b ==> B",
      "graph TD\nA=B --> C",
      "graph TD\nA(a < b) --> B[x & y]",
      "graph TD\nA --> B[x &nbsp; y &amp; z &#35; &quot;q&quot;]\nC\u00a0D",
      // Settings before "&" are taken once the next node is read; a quote they leave open runs on.
      "graph TD\nC --> Q@{ shape: cyl } & Q[(Start)]",
      "graph TD\nn2@{ shape: rect } & n2((OK?))",
      "graph TD\nA & n2@{ shape: rect, label: \"x\"\" } --> n2\nB",
      "graph TD\nQ~~~n2@{ shape: bolt, label: -\"Done\" }",
      // A node statement naming a link names no node; a ";" alone is no subgraph member.
      "graph TD\nB{b} x@--- Q[(Done)]\nx{X}\nQ==>x",
      "graph TD\nsubgraph one two\n  E --> D(a b c);;\nend",
      "graph TD\nE -- \"`**md** text`\" ==> B --> C",
      "---\ntitle: Startconfig:\n  theme: forest\n---\ngraph LR\nA",
      "---\ntitle: a: b\n---\ngraph LR\nA",
      "graph TD\nx\nD(x)x--xnode_3 x@<--> C",
      "graph TD\nA --> C@{ shape:cyl }\nD@{ shape: cyl, label: a:b }",
      "flowchart TD\ncall\n%% Done",
      "flowchart TD\nA\nclick A call ",
      "flowchart TD\nA\naccTitle: ",
      "graph LR\nA --> n2@{ shape: doc, label: \"a\\tb \\\"c\\\" d\\\\e\" }",
      "---\ntitle:} a b c\n---\nflowchart LR\nA",
      "---\ntitle:} a b c\nconfig:\n  theme: forest\n---\nflowchart LR\nA",
      "---\ntitle: } a b c\n---\nflowchart LR\nA",
      "graph LR\nA --> n2@{ shape: doc, label: \"a\\b\" }",
      // Quotes in the leaning and trapezoid forms, which read a quote after the label's start as
      // text: a label ending in a quote keeps it, one quoted whole loses one pair; the other forms
      // refuse a quote after text, and read one before it.
      "graph TD\nA[/it's \"ok\"/]",
      "graph TD\nA[/x \"\"/]",
      "graph TD\nA[\\x \"y\"\\]",
      "graph TD\nA[/x \"y\"\\]",
      "graph TD\nA[\\a \"b/]",
      "graph TD\nA[/a\"/]",
      "graph TD\nA[/ \"q\"/]",
      "graph TD\nA[/ \"\"q\"\"/]",
      "graph TD\nA[/\"a\" \"b\"/]",
      "graph TD\nA[/\"a\"b\"/]",
      "graph TD\nA[/\"y\" z/]",
      "graph TD\nA[/\"\"/]",
      "graph TD\nA[/\"a\"\"b\"/]",
      "graph TD\nA[/a/\"b\"/]",
      "graph TD\nA[/ \"/]",
      "graph TD\nA[x \"\"]",
      "graph TD\nA[it's \"ok\"]",
      "graph TD\nA(\"y\" z)",
      "graph TD\nA{{x \"y\"}}",
      "graph TD\nA>\"y\" z]",
      // Nodes named only by a style line, subgraphs that hold nothing.
      "graph TD\nA --> B\nstyle C fill:#f9f",
      "graph TD\nsubgraph s\nstyle C fill:#f9f\nend\nA",
      "graph TD\nA\nsubgraph s\nend",
      "graph TD\nsubgraph o\nsubgraph i\nend\nB\nend",
  };
  expect_agreement("disagreements found while building", texts);
}

// The texts a seeded generator makes from Mermaid's grammar, with mistakes: read alike, or
// refused alike at the same line. ORVEX_MERMAID_SEED, by hand, makes another corpus.
TEST(MermaidGrammar, GeneratedCorpusAgrees) {
  const char* seed = std::getenv("ORVEX_MERMAID_SEED");
  mermaid_generated::Generator generator(seed ? std::strtoull(seed, nullptr, 10) : 20270104);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back(generator.flowchart());
  expect_agreement("generated", texts);
}

// Every Mermaid flowchart our own corpora write out whole: the import tests, the drawing
// property corpora, the rendering tests, the canvas's and the benchmarks'.
TEST(MermaidGrammar, OwnCorporaAgree) {
  const std::filesystem::path root = std::filesystem::path(ORVEX_DIAGRAM_PEERS).parent_path().parent_path();
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"libs/diagrams/import/tests", "libs/diagrams/core/tests", "desktop/canvas/tests",
                             "desktop/app-host/tests", "bench"}) {
    if (!std::filesystem::is_directory(root / folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      if (entry.path().extension() == ".cpp" || entry.path().extension() == ".h") files.push_back(entry.path());
    }
  }
  std::ranges::sort(files);
  std::set<std::string> seen;
  std::vector<std::string> texts;
  for (const auto& file : files) {
    std::ifstream in(file);
    const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::string& text : orvex_testing::string_literals(code)) {
      const std::string_view t = orvex_text::trim_start(text);
      if (!(t.starts_with("graph ") || t.starts_with("graph\n") || t.starts_with("flowchart ") ||
            (t.starts_with("---\n") && (t.find("\nflowchart") != std::string::npos || t.find("\ngraph") != std::string::npos)))) {
        continue;
      }
      if (seen.insert(text).second) texts.push_back(std::move(text));
    }
  }
  EXPECT_GT(texts.size(), 100u);
  expect_agreement("own corpora", texts);
}

// By hand: ORVEX_MERMAID_EXTRA names a folder of Mermaid texts (one a file, as Mermaid's own
// documentation's flowchart blocks), judged the same way; without it, nothing is read.
TEST(MermaidGrammar, ExtraCorpusAgrees) {
  const char* folder = std::getenv("ORVEX_MERMAID_EXTRA");
  if (folder == nullptr) return;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  std::ranges::sort(files);
  std::vector<std::string> texts;
  for (const auto& file : files) {
    std::ifstream in(file);
    texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  expect_agreement(folder, texts);
}

}  // namespace
}  // namespace orvex_diagrams_import::mermaid::parser
