// The passes after expansion: spreading, the grid, layer alignment and centring, container refits;
// then the orthogonal routes of the edges.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "libs/diagrams/layout/layout.h"

namespace orvex_diagrams_layout {

namespace {

using orvex_diagrams_ir::ContainerInfo;

constexpr double kGroupTolerance = 20;
constexpr double kRefitSide = 20;
constexpr double kRefitTop = 40;
constexpr double kParallelStep = 12;
constexpr double kFanOutStep = 15;
constexpr double kLabelLift = 12;
constexpr double kDetourStep = 15;
constexpr double kBesideGap = 20;  // between the boxes and an edge passing them against the flow
constexpr double kLoopReach = 40;  // how far a node's loop to itself stands out, twice an arrowhead
constexpr double kLoopStep = 16;   // and each further loop of the node
constexpr double kLoopLabelGap = 4;  // between a loop's far side and its label
constexpr double kLoopSpan = 0.6;  // the part of the node's side between the loop's ends
constexpr double kSmallestJog = 8; // a bend across less than this is drawn straight

double centre_x(const PositionedNode& b) { return b.x + b.width / 2; }
double centre_y(const PositionedNode& b) { return b.y + b.height / 2; }

// The boxes whose extent on one axis holds a coordinate: sorted by where they start, so that a
// query looks only at those starting within the longest extent before it.
class Extents {
 public:
  Extents(const std::vector<PositionedNode>& boxes, bool along_y) : boxes_(boxes), along_y_(along_y) {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      starts_.emplace_back(start(boxes[i]), i);
      longest_ = std::max(longest_, length(boxes[i]));
    }
    std::sort(starts_.begin(), starts_.end());
  }
  // Whether a box other than the two ends holds `at` and overlaps [lo, hi] on the other axis.
  bool blocked(double at, double lo, double hi, std::size_t source, std::size_t target) const {
    auto it = std::lower_bound(starts_.begin(), starts_.end(), std::pair{at - longest_, std::size_t{0}});
    for (; it != starts_.end() && it->first <= at; ++it) {
      const PositionedNode& b = boxes_[it->second];
      if (b.node == source || b.node == target) continue;
      if (at < start(b) || at > start(b) + length(b)) continue;
      const double other = along_y_ ? b.x : b.y;
      const double other_length = along_y_ ? b.width : b.height;
      if (hi >= other && lo <= other + other_length) return true;
    }
    return false;
  }

 private:
  double start(const PositionedNode& b) const { return along_y_ ? b.y : b.x; }
  double length(const PositionedNode& b) const { return along_y_ ? b.height : b.width; }

