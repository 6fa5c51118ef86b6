// Edge labels as nodes of the layering: each labelled edge runs through a node of its label's size
// in a rank between its ends, so that the label has room of its own beside its own edge and other
// routes pass it by as they pass a box.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "libs/diagrams/layout/layout.h"

namespace orvex_diagrams_layout {

namespace {

using orvex_diagrams_ir::ContainerInfo;
using orvex_diagrams_ir::GraphNode;

constexpr std::size_t kMaxDepth = 65;
// A chained edge's node in each rank it crosses: a point the route passes.
constexpr double kRankNodeSize = 0;

// Room in `items` for `more` besides those it holds, which are moved into it rather than copied.
template <typename T>
void make_room(std::vector<T>& items, std::size_t more) {
  if (items.capacity() >= items.size() + more) return;
  std::vector<T> grown;
  grown.reserve(items.size() + more);
  for (T& item : items) grown.push_back(std::move(item));
  items = std::move(grown);
}

// The containers that hold a node, innermost first.
std::vector<std::size_t> holders(const DiagramGraph& graph, std::size_t node) {
  std::vector<std::size_t> out;
  for (std::optional<std::size_t> up = graph.nodes[node].parent; up && *up < graph.nodes.size() && out.size() < kMaxDepth;
       up = graph.nodes[*up].parent) {
    out.push_back(*up);
  }
  return out;
}

// Within a pixel: the ends of routes put back on their boxes may stand a little off the line.
bool axis_aligned(const Point& a, const Point& b) { return std::abs(a.x - b.x) < 1 || std::abs(a.y - b.y) < 1; }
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

// The route with a corner put between two points that stand neither level nor above each other
// (the parts of a joined route may end a little off their lines where they were moved apart): it
// turns first the way it came.
std::vector<Point> squared(const std::vector<Point>& points) {
  std::vector<Point> out;
  for (const Point& p : points) {
    if (!out.empty() && !axis_aligned(out.back(), p)) {
      const bool was_level = out.size() >= 2 && level(out[out.size() - 2], out.back());
      out.push_back(was_level ? Point{p.x, out.back().y} : Point{out.back().x, p.y});
    }
    out.push_back(p);
  }
  return simplified(out);
}

}  // namespace

std::optional<LabelledGraph> with_label_nodes(const DiagramGraph& graph, const std::set<std::size_t>& kept) {
  std::set<std::size_t> sequence_nodes;  // sequence containers: their edges are messages
  for (const ContainerInfo& info : graph.containers) {
    if (info.sequence) sequence_nodes.insert(info.node);
  }
  std::optional<LabelledGraph> out;
  for (std::size_t at = 0; at < graph.edges.size(); ++at) {
    const GraphEdge& edge = graph.edges[at];
    if (!edge.label || edge.label->empty() || edge.from == edge.to || edge.from >= graph.nodes.size() ||
        edge.to >= graph.nodes.size() || kept.contains(at)) {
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
      out->whole.resize(graph.edges.size());
      std::iota(out->whole.begin(), out->whole.end(), std::size_t{0});
      // Every rank doubled, so that a label's rank lies between the ranks of the nodes.
      for (GraphEdge& e : out->graph.edges) e.length = std::min<std::uint32_t>(e.length, kLongestSpan) * 2;
      // A node and an edge at most for each edge from here on.
      make_room(out->graph.nodes, graph.edges.size() - at);
      make_room(out->graph.edges, graph.edges.size() - at);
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
    // `head` refers into the edges, which the push may move.
    const std::size_t head_index = head.index;
    g.edges.push_back(std::move(tail));
    out->whole.push_back(at);
    out->splits.push_back({head_index, label, g.edges.back().index, edge.from, edge.to});
  }
  return out;
}

// Where an edge runs in the layering of the innermost group laid out on its own (the top level, or
// a container's children but a sequence's actors) that holds its ends apart, over the edges
// between what the group's members hold, lifted to them: the layers from the edge's source to its
// target, below zero where it runs back, and whether both ends are members themselves.
struct Span {
  long layers = 0;
  bool direct = false;
};
std::vector<std::optional<Span>> group_spans(const DiagramGraph& graph) {
  const std::size_t n = graph.nodes.size();
  std::vector<std::optional<Span>> spans(graph.edges.size());
  std::vector<std::optional<std::size_t>> groups{std::nullopt};
  for (const ContainerInfo& info : graph.containers) {
    if (!info.sequence && info.node < n) groups.push_back(info.node);
  }
  // The ancestor-or-self of `node` held directly by `group`.
  const auto member_of = [&](std::size_t node, std::optional<std::size_t> group) -> std::optional<std::size_t> {
    for (std::size_t depth = 0; depth < kMaxDepth && node < n; ++depth) {
      if (graph.nodes[node].parent == group) return node;
      if (!graph.nodes[node].parent) return std::nullopt;
      node = *graph.nodes[node].parent;
    }
    return std::nullopt;
  };
  std::map<std::optional<std::size_t>, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < n; ++i) members[graph.nodes[i].parent].push_back(i);
  for (const std::optional<std::size_t> group : groups) {
    const auto held = members.find(group);
    if (held == members.end() || held->second.size() < 2) continue;
    std::vector<GraphEdge> lifted;
    lifted.reserve(graph.edges.size());
    for (const GraphEdge& e : graph.edges) {
      const std::optional<std::size_t> from = member_of(e.from, group);
      const std::optional<std::size_t> to = member_of(e.to, group);
      if (!from || !to || *from == *to) continue;
      GraphEdge plain;
      plain.from = *from;
      plain.to = *to;
      plain.length = e.length;
      plain.index = e.index;
      lifted.push_back(std::move(plain));
    }
    if (lifted.empty()) continue;
    EdgeList list;
    for (const GraphEdge& e : lifted) list.push_back(&e);
    const Layers layers = assign_layers(held->second, list);
    std::vector<long> layer_of(n, 0);
    for (std::size_t l = 0; l < layers.size(); ++l) {
      for (std::size_t node : layers[l]) layer_of[node] = static_cast<long>(l);
    }
    for (const GraphEdge& e : lifted) {
      spans[e.index] = Span{layer_of[e.to] - layer_of[e.from], e.from == graph.edges[e.index].from && e.to == graph.edges[e.index].to};
    }
  }
  return spans;
}

std::optional<LabelledGraph> with_rank_nodes(const DiagramGraph& graph) {
  // An edge that runs back is routed beside the boxes in its way, its label placed along that
  // route: it takes no rank.
  std::set<std::size_t> back;
  {
    const std::vector<std::optional<Span>> spans = group_spans(graph);
    for (std::size_t e = 0; e < spans.size(); ++e) {
      if (spans[e] && spans[e]->layers < 0) back.insert(e);
    }
  }
  std::optional<LabelledGraph> out = with_label_nodes(graph, back);
  const DiagramGraph& base = out ? out->graph : graph;
  struct Split {
    std::size_t edge;
    std::size_t span;
  };
  std::vector<Split> splits;
  {
    const std::vector<std::optional<Span>> spans = group_spans(base);
    for (std::size_t e = 0; e < spans.size(); ++e) {
      if (spans[e] && spans[e]->direct && spans[e]->layers > 1) splits.push_back({e, static_cast<std::size_t>(spans[e]->layers)});
    }
  }
  if (splits.empty()) return out;
  if (!out) {
    out.emplace();
    out->graph = graph;
    out->whole.resize(graph.edges.size());
    std::iota(out->whole.begin(), out->whole.end(), std::size_t{0});
  }
  DiagramGraph& g = out->graph;
  std::size_t added = 0;
  for (const Split& split : splits) added += split.span - 1;
  make_room(g.nodes, added);
  make_room(g.edges, added);
  for (const Split& split : splits) {
    RankChain chain{split.edge, {}, {}};
    std::size_t last = split.edge;
    const std::optional<std::size_t> to_row = g.edges[split.edge].to_row;
    for (std::size_t k = 1; k < split.span; ++k) {
      GraphNode node;
      node.index = g.nodes.size();
      node.parent = g.nodes[g.edges[split.edge].from].parent;
      node.width = kRankNodeSize;
      node.height = kRankNodeSize;
      node.shape = orvex_diagrams_ast::ShapeKind::Rectangle;
      g.nodes.push_back(std::move(node));
      const std::size_t at = g.nodes.size() - 1;
      if (g.nodes[at].parent) {
        for (ContainerInfo& info : g.containers) {
          if (info.node != *g.nodes[at].parent) continue;
          info.children.push_back(at);
          break;
        }
      }
      // Only what the layout reads of an edge: the style and the label stay with the whole edge.
      GraphEdge link;
      link.arrow = g.edges[last].arrow;
      link.from = at;
      link.to = g.edges[last].to;
      link.length = 1;
      link.index = g.edges.size();
      g.edges[last].to = at;
      g.edges[last].to_row.reset();
      g.edges[last].length = 1;
      g.edges.push_back(std::move(link));
      out->whole.push_back(out->whole[split.edge]);
      last = g.edges.back().index;
      chain.nodes.push_back(at);
      chain.links.push_back(last);
    }
    g.edges[last].to_row = to_row;
    out->chains.push_back(std::move(chain));
  }
  return out;
}

std::vector<std::string_view> carried_labels(const DiagramGraph& graph, const LabelledGraph& labelled) {
  std::vector<std::string_view> out(labelled.whole.size());
  for (std::size_t e = 0; e < out.size(); ++e) {
    const std::size_t whole = labelled.whole[e];
    if (whole < graph.edges.size() && graph.edges[whole].label) out[e] = *graph.edges[whole].label;
  }
  return out;
}

LayoutResult fold_label_nodes(const DiagramGraph& graph, const LabelledGraph& labelled, LayoutResult result, bool orthogonal) {
  const std::size_t first = graph.nodes.size();
  // The added nodes' boxes, by node number from `first` on (the last box of each).
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<PositionedNode> added_boxes;
  std::vector<std::size_t> added_box(labelled.graph.nodes.size() > first ? labelled.graph.nodes.size() - first : 0, kNone);
  std::erase_if(result.nodes, [&](const PositionedNode& b) {
    if (b.node < first) return false;
    const std::size_t at = b.node - first;
    if (at >= added_box.size()) added_box.resize(at + 1, kNone);
    if (added_box[at] == kNone) {
      added_box[at] = added_boxes.size();
      added_boxes.push_back(b);
    } else {
      added_boxes[added_box[at]] = b;
    }
    return true;
  });
  const auto box_of = [&](std::size_t node) -> const PositionedNode* {
    return node >= first && node - first < added_box.size() && added_box[node - first] != kNone ? &added_boxes[added_box[node - first]]
                                                                                                   : nullptr;
  };
  // Expanded edge index → its first place in `edges`.
  std::vector<std::size_t> route_at(labelled.graph.edges.size(), kNone);
  for (std::size_t i = 0; i < result.edges.size(); ++i) {
    const std::size_t e = result.edges[i].edge;
    if (e >= route_at.size()) route_at.resize(e + 1, kNone);
    if (route_at[e] == kNone) route_at[e] = i;
  }
  const auto route_of = [&](std::size_t e) -> std::optional<std::size_t> {
    if (e >= route_at.size() || route_at[e] == kNone) return std::nullopt;
    return route_at[e];
  };
  const auto centre_of = [](const PositionedNode& b) { return Point{b.x + b.width / 2, b.y + b.height / 2}; };
  // Chains first: an edge so joined may be the half of a labelled edge.
  for (const RankChain& chain : labelled.chains) {
    const std::optional<std::size_t> head = route_of(chain.edge);
    if (!head) continue;
    RoutedEdge& routed = result.edges[*head];
    for (std::size_t k = 0; k < chain.links.size(); ++k) {
      const std::optional<std::size_t> link = route_of(chain.links[k]);
      const PositionedNode* const box = box_of(chain.nodes[k]);
      if (!link || !box || routed.points.size() < 2 || result.edges[*link].points.size() < 2) {
        routed.points = {Point{0, 0}};
        break;
      }
      routed.points = joined(routed.points, result.edges[*link].points, centre_of(*box));
    }
    if (orthogonal && routed.points.size() >= 2) routed.points = squared(routed.points);
  }
  for (const LabelSplit& split : labelled.splits) {
    const std::optional<std::size_t> head = route_of(split.edge);
    const std::optional<std::size_t> tail = route_of(split.tail);
    const PositionedNode* const box = box_of(split.node);
    if (!head) continue;
    RoutedEdge& routed = result.edges[*head];
    if (!tail || !box || routed.points.size() < 2 || result.edges[*tail].points.size() < 2) {
      routed.points = {Point{0, 0}};
      routed.label_position.reset();
      continue;
    }
    const Point centre = centre_of(*box);
    routed.points = joined(routed.points, result.edges[*tail].points, centre);
    if (orthogonal) routed.points = squared(routed.points);
    routed.label_position = centre;
  }
  std::erase_if(result.edges, [&](const RoutedEdge& r) { return r.edge >= graph.edges.size(); });
  return result;
}

}  // namespace orvex_diagrams_layout
