#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "libs/diagrams/layout/layout.h"
#include "libs/platform/graph-layout/graph_layout.h"

namespace orvex_diagrams_layout {

namespace gl = orvex_graph_layout;

namespace {

std::string name_of(std::size_t node) { return "n" + std::to_string(node); }

}  // namespace

bool has_cycle(const DiagramGraph& graph) {
  const std::size_t n = graph.nodes.size();
  std::vector<std::vector<std::size_t>> successors(n);
  for (const GraphEdge& e : graph.edges) {
    if (e.from < n && e.to < n) successors[e.from].push_back(e.to);
  }
  std::vector<bool> visited(n, false), on_path(n, false);
  for (const GraphEdge& e : graph.edges) {
    if (e.from >= n || visited[e.from]) continue;
    // Depth first with a stack of (node, next successor), so that a long chain needs no deep calls.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{e.from, 0}};
    visited[e.from] = on_path[e.from] = true;
    while (!stack.empty()) {
      auto& [v, at] = stack.back();
      if (at == successors[v].size()) {
        on_path[v] = false;
        stack.pop_back();
        continue;
      }
      const std::size_t w = successors[v][at++];
      if (on_path[w]) return true;
      if (visited[w]) continue;
      visited[w] = on_path[w] = true;
      stack.emplace_back(w, 0);
    }
  }
  return false;
}

LayoutResult DagreProvider::layout(const DiagramGraph& graph, const LayoutOptions& options) const {
  return layout_dagre(graph, options);
}

namespace {

// The layout of the flat part by the package; none when the graph goes to the layered engine. The
// edges `back` marks (by their place in the graph's edges) go to the package turned round, so that
// it ranks them down the flow, and their routes are turned back.
std::optional<LayoutResult> layout_flat(const DiagramGraph& graph, const LayoutOptions& options, const std::vector<bool>& back,
                                        std::span<const std::string_view> carried = {});

// The edges that run back in a loop, by their place in the graph's edges.
std::vector<bool> back_edges(const DiagramGraph& graph) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(graph.edges.size());
  for (const GraphEdge& e : graph.edges) pairs.emplace_back(e.from, e.to);
  return gl::feedback_edges(graph.nodes.size(), pairs);
}

}  // namespace

namespace {
void leave_towards_targets(const DiagramGraph& graph, LayoutResult& result, bool vertical_flow);
}  // namespace

LayoutResult layout_dagre(const DiagramGraph& graph, const LayoutOptions& options) {
  // Each label a node of the package's graph, in its own rank between the edge's ends. An edge
  // back is turned round whole, both its parts, so that its label's rank lies between its ends and
  // the route leaves its source towards its target.
  std::vector<bool> back = back_edges(graph);
  const std::optional<LabelledGraph> labelled = with_label_nodes(graph);
  if (!labelled) {
    if (auto flat = layout_flat(graph, options, back)) {
      clean_up_bends(graph, *flat);
      return std::move(*flat);
    }
    return layout_sugiyama(graph, options);
  }
  back.resize(labelled->graph.edges.size(), false);
  for (const LabelSplit& split : labelled->splits) {
    if (split.edge < back.size() && split.tail < back.size() && back[split.edge]) back[split.tail] = true;
  }
  LayoutOptions halved = options;
  halved.rank_spacing /= 2;
  const std::vector<std::string_view> carried = carried_labels(graph, *labelled);
  if (auto flat = layout_flat(labelled->graph, halved, back, carried)) {
    // The halves of a labelled edge joined: where its route leaves is judged by its own target.
    LayoutResult folded = fold_label_nodes(graph, *labelled, std::move(*flat));
    leave_towards_targets(graph, folded, options.direction == 0 || options.direction == 3);
    clean_up_bends(graph, folded);
    return folded;
  }
  return layout_sugiyama(graph, options);
}

