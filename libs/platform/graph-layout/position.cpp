#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "libs/platform/graph-layout/steps.h"

namespace orvex_graph_layout::steps {

namespace {

using Layers = std::vector<std::vector<std::size_t>>;

struct Context {
  const std::vector<double>& widths;
  const std::vector<bool>& dummy;
  double node_sep;
  double edge_sep;

  // The distance between the centres of u and of v standing right of it.
  double separation(std::size_t u, std::size_t v) const {
    return widths[u] / 2 + (dummy[u] ? edge_sep : node_sep) / 2 + (dummy[v] ? edge_sep : node_sep) / 2 + widths[v] / 2;
  }
};

using Conflicts = std::set<std::pair<std::size_t, std::size_t>>;

void add_conflict(Conflicts& c, std::size_t a, std::size_t b) { c.emplace(std::min(a, b), std::max(a, b)); }
bool has_conflict(const Conflicts& c, std::size_t a, std::size_t b) { return c.contains({std::min(a, b), std::max(a, b)}); }

// Edges that cross an inner segment (an edge between two dummies) are left out of alignments.
Conflicts type1_conflicts(const Layers& layers, const std::vector<std::vector<std::size_t>>& up,
                          const std::vector<std::size_t>& pos, const std::vector<bool>& dummy) {
  Conflicts conflicts;
  for (std::size_t r = 1; r < layers.size(); ++r) {
    const auto& prev = layers[r - 1];
    const auto& layer = layers[r];
    std::size_t k0 = 0;
    std::size_t scan = 0;
    for (std::size_t l1 = 0; l1 < layer.size(); ++l1) {
      const std::size_t v = layer[l1];
      std::optional<std::size_t> inner;
      if (dummy[v]) {
        for (std::size_t u : up[v]) {
          if (dummy[u]) {
            inner = u;
            break;
          }
        }
      }
      if (!inner && l1 + 1 != layer.size()) continue;
      const std::size_t k1 = inner ? pos[*inner] : (prev.empty() ? 0 : prev.size() - 1);
      for (; scan <= l1; ++scan) {
        const std::size_t w = layer[scan];
        for (std::size_t u : up[w]) {
          if ((pos[u] < k0 || k1 < pos[u]) && !(dummy[u] && dummy[w])) add_conflict(conflicts, u, w);
        }
      }
      k0 = k1;
    }
  }
  return conflicts;
}

// One of the four alignments: `vertical_down` aligns with the rank above, going down; `leftward`
// reads each rank from the left. The centres come back in the common frame.
std::vector<double> align(const Layers& layers, const std::vector<std::vector<std::size_t>>& up,
                          const std::vector<std::vector<std::size_t>>& down, const Conflicts& conflicts,
                          const Context& ctx, bool from_top, bool from_left, std::size_t n) {
  Layers order = layers;
  if (!from_top) std::reverse(order.begin(), order.end());
  if (!from_left) {
    for (auto& layer : order) std::reverse(layer.begin(), layer.end());
  }
  std::vector<std::size_t> tpos(n, 0);
  for (const auto& layer : order) {
    for (std::size_t i = 0; i < layer.size(); ++i) tpos[layer[i]] = i;
  }
  const auto& neighbours = from_top ? up : down;

  std::vector<std::size_t> root(n), aligned(n);
  for (std::size_t v = 0; v < n; ++v) root[v] = aligned[v] = v;
  for (const auto& layer : order) {
    long prev = -1;
    for (std::size_t v : layer) {
      std::vector<std::size_t> ws = neighbours[v];
      if (ws.empty()) continue;
      std::sort(ws.begin(), ws.end(), [&](std::size_t a, std::size_t b) { return tpos[a] < tpos[b]; });
      const double mid = (static_cast<double>(ws.size()) - 1) / 2;
      for (auto i = static_cast<std::size_t>(std::floor(mid)); i <= static_cast<std::size_t>(std::ceil(mid)); ++i) {
        const std::size_t w = ws[i];
        if (aligned[v] == v && prev < static_cast<long>(tpos[w]) && !has_conflict(conflicts, v, w)) {
          aligned[w] = v;
          aligned[v] = root[v] = root[w];
          prev = static_cast<long>(tpos[w]);
        }
      }
    }
  }

  // Horizontal compaction on the graph of blocks: each block as far left as its left neighbours
  // allow, then pulled right toward its right neighbours where they leave room.
  std::vector<std::vector<std::pair<std::size_t, double>>> succ(n), pred(n);
  for (const auto& layer : order) {
    for (std::size_t i = 1; i < layer.size(); ++i) {
      const std::size_t u = layer[i - 1];
      const std::size_t v = layer[i];
      const double sep = from_left ? ctx.separation(u, v) : ctx.separation(v, u);
      succ[root[u]].emplace_back(root[v], sep);
      pred[root[v]].emplace_back(root[u], sep);
    }
  }
  std::vector<std::size_t> indegree(n, 0);
  for (std::size_t v = 0; v < n; ++v) {
    if (root[v] == v) indegree[v] = pred[v].size();
  }
  std::vector<std::size_t> topo, ready;
  for (std::size_t v = n; v-- > 0;) {
    if (root[v] == v && indegree[v] == 0) ready.push_back(v);
  }
  while (!ready.empty()) {
    const std::size_t v = ready.back();
    ready.pop_back();
    topo.push_back(v);
    for (const auto& [w, sep] : succ[v]) {
      if (--indegree[w] == 0) ready.push_back(w);
    }
  }
  std::vector<double> xs(n, 0);
  for (std::size_t v : topo) {
    double x = 0;
    bool any = false;
    for (const auto& [u, sep] : pred[v]) {
      x = any ? std::max(x, xs[u] + sep) : xs[u] + sep;
      any = true;
    }
    xs[v] = x;
  }
  for (auto it = topo.rbegin(); it != topo.rend(); ++it) {
    const std::size_t v = *it;
    double x = std::numeric_limits<double>::infinity();
    for (const auto& [w, sep] : succ[v]) x = std::min(x, xs[w] - sep);
    if (x != std::numeric_limits<double>::infinity() && x > xs[v]) xs[v] = x;
  }
  std::vector<double> out(n);
  for (std::size_t v = 0; v < n; ++v) out[v] = from_left ? xs[root[v]] : -xs[root[v]];
  return out;
}

}  // namespace

std::vector<double> positions(const Layers& layers, const std::vector<LayerEdge>& edges, const std::vector<double>& widths,
                              const std::vector<bool>& dummy, double node_sep, double edge_sep) {
  const std::size_t n = widths.size();
  if (n == 0) return {};
  std::vector<std::vector<std::size_t>> up(n), down(n);
  for (const LayerEdge& e : edges) {
    down[e.from].push_back(e.to);
    up[e.to].push_back(e.from);
  }
  std::vector<std::size_t> pos(n, 0);
  for (const auto& layer : layers) {
    for (std::size_t i = 0; i < layer.size(); ++i) pos[layer[i]] = i;
  }
  const Context ctx{widths, dummy, node_sep, edge_sep};
  const Conflicts conflicts = type1_conflicts(layers, up, pos, dummy);

  std::array<std::vector<double>, 4> runs;
  std::array<bool, 4> left{};
  std::size_t k = 0;
  for (const bool from_top : {true, false}) {
    for (const bool from_left : {true, false}) {
      runs[k] = align(layers, up, down, conflicts, ctx, from_top, from_left, n);
      left[k] = from_left;
      ++k;
    }
  }
  // Every alignment moved onto the narrowest: left ones by their left ends, right ones by their
  // right ends.
  std::array<double, 4> lo{}, hi{};
  std::size_t narrowest = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    lo[i] = std::numeric_limits<double>::infinity();
    hi[i] = -std::numeric_limits<double>::infinity();
    for (std::size_t v = 0; v < n; ++v) {
      lo[i] = std::min(lo[i], runs[i][v] - widths[v] / 2);
      hi[i] = std::max(hi[i], runs[i][v] + widths[v] / 2);
    }
    if (hi[i] - lo[i] < hi[narrowest] - lo[narrowest]) narrowest = i;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const double shift = left[i] ? lo[narrowest] - lo[i] : hi[narrowest] - hi[i];
    for (double& x : runs[i]) x += shift;
  }
  std::vector<double> out(n, 0);
  for (std::size_t v = 0; v < n; ++v) {
    std::array<double, 4> xs{runs[0][v], runs[1][v], runs[2][v], runs[3][v]};
    std::sort(xs.begin(), xs.end());
    out[v] = (xs[1] + xs[2]) / 2;
  }
  return out;
}

}  // namespace orvex_graph_layout::steps
