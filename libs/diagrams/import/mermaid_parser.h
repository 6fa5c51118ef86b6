// Mermaid flowcharts read by Mermaid's own grammar (mermaid_lexer, mermaid_grammar) into a small
// flowchart model: what Mermaid reads is read alike, and what it refuses (a bracket or quote never
// closed, a quote or bracket inside a label, a keyword where a node should stand, text after a
// node, a link with no node on one side, a subgraph never ended) is refused with its line and
// column, as is what is not drawn here. Other Mermaid diagram kinds are known by their header and
// refused with a message naming the kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvex_diagrams_import::mermaid::parser {

// How many subgraphs may be open inside one another.
inline constexpr std::size_t kMaxSubgraphDepth = 64;
inline constexpr std::string_view kNestedTooDeep = "subgraphs are nested more than 64 deep";
// Node groups ("A & B --> C & D") link every node of one side to every node of the other; a chart
// whose groups would make more edges than this is refused (edge lines alone never reach it within
// the canvas's 64 KiB).
inline constexpr std::size_t kMaxGroupedEdges = 16384;
inline constexpr std::string_view kTooManyEdges = "node groups link more than 16384 pairs of nodes";

struct NodeStmt {
  std::string id;
  std::optional<std::string> label;
  // 0 "[ ]", 1 "( )", 2 "([ ])", 3 "[[ ]]", 4 "[( )]", 5 "(( ))", 6 ">… ]", 7 "{ }", 8 "{{ }}",
  // 9 "[/ /]", 10 "[\ \]", 11 "[/ \]", 12 "[\ /]", 13 "((( )))", 17 "(- -)"; the
  // "@{ shape: … }" form gives these too, 15 stored data, 16 text, 18 a cloud, 19 a document,
  // and 14 for a name Mermaid has not.
  std::uint8_t shape = 0;
  std::optional<std::string> class_name{};  // from a ":::name" suffix
  std::optional<std::string> shape_name{};  // the name an "@{ shape: … }" form gave
  std::optional<std::string> attributes{};  // what an "@{ … }" form says, as written
  friend bool operator==(const NodeStmt&, const NodeStmt&) = default;
};

struct EdgeStmt {
  std::string from;
  std::string to;
  std::optional<std::string> label;
  // What the ends are marked with: 0 an arrowhead, 1 a circle ("--o"), 2 a cross ("--x").
  std::uint8_t mark = 0;
  std::uint8_t stroke = 0;  // 0 solid, 1 dotted, 2 thick, 3 invisible
  bool start_head = false;  // marked at `from`
  bool end_head = true;     // marked at `to`
  std::uint8_t length = 1;  // the ranks it spans: one more for each mark beyond the shortest link
  friend bool operator==(const EdgeStmt&, const EdgeStmt&) = default;
};

struct ClassDefStmt {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;
  friend bool operator==(const ClassDefStmt&, const ClassDefStmt&) = default;
};

struct ClassStmt {
  std::vector<std::string> ids;
  std::string name;
  friend bool operator==(const ClassStmt&, const ClassStmt&) = default;
};

// "style id fill:#f9f,stroke:#333": the node's own style.
struct StyleStmt {
  std::string id;
  std::vector<std::pair<std::string, std::string>> properties;
  friend bool operator==(const StyleStmt&, const StyleStmt&) = default;
};

// "linkStyle 0,2 stroke:red" or "linkStyle default …": the style of the edges by their number in
// writing order (from 0), or of every edge.
struct LinkStyleStmt {
  std::vector<std::size_t> edges;
  bool every = false;
  std::vector<std::pair<std::string, std::string>> properties;
  friend bool operator==(const LinkStyleStmt&, const LinkStyleStmt&) = default;
};

// "click id href "url" "tip"", "click id "url"", "click id callback": where the node links to
// and its tooltip; a callback links nowhere.
struct ClickStmt {
  std::string id;
  std::optional<std::string> link;
  std::optional<std::string> tooltip;
  bool callback = false;
  friend bool operator==(const ClickStmt&, const ClickStmt&) = default;
};

struct MermaidStmt;

struct SubgraphStmt {
  std::string id;
  std::optional<std::string> title;
  std::vector<MermaidStmt> statements;
  std::optional<std::uint8_t> direction{};  // a "direction" line inside it: 0 down, 1 right, 2 left, 3 up
  friend bool operator==(const SubgraphStmt&, const SubgraphStmt&);
};

struct MermaidStmt {
  // The monostate is "no statement".
  std::variant<NodeStmt, EdgeStmt, SubgraphStmt, ClassDefStmt, ClassStmt, StyleStmt, LinkStyleStmt, ClickStmt,
               std::monostate>
      value;
  friend bool operator==(const MermaidStmt&, const MermaidStmt&) = default;
};

inline bool operator==(const SubgraphStmt& a, const SubgraphStmt& b) {
  return a.id == b.id && a.title == b.title && a.statements == b.statements && a.direction == b.direction;
}

struct MermaidFlowchart {
  std::vector<MermaidStmt> statements;
  std::uint8_t direction = 0;  // 0 top to bottom, 1 left to right, 2 right to left, 3 bottom to top
  // What the chart says that is not drawn: (construct, reason).
  std::vector<std::pair<std::string, std::string>> dropped;
  // The names links are given ("A e1@--> B"): a node statement of such a name says nothing.
  std::set<std::string> edge_ids{};
  // The diagram theme a "theme" setting names (by the theme's name, case aside), or none.
  std::optional<std::uint32_t> theme{};
};

// The shape value of the "@{ shape: … }" form's name (case and blanks aside); `kUnknownShape` for
// a name Mermaid has not.
inline constexpr std::uint8_t kUnknownShape = 14;
std::uint8_t shape_named(std::string_view name);
// Whether the shape of that name is drawn as Mermaid draws it; a name drawn as the nearest shape
// here is not.
bool shape_drawn_as_named(std::string_view name);
// The value of `key` in an "@{ … }" form's "key: value, …" settings (quotes taken off), or none.
std::optional<std::string> attribute(std::string_view settings, std::string_view key);

// Why a text is refused, and the line Mermaid's own reader names for it: the line in the text it
// reads once front matter, directives and comment lines are taken out (0 when it names none).
struct Refusal {
  std::string message;
  std::size_t mermaid_line = 0;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

std::expected<MermaidFlowchart, std::string> parse_mermaid(std::string_view text);
std::expected<MermaidFlowchart, Refusal> read_flowchart(std::string_view text);
// A node text: its id and, in brackets, its label and shape; nothing for an empty text.
std::optional<NodeStmt> parse_node(std::string_view text);
// The text before the first "(", "[", "{" or ">" (not trimmed) and the rest; nothing for an
// empty text.
std::optional<std::pair<std::string_view, std::string_view>> split_node_id(std::string_view text);
// A label as Mermaid shows it: quotes around the whole taken off, "#quot;" and "#35;" (and their
// HTML spellings "&quot;", "&#35;") read as the characters they name, and "<br>", "<br/>" and
// "<br />" as line breaks.
std::string label_text(std::string_view raw);
// As `label_text`, the quotes kept.
std::string shown_text(std::string_view text);

}  // namespace orvex_diagrams_import::mermaid::parser