  const std::vector<PositionedNode>& boxes_;
  bool along_y_;
  std::vector<std::pair<double, std::size_t>> starts_;
  double longest_ = 0;
};

PositionedNode transposed(const PositionedNode& b) { return PositionedNode{b.y, b.x, b.node, b.height, b.width}; }

// The route leaving the source's bottom or top: straight when the centres line up, else with a
// middle segment that tries up to 9 steps either way, within the two ends, to get off a box in its
// way (`rows` tests a height against the boxes' vertical extents).
std::vector<Point> vertical_first(const PositionedNode& s, const PositionedNode& t, const Extents& rows) {
  const double sx = centre_x(s), sy = centre_y(s), tx = centre_x(t), ty = centre_y(t);
  const double y0 = ty > sy ? s.y + s.height : s.y;
  const double y1 = ty > sy ? t.y : t.y + t.height;
  if (std::abs(sx - tx) < 1) return {{sx, y0}, {tx, y1}};
  // Centres a little apart would give a jog no reader takes for a bend: one straight line where
  // both boxes are, half way between the centres, while that line stays well inside the narrower
  // box (within a third of its width of its centre).
  if (std::abs(sx - tx) < std::max(kSmallestJog, std::min(s.width, t.width) / 3)) {
    const double x = (sx + tx) / 2;
    if (x > std::max(s.x, t.x) + 1 && x < std::min(s.x + s.width, t.x + t.width) - 1) return {{x, y0}, {x, y1}};
  }
  const double start = (y0 + y1) / 2;
  const double lo = std::min(sx, tx), hi = std::max(sx, tx);
  double y = start;
  if (rows.blocked(start, lo, hi, s.node, t.node)) {
    for (int k = 1; k <= 9; ++k) {
      const double up = start - kDetourStep * k;
      if (up > std::min(y0, y1) && !rows.blocked(up, lo, hi, s.node, t.node)) {
        y = up;
        break;
      }
      const double down = start + kDetourStep * k;
      if (down < std::max(y0, y1) && !rows.blocked(down, lo, hi, s.node, t.node)) {
        y = down;
        break;
      }
    }
  }
  return {{sx, y0}, {sx, y}, {tx, y}, {tx, y1}};
}

// Vertical first when the ends lie more above each other than beside; otherwise the same with the
// axes exchanged (`columns` tests a position against the boxes' horizontal extents).
std::vector<Point> route_between(const PositionedNode& s, const PositionedNode& t, const Extents& rows,
                                 const Extents& columns) {
  if (std::abs(centre_y(t) - centre_y(s)) > std::abs(centre_x(t) - centre_x(s)) * 0.5) return vertical_first(s, t, rows);
  std::vector<Point> points = vertical_first(transposed(s), transposed(t), columns);
  for (Point& p : points) std::swap(p.x, p.y);
  return points;
}

// Boxes standing apart along the flow by this or more are joined down the flow, whatever lies
// between them across it: out of the side facing the other box, into the side facing back.
constexpr double kApartAlong = 10;

// Down the flow where the ends stand apart along it, else as `route_between`.
std::vector<Point> route_along(const PositionedNode& s, const PositionedNode& t, const Extents& rows, const Extents& columns,
                               bool vertical_flow) {
  const auto apart = [](double a, double a_size, double b, double b_size) {
    return b >= a + a_size + kApartAlong || a >= b + b_size + kApartAlong;
  };
  if (vertical_flow && apart(s.y, s.height, t.y, t.height)) return vertical_first(s, t, rows);
  if (!vertical_flow && apart(s.x, s.width, t.x, t.width)) {
    std::vector<Point> points = vertical_first(transposed(s), transposed(t), columns);
    for (Point& p : points) std::swap(p.x, p.y);
    return points;
  }
  return route_between(s, t, rows, columns);
}

// Whether an orthogonal route runs through a box other than its ends'.
bool crosses_boxes(const std::vector<Point>& points, const PositionedNode& s, const PositionedNode& t, const Extents& rows,
                   const Extents& columns) {
  for (std::size_t k = 1; k < points.size(); ++k) {
    const Point& a = points[k - 1];
    const Point& b = points[k];
    const bool level = std::abs(a.y - b.y) < 0.5;
    const bool hit = level ? rows.blocked(a.y, std::min(a.x, b.x), std::max(a.x, b.x), s.node, t.node)
                           : columns.blocked(a.x, std::min(a.y, b.y), std::max(a.y, b.y), s.node, t.node);
    if (hit) return true;
  }
  return false;
}

// A route against a vertical flow that passes the boxes between its ends beside them: out of the
// source's side, along the flow's line outside the boxes in the way, into the target's side of the
// same hand. The hand the target stands on first, then the other; none when both meet a box.
// The long segments of the routes passed beside so far: where they run and the span they cover.
struct Lane {
  double at, lo, hi;
};

std::optional<std::vector<Point>> beside_route(const PositionedNode& s, const PositionedNode& t, const Extents& rows,
                                               const Extents& columns, std::vector<Lane>& lanes) {
  const double y0 = centre_y(s), y1 = centre_y(t);
  const double lo = std::min(y0, y1), hi = std::max(y0, y1);
  // Another route's long segment close by over the same span: this one runs further out.
  const auto taken = [&](double x) {
    return std::any_of(lanes.begin(), lanes.end(), [&](const Lane& l) {
      return std::abs(l.at - x) < kDetourStep && l.lo <= hi + kDetourStep && lo <= l.hi + kDetourStep;
    });
  };
  // The hand the target stands on first: the route leaves the source by the side facing it.
  const double first = centre_x(t) < centre_x(s) ? -1.0 : 1.0;
  for (const double hand : {first, -first}) {
    const double xs = hand > 0 ? s.x + s.width : s.x;
    const double xt = hand > 0 ? t.x + t.width : t.x;
    double x = hand > 0 ? std::max(xs, xt) + kBesideGap : std::min(xs, xt) - kBesideGap;
    for (int k = 0; k < 64 && (columns.blocked(x, lo, hi, s.node, t.node) || taken(x)); ++k) x += hand * kDetourStep;
    if (columns.blocked(x, lo, hi, s.node, t.node)) continue;
    if (rows.blocked(y0, std::min(xs, x), std::max(xs, x), s.node, t.node) ||
        rows.blocked(y1, std::min(xt, x), std::max(xt, x), s.node, t.node)) {
      continue;
    }
    lanes.push_back({x, lo, hi});
    if (hand == first) return std::vector<Point>{{xs, y0}, {x, y0}, {x, y1}, {xt, y1}};
    // On the hand away from the target, the route still leaves by the source's side facing the
    // target along the flow (by the part of it nearest the lane) and turns out to the lane in the
    // gap beyond it: out of the side facing away it would turn back across its own way.
    const bool up = y1 < y0;
    const double side = up ? s.y : s.y + s.height;
    const double turn = up ? side - kBesideGap : side + kBesideGap;
    const double out = hand > 0 ? s.x + s.width * 0.75 : s.x + s.width * 0.25;
    if (!rows.blocked(turn, std::min(out, x), std::max(out, x), s.node, t.node) &&
        !columns.blocked(out, std::min(side, turn), std::max(side, turn), s.node, t.node) &&
        !columns.blocked(x, std::min(turn, y1), std::max(turn, y1), s.node, t.node)) {
      return std::vector<Point>{{out, side}, {out, turn}, {x, turn}, {x, y1}, {xt, y1}};
    }
    return std::vector<Point>{{xs, y0}, {x, y0}, {x, y1}, {xt, y1}};
  }
  return std::nullopt;
}

// A route against a vertical flow to a target standing beside the source's column: out of the
// source's side facing the target along the flow, straight to the target's middle, and across into
// its side facing back. None when that meets a box or the target stands in the source's column.
std::optional<std::vector<Point>> elbow(const PositionedNode& s, const PositionedNode& t, const Extents& rows, const Extents& columns) {
  const double sx = centre_x(s), ty = centre_y(t);
  if (sx >= t.x - kBesideGap && sx <= t.x + t.width + kBesideGap) return std::nullopt;
  const double y0 = ty < centre_y(s) ? s.y : s.y + s.height;
  const double xt = sx > centre_x(t) ? t.x + t.width : t.x;
  std::vector<Point> points{{sx, y0}, {sx, ty}, {xt, ty}};
  if (crosses_boxes(points, s, t, rows, columns)) return std::nullopt;
  return points;
}

// The straight way from a box out to the side of the container holding it that meets no other box:
// the nearest side first, the left one when every way meets one. From the container's side in.
std::vector<Point> out_to_container(const PositionedNode& inner, const PositionedNode& outer, const Extents& rows,
                                    const Extents& columns) {
  const double cx = centre_x(inner), cy = centre_y(inner);
  struct Way {
    double length;
    std::vector<Point> points;
    bool clear;
  };
  std::vector<Way> ways{
      {inner.x - outer.x, {{outer.x, cy}, {inner.x, cy}}, !rows.blocked(cy, outer.x, inner.x, inner.node, outer.node)},
      {outer.x + outer.width - (inner.x + inner.width), {{outer.x + outer.width, cy}, {inner.x + inner.width, cy}},
       !rows.blocked(cy, inner.x + inner.width, outer.x + outer.width, inner.node, outer.node)},
      {inner.y - outer.y, {{cx, outer.y}, {cx, inner.y}}, !columns.blocked(cx, outer.y, inner.y, inner.node, outer.node)},
      {outer.y + outer.height - (inner.y + inner.height), {{cx, outer.y + outer.height}, {cx, inner.y + inner.height}},
       !columns.blocked(cx, inner.y + inner.height, outer.y + outer.height, inner.node, outer.node)},
  };
  const Way* best = nullptr;
  for (const Way& way : ways) {
    if (way.clear && (best == nullptr || way.length < best->length)) best = &way;
  }
  return best != nullptr ? best->points : ways.front().points;
}

}  // namespace

Point self_loop_label(const std::vector<Point>& loop, const GraphEdge& edge, bool vertical_flow) {
  if (loop.size() < 3) return loop.empty() ? Point{} : loop.front();
  // Outside the loop's far side, clear of it by the gap labels keep.
  const Point& a = loop[1];
  const Point& b = loop[2];
  // On the side the loop went out to.
  const double way = (vertical_flow ? a.x - loop[0].x : a.y - loop[0].y) < 0 ? -1 : 1;
  if (vertical_flow) return {a.x + way * (kLoopLabelGap + label_width(edge) / 2), (a.y + b.y) / 2};
  return {(a.x + b.x) / 2, a.y + way * (kLoopLabelGap + label_height(edge) / 2)};
}

std::vector<Point> route_orthogonal(const PositionedNode& source, const PositionedNode& target,
                                    const std::vector<PositionedNode>& boxes) {
  return route_between(source, target, Extents(boxes, true), Extents(boxes, false));
}

