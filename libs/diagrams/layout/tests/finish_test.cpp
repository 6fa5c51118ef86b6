// The finishing passes on boxes placed by hand: spreading, the grid, layer alignment and
// centring, and a container grown around what it holds; the ends of the routes along a crowded
// side of a box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/parser/parser.h"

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

DiagramGraph compiled(const std::string& source) {
  return orvex_diagrams_ir::compile_with_max_width(orvex_diagrams_parser::parser::parse(source).file, {}, true, 200).value();
}

LayoutResult laid_out(const DiagramGraph& graph) {
  LayoutOptions options;
  options.direction = graph.direction;
  return layout_sugiyama(graph, options);
}

const PositionedNode& box_named(const DiagramGraph& graph, const LayoutResult& result, const std::string& label) {
  for (const PositionedNode& b : result.nodes) {
    if (b.node < graph.nodes.size() && graph.nodes[b.node].label == label) return b;
  }
  static const PositionedNode none{};
  ADD_FAILURE() << "no box " << label;
  return none;
}

// Where two routes cross, nearer than 12 to an end or a corner of either (a reader cannot tell which
// arrowhead or turn is whose), and where the routes of two different labels run side by side less
// than 10 apart for longer than 15: as the drawing's checks count them, on the layout's geometry.
struct RouteFaults {
  std::size_t crossings_near_ends = 0;
  std::size_t labelled_runs_close = 0;
};

RouteFaults route_faults(const DiagramGraph& graph, const LayoutResult& result) {
  RouteFaults faults;
  const auto cross = [](Point a, Point b, Point c, Point d) -> std::optional<Point> {
    const auto side = [](Point o, Point p, Point q) { return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x); };
    const double d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
    if (!(d1 * d2 < -1e-9 && d3 * d4 < -1e-9)) return std::nullopt;
    const double t = d1 / (d1 - d2);
    return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  };
  const auto label_of = [&](const RoutedEdge& e) { return graph.edges[e.edge].label.value_or(""); };
  for (std::size_t i = 0; i < result.edges.size(); ++i) {
    for (std::size_t j = i + 1; j < result.edges.size(); ++j) {
      const std::vector<Point>& p = result.edges[i].points;
      const std::vector<Point>& q = result.edges[j].points;
      double side_by_side = 0;
      for (std::size_t a = 1; a < p.size(); ++a) {
        for (std::size_t b = 1; b < q.size(); ++b) {
          if (const std::optional<Point> x = cross(p[a - 1], p[a], q[b - 1], q[b])) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const std::vector<Point>* route : {&p, &q}) {
              for (const Point& corner : *route) nearest = std::min(nearest, std::hypot(corner.x - x->x, corner.y - x->y));
            }
            if (nearest < 12) ++faults.crossings_near_ends;
          }
          const bool upright = std::abs(p[a - 1].x - p[a].x) < 0.5 && std::abs(q[b - 1].x - q[b].x) < 0.5;
          const bool level = std::abs(p[a - 1].y - p[a].y) < 0.5 && std::abs(q[b - 1].y - q[b].y) < 0.5;
          if (!upright && !level) continue;
          if ((upright ? std::abs(p[a].x - q[b].x) : std::abs(p[a].y - q[b].y)) >= 10) continue;
          const auto span = [&](const Point& u, const Point& v) { return upright ? std::minmax(u.y, v.y) : std::minmax(u.x, v.x); };
          const auto [lo1, hi1] = span(p[a - 1], p[a]);
          const auto [lo2, hi2] = span(q[b - 1], q[b]);
          side_by_side = std::max(side_by_side, std::min(hi1, hi2) - std::max(lo1, lo2));
        }
      }
      const std::string a = label_of(result.edges[i]), b = label_of(result.edges[j]);
      if (!a.empty() && !b.empty() && a != b && side_by_side > 15) ++faults.labelled_runs_close;
    }
  }
  return faults;
}

// Where the routes leaving a box by its right side (a flow to the right) or its bottom (a flow
// down) start along that side, in their order there, each with where the route ends across the
// flow.
std::vector<std::pair<double, double>> ends_leaving(const DiagramGraph& graph, const LayoutResult& result, const PositionedNode& box) {
  std::vector<std::pair<double, double>> at;
  for (const RoutedEdge& e : result.edges) {
    if (graph.edges[e.edge].from != box.node) continue;
    const Point& p = e.points.front();
    const Point& q = e.points.back();
    at.emplace_back(graph.direction == 1 ? p.y : p.x, graph.direction == 1 ? q.y : q.x);
  }
  std::sort(at.begin(), at.end());
  return at;
}

// `head`, then edges from `from` to t1, t2, ..., those numbered in `labelled` labelled.
std::string fan_out(const std::string& head, const std::string& from, int ends, const std::vector<int>& labelled) {
  std::string source = head;
  for (int k = 1; k <= ends; ++k) {
    source += from + " -> t" + std::to_string(k);
    if (std::find(labelled.begin(), labelled.end(), k) != labelled.end()) source += ": step " + std::to_string(3 * k);
    source += "\n";
  }
  return source;
}

