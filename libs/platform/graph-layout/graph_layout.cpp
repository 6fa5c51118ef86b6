#include "libs/platform/graph-layout/graph_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/platform/graph-layout/steps.h"

namespace orvex_graph_layout {

namespace {

// Where the line from the box's centre toward `toward` leaves the box.
Point border_point(Point centre, double width, double height, Point toward) {
  const double dx = toward.x - centre.x;
  const double dy = toward.y - centre.y;
  double w = width / 2;
  double h = height / 2;
  if (dx == 0 && dy == 0) return centre;
  if (std::abs(dy) * w > std::abs(dx) * h) {
    if (dy < 0) h = -h;
    return {centre.x + h * dx / dy, centre.y + h};
  }
  if (dx < 0) w = -w;
  return {centre.x + w, centre.y + w * dy / dx};
}

}  // namespace

std::size_t Graph::node_index(const std::string& name) {
  const auto [it, added] = index_.try_emplace(name, nodes_.size());
  if (added) nodes_.push_back({});
  return it->second;
}

void Graph::set_node(const std::string& name, NodeSpec spec) { nodes_[node_index(name)] = spec; }

void Graph::set_edge(const std::string& from, const std::string& to, EdgeSpec spec) {
  const std::size_t a = node_index(from);
  const std::size_t b = node_index(to);
  const auto [it, added] = edge_index_.try_emplace({a, b}, edges_.size());
  if (added) {
    edges_.push_back({a, b, spec, {}});
  } else {
    edges_[it->second].spec = spec;
  }
}

bool Graph::has_edge(const std::string& from, const std::string& to) const {
  const auto a = index_.find(from);
  const auto b = index_.find(to);
  return a != index_.end() && b != index_.end() && edge_index_.contains({a->second, b->second});
}

const NodeBox* Graph::node(const std::string& name) const {
  const auto it = index_.find(name);
  if (it == index_.end() || it->second >= boxes_.size()) return nullptr;
  return &boxes_[it->second];
}

const EdgeRoute* Graph::edge(const std::string& from, const std::string& to) const {
  const auto a = index_.find(from);
  const auto b = index_.find(to);
  if (a == index_.end() || b == index_.end()) return nullptr;
  const auto it = edge_index_.find({a->second, b->second});
  return it == edge_index_.end() ? nullptr : &edges_[it->second].route;
}

std::expected<void, std::string> Graph::layout() {
  const std::size_t n = nodes_.size();
  const bool sideways = settings_.rank_dir == RankDir::LR || settings_.rank_dir == RankDir::RL;
  // Sizes across and along the ranks.
  std::vector<double> across(n), along(n);
  for (std::size_t v = 0; v < n; ++v) {
    across[v] = sideways ? nodes_[v].height : nodes_[v].width;
    along[v] = sideways ? nodes_[v].width : nodes_[v].height;
  }

  // A directed cycle is broken by turning the edges that run back in it.
  std::vector<bool> reversed;
  {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const Edge& edge : edges_) pairs.emplace_back(edge.from, edge.to);
    reversed = feedback_edges(n, pairs);
  }

  // Ranks with room for labels: every minimum length doubled, the separation halved.
  std::vector<steps::RankEdge> rank_edges;
  std::vector<std::size_t> ranked;  // the edges that join two nodes
  for (std::size_t e = 0; e < edges_.size(); ++e) {
    const auto& edge = edges_[e];
    if (edge.from == edge.to) continue;
    const std::size_t a = reversed[e] ? edge.to : edge.from;
    const std::size_t b = reversed[e] ? edge.from : edge.to;
    rank_edges.push_back({a, b, std::max(1, edge.spec.min_len) * 2, edge.spec.weight});
    ranked.push_back(e);
  }
  const double rank_sep = settings_.rank_sep / 2;
  std::vector<int> rank = steps::network_simplex(n, rank_edges, 50 * std::max<std::size_t>(n, 1));