SelfLoops::SelfLoops(bool vertical_flow, const DiagramGraph* graph) : vertical_(vertical_flow) {
  if (graph == nullptr) return;
  for (const GraphEdge& e : graph->edges) {
    if (e.from == e.to) ++total_[e.from];
  }
}

void SelfLoops::start_on_near_side(std::size_t node) { near_first_.insert(node); }

std::pair<std::vector<Point>, std::optional<Point>> SelfLoops::next(const PositionedNode& box, const GraphEdge& edge) {
  std::size_t& loops = count_[edge.from];
  // The even loops go to the far side, the odd ones to the near side; the other way round where
  // the near side comes first (the same loop of each side, so as far out).
  const std::size_t k = loops++ ^ (near_first_.contains(edge.from) ? 1 : 0);
  // Two on a side of a box tall enough for their labels one above the other: each in its half.
  const auto total = total_.find(edge.from);
  const std::size_t on_side = total == total_.end() ? 0 : (total->second + (k % 2 == 0 ? 1 : 0)) / 2;
  if (vertical_ && on_side == 2 && k < 4 && box.height >= 2 * (kLabelHeight + kLoopLabelGap)) {
    const bool far_side = k % 2 == 0;
    const double side = far_side ? box.x + box.width : box.x;
    const double out = far_side ? kLoopReach : -kLoopReach;
    const double half = box.height / 2;
    const double top = box.y + half * static_cast<double>(k / 2);
    const double inset = half * (1 - kLoopSpan) / 2;
    std::pair<std::vector<Point>, std::optional<Point>> placed{
        {{side, top + inset}, {side + out, top + inset}, {side + out, top + half - inset}, {side, top + half - inset}}, std::nullopt};
    if (edge.label) placed.second = self_loop_label(placed.first, edge, vertical_);
    return placed;
  }
  double& room = room_[{edge.from, k % 2}];
  std::pair<std::vector<Point>, std::optional<Point>> out{self_loop(box, vertical_, k, room), std::nullopt};
  if (edge.label) {
    out.second = self_loop_label(out.first, edge, vertical_);
    // The next loop on this side passes beyond this one's label, further from it than the label
    // is from its own loop.
    room += (vertical_ ? label_width(edge) : label_height(edge)) + kLoopLabelGap;
  }
  return out;
}

std::vector<Point> self_loop(const PositionedNode& box, bool vertical_flow, std::size_t k, double beyond) {
  // Loops take the two sides beside the flow in turn, the right (or bottom) one first.
  const bool far_side = k % 2 == 0;
  const double out = (kLoopReach + kLoopStep * static_cast<double>(k / 2) + beyond) * (far_side ? 1 : -1);
  const double edge = (1 - kLoopSpan) / 2;
  if (vertical_flow) {
    const double side = far_side ? box.x + box.width : box.x;
    const double y0 = box.y + box.height * edge, y1 = box.y + box.height * (1 - edge);
    return {{side, y0}, {side + out, y0}, {side + out, y1}, {side, y1}};
  }
  const double side = far_side ? box.y + box.height : box.y;
  const double x0 = box.x + box.width * (1 - edge), x1 = box.x + box.width * edge;
  return {{x0, side}, {x0, side + out}, {x1, side + out}, {x1, side}};
}

std::vector<std::vector<std::size_t>> top_level_layer_groups(const std::vector<PositionedNode>& boxes,
                                                             const std::vector<bool>& top_level, bool horizontal,
                                                             double tolerance) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].node < top_level.size() && top_level[boxes[i].node]) order.push_back(i);
  }
  const auto main = [&](std::size_t i) { return horizontal ? boxes[i].x : boxes[i].y; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return main(a) < main(b); });
  std::vector<std::vector<std::size_t>> groups;
  double anchor = 0;
  for (std::size_t i : order) {
    if (groups.empty() || !(std::abs(main(i) - anchor) < tolerance)) {
      groups.emplace_back();
      anchor = main(i);
    }
    groups.back().push_back(i);
  }
  return groups;
}

