// Our reading of flowcharts against Mermaid's own (tools/diagram-peers/oracle.mjs, one page of the
// machine's Chromium): ids, labels, shapes, edge ends, kinds and labels, and subgraph members agree
// on a corpus of the grammar we read; where our reading differs on purpose, the table of known
// differences holds our result; what a flowchart means once compiled (each node once, in its
// group, and the edges between them) is what Mermaid's picture of it shows; and every other
// diagram kind is refused under the name Mermaid gives it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/import/mermaid_parser.h"
#include "libs/diagrams/import/tests/mermaid_drawn.h"
#include "libs/diagrams/ir/compile.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/programs.h"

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

constexpr std::string_view kShapeNames[] = {"square", "round",    "stadium",   "subroutine",    "cylinder",
                                            "circle", "odd",      "diamond",   "hexagon",       "lean_right",
                                            "lean_left", "trapezoid", "inv_trapezoid", "doublecircle"};

// An edge's type and stroke as Mermaid names them: "double_" for marks at both ends, the mark
// (a point, a circle, a cross) or "open" for none.
std::string edge_kind(const EdgeStmt& e) {
  static constexpr std::string_view kMarks[] = {"arrow_point", "arrow_circle", "arrow_cross"};
  static constexpr std::string_view kStrokes[] = {"normal", "dotted", "thick", "invisible"};
  const std::string type = e.end_head || e.start_head ? std::string(kMarks[e.mark]) : "arrow_open";
  return (e.start_head ? "double_" : "") + type + " " + std::string(kStrokes[e.stroke]);
}

class Ours {
 public:
  Reading read(const MermaidFlowchart& chart) {
    walk(chart.statements, nullptr);
    return std::move(r_);
  }

 private:
  void vertex(const std::string& id, std::set<std::string>* members) {
    r_.vertices.try_emplace(id, id, "(none)");
    if (members) members->insert(id);
  }
  void walk(const std::vector<MermaidStmt>& stmts, std::set<std::string>* members) {
    for (const MermaidStmt& stmt : stmts) {
      if (const auto* n = std::get_if<NodeStmt>(&stmt.value)) {
        vertex(n->id, members);
        if (n->label || n->shape != 0) r_.vertices[n->id] = {n->label.value_or(n->id), std::string(kShapeNames[n->shape])};
      } else if (const auto* e = std::get_if<EdgeStmt>(&stmt.value)) {
        vertex(e->from, members);
        vertex(e->to, members);
        r_.edges.push_back(e->from + ">" + e->to + " " + edge_kind(*e) + " '" + e->label.value_or("") + "'");
      } else if (const auto* s = std::get_if<SubgraphStmt>(&stmt.value)) {
        auto& entry = r_.subgraphs[s->id];
        entry.first = s->title.value_or(s->id);
        walk(s->statements, &entry.second);
        if (members) members->insert(s->id);  // a nested subgraph is a member by its id
      }
    }
  }
  Reading r_;
};

Reading theirs(const Value& answer) {
  Reading r;
  for (const Value& v : answer.find("vertices")->as_array()) {
    const Value* type = v.find("type");
    r.vertices[*v.string_at("id")] = {*v.string_at("text"), type && type->is_string() ? type->as_string() : "(none)"};
  }
  for (const Value& e : answer.find("edges")->as_array()) {
    r.edges.push_back(*e.string_at("start") + ">" + *e.string_at("end") + " " + *e.string_at("type") + " " +
                      *e.string_at("stroke") + " '" + *e.string_at("text") + "'");
  }
  for (const Value& s : answer.find("subgraphs")->as_array()) {
    auto& entry = r.subgraphs[*s.string_at("id")];
    entry.first = *s.string_at("title");
    for (const Value& m : s.find("nodes")->as_array()) entry.second.insert(m.as_string());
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

// Where our reading differs from Mermaid's on purpose, with our result.
TEST(MermaidOracle, KnownDifferences) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> edges;  // ours; none: refused
  } cases[] = {
      {"graph\nA --> B", std::nullopt},  // a header without a direction
      {"graph TD\nA --yes--> B", std::vector<std::string>{"A>yes arrow_point normal ''", "yes>B arrow_point normal ''"}},
      {"graph TD\nmy-node --> B", std::vector<std::string>{"my>node arrow_point normal ''", "node>B arrow_point normal ''"}},
      {"graph TD\nA -->| yes | B", std::vector<std::string>{"A>B arrow_point normal ' yes '"}},
  };
  const auto answers = answers_for(cases);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    const auto mine = ours(cases[i].text);
    if (!cases[i].edges) {
      EXPECT_FALSE(mine);
      EXPECT_TRUE(answers[i].find("accepted")->as_bool());  // Mermaid reads it
      continue;
    }
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->edges, *cases[i].edges);
    if (answers[i].find("accepted")->as_bool()) EXPECT_NE(*mine, theirs(answers[i]));
  }
}

// What Mermaid refuses, ours refuses too, naming the line (and the column) of the fault.
TEST(MermaidOracle, InvalidSourcesRefusedAtTheirLine) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"graph TD\nA --> B\nB --> ship[Ship it", "line 3, column 11: this [ is never closed"},
      {"graph TD\nA[\"open quote] --> B", "line 2, column 3: this \" is never closed"},
      {"graph TD\nC -->|rows| --> B", "line 2, column 1: the link --> has no node before it"},
      {"graph TD\nA -- --> B", "line 2, column 1: the link --> has no node before it"},
      {"graph TD\nA -->", "line 2, column 1: the link --> has no node after it"},
      {"graph TD\nA -->|x|", "line 2, column 1: the edge label |x| has no node after it"},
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

}  // namespace
}  // namespace orvex_diagrams_import::mermaid::parser
