// The layered layout over the cases of its steps (layers, crossings, coordinates, sequence
// containers, routes, the finishing passes, the run) and, over generated diagrams, the properties
// every layout keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/ir/labels.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/parser/parser.h"

namespace orvex_diagrams_layout {
namespace {

using orvex_diagrams_ir::ContainerInfo;
using orvex_diagrams_ir::GraphNode;

// Nodes of the given sizes and edges between them.
DiagramGraph graph_of(std::vector<std::pair<double, double>> sizes, std::vector<std::pair<std::size_t, std::size_t>> edges) {
  DiagramGraph graph;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    GraphNode node;
    node.index = i;
    node.label = std::string(1, static_cast<char>('a' + i));
    node.width = sizes[i].first;
    node.height = sizes[i].second;
    graph.nodes.push_back(node);
  }
  for (std::size_t i = 0; i < edges.size(); ++i) {
    GraphEdge edge;
    edge.index = i;
    edge.from = edges[i].first;
    edge.to = edges[i].second;
    graph.edges.push_back(edge);
  }
  return graph;
}

ContainerInfo record(std::size_t node, std::vector<std::size_t> children, std::vector<std::size_t> edges = {},
                     std::string label = "") {
  ContainerInfo info;
  info.node = node;
  info.children = std::move(children);
  info.edges = std::move(edges);
  info.label = std::move(label);
  return info;
}

EdgeList edges_of(const DiagramGraph& graph) {
  EdgeList out;
  for (const GraphEdge& e : graph.edges) out.push_back(&e);
  return out;
}

LayoutOptions options(std::uint8_t direction = 0, std::optional<double> grid = std::nullopt, double margin = 40) {
  return LayoutOptions{.max_width = 200, .grid = grid, .node_spacing = 60, .rank_spacing = 80, .margin = margin,
                       .direction = direction};
}

const PositionedNode& box_of(const LayoutResult& result, std::size_t node) {
  for (const PositionedNode& b : result.nodes) {
    if (b.node == node) return b;
  }
  static const PositionedNode none{};
  ADD_FAILURE() << "no box for node " << node;
  return none;
}

TEST(DiagramLayout, LayersAreLongestPathsWithTheEdgesBackInLoopsTurned) {
  struct Row {
    std::string_view name;
    std::size_t nodes;
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<std::size_t> list;
    Layers want;
  };
  const std::vector<Row> rows{
      {"a chain with a shortcut", 3, {{0, 1}, {1, 2}, {0, 2}}, {0, 1, 2}, {{0}, {1}, {2}}},
      {"two nodes in a loop: the first written runs forward", 2, {{0, 1}, {1, 0}}, {0, 1}, {{0}, {1}}},
      {"a loop back to the start, then on", 4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}}, {0, 1, 2, 3}, {{0}, {1}, {2}, {3}}},
      {"a loop entered from a source listed last", 3, {{0, 1}, {1, 0}, {2, 1}}, {0, 1, 2}, {{2}, {1}, {0}}},
      {"two loops after each other", 4, {{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 2}}, {0, 1, 2, 3}, {{0}, {1}, {2}, {3}}},
      {"a loop of a node to itself is left out", 1, {{0, 0}}, {0}, {{0}}},
      {"an end outside the list is left out", 3, {{0, 2}}, {1, 0}, {{1, 0}}},
      {"no edges: one layer in list order", 3, {}, {2, 0, 1}, {{2, 0, 1}}},
  };
  for (const Row& row : rows) {
    const DiagramGraph g = graph_of(std::vector<std::pair<double, double>>(row.nodes, {60, 36}), row.edges);
    EXPECT_EQ(assign_layers(row.list, edges_of(g)), row.want) << row.name;
  }
}

TEST(DiagramLayout, CrossingsAreReducedWithinLayersAndEqualKeysKeepTheirOrder) {
  const DiagramGraph g = graph_of({{60, 36}, {60, 36}, {60, 36}}, {{0, 1}});
  Layers layers{{0}, {2, 1}};
  minimize_crossings(layers, edges_of(g));
  EXPECT_EQ(layers, (Layers{{0}, {1, 2}}));
  const DiagramGraph tied = graph_of({{60, 36}, {60, 36}, {60, 36}}, {{0, 1}, {0, 2}});
  Layers kept{{0}, {2, 1}};
  minimize_crossings(kept, edges_of(tied));
  EXPECT_EQ(kept, (Layers{{0}, {2, 1}}));
  Layers single{{2, 1, 0}};
  minimize_crossings(single, edges_of(tied));
  EXPECT_EQ(single, (Layers{{2, 1, 0}}));
  // u's neighbours at 2 and 3, w's at 0 and 2: the pairs (2, 0), (3, 0), (3, 2).
  const std::map<std::size_t, std::vector<std::size_t>> adjacency{{0, {12, 13}}, {1, {10, 12, 99}}};
  EXPECT_EQ(count_crossings_pair(0, 1, {10, 11, 12, 13}, adjacency), 3u);
  EXPECT_EQ(count_crossings_pair(1, 0, {10, 11, 12, 13}, adjacency), 0u);
}

TEST(DiagramLayout, CoordinatesPackCentreAlignAndMirror) {
  const DiagramGraph row = graph_of({{60, 36}, {100, 36}, {80, 36}}, {});
  std::vector<double> xs;
  for (const auto& b : position_nodes_with_overrides(row, options(), {{0, 1, 2}}, {})) xs.push_back(b.x);
  EXPECT_EQ(xs, (std::vector<double>{40, 160, 320}));

  const DiagramGraph fan = graph_of({{60, 36}, {60, 36}, {60, 36}}, {{0, 1}, {0, 2}});
  const auto placed = position_nodes_with_overrides(fan, options(), {{0}, {1, 2}}, {});
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].x, 115);
  EXPECT_EQ(placed[1].x, 55);
  EXPECT_EQ(placed[2].x, 175);
  EXPECT_EQ(placed[1].y, 40 + 36 + 80);

  const auto up = position_nodes_with_overrides(fan, options(3), {{0}, {1, 2}}, {});
  EXPECT_GT(up[0].y, up[1].y) << "the first layer is the bottom row";
  EXPECT_EQ(up[0].y, (40 + 36 + 80 + 36) - 40 - 36 + 40);
  const auto sized = position_nodes_with_overrides(row, options(), {{0}}, {{0, {300, 90}}});
  EXPECT_EQ(sized[0].width, 300);
  EXPECT_EQ(sized[0].height, 90);
}

// The gap between two ranks holds the label of an edge between them along the flow (its width in a
// sideways flow, its height in a vertical one) with room either side; a label that fits leaves the
// rank spacing as it is. An edge over several ranks widens only its middle gap.
TEST(DiagramLayout, RankGapsHoldTheLabelsOfTheirEdges) {
  struct Case {
    const char* name;
    std::uint8_t direction;
    std::size_t to;  // the edge runs from the node of the first rank to this one
    std::optional<std::string> label;
    std::vector<double> gaps;  // between each rank and the next
  };
  const double three_lines = kLabelHeight + 2 * kLabelLine + 2 * kLabelClearance;
  const std::vector<Case> cases{
      {"sideways, no label", 1, 1, std::nullopt, {80, 80}},
      {"sideways, a short label fits", 1, 1, "yes", {80, 80}},
      {"sideways, a label as wide as the gap fits", 1, 1, "ok?!", {80, 80}},
      {"sideways, a long label widens", 1, 1, "a long label", {8 * 12 + 8 + 40, 80}},
      {"sideways, leftwards, a long label widens", 2, 1, "a long label", {8 * 12 + 8 + 40, 80}},
      {"sideways, over two gaps, the first widens", 1, 2, "a long label", {8 * 12 + 8 + 40, 80}},
      {"vertical, a line fits", 0, 1, "a long label", {80, 80}},
      {"vertical, three lines widen", 0, 1, "one\ntwo\nthree", {three_lines, 80}},
      {"upwards, three lines widen", 3, 1, "one\ntwo\nthree", {three_lines, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagramGraph g = graph_of({{60, 36}, {60, 36}, {60, 36}}, {{0, c.to}, {1, 2}});
    g.edges[0].label = c.label;
    if (c.to == 2) g.edges.pop_back();
    const auto boxes = position_nodes_with_overrides(g, options(c.direction), {{0}, {1}, {2}}, {});
    ASSERT_EQ(boxes.size(), 3u);
    const bool vertical = c.direction == 0 || c.direction == 3;
    const auto lead = [&](std::size_t n) { return vertical ? boxes[n].y : boxes[n].x; };
    const auto trail = [&](std::size_t n) { return lead(n) + (vertical ? boxes[n].height : boxes[n].width); };
    std::vector<double> gaps;
    for (std::size_t n = 0; n + 1 < boxes.size(); ++n) {
      gaps.push_back(lead(n) < lead(n + 1) ? lead(n + 1) - trail(n) : lead(n) - trail(n + 1));
    }
    ASSERT_EQ(gaps.size(), c.gaps.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], c.gaps[i], 1e-9) << "gap " << i;
  }
}

DiagramGraph sequence_of(std::optional<std::string> label) {
  DiagramGraph graph = graph_of({{60, 36}, {60, 36}, {60, 36}}, {});
  graph.nodes[1].parent = 0;
  graph.nodes[2].parent = 0;
  ContainerInfo info;
  info.node = 0;
  info.children = {1, 2};
  info.sequence = true;
  if (label) {
    GraphEdge message;
    message.from = 1;
    message.to = 2;
    message.label = label;
    graph.edges.push_back(message);
    info.edges = {0};
  }
  graph.containers.push_back(info);
  return graph;
}

TEST(DiagramLayout, SequenceContainersStandTheirActorsInARowAboveTheirMessages) {
  const LayoutResult quiet = layout(sequence_of(std::nullopt), options());
  ASSERT_EQ(quiet.containers.size(), 1u);
  const PositionedContainer& c = quiet.containers[0];
  EXPECT_EQ(c.width, 340);
  EXPECT_EQ(c.height, 160);
  EXPECT_TRUE(c.is_sequence);
  ASSERT_EQ(quiet.lifelines.size(), 2u);
  EXPECT_EQ(quiet.lifelines[0].x, c.x + 80);
  EXPECT_EQ(quiet.lifelines[1].x, c.x + 260);
  EXPECT_EQ(quiet.lifelines[0].top, c.y + 90);
  EXPECT_EQ(quiet.lifelines[0].bottom, c.y + 140);
  EXPECT_EQ(box_of(quiet, 1).x, c.x + 20);
  EXPECT_EQ(box_of(quiet, 2).width, 120);
  EXPECT_EQ(box_of(quiet, 2).height, 40);

  const LayoutResult talking = layout(sequence_of(std::string(40, 'm')), options());
  const PositionedContainer& t = talking.containers[0];
  EXPECT_EQ(t.width, 670);
  EXPECT_EQ(t.height, 210);
  ASSERT_EQ(talking.messages.size(), 1u);
  EXPECT_EQ(talking.messages[0].from_x, t.x + 80);
  EXPECT_EQ(talking.messages[0].to_x, t.x + 590);
  EXPECT_EQ(talking.messages[0].y, t.y + 120);
  EXPECT_EQ(talking.lifelines[1].bottom, t.y + 190);
}

TEST(DiagramLayout, AMessagesLabelWidensTheGapsItCrosses) {
  // Four actors; a label of 60 bytes from the first to the last: (60 × 8.5 + 30) ÷ 3 = 180 more
  // room in each gap, 60 + 180 + 60 + 20 = 320 between centres.
  DiagramGraph graph = graph_of({{60, 36}, {60, 36}, {60, 36}, {60, 36}, {60, 36}, {60, 36}}, {});
  for (std::size_t i = 1; i <= 4; ++i) graph.nodes[i].parent = 0;
  const auto message = [&](std::size_t from, std::size_t to, std::optional<std::string> label) {
    GraphEdge edge;
    edge.index = graph.edges.size();
    edge.from = from;
    edge.to = to;
    edge.label = std::move(label);
    graph.edges.push_back(edge);
  };
  message(1, 4, std::string(60, 'm'));
  message(2, 2, std::string(200, 's'));
  message(3, 5, std::nullopt);
  ContainerInfo info = record(0, {1, 2, 3, 4}, {0, 1, 2});
  info.sequence = true;
  graph.containers.push_back(info);
  const LayoutResult result = layout(graph, options());
  const PositionedContainer& c = result.containers[0];
  std::vector<double> centres;
  for (const SequenceLifeline& line : result.lifelines) centres.push_back(line.x - c.x);
  EXPECT_EQ(centres, (std::vector<double>{80, 400, 720, 1040})) << "a message to itself widens nothing";
  ASSERT_EQ(result.messages.size(), 3u);
  EXPECT_EQ(result.messages[1].from_x, result.messages[1].to_x);
  EXPECT_EQ(result.messages[2].to_x, c.x) << "an end that is no actor of the container";
  EXPECT_EQ(result.messages[2].y - c.y, 220);
}

TEST(DiagramLayout, RoutesAreOrthogonalSpreadAndMovedOffBoxes) {
  const PositionedNode a{0, 0, 0, 60, 40};
  const PositionedNode below{0, 200, 1, 60, 40};
  EXPECT_EQ(route_orthogonal(a, below, {a, below}), (std::vector<Point>{{30, 40}, {30, 200}}));
  const PositionedNode aside{200, 100, 1, 60, 40};
  EXPECT_EQ(route_orthogonal(a, aside, {a, aside}), (std::vector<Point>{{60, 20}, {130, 20}, {130, 120}, {200, 120}}));
  EXPECT_EQ(route_orthogonal(a, a, {a}), (std::vector<Point>{{0, 20}, {60, 20}})) << "through the node";
  const PositionedNode far{200, 300, 1, 60, 40};
  const PositionedNode wall{0, 150, 2, 400, 40};
  const auto around = route_orthogonal(a, far, {a, far, wall});
  ASSERT_EQ(around.size(), 4u);
  EXPECT_EQ(around[1].y, 170 - 15 * 2) << "the first free height above the wall";

  // Parallel edges 12 apart along the normal; edges leaving one node fan out by 15.
  const LayoutResult twice = layout(graph_of({{60, 36}, {60, 36}}, {{0, 1}, {0, 1}}), options());
  ASSERT_EQ(twice.edges.size(), 2u);
  // Moved ∓6 along the normal of a→b, (−1, 0) with b below a; not fanned out as well, which would
  // take them back towards each other (∓7.5 ± 6 left them 3 apart).
  EXPECT_EQ(twice.edges[0].points.back().x - box_of(twice, 1).x - 30, 6);
  EXPECT_EQ(twice.edges[1].points.back().x - box_of(twice, 1).x - 30, -6);
  // a→b and b→a stand on either side, 12 apart: both are moved along the normal of the pair taken
  // in one order (along each one's own, they would both move to one side, onto one line).
  const LayoutResult both = layout(graph_of({{60, 36}, {60, 36}}, {{0, 1}, {1, 0}}), options());
  ASSERT_EQ(both.edges[0].points.size(), 2u);
  EXPECT_EQ(both.edges[0].points[0].x - (box_of(both, 0).x + 30), 6);
  EXPECT_EQ(both.edges[1].points[1].x - (box_of(both, 0).x + 30), -6);
  const LayoutResult fan = layout(graph_of({{60, 36}, {60, 36}, {60, 36}, {60, 36}}, {{0, 1}, {0, 2}, {0, 3}}), options());
  // They leave it evenly spread along its side (the middle one, fanned out from where it would go
  // straight down, stood 7.5 from the next).
  std::vector<double> along;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto raw = route_orthogonal(box_of(fan, 0), box_of(fan, i + 1), fan.nodes);
    along.push_back(fan.edges[i].points[0].x - box_of(fan, 0).x);
    if (std::abs(raw[1].x - raw[0].x) < 1) EXPECT_EQ(fan.edges[i].points[1].x, fan.edges[i].points[0].x);
  }
  EXPECT_EQ(along, (std::vector<double>{15, 30, 45}));

  // An edge whose end was never laid out has no route.
  DiagramGraph looped = graph_of({{60, 36}, {60, 36}, {60, 36}}, {{1, 2}});
  looped.nodes[0].parent = 1;
  looped.nodes[1].parent = 0;
  looped.containers.push_back(record(0, {1}));
  looped.containers.push_back(record(1, {0}));
  const LayoutResult unrouted = layout(looped, options());
  EXPECT_EQ(unrouted.edges[0].points, (std::vector<Point>{{0, 0}}));
  EXPECT_FALSE(unrouted.edges[0].label_position);
}

DiagramGraph compiled(std::string_view source) {
  return orvex_diagrams_ir::compile_with_max_width(orvex_diagrams_parser::parser::parse(source).file, {}, true, 200).value();
}