void finishing_passes(const DiagramGraph& graph, const LayoutOptions& options, LayoutResult& result,
                      const std::map<std::size_t, std::size_t>* layer_of) {
  std::vector<PositionedNode>& nodes = result.nodes;
  std::map<std::size_t, std::size_t> record_of;  // container node → its first record
  for (std::size_t i = 0; i < graph.containers.size(); ++i) record_of.emplace(graph.containers[i].node, i);
  std::vector<bool> top_level(graph.nodes.size(), true);
  for (const ContainerInfo& info : graph.containers) {
    for (std::size_t child : info.children) {
      if (child < top_level.size()) top_level[child] = false;
    }
  }
  const auto is_top = [&](const PositionedNode& b) { return b.node < top_level.size() && top_level[b.node]; };
  const bool horizontal = options.direction == 1 || options.direction == 2;
  const auto cross = [&](PositionedNode& b) -> double& { return horizontal ? b.y : b.x; };
  const auto main = [&](PositionedNode& b) -> double& { return horizontal ? b.x : b.y; };
  const auto cross_size = [&](const PositionedNode& b) { return horizontal ? b.height : b.width; };
  const auto main_size = [&](const PositionedNode& b) { return horizontal ? b.width : b.height; };

  // 1. Spreading of top-level boxes that still touch.
  {
    const double gap = options.node_spacing * 0.5;
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cross(nodes[a]) < cross(nodes[b]); });
    std::erase_if(order, [&](std::size_t i) { return !is_top(nodes[i]); });
    // Each box is held apart from every earlier box it still reaches, not only from the one just
    // before it: a box of another layer between two of one layer would otherwise let a push move
    // one onto the next. A box ending a gap before the current start reaches no later one.
    std::vector<std::size_t> reach;
    for (std::size_t k : order) {
      PositionedNode& b = nodes[k];
      const double start = cross(b);
      std::erase_if(reach, [&](std::size_t i) { return cross(nodes[i]) + cross_size(nodes[i]) + gap <= start; });
      for (std::size_t i : reach) {
        PositionedNode& a = nodes[i];
        if (std::abs(main(a) - main(b)) <= gap + std::max(main_size(a), main_size(b)) &&
            cross(b) - (cross(a) + cross_size(a)) < gap) {
          cross(b) = cross(a) + cross_size(a) + gap;
        }
      }
      reach.push_back(k);
    }
  }

  // 2. The grid.
  if (options.grid && *options.grid > 0) {
    const double g = *options.grid;
    const auto snap = [g](double& x, double& y, double& w, double& h) {
      x = std::round(x / g) * g;
      y = std::round(y / g) * g;
      w = std::ceil(w / g) * g;
      h = std::ceil(h / g) * g;
    };
    for (PositionedNode& b : nodes) {
      if (is_top(b)) snap(b.x, b.y, b.width, b.height);
    }
    for (PositionedContainer& c : result.containers) snap(c.x, c.y, c.width, c.height);
  }

  // The layers of the top-level boxes: those the layout gave them when known, found again from
  // their main coordinates otherwise (boxes of one layer centred on one line can start far apart,
  // and alignment then parts their centre lines: found again, one layer could fall in two).
  const auto layers = [&] {
    if (layer_of == nullptr) return top_level_layer_groups(nodes, top_level, horizontal, kGroupTolerance);
    std::map<std::size_t, std::vector<std::size_t>> by_layer;
    std::vector<std::vector<std::size_t>> alone;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!is_top(nodes[i])) continue;
      if (const auto l = layer_of->find(nodes[i].node); l != layer_of->end()) {
        by_layer[l->second].push_back(i);
      } else {
        alone.push_back({i});
      }
    }
    std::vector<std::vector<std::size_t>> groups;
    for (auto& [l, members] : by_layer) groups.push_back(std::move(members));
    for (auto& group : alone) groups.push_back(std::move(group));
    return groups;
  };

  // 3. One line per layer: the boxes' middles on it.
  for (const auto& group : layers()) {
    if (group.size() < 2) continue;
    double sum = 0;
    for (std::size_t i : group) sum += main(nodes[i]) + main_size(nodes[i]) / 2;
    const double mean = sum / static_cast<double>(group.size());
    for (std::size_t i : group) main(nodes[i]) = mean - main_size(nodes[i]) / 2;
  }

  // 4. Layers centred on each other; the widest stay. With the layout's layers known, a layer's
  // top-level containers move with it, and what they hold with them.
  {
    const auto groups = layers();
    std::map<std::size_t, std::vector<std::size_t>> held;  // container node → what its blocks list
    for (const ContainerInfo& info : graph.containers) {
      auto& list = held[info.node];
      list.insert(list.end(), info.children.begin(), info.children.end());
    }
    std::map<std::size_t, std::vector<std::size_t>> containers_of_layer;  // layer → container indices
    if (layer_of != nullptr) {
      for (std::size_t c = 0; c < result.containers.size(); ++c) {
        const std::size_t node = result.containers[c].node;
        if (node >= top_level.size() || !top_level[node]) continue;
        if (const auto l = layer_of->find(node); l != layer_of->end()) containers_of_layer[l->second].push_back(c);
      }
    }
    const auto layer_of_group = [&](const std::vector<std::size_t>& group) -> std::optional<std::size_t> {
      if (layer_of == nullptr || group.empty()) return std::nullopt;
      const auto l = layer_of->find(nodes[group.front()].node);
      return l != layer_of->end() ? std::optional(l->second) : std::nullopt;
    };
    const auto container_cross = [&](PositionedContainer& c) -> double& { return horizontal ? c.y : c.x; };
    const auto container_size = [&](const PositionedContainer& c) { return horizontal ? c.height : c.width; };
    std::vector<std::pair<double, double>> spans;
    double widest = 0;
    double centres = 0;
    for (const auto& group : groups) {
      double lo = std::numeric_limits<double>::infinity();
      double hi = -lo;
      for (std::size_t i : group) {
        lo = std::min(lo, cross(nodes[i]));
        hi = std::max(hi, cross(nodes[i]) + cross_size(nodes[i]));
      }
      if (const auto l = layer_of_group(group)) {
        for (std::size_t c : containers_of_layer[*l]) {
          lo = std::min(lo, container_cross(result.containers[c]));
          hi = std::max(hi, container_cross(result.containers[c]) + container_size(result.containers[c]));
        }
      }
      spans.emplace_back(lo, hi);
      widest = std::max(widest, hi - lo);
      centres += (lo + hi) / 2;
    }
    // The boxes inside a container, to the depth blocks are laid out.
    const auto move_inside = [&](std::size_t container, double shift) {
      std::vector<std::pair<std::size_t, std::size_t>> stack{{container, 0}};
      std::set<std::size_t> inside;
      while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth >= 65) continue;
        for (std::size_t child : held[node]) {
          if (inside.insert(child).second) stack.emplace_back(child, depth + 1);
        }
      }
      for (PositionedNode& b : nodes) {
        if (!is_top(b) && inside.contains(b.node)) cross(b) += shift;
      }
      for (PositionedContainer& c : result.containers) {
        if (inside.contains(c.node)) container_cross(c) += shift;
      }
    };
    if (!groups.empty()) {
      const double mean = centres / static_cast<double>(groups.size());
      for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto [lo, hi] = spans[g];
        if (std::abs((widest - (hi - lo)) / 2) < 1) continue;
        const double shift = mean - (lo + hi) / 2;
        for (std::size_t i : groups[g]) cross(nodes[i]) += shift;
        if (const auto l = layer_of_group(groups[g])) {
          for (std::size_t c : containers_of_layer[*l]) {
            container_cross(result.containers[c]) += shift;
            move_inside(result.containers[c].node, shift);
          }
        }
      }
    }
  }

  // 5. Containers grown around what they hold.
  {
    std::map<std::size_t, PositionedContainer> before;
    for (const PositionedContainer& c : result.containers) before.insert_or_assign(c.node, c);
    std::map<std::size_t, std::size_t> first_box;
    for (std::size_t i = 0; i < nodes.size(); ++i) first_box.emplace(nodes[i].node, i);
    for (PositionedContainer& c : result.containers) {
      const auto info = record_of.find(c.node);
      if (info == record_of.end()) continue;
      const ContainerInfo& record = graph.containers[info->second];
      if (record.children.empty()) continue;
      double left = c.x, top = c.y, right = c.x + c.width, bottom = c.y + c.height;
      bool changed = false;
      const double band = kRefitTop + title_band_extra(record.label);
      const auto hold = [&](double x, double y, double w, double h) {
        if (x < left + kRefitSide) left = x - kRefitSide, changed = true;
        if (y < top + band) top = y - band, changed = true;
        if (x + w > right - kRefitSide) right = x + w + kRefitSide, changed = true;
        if (y + h > bottom - kRefitSide) bottom = y + h + kRefitSide, changed = true;
      };
      for (std::size_t child : record.children) {
        if (const auto box = first_box.find(child); box != first_box.end()) {
          const PositionedNode& b = nodes[box->second];
          hold(b.x, b.y, b.width, b.height);
        }
        if (const auto inner = before.find(child); inner != before.end()) {
          hold(inner->second.x, inner->second.y, inner->second.width, inner->second.height);
        }
      }
      if (changed) {
        c.x = left;
        c.y = top;
        c.width = right - left;
        c.height = bottom - top;
      }
    }
  }
}

void LayoutEngine::finish(LayoutResult& result) const { finishing_passes(graph_, options_, result, &top_layer_); }

