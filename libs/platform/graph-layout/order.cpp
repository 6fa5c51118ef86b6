#include <algorithm>
#include <numeric>

#include "libs/platform/graph-layout/steps.h"

namespace orvex_graph_layout::steps {

namespace {

using Layers = std::vector<std::vector<std::size_t>>;

struct Adjacent {
  std::size_t node;
  double weight;
};

// The crossings between ranks r and r + 1 by an accumulator tree over the lower positions.
double pair_crossings(const std::vector<std::pair<std::size_t, std::size_t>>& ends, const std::vector<double>& weights,
                      std::size_t lower_size) {
  std::size_t first = 1;
  while (first < lower_size) first *= 2;
  std::vector<double> tree(2 * first - 1, 0);
  first -= 1;
  double total = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    std::size_t index = ends[k].second + first;
    tree[index] += weights[k];
    double heavier = 0;
    while (index > 0) {
      if (index % 2 == 1) heavier += tree[index + 1];
      index = (index - 1) / 2;
      tree[index] += weights[k];
    }
    total += weights[k] * heavier;
  }
  return total;
}

}  // namespace

double crossings(const Layers& layers, const std::vector<LayerEdge>& edges) {
  std::size_t nodes = 0;
  for (const auto& layer : layers) {
    for (std::size_t v : layer) nodes = std::max(nodes, v + 1);
  }
  std::vector<std::size_t> pos(nodes, 0), rank_of(nodes, 0);
  for (std::size_t r = 0; r < layers.size(); ++r) {
    for (std::size_t i = 0; i < layers[r].size(); ++i) {
      pos[layers[r][i]] = i;
      rank_of[layers[r][i]] = r;
    }
  }
  std::vector<std::vector<std::size_t>> by_rank(layers.size());
  for (std::size_t e = 0; e < edges.size(); ++e) by_rank[rank_of[edges[e].from]].push_back(e);
  double total = 0;
  for (std::size_t r = 0; r + 1 < layers.size(); ++r) {
    auto& list = by_rank[r];
    std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
      const auto ka = std::pair(pos[edges[a].from], pos[edges[a].to]);
      const auto kb = std::pair(pos[edges[b].from], pos[edges[b].to]);
      return ka < kb;
    });
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    std::vector<double> weights;
    for (std::size_t e : list) {
      ends.emplace_back(pos[edges[e].from], pos[edges[e].to]);
      weights.push_back(edges[e].weight);
    }
    total += pair_crossings(ends, weights, layers[r + 1].size());
  }
  return total;
}

Layers order(const std::vector<int>& rank, const std::vector<LayerEdge>& edges) {
  const std::size_t n = rank.size();
  int top = -1;
  for (int r : rank) top = std::max(top, r);
  Layers layers(static_cast<std::size_t>(top + 1));
  std::vector<std::vector<Adjacent>> up(n), down(n);
  for (const LayerEdge& e : edges) {
    down[e.from].push_back({e.to, e.weight});
    up[e.to].push_back({e.from, e.weight});
  }
  // The first order: depth first from the nodes by rank, successors in insertion order.
  std::vector<std::size_t> starts(n);
  std::iota(starts.begin(), starts.end(), 0);
  std::stable_sort(starts.begin(), starts.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
  std::vector<bool> placed(n, false);
  for (std::size_t start : starts) {
    std::vector<std::size_t> stack{start};
    while (!stack.empty()) {
      const std::size_t v = stack.back();
      stack.pop_back();
      if (placed[v]) continue;
      placed[v] = true;
      layers[static_cast<std::size_t>(rank[v])].push_back(v);
      for (auto it = down[v].rbegin(); it != down[v].rend(); ++it) {
        if (!placed[it->node]) stack.push_back(it->node);
      }
    }
  }

  std::vector<std::size_t> pos(n, 0);
  auto number = [&](const Layers& ls) {
    for (const auto& layer : ls) {
      for (std::size_t i = 0; i < layer.size(); ++i) pos[layer[i]] = i;
    }
  };
  // One rank reordered by the barycentres of its neighbours on the fixed side; nodes without
  // neighbours there keep their places, ties keep the earlier order.
  auto sweep_layer = [&](std::vector<std::size_t>& layer, const std::vector<std::vector<Adjacent>>& side) {
    std::vector<std::pair<double, std::size_t>> movable;  // barycentre, old place
    std::vector<bool> fixed(layer.size(), false);
    for (std::size_t i = 0; i < layer.size(); ++i) {
      double sum = 0, weight = 0;
      for (const Adjacent& a : side[layer[i]]) {
        sum += a.weight * static_cast<double>(pos[a.node]);
        weight += a.weight;
      }
      if (weight > 0) {
        movable.emplace_back(sum / weight, i);
      } else {
        fixed[i] = true;
      }
    }
    std::stable_sort(movable.begin(), movable.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> next(layer.size());
    std::size_t m = 0;
    for (std::size_t i = 0; i < layer.size(); ++i) next[i] = fixed[i] ? layer[i] : layer[movable[m++].second];
    layer = std::move(next);
    for (std::size_t i = 0; i < layer.size(); ++i) pos[layer[i]] = i;
  };

  Layers best = layers;
  double best_crossings = crossings(layers, edges);
  number(layers);
  for (int i = 0; i < 24 && best_crossings > 0; ++i) {
    if (i % 2 == 0) {
      for (std::size_t r = 1; r < layers.size(); ++r) sweep_layer(layers[r], up);
    } else {
      for (std::size_t r = layers.size() - 1; r-- > 0;) sweep_layer(layers[r], down);
    }
    const double c = crossings(layers, edges);
    if (c < best_crossings) {
      best_crossings = c;
      best = layers;
    }
  }
  return best;
}

}  // namespace orvex_graph_layout::steps
