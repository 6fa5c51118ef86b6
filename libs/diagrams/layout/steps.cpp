// The steps of the layered engine that work on one set of layers: layer assignment, crossing
// minimisation and coordinate assignment.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <deque>
#include <map>
#include <limits>
#include <optional>
#include <span>

#include "libs/diagrams/layout/layout.h"
#include "libs/platform/graph-layout/graph_layout.h"

namespace orvex_diagrams_layout {

namespace {

using Positions = std::map<std::size_t, std::size_t>;

Positions positions_in(const std::vector<std::size_t>& layer) {
  Positions at;
  for (std::size_t i = 0; i < layer.size(); ++i) at.insert_or_assign(layer[i], i);
  return at;
}

// The positions in a layer of a node's neighbours there, ascending (duplicates kept).
std::vector<std::size_t> places_of(std::size_t node, const Positions& at,
                                   const std::map<std::size_t, std::vector<std::size_t>>& adjacency) {
  std::vector<std::size_t> out;
  if (const auto found = adjacency.find(node); found != adjacency.end()) {
    for (std::size_t neighbour : found->second) {
      if (const auto p = at.find(neighbour); p != at.end()) out.push_back(p->second);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The pairs (a of pu, b of pw) with b < a, both sorted: one merge.
std::size_t pairs_below(std::span<const std::size_t> pu, std::span<const std::size_t> pw) {
  std::size_t count = 0;
  std::size_t below = 0;
  for (std::size_t a : pu) {
    while (below < pw.size() && pw[below] < a) ++below;
    count += below;
  }
  return count;
}

}  // namespace

Layers assign_layers(const std::vector<std::size_t>& nodes, const EdgeList& edges) {
  // Each node's first place in the node list, by node number.
  constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();
  std::size_t size = 0;
  for (std::size_t node : nodes) size = std::max(size, node + 1);
  std::vector<std::size_t> at(size, kNowhere);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (at[nodes[i]] == kNowhere) at[nodes[i]] = i;
  }
  const auto place = [&](std::size_t node) { return node < size ? at[node] : kNowhere; };
  std::vector<std::pair<std::size_t, std::size_t>> joined;  // by position in the node list
  std::vector<long> spans;                                   // the layers each of them spans
  joined.reserve(edges.size());
  spans.reserve(edges.size());
  for (const GraphEdge* edge : edges) {
    const std::size_t from = place(edge->from);
    const std::size_t to = place(edge->to);
    if (from == kNowhere || to == kNowhere || edge->from == edge->to) continue;
    joined.emplace_back(from, to);
    spans.push_back(static_cast<long>(std::clamp<std::uint32_t>(edge->length, 1, kLongestSpan)));
  }
  // The edges that run back in a loop are turned for the layering, so that every node of a loop,
  // and what follows it, has its layer after what leads to it.
  const std::vector<bool> back = orvex_graph_layout::feedback_edges(nodes.size(), joined);
  std::vector<std::vector<std::pair<std::size_t, long>>> successors(nodes.size());
  std::vector<long> in_degree(nodes.size(), 0);
  for (std::size_t e = 0; e < joined.size(); ++e) {
    const auto [from, to] = back[e] ? std::pair{joined[e].second, joined[e].first} : joined[e];
    successors[from].emplace_back(to, spans[e]);
    ++in_degree[to];
  }
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (in_degree[i] == 0) queue.push_back(i);
  }
  std::vector<long> layer(nodes.size(), -1);
  for (std::size_t i : queue) layer[i] = 0;
  while (!queue.empty()) {
    const std::size_t v = queue.front();
    queue.pop_front();
    for (const auto [w, span] : successors[v]) {
      layer[w] = std::max(layer[w], layer[v] + span);
      if (--in_degree[w] == 0) queue.push_back(w);
    }
  }
  long last = 0;
  for (long& l : layer) {
    if (l < 0) l = 0;
    last = std::max(last, l);
  }
  Layers layers(nodes.empty() ? 0 : static_cast<std::size_t>(last) + 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) layers[static_cast<std::size_t>(layer[i])].push_back(nodes[i]);
  return layers;
}

std::size_t count_crossings_pair(std::size_t u, std::size_t w, const std::vector<std::size_t>& layer,
                                 const std::map<std::size_t, std::vector<std::size_t>>& adjacency) {
  const Positions at = positions_in(layer);
  return pairs_below(places_of(u, at, adjacency), places_of(w, at, adjacency));
}

void minimize_crossings(Layers& layers, const EdgeList& edges) {
  if (layers.size() < 2) return;
  // Node numbers index dense tables: the work of a pass is then linear in the nodes and edges.
  std::size_t size = 0;
  for (const auto& layer : layers) {
    for (std::size_t node : layer) size = std::max(size, node + 1);
  }
  std::vector<char> present(size, 0);
  for (const auto& layer : layers) {
    for (std::size_t node : layer) present[node] = 1;
  }
  std::vector<std::vector<std::size_t>> successors(size);
  std::vector<std::vector<std::size_t>> predecessors(size);
  for (const GraphEdge* edge : edges) {
    if (edge->from >= size || edge->to >= size || !present[edge->from] || !present[edge->to]) continue;
    successors[edge->from].push_back(edge->to);
    predecessors[edge->to].push_back(edge->from);
  }
  constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> position(size, kNowhere);  // in the reference layer while it is marked
  const auto mark = [&](const std::vector<std::size_t>& layer) {
    for (std::size_t i = 0; i < layer.size(); ++i) position[layer[i]] = i;
  };
  const auto unmark = [&](const std::vector<std::size_t>& layer) {
    for (std::size_t node : layer) position[node] = kNowhere;
  };
  // The sorted positions of a node's neighbours in the marked layer, added to `buffer`: where they
  // stand in it.
  const auto places = [&](std::size_t node, const std::vector<std::vector<std::size_t>>& adjacency,
                          std::vector<std::size_t>& buffer) {
    const std::size_t from = buffer.size();
    for (std::size_t neighbour : adjacency[node]) {
      if (position[neighbour] != kNowhere) buffer.push_back(position[neighbour]);
    }
    std::sort(buffer.begin() + static_cast<long>(from), buffer.end());
    return std::pair{from, buffer.size()};
  };
  // Each node of the layer with its barycentre and its place before the sweep: sorted by both, the
  // nodes of one barycentre keep their order.
  struct Keyed {
    double key;
    std::size_t place;
    std::size_t node;
  };
  std::vector<Keyed> keyed;
  const auto sweep = [&](std::vector<std::size_t>& layer, const std::vector<std::size_t>& reference,
                         const std::vector<std::vector<std::size_t>>& adjacency) {
    mark(reference);
    keyed.clear();
    for (std::size_t node : layer) {
      double sum = 0;
      std::size_t count = 0;
      for (std::size_t neighbour : adjacency[node]) {
        if (position[neighbour] == kNowhere) continue;
        sum += static_cast<double>(position[neighbour]);
        ++count;
      }
      keyed.push_back(Keyed{count > 0 ? sum / static_cast<double>(count) : DBL_MAX, keyed.size(), node});
    }
    unmark(reference);
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key || (a.key == b.key && a.place < b.place); });
    for (std::size_t i = 0; i < layer.size(); ++i) layer[i] = keyed[i].node;
  };