bool encloses(const PositionedNode& outer, const PositionedNode& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

EndBoxes::EndBoxes(const LayoutResult& result) {
  std::size_t size = 0;
  for (const PositionedContainer& c : result.containers) size = std::max(size, c.node + 1);
  for (const PositionedNode& b : result.nodes) size = std::max(size, b.node + 1);
  slot_.assign(size, kNone);
  boxes_.reserve(result.containers.size() + result.nodes.size());
  const auto put = [&](const PositionedNode& box) {
    std::size_t& slot = slot_[box.node];
    if (slot == kNone) {
      slot = boxes_.size();
      boxes_.push_back(box);
    } else {
      boxes_[slot] = box;
    }
  };
  for (const PositionedContainer& c : result.containers) put(PositionedNode{c.x, c.y, c.node, c.width, c.height});
  for (const PositionedNode& b : result.nodes) put(b);
}

namespace {

// Ends moved along a box's side keep this far from its corners.
constexpr double kCornerInset = 4;
// Half tracks a block of nested turns is tried at, on either side of where the routes turned.
constexpr int kNestSteps = 64;

// An end of a route to spread along its box's side: the `place`-th of the `count` routes of its
// node at that end, in the order their other ends stand across the flow.
struct SideEnd {
  std::size_t edge;
  bool at_source;
  double place, count;
};

// A box with a side too short for the ends on it: the length that side needs.
struct Room {
  std::size_t node;
  bool level;  // the left and right sides (its height); else the top and bottom (its width)
  double length;
};

// The text a route carries, as the track separation weighs it: the label of the edge of the
// drawing it is part of, else its own.
std::string_view carried_by(const DiagramGraph& graph, std::span<const std::string_view> carried, std::size_t edge) {
  if (edge < carried.size()) return carried[edge];
  return graph.edges[edge].label ? std::string_view(*graph.edges[edge].label) : std::string_view();
}

// The gaps between ends along a side with `room` for them, each at least its `least`: the room
// left over shared out to bring the smallest gaps up together. Scaled down together where the room
// holds not even the least.
std::vector<double> gaps_within(const std::vector<double>& least, double room) {
  double needed = 0;
  for (const double l : least) needed += l;
  std::vector<double> gaps = least;
  if (needed >= room) {
    for (double& g : gaps) g *= needed > 0 ? room / needed : 0;
    return gaps;
  }
  // The even gap g for which the gaps max(least, g) fill the room.
  std::vector<double> sorted = least;
  std::sort(sorted.begin(), sorted.end());
  double above = needed, even = 0;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    above -= sorted[k];
    even = (room - above) / static_cast<double>(k + 1);
    if (k + 1 == sorted.size() || even <= sorted[k + 1]) break;
  }
  for (double& g : gaps) g = std::max(g, even);
  return gaps;
}

// The routes leaving one side of a box whose ends stand closer than a track: two of them crossing
// beside it would cross within a track of a turn. Of those that leave straight out, turn across
// and turn again towards the flow, the ones heading one way along the side turn the nearer it the
// further out they leave it, a track apart as the track separation keeps them: so none runs across
// another's way out. The block of their turns stands where they turned before, else at the nearest
// place half a track at a time either way where no run of another route lies beside one of its
// runs, or the legs out to them, closer than the track separation keeps the two (which, moving the
// runs one at a time off the others, would take them out of their order). Those heading the other
// way likewise. Nothing changes for a hand where a route turns otherwise, or would come into a box
// or within half a track of an end's box.
void nest_turns(std::vector<RoutedEdge>& routes, const std::vector<std::size_t>& leaving, bool level, const DiagramGraph& graph,
                std::span<const std::string_view> carried, const EndBoxes& box_of, const Extents& rows, const Extents& columns) {
  const auto depth = [&](const Point& p) { return level ? p.x : p.y; };
  const auto along = [&](const Point& p) { return level ? p.y : p.x; };
  std::vector<bool> in_block(routes.size(), false);
  for (const double heading : {-1.0, 1.0}) {
    std::vector<std::pair<double, std::size_t>> turning;  // how far out the end leaves, the edge
    double base = 0;
    bool fits = true;
    for (const std::size_t edge : leaving) {
      const std::vector<Point>& points = routes[edge].points;
      if (points.size() < 2) continue;
      const double way = along(points.back()) - along(points.front());
      if (std::abs(way) < 1 || (way > 0) != (heading > 0)) continue;
      if (points.size() != 4 || std::abs(along(points[0]) - along(points[1])) > 0.5 || std::abs(depth(points[1]) - depth(points[2])) > 0.5) {
        fits = false;
        break;
      }
      turning.emplace_back(-heading * along(points[0]), edge);
      base += depth(points[1]);
    }
    if (!fits || turning.size() < 2) continue;
    std::sort(turning.begin(), turning.end());
    base /= static_cast<double>(turning.size());
    const double out = depth(routes[turning.front().second].points[1]) > depth(routes[turning.front().second].points[0]) ? 1 : -1;
    // Each turn's place in the block, from the one nearest the side, and the span its run covers.
    std::vector<double> offset(turning.size(), 0);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t k = 0; k < turning.size(); ++k) {
      const std::vector<Point>& points = routes[turning[k].second].points;
      if (k > 0) offset[k] = offset[k - 1] + least_apart(carried_by(graph, carried, turning[k - 1].second), carried_by(graph, carried, turning[k].second));
      lo = std::min({lo, along(points[1]), along(points[2])});
      hi = std::max({hi, along(points[1]), along(points[2])});
      in_block[turning[k].second] = true;
    }
    // The runs of other routes over the block's stretch, along its line (`across` false) or across
    // it, where the block's turns and the legs to them may come beside them.
    struct Beside {
      bool across;
      double at, lo, hi;
      std::string_view label;
    };
    std::vector<Beside> others;
    for (std::size_t r = 0; r < routes.size(); ++r) {
      if (in_block[r]) continue;
      const std::vector<Point>& points = routes[r].points;
      for (std::size_t k = 1; k < points.size(); ++k) {
        const bool across = std::abs(along(points[k]) - along(points[k - 1])) < 0.5;
        if (!across && std::abs(depth(points[k]) - depth(points[k - 1])) > 0.5) continue;
        const auto at = [&](const Point& p) { return across ? along(p) : depth(p); };
        const auto run = [&](const Point& p) { return across ? depth(p) : along(p); };
        const double a = std::min(run(points[k]), run(points[k - 1])), b = std::max(run(points[k]), run(points[k - 1]));
        if (!across ? b > lo && a < hi : at(points[k]) > lo - kRouteTrack && at(points[k]) < hi + kRouteTrack) {
          others.push_back(Beside{across, at(points[k]), a, b, carried_by(graph, carried, r)});
        }
      }
    }
    // Whether a run of the block at `at` over [a, b] lies beside one of the others closer than the
    // track separation keeps them.
    const auto beside = [&](bool across, double at, double a, double b, std::string_view label) {
      return std::any_of(others.begin(), others.end(), [&](const Beside& o) {
        return o.across == across && std::abs(o.at - at) < least_apart(label, o.label) - 1e-6 && std::min(b, o.hi) - std::max(a, o.lo) > kRouteTrack;
      });
    };
    const auto placed_at = [&](double shift, std::vector<std::vector<Point>>& moved) {
      moved.clear();
      bool free = true;
      for (std::size_t k = 0; k < turning.size(); ++k) {
        std::vector<Point> points = routes[turning[k].second].points;
        const double at = base + shift + out * (offset[k] - offset.back() / 2);
        if (out * (at - depth(points[0])) < kRouteTrack / 2 || out * (depth(points[3]) - at) < kRouteTrack / 2) return std::optional<bool>{};
        (level ? points[1].x : points[1].y) = at;
        (level ? points[2].x : points[2].y) = at;
        const GraphEdge& e = graph.edges[turning[k].second];
        if (crosses_boxes(points, *box_of.find(e.from), *box_of.find(e.to), rows, columns)) return std::optional<bool>{};
        const std::string_view label = carried_by(graph, carried, turning[k].second);
        for (std::size_t q = 1; q < 4 && free; ++q) {
          const bool across = q != 2;
          const Point& p0 = points[q - 1];
          const Point& p1 = points[q];
          free = !(across ? beside(true, along(p0), std::min(depth(p0), depth(p1)), std::max(depth(p0), depth(p1)), label)
                          : beside(false, depth(p0), std::min(along(p0), along(p1)), std::max(along(p0), along(p1)), label));
        }
        moved.push_back(std::move(points));
      }
      return std::optional<bool>{free};
    };
    std::vector<std::vector<Point>> moved, first;
    const std::optional<bool> here = placed_at(0, first);
    bool found = here.has_value() && *here;
    if (found) moved = first;
    for (int step = 1; !found && step <= kNestSteps; ++step) {
      bool inside = false;
      for (const double way : {1.0, -1.0}) {
        const std::optional<bool> there = placed_at(way * step * kRouteTrack / 2, moved);
        inside = inside || there.has_value();
        if (there.has_value() && *there) {
          found = true;
          break;
        }
      }
      if (!inside) break;
    }
    if (!found) {
      if (!here.has_value()) continue;
      moved = std::move(first);
    }
    for (std::size_t k = 0; k < turning.size(); ++k) routes[turning[k].second].points = std::move(moved[k]);
  }
}

