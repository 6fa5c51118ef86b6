#include <algorithm>
#include <cstdint>
#include <limits>

#include "libs/platform/graph-layout/steps.h"

namespace orvex_graph_layout::steps {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// One connected part ranked by network simplex: a feasible tight spanning tree, then exchanges of
// a tree edge with a negative cut value for the non-tree edge of least slack across its cut.
class Simplex {
 public:
  Simplex(const std::vector<RankEdge>& edges, const std::vector<std::vector<std::size_t>>& incident,
          std::vector<int>& rank)
      : edges_(edges), incident_(incident), rank_(rank) {}

  void run(const std::vector<std::size_t>& part, const std::vector<std::size_t>& part_edges, std::size_t pivots) {
    part_ = &part;
    part_edges_ = &part_edges;
    tight_tree();
    for (std::size_t pivot = 0; pivot < pivots; ++pivot) {
      annotate();
      const std::size_t leave = leaving_edge();
      if (leave == kNone) break;
      const std::size_t enter = entering_edge(leave);
      if (enter == kNone) break;
      tree_[leave] = false;
      tree_[enter] = true;
      rerank();
    }
  }

 private:
  int slack(std::size_t e) const { return rank_[edges_[e].to] - rank_[edges_[e].from] - edges_[e].min_len; }
  std::size_t other(std::size_t e, std::size_t v) const { return edges_[e].from == v ? edges_[e].to : edges_[e].from; }

  void tight_tree() {
    tree_.assign(edges_.size(), false);
    in_tree_.assign(rank_.size(), false);
    const auto& part = *part_;
    root_ = part.front();
    in_tree_[root_] = true;
    std::vector<std::size_t> members{root_};
    while (true) {
      // Grow over tight edges from every node of the tree.
      std::vector<std::size_t> stack = members;
      while (!stack.empty()) {
        const std::size_t v = stack.back();
        stack.pop_back();
        for (std::size_t e : incident_[v]) {
          const std::size_t w = other(e, v);
          if (in_tree_[w] || slack(e) != 0) continue;
          in_tree_[w] = true;
          tree_[e] = true;
          members.push_back(w);
          stack.push_back(w);
        }
      }
      if (members.size() == part.size()) break;
      // The edge of least slack with one end in the tree; the tree moves to make it tight.
      std::size_t best = kNone;
      for (std::size_t e : *part_edges_) {
        if (in_tree_[edges_[e].from] == in_tree_[edges_[e].to]) continue;
        if (best == kNone || slack(e) < slack(best)) best = e;
      }
      const int delta = in_tree_[edges_[best].from] ? slack(best) : -slack(best);
      for (std::size_t v : members) rank_[v] += delta;
    }
  }

  // Parents, postorder numbers (`lim`) with the least number below each node (`low`), and every
  // tree edge's cut value, children before parents.
  void annotate() {
    const std::size_t n = rank_.size();
    parent_edge_.assign(n, kNone);
    low_.assign(n, 0);
    lim_.assign(n, 0);
    std::vector<std::size_t> postorder;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{root_, 0}};  // node, next incident edge
    std::vector<bool> seen(n, false);
    seen[root_] = true;
    std::size_t next = 1;
    std::vector<std::size_t> first(n, 0);
    first[root_] = next;
    while (!stack.empty()) {
      auto& [v, at] = stack.back();
      if (at < incident_[v].size()) {
        const std::size_t e = incident_[v][at++];
        if (!tree_[e]) continue;
        const std::size_t w = other(e, v);
        if (seen[w]) continue;
        seen[w] = true;
        parent_edge_[w] = e;
        first[w] = next;
        stack.emplace_back(w, 0);
        continue;
      }
      low_[v] = first[v];
      lim_[v] = next++;
      postorder.push_back(v);
      stack.pop_back();
    }
    cut_.assign(edges_.size(), 0);
    for (std::size_t child : postorder) {
      const std::size_t pe = parent_edge_[child];
      if (pe == kNone) continue;
      const std::size_t parent = other(pe, child);
      const bool child_is_tail = edges_[pe].from == child;
      double value = edges_[pe].weight;
      for (std::size_t e : incident_[child]) {
        if (e == pe) continue;
        const std::size_t w = other(e, child);
        if (w == parent) continue;
        const bool points_to_head = (edges_[e].from == child) == child_is_tail;
        value += points_to_head ? edges_[e].weight : -edges_[e].weight;
        if (tree_[e]) value += points_to_head ? -cut_[e] : cut_[e];
      }
      cut_[pe] = value;
    }
  }