  const std::size_t last = layers.size() - 1;
  std::vector<std::size_t> below, above;
  using Range = std::pair<std::size_t, std::size_t>;
  std::vector<std::pair<Range, Range>> around;
  // How often each layer was reordered by a transposition, and for a layer whose last one swapped
  // nothing, the counts of it and the layers beside it then: until one of them changes, another
  // would swap nothing either.
  using Counts = std::array<std::uint64_t, 3>;
  std::vector<std::uint64_t> reordered(layers.size(), 0);
  std::vector<std::optional<Counts>> settled(layers.size());
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = 1; i <= last; ++i) sweep(layers[i], layers[i - 1], predecessors);
    for (std::size_t i = last; i-- > 0;) sweep(layers[i], layers[i + 1], successors);
    std::fill(settled.begin(), settled.end(), std::nullopt);
    for (int pass = 0; pass < 10; ++pass) {
      bool swapped_any = false;
      for (std::size_t l = 0; l <= last; ++l) {
        std::vector<std::size_t>& layer = layers[l];
        if (layer.size() < 2) continue;
        const Counts counts{l > 0 ? reordered[l - 1] : 0, reordered[l], l < last ? reordered[l + 1] : 0};
        if (settled[l] == counts) continue;
        bool swapped = false;
        // The neighbour layers stand still while this one is transposed: each node's neighbour
        // positions in them are found once, and move with the node when it swaps (where they
        // stand in the two buffers).
        below.clear();
        above.clear();
        around.assign(layer.size(), {});
        if (l < last) {
          mark(layers[l + 1]);
          for (std::size_t i = 0; i < layer.size(); ++i) around[i].first = places(layer[i], successors, below);
          unmark(layers[l + 1]);
        }
        if (l > 0) {
          mark(layers[l - 1]);
          for (std::size_t i = 0; i < layer.size(); ++i) around[i].second = places(layer[i], predecessors, above);
          unmark(layers[l - 1]);
        }
        const auto in = [](const std::vector<std::size_t>& buffer, std::pair<std::size_t, std::size_t> range) {
          return std::span<const std::size_t>(buffer.data() + range.first, range.second - range.first);
        };
        // Crossings when the node at i stands left of the node at k.
        const auto cost = [&](std::size_t i, std::size_t k) {
          return pairs_below(in(below, around[i].first), in(below, around[k].first)) +
                 pairs_below(in(above, around[i].second), in(above, around[k].second));
        };
        for (std::size_t j = 1; j < layer.size(); ++j) {
          if (cost(j, j - 1) < cost(j - 1, j)) {
            std::swap(layer[j - 1], layer[j]);
            std::swap(around[j - 1], around[j]);
            swapped = true;
          }
        }
        if (swapped) {
          ++reordered[l];
          settled[l].reset();
          swapped_any = true;
        } else {
          settled[l] = counts;
        }
      }
      if (!swapped_any) break;
    }
  }
}

