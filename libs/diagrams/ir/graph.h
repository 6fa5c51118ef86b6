// The compiled diagram: every shape with its measured box, its label and a style read into typed
// fields; every connection between node numbers; what each block holds. Layout and rendering read
// it; it does not change once built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/diagrams/ast/ast.h"

namespace orvex_diagrams_ir {

// A stretch of a label's text drawn in bold or italic, or as code: the bytes [begin, end) of the text.
struct TextEmphasis {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool bold = false;
  bool italic = false;
  bool code = false;  // a code span, set in the monospace face
  friend bool operator==(const TextEmphasis&, const TextEmphasis&) = default;
};

// Every field unset means the renderer's or the layout's own default.
struct ResolvedStyle {
  std::optional<std::string> fill;
  std::optional<std::string> stroke;
  std::optional<std::string> font_color;
  std::optional<std::string> fill_style;
  std::optional<double> stroke_width;
  std::optional<double> stroke_dash;
  std::optional<double> font_size;
  std::optional<double> opacity;
  std::optional<double> border_radius;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> multiple;
  std::optional<bool> shadow;

  // The fields named by the keys it knows; values of another kind leave a field unset.
  static ResolvedStyle from_style_map(const orvex_diagrams_ast::StyleMap& map);
  // Every field set in `other` replaces this one's.
  void merge_from(const ResolvedStyle& other);

  friend bool operator==(const ResolvedStyle&, const ResolvedStyle&) = default;
};

// A colour or text as it stands, a flag as "true"/"false", a number in its shortest plain form.
std::string style_to_string(const orvex_diagrams_ast::StyleValue& value);
// A number, or a text that reads fully as one.
std::optional<double> style_to_f64(const orvex_diagrams_ast::StyleValue& value);
// A font size as text is drawn at: a finite size above 0 and at most `kLargestFontSize`, else none
// (so that no label measures infinite, or so large that the layout's sums overflow).
inline constexpr double kLargestFontSize = 1000;
std::optional<double> font_size_of(std::optional<double> size);
// A flag, or the text "true" or "false".
std::optional<bool> style_to_bool(const orvex_diagrams_ast::StyleValue& value);

// One row of a table or a class: a column's name, type and constraint ("PK", "FK", "UNQ" or as
// written), or a member's name as written ("+name", "speak()") and its type.
struct TableRow {
  std::string name;
  std::string type;
  std::string constraint;
  friend bool operator==(const TableRow&, const TableRow&) = default;
};

// How tables and classes lay out their rows: below the header band, one row high each, the
// texts set in from the box's sides.
inline constexpr double kHeaderBand = 32;
inline constexpr double kRowHeight = 30;
inline constexpr double kRowFontSize = 14;
inline constexpr double kRowInset = 12;
inline constexpr double kRowGap = 24;  // between a row's columns

// Code is set in a monospace face at this share of the font size, each character this many of
// its ems wide, its lines this many of its sizes apart, 12 units in from the box's sides.
inline constexpr double kCodeScale = 0.85;
inline constexpr double kCodeAdvance = 0.6;
inline constexpr double kCodeLineHeight = 1.5;
inline constexpr double kCodeInset = 12;

struct GraphNode {
  // Its dotted path from the top level, as first written (the name edges and blocks find it by).
  std::string id;
  ResolvedStyle style;
  std::optional<std::size_t> parent;  // the container its path names, the one that holds it
  std::string label;                  // may hold line feeds from wrapping
  std::optional<std::string> tooltip;
  std::optional<std::string> link;
  std::optional<std::string> icon;
  std::optional<std::string> near;
  std::size_t index = 0;
  double width = 0;
  double height = 0;
  orvex_diagrams_ast::ShapeKind shape = orvex_diagrams_ast::ShapeKind::RoundedRectangle;
  // The label is code: its lines as written, set in the monospace face from the left.
  bool code = false;
  // For a Markdown label, per line of `label`: 0 for body text, 1 to 6 for a heading's level.
  std::vector<std::uint8_t> label_levels{};
  // For a Markdown label: its emphasised stretches, in the order of `label`, none overlapping.
  std::vector<TextEmphasis> label_emphasis{};
  // A table's columns or a class's members, in the order written; `type_column` is where a
  // table's types start, from the box's left side.
  std::vector<TableRow> rows{};
  double type_column = 0;

  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

// The font size of a Markdown line of `level` (0 body text) for a label of `size`.
double heading_size(std::uint8_t level, double size);

struct GraphEdge {
  ResolvedStyle style;
  std::optional<std::string> label;
  // The heads drawn at the ends, by the names the drawing knows them by: "triangle", "arrow",
  // "diamond", "circle", "cross", "none", and the hollow "unfilled-triangle", "unfilled-diamond"
  // and "unfilled-circle"; unset, the operator's own.
  std::optional<std::string> source_arrowhead;
  std::optional<std::string> target_arrowhead;
  std::size_t index = 0;
  std::size_t from = 0;
  std::size_t to = 0;
  orvex_diagrams_ast::ArrowKind arrow = orvex_diagrams_ast::ArrowKind::Forward;
  // Where an end is a table's column or a class's member: the row of `from` or `to` it ends on.
  std::optional<std::size_t> from_row{};
  std::optional<std::size_t> to_row{};
  // How many ranks the edge spans at least.
  std::uint32_t length = 1;
  // For a Markdown label: its emphasised stretches, in the order of `label`, none overlapping.
  std::vector<TextEmphasis> label_emphasis{};

  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

struct ContainerInfo {
  ResolvedStyle style;
  std::string label;                  // the block's label, or its key's last segment
  std::vector<std::size_t> children;  // the nodes whose parent it is, in first-seen order
  std::vector<std::size_t> edges;
  std::size_t node = 0;
  bool sequence = false;
  std::optional<std::uint8_t> direction{};  // its contents' own flow, from a "direction" line in it
  // For a Markdown title: its emphasised stretches, in the order of `label`, none overlapping.
  std::vector<TextEmphasis> label_emphasis{};

  friend bool operator==(const ContainerInfo&, const ContainerInfo&) = default;
};

struct DiagramGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<ContainerInfo> containers;  // only those that hold a child or an edge
  double pad = 0;
  std::uint32_t theme = 0;
  std::uint8_t direction = 0;  // 0 down, 1 right, 2 left, 3 up
  bool sketch = false;

  friend bool operator==(const DiagramGraph&, const DiagramGraph&) = default;
};

// A number truncated toward zero into 0…2^32−1: NaN and negatives give 0, too large the maximum.
std::uint32_t saturating_u32(double value);
// The same into 0…2^64−1.
std::uint64_t saturating_u64(double value);

}  // namespace orvex_diagrams_ir
