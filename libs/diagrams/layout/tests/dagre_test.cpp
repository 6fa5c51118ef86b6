#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <pthread.h>

#include "libs/diagrams/ir/compile.h"
#include "libs/diagrams/layout/layout.h"
#include "libs/diagrams/parser/parser.h"

namespace orvex_diagrams_layout {
namespace {

DiagramGraph compiled(std::string_view source) {
  return orvex_diagrams_ir::compile_with_max_width(orvex_diagrams_parser::parser::parse(source).file, {}, true, 200).value();
}

LayoutOptions options() {
  LayoutOptions o;
  o.margin = 20;
  return o;
}

const PositionedNode* box(const LayoutResult& r, std::size_t node) {
  for (const auto& b : r.nodes) {
    if (b.node == node) return &b;
  }
  return nullptr;
}

TEST(DagreProvider, ChainRowAndRoutes) {
  const DiagramGraph g = compiled("a -> b\nb -> c");
  const LayoutResult r = layout_dagre(g, options());
  ASSERT_EQ(r.nodes.size(), 3u);
  EXPECT_EQ(r.nodes[0].node, 0u);
  EXPECT_EQ(r.nodes[0].x, 20);
  EXPECT_EQ(r.nodes[0].y, 20);
  const auto* a = box(r, 0);
  const auto* b = box(r, 1);
  const auto* c = box(r, 2);
  ASSERT_TRUE(a && b && c);
  EXPECT_GT(b->y, a->y + a->height);
  EXPECT_GT(c->y, b->y + b->height);
  EXPECT_EQ(b->x + b->width / 2, a->x + a->width / 2);  // a straight chain stays on one line
  ASSERT_EQ(r.edges.size(), 2u);
  EXPECT_EQ(r.edges[0].edge, 0u);
  EXPECT_EQ(r.edges[1].edge, 1u);
  // The route leaves a's box on its border and ends on b's.
  EXPECT_EQ(r.edges[0].points.front().y, a->y + a->height);
  EXPECT_EQ(r.edges[0].points.back().y, b->y);
  EXPECT_TRUE(r.containers.empty() && r.messages.empty() && r.lifelines.empty());
  EXPECT_EQ(r, layout_dagre(g, options()));  // the same graph, the same numbers
  EXPECT_EQ(r, DagreProvider().layout(g, options()));
}

// An edge of a length above one spans as many ranks, in both engines: its target sits that many
// ranks below its source, the nodes of shorter paths where they were.
TEST(DagreProvider, LongEdgesSpanRanks) {
  for (const bool dagre : {true, false})
  for (const std::uint32_t length : {1u, 2u, 3u}) {
    DiagramGraph g = compiled("a -> b\nb -> c\na -> d");
    g.edges[2].length = length;
    const LayoutResult r = dagre ? layout_dagre(g, options()) : layout_sugiyama(g, options());
    const auto* a = box(r, 0);
    const auto* b = box(r, 1);
    const auto* c = box(r, 2);
    const auto* d = box(r, 3);
    ASSERT_TRUE(a && b && c && d);
    const double rank = b->y - a->y;  // one rank's step
    EXPECT_NEAR(d->y - a->y, rank * length, 1e-6) << length << (dagre ? " dagre" : " layered");
    EXPECT_NEAR(c->y - a->y, 2 * rank, 1e-6) << length << (dagre ? " dagre" : " layered");
  }
}

// What the provider hands to the layered engine: cycles in graphs with containers, and graphs with
// nothing at the top level.
TEST(DagreProvider, LayeredEngineCases) {
  for (std::string_view source : {"g: {\n  a -> b\n  b -> a\n}\nc", "g: {\n  x -> y\n}\nc -> c", "g: {\n  x -> y\n}"}) {
    const DiagramGraph g = compiled(source);
    EXPECT_EQ(layout_dagre(g, options()), layout_sugiyama(g, options())) << source;
  }
  EXPECT_TRUE(has_cycle(compiled("a -> a")));
  EXPECT_TRUE(has_cycle(compiled("g: {\n  a -> b\n  b -> a\n}")));
  EXPECT_FALSE(has_cycle(compiled("a -> b\na -> c\nb -> c")));
}

TEST(DagreProvider, RowOfUnconnectedNodesAndContainers) {
  const DiagramGraph loose = compiled("c\na: a much longer label\nb");
  const LayoutResult r = layout_dagre(loose, options());
  ASSERT_EQ(r.nodes.size(), 3u);
  double x = 20;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.nodes[i].node, i);
    EXPECT_EQ(r.nodes[i].x, x);
    EXPECT_EQ(r.nodes[i].y, 20);
    x += 60 + loose.nodes[i].width;
  }
  EXPECT_TRUE(r.edges.empty());