// The box an end stands on: its node's, or its container's.
std::optional<PositionedNode> end_box(const LayoutResult& r, std::size_t node) {
  const EndBoxes boxes(r);
  const PositionedNode* const found = boxes.find(node);
  return found ? std::optional(*found) : std::nullopt;
}

bool on_border(const Point& p, const PositionedNode& b) {
  const bool within = p.x >= b.x - 0.5 && p.x <= b.x + b.width + 0.5 && p.y >= b.y - 0.5 && p.y <= b.y + b.height + 0.5;
  return within && std::min({std::abs(p.x - b.x), std::abs(p.x - b.x - b.width), std::abs(p.y - b.y), std::abs(p.y - b.y - b.height)}) < 0.5;
}

// A route drawn again past a box in its way leaves and enters on a side, clear of the corners,
// wherever its ends stood before: at a side's corner or past it, on the side along the flow, or on
// one beside it.
TEST(DiagramLayout, ARouteDrawnAgainKeepsItsEndsOffTheCorners) {
  const PositionedNode s{0, 0, 0, 60, 40};
  const PositionedNode t{0, 200, 1, 60, 40};
  const PositionedNode wall{-20, 100, 2, 100, 40};
  struct Case {
    const char* name;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"from the right side to the right side", {{60, 20}, {60, 220}}},
      {"from the left side to the left side", {{0, 20}, {0, 220}}},
      {"from the bottom's corners", {{60, 40}, {0, 200}}},
      {"from the middle of the bottom", {{30, 40}, {30, 200}}},
  };
  for (const Case& c : cases) {
    LayoutResult result;
    result.nodes = {s, t, wall};
    result.edges = {RoutedEdge{.label_position = std::nullopt, .points = c.points, .edge = 0}};
    clear_routes(graph_of({{60, 40}, {60, 40}, {100, 40}}, {{0, 1}}), result, true);
    const std::vector<Point>& route = result.edges[0].points;
    ASSERT_GE(route.size(), 4u) << c.name << ": drawn again past the wall";
    for (const auto& [end, box] : {std::pair{route.front(), s}, std::pair{route.back(), t}}) {
      EXPECT_TRUE(on_border(end, box)) << c.name;
      EXPECT_GE(std::min(end.x - box.x, box.x + box.width - end.x), 4 - 1e-9) << c.name << ": at " << end.x << "," << end.y;
    }
  }
}

// A route drawn again down into a box below a container's title that stands over the box's column:
// where it already runs over the box it ends there straight, rather than jogging back to its
// column under the title (across the routes ending beside it, by their arrowheads); from beside
// the box it turns down onto it past the title; past a box in its way with no title, it still
// turns to its column.
TEST(DiagramLayout, ARouteOverItsTargetBelowATitleEndsStraight) {
  struct Row {
    std::string_view name;
    double from;        // the source's column, its box 40 wide about it
    std::string title;  // of the container holding the target
    bool wall;          // a box in the way of the route as it stands
    std::optional<double> end;  // where the route ends on the target's top (anywhere on it clear of the title: none)
  };
  const std::vector<Row> rows{{"over the target, below a title", 170, "Data tier", false, 170},
                              {"beside the target, below a title", 220, "Data tier", false, std::nullopt},
                              {"over the target, past a box, no title", 170, "", true, 120}};
  for (const Row& row : rows) {
    // The target from x 80 to 190 at height 340, in a container from 60 to 210 whose title stands
    // at its top left.
    LayoutResult r;
    r.nodes = {PositionedNode{row.from - 20, 0, 0, 40, 40}, PositionedNode{80, 340, 1, 110, 40}, PositionedNode{100, 150, 2, 40, 40}};
    if (!row.wall) r.nodes.pop_back();
    r.containers = {PositionedContainer{.label = row.title, .node = 3, .x = 60, .y = 300, .width = 150, .height = 100}};
    r.edges = {RoutedEdge{std::nullopt, {{row.from, 40}, {row.from, 100}, {120, 100}, {120, 340}}, 0}};
    clear_routes(graph_of({{40, 40}, {110, 40}, {40, 40}}, {{0, 1}}), r, true);
    const std::vector<Point>& route = r.edges[0].points;
    ASSERT_GE(route.size(), 2u) << row.name;
    EXPECT_EQ(route.front(), (Point{row.from, 40})) << row.name;
    EXPECT_EQ(route.back().y, 340) << row.name;
    EXPECT_EQ(route.back().x, row.end.value_or(route.back().x)) << row.name;
    EXPECT_TRUE(route.back().x >= 84 && route.back().x <= 186) << row.name;
    for (std::size_t k = 1; k < route.size(); ++k) EXPECT_TRUE(route[k - 1].x == route[k].x || route[k - 1].y == route[k].y) << row.name;
    // Straight where it ends over its source; else turning, through no box or title.
    EXPECT_EQ(route.size() == 2, row.end == row.from) << row.name;
    const std::optional<PositionedNode> title = title_box(r.containers[0]);
    for (std::size_t k = 1; k < route.size(); ++k) {
      const Point a = route[k - 1], b = route[k];
      for (const PositionedNode& box : {title.value_or(PositionedNode{}), row.wall ? r.nodes[2] : PositionedNode{}}) {
        const bool inside_x = std::max(a.x, b.x) > box.x && std::min(a.x, b.x) < box.x + box.width;
        const bool inside_y = std::max(a.y, b.y) > box.y && std::min(a.y, b.y) < box.y + box.height;
        EXPECT_FALSE(box.width > 0 && inside_x && inside_y) << row.name << ": segment " << k;
      }
    }
  }
}

// A route into a container whose title stands over its end's column ends on the target beside the
// title and turns before it enters the container, in the gap outside it (from outside any
// container, or out of one above), rather than in the band between the title and the target; where
// the title leaves the end's column clear, the route turns to that column as before.
TEST(DiagramLayout, ARouteIntoAContainerTurnsOutsideItPastItsTitle) {
  struct Row {
    std::string_view name;
    std::string title;  // of the container holding the target
    bool source_held;   // the source in a container of its own above
    std::optional<double> end;  // where the route ends on the target's top (beside the title: none)
  };
  const std::vector<Row> rows{{"from outside, a title over the end's column", "Leaves", false, std::nullopt},
                              {"out of a container above, a title over the end's column", "Leaves", true, std::nullopt},
                              {"a title clear of the end's column", "L", false, 140}};
  for (const Row& row : rows) {
    // The source from x 230 to 270 down to 80; the target from x 80 to 190 at height 352, in a
    // container from 60 to 210 whose title stands at its top left; the route as the layout gave
    // it, ending at x 100 (or 140).
    LayoutResult r;
    r.nodes = {PositionedNode{230, 40, 0, 40, 40}, PositionedNode{80, 352, 1, 110, 40}};
    r.containers = {PositionedContainer{.label = row.title, .node = 2, .x = 60, .y = 300, .width = 150, .height = 112}};
    if (row.source_held) r.containers.push_back(PositionedContainer{.label = "", .node = 3, .x = 200, .y = 0, .width = 100, .height = 120});
    const double end = row.end.value_or(100);
    r.edges = {RoutedEdge{std::nullopt, {{250, 80}, {250, 220}, {end, 220}, {end, 352}}, 0}};
    clear_routes(graph_of({{40, 40}, {110, 40}}, {{0, 1}}), r, true);
    const std::vector<Point>& route = r.edges[0].points;
    ASSERT_GE(route.size(), 4u) << row.name;
    EXPECT_EQ(route.back().y, 352) << row.name;
    EXPECT_TRUE(route.back().x >= 84 && route.back().x <= 186) << row.name;
    if (row.end) EXPECT_EQ(route.back().x, *row.end) << row.name;
    for (std::size_t k = 1; k < route.size(); ++k) EXPECT_TRUE(route[k - 1].x == route[k].x || route[k - 1].y == route[k].y) << row.name;
    // The last turn, onto the target's column, outside the container and clear of its side (and
    // of the source's container).
    const double across = route[route.size() - 2].y;
    EXPECT_EQ(route[route.size() - 3].y, across) << row.name;
    EXPECT_LT(across, 300 - 8) << row.name;
    EXPECT_GT(across, row.source_held ? 120 + 8 : 80) << row.name;
    const std::optional<PositionedNode> title = title_box(r.containers[0]);
    ASSERT_TRUE(title) << row.name;
    for (std::size_t k = 1; k < route.size(); ++k) {
      const Point a = route[k - 1], b = route[k];
      const bool inside_x = std::max(a.x, b.x) > title->x && std::min(a.x, b.x) < title->x + title->width;
      const bool inside_y = std::max(a.y, b.y) > title->y && std::min(a.y, b.y) < title->y + title->height;
      EXPECT_FALSE(inside_x && inside_y) << row.name << ": segment " << k;
    }
  }
}

// Routes from every node of one container to every node of another below it turn in the gap
// between the two, each run across clear of both sides; none in the band between the lower one's
// title and its row, nor between the upper one's row and its side. Routes within one container
// keep inside it.
TEST(DiagramLayout, RoutesBetweenTwoContainersTurnInTheGapBetweenThem) {
  std::string fabric = "spines: Spines {\n  s1: spine-1\n  s2: spine-2\n}\nleaves: Leaves {\n  l1: leaf-1\n  l2: leaf-2\n  l3: leaf-3\n  l4: leaf-4\n}\n";
  for (int s = 1; s <= 2; ++s) {
    for (int l = 1; l <= 4; ++l) fabric += "spines.s" + std::to_string(s) + " <-> leaves.l" + std::to_string(l) + "\n";
  }
  struct Row {
    std::string_view name;
    std::string source;
    bool between;  // the routes join the two containers (else they stay within the first)
    std::optional<double> grid;  // the boxes on the canvas's grid, as drawn, or where they fall
  };
  const std::string cluster = "c: Cluster {\n  a\n  b\n  d\n  e\n}\nc.a -> c.b\nc.a -> c.d\nc.a -> c.e\n";
  const std::vector<Row> rows{{"two spines to four leaves, on the grid", fabric, true, 8},
                              {"two spines to four leaves, off the grid", fabric, true, std::nullopt},
                              {"within one container", cluster, false, 8}};
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled(row.source);
    const LayoutResult r = layout(graph, options(0, row.grid));
    ASSERT_EQ(r.containers.size(), row.between ? 2u : 1u) << row.name;
    const PositionedContainer& upper = r.containers[0].y < r.containers.back().y ? r.containers[0] : r.containers.back();
    const PositionedContainer& lower = &upper == &r.containers[0] ? r.containers.back() : r.containers[0];
    for (const RoutedEdge& routed : r.edges) {
      const std::vector<Point>& p = routed.points;
      ASSERT_GE(p.size(), 2u) << row.name;
      for (std::size_t k = 1; k < p.size(); ++k) {
        if (std::abs(p[k - 1].y - p[k].y) > 0.5) continue;
        const double y = p[k].y;
        if (row.between) {
          EXPECT_GT(y, upper.y + upper.height + 8) << row.name << ": a run at " << y;
          EXPECT_LT(y, lower.y - 8) << row.name << ": a run at " << y;
        } else {
          EXPECT_TRUE(y > upper.y && y < upper.y + upper.height) << row.name << ": a run at " << y;
        }
      }
    }
  }
}

TEST(DiagramLayout, EdgesWithAContainerEndRunBetweenTheOutlines) {
  const std::vector<std::string_view> sources{
      "a\ns: {x}\na -> s",
      "s: {x}\nt: {y}\ns -> t",
      "a\no: {s: {z}; p}\na -> o.s",
      "o: {s: {z}; p}\no.p -> o.s",
      "s: {x}\nz\ns -> z: out",
      "s: {x}\ns -> s.x",
  };
  for (const std::uint8_t direction : {0, 1}) {
    for (std::string_view source : sources) {
      const DiagramGraph graph = compiled(source);
      const LayoutResult r = layout(graph, options(direction));
      ASSERT_EQ(r.edges.size(), graph.edges.size());
      for (const RoutedEdge& routed : r.edges) {
        const GraphEdge& e = graph.edges[routed.edge];
        const auto s = end_box(r, e.from);
        const auto t = end_box(r, e.to);
        ASSERT_TRUE(s && t) << source;
        ASSERT_GE(routed.points.size(), 2u) << source;
        EXPECT_TRUE(on_border(routed.points.front(), *s)) << source << " direction " << int(direction);
        EXPECT_TRUE(on_border(routed.points.back(), *t)) << source << " direction " << int(direction);
        EXPECT_EQ(routed.label_position.has_value(), e.label.has_value()) << source;
      }
    }
  }
}

TEST(DiagramLayout, AContainerIsLaidOutWithTheEdgesBetweenWhatItHoldsWhereverWritten) {
  struct Row {
    std::string_view name;
    std::string_view source;
  };
  const std::vector<Row> rows{
      {"inside the block", "direction: right\ns: {\n  a\n  b\n  c\n  a -> b -> c\n}"},
      {"at the top level", "direction: right\ns: {a; b; c}\ns.a -> s.b -> s.c"},
      {"in an outer block", "direction: right\no: {\n  s: {a; b; c}\n  s.a -> s.b -> s.c\n}"},
      {"to a nested node, taken to the container holding it", "direction: right\ns: {a; b; t: {c}}\ns.a -> s.b -> s.t.c"},
  };
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled(row.source);
    const LayoutResult r = layout(graph, options(1));
    std::vector<double> xs;
    for (const std::string_view leaf : {"a", "b", "c"}) {
      for (const GraphNode& n : graph.nodes) {
        if (n.label == leaf) xs.push_back(box_of(r, n.index).x);
      }
    }
    ASSERT_EQ(xs.size(), 3u) << row.name;
    EXPECT_LT(xs[0], xs[1]) << row.name << ": a before b along the flow";
    EXPECT_LT(xs[1], xs[2]) << row.name << ": b before c along the flow";
  }
}

TEST(DiagramLayout, LoopsReadAlongTheFlowAndALoopToItselfStandsBeside) {
  // Start on top, the loop's end below it, the edge back drawn from its source to its target.
  for (const std::uint8_t direction : {0, 1, 2, 3}) {
    const DiagramGraph graph = compiled("a: Start\nb: Check\nc: Retry\nd: Done\na -> b\nb -> c\nc -> a\nc -> d");
    const LayoutResult r = layout(graph, options(direction));
    const auto main = [&](std::size_t node) {
      const PositionedNode& b = box_of(r, node);
      const double along = direction == 0 || direction == 3 ? b.y + b.height / 2 : b.x + b.width / 2;
      return direction >= 2 ? -along : along;
    };
    EXPECT_LT(main(0), main(1)) << int(direction);
    EXPECT_LT(main(1), main(2)) << int(direction);
    EXPECT_LT(main(2), main(3)) << int(direction);
    const RoutedEdge& back = r.edges[2];
    ASSERT_GE(back.points.size(), 2u);
    EXPECT_TRUE(on_border(back.points.front(), box_of(r, 2))) << "from its source, " << int(direction);
    EXPECT_TRUE(on_border(back.points.back(), box_of(r, 0))) << "to its target, " << int(direction);
  }
  // A node's loops take the two sides beside the flow in turn. In a vertical flow the third stands
  // on the first side beside the first, each in its half of the side, so that no label stands
  // inside another's loop; across the flow it stands out on the first side past the first loop and
  // its label, which lies between the two.
  for (const std::uint8_t direction : {0, 1}) {
    const DiagramGraph graph = compiled("a -> b\nb -> b: again\nb -> b\nb -> b\nb -> c");
    const LayoutResult r = layout(graph, options(direction));
    const PositionedNode& b = box_of(r, 1);
    const bool vertical = direction == 0;
    std::vector<double> out;  // how far each loop stands out of its side, and which way
    for (const std::size_t e : {1u, 2u, 3u}) {
      const auto& loop = r.edges[e].points;
      ASSERT_EQ(loop.size(), 4u);
      EXPECT_TRUE(on_border(loop.front(), b) && on_border(loop.back(), b));
      const double far = vertical ? b.x + b.width : b.y + b.height;
      const double near = vertical ? b.x : b.y;
      const double at = vertical ? loop[1].x : loop[1].y;
      out.push_back(at >= far ? at - far : at - near);
    }
    EXPECT_GT(out[0], 0) << int(direction);
    EXPECT_LT(out[1], 0) << int(direction);
    ASSERT_TRUE(r.edges[1].label_position);
    const double label_across = vertical ? label_width("again") : label_height("again");
    const double label_at = vertical ? r.edges[1].label_position->x - (b.x + b.width) : r.edges[1].label_position->y - (b.y + b.height);
    EXPECT_GT(label_at - label_across / 2, out[0]) << int(direction);
    if (vertical) {
      EXPECT_GT(out[2], 0);
      // The first loop in the upper half, the third in the lower, neither round the other.
      const auto& first = r.edges[1].points;
      const auto& third = r.edges[3].points;
      EXPECT_LE(std::max(first.front().y, first.back().y), b.y + b.height / 2);
      EXPECT_GE(std::min(third.front().y, third.back().y), b.y + b.height / 2);
      EXPECT_LT(r.edges[1].label_position->y, b.y + b.height / 2);
    } else {
      EXPECT_GT(out[2], label_at + label_across / 2) << int(direction);
    }
  }
}