  // Chains of dummies through the ranks each edge spans, one of them the label's place.
  std::size_t total = n;
  for (const auto& re : rank_edges) total += static_cast<std::size_t>(rank[re.to] - rank[re.from] - 1);
  if (total > kMaxNodes) return std::unexpected(std::string(kTooLarge));
  std::vector<bool> dummy(n, false);
  dummy.resize(total, true);
  across.resize(total, 0);
  along.resize(total, 0);
  rank.resize(total, 0);
  std::vector<steps::LayerEdge> layer_edges;
  std::vector<std::vector<std::size_t>> chain(edges_.size());
  std::vector<std::size_t> label_node(edges_.size(), std::numeric_limits<std::size_t>::max());
  std::size_t next = n;
  for (std::size_t k = 0; k < rank_edges.size(); ++k) {
    const auto& re = rank_edges[k];
    const std::size_t e = ranked[k];
    const auto& spec = edges_[e].spec;
    const bool labelled = spec.label_width > 0 || spec.label_height > 0;
    const int label_rank = rank[re.from] + (rank[re.to] - rank[re.from]) / 2;
    std::size_t prev = re.from;
    for (int r = rank[re.from] + 1; r < rank[re.to]; ++r) {
      const std::size_t d = next++;
      rank[d] = r;
      if (labelled && r == label_rank) {
        across[d] = (sideways ? spec.label_height : spec.label_width) + spec.label_offset;
        along[d] = sideways ? spec.label_width : spec.label_height;
        label_node[e] = d;
      }
      layer_edges.push_back({prev, d, spec.weight});
      chain[e].push_back(d);
      prev = d;
    }
    layer_edges.push_back({prev, re.to, spec.weight});
  }

  const auto layers = steps::order(rank, layer_edges);
  const std::vector<double> x = steps::positions(layers, layer_edges, across, dummy, settings_.node_sep, settings_.edge_sep);
  std::vector<double> y(total, 0);
  double at = 0;
  for (const auto& layer : layers) {
    double tallest = 0;
    for (std::size_t v : layer) tallest = std::max(tallest, along[v]);
    for (std::size_t v : layer) y[v] = at + tallest / 2;
    at += tallest + rank_sep;
  }

  // Into the rank direction, then moved so that the smallest corner is (0, 0).
  auto turn = [&](Point p) -> Point {
    switch (settings_.rank_dir) {
      case RankDir::TB: return p;
      case RankDir::BT: return {p.x, -p.y};
      case RankDir::LR: return {p.y, p.x};
      case RankDir::RL: return {-p.y, p.x};
    }
    return p;
  };
  boxes_.assign(n, {});
  std::vector<Point> centres(n);
  for (std::size_t v = 0; v < n; ++v) centres[v] = turn({x[v], y[v]});
  for (std::size_t k = 0; k < edges_.size(); ++k) {
    auto& edge = edges_[k];
    edge.route = {};
    if (edge.from == edge.to) continue;
    const std::size_t a = reversed[k] ? edge.to : edge.from;
    const std::size_t b = reversed[k] ? edge.from : edge.to;
    std::vector<Point> inner;
    for (std::size_t d : chain[k]) {
      Point p{x[d], y[d]};
      if (d == label_node[k]) {
        // The edge runs through the label's place; the label stands beside it, to the right.
        const double label_across = (sideways ? edge.spec.label_height : edge.spec.label_width);
        const Point label = turn({p.x + edge.spec.label_offset + label_across / 2, y[d]});
        edge.route.label_x = label.x;
        edge.route.label_y = label.y;
      }
      inner.push_back(p);
    }
    const Point ca{x[a], y[a]};
    const Point cb{x[b], y[b]};
    std::vector<Point> points;
    points.push_back(border_point(ca, across[a], along[a], inner.empty() ? cb : inner.front()));
    points.insert(points.end(), inner.begin(), inner.end());
    points.push_back(border_point(cb, across[b], along[b], inner.empty() ? ca : inner.back()));
    if (reversed[k]) std::reverse(points.begin(), points.end());
    for (Point& p : points) p = turn(p);
    edge.route.points = std::move(points);
  }
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  for (std::size_t v = 0; v < n; ++v) {
    min_x = std::min(min_x, centres[v].x - nodes_[v].width / 2);
    min_y = std::min(min_y, centres[v].y - nodes_[v].height / 2);
  }
  for (const auto& edge : edges_) {
    for (const Point& p : edge.route.points) {
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
    }
    if (edge.route.label_x) {
      min_x = std::min(min_x, *edge.route.label_x - edge.spec.label_width / 2);
      min_y = std::min(min_y, *edge.route.label_y - edge.spec.label_height / 2);
    }
  }
  if (!std::isfinite(min_x)) min_x = 0;
  if (!std::isfinite(min_y)) min_y = 0;
  for (std::size_t v = 0; v < n; ++v) {
    boxes_[v] = {centres[v].x - min_x, centres[v].y - min_y, nodes_[v].width, nodes_[v].height};
  }
  for (auto& edge : edges_) {
    for (Point& p : edge.route.points) p = {p.x - min_x, p.y - min_y};
    if (edge.route.label_x) {
      *edge.route.label_x -= min_x;
      *edge.route.label_y -= min_y;
    }
  }
  return {};
}

}  // namespace orvex_graph_layout
