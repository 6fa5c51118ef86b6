// The steps of the layered layout, on nodes and edges by number.
#pragma once

#include <cstddef>
#include <vector>

namespace orvex_graph_layout::steps {

struct RankEdge {
  std::size_t from;
  std::size_t to;
  int min_len;
  double weight;
};

// Integer ranks, every edge at least its minimum length long, the weighted length summed as small
// as network simplex makes it (at most `pivots` exchanges); the smallest rank of each connected
// part is 0. The edges form no directed cycle.
std::vector<int> network_simplex(std::size_t nodes, const std::vector<RankEdge>& edges, std::size_t pivots);

struct LayerEdge {
  std::size_t from;  // in the rank above
  std::size_t to;    // in the rank below
  double weight;
};

// The nodes of each rank in an order that crosses few edges: a depth-first first order, then
// barycentre sweeps down and up, keeping the order with the fewest weighted crossings. Every edge
// joins neighbouring ranks. `successors` lists each node's edges in insertion order.
std::vector<std::vector<std::size_t>> order(const std::vector<int>& rank, const std::vector<LayerEdge>& edges);

// The weighted crossings of the edges between neighbouring ranks in this order.
double crossings(const std::vector<std::vector<std::size_t>>& layers, const std::vector<LayerEdge>& edges);

// The centres across the ranks by Brandes–Köpf: four alignments compacted with `node_sep` between
// real nodes and `edge_sep` beside dummies, then their balanced median.
std::vector<double> positions(const std::vector<std::vector<std::size_t>>& layers, const std::vector<LayerEdge>& edges,
                              const std::vector<double>& widths, const std::vector<bool>& dummy, double node_sep,
                              double edge_sep);

}  // namespace orvex_graph_layout::steps