// A node's loop to itself stands on a side beside the flow that no other route of the node ends
// on: an edge back passing the boxes beside them leaves by the far side, and the loop goes to the
// near one rather than round the edge's end with its label across the edge's way; without the
// edge back, or with routes ending on both sides, the loop keeps the far side.
TEST(DiagramLayout, ALoopStandsOnASideNoOtherRouteOfItsNodeEndsOn) {
  struct Row {
    std::string_view name;
    std::string_view source;
    bool far;  // the loop on the far side (right, or bottom)
  };
  const std::vector<Row> rows{
      {"an edge back past a box, by the far side", "a -> b\nb -> b: again\nb -> c\nc -> d\nd -> b: refund", false},
      {"an edge back from it", "a -> b\nb -> b: again\nb -> c\nc -> d\nb -> a: refund", true},
      {"no edge back", "a -> b\nb -> b: again\nb -> c\nc -> d", true},
  };
  for (const std::uint8_t direction : {0, 1}) {
    const bool vertical = direction == 0;
    for (const Row& row : rows) {
      const DiagramGraph graph = compiled(row.source);
      const LayoutResult r = layout(graph, options(direction));
      const PositionedNode& b = box_of(r, 1);
      const double far = vertical ? b.x + b.width : b.y + b.height;
      const double near = vertical ? b.x : b.y;
      std::vector<bool> sides[2];  // of the loop's ends, and of the other routes' ends on b's sides beside the flow
      for (const RoutedEdge& routed : r.edges) {
        const GraphEdge& e = graph.edges[routed.edge];
        ASSERT_GE(routed.points.size(), 2u) << row.name;
        for (const auto& [node, end] : {std::pair{e.from, routed.points.front()}, std::pair{e.to, routed.points.back()}}) {
          const double at = vertical ? end.x : end.y;
          if (node != 1 || (std::abs(at - far) > 0.5 && std::abs(at - near) > 0.5)) continue;
          sides[e.from == e.to ? 0 : 1].push_back(std::abs(at - far) <= 0.5);
        }
      }
      EXPECT_EQ(sides[0], std::vector<bool>(2, row.far)) << row.name << ", direction " << int(direction);
      if (!row.far) {
        for (const bool on_far : sides[1]) EXPECT_TRUE(on_far) << row.name << ", direction " << int(direction);
      }
    }
  }
}

// How far a box is from a route: 0 where the route meets it.
double gap_to(const PositionedNode& b, const std::vector<Point>& points) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 1; k < points.size(); ++k) {
    const Point& a = points[k - 1];
    const Point& c = points[k];
    // The routes here run along the axes: the gap between the segment's bounds and the box.
    const double dx = std::max({b.x - std::max(a.x, c.x), 0.0, std::min(a.x, c.x) - (b.x + b.width)});
    const double dy = std::max({b.y - std::max(a.y, c.y), 0.0, std::min(a.y, c.y) - (b.y + b.height)});
    best = std::min(best, std::hypot(dx, dy));
  }
  return best;
}

// The diagrams where a label landed on a neighbour's edge, or a route ran along a box: as the
// canvas lays them out (a flat diagram by the dagre-style provider, one with containers by the
// layered one), every label is within 12 of its own route and nearer it than any other, and no
// route comes within 6 of a node box it does not join over more than 15 units.
TEST(DiagramLayout, EachLabelHasARankOfItsOwnBesideItsOwnEdge) {
  struct Row {
    std::string_view name;
    std::string source;
    bool containers = false;
  };
  std::string fabric = "spines: Spines {\n  s1: spine-1\n  s2: spine-2\n}\nleaves: Leaves {\n  l1\n  l2\n  l3\n  l4\n}\n";
  for (const char* s : {"s1", "s2"}) {
    for (const char* l : {"l1", "l2", "l3", "l4"}) fabric += std::string("spines.") + s + " <-> leaves." + l + "\n";
  }
  const std::vector<Row> rows{
      {"states of a connection",
       "CLOSED -> LISTEN: passive open\nLISTEN -> SYN_RCVD: recv SYN / send SYN,ACK\nSYN_RCVD -> ESTABLISHED: recv ACK\n"
       "ESTABLISHED -> FIN_WAIT_1: close / send FIN\nFIN_WAIT_1 -> FIN_WAIT_2: recv ACK\n"
       "FIN_WAIT_2 -> TW: recv FIN / send ACK\nTW -> CLOSED: 2 MSL timeout\n"},
      {"a dashed data edge beside a plain one",
       "direction: right\ncasing -> pack\npack -> cells\ncells -> bms\nbms -> ctrl: SoC data {style.stroke-dash: 3}\ncasing -> ctrl\n"},
      {"floors going up",
       "direction: up\nground -> f1: stairs\nf1 -> f2: stairs\nf2 -> f3: stairs\nground -> f3: lift B (badge)\n"},
      {"three parallel requests", "client -> api: GET\nclient -> api: POST\nclient -> api: DELETE\napi -> db\n"},
      {"likes and dislikes", "alice -> bob: likes\nbob -> alice: dislikes\nbob -> carol: likes\ncarol -> alice: dislikes\n"},
      {"two labelled loops", "q -> w: next job\nw -> w: retry\nw -> w: heartbeat\n"},
      {"a wrapped label over a neighbour's bend",
       "orders -> bus: publishes the order-created event once payment authorisation has cleared!\norders -> audit\n"
       "audit -> archive\nbus -> archive\norders -> cache\n"},
      {"a token request far from its edge",
       "direction: right\napp -> auth: open browser with code_challenge\nauth -> cb: redirect with code\ncb -> app: code\n"
       "app -> token: POST /token + code_verifier\ntoken -> app: access + refresh token\n"},
      {"a spine-leaf fabric", fabric, true},
      {"one unlabelled edge", "a -> b\n"},
  };
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled(row.source);
    const LayoutResult r = row.containers ? layout_sugiyama(graph, options()) : layout_dagre(graph, options());
    ASSERT_EQ(r.edges.size(), graph.edges.size()) << row.name;
    for (const RoutedEdge& routed : r.edges) {
      const GraphEdge& e = graph.edges[routed.edge];
      ASSERT_GE(routed.points.size(), 2u) << row.name;
      if (e.label) {
        ASSERT_TRUE(routed.label_position) << row.name << ": " << *e.label;
        const auto [w, h] = label_size(e);
        const PositionedNode label{routed.label_position->x - w / 2, routed.label_position->y - h / 2, 0, w, h};
        const double own = gap_to(label, routed.points);
        EXPECT_LE(own, 12) << row.name << ": " << *e.label;
        for (const RoutedEdge& other : r.edges) {
          if (&other != &routed) EXPECT_GT(gap_to(label, other.points), own) << row.name << ": " << *e.label;
        }
      }
      for (const PositionedNode& b : r.nodes) {
        if (b.node == e.from || b.node == e.to) continue;
        const PositionedNode near{b.x - 6, b.y - 6, b.node, b.width + 12, b.height + 12};
        for (std::size_t k = 1; k < routed.points.size(); ++k) {
          const Point& p = routed.points[k - 1];
          const Point& q = routed.points[k];
          const double along = std::max(0.0, std::min(std::max(p.x, q.x), near.x + near.width) - std::max(std::min(p.x, q.x), near.x)) +
                               std::max(0.0, std::min(std::max(p.y, q.y), near.y + near.height) - std::max(std::min(p.y, q.y), near.y));
          const bool meets = gap_to(near, {p, q}) <= 0;
          EXPECT_FALSE(meets && along > 15) << row.name << ": edge " << routed.edge << " along node " << b.node;
        }
      }
    }
  }
}

TEST(DiagramLayout, EdgeLabelsStandClearOfBoxesAndOfEachOther) {
  const auto rect_meets = [](const Point& at, double width, const PositionedNode& b) {
    return at.x + width / 2 > b.x && at.x - width / 2 < b.x + b.width && at.y + kLabelHeight / 2 > b.y &&
           at.y - kLabelHeight / 2 < b.y + b.height;
  };
  struct Row {
    std::string_view name;
    std::string_view source;
  };
  const std::vector<Row> rows{
      {"a short edge between wide boxes", "a: A rather wide box to leave\nb: Another rather wide box\na -> b: approved"},
      {"labels of parallel edges", "a -> b: first\na -> b: second\na -> b: third"},
      {"a fan of labelled edges", "a -> b: one\na -> c: two\na -> d: three\na -> e: four"},
      {"a label on a loop back", "a -> b -> c\nc -> a: again\nc -> d"},
      {"a label beside an edge at the drawing's side", "a: Login form\nb: Check password\nc: Locked out?\nc.shape: diamond\n"
                                                      "d: Home\na -> b\nb -> c: wrong\nc -> a: no\nc -> d: yes\nb -> d: right"},
  };
  for (const auto provider : {&layout, &layout_dagre}) {
    for (const std::uint8_t direction : {0, 1}) {
      for (const Row& row : rows) {
        const DiagramGraph graph = compiled(row.source);
        const LayoutResult r = provider(graph, options(direction));
        std::vector<std::pair<Point, double>> labels;
        for (const RoutedEdge& routed : r.edges) {
          const auto& label = graph.edges[routed.edge].label;
          if (!label) continue;
          ASSERT_TRUE(routed.label_position) << row.name;
          const double width = label_width(*label);
          for (const PositionedNode& b : r.nodes) {
            EXPECT_FALSE(rect_meets(*routed.label_position, width, b)) << row.name << ": " << *label << " on node " << b.node;
          }
          for (const auto& [at, w] : labels) {
            const PositionedNode other{at.x - w / 2, at.y - kLabelHeight / 2, 0, w, kLabelHeight};
            EXPECT_FALSE(rect_meets(*routed.label_position, width, other)) << row.name << ": " << *label << " on another label";
          }
          labels.emplace_back(*routed.label_position, width);
          // Inside the drawing's view box.
          EXPECT_GE(routed.label_position->x - width / 2, r.view_x) << row.name << ": " << *label;
          EXPECT_LE(routed.label_position->x + width / 2, r.view_x + r.width) << row.name << ": " << *label;
          EXPECT_GE(routed.label_position->y - kLabelHeight / 2, r.view_y) << row.name << ": " << *label;
          EXPECT_LE(routed.label_position->y + kLabelHeight / 2, r.view_y + r.height) << row.name << ": " << *label;
        }
      }
    }
  }
}

TEST(DiagramLayout, TheRunPlacesContainersAndFinishesTheDrawing) {
  EXPECT_EQ(layout(DiagramGraph{}, options()), LayoutResult{});
  const LayoutResult one = layout(graph_of({{61, 36}}, {}), options());
  EXPECT_EQ(one.nodes, (std::vector<PositionedNode>{{40, 40, 0, 61, 36}}));
  EXPECT_EQ(std::vector<double>({one.view_x, one.view_y, one.width, one.height}), (std::vector<double>{0, 0, 141, 116}));
  const LayoutResult snapped = layout(graph_of({{61, 36}}, {}), options(0, 8));
  EXPECT_EQ(snapped.nodes, (std::vector<PositionedNode>{{40, 40, 0, 64, 40}}));

  // An empty container is a 100 × 60 box; one node inside one is at (20, 50) in a 100 × 106 box.
  DiagramGraph empty = graph_of({{60, 36}}, {});
  empty.containers.push_back(record(0, {}));
  const LayoutResult hollow = layout(empty, options());
  EXPECT_TRUE(hollow.nodes.empty());
  ASSERT_EQ(hollow.containers.size(), 1u);
  EXPECT_EQ(hollow.containers[0].width, 100);
  EXPECT_EQ(hollow.containers[0].height, 60);
  DiagramGraph holding = graph_of({{60, 36}, {60, 36}}, {});
  holding.nodes[1].parent = 0;
  holding.containers.push_back(record(0, {1}, {}, "box"));
  const LayoutResult held = layout(holding, options());
  ASSERT_EQ(held.containers.size(), 1u);
  EXPECT_EQ(held.containers[0].width, 100);
  EXPECT_EQ(held.containers[0].height, 106);
  EXPECT_EQ(held.containers[0].label, "box");
  EXPECT_EQ(box_of(held, 1).x, held.containers[0].x + 20);
  EXPECT_EQ(box_of(held, 1).y, held.containers[0].y + 50);

  // Edges from inside a container lift to it, twice counting once; an inside edge is left out.
  DiagramGraph lifted = graph_of({{60, 36}, {60, 36}, {60, 36}, {60, 36}}, {{1, 3}, {1, 3}, {1, 2}});
  lifted.nodes[1].parent = 0;
  lifted.nodes[2].parent = 0;
  lifted.containers.push_back(record(0, {1, 2}, {2}));
  const LayoutResult up = layout(lifted, options());
  EXPECT_GT(box_of(up, 3).y, up.containers[0].y + up.containers[0].height) << "B is a layer below A";
  EXPECT_EQ(up.edges.size(), 3u);

  // `near` naming no label leaves the node; a node listed by a container and top-level twice.
  DiagramGraph near = graph_of({{60, 36}, {60, 36}}, {});
  near.nodes[0].near = "nobody";
  near.nodes[1].near = "a";
  const LayoutResult beside = layout(near, options());
  EXPECT_EQ(box_of(beside, 0).x, 40);
  EXPECT_EQ(box_of(beside, 1).x, 40 + 60 + 30) << "20 beside it, then spread to the gap of 30";
  EXPECT_EQ(box_of(beside, 1).y, box_of(beside, 0).y);
  // `near` naming a container: beside the container's drawn box, not where its first child or
  // another block stands.
  const DiagramGraph by_block = compiled("west: {a -> b}\neast: {c -> d -> e}\nwest -> east\nnote: n {near: east}");
  const LayoutResult block_beside = layout(by_block, options());
  const PositionedContainer* east = nullptr;
  for (const auto& c : block_beside.containers) east = c.label == "east" ? &c : east;
  ASSERT_NE(east, nullptr);
  std::size_t note = 0;
  for (const auto& n : by_block.nodes) note = n.label == "n" ? n.index : note;
  EXPECT_GE(box_of(block_beside, note).x, east->x + east->width) << "to the right of the block";
  EXPECT_EQ(box_of(block_beside, note).y, east->y);
  DiagramGraph twice = graph_of({{60, 36}, {60, 36}}, {});
  twice.containers.push_back(record(0, {1}));
  std::size_t boxes_of_one = 0;
  for (const auto& b : layout(twice, options()).nodes) boxes_of_one += b.node == 1 ? 1 : 0;
  EXPECT_EQ(boxes_of_one, 2u);

  // Directions: down, right, left, up.
  const DiagramGraph pair = graph_of({{60, 36}, {60, 36}}, {{0, 1}});
  const LayoutResult right = layout(pair, options(1));
  EXPECT_GT(box_of(right, 1).x, box_of(right, 0).x);
  const LayoutResult left = layout(pair, options(2));
  EXPECT_LT(box_of(left, 1).x, box_of(left, 0).x);
  const LayoutResult upward = layout(pair, options(3));
  EXPECT_LT(box_of(upward, 1).y, box_of(upward, 0).y);

  const std::vector<PositionedNode> rows{{0, 40, 0, 60, 36}, {100, 52, 1, 60, 36}, {200, 58, 2, 60, 36}, {0, 200, 3, 60, 36}};
  EXPECT_EQ(top_level_layer_groups(rows, {true, true, true, true}, false, 20),
            (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {3}}));
}

