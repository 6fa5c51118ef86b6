#include "libs/platform/graph-layout/graph_layout.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvex_graph_layout