  // The tree edge of the most negative cut value (the first of equal ones): fewer exchanges than
  // taking the first negative one.
  std::size_t leaving_edge() const {
    std::size_t best = kNone;
    for (std::size_t e : *part_edges_) {
      if (tree_[e] && cut_[e] < 0 && (best == kNone || cut_[e] < cut_[best])) best = e;
    }
    return best;
  }

  bool below(std::size_t v, std::size_t top) const { return low_[top] <= lim_[v] && lim_[v] <= lim_[top]; }

  std::size_t entering_edge(std::size_t leave) const {
    std::size_t tail = edges_[leave].from;
    bool flip = false;
    if (lim_[edges_[leave].from] > lim_[edges_[leave].to]) {
      tail = edges_[leave].to;
      flip = true;
    }
    std::size_t best = kNone;
    for (std::size_t e : *part_edges_) {
      if (flip != below(edges_[e].from, tail) || flip == below(edges_[e].to, tail)) continue;
      if (best == kNone || slack(e) < slack(best)) best = e;
    }
    return best;
  }

  // Ranks again from the root down the tree, every tree edge tight.
  void rerank() {
    std::vector<std::size_t> stack{root_};
    std::vector<bool> seen(rank_.size(), false);
    seen[root_] = true;
    while (!stack.empty()) {
      const std::size_t v = stack.back();
      stack.pop_back();
      for (std::size_t e : incident_[v]) {
        if (!tree_[e]) continue;
        const std::size_t w = other(e, v);
        if (seen[w]) continue;
        seen[w] = true;
        rank_[w] = edges_[e].from == w ? rank_[v] - edges_[e].min_len : rank_[v] + edges_[e].min_len;
        stack.push_back(w);
      }
    }
  }

  const std::vector<RankEdge>& edges_;
  const std::vector<std::vector<std::size_t>>& incident_;
  std::vector<int>& rank_;
  const std::vector<std::size_t>* part_ = nullptr;
  const std::vector<std::size_t>* part_edges_ = nullptr;
  std::vector<bool> tree_;
  std::vector<bool> in_tree_;
  std::vector<std::size_t> parent_edge_;
  std::vector<std::size_t> low_;
  std::vector<std::size_t> lim_;
  std::vector<double> cut_;
  std::size_t root_ = 0;
};

}  // namespace

std::vector<int> network_simplex(std::size_t nodes, const std::vector<RankEdge>& edges, std::size_t pivots) {
  std::vector<std::vector<std::size_t>> incident(nodes), successors(nodes);
  std::vector<std::size_t> indegree(nodes, 0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    incident[edges[e].from].push_back(e);
    incident[edges[e].to].push_back(e);
    successors[edges[e].from].push_back(e);
    ++indegree[edges[e].to];
  }
  // Longest paths from the sources: a feasible start.
  std::vector<int> rank(nodes, 0);
  std::vector<std::size_t> ready;
  for (std::size_t v = nodes; v-- > 0;) {
    if (indegree[v] == 0) ready.push_back(v);
  }
  while (!ready.empty()) {
    const std::size_t v = ready.back();
    ready.pop_back();
    for (std::size_t e : successors[v]) {
      rank[edges[e].to] = std::max(rank[edges[e].to], rank[v] + edges[e].min_len);
      if (--indegree[edges[e].to] == 0) ready.push_back(edges[e].to);
    }
  }
  // Each connected part on its own.
  std::vector<std::size_t> part_of(nodes, std::numeric_limits<std::size_t>::max());
  Simplex simplex(edges, incident, rank);
  for (std::size_t start = 0; start < nodes; ++start) {
    if (part_of[start] != std::numeric_limits<std::size_t>::max()) continue;
    std::vector<std::size_t> part{start};
    part_of[start] = start;
    for (std::size_t i = 0; i < part.size(); ++i) {
      for (std::size_t e : incident[part[i]]) {
        const std::size_t w = edges[e].from == part[i] ? edges[e].to : edges[e].from;
        if (part_of[w] == start) continue;
        part_of[w] = start;
        part.push_back(w);
      }
    }
    if (part.size() > 1) {
      std::sort(part.begin(), part.end());
      std::vector<std::size_t> part_edges;
      for (std::size_t v : part) {
        for (std::size_t e : successors[v]) part_edges.push_back(e);
      }
      std::sort(part_edges.begin(), part_edges.end());
      simplex.run(part, part_edges, pivots);
    }
    int least = std::numeric_limits<int>::max();
    for (std::size_t v : part) least = std::min(least, rank[v]);
    for (std::size_t v : part) rank[v] -= least;
  }
  return rank;
}

}  // namespace orvex_graph_layout::steps