// Nine routes leaving one side of a box 52 high (or 96 wide), four of them labelled, heading both
// ways along it: their ends stand as far apart as the track separation keeps their first runs (the
// labels' routes a whole track), so that no two labels' routes run side by side closer than a
// track; where the side is too short for that the box grows across it, where it is long enough it
// keeps its size; and the routes leaving it do not cross beside it. A side with room for its ends a
// fan-out step apart keeps them so, the box its size; a box held in a container that holds it
// closely keeps its size, its ends in their order on its side.
TEST(DiagramFinishing, RoutesLeavingACrowdedSideNeitherCrossBesideItNorRunCloseToAnotherLabels) {
  const struct {
    std::string name;
    std::string source;
    bool grows;
  } crowded[] = {
      {"nine ends on the right side, four labelled", fan_out("direction: right\ns: Task 1\n", "s", 9, {5, 6, 7, 8}), true},
      {"nine ends on the right side, labels apart", fan_out("direction: right\ns: Task 1\n", "s", 9, {1, 3, 5, 7}), true},
      {"nine ends on the bottom, four labelled", fan_out("s: Task 1\n", "s", 9, {5, 6, 7, 8}), false},
      {"six ends on the right side, none labelled", fan_out("direction: right\ns: Task 1\n", "s", 6, {}), false},
  };
  for (const auto& c : crowded) {
    const DiagramGraph graph = compiled(c.source);
    const LayoutResult result = laid_out(graph);
    const RouteFaults faults = route_faults(graph, result);
    EXPECT_EQ(faults.crossings_near_ends, 0u) << c.name;
    EXPECT_EQ(faults.labelled_runs_close, 0u) << c.name;
    const PositionedNode& s = box_named(graph, result, "Task 1");
    const double across = graph.direction == 1 ? s.height : s.width;
    const double measured = graph.direction == 1 ? graph.nodes[s.node].height : graph.nodes[s.node].width;
    if (c.grows) {
      EXPECT_GT(across, measured) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(across, measured) << c.name;
    }
    // Every end on the side, clear of its corners, in the order the routes' other ends stand.
    const double lo = graph.direction == 1 ? s.y : s.x;
    const std::vector<std::pair<double, double>> ends = ends_leaving(graph, result, s);
    for (std::size_t k = 0; k < ends.size(); ++k) {
      EXPECT_GE(ends[k].first, lo + 4 - 1e-6) << c.name;
      EXPECT_LE(ends[k].first, lo + across - 4 + 1e-6) << c.name;
      if (k > 0) EXPECT_LT(ends[k - 1].second, ends[k].second) << c.name;
    }
  }

  // Three ends have room a fan-out step apart on the side; the box keeps its size.
  {
    const DiagramGraph graph = compiled(fan_out("direction: right\ns: Task 1\n", "s", 3, {1, 2}));
    const LayoutResult result = laid_out(graph);
    const PositionedNode& s = box_named(graph, result, "Task 1");
    EXPECT_DOUBLE_EQ(s.height, graph.nodes[s.node].height);
    const std::vector<std::pair<double, double>> at = ends_leaving(graph, result, s);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_NEAR(at[1].first - at[0].first, 15, 1e-6);
    EXPECT_NEAR(at[2].first - at[1].first, 15, 1e-6);
    EXPECT_NEAR(at[1].first, s.y + s.height / 2, 1e-6);
  }
  // A circle is drawn in the middle of its box whatever the box's length, so grown one way it would
  // leave the ends along the grown side standing off it: a crowded circle keeps its box.
  {
    const DiagramGraph graph = compiled(fan_out("direction: right\ns: Task 1\ns.shape: circle\n", "s", 12, {1, 3, 5, 7, 9, 11}));
    const LayoutResult result = laid_out(graph);
    const PositionedNode& s = box_named(graph, result, "Task 1");
    EXPECT_DOUBLE_EQ(s.height, graph.nodes[s.node].height);
    EXPECT_DOUBLE_EQ(s.width, graph.nodes[s.node].width);
  }
  // Held in a container that fits it closely, the box keeps its size and its place inside the
  // container, clear of its sides: its ends stand closer on its side, within its corners.
  {
    const DiagramGraph graph = compiled(fan_out("direction: right\ng: Group {\n  s: Task 1\n}\n", "g.s", 9, {5, 6, 7, 8}));
    const LayoutResult result = laid_out(graph);
    const PositionedNode& s = box_named(graph, result, "Task 1");
    EXPECT_DOUBLE_EQ(s.height, graph.nodes[s.node].height);
    const std::vector<std::pair<double, double>> at = ends_leaving(graph, result, s);
    ASSERT_EQ(at.size(), 9u);
    EXPECT_GE(at.front().first, s.y + 4 - 1e-6);
    EXPECT_LE(at.back().first, s.y + s.height - 4 + 1e-6);
    const PositionedContainer& group = result.containers.front();
    EXPECT_GE(s.y, group.y + 20);
    EXPECT_LE(s.y + s.height, group.y + group.height - 20);
  }
}

}  // namespace
}  // namespace orvex_diagrams_layout
