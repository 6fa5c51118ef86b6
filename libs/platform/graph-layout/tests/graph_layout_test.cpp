#include "libs/platform/graph-layout/graph_layout.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace orvex_graph_layout {
namespace {

TEST(GraphLayout, LabelRanks) {
  Graph g({.node_sep = 60, .rank_sep = 80, .edge_sep = 20, .rank_dir = RankDir::TB});
  g.set_node("a", {50, 36});
  g.set_node("b", {50, 36});
  g.set_edge("a", "b", {.min_len = 1, .weight = 1, .label_offset = 0, .label_width = 40, .label_height = 16});
  ASSERT_TRUE(g.layout());
  EXPECT_EQ(*g.node("a")->y, 18);
  EXPECT_EQ(*g.node("b")->y, 150);
  EXPECT_EQ(*g.edge("a", "b")->label_y, 84);
}

// The edges that run back are those closing a loop on a depth-first walk from the sources first.
TEST(GraphLayout, FeedbackEdgesCloseLoopsOnAWalkFromTheSources) {
  struct Row {
    const char* name;
    std::size_t nodes;
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<bool> want;
  };
  const std::vector<Row> rows{
      {"no loop", 3, {{0, 1}, {1, 2}, {0, 2}}, {false, false, false}},
      {"a loop with no source: the walk starts at the first node", 3, {{0, 1}, {1, 2}, {2, 0}}, {false, false, true}},
      {"a loop entered from a source listed last", 3, {{0, 1}, {1, 0}, {2, 1}}, {true, false, false}},
      {"two loops sharing a node", 3, {{0, 1}, {1, 0}, {1, 2}, {2, 1}}, {false, true, false, true}},
      {"parallel edges back both run back", 2, {{0, 1}, {1, 0}, {1, 0}}, {false, true, true}},
      {"a loop of a node to itself is none", 2, {{0, 0}, {0, 1}}, {false, false}},
      {"ends out of range are none", 2, {{0, 5}, {0, 1}}, {false, false}},
  };
  for (const Row& row : rows) EXPECT_EQ(feedback_edges(row.nodes, row.edges), row.want) << row.name;
}

// A cyclic graph is laid out with every edge but the one back running down the ranks, and the one
// back routed from its own source to its own target.
TEST(GraphLayout, ALoopRunsDownTheRanksAndItsEdgeBackKeepsItsEnds) {
  Graph g({.node_sep = 60, .rank_sep = 80, .edge_sep = 20, .rank_dir = RankDir::TB});
  for (const char* name : {"a", "b", "c", "d"}) g.set_node(name, {50, 36});
  g.set_edge("a", "b", {});
  g.set_edge("b", "c", {});
  g.set_edge("c", "a", {});
  g.set_edge("c", "d", {});
  ASSERT_TRUE(g.layout());
  EXPECT_LT(*g.node("a")->y, *g.node("b")->y);
  EXPECT_LT(*g.node("b")->y, *g.node("c")->y);
  EXPECT_LT(*g.node("c")->y, *g.node("d")->y);
  const EdgeRoute* back = g.edge("c", "a");
  ASSERT_TRUE(back != nullptr);
  ASSERT_GE(back->points.size(), 2u);
  EXPECT_GT(back->points.front().y, back->points.back().y) << "from c, below, up to a";
}

}  // namespace
}  // namespace orvex_graph_layout
