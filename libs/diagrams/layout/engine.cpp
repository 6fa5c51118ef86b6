// The layered run: containers inside out, the top level, expansion to absolute boxes, `near`
// placement, the finishing passes, edge routing and the view box.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "libs/diagrams/ir/measure.h"
#include "libs/diagrams/layout/layout.h"

namespace orvex_diagrams_layout {

namespace {

using orvex_diagrams_ir::ContainerInfo;

constexpr double kInnerMargin = 20;
constexpr double kInnerTop = 50;
constexpr double kEmptyWidth = 100;
constexpr double kEmptyHeight = 60;
constexpr double kNearGap = 20;
constexpr std::size_t kMaxDepth = 65;

// Sequence containers.
constexpr double kActorWidth = 120;
constexpr double kActorY = 50;
constexpr double kActorHeight = 40;
constexpr double kActorGap = 180;
constexpr double kFirstMessage = 120;
constexpr double kMessageStep = 50;
constexpr double kLifelineTop = 90;

// Container titles are drawn 12 from the left side in bold at 14.
constexpr double kTitleInset = 12;
constexpr double kTitleSize = 14;
// The title's first baseline is 20 below the container's top; its lines stand from 8 below the top
// to 24, with 2 either side.
constexpr double kTitleTop = 6;
constexpr double kTitleHeight = 20;
constexpr double kTitleMargin = 2;

// The width a container needs for its title to stay inside it.
double title_width(const ContainerInfo& info) {
  if (info.label.empty()) return 0;
  return orvex_diagrams_ir::BuiltinFontMeasurer().measure_text(info.label, true, kTitleSize).first + 2 * kTitleInset;
}

// The view box around every box, route and edge label, with the margin.
void view_box(const DiagramGraph& graph, LayoutResult& result, double margin) {
  double left = std::numeric_limits<double>::infinity();
  double top = left;
  double right = -left;
  double bottom = -left;
  bool any = false;
  const auto take = [&](double x, double y, double w, double h) {
    any = true;
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + w);
    bottom = std::max(bottom, y + h);
  };
  for (const PositionedNode& b : result.nodes) take(b.x, b.y, b.width, b.height);
  for (const PositionedContainer& c : result.containers) take(c.x, c.y, c.width, c.height);
  if (any) {
    for (const RoutedEdge& r : result.edges) {
      if (r.points.size() < 2) continue;
      for (const Point& p : r.points) take(p.x, p.y, 0, 0);
      const auto& label = r.edge < graph.edges.size() ? graph.edges[r.edge].label : std::nullopt;
      if (label && r.label_position) {
        const auto [w, h] = label_size(graph.edges[r.edge]);
        take(r.label_position->x - w / 2, r.label_position->y - h / 2, w, h);
      }
    }
  }
  if (!any) {
    result.view_x = 0;
    result.view_y = 0;
    result.width = 100;
    result.height = 100;
    return;
  }
  result.view_x = left - margin;
  result.view_y = top - margin;
  result.width = (right - left) + 2 * margin;
  result.height = (bottom - top) + 2 * margin;
}

// The graph's edges with their ends lifted by `lift` (none: the edge is left out), each ordered pair
// once, loops left out, numbered in their order.
template <typename Lift>
std::vector<GraphEdge> lifted_edges(const DiagramGraph& graph, Lift&& lift) {
  std::vector<GraphEdge> out;
  out.reserve(graph.edges.size());
  struct PairHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const {
      return std::hash<std::size_t>()(p.first * 0x9E3779B97F4A7C15ULL ^ p.second);
    }
  };
  std::unordered_map<std::pair<std::size_t, std::size_t>, std::size_t, PairHash> seen_pairs;  // where each pair is in `out`
  seen_pairs.reserve(graph.edges.size());
  for (const GraphEdge& edge : graph.edges) {
    const std::optional<std::size_t> from = lift(edge.from);
    const std::optional<std::size_t> to = lift(edge.to);
    if (!from || !to || *from == *to) continue;
    // One edge for the pair, as long as the longest of those it stands for.
    const auto [seen, fresh] = seen_pairs.emplace(std::pair{*from, *to}, out.size());
    if (!fresh) {
      out[seen->second].length = std::max(out[seen->second].length, edge.length);
      continue;
    }
    GraphEdge plain;
    plain.index = out.size();
    plain.from = *from;
    plain.to = *to;
    plain.length = edge.length;
    out.push_back(std::move(plain));
  }
  return out;
}

}  // namespace