// A long edge goes around the nodes between its ends, in every direction, inside a container too.
// Around the nodes between, and around the containers that hold neither end (a route that leaves
// or enters a container crosses its side; one that only passes by does not).
TEST(DiagramLayout, LongEdgesGoAroundTheNodesBetween) {
  for (const std::uint8_t direction : {0, 1, 2, 3}) {
    for (std::string_view source : {
             "a -> b\nb -> c\nc -> d\na -> d",
             "g: {\n  a -> b\n  b -> c\n  a -> c\n}\nx -> g.c",
             // Edges to containers, and from a node beside a container to one past it.
             "a: Agent\ns: Store {\n  x: Shelf\n}\nt: Till {\n  y: Drawer\n}\no: Office {\n  s: Safe {\n    z: Cash\n  }\n"
             "  p: Porter\n}\na -> s\ns -> t\na -> o.s\no.p -> o.s\n",
             "a -> b\nb -> c\nm: Middle {\n  k\n}\na -> m.k\nb -> m\nm -> c\na -> c\n",
         }) {
      const DiagramGraph graph =
          orvex_diagrams_ir::compile_with_max_width(orvex_diagrams_parser::parser::parse(source).file, {}, true, 200).value();
      const LayoutResult r = layout(graph, options(direction));
      std::vector<PositionedNode> obstacles = r.nodes;
      for (const PositionedContainer& c : r.containers) obstacles.push_back({c.x, c.y, c.node, c.width, c.height});
      const auto box = [&](std::size_t node) {
        PositionedNode found{};
        for (const PositionedNode& b : obstacles) {
          if (b.node == node) found = b;
        }
        return found;
      };
      for (const RoutedEdge& routed : r.edges) {
        const GraphEdge& e = graph.edges[routed.edge];
        for (const PositionedNode& b : obstacles) {
          if (b.node == e.from || b.node == e.to || encloses(b, box(e.from)) || encloses(b, box(e.to))) continue;
          for (std::size_t k = 1; k < routed.points.size(); ++k) {
            const Point& p = routed.points[k - 1];
            const Point& q = routed.points[k];
            // Routes are orthogonal: a segment enters a box when its span meets the box's inside.
            const bool meets = std::max(p.x, q.x) > b.x + 1 && std::min(p.x, q.x) < b.x + b.width - 1 &&
                               std::max(p.y, q.y) > b.y + 1 && std::min(p.y, q.y) < b.y + b.height - 1;
            EXPECT_FALSE(meets) << source << " direction " << int(direction) << ": edge " << routed.edge << " through box "
                                << b.node;
          }
        }
      }
    }
  }
}

// A diagram source of random shapes, chains, containers (some sequence diagrams) and labels.
std::string generated(std::mt19937& random) {
  std::uniform_int_distribution<int> count(1, 60);
  std::uniform_int_distribution<int> pick(0, 99);
  const int nodes = count(random);
  std::string source;
  int open = 0;
  for (int i = 0; i < nodes; ++i) {
    const int roll = pick(random);
    const std::string name = "n" + std::to_string(i);
    if (roll < 10 && open < 3) {
      source += name + (roll < 3 ? ": {\nshape: sequence_diagram\n" : ": Group {\n");
      ++open;
    } else if (roll < 18 && open > 0) {
      source += "}\n";
      --open;
    } else if (roll < 60) {
      const std::string other = "n" + std::to_string(pick(random) % nodes);
      source += name + " -> " + other + (roll < 35 ? ": a label\n" : "\n");
      if (roll < 25) source += name + " -> " + other + "\n";
    } else {
      source += name + ": " + std::string(static_cast<std::size_t>(pick(random) % 40), 'w') + "\n";
    }
  }
  source.append(static_cast<std::size_t>(open), '}');
  return source;
}

