// A layered layout of a directed graph, as flat diagrams are drawn: nodes in ranks along the flow,
// ordered within their ranks to cross few edges, placed with given separations, and each edge
// routed through the ranks it spans, with room kept for its label. Deterministic: the same graph
// gives the same numbers, every order following insertion. No recursion and no global state.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex_graph_layout {

enum class RankDir { TB, BT, LR, RL };

struct GraphSettings {
  double node_sep = 50;
  double rank_sep = 50;
  double edge_sep = 20;
  RankDir rank_dir = RankDir::TB;
};

struct NodeSpec {
  double width = 0;
  double height = 0;
};

struct EdgeSpec {
  int min_len = 1;
  double weight = 1;
  double label_offset = 0;
  double label_width = 0;
  double label_height = 0;
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct NodeBox {
  std::optional<double> x;  // the centre
  std::optional<double> y;
  double width = 0;
  double height = 0;
};

struct EdgeRoute {
  std::vector<Point> points;
  std::optional<double> label_x;
  std::optional<double> label_y;
};

// The edges (pairs of node numbers below `nodes`) that run back in a loop: those that close a cycle
// on the path of a depth-first walk from the sources in node order, then from the other nodes in
// node order, each node's edges in their order. A self-loop is none.
std::vector<bool> feedback_edges(std::size_t nodes, const std::vector<std::pair<std::size_t, std::size_t>>& edges);

// When normalising would make more nodes than this, `layout` refuses.
inline constexpr std::size_t kMaxNodes = 200'000;
inline constexpr std::string_view kTooLarge = "the graph is too large to lay out";

// A directed graph with at most one edge per ordered pair of nodes and no nested nodes.
class Graph {
 public:
  explicit Graph(GraphSettings settings = {}) : settings_(settings) {}

  // Adds the node, or replaces its size.
  void set_node(const std::string& name, NodeSpec spec);
  // Adds the edge (and its ends when missing), or replaces its settings.
  void set_edge(const std::string& from, const std::string& to, EdgeSpec spec);

  bool has_node(const std::string& name) const { return index_.contains(name); }
  bool has_edge(const std::string& from, const std::string& to) const;
  std::size_t node_count() const { return nodes_.size(); }

  // Places every node and routes every edge; an error when the graph is too large.
  std::expected<void, std::string> layout();

  // After `layout`: the node's box, the edge's route; null for what the graph does not hold.
  const NodeBox* node(const std::string& name) const;
  const EdgeRoute* edge(const std::string& from, const std::string& to) const;

 private:
  struct Edge {
    std::size_t from;
    std::size_t to;
    EdgeSpec spec;
    EdgeRoute route;
  };

  std::size_t node_index(const std::string& name);

  GraphSettings settings_;
  std::map<std::string, std::size_t> index_;
  std::vector<NodeSpec> nodes_;
  std::vector<NodeBox> boxes_;
  std::vector<Edge> edges_;
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> edge_index_;
};

}  // namespace orvex_graph_layout