std::optional<PositionedNode> title_box(const PositionedContainer& container) {
  if (container.label.empty()) return std::nullopt;
  const double width = orvex_diagrams_ir::BuiltinFontMeasurer().measure_text(container.label, true, kTitleSize).first;
  // From a little above the first line's capitals to below the last line's descenders.
  return PositionedNode{container.x + kTitleInset - kTitleMargin, container.y + kTitleTop, std::numeric_limits<std::size_t>::max(),
                        width + 2 * kTitleMargin, kTitleHeight + title_band_extra(container.label)};
}

LayoutResult SugiyamaProvider::layout(const DiagramGraph& graph, const LayoutOptions& options) const {
  return layout_sugiyama(graph, options);
}

LayoutResult layout(const DiagramGraph& graph, const LayoutOptions& options) { return layout_sugiyama(graph, options); }

LayoutResult layout_sugiyama(const DiagramGraph& graph, const LayoutOptions& options) {
  // Each label a node of the layering, in its own rank between the edge's ends.
  const std::optional<LabelledGraph> labelled = with_rank_nodes(graph);
  if (!labelled) {
    LayoutResult result = LayoutEngine(graph, options).run();
    clean_up_bends(graph, result);
    return result;
  }
  LayoutOptions halved = options;
  if (!labelled->splits.empty()) halved.rank_spacing /= 2;
  const std::vector<std::string_view> carried = carried_labels(graph, *labelled);
  LayoutResult folded = fold_label_nodes(graph, *labelled, LayoutEngine(labelled->graph, halved, carried).run(), true);
  clean_up_bends(graph, folded);
  return folded;
}

std::vector<std::size_t> top_level_node_ids(const DiagramGraph& graph) {
  std::vector<bool> inside(graph.nodes.size(), false);
  for (const ContainerInfo& info : graph.containers) {
    if (info.node < inside.size()) inside[info.node] = true;
    for (std::size_t child : info.children) {
      if (child < inside.size()) inside[child] = true;
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    if (!inside[i]) out.push_back(i);
  }
  return out;
}

void LayoutEngine::lay_out_sequence(const ContainerInfo& info) {
  const std::vector<std::size_t>& actors = info.children;
  const std::size_t n = actors.size();
  std::map<std::size_t, std::size_t> position;
  for (std::size_t i = 0; i < n; ++i) position.emplace(actors[i], i);
  std::vector<double> width(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto size = sizes_.find(actors[i]);
    width[i] = size != sizes_.end() ? size->second.first : std::max(graph_.nodes[actors[i]].width, kActorWidth);
  }
  std::vector<const GraphEdge*> edges;
  for (std::size_t e : info.edges) {
    if (e < graph_.edges.size()) edges.push_back(&graph_.edges[e]);
  }
  std::vector<double> spacing(n > 0 ? n - 1 : 0);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    double best = std::max(width[i] / 2 + width[i + 1] / 2 + 40, kActorGap);
    for (const GraphEdge* edge : edges) {
      const auto s = position.find(edge->from);
      const auto t = position.find(edge->to);
      if (s == position.end() || t == position.end() || !edge->label) continue;
      const std::size_t lo = std::min(s->second, t->second);
      const std::size_t hi = std::max(s->second, t->second);
      if (!(lo <= i && i < hi)) continue;
      const double allowance = (static_cast<double>(edge->label->size()) * 8.5 + 30) / static_cast<double>(hi - lo);
      best = std::max(best, width[i] / 2 + allowance + width[i + 1] / 2 + 20);
    }
    spacing[i] = best;
  }
  std::vector<double> centre(n);
  std::vector<PositionedNode> boxes;
  for (std::size_t i = 0; i < n; ++i) {
    centre[i] = i == 0 ? width[0] / 2 + 20 : centre[i - 1] + spacing[i - 1];
    boxes.push_back(PositionedNode{centre[i] - width[i] / 2, kActorY, actors[i], width[i], kActorHeight});
  }
  double y = kFirstMessage;
  for (const GraphEdge* edge : edges) {
    const auto s = position.find(edge->from);
    const auto t = position.find(edge->to);
    messages_.push_back(PendingMessage{
        info.node, SequenceMessage{edge->label, edge->index, s != position.end() ? centre[s->second] : 0,
                                   t != position.end() ? centre[t->second] : 0, y, static_cast<std::uint8_t>(edge->arrow)}});
    y += kMessageStep;
  }
  const double bottom = y + 20;
  for (std::size_t i = 0; i < n; ++i) {
    lifelines_.push_back(PendingLifeline{info.node, SequenceLifeline{actors[i], centre[i], kLifelineTop, bottom}});
  }
  local_[info.node] = std::move(boxes);
  sizes_[info.node] = {n > 0 ? centre[n - 1] + width[n - 1] / 2 + 20 : kEmptyWidth, bottom + 20};
}