// Whether the node's shape is drawn along its box's whole sides, so that a box grown for its ends
// grows the shape with it: a circle keeps its size in a box grown one way, and the ends along the
// grown side would stand off it.
bool grows_with_its_box(const DiagramGraph& graph, std::size_t node) {
  if (node >= graph.nodes.size()) return false;
  const orvex_diagrams_ast::ShapeKind shape = graph.nodes[node].shape;
  return shape == orvex_diagrams_ast::ShapeKind::Rectangle || shape == orvex_diagrams_ast::ShapeKind::RoundedRectangle;
}

// Spreads the ends along the sides of their boxes, never past a side's corners: a fan-out step
// apart where the side is long enough for all of them at it. Where it is too short for that, the
// ends stand closer, but no two closer than the track separation keeps the runs leaving them (a
// whole track between two labels' routes, half a track between others), the room left shared out
// evenly; the routes leaving such a side turn in nested order. The sides too short even for that.
std::vector<Room> spread_along_sides(const std::vector<SideEnd>& ends, std::vector<RoutedEdge>& routes, const DiagramGraph& graph,
                                     std::span<const std::string_view> carried, const EndBoxes& box_of, const Extents& rows,
                                     const Extents& columns) {
  struct Placed {
    std::size_t side;  // the box's node * 4 + its side: 0 left, 1 right, 2 top, 3 bottom
    double shift;      // along the side
    std::size_t end;   // in `ends`
  };
  const auto box_at = [&](const SideEnd& end) {
    const GraphEdge& e = graph.edges[end.edge];
    return box_of.find(end.at_source ? e.from : e.to);
  };
  const auto point_at = [&](const SideEnd& end) -> Point& {
    std::vector<Point>& points = routes[end.edge].points;
    return end.at_source ? points.front() : points.back();
  };
  const auto reach = [](const PositionedNode& box, bool level) { return std::max((level ? box.height : box.width) / 2 - kCornerInset, 0.0); };
  std::vector<Placed> placed;
  placed.reserve(ends.size());
  for (std::size_t k = 0; k < ends.size(); ++k) {
    const SideEnd& end = ends[k];
    const PositionedNode& box = *box_at(end);
    const Point& p = point_at(end);
    // The route meets the left or right side when its end lies beside the box's top and bottom.
    const bool level = p.y > box.y + 0.5 && p.y < box.y + box.height - 0.5;
    const double limit = reach(box, level);
    const double step = std::min(kFanOutStep, 2 * limit / (end.count - 1));
    const double shift = std::clamp((end.place - (end.count - 1) * 0.5) * step, -limit, limit);
    const std::size_t side = level ? (p.x < centre_x(box) ? 0 : 1) : (p.y < centre_y(box) ? 2 : 3);
    placed.push_back(Placed{box.node * 4 + side, shift, k});
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return std::tie(a.side, a.shift, a.end) < std::tie(b.side, b.shift, b.end); });
  const auto least_between = [&](const Placed& a, const Placed& b) {
    return least_apart(carried_by(graph, carried, ends[a.end].edge), carried_by(graph, carried, ends[b.end].edge));
  };
  std::vector<Room> rooms;
  std::vector<double> least;
  std::vector<std::size_t> leaving;
  // The routes leaving each side whose ends stand closer than a track, once every side's are spread.
  std::vector<std::pair<std::vector<std::size_t>, bool>> crowded_sides;
  for (std::size_t first = 0, last = 0; first < placed.size(); first = last) {
    while (last < placed.size() && placed[last].side == placed[first].side) ++last;
    const PositionedNode& box = *box_at(ends[placed[first].end]);
    const bool level = placed[first].side % 4 < 2;
    least.clear();
    bool crowded = false;
    for (std::size_t k = first + 1; k < last; ++k) {
      least.push_back(least_between(placed[k - 1], placed[k]));
      crowded = crowded || placed[k].shift - placed[k - 1].shift < least.back() - 1e-6;
    }
    if (crowded) {
      const double room = std::min(2 * reach(box, level), kFanOutStep * static_cast<double>(last - first - 1));
      const std::vector<double> gaps = gaps_within(least, room);
      double needed = 0;
      for (const double l : least) needed += l;
      if (needed > room + 1e-6 && grows_with_its_box(graph, box.node)) rooms.push_back(Room{box.node, level, needed + 2 * kCornerInset});
      double total = 0;
      for (const double g : gaps) total += g;
      const double middle = level ? centre_y(box) : centre_x(box);
      double at = middle - total / 2;
      for (std::size_t k = first; k < last; ++k) {
        const Point& p = point_at(ends[placed[k].end]);
        placed[k].shift = at - (level ? p.y : p.x);
        if (k + 1 < last) at += gaps[k - first];
      }
    }
    bool close = false;
    leaving.clear();
    for (std::size_t k = first; k < last; ++k) {
      const SideEnd& end = ends[placed[k].end];
      std::vector<Point>& points = routes[end.edge].points;
      Point& p = end.at_source ? points[0] : points.back();
      Point& next = end.at_source ? points[1] : points[points.size() - 2];
      const double shift = placed[k].shift;
      if (level) {
        if (std::abs(next.y - p.y) < 1) next.y += shift;
        p.y += shift;
      } else {
        if (std::abs(next.x - p.x) < 1) next.x += shift;
        p.x += shift;
      }
      if (end.at_source) leaving.push_back(end.edge);
    }
    for (std::size_t k = first + 1; k < last; ++k) {
      const Point& a = point_at(ends[placed[k - 1].end]);
      const Point& b = point_at(ends[placed[k].end]);
      close = close || std::abs(level ? b.y - a.y : b.x - a.x) < kRouteTrack - 1e-6;
    }
    if (close) crowded_sides.emplace_back(leaving, level);
  }
  for (const auto& [edges, level] : crowded_sides) nest_turns(routes, edges, level, graph, carried, box_of, rows, columns);
  return rooms;
}