  const DiagramGraph boxed = compiled("g: {\n  x -> y\n}\na -> b\ng.x -> a");
  const LayoutResult b = layout_dagre(boxed, options());
  for (const auto& placed : b.nodes) EXPECT_FALSE(boxed.nodes[placed.node].label == "g") << placed.node;
  EXPECT_EQ(b.nodes.size(), 2u);
  ASSERT_EQ(b.edges.size(), 1u);
  EXPECT_EQ(boxed.edges[b.edges[0].edge].from, b.nodes[0].node);
  EXPECT_TRUE(b.containers.empty());

  const LayoutResult empty = layout_dagre(DiagramGraph{}, options());
  EXPECT_EQ(empty.view_x, 0);
  EXPECT_EQ(empty.view_y, 0);
  EXPECT_EQ(empty.width, 100);
  EXPECT_EQ(empty.height, 100);
}

// Parallel edges, which share the package's route, are moved apart whole, a track (12) from each
// other, from their source to their target (spreading only their first points left them on one line
// after it).
TEST(DagreProvider, FanOutAndLabels) {
  struct Case {
    std::string_view source;
    std::vector<double> offsets;  // of the first points from the source's centre, ascending
    bool whole;                   // every point moved with the first
  } const cases[] = {
      {"a -> b\na -> b", {-6, 6}, true},
      {"a -> b\na -> b\na -> b", {-12, 0, 12}, true},
      {"a -> b", {0}, true},
  };
  for (const Case& c : cases) {
    const DiagramGraph g = compiled(c.source);
    const LayoutResult r = layout_dagre(g, options());
    ASSERT_EQ(r.edges.size(), c.offsets.size()) << c.source;
    const auto* a = box(r, 0);
    std::vector<double> offsets;
    for (std::size_t i = 0; i < r.edges.size(); ++i) {
      EXPECT_EQ(r.edges[i].edge, i);
      const double offset = r.edges[i].points.front().x - (a->x + a->width / 2);
      offsets.push_back(offset);
      if (c.whole) EXPECT_DOUBLE_EQ(r.edges[i].points.back().x - r.edges[0].points.back().x, offset - offsets.front()) << c.source;
    }
    std::sort(offsets.begin(), offsets.end());
    ASSERT_EQ(offsets.size(), c.offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i], c.offsets[i], 1e-9) << c.source;
  }
  // A label is a node of its drawn size (five bytes: 48 × 20) in a rank of its own between the
  // ends, the ranks half the spacing apart: 40 + 20 + 40 between the boxes, and the route runs
  // through the label's middle.
  const LayoutResult plain = layout_dagre(compiled("a -> b"), options());
  const LayoutResult labelled = layout_dagre(compiled("a -> b: hello"), options());
  const double gap_plain = box(plain, 1)->y - (box(plain, 0)->y + box(plain, 0)->height);
  const double gap_labelled = box(labelled, 1)->y - (box(labelled, 0)->y + box(labelled, 0)->height);
  EXPECT_DOUBLE_EQ(gap_plain, 80);
  EXPECT_NEAR(gap_labelled, 100, 1e-9);
  ASSERT_TRUE(labelled.edges[0].label_position);
  ASSERT_EQ(labelled.edges[0].points.size(), 2u);
  EXPECT_NEAR(labelled.edges[0].label_position->x, labelled.edges[0].points[0].x, 1e-9);
  EXPECT_NEAR(labelled.edges[0].label_position->y, box(labelled, 0)->y + box(labelled, 0)->height + 50, 1e-9);
  EXPECT_EQ(labelled.nodes.size(), 2u);
  EXPECT_FALSE(plain.edges[0].label_position);
}