TEST(DiagramLayout, EveryGeneratedDiagramGetsAFiniteRepeatableLayoutThatKeepsItsRules) {
  std::mt19937 random(20270102);
  for (int round = 0; round < 300; ++round) {
    const std::string source = generated(random);
    const auto parsed = orvex_diagrams_parser::parser::parse(source);
    const DiagramGraph graph = orvex_diagrams_ir::compile_with_max_width(parsed.file, {}, true, 200).value();
    const LayoutOptions opts = options(static_cast<std::uint8_t>(round % 4), round % 2 == 0 ? std::optional(8.0) : std::nullopt);
    const LayoutResult result = layout(graph, opts);
    ASSERT_EQ(result, layout(graph, opts)) << source;
    ASSERT_EQ(result.edges.size(), graph.edges.size()) << source;
    for (std::size_t i = 0; i < result.edges.size(); ++i) {
      EXPECT_EQ(result.edges[i].edge, graph.edges[i].index);
      const std::size_t n = result.edges[i].points.size();
      EXPECT_TRUE(n >= 1) << source;
      for (const Point& p : result.edges[i].points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << source;
      // Routes stay orthogonal, also where they were drawn again around a box.
      for (std::size_t k = 1; k < n; ++k) {
        const Point& a = result.edges[i].points[k - 1];
        const Point& b = result.edges[i].points[k];
        EXPECT_TRUE(std::abs(a.x - b.x) < 1 || std::abs(a.y - b.y) < 1) << source;
      }
    }
    for (const PositionedNode& b : result.nodes) {
      EXPECT_TRUE(std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height)) << source;
    }
    for (const double v : {result.view_x, result.view_y, result.width, result.height}) EXPECT_TRUE(std::isfinite(v));
    // Top-level boxes of one layer do not overlap along the cross axis.
    std::vector<bool> listed(graph.nodes.size(), false);
    for (const ContainerInfo& info : graph.containers) {
      for (std::size_t child : info.children) listed[child] = true;
    }
    const bool horizontal = opts.direction == 1 || opts.direction == 2;
    std::map<double, std::vector<std::pair<double, double>>> rows;
    for (const PositionedNode& b : result.nodes) {
      if (!listed[b.node]) rows[horizontal ? b.x : b.y].emplace_back(horizontal ? b.y : b.x, horizontal ? b.height : b.width);
    }
    for (auto& [at, spans] : rows) {
      std::sort(spans.begin(), spans.end());
      for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_GE(spans[i].first, spans[i - 1].first + spans[i - 1].second - 1e-6)
            << "direction " << int(opts.direction) << ", at " << at << ": " << source;
      }
    }
    // Every container box holds the boxes of the plain nodes it lists, with its margins.
    for (const PositionedContainer& c : result.containers) {
      for (const ContainerInfo& info : graph.containers) {
        if (info.node != c.node) continue;
        for (std::size_t child : info.children) {
          for (const PositionedNode& b : result.nodes) {
            if (b.node != child) continue;
            EXPECT_GE(b.x, c.x + 20 - 1e-6) << source;
            EXPECT_GE(b.y, c.y + 40 - 1e-6) << source;
            EXPECT_LE(b.x + b.width, c.x + c.width - 20 + 1e-6) << source;
            EXPECT_LE(b.y + b.height, c.y + c.height - 20 + 1e-6) << source;
          }
        }
        break;
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// Documents of 64 KiB shaped to make each step work hardest: each compiles and lays out, with
// finite numbers and a route for every edge.
TEST(DiagramLayout, HostileDocumentsCompileAndLayOutWithFiniteNumbers) {
  constexpr std::size_t kBytes = 64 * 1024;
  const auto fill = [&](const auto& line) {
    std::string source;
    for (std::size_t i = 0; source.size() < kBytes; ++i) source += line(i);
    return source;
  };
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"a chain", fill([](std::size_t i) { return "n" + std::to_string(i) + " -> n" + std::to_string(i + 1) + "\n"; })},
      {"edges across layers", fill([](std::size_t i) {
         return "r" + std::to_string(i % 40) + " -> r" + std::to_string((i * 7 + 13) % 40) + " -> s" + std::to_string(i % 300) + "\n";
       })},
      {"unconnected shapes", fill([](std::size_t i) { return "s" + std::to_string(i) + "\n"; })},
      {"two hubs", fill([](std::size_t i) { return "h" + std::to_string(i % 2) + " -> m" + std::to_string(i / 2) + "\n"; })},
      {"parallel edges", fill([](std::size_t) { return std::string("a -> b\n"); })},
      {"deep containers", [] {
         std::string source;
         for (int i = 0; i < 64; ++i) source += "c" + std::to_string(i) + ": {\n";
         source += "x -> y\n";
         for (int i = 0; i < 64; ++i) source += "}\n";
         return source;
       }()},
      {"a long sequence", "s: {\nshape: sequence_diagram\n" + fill([](std::size_t i) {
         return "a" + std::to_string(i % 5) + " -> a" + std::to_string((i + 1) % 5) + ": message " + std::to_string(i) + "\n";
       }) + "}\n"},
      {"a long label", "a: " + std::string(60'000, 'w') + " " + std::string(100, 'x') + "\nb -> a\n"},
  };
  for (const auto& [name, source] : documents) {
    const auto parsed = orvex_diagrams_parser::parser::parse(source);
    const DiagramGraph graph = orvex_diagrams_ir::compile_with_max_width(parsed.file, {}, true, 200).value();
    const LayoutResult result = layout(graph, options(0, 8.0));
    EXPECT_EQ(result.edges.size(), graph.edges.size()) << name;
    bool finite = std::isfinite(result.width) && std::isfinite(result.height);
    for (const PositionedNode& b : result.nodes) finite = finite && std::isfinite(b.x) && std::isfinite(b.y);
    for (const RoutedEdge& e : result.edges) {
      for (const Point& p : e.points) finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
    }
    EXPECT_TRUE(finite) << name;
  }
}

// The longest stretch two routes run on one line (within 2 units, axis-aligned), and a note of the
// pair.
std::pair<double, std::string> longest_shared_run(const DiagramGraph& graph, const LayoutResult& r) {
  double longest = 0;
  std::string which;
  for (std::size_t i = 0; i < r.edges.size(); ++i) {
    for (std::size_t j = i + 1; j < r.edges.size(); ++j) {
      const auto& a = r.edges[i].points;
      const auto& b = r.edges[j].points;
      for (std::size_t p = 1; p < a.size(); ++p) {
        for (std::size_t q = 1; q < b.size(); ++q) {
          const bool a_up = std::abs(a[p].x - a[p - 1].x) < 0.5, b_up = std::abs(b[q].x - b[q - 1].x) < 0.5;
          const bool a_level = std::abs(a[p].y - a[p - 1].y) < 0.5, b_level = std::abs(b[q].y - b[q - 1].y) < 0.5;
          double overlap = 0;
          if (a_up && b_up && !a_level && !b_level && std::abs(a[p].x - b[q].x) < 2) {
            overlap = std::min(std::max(a[p].y, a[p - 1].y), std::max(b[q].y, b[q - 1].y)) -
                      std::max(std::min(a[p].y, a[p - 1].y), std::min(b[q].y, b[q - 1].y));
          } else if (a_level && b_level && !a_up && !b_up && std::abs(a[p].y - b[q].y) < 2) {
            overlap = std::min(std::max(a[p].x, a[p - 1].x), std::max(b[q].x, b[q - 1].x)) -
                      std::max(std::min(a[p].x, a[p - 1].x), std::min(b[q].x, b[q - 1].x));
          }
          if (overlap > longest) {
            longest = overlap;
            const GraphEdge& ea = graph.edges[r.edges[i].edge];
            const GraphEdge& eb = graph.edges[r.edges[j].edge];
            which = graph.nodes[ea.from].label + "->" + graph.nodes[ea.to].label + " and " + graph.nodes[eb.from].label + "->" +
                    graph.nodes[eb.to].label;
          }
        }
      }
    }
  }
  return {longest, which};
}

// The node boxes a route runs through, other than its ends'.
std::vector<std::size_t> boxes_crossed(const LayoutResult& r, const RoutedEdge& routed, const GraphEdge& e) {
  std::vector<std::size_t> crossed;
  for (const PositionedNode& b : r.nodes) {
    if (b.node == e.from || b.node == e.to) continue;
    for (std::size_t k = 1; k < routed.points.size(); ++k) {
      const Point& p = routed.points[k - 1];
      const Point& q = routed.points[k];
      // Axis-aligned segments: inside the box shrunk by 1.
      const double lo_x = std::min(p.x, q.x), hi_x = std::max(p.x, q.x), lo_y = std::min(p.y, q.y), hi_y = std::max(p.y, q.y);
      if (hi_x > b.x + 1 && lo_x < b.x + b.width - 1 && hi_y > b.y + 1 && lo_y < b.y + b.height - 1) {
        crossed.push_back(b.node);
        break;
      }
    }
  }
  return crossed;
}

// Every edge on a track of its own: no two routes share a line for more than 15 units, and none
// runs through a node it does not join, through either provider and in both flows.
TEST(DiagramLayout, EveryEdgeRunsOnATrackOfItsOwn) {
  struct Row {
    std::string_view name;
    std::string_view source;
  };
  const std::vector<Row> rows{
      {"one straight edge", "a -> b"},
      {"fan-out", "a -> b\na -> c\na -> d"},
      {"fan-in from one layer", "a -> d\nb -> d\nc -> d"},
      {"fan-in from several stages", "a -> b -> c -> d\na -> log\nb -> log\nc -> log\nd -> log"},
      {"stages sharing their stores",
       "gw -> auth\ngw -> users\ngw -> billing\nauth -> redis\nauth -> pg\nusers -> pg\nbilling -> pg\npg -> cdc\ncdc -> kafka\n"
       "billing -> sqs\nsqs -> worker\nworker -> pg"},
      {"parallel edges", "client -> api: GET\nclient -> api: POST\nclient -> api: DELETE /items/42"},
      {"an edge and one back", "shop -> stock: order\nshop <- stock"},
      {"a chain and an edge past it", "a -> b -> c -> d\na -> d"},
      {"loops to themselves", "a -> b\nb -> b: again\nb -> b\nb -> c"},
  };
  for (const auto provider : {&layout, &layout_dagre}) {
    for (const std::uint8_t direction : {0, 1}) {
      for (const Row& row : rows) {
        const DiagramGraph graph = compiled(row.source);
        const LayoutResult r = provider(graph, options(direction));
        const auto [longest, which] = longest_shared_run(graph, r);
        EXPECT_LE(longest, 15) << row.name << ", direction " << int(direction) << ", provider "
                               << (provider == &layout ? "layered" : "dagre") << ": " << which;
        for (const RoutedEdge& routed : r.edges) {
          const GraphEdge& e = graph.edges[routed.edge];
          EXPECT_EQ(boxes_crossed(r, routed, e), std::vector<std::size_t>{}) << row.name << ": " << graph.nodes[e.from].label
                                                                            << " -> " << graph.nodes[e.to].label;
        }
      }
    }
  }
  // An edge from a node to the container holding it leaves by a way no other node is in.
  for (const std::uint8_t direction : {0, 1}) {
    const DiagramGraph graph = compiled("team: {\n  lead -> dev -> qa\n}\nteam.qa -> team\nteam -> team.lead");
    const LayoutResult r = layout(graph, options(direction));
    for (const RoutedEdge& routed : r.edges) {
      const GraphEdge& e = graph.edges[routed.edge];
      EXPECT_EQ(boxes_crossed(r, routed, e), std::vector<std::size_t>{})
          << graph.nodes[e.from].label << " -> " << graph.nodes[e.to].label << ", direction " << int(direction);
    }
  }
}

// Where two routes cross, each through the other's inside, and how far each crossing lies from the
// nearest end or bend of either.
std::vector<std::pair<Point, double>> crossings_between(const std::vector<Point>& p, const std::vector<Point>& q) {
  const auto side = [](Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
  std::vector<std::pair<Point, double>> out;
  for (std::size_t a = 1; a < p.size(); ++a) {
    for (std::size_t b = 1; b < q.size(); ++b) {
      const double d1 = side(q[b - 1], q[b], p[a - 1]), d2 = side(q[b - 1], q[b], p[a]);
      const double d3 = side(p[a - 1], p[a], q[b - 1]), d4 = side(p[a - 1], p[a], q[b]);
      if (!(((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))) continue;
      const double t = d1 / (d1 - d2);
      const Point x{p[a - 1].x + (p[a].x - p[a - 1].x) * t, p[a - 1].y + (p[a].y - p[a - 1].y) * t};
      double nearest = std::numeric_limits<double>::infinity();
      for (const auto* line : {&p, &q}) {
        for (const Point& corner : *line) nearest = std::min(nearest, std::hypot(corner.x - x.x, corner.y - x.y));
      }
      out.emplace_back(x, nearest);
    }
  }
  return out;
}

// Every crossing of two routes of `r` a track (12 px) or more from each end and bend of both.
void expect_crossings_clear_of_ends(const LayoutResult& r, std::string_view name) {
  for (std::size_t i = 0; i < r.edges.size(); ++i) {
    for (std::size_t j = i + 1; j < r.edges.size(); ++j) {
      for (const auto& [x, nearest] : crossings_between(r.edges[i].points, r.edges[j].points)) {
        EXPECT_GE(nearest, 12 - 1e-9) << name << ": routes " << i << " and " << j << " at (" << x.x << ", " << x.y << ")";
      }
    }
  }
}

// How far `p` lies from the segment from `a` to `b`.
double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y, length = dx * dx + dy * dy;
  const double t = length > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Whether a bend of `bends` (not an end) lies within a touch (4 px) of `line`.
bool bend_on(const std::vector<Point>& bends, const std::vector<Point>& line) {
  for (std::size_t q = 1; q + 1 < bends.size(); ++q) {
    for (std::size_t s = 1; s < line.size(); ++s) {
      if (distance_to_segment(bends[q], line[s - 1], line[s]) < 4) return true;
    }
  }
  return false;
}

// A route's bend 1 or 2 px from another route's line (a short jog where the parts of a route meet
// at an added node; two routes swapping sides with their corners a pixel apart): moved, so that no
// bend of either route lies within a touch of the other, each still square with its ends on their
// boxes' sides; the same jog clear of every other route stays as it is.
TEST(DiagramLayout, ARouteTouchingAnotherAtABendMovesOff) {
  const DiagramGraph graph = compiled("a -> b\nc -> d");
  const std::vector<Point> jogged{{20, 40}, {20, 100}, {30, 100}, {30, 200}};
  struct Row {
    std::string_view name;
    std::vector<PositionedNode> boxes;  // a, b, c, d
    std::vector<Point> first, second;    // a -> b, c -> d
    bool kept;
  };
  const auto level_pair = [&](std::string_view name, double across, bool kept) {
    return Row{name,
               {PositionedNode{0, 0, 0, 40, 40}, PositionedNode{0, 200, 1, 40, 40}, PositionedNode{-100, across - 20, 2, 40, 40},
                PositionedNode{100, across - 20, 3, 40, 40}},
               jogged,
               {{-60, across}, {100, across}},
               kept};
  };
  const std::vector<Row> rows{
      level_pair("a jog 2 px from the other's run", 98, false),
      level_pair("a jog 50 px from it", 150, true),
      {"routes swapping sides with their corners 1 px apart",
       {PositionedNode{0, 0, 0, 40, 40}, PositionedNode{180, 200, 1, 40, 40}, PositionedNode{-100, 81, 2, 40, 40},
        PositionedNode{2, 300, 3, 40, 40}},
       {{20, 40}, {20, 100}, {200, 100}, {200, 200}},
       {{-60, 101}, {22, 101}, {22, 300}},
       false},
  };
  for (const Row& row : rows) {
    LayoutResult r;
    r.nodes = row.boxes;
    r.edges = {RoutedEdge{std::nullopt, row.first, 0}, RoutedEdge{std::nullopt, row.second, 1}};
    clean_up_bends(graph, r);
    const std::vector<Point>& a = r.edges[0].points;
    const std::vector<Point>& c = r.edges[1].points;
    EXPECT_FALSE(bend_on(a, c) || bend_on(c, a)) << row.name;
    if (row.kept) EXPECT_EQ(a, row.first) << row.name;
    for (const auto& [line, was] : {std::pair{&a, &row.first}, std::pair{&c, &row.second}}) {
      ASSERT_GE(line->size(), 2u) << row.name;
      // Square, and each end on the side of its box it stood on.
      for (std::size_t k = 1; k < line->size(); ++k) EXPECT_TRUE((*line)[k - 1].x == (*line)[k].x || (*line)[k - 1].y == (*line)[k].y) << row.name;
      for (const bool first : {true, false}) {
        const Point& end = first ? line->front() : line->back();
        const Point& old = first ? was->front() : was->back();
        const bool on_top_or_bottom = (first ? (*was)[1] : (*was)[was->size() - 2]).x == old.x;
        EXPECT_DOUBLE_EQ(on_top_or_bottom ? end.y : end.x, on_top_or_bottom ? old.y : old.x) << row.name;
      }
    }
  }
}

// A bend where a slanted segment (the dagre-style provider's, from a node's side to the first bend)
// meets a straight one, 4 px or less from another route's shallow slant: moved along the straight
// segment, whose line and the route's ends stay, so that neither route's bends lie within a touch of
// the other; the same bend clear of the other slant stays, and a segment carrying its route's label
// still passes the label.
TEST(DiagramLayout, ABendOnAnotherRoutesSlantMovesAlongItsSegment) {
  struct Row {
    std::string_view name;
    std::string_view source;
    double other_from;  // where c -> d leaves c's left side
    bool kept;
  };
  const std::vector<Row> rows{
      {"a bend 3.6 px from the other's slant", "a -> b\nc -> d", 20, false},
      {"the same carrying its label", "a -> b: go\nc -> d", 20, false},
      {"a bend 12 px from it", "a -> b\nc -> d", -80, true},
  };
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled(row.source);
    const std::vector<Point> first{{40, 20}, {300, 60}, {300, 300}};
    const std::vector<Point> second{{800, row.other_from}, {250, 60}, {250, 300}};
    LayoutResult r;
    r.nodes = {PositionedNode{0, 0, 0, 40, 40}, PositionedNode{280, 300, 1, 40, 40}, PositionedNode{800, row.other_from - 20, 2, 40, 40},
               PositionedNode{230, 300, 3, 40, 40}};
    const Point label{300, 180};
    r.edges = {RoutedEdge{label, first, 0}, RoutedEdge{std::nullopt, second, 1}};
    clean_up_bends(graph, r);
    const std::vector<Point>& a = r.edges[0].points;
    const std::vector<Point>& c = r.edges[1].points;
    EXPECT_FALSE(bend_on(a, c) || bend_on(c, a)) << row.name;
    if (row.kept) {
      EXPECT_EQ(a, first) << row.name;
      EXPECT_EQ(c, second) << row.name;
    }
    for (const auto& [line, was] : {std::pair{&a, &first}, std::pair{&c, &second}}) {
      ASSERT_EQ(line->size(), 3u) << row.name;
      EXPECT_EQ(line->front(), was->front()) << row.name;
      EXPECT_EQ(line->back(), was->back()) << row.name;
      // The straight segment on its line.
      EXPECT_EQ((*line)[1].x, (*was)[1].x) << row.name;
    }
    EXPECT_LT(distance_to_segment(label, a[1], a[2]), 12) << row.name;
  }
}

// A route crossing another's straight segment nearer than 12 px to the bend at its end: a segment
// of one moves (across, or a bend before a slant along its segment, the dagre-style provider's
// shape) so that the two cross a track from every bend and end; the same crossing 30 px from the
// bend stays.
TEST(DiagramLayout, ACrossingNearABendMovesOffIt) {
  struct Row {
    std::string_view name;
    std::vector<Point> first;  // from a's right side down to b's top
    double level;              // where c -> d runs across the first route's straight segment
    bool kept;
  };
  const std::vector<Row> rows{
      {"10 px from a bend before a slant", {{40, 20}, {100, 50}, {100, 150}, {130, 200}}, 140, false},
      {"10 px from a square bend", {{40, 20}, {100, 20}, {100, 150}, {130, 150}, {130, 200}}, 140, false},
      {"30 px from the bend", {{40, 20}, {100, 50}, {100, 150}, {130, 200}}, 120, true},
  };
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled("a -> b\nc -> d");
    const std::vector<Point> second{{220, 40}, {220, row.level}, {60, row.level}, {60, 200}};
    LayoutResult r;
    r.nodes = {PositionedNode{0, 0, 0, 40, 40}, PositionedNode{110, 200, 1, 60, 40}, PositionedNode{200, 0, 2, 40, 40},
               PositionedNode{30, 200, 3, 60, 40}};
    r.edges = {RoutedEdge{std::nullopt, row.first, 0}, RoutedEdge{std::nullopt, second, 1}};
    clean_up_bends(graph, r);
    expect_crossings_clear_of_ends(r, row.name);
    if (row.kept) {
      EXPECT_EQ(r.edges[0].points, row.first) << row.name;
      EXPECT_EQ(r.edges[1].points, second) << row.name;
    }
    for (const auto& [line, was] : {std::pair{&r.edges[0].points, &row.first}, std::pair{&r.edges[1].points, &second}}) {
      ASSERT_EQ(line->size(), was->size()) << row.name;
      EXPECT_EQ(line->front(), was->front()) << row.name;
      EXPECT_EQ(line->back(), was->back()) << row.name;
    }
    EXPECT_EQ(crossings_between(r.edges[0].points, r.edges[1].points).size(), 1u) << row.name;
  }
}

// A route crossing another near a bend, where the other cannot move (a run of it carries its
// label; a box stands beside its upright run): the route moves a segment across so that the
// crossing lies a track from every bend — a level segment between two slants (the dagre-style
// provider's shape, from a node's side to the first bend and from the last bend to the target),
// the slants turning about their ends; or, where its last run crosses the other 10 px from the
// bend before it (moving that run across leaves the crossing where it is), the segment before the
// bend. The same routes crossing 30 px from the bend stay.
TEST(DiagramLayout, ARouteMovesOffACrossingNearABend) {
  struct Row {
    std::string_view name;
    std::string_view source;
    std::vector<PositionedNode> boxes;
    std::vector<Point> fixed;  // the labelled route, which stays
    Point label;
    std::vector<Point> moving;
    bool kept;
  };
  const auto slants = [](double level) { return std::vector<Point>{{40, 100}, {60, level}, {130, level}, {160, 145}}; };
  const auto turning = [](double turn) { return std::vector<Point>{{100, 40}, {100, turn}, {200, turn}, {200, 300}}; };
  const std::vector<PositionedNode> beside_slants{PositionedNode{0, 0, 0, 40, 40}, PositionedNode{160, 130, 1, 40, 24},
                                                  PositionedNode{0, 80, 2, 40, 40}, PositionedNode{44, 50, 3, 46, 20}};
  const std::vector<PositionedNode> beside_turn{PositionedNode{0, 130, 0, 40, 40}, PositionedNode{300, 130, 1, 40, 40},
                                                PositionedNode{80, 0, 2, 40, 40}, PositionedNode{180, 300, 3, 40, 40}};
  const std::vector<Point> down_and_across{{40, 20}, {100, 20}, {100, 150}, {160, 150}};
  const std::vector<Point> straight{{40, 150}, {300, 150}};
  const std::vector<Row> rows{
      {"between slants, 10 px from the bend", "a -> b: go\nc -> b\nd", beside_slants, down_and_across, {130, 150}, slants(140), false},
      {"between slants, 30 px from it", "a -> b: go\nc -> b\nd", beside_slants, down_and_across, {130, 150}, slants(120), true},
      {"the last run 10 px from the bend before it", "a -> b: go\nc -> d", beside_turn, straight, {170, 150}, turning(140), false},
      {"the last run 30 px from it", "a -> b: go\nc -> d", beside_turn, straight, {170, 150}, turning(120), true},
  };
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled(row.source);
    LayoutResult r;
    r.nodes = row.boxes;
    r.edges = {RoutedEdge{row.label, row.fixed, 0}, RoutedEdge{std::nullopt, row.moving, 1}};
    clean_up_bends(graph, r);
    expect_crossings_clear_of_ends(r, row.name);
    EXPECT_EQ(r.edges[0].points, row.fixed) << row.name;
    if (row.kept) {
      EXPECT_EQ(r.edges[1].points, row.moving) << row.name;
      continue;
    }
    // The same ends, every segment in its direction (level, upright or slanted), one crossing.
    const std::vector<Point>& moved = r.edges[1].points;
    ASSERT_EQ(moved.size(), row.moving.size()) << row.name;
    EXPECT_EQ(moved.front(), row.moving.front()) << row.name;
    EXPECT_EQ(moved.back(), row.moving.back()) << row.name;
    const auto kind = [](const Point& p, const Point& q) { return p.y == q.y ? 0 : p.x == q.x ? 1 : 2; };
    for (std::size_t k = 1; k < moved.size(); ++k) EXPECT_EQ(kind(moved[k - 1], moved[k]), kind(row.moving[k - 1], row.moving[k])) << row.name;
    EXPECT_EQ(crossings_between(r.edges[0].points, moved).size(), 1u) << row.name;
  }
}

// Two routes of different labels whose middle runs stand side by side half a track apart: the jog
// clean-up moves one of them across so that they stand a track apart; routes of one label, or
// without labels, keep their places.
TEST(DiagramLayout, RunsOfTwoLabelsHalfATrackApartArePartedByTheCleanUp) {
  struct Row {
    std::string_view name;
    std::string_view source;
    bool kept;
  };
  const std::vector<Row> rows{{"two labels", "a -> b: go\nc -> d: stop", false},
                              {"one label twice", "a -> b: go\nc -> d: go", true},
                              {"no labels", "a -> b\nc -> d", true}};
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled(row.source);
    const std::vector<Point> first{{40, 20}, {100, 20}, {100, 200}, {160, 200}};
    const std::vector<Point> second{{40, 50}, {94, 50}, {94, 230}, {160, 230}};
    LayoutResult r;
    r.nodes = {PositionedNode{0, 0, 0, 40, 40}, PositionedNode{160, 180, 1, 40, 40}, PositionedNode{0, 45, 2, 40, 20},
               PositionedNode{160, 220, 3, 40, 20}};
    r.edges = {RoutedEdge{Point{130, 200}, first, 0}, RoutedEdge{Point{130, 230}, second, 1}};
    clean_up_bends(graph, r);
    const std::vector<Point>& a = r.edges[0].points;
    const std::vector<Point>& c = r.edges[1].points;
    if (row.kept) {
      EXPECT_EQ(a, first) << row.name;
      EXPECT_EQ(c, second) << row.name;
      continue;
    }
    ASSERT_EQ(a.size(), 4u) << row.name;
    ASSERT_EQ(c.size(), 4u) << row.name;
    EXPECT_GE(std::abs(a[1].x - c[1].x), 12 - 1e-9) << row.name;
    EXPECT_TRUE(crossings_between(a, c).empty()) << row.name;
    for (const auto& [line, was] : {std::pair{&a, &first}, std::pair{&c, &second}}) {
      EXPECT_EQ(line->front(), was->front()) << row.name;
      EXPECT_EQ(line->back(), was->back()) << row.name;
      EXPECT_EQ((*line)[1].x, (*line)[2].x) << row.name;
    }
  }
}

// Two slants (the dagre-style provider's, from a node's side to the first bend) leaving one side of
// a box a fraction of a pixel apart, the steeper one above: they cross by their ends, and one end
// slides along the side to where they do not; in the order that does not cross, or from a diamond
// (whose outline an end slid along its box would leave), they stay.
TEST(DiagramLayout, SlantsLeavingOneSideInTheOrderThatCrossesArePartedAlongIt) {
  struct Row {
    std::string_view name;
    std::string_view source;
    double steeper_from;  // where the steeper route leaves a's right side; the other from 40.25
    bool kept;
  };
  const std::vector<Row> rows{{"the steeper above", "a -> b\na -> c", 40, false},
                              {"the steeper below", "a -> b\na -> c", 40.5, true},
                              {"the steeper above, from a diamond", "a.shape: diamond\na -> b\na -> c", 40, true}};
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled(row.source);
    const std::vector<Point> shallow{{40, 40.25}, {80, 55}, {200, 55}};
    const std::vector<Point> steep{{40, row.steeper_from}, {80, 180}, {200, 180}};
    LayoutResult r;
    r.nodes = {PositionedNode{0, 0, 0, 40, 60}, PositionedNode{200, 35, 1, 40, 40}, PositionedNode{200, 160, 2, 40, 40}};
    r.edges = {RoutedEdge{std::nullopt, shallow, 0}, RoutedEdge{std::nullopt, steep, 1}};
    clean_up_bends(graph, r);
    if (row.kept) {
      EXPECT_EQ(r.edges[0].points, shallow) << row.name;
      EXPECT_EQ(r.edges[1].points, steep) << row.name;
      continue;
    }
    EXPECT_TRUE(crossings_between(r.edges[0].points, r.edges[1].points).empty()) << row.name;
    for (const auto& [line, was] : {std::pair{&r.edges[0].points, &shallow}, std::pair{&r.edges[1].points, &steep}}) {
      ASSERT_EQ(line->size(), 3u) << row.name;
      // From a's right side, clear of its corners, to where it went.
      EXPECT_EQ(line->front().x, 40) << row.name;
      EXPECT_TRUE(line->front().y >= 4 && line->front().y <= 56) << row.name;
      EXPECT_EQ((*line)[1], (*was)[1]) << row.name;
      EXPECT_EQ(line->back(), was->back()) << row.name;
    }
  }
}