std::vector<PositionedNode> position_nodes_with_overrides(const DiagramGraph& graph, const LayoutOptions& options,
                                                          const Layers& layers, const Sizes& sizes) {
  std::vector<PositionedNode> boxes;
  if (layers.empty()) return boxes;
  const bool vertical = options.direction == 0 || options.direction == 3;
  const auto size_of = [&](std::size_t node) {
    if (const auto found = sizes.find(node); found != sizes.end()) return found->second;
    return std::pair{graph.nodes[node].width, graph.nodes[node].height};
  };
  // Cross and main coordinates and sizes of a box, as references into it.
  const auto cross = [&](PositionedNode& b) -> double& { return vertical ? b.x : b.y; };
  const auto main = [&](PositionedNode& b) -> double& { return vertical ? b.y : b.x; };
  const auto cross_size = [&](const PositionedNode& b) { return vertical ? b.width : b.height; };
  const auto main_size = [&](const PositionedNode& b) { return vertical ? b.height : b.width; };

  // Node numbers index dense tables: the work is linear in the nodes and edges.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t size = graph.nodes.size();
  for (const auto& layer : layers) {
    for (std::size_t node : layer) size = std::max(size, node + 1);
  }
  std::vector<std::size_t> layer_of(size, kNone);
  for (std::size_t l = 0; l < layers.size(); ++l) {
    for (std::size_t node : layers[l]) {
      if (layer_of[node] == kNone) layer_of[node] = l;
    }
  }
  const auto layer_in = [&](std::size_t node) { return node < size ? layer_of[node] : kNone; };

  // The gap after each layer: the rank spacing, or wider where an edge's label stands in it (the
  // middle gap of those the edge spans), to hold the label along the flow with room either side,
  std::vector<double> gap_after(layers.size(), options.rank_spacing);
  // and wider where more routes cross it than the spacing holds tracks for: each may turn in it,
  // on a track of its own. An edge adds one to the gaps from its first to its last (a difference
  // table, summed after).
  std::vector<long> crossing(layers.size() + 1, 0);
  for (const GraphEdge& edge : graph.edges) {
    const std::size_t from = layer_in(edge.from);
    const std::size_t to = layer_in(edge.to);
    if (from == kNone || to == kNone || from == to) continue;
    const std::size_t low = std::min(from, to);
    const std::size_t high = std::max(from, to);
    ++crossing[low];
    --crossing[high];
    if (!edge.label || edge.label->empty()) continue;
    const double along = vertical ? label_height(edge) : label_width(edge);
    double& gap = gap_after[low + (high - low - 1) / 2];
    gap = std::max(gap, along + 2 * kLabelClearance);
  }
  long routes_across = 0;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    routes_across += crossing[l];
    gap_after[l] = std::max(gap_after[l], static_cast<double>(routes_across + 1) * kRouteTrack);
  }
  std::vector<std::pair<std::size_t, std::size_t>> span_of_layer;  // [first box, end) per layer
  std::vector<double> extent;
  double at_main = options.margin;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const auto& layer = layers[l];
    const std::size_t first = boxes.size();
    double thickness = 0;
    for (std::size_t node : layer) {
      const auto [w, h] = size_of(node);
      boxes.push_back(PositionedNode{0, 0, node, w, h});
      thickness = std::max(thickness, main_size(boxes.back()));
    }
    double at_cross = options.margin;
    for (std::size_t i = first; i < boxes.size(); ++i) {
      main(boxes[i]) = at_main + (thickness - main_size(boxes[i])) / 2;
      cross(boxes[i]) = at_cross;
      at_cross += cross_size(boxes[i]) + options.node_spacing;
    }
    extent.push_back(at_cross - options.node_spacing - options.margin);
    span_of_layer.emplace_back(first, boxes.size());
    at_main += thickness + gap_after[l];
  }

  double widest = 0;
  for (double e : extent) widest = std::max(widest, e);
  if (widest > 0) {
    for (std::size_t l = 0; l < layers.size(); ++l) {
      const double shift = (widest - extent[l]) / 2;
      if (shift <= 0) continue;
      for (std::size_t i = span_of_layer[l].first; i < span_of_layer[l].second; ++i) cross(boxes[i]) += shift;
    }
  }

  if (layers.size() >= 2) {
    // Each node's neighbours in the layers before it and after it; an end in none of the layers
    // stands in the first.
    const auto layer_at = [&](std::size_t node) {
      const std::size_t l = layer_in(node);
      return l != kNone ? l : std::size_t{0};
    };
    std::vector<std::vector<std::size_t>> predecessors(size);
    std::vector<std::vector<std::size_t>> successors(size);
    for (const GraphEdge& edge : graph.edges) {
      if (edge.from >= size || edge.to >= size) continue;
      const std::size_t lf = layer_at(edge.from);
      const std::size_t lt = layer_at(edge.to);
      if (lf < lt) {
        successors[edge.from].push_back(edge.to);
        predecessors[edge.to].push_back(edge.from);
      } else if (lt < lf) {
        successors[edge.to].push_back(edge.from);
        predecessors[edge.from].push_back(edge.to);
      }
    }
    // The centres of the boxes, by node (NaN: no box).
    const double kNoBox = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> base(size, kNoBox);
    for (PositionedNode& box : boxes) base[box.node] = cross(box) + cross_size(box) * 0.5;
    std::vector<std::vector<double>> candidates;
    std::vector<double> seen;
    for (int pass = 0; pass < 4; ++pass) {
      std::vector<double> centre = base;
      const auto& adjacency = pass < 2 ? predecessors : successors;
      for (std::size_t step = 0; step < layers.size(); ++step) {
        const std::size_t l = pass < 2 ? step : layers.size() - 1 - step;
        for (std::size_t node : layers[l]) {
          seen.clear();
          for (std::size_t neighbour : adjacency[node]) {
            if (!std::isnan(centre[neighbour])) seen.push_back(centre[neighbour]);
          }
          if (seen.empty()) continue;
          std::sort(seen.begin(), seen.end());
          const double m = seen[seen.size() / 2];
          double& mine = centre[node];
          mine = mine + 0.5 * (m - mine);
        }
      }
      candidates.push_back(std::move(centre));
    }
    std::vector<double> values;
    for (PositionedNode& box : boxes) {
      values.clear();
      for (const auto& candidate : candidates) {
        if (!std::isnan(candidate[box.node])) values.push_back(candidate[box.node]);
      }
      if (values.size() < 2) continue;
      std::sort(values.begin(), values.end());
      const double t = 0.5 * (values[values.size() / 2 - 1] + values[values.size() / 2]);
      cross(box) = t - cross_size(box) * 0.5;
    }
  }

  for (const auto& [first, end] : span_of_layer) {
    if (end - first < 2) continue;
    std::vector<std::size_t> order;
    for (std::size_t i = first; i < end; ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cross(boxes[a]) < cross(boxes[b]); });
    for (std::size_t k = 1; k < order.size(); ++k) {
      PositionedNode& a = boxes[order[k - 1]];
      PositionedNode& b = boxes[order[k]];
      const double a_end = cross(a) + cross_size(a);
      if (cross(b) - a_end < options.node_spacing) cross(b) = a_end + options.node_spacing;
    }
  }

  if (options.direction == 2 || options.direction == 3) {
    double r = 0;
    for (PositionedNode& box : boxes) r = std::max(r, main(box) + main_size(box));
    for (PositionedNode& box : boxes) main(box) = r - main(box) - main_size(box) + options.margin;
  }
  return boxes;
}

}  // namespace orvex_diagrams_layout