namespace {

// A route that leaves its source (a box drawn with straight sides) by a side the whole target lies
// behind leaves by the side facing the target along the flow instead, where its first segment
// meets it: the package cuts a route at the outline on the line from the node's middle to the next
// point, which for an edge back running round the drawing is the side facing away.
void leave_towards_targets(const DiagramGraph& graph, LayoutResult& result, bool vertical_flow) {
  const EndBoxes box_of(result);
  for (RoutedEdge& routed : result.edges) {
    if (routed.edge >= graph.edges.size() || routed.points.size() < 2) continue;
    const GraphEdge& e = graph.edges[routed.edge];
    const PositionedNode* const s = box_of.find(e.from);
    const PositionedNode* const t = box_of.find(e.to);
    if (e.from == e.to || !s || !t || e.from >= graph.nodes.size() || encloses(*s, *t) || encloses(*t, *s)) continue;
    const auto shape = graph.nodes[e.from].shape;
    if (shape != orvex_diagrams_ast::ShapeKind::Rectangle && shape != orvex_diagrams_ast::ShapeKind::RoundedRectangle) continue;
    Point& start = routed.points.front();
    const double cx = s->x + s->width / 2, cy = s->y + s->height / 2;
    const double ux = (start.x - cx) / std::max(s->width / 2, 1.0), uy = (start.y - cy) / std::max(s->height / 2, 1.0);
    const bool away = std::abs(ux) >= std::abs(uy) ? (ux > 0 ? t->x + t->width < cx : t->x > cx)
                                                   : (uy > 0 ? t->y + t->height < cy : t->y > cy);
    if (!away) continue;
    const Point& next = routed.points[1];
    const double inset = std::min(8.0, (vertical_flow ? s->width : s->height) / 4);
    if (vertical_flow) {
      const double tcy = t->y + t->height / 2;
      start = {std::clamp(next.x, s->x + inset, s->x + s->width - inset), tcy < cy ? s->y : s->y + s->height};
    } else {
      const double tcx = t->x + t->width / 2;
      start = {tcx < cx ? s->x : s->x + s->width, std::clamp(next.y, s->y + inset, s->y + s->height - inset)};
    }
  }
}

// Every gap between two ranks made wide enough for the runs across the flow in it, a track each
// (`kRouteTrack`), as the layered engine spaces its ranks: the drawing is stretched along the flow
// in the gaps too narrow, the runs in one spread over its new width, what lies beyond moved on.
void widen_gaps(LayoutResult& result, bool vertical_flow) {
  const auto main = [&](const Point& p) { return vertical_flow ? p.y : p.x; };
  // The ranks: the boxes' extents along the flow, overlapping ones merged.
  std::vector<std::pair<double, double>> bands;
  for (const PositionedNode& b : result.nodes) {
    bands.emplace_back(vertical_flow ? b.y : b.x, vertical_flow ? b.y + b.height : b.x + b.width);
  }
  std::sort(bands.begin(), bands.end());
  std::vector<std::pair<double, double>> ranks;
  for (const auto& band : bands) {
    if (!ranks.empty() && band.first <= ranks.back().second) {
      ranks.back().second = std::max(ranks.back().second, band.second);
    } else {
      ranks.push_back(band);
    }
  }
  if (ranks.size() < 2) return;
  // The runs across the flow standing in each gap (gap g after rank g).
  std::vector<std::size_t> runs(ranks.size() - 1, 0);
  for (const RoutedEdge& r : result.edges) {
    for (std::size_t k = 1; k < r.points.size(); ++k) {
      const double at = main(r.points[k - 1]);
      if (std::abs(at - main(r.points[k])) >= 0.5) continue;
      const auto after = std::upper_bound(ranks.begin(), ranks.end(), std::pair{at, std::numeric_limits<double>::infinity()});
      if (after == ranks.begin() || after == ranks.end()) continue;
      const std::size_t g = static_cast<std::size_t>(after - ranks.begin()) - 1;
      if (at > ranks[g].second) ++runs[g];
    }
  }
  // Each gap's stretch, and the shift of everything past it.
  std::vector<double> scale(runs.size(), 1), shift_after(runs.size(), 0);
  double shift = 0;
  bool any = false;
  for (std::size_t g = 0; g < runs.size(); ++g) {
    const double width = ranks[g + 1].first - ranks[g].second;
    const double needed = static_cast<double>(runs[g] + 1) * kRouteTrack;
    if (width > 0 && needed > width) {
      scale[g] = needed / width;
      shift += needed - width;
      any = true;
    }
    shift_after[g] = shift;
  }
  if (!any) return;
  const auto moved = [&](double at) {
    const auto after = std::upper_bound(ranks.begin(), ranks.end(), std::pair{at, std::numeric_limits<double>::infinity()});
    if (after == ranks.begin()) return at;
    const std::size_t r = static_cast<std::size_t>(after - ranks.begin()) - 1;  // the last rank starting at or before
    const double before = r > 0 ? shift_after[r - 1] : 0;
    if (at <= ranks[r].second || r + 1 == ranks.size()) return at + before;
    return ranks[r].second + before + (at - ranks[r].second) * scale[r];
  };
  const auto move = [&](double& at) { at = moved(at); };
  for (PositionedNode& b : result.nodes) {
    double& at = vertical_flow ? b.y : b.x;
    // A box lies in one rank: it moves whole.
    at = moved(at);
  }
  for (PositionedContainer& c : result.containers) {
    double& at = vertical_flow ? c.y : c.x;
    double& size = vertical_flow ? c.height : c.width;
    const double end = moved(at + size);
    at = moved(at);
    size = end - at;
  }
  for (RoutedEdge& r : result.edges) {
    for (Point& p : r.points) move(vertical_flow ? p.y : p.x);
    if (r.label_position) move(vertical_flow ? r.label_position->y : r.label_position->x);
  }
}

std::optional<LayoutResult> layout_flat(const DiagramGraph& graph, const LayoutOptions& options, const std::vector<bool>& back,
                                        std::span<const std::string_view> carried) {
  // The package breaks loops itself; a loop among what containers hold goes to the layered engine,
  // which draws containers.
  if (!graph.containers.empty() && has_cycle(graph)) return std::nullopt;
  LayoutResult result;
  if (graph.nodes.empty()) {
    result.width = 100;
    result.height = 100;
    return result;
  }
  const std::vector<std::size_t> top = top_level_node_ids(graph);
  if (top.empty()) return std::nullopt;
  const std::set<std::size_t> top_set(top.begin(), top.end());

  // Every top-level node goes to the package, the unconnected ones too: it ranks each part of the
  // graph on its own, roots side by side in the first rank, and keeps each part's boxes and routes
  // clear of the others. Its drawing is moved so that it starts at the margin.
  std::set<std::size_t> connected;
  for (const GraphEdge& e : graph.edges) {
    if (top_set.contains(e.from) && top_set.contains(e.to)) {
      connected.insert(e.from);
      connected.insert(e.to);
    }
  }
  auto joins_connected = [&](const GraphEdge& e) { return connected.contains(e.from) && connected.contains(e.to); };
  // The package's edge of an edge: from its source to its target, or turned round.
  const auto turned = [&](const GraphEdge& e) { return e.index < back.size() && back[e.index]; };
  const auto ends_in_package = [&](const GraphEdge& e) { return turned(e) ? std::pair{e.to, e.from} : std::pair{e.from, e.to}; };

  static constexpr gl::RankDir kDirections[] = {gl::RankDir::TB, gl::RankDir::LR, gl::RankDir::RL, gl::RankDir::BT};
  gl::Graph package({.node_sep = options.node_spacing,
                     .rank_sep = options.rank_spacing,
                     .edge_sep = 20,
                     .rank_dir = kDirections[options.direction < 4 ? options.direction : 0]});
  for (std::size_t v : top) package.set_node(name_of(v), {graph.nodes[v].width, graph.nodes[v].height});
  std::map<std::pair<std::size_t, std::size_t>, std::pair<double, double>> label_room;
  std::map<std::pair<std::size_t, std::size_t>, int> length_of;
  for (const GraphEdge& e : graph.edges) {
    if (!joins_connected(e)) continue;
    // The room of the label as drawn (a long one wrapped to its lines), without its background's
    // padding: its longest line wide, 16 a line high, at the label's size.
    double label_width = 0, label_height = 0;
    if (e.label) {
      const double size = edge_label_size(e);
      const std::optional<std::string> wrapped = orvex_diagrams_ir::wrapped_edge_label(*e.label, size);
      const std::string_view text = wrapped ? std::string_view(*wrapped) : std::string_view(*e.label);
      label_width = orvex_diagrams_layout::label_width(*e.label, size) - 8;
      label_height = 16 * size / orvex_diagrams_ir::kEdgeLabelSize * static_cast<double>(1 + std::count(text.begin(), text.end(), '\n'));
    }
    // Parallel edges share the package's edge: it keeps room for the largest of their labels.
    const auto [from, to] = ends_in_package(e);
    auto& room = label_room[{from, to}];
    room = {std::max(room.first, label_width), std::max(room.second, label_height)};
    // and spans as many ranks as the longest of them.
    auto& length = length_of[{from, to}];
    length = std::max(length, static_cast<int>(std::clamp<std::uint32_t>(e.length, 1, kLongestSpan)));
    package.set_edge(name_of(from), name_of(to),
                     {.min_len = length, .weight = 1, .label_offset = 0, .label_width = room.first, .label_height = room.second});
  }
  if (!package.layout()) return std::nullopt;

  struct Box {
    double cx, cy, w, h;
  };
  auto box_of = [&](std::size_t v) -> std::optional<Box> {
    const gl::NodeBox* b = package.node(name_of(v));
    if (!b) return std::nullopt;
    return Box{b->x.value_or(0), b->y.value_or(0), b->width, b->height};
  };
  double left = std::numeric_limits<double>::infinity(), top_y = left;
  for (std::size_t v : top) {
    if (const auto b = box_of(v)) {
      left = std::min(left, b->cx - b->w / 2);
      top_y = std::min(top_y, b->cy - b->h / 2);
    }
  }
  const double dx = std::isfinite(left) ? options.margin - left : 0;
  const double dy = std::isfinite(top_y) ? options.margin - top_y : 0;
  for (std::size_t v : top) {
    const auto b = box_of(v);
    if (!b) continue;
    result.nodes.push_back({.x = b->cx - b->w / 2 + dx, .y = b->cy - b->h / 2 + dy, .node = v, .width = b->w, .height = b->h});
  }
  {
    // Edges leaving one point are spread across it.
    auto first_key = [](const gl::Point& p) {
      return std::pair(std::round(p.x * 10), std::round(p.y * 10));
    };
    // Edges leaving one point are spread across it, each route of the package once: parallel edges
    // share theirs, and are moved apart whole when their tracks are separated.
    std::map<std::pair<double, double>, std::size_t> sharing;
    std::set<const gl::EdgeRoute*> counted;
    for (const GraphEdge& e : graph.edges) {
      if (!joins_connected(e)) continue;
      const auto [from, to] = ends_in_package(e);
      const gl::EdgeRoute* route = package.edge(name_of(from), name_of(to));
      if (route && !route->points.empty() && counted.insert(route).second) ++sharing[first_key(route->points.front())];
    }
    std::map<std::pair<double, double>, std::size_t> seen;
    std::map<const gl::EdgeRoute*, double> offset_of;  // a route's spread, once found
    const bool vertical = options.direction == 0 || options.direction == 3;
    SelfLoops loops(vertical, &graph);
    for (const GraphEdge& e : graph.edges) {
      if (!joins_connected(e)) continue;
      RoutedEdge routed;
      if (e.from == e.to) {
        // The package routes no loop of a node to itself: it stands beside the node.
        const std::optional<Box> b = box_of(e.from);
        if (!b) continue;
        const PositionedNode at{b->cx - b->w / 2 + dx, b->cy - b->h / 2 + dy, e.from, b->w, b->h};
        std::tie(routed.points, routed.label_position) = loops.next(at, e);
        routed.edge = e.index;
        result.edges.push_back(std::move(routed));
        continue;
      }
      const auto [from, to] = ends_in_package(e);
      const gl::EdgeRoute* route = package.edge(name_of(from), name_of(to));
      if (!route) continue;
      double offset = 0;
      if (const auto known = offset_of.find(route); known != offset_of.end()) {
        offset = known->second;
      } else if (!route->points.empty()) {
        const auto key = first_key(route->points.front());
        const std::size_t n = sharing[key];
        if (n > 1) {
          const std::size_t k = seen[key]++;
          offset = (options.node_spacing / 3) * (static_cast<double>(k) - (static_cast<double>(n) - 1) / 2);
        }
        offset_of.emplace(route, offset);
      }
      for (std::size_t i = 0; i < route->points.size(); ++i) {
        routed.points.push_back({route->points[i].x + dx + (i == 0 ? offset : 0), route->points[i].y + dy});
      }
      if (turned(e)) std::reverse(routed.points.begin(), routed.points.end());
      if (route->label_x && route->label_y) routed.label_position = Point{*route->label_x + dx, *route->label_y + dy};
      // A labelled edge beside an unlabelled parallel one whose room the package gave no place: on
      // the middle of its route.
      if (e.label && !routed.label_position && routed.points.size() >= 2) {
        const Point& a = routed.points[routed.points.size() / 2 - 1];
        const Point& b = routed.points[routed.points.size() / 2];
        routed.label_position = Point{(a.x + b.x) / 2, (a.y + b.y) / 2};
      }
      routed.edge = e.index;
      result.edges.push_back(std::move(routed));
    }
  }
  leave_towards_targets(graph, result, options.direction == 0 || options.direction == 3);
  clear_routes(graph, result, options.direction == 0 || options.direction == 3);
  widen_gaps(result, options.direction == 0 || options.direction == 3);
  // The package leaves a point on every rank a route passes: a straight stretch is one run, with
  // points only where it turns, so that it moves whole and its corners are real ones.
  for (RoutedEdge& r : result.edges) {
    if (r.edge < graph.edges.size() && graph.edges[r.edge].from != graph.edges[r.edge].to) r.points = simplified(r.points);
  }
  separate_tracks(graph, result, carried);
  place_labels(graph, result);

  // The view box around every box and every route point.
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x;
  double hi_x = -std::numeric_limits<double>::infinity(), hi_y = hi_x;
  auto take = [&](double px, double py) {
    if (!std::isnan(px)) {
      lo_x = std::min(lo_x, px);
      hi_x = std::max(hi_x, px);
    }
    if (!std::isnan(py)) {
      lo_y = std::min(lo_y, py);
      hi_y = std::max(hi_y, py);
    }
  };
  for (const PositionedNode& b : result.nodes) {
    take(b.x, b.y);
    take(b.x + b.width, b.y + b.height);
  }
  for (const RoutedEdge& r : result.edges) {
    for (const Point& p : r.points) take(p.x, p.y);
    const auto& label = r.edge < graph.edges.size() ? graph.edges[r.edge].label : std::nullopt;
    if (label && r.label_position) {
      const auto [w, h] = label_size(graph.edges[r.edge]);
      take(r.label_position->x - w / 2, r.label_position->y - h / 2);
      take(r.label_position->x + w / 2, r.label_position->y + h / 2);
    }
  }
  if (lo_x > hi_x || lo_y > hi_y) {
    result.view_x = -options.margin;
    result.view_y = -options.margin;
    result.width = 100 + 2 * options.margin;
    result.height = 100 + 2 * options.margin;
  } else {
    result.view_x = lo_x - options.margin;
    result.view_y = lo_y - options.margin;
    result.width = hi_x - lo_x + 2 * options.margin;
    result.height = hi_y - lo_y + 2 * options.margin;
  }
  return result;
}

}  // namespace

}  // namespace orvex_diagrams_layout