void LayoutEngine::expand_container(std::size_t node, double x, double y, double width, double height,
                                    LayoutResult& result, std::size_t depth) const {
  const auto info = info_of_.find(node);
  result.containers.push_back(PositionedContainer{info != info_of_.end() ? graph_.containers[info->second].label : "",
                                                  node, x, y, width, height,
                                                  info != info_of_.end() && graph_.containers[info->second].sequence});
  const auto local = local_.find(node);
  if (local == local_.end()) return;
  for (const PositionedNode& box : local->second) {
    const double ax = x + box.x;
    const double ay = y + box.y;
    if (container_node_[box.node]) {
      if (depth + 1 < kMaxDepth) expand_container(box.node, ax, ay, box.width, box.height, result, depth + 1);
    } else {
      result.nodes.push_back(PositionedNode{ax, ay, box.node, box.width, box.height});
    }
  }
}

LayoutResult LayoutEngine::run() {
  LayoutResult result;
  if (graph_.nodes.empty()) return result;
  container_node_.assign(graph_.nodes.size(), false);
  for (std::size_t i = 0; i < graph_.containers.size(); ++i) {
    const ContainerInfo& info = graph_.containers[i];
    if (info.node >= graph_.nodes.size()) continue;
    container_node_[info.node] = true;
    info_of_.emplace(info.node, i);
  }

  // 1. Inner containers before the containers that hold them; a containment that loops is never
  // laid out.
  std::vector<std::size_t> order;
  std::vector<bool> done(graph_.containers.size(), false);
  std::map<std::size_t, std::size_t> undone;  // container node → its records not laid out yet
  for (const ContainerInfo& info : graph_.containers) ++undone[info.node];
  std::size_t finished = 0;
  for (std::size_t round = 0; round <= graph_.containers.size() && finished < graph_.containers.size(); ++round) {
    for (std::size_t i = 0; i < graph_.containers.size(); ++i) {
      if (done[i]) continue;
      const ContainerInfo& info = graph_.containers[i];
      const bool ready = std::all_of(info.children.begin(), info.children.end(), [&](std::size_t child) {
        const auto found = undone.find(child);
        return found == undone.end() || found->second == 0;
      });
      if (!ready) continue;
      order.push_back(i);
      done[i] = true;
      --undone[info.node];
      ++finished;
    }
  }

  std::map<std::size_t, std::size_t> holder;  // node → the node of the first container listing it
  for (const ContainerInfo& info : graph_.containers) {
    for (std::size_t child : info.children) holder.emplace(child, info.node);
  }
  std::map<std::size_t, std::vector<GraphEdge>> inner_edges;  // container node → its lifted edges
  // 2. Each container's contents on their own, the container at least as wide as its title, the
  // contents centred in it.
  const auto fit_title = [&](const ContainerInfo& info) {
    auto& [width, height] = sizes_[info.node];
    const double needed = title_width(info);
    if (needed <= width) return;
    const double shift = (needed - width) / 2;
    width = needed;
    for (PositionedNode& box : local_[info.node]) box.x += shift;
  };
  const auto own_messages = [&](std::size_t node, double shift) {
    for (PendingMessage& pending : messages_) {
      if (pending.container != node) continue;
      pending.message.from_x += shift;
      pending.message.to_x += shift;
    }
    for (PendingLifeline& pending : lifelines_) {
      if (pending.container == node) pending.lifeline.x += shift;
    }
  };
  for (std::size_t i : order) {
    const ContainerInfo& info = graph_.containers[i];
    if (info.children.empty()) {
      sizes_[info.node] = {std::max(kEmptyWidth, title_width(info)), kEmptyHeight};
      continue;
    }
    if (info.sequence) {
      lay_out_sequence(info);
      const double before = sizes_[info.node].first;
      fit_title(info);
      own_messages(info.node, (sizes_[info.node].first - before) / 2);
      continue;
    }
    // The container's edges are those between what it holds, wherever they were written: each end
    // taken to the child of this container that holds it.
    std::vector<GraphEdge>& own = inner_edges[info.node];
    {
      const std::set<std::size_t> children(info.children.begin(), info.children.end());
      own = lifted_edges(graph_, [&](std::size_t end) -> std::optional<std::size_t> {
        for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
          if (children.contains(end)) return end;
          const auto up = holder.find(end);
          if (up == holder.end()) return std::nullopt;
          end = up->second;
        }
        return std::nullopt;
      });
    }
    EdgeList edges;
    for (const GraphEdge& edge : own) edges.push_back(&edge);
    Layers layers = assign_layers(info.children, edges);
    minimize_crossings(layers, edges);
    LayoutOptions inner = options_;  // a container's own "direction" turns its contents
    if (info.direction) inner.direction = *info.direction;
    std::vector<PositionedNode> boxes = position_nodes_with_overrides(graph_, inner, layers, sizes_);
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    double max_x = -min_x;
    double max_y = -min_x;
    for (const PositionedNode& b : boxes) {
      min_x = std::min(min_x, b.x);
      min_y = std::min(min_y, b.y);
      max_x = std::max(max_x, b.x + b.width);
      max_y = std::max(max_y, b.y + b.height);
    }
    const double band = kInnerTop + title_band_extra(info.label);
    for (PositionedNode& b : boxes) {
      b.x += kInnerMargin - min_x;
      b.y += band - min_y;
    }
    local_[info.node] = std::move(boxes);
    sizes_[info.node] = {max_x - min_x + 2 * kInnerMargin, max_y - min_y + kInnerMargin + band};
    fit_title(info);
  }

  // 3. The top level, with every edge lifted to the top-level blocks that hold its ends, however
  // deep: a node linked into a container is ranked with that container.
  std::vector<std::size_t> top;
  for (const auto& node : graph_.nodes) {
    if (!node.parent) top.push_back(node.index);
  }
  const std::vector<GraphEdge> lifted = lifted_edges(graph_, [&](std::size_t end) -> std::optional<std::size_t> {
    for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
      if (end >= graph_.nodes.size() || !graph_.nodes[end].parent) return end;
      const auto found = holder.find(end);
      if (found == holder.end()) return std::nullopt;
      end = found->second;
    }
    return std::nullopt;
  });
  if (top.empty()) {
    view_box(graph_, result, options_.margin);
    return result;
  }
  EdgeList top_edges;
  for (const GraphEdge& edge : lifted) top_edges.push_back(&edge);
  Layers layers = assign_layers(top, top_edges);
  minimize_crossings(layers, top_edges);
  for (std::size_t l = 0; l < layers.size(); ++l) {
    for (std::size_t node : layers[l]) top_layer_.emplace(node, l);
  }
  const std::vector<PositionedNode> boxes = position_nodes_with_overrides(graph_, options_, layers, sizes_);

  // 4. Expansion.
  for (const PositionedNode& box : boxes) {
    if (container_node_[box.node]) {
      expand_container(box.node, box.x, box.y, box.width, box.height, result, 0);
    } else {
      result.nodes.push_back(box);
    }
  }

  // 5. `near`: beside the first node whose label is the text.
  std::map<std::string_view, std::size_t> by_label;
  std::map<std::size_t, std::size_t> first_box;
  if (std::any_of(graph_.nodes.begin(), graph_.nodes.end(), [](const auto& node) { return node.near.has_value(); })) {
    for (const auto& node : graph_.nodes) by_label.emplace(node.label, node.index);
    for (std::size_t i = 0; i < result.nodes.size(); ++i) first_box.emplace(result.nodes[i].node, i);
  }
  for (const auto& node : graph_.nodes) {
    if (!node.near) continue;
    const auto target = by_label.find(*node.near);
    if (target == by_label.end()) continue;
    const auto own_box = first_box.find(node.index);
    if (own_box == first_box.end()) continue;
    // Beside the node's box, or a container's drawn box.
    std::optional<PositionedNode> anchor;
    if (const auto target_box = first_box.find(target->second); target_box != first_box.end()) {
      anchor = result.nodes[target_box->second];
    }
    for (const PositionedContainer& c : result.containers) {
      if (c.node == target->second) anchor = PositionedNode{.x = c.x, .y = c.y, .node = c.node, .width = c.width, .height = c.height};
    }
    if (!anchor) continue;
    result.nodes[own_box->second].x = anchor->x + anchor->width + kNearGap;
    result.nodes[own_box->second].y = anchor->y;
  }

  // 6, 7. Finishing and routing.
  finish(result);
  route(result);

  // 8. Messages and lifelines at absolute coordinates.
  std::map<std::size_t, std::pair<double, double>> placed;
  for (const PositionedContainer& c : result.containers) placed.insert_or_assign(c.node, std::pair{c.x, c.y});
  const auto offset = [&](std::size_t container) {
    const auto found = placed.find(container);
    return found != placed.end() ? found->second : std::pair{0.0, 0.0};
  };
  for (PendingMessage& pending : messages_) {
    const auto [x, y] = offset(pending.container);
    pending.message.from_x += x;
    pending.message.to_x += x;
    pending.message.y += y;
    result.messages.push_back(std::move(pending.message));
  }
  for (PendingLifeline& pending : lifelines_) {
    const auto [x, y] = offset(pending.container);
    pending.lifeline.x += x;
    pending.lifeline.top += y;
    pending.lifeline.bottom += y;
    result.lifelines.push_back(pending.lifeline);
  }
  place_labels(graph_, result);
  view_box(graph_, result, options_.margin);
  return result;
}

}  // namespace orvex_diagrams_layout