// Grows each box named in `rooms` about its middle to the length its crowded side needs, where it
// then keeps from every other box and container the gap a route passing beside boxes keeps (routes
// run between the boxes of a rank), and stays inside each container holding it, clear of its sides
// and its title's band. Whether any box grew.
bool make_room(const std::vector<Room>& rooms, LayoutResult& result) {
  bool grown = false;
  for (const Room& room : rooms) {
    PositionedNode* box = nullptr;
    for (PositionedNode& b : result.nodes) {
      if (b.node == room.node) box = &b;
    }
    if (box == nullptr || (room.level ? box->height : box->width) >= room.length) continue;
    PositionedNode wider = *box;
    if (room.level) {
      wider.y -= (room.length - box->height) / 2;
      wider.height = room.length;
    } else {
      wider.x -= (room.length - box->width) / 2;
      wider.width = room.length;
    }
    const auto near = [&](const PositionedNode& other) {
      return other.x < wider.x + wider.width + kBesideGap && wider.x < other.x + other.width + kBesideGap &&
             other.y < wider.y + wider.height + kBesideGap && wider.y < other.y + other.height + kBesideGap;
    };
    bool clear = true;
    for (const PositionedNode& other : result.nodes) clear = clear && (other.node == box->node || !near(other));
    for (const PositionedContainer& c : result.containers) {
      const PositionedNode outline{c.x, c.y, c.node, c.width, c.height};
      if (!encloses(outline, *box)) {
        clear = clear && !near(outline);
        continue;
      }
      const PositionedNode inside{c.x + kRefitSide, c.y + kRefitTop + title_band_extra(c.label), c.node, c.width - 2 * kRefitSide,
                                  c.height - kRefitTop - title_band_extra(c.label) - kRefitSide};
      clear = clear && encloses(inside, wider);
    }
    if (!clear) continue;
    *box = wider;
    grown = true;
  }
  return grown;
}

}  // namespace