// Two routes turning one way in a channel between two layers cross twice in one order across the
// channel and not at all in the other: they take the order in which they do not, whether they came
// half a track apart or on one line, either way they turn; routes already in that order keep their
// places, and two whose ends swap sides across the flow still cross once.
TEST(DiagramLayout, RoutesTurningOneWayInAChannelDoNotCross) {
  const DiagramGraph graph = compiled("a -> b\nc -> d");
  // a -> b from x `a` to x `b` turning at height `at`, c -> d likewise; the top boxes end at 40, the
  // bottom ones start at 200.
  struct Route {
    double from, to, at;
  };
  struct Row {
    std::string_view name;
    Route first, second;
    std::size_t crossings;
    bool kept;
  };
  const std::vector<Row> rows{
      {"turning right, in the order that crosses twice", {0, 200, 120}, {100, 300, 126}, 0, false},
      {"turning right, on one line", {0, 200, 120}, {100, 300, 120}, 0, false},
      {"turning left, in the order that crosses twice", {300, 100, 120}, {200, 0, 126}, 0, false},
      {"turning right, in the order that does not cross", {0, 200, 126}, {100, 300, 114}, 0, true},
      {"ends swapping sides", {0, 200, 120}, {300, 100, 126}, 1, false},
  };
  for (const Row& row : rows) {
    const auto line = [](const Route& r) { return std::vector<Point>{{r.from, 40}, {r.from, r.at}, {r.to, r.at}, {r.to, 200}}; };
    LayoutResult r;
    r.nodes = {PositionedNode{row.first.from - 20, 0, 0, 40, 40}, PositionedNode{row.first.to - 20, 200, 1, 40, 40},
               PositionedNode{row.second.from - 20, 0, 2, 40, 40}, PositionedNode{row.second.to - 20, 200, 3, 40, 40}};
    r.edges = {RoutedEdge{std::nullopt, line(row.first), 0}, RoutedEdge{std::nullopt, line(row.second), 1}};
    separate_tracks(graph, r);
    const std::vector<Point>& a = r.edges[0].points;
    const std::vector<Point>& c = r.edges[1].points;
    EXPECT_EQ(crossings_between(a, c).size(), row.crossings) << row.name;
    if (row.kept) {
      EXPECT_EQ(a, line(row.first)) << row.name;
      EXPECT_EQ(c, line(row.second)) << row.name;
    }
    for (const auto* route : {&a, &c}) {
      ASSERT_EQ(route->size(), 4u) << row.name;
      // Square, from the bottom of its source to the top of its target.
      for (std::size_t k = 1; k < route->size(); ++k) EXPECT_TRUE((*route)[k - 1].x == (*route)[k].x || (*route)[k - 1].y == (*route)[k].y) << row.name;
      EXPECT_EQ(route->front().y, 40) << row.name;
      EXPECT_EQ(route->back().y, 200) << row.name;
    }
    // Across the channel half a track apart at the least.
    EXPECT_GE(std::abs(a[1].y - c[1].y), 6 - 1e-9) << row.name;
  }
}

// The same two routes crossing twice, where a third route's run on the line of the second keeps
// the first from taking that line: the second takes the first's line, the first the line as far
// beyond, and the two no longer cross (no route crossing another near a turn); without the third
// route they exchange lines.
TEST(DiagramLayout, RoutesTurningOneWayPassARunOnTheLineTheyWouldTake) {
  for (const bool third : {true, false}) {
    const DiagramGraph graph = compiled("a -> b\nc -> d\ne -> f");
    LayoutResult r;
    // a -> b from x 0 down to 200, c -> d from 100 to 300, e -> f from 30 back up at 60.
    r.nodes = {PositionedNode{-8, 0, 0, 16, 40}, PositionedNode{192, 200, 1, 16, 40}, PositionedNode{92, 0, 2, 16, 40},
               PositionedNode{292, 200, 3, 16, 40}};
    r.edges = {RoutedEdge{std::nullopt, {{0, 40}, {0, 120}, {200, 120}, {200, 200}}, 0},
               RoutedEdge{std::nullopt, {{100, 40}, {100, 126}, {300, 126}, {300, 200}}, 1}};
    if (third) {
      r.nodes.push_back(PositionedNode{22, 0, 4, 16, 40});
      r.nodes.push_back(PositionedNode{52, 0, 5, 16, 40});
      r.edges.push_back(RoutedEdge{std::nullopt, {{30, 40}, {30, 126}, {60, 126}, {60, 40}}, 2});
    }
    separate_tracks(graph, r);
    const std::string name = third ? "a third route on the second's line" : "two routes";
    EXPECT_TRUE(crossings_between(r.edges[0].points, r.edges[1].points).empty()) << name;
    expect_crossings_clear_of_ends(r, name);
  }
}

// Two routes crossing each other's runs 6 px from their turns in a crowded channel, where the runs
// of other routes stand a little less than a track from every place a whole track away and one on
// the line of the first keeps the two from exchanging places: one of them moves half a track,
// where both crossings lie a track from the turns.
TEST(DiagramLayout, RoutesInACrowdedChannelCrossATrackFromTheirTurns) {
  // Each route from the bottom of a box at (from, 0..40) down to the top of one at (to, 200..240),
  // turning at height `at`.
  struct Route {
    double from, to, at, width = 40;
  };
  std::vector<Route> routes{{0, 200, 120}, {100, 300, 126}, {-100, 50, 126}};
  for (int j = 0; j < 5; ++j) routes.push_back({-300.0 - 100 * j, 400.0 + 100 * j, 107.0 - 12 * j});
  for (int k = 0; k < 5; ++k) routes.push_back({-900.0 - 100 * k, 268.0 - 10 * k, 140.0 + 12 * k, 4});
  std::string source;
  for (std::size_t i = 0; i < routes.size(); ++i) source += "s" + std::to_string(i) + " -> t" + std::to_string(i) + "\n";
  const DiagramGraph graph = compiled(source);
  LayoutResult r;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const Route& route = routes[i];
    r.nodes.push_back(PositionedNode{route.from - 20, 0, 2 * i, 40, 40});
    r.nodes.push_back(PositionedNode{route.to - route.width / 2, 200, 2 * i + 1, route.width, 40});
    r.edges.push_back(RoutedEdge{std::nullopt, {{route.from, 40}, {route.from, route.at}, {route.to, route.at}, {route.to, 200}}, i});
  }
  separate_tracks(graph, r);
  expect_crossings_clear_of_ends(r, "a crowded channel");
  // Every route still from the bottom of its source to the top of its target, and square.
  for (const RoutedEdge& routed : r.edges) {
    ASSERT_EQ(routed.points.size(), 4u);
    EXPECT_EQ(routed.points.front().y, 40);
    EXPECT_EQ(routed.points.back().y, 200);
    for (std::size_t k = 1; k < 4; ++k) EXPECT_TRUE(routed.points[k - 1].x == routed.points[k].x || routed.points[k - 1].y == routed.points[k].y);
  }
}

// Routes across one channel, each from the bottom of a box above down to the top of one below: in
// the order their runs stand, half a track apart, where two of them cross a few pixels from a turn
// (a route whose span holds another's crosses it whatever their order, and two whose spans overlap
// cross twice in one order): the runs exchange their tracks until every crossing lies clear of the
// turns, crossing no more often than before. A channel whose routes cross clear of their turns
// keeps its order.
TEST(DiagramLayout, RunsOfAChannelTakeTheOrderThatCrossesClearOfTheirTurns) {
  // From x `from` to x `to`, across at height `at`.
  struct Route {
    double from, to, at;
  };
  struct Row {
    std::string_view name;
    std::vector<Route> routes;
    std::size_t crossings;  // as they stand, the most they keep
    bool kept;
  };
  const std::vector<Row> rows{
      {"one inside two others, a fourth overlapping two the order that crosses",
       {{0, 500, 120}, {320, 420, 126}, {280, 900, 132}, {470, 950, 138}},
       6,
       false},
      {"one inside another, half a track from it", {{0, 500, 120}, {200, 300, 126}, {600, 700, 132}}, 1, false},
      {"one inside another, a track from it", {{0, 500, 120}, {200, 300, 132}}, 1, true},
      {"overlapping in the order that does not cross", {{0, 500, 126}, {300, 800, 120}}, 0, true},
      // Seven runs of one crowded channel (a 120-node flow's), 6 to 12 px apart: none can step
      // aside alone, so two that cross by a turn clear it only by exchanging tracks.
      {"seven of a crowded channel, two crossing by their turns",
       {{1058, 2297, 134}, {763, 1593, 144}, {81, 1497, 152}, {778, 1745, 164}, {241, 1441, 170}, {401, 1681, 182}, {808, 2089, 194}},
       20,
       false},
  };
  for (const Row& row : rows) {
    std::string source;
    for (std::size_t i = 0; i < row.routes.size(); ++i) source += "s" + std::to_string(i) + " -> t" + std::to_string(i) + "\n";
    const DiagramGraph graph = compiled(source);
    LayoutResult r;
    const auto line = [](const Route& route) {
      return std::vector<Point>{{route.from, 40}, {route.from, route.at}, {route.to, route.at}, {route.to, 200}};
    };
    for (std::size_t i = 0; i < row.routes.size(); ++i) {
      const Route& route = row.routes[i];
      r.nodes.push_back(PositionedNode{route.from - 5, 0, 2 * i, 10, 40});
      r.nodes.push_back(PositionedNode{route.to - 5, 200, 2 * i + 1, 10, 40});
      r.edges.push_back(RoutedEdge{std::nullopt, line(route), i});
    }
    separate_tracks(graph, r);
    expect_crossings_clear_of_ends(r, row.name);
    std::size_t crossings = 0;
    for (std::size_t i = 0; i < r.edges.size(); ++i) {
      for (std::size_t j = i + 1; j < r.edges.size(); ++j) crossings += crossings_between(r.edges[i].points, r.edges[j].points).size();
    }
    EXPECT_LE(crossings, row.crossings) << row.name;
    for (std::size_t i = 0; i < r.edges.size(); ++i) {
      const std::vector<Point>& points = r.edges[i].points;
      if (row.kept) EXPECT_EQ(points, line(row.routes[i])) << row.name;
      // Still square, from the bottom of its source to the top of its target, across the channel.
      ASSERT_EQ(points.size(), 4u) << row.name;
      for (std::size_t k = 1; k < 4; ++k) EXPECT_TRUE(points[k - 1].x == points[k].x || points[k - 1].y == points[k].y) << row.name;
      EXPECT_EQ(points.front(), (Point{row.routes[i].from, 40})) << row.name;
      EXPECT_EQ(points.back(), (Point{row.routes[i].to, 200})) << row.name;
    }
  }
}

// Four routes leaving the right sides of two boxes of a column (a 60-node flow's, drawn right), each
// turning up or down a little way out: the route from the lower box turns up across the run of one
// from the upper box, that run standing between tracks, a few pixels less than a track from the turn.
// Half a track either way puts it beside its neighbours or nearer the turn; it moves just clear of
// the turn instead, its end along its box's side. The same run a little more than a track from the
// turn stays where it is.
TEST(DiagramLayout, ARunBetweenTracksMovesJustClearOfATurn) {
  struct Row {
    std::string_view name;
    double at;  // where the crossed run leaves the upper box
    bool kept;
  };
  const std::vector<Row> rows{
      {"11.5 px from the turn", 927.5, false},
      {"13 px from the turn", 929, true},
  };
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled("upper\nlower\na\nb\nc\nd\nlower -> a\nupper -> b\nupper -> c\nupper -> d\n");
    LayoutResult r;
    r.nodes = {PositionedNode{388.6, 892, 0, 104, 56}, PositionedNode{392.6, 1004, 1, 96, 56}, PositionedNode{939.3, 734, 2, 10, 10},
               PositionedNode{935.3, 510, 3, 10, 10}, PositionedNode{931.3, 1198, 4, 10, 10}, PositionedNode{931.3, 1310, 5, 10, 10}};
    const std::vector<std::vector<Point>> lines{
        {{488.6, 1009.5}, {562.4, 1009.5}, {562.4, 916}, {854.3, 916}, {854.3, 744}, {944.3, 744}},
        {{492.6, 906.5}, {614.4, 906.5}, {614.4, 720}, {826.3, 720}, {826.3, 520}, {940.3, 520}},
        {{492.6, row.at}, {602.4, row.at}, {602.4, 1184}, {824.3, 1184}, {824.3, 1208}, {936.3, 1208}},
        {{492.6, 944}, {614.4, 944}, {614.4, 1304}, {824.3, 1304}, {824.3, 1320}, {936.3, 1320}},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) r.edges.push_back(RoutedEdge{std::nullopt, lines[i], i});
    separate_tracks(graph, r);
    expect_crossings_clear_of_ends(r, row.name);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::vector<Point>& points = r.edges[i].points;
      if (i != 2 || row.kept) {
        EXPECT_EQ(points, lines[i]) << row.name << ", route " << i;
        continue;
      }
      // Moved less than half a track, its end still on the upper box's right side.
      ASSERT_EQ(points.size(), lines[i].size()) << row.name;
      EXPECT_GT(points[0].y, row.at) << row.name;
      EXPECT_LT(points[0].y, row.at + 3) << row.name;
      EXPECT_EQ(points[0].x, 492.6) << row.name;
      EXPECT_EQ(points[1].y, points[0].y) << row.name;
      EXPECT_EQ(std::vector(points.begin() + 2, points.end()), std::vector(lines[i].begin() + 2, lines[i].end())) << row.name;
    }
  }
}

// Two routes through one channel (a random flow's, drawn right), one heading up out of its box's
// right side, the other, from farther left, heading down: they must cross once. Where the first
// route's leg stands a few pixels before the second's turn and its run a few pixels past the
// second's run, they cross by a corner of each, and neither the run nor the leg moved alone clears
// both corners (the ends on the boxes across the channel have little room to slide); moved together,
// each a track clear of the turn it passes, they cross clear of both. A run already clear of the
// other's run clears the crossing by its leg alone; a leg and run both clear stay where they are.
TEST(DiagramLayout, TwoRoutesCrossingByACornerOfEachMoveARunAndItsLegTogether) {
  struct Row {
    std::string_view name;
    double leg, run;  // where the upward route's leg and its run across stand
    bool kept;
  };
  const std::vector<Row> rows{
      {"leg 10 px before the turn, run 6 px past the run", 2031, 588, false},
      {"leg 10 px before the turn, run clear of the run", 2031, 576, false},
      {"leg and run clear of the other route's corner", 2017, 576, true},
  };
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled("up_from\nup_to\ndown_from\ndown_to\nup_from -> up_to\ndown_from -> down_to\n");
    LayoutResult r;
    r.nodes = {PositionedNode{1898, 630, 0, 96, 56}, PositionedNode{2273, 584, 1, 96, 24}, PositionedNode{1733, 582, 2, 96, 24},
               PositionedNode{2273, 665, 3, 96, 56}};
    const std::vector<std::vector<Point>> lines{
        {{1994, 657}, {row.leg, 657}, {row.leg, row.run}, {2220, row.run}, {2220, 596}, {2273, 596}},
        {{1829, 594}, {2041, 594}, {2041, 656}, {2204, 656}, {2204, 693}, {2273, 693}},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) r.edges.push_back(RoutedEdge{std::nullopt, lines[i], i});
    separate_tracks(graph, r);
    expect_crossings_clear_of_ends(r, row.name);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::vector<Point>& points = r.edges[i].points;
      if (row.kept) EXPECT_EQ(points, lines[i]) << row.name << ", route " << i;
      // Still square, from its source's right side to its target's left side.
      ASSERT_GE(points.size(), 2u) << row.name;
      for (std::size_t k = 1; k < points.size(); ++k) {
        EXPECT_TRUE(points[k - 1].x == points[k].x || points[k - 1].y == points[k].y) << row.name << ", route " << i;
      }
      EXPECT_EQ(points.front().x, lines[i].front().x) << row.name << ", route " << i;
      EXPECT_EQ(points.back().x, lines[i].back().x) << row.name << ", route " << i;
    }
  }
}

