// The geometry of a compiled diagram: a box for every drawn node and container, a polyline for
// every edge with its label's anchor, the actors' lifelines and messages of sequence containers,
// and the drawing's view box. The layered engine lays out each container's contents on their own,
// innermost first, then the top level, then places everything at absolute coordinates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/diagrams/ir/graph.h"
#include "libs/diagrams/ir/labels.h"

namespace orvex_diagrams_layout {

using orvex_diagrams_ir::DiagramGraph;
using orvex_diagrams_ir::GraphEdge;

struct LayoutOptions {
  std::optional<double> max_width;  // carried; no provider reads it
  std::optional<double> grid;       // snap top-level and container boxes when above 0
  double node_spacing = 60;
  double rank_spacing = 80;
  double margin = 20;
  std::uint8_t direction = 0;  // 0 down, 1 right, 2 left, 3 up
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PositionedNode {
  double x = 0;
  double y = 0;
  std::size_t node = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const PositionedNode&, const PositionedNode&) = default;
};

struct RoutedEdge {
  std::optional<Point> label_position;
  std::vector<Point> points;  // 2 or more for a route; (0, 0) alone for an edge without one
  std::size_t edge = 0;
  friend bool operator==(const RoutedEdge&, const RoutedEdge&) = default;
};

struct PositionedContainer {
  std::string label;
  std::size_t node = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool is_sequence = false;
  friend bool operator==(const PositionedContainer&, const PositionedContainer&) = default;
};

struct SequenceMessage {
  std::optional<std::string> label;
  std::size_t edge = 0;
  double from_x = 0;
  double to_x = 0;
  double y = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const SequenceMessage&, const SequenceMessage&) = default;
};

struct SequenceLifeline {
  std::size_t actor = 0;
  double x = 0;
  double top = 0;
  double bottom = 0;
  friend bool operator==(const SequenceLifeline&, const SequenceLifeline&) = default;
};

struct LayoutResult {
  std::vector<PositionedNode> nodes;  // container nodes are boxes in `containers` instead
  std::vector<RoutedEdge> edges;      // one per graph edge, in its order
  std::vector<PositionedContainer> containers;  // outer before inner
  std::vector<SequenceMessage> messages;
  std::vector<SequenceLifeline> lifelines;
  double view_x = 0;
  double view_y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const LayoutResult&, const LayoutResult&) = default;
};

class LayoutProvider {
 public:
  virtual ~LayoutProvider() = default;
  virtual LayoutResult layout(const DiagramGraph& graph, const LayoutOptions& options) const = 0;
};

class SugiyamaProvider final : public LayoutProvider {
 public:
  LayoutResult layout(const DiagramGraph& graph, const LayoutOptions& options) const override;
};

// The flat part of a diagram by the dagre-style package: every top-level node ranked by it, each
// part of the graph on its own with its roots in the first rank, the drawing moved to start at the
// margin. Graphs with containers and a directed cycle, without top-level nodes, or too large for the
// package go to the layered engine.
class DagreProvider final : public LayoutProvider {
 public:
  LayoutResult layout(const DiagramGraph& graph, const LayoutOptions& options) const override;
};

LayoutResult layout(const DiagramGraph& graph, const LayoutOptions& options);
LayoutResult layout_sugiyama(const DiagramGraph& graph, const LayoutOptions& options);
LayoutResult layout_dagre(const DiagramGraph& graph, const LayoutOptions& options);
// Whether the edges hold a directed cycle (a self-loop is one).
bool has_cycle(const DiagramGraph& graph);

// The nodes that are neither a container's node nor any container's child, ascending.
std::vector<std::size_t> top_level_node_ids(const DiagramGraph& graph);

// ---- the steps of the layered engine ----

using Layers = std::vector<std::vector<std::size_t>>;
using Sizes = std::map<std::size_t, std::pair<double, double>>;
using EdgeList = std::vector<const GraphEdge*>;

// The most layers one edge spans, however long it was drawn.
inline constexpr std::uint32_t kLongestSpan = 64;
// Longest-path layers of the nodes over the edges between two of them, the feedback edges turned;
// an edge of a length above one puts its end that many layers on at least.
Layers assign_layers(const std::vector<std::size_t>& nodes, const EdgeList& edges);
// Reorders the nodes inside each layer: barycentre sweeps and transpositions.
void minimize_crossings(Layers& layers, const EdgeList& edges);
// The crossings between the edges of u and of w to `layer` when u stands left of w.
std::size_t count_crossings_pair(std::size_t u, std::size_t w, const std::vector<std::size_t>& layer,
                                 const std::map<std::size_t, std::vector<std::size_t>>& adjacency);