void LayoutEngine::route(LayoutResult& result) const {
  // The edges between each pair of nodes (either way), and those from and to each node: how many,
  // and how many of them were routed so far. Each edge's pair is numbered in a table.
  const std::size_t edge_count = graph_.edges.size();
  std::vector<std::size_t> pair_of(edge_count);
  std::vector<std::size_t> pair_count, pair_seen;
  std::size_t ends = 0;
  {
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::size_t>> by_pair(edge_count);
    for (std::size_t i = 0; i < edge_count; ++i) {
      const GraphEdge& e = graph_.edges[i];
      by_pair[i] = {{std::min(e.from, e.to), std::max(e.from, e.to)}, i};
      ends = std::max(ends, std::max(e.from, e.to) + 1);
    }
    std::sort(by_pair.begin(), by_pair.end());
    for (std::size_t i = 0; i < edge_count; ++i) {
      if (i == 0 || by_pair[i].first != by_pair[i - 1].first) pair_count.push_back(0);
      ++pair_count.back();
      pair_of[by_pair[i].second] = pair_count.size() - 1;
    }
  }
  std::vector<std::size_t> source_count(ends, 0), target_count(ends, 0);
  for (const GraphEdge& e : graph_.edges) {
    ++source_count[e.from];
    ++target_count[e.to];
  }
  const bool vertical_flow = options_.direction == 0 || options_.direction == 3;
  // Not along a decision's side: from its point an end moved along its box would come off the
  // diamond.
  const auto straight = [&](const PositionedNode& box) {
    return box.node >= graph_.nodes.size() || graph_.nodes[box.node].shape != orvex_diagrams_ast::ShapeKind::Diamond;
  };
  // Where a side of a box is too short for the ends on it, the box grows across it (once) and every
  // route is drawn again.
  for (int pass = 0;; ++pass) {
    pair_seen.assign(pair_count.size(), 0);
    // An edge ends on its node's box, or on the outline of the container it names.
    const EndBoxes box_of(result);
    // Each edge's place among those leaving its source, and among those entering its target: in the
    // order their other ends stand across the flow, so that routes fanning out of one side (or into
    // one) do not cross beside it.
    std::vector<std::size_t> source_place(edge_count, 0), target_place(edge_count, 0);
    {
      const auto across = [&](std::size_t node) {
        const PositionedNode* const b = box_of.find(node);
        return b == nullptr ? 0.0 : vertical_flow ? centre_x(*b) : centre_y(*b);
      };
      std::vector<std::tuple<std::size_t, double, std::size_t>> by_end(edge_count);
      for (const bool from : {true, false}) {
        for (std::size_t i = 0; i < edge_count; ++i) {
          const GraphEdge& e = graph_.edges[i];
          by_end[i] = {from ? e.from : e.to, across(from ? e.to : e.from), i};
        }
        std::sort(by_end.begin(), by_end.end());
        std::vector<std::size_t>& place = from ? source_place : target_place;
        for (std::size_t k = 0; k < edge_count; ++k) {
          const bool same = k > 0 && std::get<0>(by_end[k]) == std::get<0>(by_end[k - 1]);
          place[std::get<2>(by_end[k])] = same ? place[std::get<2>(by_end[k - 1])] + 1 : 0;
        }
      }
    }
    const Extents rows(result.nodes, true);
    const Extents columns(result.nodes, false);
    SelfLoops loops(vertical_flow, &graph_);
    // An edge against the flow whose plain route would run through the boxes between its ends passes
    // them beside instead.
    std::vector<Lane> lanes;
    const auto against_flow = [&](const PositionedNode& s, const PositionedNode& t) -> std::optional<std::vector<Point>> {
      const double along = vertical_flow ? centre_y(t) - centre_y(s) : centre_x(t) - centre_x(s);
      const bool reversed = options_.direction == 2 || options_.direction == 3;
      if (!((reversed ? -along : along) < -1)) return std::nullopt;
      if (!crosses_boxes(route_between(s, t, rows, columns), s, t, rows, columns)) return std::nullopt;
      if (vertical_flow) {
        if (auto points = elbow(s, t, rows, columns)) return points;
        return beside_route(s, t, rows, columns, lanes);
      }
      if (auto points = elbow(transposed(s), transposed(t), columns, rows)) {
        for (Point& p : *points) std::swap(p.x, p.y);
        return points;
      }
      auto points = beside_route(transposed(s), transposed(t), columns, rows, lanes);
      if (points) {
        for (Point& p : *points) std::swap(p.x, p.y);
      }
      return points;
    };
    // The loops of nodes to themselves are drawn once the other routes are: a node's loops start on
    // the side beside the flow that no other route of the node ends on, where the side they would
    // start on holds such ends (an edge back passing the boxes beside them leaves by it).
    std::vector<RoutedEdge> routed(edge_count);
    std::vector<std::size_t> loop_edges;
    std::vector<SideEnd> side_ends;
    for (std::size_t i = 0; i < edge_count; ++i) {
      const GraphEdge& e = graph_.edges[i];
      const PositionedNode* const from = box_of.find(e.from);
      const PositionedNode* const to = box_of.find(e.to);
      if (!from || !to) {
        routed[i] = RoutedEdge{std::nullopt, {Point{0, 0}}, e.index};
        continue;
      }
      if (e.from == e.to) {
        loop_edges.push_back(i);
        continue;
      }
      const double k = static_cast<double>(pair_seen[pair_of[i]]++);
      const double n = static_cast<double>(pair_count[pair_of[i]]);
      const double m = static_cast<double>(source_count[e.from]);
      const double mt = static_cast<double>(target_count[e.to]);
      const PositionedNode& s = *from;
      const PositionedNode& t = *to;
      std::vector<Point> points;
      if (encloses(s, t) || encloses(t, s)) {
        // Between a container and what it holds: across from the inner box's side to the
        // container's.
        const PositionedNode& inner = encloses(s, t) ? t : s;
        const PositionedNode& outer = encloses(s, t) ? s : t;
        points = out_to_container(inner, outer, rows, columns);
        if (&inner == &s) std::reverse(points.begin(), points.end());
      } else if (const auto back = against_flow(s, t)) {
        points = *back;
      } else {
        points = route_along(s, t, rows, columns, vertical_flow);
        const double p = n >= 2 ? (k - (n - 1) * 0.5) * kParallelStep : 0;
        // Parallel edges are spread by their own offset: a fan-out shift as well would take them
        // back towards each other. The others are spread along the side they leave by once every
        // route is drawn; routes into one box from the same side likewise, their last runs apart,
        // where the first run of each is not moved with them.
        if (n < 2 && m >= 2 && points.size() >= 2 && straight(s)) side_ends.push_back(SideEnd{i, true, static_cast<double>(source_place[i]), m});
        if (n < 2 && mt >= 2 && points.size() >= 4 && straight(t)) side_ends.push_back(SideEnd{i, false, static_cast<double>(target_place[i]), mt});
        if (std::abs(p) > 0.1) {
          // Along the normal of the pair taken in one order, whichever way each edge runs, so that
          // an edge and one back stand on either side rather than on one line.
          const PositionedNode& low = e.from < e.to ? s : t;
          const PositionedNode& high = e.from < e.to ? t : s;
          const double dx = centre_x(high) - centre_x(low);
          const double dy = centre_y(high) - centre_y(low);
          const double length = std::max(std::hypot(dx, dy), 1.0);
          for (Point& point : points) {
            point.x += p * -dy / length;
            point.y += p * dx / length;
          }
        }
      }
      routed[i] = RoutedEdge{std::nullopt, std::move(points), e.index};
    }
    const std::vector<Room> rooms = spread_along_sides(side_ends, routed, graph_, carried_, box_of, rows, columns);
    if (pass == 0 && !rooms.empty() && make_room(rooms, result)) continue;
    for (std::size_t i = 0; i < edge_count; ++i) {
      const std::vector<Point>& points = routed[i].points;
      if (!graph_.edges[i].label || graph_.edges[i].from == graph_.edges[i].to || points.size() < 2) continue;
      const std::size_t c = points.size();
      const std::size_t a = c / 2 - 1;
      const std::size_t b = std::min(c - 1, c / 2);
      routed[i].label_position = Point{(points[a].x + points[b].x) / 2, (points[a].y + points[b].y) / 2 - kLabelLift};
    }
    if (!loop_edges.empty()) {
      // The sides beside the flow (left and right, or top and bottom) each node's other routes end on.
      std::set<std::pair<std::size_t, bool>> taken;  // (node, the far side)
      for (std::size_t i = 0; i < edge_count; ++i) {
        const GraphEdge& e = graph_.edges[i];
        if (e.from == e.to || routed[i].points.size() < 2) continue;
        for (const auto& [node, end] : {std::pair{e.from, routed[i].points.front()}, std::pair{e.to, routed[i].points.back()}}) {
          const PositionedNode* const b = box_of.find(node);
          if (b == nullptr) continue;
          const double at = vertical_flow ? end.x : end.y;
          const double near = vertical_flow ? b->x : b->y;
          const double far = near + (vertical_flow ? b->width : b->height);
          if (std::abs(at - far) < 0.5) taken.emplace(node, true);
          if (std::abs(at - near) < 0.5) taken.emplace(node, false);
        }
      }
      for (const std::size_t i : loop_edges) {
        const GraphEdge& e = graph_.edges[i];
        if (taken.contains({e.from, true}) && !taken.contains({e.from, false})) loops.start_on_near_side(e.from);
        auto [points, anchor] = loops.next(*box_of.find(e.from), e);
        routed[i] = RoutedEdge{anchor, std::move(points), e.index};
      }
    }
    for (RoutedEdge& r : routed) result.edges.push_back(std::move(r));
    clear_routes(graph_, result, std::nullopt);
    separate_tracks(graph_, result, carried_);
    return;
  }
}

}  // namespace orvex_diagrams_layout
