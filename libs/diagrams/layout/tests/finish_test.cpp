// The finishing passes on boxes placed by hand: spreading, the grid, layer alignment and
// centring, and a container grown around what it holds.
#include <gtest/gtest.h>

#include <vector>

#include "libs/diagrams/layout/layout.h"

namespace orvex_diagrams_layout {
namespace {

using orvex_diagrams_ir::ContainerInfo;
using orvex_diagrams_ir::GraphNode;

DiagramGraph nodes_of(std::size_t count) {
  DiagramGraph graph;
  for (std::size_t i = 0; i < count; ++i) {
    GraphNode node;
    node.index = i;
    graph.nodes.push_back(node);
  }
  return graph;
}

LayoutOptions plain(std::optional<double> grid = std::nullopt) {
  LayoutOptions options;
  options.grid = grid;
  options.margin = 40;
  return options;
}

TEST(DiagramFinishing, TouchingBoxesSpreadAndTheGridSnapsTopLevelAndContainerBoxes) {
  const DiagramGraph two = nodes_of(2);
  LayoutResult close;
  close.nodes = {{40, 40, 0, 60, 36}, {110, 40, 1, 60, 36}};
  finishing_passes(two, plain(), close);
  EXPECT_EQ(close.nodes[1].x, 40 + 60 + 30) << "10 apart becomes the gap of 30";

  const DiagramGraph one = nodes_of(1);
  LayoutResult loose;
  loose.nodes = {{41, 43.9, 0, 61, 36}};
  LayoutResult unsnapped = loose;
  finishing_passes(one, plain(8), loose);
  EXPECT_EQ(loose.nodes[0], (PositionedNode{40, 40, 0, 64, 40}));
  finishing_passes(one, plain(), unsnapped);
  EXPECT_EQ(unsnapped.nodes[0], (PositionedNode{41, 43.9, 0, 61, 36}));
}

TEST(DiagramFinishing, LayersLineUpAndCentreOnTheWidest) {
  const DiagramGraph three = nodes_of(3);
  LayoutResult row;
  row.nodes = {{40, 40, 0, 60, 36}, {200, 52, 1, 60, 36}, {400, 58, 2, 60, 36}};
  finishing_passes(three, plain(), row);
  for (const PositionedNode& b : row.nodes) EXPECT_EQ(b.y, 50);

  // A layer narrower than the widest by under 2 units stays; by more, it moves to the mean centre.
  const DiagramGraph four = nodes_of(4);
  LayoutResult near_wide;
  near_wide.nodes = {{40, 40, 0, 60, 36}, {200, 40, 1, 60, 36}, {41, 200, 2, 60, 36}, {201, 200, 3, 59, 36}};
  finishing_passes(four, plain(), near_wide);
  EXPECT_EQ(near_wide.nodes[2].x, 41);
  LayoutResult narrow;
  narrow.nodes = {{40, 40, 0, 60, 36}, {200, 40, 1, 60, 36}, {40, 200, 2, 60, 36}};
  finishing_passes(nodes_of(3), plain(), narrow);
  // Spans [40, 260] and [40, 100]; mean centre 110; the narrow layer moves by 110 − 70.
  EXPECT_EQ(narrow.nodes[2].x, 80);
  EXPECT_EQ(narrow.nodes[0].x, 40) << "the widest stays";
}

// Its top 40 above the highest child, and a line deeper for each line of its title after the first.
TEST(DiagramFinishing, AContainerGrowsAroundItsContents) {
  const struct {
    std::string title;
    double band;
  } cases[] = {{"", 40}, {"Group", 40}, {"Build and\ntest", 40 + kTitleLine}, {"One\ntwo\nthree", 40 + 2 * kTitleLine}};
  for (const auto& c : cases) {
    DiagramGraph graph = nodes_of(2);
    ContainerInfo info;
    info.node = 0;
    info.children = {1};
    info.label = c.title;
    graph.containers.push_back(info);
    LayoutResult result;
    result.containers = {PositionedContainer{c.title, 0, 100, 100, 200, 200, false}};
    result.nodes = {{120, 110, 1, 60, 36}};
    finishing_passes(graph, plain(), result);
    EXPECT_DOUBLE_EQ(result.containers[0].y, 110 - c.band) << c.title;
    EXPECT_DOUBLE_EQ(result.containers[0].height, 300 - (110 - c.band)) << c.title;
    EXPECT_EQ(result.containers[0].x, 100) << c.title;
  }
}

}  // namespace
}  // namespace orvex_diagrams_layout