// The room kept between an edge label and the boxes of the ranks either side of it.
inline constexpr double kLabelClearance = 20;
// The room a route turning in the gap between two ranks takes there.
inline constexpr double kRouteTrack = 12;
// How far apart two routes' runs side by side are kept, by the texts they carry: a whole track
// between routes carrying different labels, half a track between others.
inline double least_apart(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && a != b ? kRouteTrack : kRouteTrack / 2;
}
// Boxes for the ordered layers; `sizes` replaces the measured size of the nodes it holds. The gap
// between two ranks widens to hold the label of an edge between them.
std::vector<PositionedNode> position_nodes_with_overrides(const DiagramGraph& graph, const LayoutOptions& options,
                                                          const Layers& layers, const Sizes& sizes);
// An orthogonal route from the source box to the target box, its middle moved off other boxes.
std::vector<Point> route_orthogonal(const PositionedNode& source, const PositionedNode& target,
                                    const std::vector<PositionedNode>& boxes);
// The route of an edge from a node to itself: a loop out of a side beside the flow and back in; the
// loops of one node take the two sides in turn (the right side in a vertical flow, the bottom in a
// sideways one, first), each further out than the one before it on its side, by `beyond` more past
// the labels of the loops inside it.
std::vector<Point> self_loop(const PositionedNode& box, bool vertical_flow, std::size_t k = 0, double beyond = 0);
// Where the label of a node's loop to itself stands: outside the loop's far side, beside it.
Point self_loop_label(const std::vector<Point>& loop, const GraphEdge& edge, bool vertical_flow);
// The loops of nodes to themselves, one after another: each loop of a node stands out past the
// loops before it on its side and their labels, so that every label lies between its own loop and
// the next.
// Two loops on one side of a node in a vertical flow stand one above the other, each in its half of
// the side, rather than one round the other: a label between two nested loops would stand inside
// the outer one.
class SelfLoops {
 public:
  // `graph`: the edges whose loops will be drawn, for how many each node has.
  explicit SelfLoops(bool vertical_flow, const DiagramGraph* graph = nullptr);
  // The next loop of `edge`'s node, whose box is `box`, and its label's anchor when it has a label.
  std::pair<std::vector<Point>, std::optional<Point>> next(const PositionedNode& box, const GraphEdge& edge);
  // The loops of `node` start on the near side (left, or top) rather than the far one.
  void start_on_near_side(std::size_t node);

