// Edge labels as nodes of the layering: each labelled edge runs through a node of its label's size
// in a rank between its ends, so that the label has room of its own beside its own edge and other
// routes pass it by as they pass a box.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "libs/diagrams/layout/layout.h"

namespace orvex_diagrams_layout {

namespace {

using orvex_diagrams_ir::ContainerInfo;
using orvex_diagrams_ir::GraphNode;

constexpr std::size_t kMaxDepth = 65;

// The containers that hold a node, innermost first.
std::vector<std::size_t> holders(const DiagramGraph& graph, std::size_t node) {
  std::vector<std::size_t> out;
  for (std::optional<std::size_t> up = graph.nodes[node].parent; up && *up < graph.nodes.size() && out.size() < kMaxDepth;
       up = graph.nodes[*up].parent) {
    out.push_back(*up);
  }
  return out;
}

bool axis_aligned(const Point& a, const Point& b) { return std::abs(a.x - b.x) < 1e-6 || std::abs(a.y - b.y) < 1e-6; }
bool level(const Point& a, const Point& b) { return std::abs(a.x - b.x) > std::abs(a.y - b.y); }

// The route in through the label's box and on out of it: where the two halves meet the box at
// different places, across its middle (or round the corner between them).
std::vector<Point> joined(const std::vector<Point>& head, const std::vector<Point>& tail, const Point& centre) {
  std::vector<Point> out(head.begin(), head.end());
  const Point a = head.back();
  const Point b = tail.front();
  const Point& before = head[head.size() - 2];
  const Point& after = tail[1];
  if (std::abs(a.x - b.x) > 0.5 || std::abs(a.y - b.y) > 0.5) {
    if (!axis_aligned(before, a) || !axis_aligned(b, after)) {
      out.push_back(centre);
    } else if (level(before, a) && level(b, after)) {
      out.push_back({centre.x, a.y});
      out.push_back({centre.x, b.y});
    } else if (!level(before, a) && !level(b, after)) {
      out.push_back({a.x, centre.y});
      out.push_back({b.x, centre.y});
    } else if (level(before, a)) {
      out.push_back({b.x, a.y});
    } else {
      out.push_back({a.x, b.y});
    }
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return simplified(out);
}

}  // namespace

std::optional<LabelledGraph> with_label_nodes(const DiagramGraph& graph) {
  std::set<std::size_t> sequence_nodes;  // sequence containers: their edges are messages
  for (const ContainerInfo& info : graph.containers) {
    if (info.sequence) sequence_nodes.insert(info.node);
  }
  std::optional<LabelledGraph> out;
  for (std::size_t at = 0; at < graph.edges.size(); ++at) {
    const GraphEdge& edge = graph.edges[at];
    if (!edge.label || edge.label->empty() || edge.from == edge.to || edge.from >= graph.nodes.size() ||
        edge.to >= graph.nodes.size()) {
      continue;
    }
    const std::vector<std::size_t> around_from = holders(graph, edge.from);
    const std::vector<std::size_t> around_to = holders(graph, edge.to);
    // Between a container and what it holds the route runs out to the container's side: no rank
    // lies between them.
    if (std::find(around_from.begin(), around_from.end(), edge.to) != around_from.end() ||
        std::find(around_to.begin(), around_to.end(), edge.from) != around_to.end()) {
      continue;
    }
    std::optional<std::size_t> common;
    for (std::size_t c : around_from) {
      if (std::find(around_to.begin(), around_to.end(), c) != around_to.end()) {
        common = c;
        break;
      }
    }
    const auto in_sequence = [&](const std::vector<std::size_t>& around) {
      return !around.empty() && sequence_nodes.contains(around.front());
    };
    if (in_sequence(around_from) || in_sequence(around_to)) continue;
    if (!out) {
      out.emplace();
      out->graph = graph;
      // Every rank doubled, so that a label's rank lies between the ranks of the nodes.
      for (GraphEdge& e : out->graph.edges) e.length = std::min<std::uint32_t>(e.length, kLongestSpan) * 2;
    }
    DiagramGraph& g = out->graph;
    const auto [width, height] = label_size(edge);
    GraphNode node;
    node.index = g.nodes.size();
    node.parent = common;
    node.width = width;
    node.height = height;
    node.shape = orvex_diagrams_ast::ShapeKind::Rectangle;
    g.nodes.push_back(std::move(node));
    const std::size_t label = g.nodes.size() - 1;
    if (common) {
      for (ContainerInfo& info : g.containers) {
        if (info.node != *common) continue;
        info.children.push_back(label);
        break;
      }
    }
    GraphEdge& head = g.edges[at];
    GraphEdge tail = head;
    head.label.reset();
    head.label_emphasis.clear();
    head.to = label;
    head.to_row.reset();
    head.length = std::max<std::uint32_t>(head.length / 2, 1);
    tail.label.reset();
    tail.label_emphasis.clear();
    tail.from = label;
    tail.from_row.reset();
    tail.index = g.edges.size();
    tail.length = head.length;
    g.edges.push_back(std::move(tail));
    out->splits.push_back({head.index, label, g.edges.back().index, edge.from, edge.to});
  }
  return out;
}

LayoutResult fold_label_nodes(const DiagramGraph& graph, const LabelledGraph& labelled, LayoutResult result) {
  const std::size_t first = graph.nodes.size();
  std::map<std::size_t, PositionedNode> box_of;
  std::erase_if(result.nodes, [&](const PositionedNode& b) {
    if (b.node < first) return false;
    box_of.insert_or_assign(b.node, b);
    return true;
  });
  std::map<std::size_t, std::size_t> route_of;  // expanded edge index → its place in `edges`
  for (std::size_t i = 0; i < result.edges.size(); ++i) route_of.emplace(result.edges[i].edge, i);
  for (const LabelSplit& split : labelled.splits) {
    const auto head = route_of.find(split.edge);
    const auto tail = route_of.find(split.tail);
    const auto box = box_of.find(split.node);
    if (head == route_of.end()) continue;
    RoutedEdge& routed = result.edges[head->second];
    if (tail == route_of.end() || box == box_of.end() || routed.points.size() < 2 ||
        result.edges[tail->second].points.size() < 2) {
      routed.points = {Point{0, 0}};
      routed.label_position.reset();
      continue;
    }
    const Point centre{box->second.x + box->second.width / 2, box->second.y + box->second.height / 2};
    routed.points = joined(routed.points, result.edges[tail->second].points, centre);
    routed.label_position = centre;
  }
  std::erase_if(result.edges, [&](const RoutedEdge& r) { return r.edge >= graph.edges.size(); });
  return result;
}

}  // namespace orvex_diagrams_layout