bool overlap(const PositionedNode& a, const PositionedNode& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool on_border(const Point& p, const PositionedNode& b) {
  const bool within_x = p.x >= b.x - 0.5 && p.x <= b.x + b.width + 0.5;
  const bool within_y = p.y >= b.y - 0.5 && p.y <= b.y + b.height + 0.5;
  return (within_x && (std::abs(p.y - b.y) < 0.5 || std::abs(p.y - (b.y + b.height)) < 0.5)) ||
         (within_y && (std::abs(p.x - b.x) < 0.5 || std::abs(p.x - (b.x + b.width)) < 0.5));
}

// A loop reads down the flow, the edge back drawn from its source to its target; a node's loop to
// itself stands beside it.
TEST(DagreProvider, LoopsAreLaidOutAlongTheFlow) {
  const DiagramGraph g = compiled("a: Start\nb: Check\nc: Retry\nd: Done\na -> b\nb -> c\nc -> a\nc -> d\nc -> c: again");
  const LayoutResult r = layout_dagre(g, options());
  const auto* a = box(r, 0);
  const auto* b = box(r, 1);
  const auto* c = box(r, 2);
  const auto* d = box(r, 3);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_LT(a->y, b->y);
  EXPECT_LT(b->y, c->y);
  EXPECT_LT(c->y, d->y);
  ASSERT_EQ(r.edges.size(), 5u);
  const RoutedEdge& back = r.edges[2];
  ASSERT_GE(back.points.size(), 2u);
  EXPECT_TRUE(on_border(back.points.front(), *c)) << "from Retry";
  EXPECT_TRUE(on_border(back.points.back(), *a)) << "to Start";
  const RoutedEdge& self = r.edges[4];
  ASSERT_EQ(self.points.size(), 4u);
  EXPECT_TRUE(on_border(self.points.front(), *c) && on_border(self.points.back(), *c));
  EXPECT_GT(self.points[1].x, c->x + c->width) << "beside the node";
  EXPECT_TRUE(self.label_position);
}

// Several entry points: every part of the graph is placed whole, none over another, and every
// route runs from its source's box to its target's, in both directions.
TEST(DagreProvider, SeveralRoots) {
  for (const std::uint8_t direction : {0, 1}) {
    for (std::string_view source : {"a: Order placed\nb: Order packed\nc: Refund asked\nd: Refund paid\na -> b\nc -> d",
                                    "a -> b\nc -> d\nx -> b", "a -> b\nb -> c\nd -> e\nf -> c\ng"}) {
      const DiagramGraph g = compiled(source);
      LayoutOptions o = options();
      o.direction = direction;
      const LayoutResult r = layout_dagre(g, o);
      ASSERT_EQ(r.nodes.size(), g.nodes.size()) << source;
      for (std::size_t i = 0; i < r.nodes.size(); ++i) {
        for (std::size_t j = i + 1; j < r.nodes.size(); ++j) EXPECT_FALSE(overlap(r.nodes[i], r.nodes[j])) << source;
      }
      ASSERT_EQ(r.edges.size(), g.edges.size()) << source;
      for (const RoutedEdge& e : r.edges) {
        EXPECT_TRUE(on_border(e.points.front(), *box(r, g.edges[e.edge].from))) << source << " edge " << e.edge;
        EXPECT_TRUE(on_border(e.points.back(), *box(r, g.edges[e.edge].to))) << source << " edge " << e.edge;
      }
    }
  }
}

TEST(DagreProvider, Bounds) {
  // The cycle test keeps its own stack: a long chain on a small thread stack.
  std::string chain;
  for (int i = 0; i < 12000; ++i) chain += "n" + std::to_string(i) + " -> n" + std::to_string(i + 1) + "\n";
  const DiagramGraph long_chain = compiled(chain);
  bool cycle = true;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  struct Job {
    const DiagramGraph* graph;
    bool* cycle;
  } job{&long_chain, &cycle};
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  *j->cycle = has_cycle(*j->graph);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_FALSE(cycle);

  // More dummies than the package takes: the layered engine lays it out.
  std::string wide;
  for (int i = 0; i < 450; ++i) wide += "n" + std::to_string(i) + " -> n" + std::to_string(i + 1) + "\n";
  for (int i = 2; i <= 450; ++i) wide += "n0 -> n" + std::to_string(i) + "\n";
  const DiagramGraph big = compiled(wide);
  EXPECT_EQ(layout_dagre(big, options()), layout_sugiyama(big, options()));

  // The largest flat text a canvas takes, of long edges (hubs to far nodes), is laid out.
  std::string flat;
  for (int i = 0; flat.size() < 64 * 1024; ++i) {
    flat += "a" + std::to_string(i % 97) + " -> b" + std::to_string(i) + "\nb" + std::to_string(i) + " -> c" +
            std::to_string(i % 89) + "\n";
  }
  const DiagramGraph hubs = compiled(flat);
  const LayoutResult laid = layout_dagre(hubs, options());
  EXPECT_EQ(laid.nodes.size(), hubs.nodes.size());
  EXPECT_EQ(laid.edges.size(), hubs.edges.size());
}

}  // namespace
}  // namespace orvex_diagrams_layout