 private:
  bool vertical_;
  std::set<std::size_t> near_first_;
  std::map<std::size_t, std::size_t> total_;                     // node → all its loops
  std::map<std::size_t, std::size_t> count_;                     // node → its loops so far
  std::map<std::pair<std::size_t, std::size_t>, double> room_;  // (node, side) → its loops' labels' room
};
// The box each edge end stands on: the last box of a node, else the box of the container it names;
// looked up by node number in a table as long as the largest.
class EndBoxes {
 public:
  explicit EndBoxes(const LayoutResult& result);
  // The box of `node`; none when it has none.
  const PositionedNode* find(std::size_t node) const {
    return node < slot_.size() && slot_[node] != kNone ? &boxes_[slot_[node]] : nullptr;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<PositionedNode> boxes_;
  std::vector<std::size_t> slot_;  // node → its box in `boxes_`
};
// Whether `inner` lies within `outer`.
bool encloses(const PositionedNode& outer, const PositionedNode& inner);
// Moves each edge label (other than a sequence message's) to a place on or beside its route where it
// covers no node box and no label placed before it, nearest the middle of the route; where there is
// none, to the place it covers least of them.
void place_labels(const DiagramGraph& graph, LayoutResult& result);
// A container's title is drawn bold at 14, its lines one step apart: each line after the first
// deepens the band above the contents by a step.
inline constexpr double kTitleLine = 18.2;
inline double title_band_extra(std::string_view title) {
  return kTitleLine * static_cast<double>(std::count(title.begin(), title.end(), '\n'));
}
// Where a container's title is drawn (none when it has none), as a box no route passes: its node is
// no node's.
std::optional<PositionedNode> title_box(const PositionedContainer& container);
// The size of an edge label's background, as drawn at 14: its longest line wide, a line of 20 and
// 16.8 for each line after the first high; at another size in proportion.
inline constexpr double kLabelHeight = 20;
inline constexpr double kLabelLine = 16.8;
// The size an edge's label is drawn at: its style's, else 14.
inline double edge_label_size(const orvex_diagrams_ir::ResolvedStyle& style) {
  return style.font_size && *style.font_size > 0 ? *style.font_size : orvex_diagrams_ir::kEdgeLabelSize;
}
inline double edge_label_size(const GraphEdge& edge) { return edge_label_size(edge.style); }
// The width and height of the label's background as drawn at `size`: a long one wrapped
// (`wrapped_edge_label`), measured once.
inline std::pair<double, double> label_size(std::string_view label, double size = orvex_diagrams_ir::kEdgeLabelSize) {
  const std::optional<std::string> wrapped = orvex_diagrams_ir::wrapped_edge_label(label, size);
  const std::string_view text = wrapped ? std::string_view(*wrapped) : label;
  std::size_t longest = 0, breaks = 0;
  for (std::size_t at = 0;; ++breaks) {
    const std::size_t nl = text.find('\n', at);
    longest = std::max(longest, (nl == std::string_view::npos ? text.size() : nl) - at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  const double scale = size / orvex_diagrams_ir::kEdgeLabelSize;
  return {8 * scale * static_cast<double>(longest) + 8, (kLabelHeight + kLabelLine * static_cast<double>(breaks)) * scale};
}
inline double label_width(std::string_view label, double size = orvex_diagrams_ir::kEdgeLabelSize) {
  return label_size(label, size).first;
}
inline double label_height(std::string_view label, double size = orvex_diagrams_ir::kEdgeLabelSize) {
  return label_size(label, size).second;
}
// Of an edge's label (which it has), at the edge's size.
inline std::pair<double, double> label_size(const GraphEdge& edge) { return label_size(*edge.label, edge_label_size(edge)); }
inline double label_width(const GraphEdge& edge) { return label_size(edge).first; }
inline double label_height(const GraphEdge& edge) { return label_size(edge).second; }
// The route with no point twice in a row and none in the middle of a straight axis-aligned run.
std::vector<Point> simplified(const std::vector<Point>& points);
// Puts the ends of every route back on the boxes of its nodes, and draws again each route that runs
// through the box of a node it does not join: down the flow (`vertical_flow`: down or up when true,
// sideways when false, by where the ends lie when absent), through the gaps between the boxes in
// its way. A route with no such way stays as it was.
void clear_routes(const DiagramGraph& graph, LayoutResult& result, std::optional<bool> vertical_flow);
// Gives every route its own track where routes run side by side: routes drawn on one identical line
// move apart along their normal, and a run (an axis-aligned segment) beside a run of another route
// moves to a free track a fixed gap from it, its ends staying on their box sides and no box coming
// into its way. Earlier routes keep their places. Runs of routes carrying different labels keep a
// whole track apart: `carried` names, by edge, the label of the edge of the drawing it is part of
// (where the graph is one with label nodes), else each edge's own label counts.
void separate_tracks(const DiagramGraph& graph, LayoutResult& result, std::span<const std::string_view> carried = {});
// Once every route is final (after the parts of routes through added nodes are joined, where most
// of these arise): segments that touch another route at a bend, that cross another route near a
// bend or an end of either, or that run beside another label's route closer than a track. A jog
// shorter than a track is dropped where the route can run straight, a segment moved across, a bend
// beside a slant moved along its segment, or a slant's end slid along its box's side, wherever the
// route then meets the others less, stays off every box and keeps its ends on their sides.
void clean_up_bends(const DiagramGraph& graph, LayoutResult& result);
// The passes after expansion and `near` placement, on the result's boxes in place: spreading, the
// grid, one line per layer, layers centred on each other, containers grown around what they hold.
// With `layer_of` (the layer the top-level layout gave each top-level node), the layers are those;
// without it they are found again from the boxes' main coordinates.
void finishing_passes(const DiagramGraph& graph, const LayoutOptions& options, LayoutResult& result,
                      const std::map<std::size_t, std::size_t>* layer_of = nullptr);
// The boxes of top-level nodes grouped into layers by their main coordinate.
std::vector<std::vector<std::size_t>> top_level_layer_groups(const std::vector<PositionedNode>& boxes,
                                                             const std::vector<bool>& top_level, bool horizontal,
                                                             double tolerance);

// An edge label laid out as a node of the layering: the edge `edge` of the graph runs from its end
// `from` to the label's node `node`, and the edge `tail` on from there to its end `to`.
struct LabelSplit {
  std::size_t edge = 0;
  std::size_t node = 0;
  std::size_t tail = 0;
  std::size_t from = 0;
  std::size_t to = 0;
};
// An edge of the graph spanning several ranks laid out as a chain through a small node in each rank
// between its ends: the edge `edge` runs to the first of `nodes`, and `links[i]` from `nodes[i]` on.
struct RankChain {
  std::size_t edge = 0;
  std::vector<std::size_t> nodes;
  std::vector<std::size_t> links;
};
struct LabelledGraph {
  DiagramGraph graph;
  std::vector<LabelSplit> splits;
  std::vector<RankChain> chains;
  std::vector<std::size_t> whole;  // by edge of `graph`: the edge of the drawing it is part of
};
// By edge of `labelled`'s graph: the label of the edge of `graph` it is part of, empty for none.
std::vector<std::string_view> carried_labels(const DiagramGraph& graph, const LabelledGraph& labelled);
// The graph with a node of its label's size (`label_size`) in the middle of every labelled edge
// between two nodes, in the innermost container holding both ends, and every edge twice as long,
// so that a label's rank lies between the ranks of the nodes (laid out with half the rank spacing,
// the nodes' ranks stand as far apart as before). None when no edge has such a label: a loop's,
// a message's, that of an edge between a container and what it holds and those of `kept` keep theirs.
std::optional<LabelledGraph> with_label_nodes(const DiagramGraph& graph, const std::set<std::size_t>& kept = {});
// `with_label_nodes`, then for the layered engine, which routes an edge from box to box: every edge
// between two nodes of one container (or of the top level) that spans more than one rank of that
// container's layering, run down the flow, made a chain through a node of no size in each rank it
// crosses (`chains`), so that the crossing minimisation orders it among the boxes and the ranks
// keep room for it as for a box. None when neither is needed.
std::optional<LabelledGraph> with_rank_nodes(const DiagramGraph& graph);
// The layout of the graph from that of `labelled`: each chained edge drawn through its chain's
// nodes, each labelled edge through its label's box, its label at the box's middle, the label and
// chain nodes and the further parts of the edges left out. `orthogonal`: the routes are, and stay
// so where their parts meet.
LayoutResult fold_label_nodes(const DiagramGraph& graph, const LabelledGraph& labelled, LayoutResult result,
                              bool orthogonal = false);

class LayoutEngine {
 public:
  // `carried`: as `separate_tracks` takes it.
  LayoutEngine(const DiagramGraph& graph, const LayoutOptions& options, std::span<const std::string_view> carried = {})
      : graph_(graph), options_(options), carried_(carried) {}
  LayoutResult run();

 private:
  struct PendingMessage {
    std::size_t container;
    SequenceMessage message;
  };
  struct PendingLifeline {
    std::size_t container;
    SequenceLifeline lifeline;
  };

  void lay_out_sequence(const orvex_diagrams_ir::ContainerInfo& info);
  void expand_container(std::size_t node, double x, double y, double width, double height, LayoutResult& result,
                        std::size_t depth) const;
  void finish(LayoutResult& result) const;
  void route(LayoutResult& result) const;

  const DiagramGraph& graph_;
  const LayoutOptions& options_;
  std::span<const std::string_view> carried_;
  std::vector<PendingMessage> messages_;
  std::vector<PendingLifeline> lifelines_;
  std::map<std::size_t, std::vector<PositionedNode>> local_;
  Sizes sizes_;
  std::map<std::size_t, std::size_t> info_of_;  // container node → its first record
  std::map<std::size_t, std::size_t> top_layer_;  // top-level node → its layer
  std::vector<bool> container_node_;
};

}  // namespace orvex_diagrams_layout
