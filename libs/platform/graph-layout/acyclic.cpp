#include <utility>
#include <vector>

#include "libs/platform/graph-layout/graph_layout.h"

namespace orvex_graph_layout {

std::vector<bool> feedback_edges(std::size_t nodes, const std::vector<std::pair<std::size_t, std::size_t>>& edges) {
  std::vector<std::vector<std::size_t>> out(nodes);
  std::vector<std::size_t> in_degree(nodes, 0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto [from, to] = edges[e];
    if (from >= nodes || to >= nodes || from == to) continue;
    out[from].push_back(e);
    ++in_degree[to];
  }
  // Depth first from the sources in their order, then from whatever is left in node order: the
  // edge that closes a loop on the walk's path is the one that runs back.
  std::vector<std::size_t> starts;
  for (std::size_t v = 0; v < nodes; ++v) {
    if (in_degree[v] == 0) starts.push_back(v);
  }
  for (std::size_t v = 0; v < nodes; ++v) starts.push_back(v);
  std::vector<bool> back(edges.size(), false);
  std::vector<char> state(nodes, 0);  // 0 unseen, 1 on the path, 2 done
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // node, next of its edges
  for (std::size_t start : starts) {
    if (state[start] != 0) continue;
    state[start] = 1;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
      auto& [v, at] = stack.back();
      if (at == out[v].size()) {
        state[v] = 2;
        stack.pop_back();
        continue;
      }
      const std::size_t e = out[v][at++];
      const std::size_t w = edges[e].second;
      if (state[w] == 1) {
        back[e] = true;
      } else if (state[w] == 0) {
        state[w] = 1;
        stack.emplace_back(w, 0);
      }
    }
  }
  return back;
}

}  // namespace orvex_graph_layout