// Routes from the right sides of two columns of boxes (a 120-node flow's, drawn right) down a deep
// channel to boxes beyond it, most of them drawn on one line there: parted, they spread over the
// channel a whole track apart where it is deep enough, rather than half a track apart by the line
// they shared, where one turns a few pixels past another's run. Three on one line part a whole
// track apart beside it.
TEST(DiagramLayout, RunsOfADeepChannelSpreadAWholeTrackApart) {
  const std::vector<std::vector<Point>> channel{
      {{127.2, 456.5}, {307.7, 456.5}, {307.7, 1192.5}, {488.2, 1192.5}},
      {{127.2, 665.5}, {291.7, 665.5}, {291.7, 1260.5}, {456.2, 1260.5}},
      {{127.2, 680.5}, {307.7, 680.5}, {307.7, 1448.5}, {488.2, 1448.5}},
      {{127.2, 784.5}, {307.7, 784.5}, {307.7, 1648.5}, {488.2, 1648.5}},
      {{127.2, 568.5}, {307.7, 568.5}, {307.7, 1512.5}, {488.2, 1512.5}},
      {{127.2, 695.5}, {307.7, 695.5}, {307.7, 1968.5}, {488.2, 1968.5}},
      {{127.2, 1065}, {307.7, 1065}, {307.7, 1016.5}, {488.2, 1016.5}},
      {{127.2, 953}, {307.7, 953}, {307.7, 1712.5}, {488.2, 1712.5}},
      {{75.2, 20.5}, {281.7, 20.5}, {281.7, 896.5}, {488.2, 896.5}},
      {{75.2, 364.5}, {281.7, 364.5}, {281.7, 1392.5}, {488.2, 1392.5}},
      {{75.2, 140.5}, {281.7, 140.5}, {281.7, 1072.5}, {488.2, 1072.5}},
      {{75.2, 292.5}, {281.7, 292.5}, {281.7, 1328.5}, {488.2, 1328.5}},
  };
  struct Row {
    std::string_view name;
    std::vector<std::vector<Point>> lines;
    double apart;  // the least two of its runs side by side keep
  };
  const std::vector<Row> rows{
      {"twelve, seven on one line", channel, 6},
      {"three on one line", {channel[0], channel[2], channel[3]}, 12},
  };
  for (const Row& row : rows) {
    std::string source;
    for (std::size_t i = 0; i < row.lines.size(); ++i) source += "s" + std::to_string(i) + " -> t" + std::to_string(i) + "\n";
    const DiagramGraph graph = compiled(source);
    LayoutResult r;
    // Each end on a small box behind it, or on the box of the column it leaves.
    const auto behind = [](Point end, Point next, std::size_t node) {
      if (end.x == 127.2 && end.y > 1044.5 && end.y < 1100.5) return PositionedNode{23.2, 1044.5, node, 104, 56};
      const double dx = end.x - next.x, dy = end.y - next.y, length = std::hypot(dx, dy);
      return PositionedNode{end.x + dx / length * 5 - 5, end.y + dy / length * 5 - 5, node, 10, 10};
    };
    for (std::size_t i = 0; i < row.lines.size(); ++i) {
      const std::vector<Point>& line = row.lines[i];
      r.nodes.push_back(behind(line[0], line[1], 2 * i));
      r.nodes.push_back(behind(line[3], line[2], 2 * i + 1));
      r.edges.push_back(RoutedEdge{std::nullopt, line, i});
    }
    separate_tracks(graph, r);
    expect_crossings_clear_of_ends(r, row.name);
    for (std::size_t i = 0; i < r.edges.size(); ++i) {
      const std::vector<Point>& p = r.edges[i].points;
      ASSERT_EQ(p.size(), 4u) << row.name;
      EXPECT_TRUE(on_border(p.front(), r.nodes[2 * i])) << row.name << ", route " << i;
      EXPECT_EQ(p.back(), row.lines[i].back()) << row.name;
      EXPECT_TRUE(p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y) << row.name << ", route " << i;
      for (std::size_t j = 0; j < i; ++j) {
        const std::vector<Point>& q = r.edges[j].points;
        const double shared = std::min(std::max(p[1].y, p[2].y), std::max(q[1].y, q[2].y)) - std::max(std::min(p[1].y, p[2].y), std::min(q[1].y, q[2].y));
        if (shared > 12) EXPECT_GE(std::abs(p[1].x - q[1].x), row.apart - 1e-9) << row.name << ": routes " << j << " and " << i;
      }
    }
  }
}

// Routes across one gap between two rows of boxes, each from the bottom of a box above (or of a
// chain's point) down to the top of one below, their runs drawn where the routes first turn.
// Nineteen of a 120-node flow's 510 px gap, on three lines 6 and 8 px apart: packed apart from
// there, two that cross whatever their order (each one's leg inside the other's span) stand half a
// track apart, crossing a few pixels from a turn. Taking their tracks together, in the order read
// from where their legs stand, they spread over the gap a whole track apart, and two legs standing
// 4 px apart across it (one turning down from its run, one up into its own) do not run side by
// side. Where the gap is too shallow for whole tracks (140 px), runs that do not cross keep half a
// track. Nine routes from ends 11 px apart on a crowded 96 px side (a 30-node flow's, some of them
// labelled): two turning the same way, the one turning nearer the box crossing the other's leg
// beside its own turn, take the order in which the crossing lies by neither turn. Two routes that
// must cross, two tracks apart as they stand, keep their places.
TEST(DiagramLayout, RunsOfAGapTakeTheirTracksTogetherFromWhereTheirLegsStand) {
  // From the bottom of box `source` at x `from` down to height `at`, across to x `to` and down to the
  // top of box `target`.
  struct Route {
    std::size_t source, target;
    double from, to, at;
    std::string_view label = {};
  };
  const std::vector<PositionedNode> deep_boxes{
      {653.176, 1914.815, 0, 0, 0},      {1173.176, 1914.815, 1, 0, 0},    {1245.176, 1886.815, 2, 104, 56}, {1493.176, 1886.815, 3, 104, 56},
      {1653.176, 1886.815, 4, 104, 56},  {1813.176, 1886.815, 5, 104, 56}, {1965.176, 1886.815, 6, 96, 56},  {2181.176, 1886.815, 7, 104, 56},
      {2501.176, 1914.815, 8, 0, 0},     {2557.176, 1886.815, 9, 104, 56}, {2717.176, 1886.815, 10, 104, 56}, {3037.176, 1914.815, 11, 0, 0},
      {3253.176, 1914.815, 12, 0, 0},    {3317.176, 1886.815, 13, 104, 56}, {869.176, 2465.238, 14, 0, 0},   {1061.176, 2465.238, 15, 0, 0},
      {1245.176, 2465.238, 16, 0, 0},    {1301.176, 2465.238, 17, 0, 0},   {1421.176, 2465.238, 18, 0, 0},   {1541.176, 2465.238, 19, 0, 0},
      {1605.176, 2465.238, 20, 0, 0},    {1981.176, 2453.238, 21, 64, 24}, {2477.176, 2465.238, 22, 0, 0},   {2533.176, 2453.238, 23, 64, 24},
      {2717.176, 2453.238, 24, 64, 24},  {2965.176, 2465.238, 25, 0, 0},   {3397.176, 2465.238, 26, 0, 0},   {3581.176, 2465.238, 27, 0, 0},
      {3821.176, 2465.238, 28, 0, 0},    {3885.176, 2465.238, 29, 0, 0},   {3941.176, 2465.238, 30, 0, 0},   {4005.176, 2465.238, 31, 0, 0},
      {4061.176, 2465.238, 32, 0, 0},
  };
  // In the order the layout drew them.
  const std::vector<Route> deep{
      {4, 23, 1727.676, 2565.176, 2198.026},  {7, 19, 2225.676, 1541.176, 2204.026},  {5, 14, 1835.176, 869.176, 2204.026},
      {10, 28, 2776.676, 3821.176, 2204.026}, {13, 30, 3361.676, 3941.176, 2204.026}, {3, 24, 1552.676, 2749.176, 2198.026},
      {9, 31, 2616.676, 4005.176, 2204.026},  {2, 21, 1297.176, 2013.176, 2198.026},  {13, 32, 3376.676, 4061.176, 2204.026},
      {4, 18, 1682.676, 1421.176, 2204.026},  {6, 22, 2020.676, 2477.176, 2204.026},  {4, 26, 1742.676, 3397.176, 2204.026},
      {4, 17, 1667.676, 1301.176, 2204.026},  {9, 16, 2601.676, 1245.176, 2204.026},  {11, 27, 3037.176, 3581.176, 2190.026},
      {8, 25, 2501.176, 2965.176, 2190.026},  {0, 15, 653.176, 1061.176, 2190.026},   {1, 20, 1173.176, 1605.176, 2190.026},
      {12, 29, 3253.176, 3885.176, 2190.026},
  };
  const std::vector<PositionedNode> crowded_boxes{
      {576.364, 40, 0, 96, 56},     {896.364, 40, 1, 96, 56},     {376.364, 281.143, 2, 0, 0},   {432.364, 281.143, 3, 0, 0},
      {496.364, 281.143, 4, 0, 0},  {616.364, 281.143, 5, 0, 0},  {672.364, 281.143, 6, 0, 0},   {792.364, 281.143, 7, 0, 0},
      {856.364, 269.143, 8, 56, 24}, {968.364, 269.143, 9, 56, 24}, {1088.364, 269.143, 10, 56, 24}, {1200.364, 269.143, 11, 64, 24},
      {1328.364, 281.143, 12, 0, 0},
  };
  const std::vector<Route> crowded{
      {1, 3, 911.364, 432.364, 188.571},           {1, 8, 944.364, 884.364, 182.571, "step 3"}, {1, 12, 988.364, 1328.364, 188.571},
      {1, 10, 966.364, 1116.364, 182.571, "step 6"}, {1, 9, 955.364, 996.364, 182.571, "step 9"}, {1, 6, 933.364, 672.364, 188.571},
      {1, 11, 977.364, 1232.364, 182.571, "step 15"}, {1, 2, 900.364, 376.364, 188.571},         {1, 5, 922.364, 616.364, 188.571},
      {0, 7, 639.364, 792.364, 188.571},           {0, 4, 624.364, 496.364, 188.571},
  };
  struct Row {
    std::string_view name;
    const std::vector<PositionedNode>& boxes;
    std::vector<Route> routes;
    std::optional<double> depth;  // the lower row moved up to this far below the upper, the runs with it
    double apart;                 // the least two segments side by side keep
    bool kept;
  };
  const std::vector<Row> rows{
      {"nineteen in a gap 510 px deep", deep_boxes, deep, std::nullopt, 12, false},
      {"the same 140 px deep", deep_boxes, deep, 140, 6, false},
      {"nine from a crowded side", crowded_boxes, crowded, std::nullopt, 6, false},
      {"two that must cross, two tracks apart", deep_boxes, {{4, 23, 1727.676, 2565.176, 2180.026}, {9, 16, 2601.676, 1245.176, 2204.026}},
       std::nullopt, 12, true},
  };
  for (const Row& row : rows) {
    // The gap: from the lowest bottom of the sources to the highest top of the targets.
    double upper = -std::numeric_limits<double>::infinity(), lower = -upper;
    for (const Route& route : row.routes) {
      upper = std::max(upper, row.boxes[route.source].y + row.boxes[route.source].height);
      lower = std::min(lower, row.boxes[route.target].y);
    }
    // Heights below the upper row brought up with the lower row.
    const auto placed = [&](double y) { return row.depth ? upper + (y - upper) * (*row.depth / (lower - upper)) : y; };
    std::string source;
    for (const PositionedNode& b : row.boxes) source += "n" + std::to_string(b.node) + "\n";
    for (const Route& route : row.routes) {
      source += "n" + std::to_string(route.source) + " -> n" + std::to_string(route.target);
      source += route.label.empty() ? "\n" : ": " + std::string(route.label) + "\n";
    }
    const DiagramGraph graph = compiled(source);
    LayoutResult r;
    r.nodes = row.boxes;
    for (PositionedNode& b : r.nodes) b.y = b.y > upper ? placed(b.y) : b.y;
    std::vector<std::vector<Point>> lines;
    for (std::size_t i = 0; i < row.routes.size(); ++i) {
      const Route& route = row.routes[i];
      const PositionedNode& s = r.nodes[route.source];
      const PositionedNode& t = r.nodes[route.target];
      lines.push_back({{route.from, s.y + s.height}, {route.from, placed(route.at)}, {route.to, placed(route.at)}, {route.to, t.y}});
      r.edges.push_back(RoutedEdge{std::nullopt, lines.back(), i});
    }
    separate_tracks(graph, r);
    expect_crossings_clear_of_ends(r, row.name);
    lower = placed(lower);
    for (std::size_t i = 0; i < r.edges.size(); ++i) {
      const std::vector<Point>& p = r.edges[i].points;
      if (row.kept) EXPECT_EQ(p, lines[i]) << row.name << ", route " << i;
      // Still square from its source's bottom to its target's top, its run across the gap a track
      // clear of both rows.
      ASSERT_EQ(p.size(), 4u) << row.name;
      EXPECT_TRUE(on_border(p.front(), r.nodes[row.routes[i].source])) << row.name << ", route " << i;
      EXPECT_TRUE(on_border(p.back(), r.nodes[row.routes[i].target])) << row.name << ", route " << i;
      EXPECT_EQ(p.front().y, lines[i].front().y) << row.name << ", route " << i;
      EXPECT_EQ(p.back().y, lines[i].back().y) << row.name << ", route " << i;
      EXPECT_TRUE(p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x) << row.name << ", route " << i;
      EXPECT_GE(p[1].y, upper + 12 - 1e-9) << row.name << ", route " << i;
      EXPECT_LE(p[1].y, lower - 12 + 1e-9) << row.name << ", route " << i;
      // No two segments side by side closer than the row keeps.
      for (std::size_t j = 0; j < i; ++j) {
        const std::vector<Point>& q = r.edges[j].points;
        for (std::size_t a = 1; a < p.size(); ++a) {
          for (std::size_t b = 1; b < q.size(); ++b) {
            const bool level = p[a].y == p[a - 1].y && q[b].y == q[b - 1].y, upright = p[a].x == p[a - 1].x && q[b].x == q[b - 1].x;
            if (!level && !upright) continue;
            const auto along = [&](const Point& u) { return level ? u.x : u.y; };
            const double shared = std::min(std::max(along(p[a]), along(p[a - 1])), std::max(along(q[b]), along(q[b - 1]))) -
                                  std::max(std::min(along(p[a]), along(p[a - 1])), std::min(along(q[b]), along(q[b - 1])));
            const double across = level ? std::abs(p[a].y - q[b].y) : std::abs(p[a].x - q[b].x);
            if (shared > 12) EXPECT_GE(across, row.apart - 1e-9) << row.name << ": routes " << j << " and " << i << ", segments " << b << " and " << a;
          }
        }
      }
    }
  }
}

// A run crossing another route's slant (the dagre-style provider's, from a node's side to its first
// bend) a few pixels from the slant's bend moves across to where it crosses the route a track from
// every bend; the same run crossing the slant in its middle stays.
TEST(DiagramLayout, ARunCrossingASlantNearItsBendMovesOff) {
  const DiagramGraph graph = compiled("a -> b\nc -> d");
  struct Row {
    std::string_view name;
    double bend;  // where the slant turns level, 22 px out of its node or further
    bool kept;
  };
  const std::vector<Row> rows{{"the slant's bend 6 px past the run", 610, false}, {"the slant's bend 60 px past it", 664, true}};
  for (const Row& row : rows) {
    const std::vector<Point> run{{588, 1000}, {604, 1000}, {604, 1400}, {700, 1400}};
    LayoutResult r;
    r.nodes = {PositionedNode{500, 980, 0, 88, 40}, PositionedNode{700, 1380, 1, 40, 40}, PositionedNode{500, 1180, 2, 88, 40},
               PositionedNode{800, 1192, 3, 40, 40}};
    r.edges = {RoutedEdge{std::nullopt, run, 0},
               RoutedEdge{std::nullopt, {{588, 1200}, {row.bend, 1212 + (row.bend - 610) / 2}, {800, 1212 + (row.bend - 610) / 2}}, 1}};
    separate_tracks(graph, r);
    expect_crossings_clear_of_ends(r, row.name);
    if (row.kept) EXPECT_EQ(r.edges[0].points, run) << row.name;
    // The run still from its source's side to its target's, square.
    const std::vector<Point>& moved = r.edges[0].points;
    ASSERT_EQ(moved.size(), 4u) << row.name;
    EXPECT_EQ(moved.front(), run.front()) << row.name;
    EXPECT_EQ(moved.back(), run.back()) << row.name;
    EXPECT_EQ(moved[1].x, moved[2].x) << row.name;
  }
}

// A run along the side of the container that holds its target, nearer than a reader tells it from
// the side, moves off it, a box inside the container keeping it out: where a box outside beside it
// leaves only a place between half tracks (closer to the box than the clearance on one, along the
// side on the other), to the place just clear of the side; with nothing beside it, half a track; a
// run further out keeps its place.
TEST(DiagramLayout, ARunAlongAContainersSideMovesClearOfIt) {
  // From the top of a at (x, 300) up to height 50, then right into b inside the container, whose
  // left side stands at x 100.
  struct Row {
    std::string_view name;
    double x;
    bool box_beside;  // a box whose right side stands at 82, a little left of the run
    bool kept;
  };
  const std::vector<Row> rows{{"between a box and the side", 95, true, false},
                              {"nothing beside it", 95, false, false},
                              {"further out than the clearance", 80, false, true}};
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled("a -> b\nc\nd");
    LayoutResult r;
    r.nodes = {PositionedNode{60, 300, 0, 70, 40}, PositionedNode{150, 30, 1, 40, 40}, PositionedNode{112, 100, 3, 28, 40}};
    if (row.box_beside) r.nodes.push_back(PositionedNode{40, 100, 2, 42, 40});
    r.containers = {PositionedContainer{.label = "", .node = 4, .x = 100, .y = 0, .width = 200, .height = 200}};
    const std::vector<Point> route{{row.x, 300}, {row.x, 50}, {150, 50}};
    r.edges = {RoutedEdge{std::nullopt, route, 0}};
    separate_tracks(graph, r);
    const std::vector<Point>& moved = r.edges[0].points;
    if (row.kept) {
      EXPECT_EQ(moved, route) << row.name;
      continue;
    }
    ASSERT_EQ(moved.size(), 3u) << row.name;
    EXPECT_EQ(moved[0].x, moved[1].x) << row.name;
    EXPECT_EQ(moved[0].y, 300) << row.name;
    EXPECT_EQ(moved[1].y, moved[2].y) << row.name;
    EXPECT_EQ(moved[2], (Point{150, 50})) << row.name;
    // Clear of the side, and of the box beside it by as much as of any box.
    EXPECT_GT(std::abs(moved[0].x - 100), 8) << row.name;
    if (row.box_beside) EXPECT_GE(moved[0].x - 82, 8) << row.name;
  }
}

// Three routes side by side half a track apart between two crowded sides, the two of different
// labels next to each other: one of them changes places with the unlabelled route, which parts the
// labels' routes by a track; routes of one label keep their places.
TEST(DiagramLayout, TwoLabelsRoutesOnACrowdedSideArePartedByAnother) {
  struct Row {
    std::string_view name;
    std::string_view source;
    bool kept;
  };
  const std::vector<Row> rows{{"two labels next to each other", "a -> b: go\na -> b: stop\na -> b", false},
                              {"one label twice", "a -> b: go\na -> b: go\na -> b", true}};
  for (const Row& row : rows) {
    const DiagramGraph graph = compiled(row.source);
    LayoutResult r;
    r.nodes = {PositionedNode{0, 90, 0, 40, 20}, PositionedNode{300, 90, 1, 40, 20}};
    for (std::size_t i = 0; i < 3; ++i) {
      const double y = 94 + 6 * static_cast<double>(i);
      r.edges.push_back(RoutedEdge{std::nullopt, {{40, y}, {300, y}}, i});
    }
    const LayoutResult was = r;
    separate_tracks(graph, r);
    if (row.kept) {
      EXPECT_EQ(r.edges, was.edges) << row.name;
      continue;
    }
    EXPECT_GE(std::abs(r.edges[0].points.front().y - r.edges[1].points.front().y), 12 - 1e-9) << row.name;
    for (const RoutedEdge& routed : r.edges) {
      ASSERT_EQ(routed.points.size(), 2u) << row.name;
      EXPECT_EQ(routed.points.front().x, 40) << row.name;
      EXPECT_EQ(routed.points.back().x, 300) << row.name;
      EXPECT_EQ(routed.points.front().y, routed.points.back().y) << row.name;
    }
  }
}

// Edge ends on one side of one box stand at least an arrowhead's width apart, on their tracks.
TEST(DiagramLayout, EndsOnOneSideOfABoxStandApart) {
  struct Row {
    std::string_view name;
    std::string_view source;
  };
  const std::vector<Row> rows{
      {"two into each of two, crossing", "a -> c\na -> d\nb -> c\nb -> d"},
      {"two into one", "a -> c\nb -> c"},
      {"three into one", "a -> d\nb -> d\nc -> d"},
      {"three out of one", "a -> b\na -> c\na -> d"},
      {"a chain and an edge past it", "a -> b -> c\na -> c"},
  };
  constexpr double kArrowhead = 10;
  for (const auto provider : {&layout, &layout_dagre}) {
    for (const std::uint8_t direction : {0, 1}) {
      for (const Row& row : rows) {
        const DiagramGraph graph = compiled(row.source);
        const LayoutResult r = provider(graph, options(direction));
        const EndBoxes box_of(r);
        // Where each end stands along its box's side, by box and side.
        std::map<std::pair<std::size_t, int>, std::vector<double>> along;
        for (const RoutedEdge& routed : r.edges) {
          const GraphEdge& e = graph.edges[routed.edge];
          ASSERT_GE(routed.points.size(), 2u);
          for (const auto& [node, end] : {std::pair{e.from, routed.points.front()}, std::pair{e.to, routed.points.back()}}) {
            ASSERT_NE(box_of.find(node), nullptr);
            const PositionedNode& b = *box_of.find(node);
            const int side = std::abs(end.y - b.y) < 0.5 ? 0 : std::abs(end.y - b.y - b.height) < 0.5 ? 1 : std::abs(end.x - b.x) < 0.5 ? 2 : 3;
            along[{node, side}].push_back(side < 2 ? end.x : end.y);
          }
          EXPECT_EQ(boxes_crossed(r, routed, e), std::vector<std::size_t>{}) << row.name;
        }
        for (auto& [side, at] : along) {
          std::sort(at.begin(), at.end());
          for (std::size_t i = 1; i < at.size(); ++i) {
            EXPECT_GE(at[i] - at[i - 1], kArrowhead) << row.name << ", direction " << int(direction) << ", provider "
                                                     << (provider == &layout ? "layered" : "dagre") << ", box "
                                                     << graph.nodes[side.first].label << " side " << side.second;
          }
        }
        const auto [longest, which] = longest_shared_run(graph, r);
        EXPECT_LE(longest, 15) << row.name << ": " << which;
      }
    }
  }
}

// The routes of two different labels run a track apart where they run side by side, so that each
// label reads as its own route's: the state machines whose labelled routes left or entered one side
// of a box half a track apart, and one whose side holds four labelled ends.
TEST(DiagramLayout, DifferentlyLabelledRoutesRunATrackApart) {
  struct Row {
    std::string_view name;
    std::string_view source;
  };
  const std::vector<Row> rows{
      {"two edges into one box from two sources",
       "new -> paid: pay\npaid -> shipped: ship\nshipped -> delivered: deliver\npaid -> cancelled: cancel\nnew -> cancelled: expire\n"
       "shipped -> paid: return to stock"},
      {"four labelled ends on one side",
       "stopped -> playing: play\nplaying -> paused: pause\npaused -> playing: resume\nplaying -> buffering: underrun\n"
       "buffering -> playing: filled\nplaying -> stopped: stop\npaused -> stopped: stop"},
      {"one label twice beside another", "a -> b: same\na -> c: same\na -> d: other"},
  };
  constexpr double kTrackWidth = 10;  // closer, a reader pairs a label with either route
  constexpr double kAlong = 15;       // side by side for longer than a bend's stretch
  for (const auto provider : {&layout, &layout_dagre}) {
    for (const std::uint8_t direction : {0, 1}) {
      for (const Row& row : rows) {
        const DiagramGraph graph = compiled(row.source);
        const LayoutResult r = provider(graph, options(direction));
        for (std::size_t i = 0; i < r.edges.size(); ++i) {
          for (std::size_t j = i + 1; j < r.edges.size(); ++j) {
            const GraphEdge& ei = graph.edges[r.edges[i].edge];
            const GraphEdge& ej = graph.edges[r.edges[j].edge];
            if (!ei.label || !ej.label || *ei.label == *ej.label) continue;
            const auto& a = r.edges[i].points;
            const auto& b = r.edges[j].points;
            for (std::size_t p = 1; p < a.size(); ++p) {
              for (std::size_t q = 1; q < b.size(); ++q) {
                const bool upright = std::abs(a[p].x - a[p - 1].x) < 0.5 && std::abs(b[q].x - b[q - 1].x) < 0.5;
                const bool level = std::abs(a[p].y - a[p - 1].y) < 0.5 && std::abs(b[q].y - b[q - 1].y) < 0.5;
                if (upright == level) continue;
                const auto span = [&](const Point& u, const Point& v) {
                  return upright ? std::pair{std::min(u.y, v.y), std::max(u.y, v.y)} : std::pair{std::min(u.x, v.x), std::max(u.x, v.x)};
                };
                const auto [a_lo, a_hi] = span(a[p - 1], a[p]);
                const auto [b_lo, b_hi] = span(b[q - 1], b[q]);
                if (std::min(a_hi, b_hi) - std::max(a_lo, b_lo) <= kAlong) continue;
                EXPECT_GE(upright ? std::abs(a[p].x - b[q].x) : std::abs(a[p].y - b[q].y), kTrackWidth)
                    << row.name << ", direction " << int(direction) << ", provider " << (provider == &layout ? "layered" : "dagre")
                    << ": " << *ei.label << " and " << *ej.label;
              }
            }
          }
        }
      }
    }
  }
}

// A node linked into a container is ranked with the container, however deep the end it links to:
// before it along the flow when it leads into it, after it when it is led to.
TEST(DiagramLayout, ANodeLinkedIntoAContainerIsRankedWithIt) {
  struct Row {
    std::string_view name;
    std::string_view source;
    std::string_view first;   // the block first along the flow
    std::string_view second;  // and the one after it
  };
  const std::vector<Row> rows{
      {"into a container's node", "user\ncloud: {lb}\nuser -> cloud.lb", "user", "cloud"},
      {"two containers deep", "user\ncloud: {region: {lb; app; lb -> app}}\nuser -> cloud.region.lb", "user", "cloud"},
      {"four containers deep", "user\nk: {ns: {dep: {pod: {app}}}}\nuser -> k.ns.dep.pod.app", "user", "k"},
      {"out of a nested node", "k: {ns: {pod}}\nlog\nk.ns.pod -> log", "k", "log"},
      {"between nested nodes of two containers", "laptop: {edit -> commit}\ngh: {repo: {pr -> ci}}\nlaptop.commit -> gh.repo.pr",
       "laptop", "gh"},
  };
  for (const std::uint8_t direction : {0, 1}) {
    for (const Row& row : rows) {
      const DiagramGraph graph = compiled(row.source);
      const LayoutResult r = layout(graph, options(direction));
      const EndBoxes ends(r);
      const auto along = [&](std::string_view label) -> std::optional<std::pair<double, double>> {
        for (const GraphNode& n : graph.nodes) {
          if (n.label != label || n.parent) continue;
          const PositionedNode* const box = ends.find(n.index);
          if (!box) return std::nullopt;
          const PositionedNode& b = *box;
          return direction == 0 ? std::pair{b.y, b.y + b.height} : std::pair{b.x, b.x + b.width};
        }
        return std::nullopt;
      };
      const auto first = along(row.first);
      const auto second = along(row.second);
      ASSERT_TRUE(first && second) << row.name;
      EXPECT_LT(first->second, second->first) << row.name << ", direction " << int(direction);
    }
  }
}

// A bend across only a few units is drawn straight where both boxes are; from the smallest jog a
// reader takes for a bend the route bends.
TEST(DiagramLayout, AlmostAlignedBoxesAreJoinedByAStraightEdge) {
  struct Row {
    double offset;
    std::size_t points;
  };
  // Boxes 60 wide (40 across): a straight line while the centres are less than a third of the
  // width apart, a bend from there on.
  for (const Row& row : {Row{2, 2}, Row{4, 2}, Row{7.5, 2}, Row{8.5, 2}, Row{19.5, 2}, Row{20.5, 4}, Row{35, 4}}) {
    const PositionedNode a{0, 0, 0, 60, 40};
    const PositionedNode b{row.offset, 200, 1, 60, 40};
    const auto route = route_orthogonal(a, b, {a, b});
    ASSERT_EQ(route.size(), row.points) << row.offset;
    if (row.points == 2) EXPECT_EQ(route[0].x, route[1].x) << row.offset;
    const auto across = route_orthogonal(PositionedNode{0, 0, 0, 40, 60}, PositionedNode{200, row.offset, 1, 40, 60}, {});
    ASSERT_EQ(across.size(), row.points) << row.offset;
    if (row.points == 2) EXPECT_EQ(across[0].y, across[1].y) << row.offset;
  }
}

// A node's loop to itself is larger than the arrowhead drawn at its end (20 by 14), and its label
// stands just outside the loop's far side.
TEST(DiagramLayout, ALoopIsLargerThanItsArrowheadWithItsLabelBesideIt) {
  for (const auto provider : {&layout, &layout_dagre}) {
    for (const std::uint8_t direction : {0, 1}) {
      const DiagramGraph graph = compiled("a -> b\nb -> b: retry later\nb -> c");
      const LayoutResult r = provider(graph, options(direction));
      const RoutedEdge& loop = r.edges[1];
      ASSERT_EQ(loop.points.size(), 4u);
      const double out = direction == 0 ? loop.points[1].x - loop.points[0].x : loop.points[1].y - loop.points[0].y;
      const double span = direction == 0 ? std::abs(loop.points[3].y - loop.points[0].y) : std::abs(loop.points[3].x - loop.points[0].x);
      EXPECT_GE(out, 2 * 20 - 1e-9) << int(direction);
      EXPECT_GT(span, 14) << int(direction);
      ASSERT_TRUE(loop.label_position);
      const double w = label_width("retry later"), h = label_height("retry later");
      const Point at = *loop.label_position;
      if (direction == 0) {
        EXPECT_NEAR(at.x - w / 2, loop.points[1].x, 12) << "beside the far side";
        EXPECT_NEAR(at.y, (loop.points[1].y + loop.points[2].y) / 2, 12);
      } else {
        EXPECT_NEAR(at.y - h / 2, loop.points[1].y, 12) << "below the far side";
        EXPECT_NEAR(at.x, (loop.points[1].x + loop.points[2].x) / 2, 12);
      }
    }
  }
}

// An edge label in a size of its own is measured and wrapped at that size, and the layout leaves it
// room: its background covers neither box, in either provider and flow.
TEST(DiagramLayout, EdgeLabelsTakeTheRoomOfTheirOwnSize) {
  struct Row {
    std::string_view label;
    std::optional<double> size;
    std::size_t lines;
  };
  const std::vector<Row> rows{
      {"hi", std::nullopt, 1},
      {"hi", 28, 1},
      {"hi", 8, 1},
      {"page the on-call engineer", std::nullopt, 1},
      {"page the on-call engineer", 28, 2},  // fits at 14, past the wrap width at 28
  };
  for (const Row& row : rows) {
    for (const auto provider : {&layout, &layout_dagre}) {
      for (const std::uint8_t direction : {0, 1}) {
        std::string source = "x -> y: " + std::string(row.label);
        if (row.size) source += " {style.font-size: " + std::to_string(static_cast<int>(*row.size)) + "}";
        const DiagramGraph graph = compiled(source);
        ASSERT_EQ(graph.edges.size(), 1u);
        const double size = row.size.value_or(14);
        const auto wrapped = orvex_diagrams_ir::wrapped_edge_label(row.label, size);
        const std::string text = wrapped ? *wrapped : std::string(row.label);
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, row.lines) << row.label << " at " << size;
        const double w = label_width(graph.edges[0]), h = label_height(graph.edges[0]);
        EXPECT_DOUBLE_EQ(h, (kLabelHeight + kLabelLine * static_cast<double>(row.lines - 1)) * size / 14) << row.label;
        const LayoutResult r = provider(graph, options(direction));
        ASSERT_EQ(r.edges.size(), 1u);
        ASSERT_TRUE(r.edges[0].label_position);
        const Point at = *r.edges[0].label_position;
        for (const PositionedNode& box : r.nodes) {
          const bool apart = at.x + w / 2 <= box.x + 1e-6 || at.x - w / 2 >= box.x + box.width - 1e-6 ||
                             at.y + h / 2 <= box.y + 1e-6 || at.y - h / 2 >= box.y + box.height - 1e-6;
          EXPECT_TRUE(apart) << row.label << " at " << size << ", flow " << int(direction) << ", node " << box.node;
        }
      }
    }
  }
}

// Edge labels too long for one line are wrapped at words as node labels are; shorter ones stay as
// written; the label's room follows its lines.
TEST(DiagramLayout, LongEdgeLabelsAreWrapped) {
  struct Row {
    std::string_view label;
    std::size_t lines;
  };
  const std::vector<Row> rows{
      {"GET", 1},
      {"page the on-call engineer", 1},
      {"page the on-call engineer and post to", 1},    // 239.9 wide: just inside
      {"page the on-call engineer and post to a", 2},  // 250.2 wide: just past
      {"page the on-call engineer and post a summary to the incident channel", 2},
      {"line one\nline two", 2},
  };
  for (const Row& row : rows) {
    const auto wrapped = orvex_diagrams_ir::wrapped_edge_label(row.label);
    const std::string text = wrapped ? *wrapped : std::string(row.label);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, row.lines) << row.label;
    EXPECT_EQ(label_height(row.label), kLabelHeight + kLabelLine * static_cast<double>(row.lines - 1)) << row.label;
    std::string words = text;
    std::replace(words.begin(), words.end(), '\n', ' ');
    if (row.lines > 1 && wrapped) EXPECT_EQ(words, row.label) << "no word lost or broken";
  }
}

}  // namespace
}  // namespace orvex_diagrams_layout
