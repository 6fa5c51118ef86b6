// The layered layout against the dagre package (tools/diagram-peers/dagre_peer.mjs) on a seeded
// corpus: trees, graphs with long edges, labels, parallel and reversed pairs, minimum lengths 1–3,
// weights 1–5, 1 to 120 nodes, all four directions. Every layout keeps the rules of a layered
// drawing, and over the corpus ours crosses edges at most 1.1 times as often as the peer's.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "libs/platform/graph-layout/graph_layout.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DIAGRAM_PEERS
#error "ORVEX_DIAGRAM_PEERS must name the folder of the diagram peers"
#endif

namespace orvex_graph_layout {
namespace {

struct Spec {
  GraphSettings settings;
  std::vector<std::tuple<std::string, double, double>> nodes;
  std::vector<std::tuple<std::string, std::string, EdgeSpec>> edges;
};

Spec generated(std::mt19937& random, int k) {
  Spec s;
  s.settings = {.node_sep = 60, .rank_sep = 80, .edge_sep = 20,
                .rank_dir = static_cast<RankDir>(k % 4)};
  const int n = 1 + static_cast<int>(random() % 120u);
  for (int i = 0; i < n; ++i) {
    s.nodes.emplace_back("n" + std::to_string(i), 30 + static_cast<double>(random() % 90u), 20 + static_cast<double>(random() % 30u));
  }
  auto edge = [&](int a, int b) {
    EdgeSpec e{.min_len = 1 + static_cast<int>(random() % 3u), .weight = 1 + static_cast<double>(random() % 5u),
               .label_offset = 0, .label_width = 0, .label_height = 0};
    if (random() % 4u == 0) {
      e.label_width = 8 * (1 + static_cast<double>(random() % 8u));
      e.label_height = 16;
    }
    s.edges.emplace_back("n" + std::to_string(a), "n" + std::to_string(b), e);
  };
  for (int i = 1; i < n; ++i) {
    switch (k % 3) {
      case 0: edge(static_cast<int>(random() % static_cast<unsigned>(i)), i); break;           // a tree
      case 1: edge(std::max(0, i - 1 - static_cast<int>(random() % 6u)), i); break;            // long edges
      default:
        if (random() % 3u) edge(static_cast<int>(random() % static_cast<unsigned>(i)), i);
        if (random() % 7u == 0) edge(i, static_cast<int>(random() % static_cast<unsigned>(i)));  // reversed
    }
  }
  if (n > 2 && k % 5 == 0) edge(0, 1), edge(0, 1);  // parallel: the later replaces the earlier
  return s;
}

std::string peer_line(const Spec& s) {
  static constexpr std::string_view kDirs[] = {"TB", "BT", "LR", "RL"};
  std::string out = R"({"settings":{"nodesep":)" + std::to_string(s.settings.node_sep) + R"(,"ranksep":)" +
                    std::to_string(s.settings.rank_sep) + R"(,"edgesep":)" + std::to_string(s.settings.edge_sep) +
                    R"(,"rankdir":")" + std::string(kDirs[static_cast<int>(s.settings.rank_dir)]) + R"("},"nodes":[)";
  for (std::size_t i = 0; i < s.nodes.size(); ++i) {
    const auto& [name, w, h] = s.nodes[i];
    out += (i ? "," : "") + std::string("[\"") + name + "\"," + std::to_string(w) + "," + std::to_string(h) + "]";
  }
  out += R"(],"edges":[)";
  for (std::size_t i = 0; i < s.edges.size(); ++i) {
    const auto& [a, b, e] = s.edges[i];
    out += (i ? "," : "") + std::string("[\"") + a + "\",\"" + b + "\"," + std::to_string(e.min_len) + "," +
           std::to_string(e.weight) + "," + std::to_string(e.label_offset) + "," + std::to_string(e.label_width) + "," +
           std::to_string(e.label_height) + "]";
  }
  return out + "]}";
}

using Polyline = std::vector<Point>;

bool segments_cross(Point a, Point b, Point c, Point d) {
  auto cross = [](Point o, Point p, Point q) { return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x); };
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  return ((d1 > 1e-9 && d2 < -1e-9) || (d1 < -1e-9 && d2 > 1e-9)) && ((d3 > 1e-9 && d4 < -1e-9) || (d3 < -1e-9 && d4 > 1e-9));
}

std::size_t crossings(const std::vector<Polyline>& lines) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      for (std::size_t a = 1; a < lines[i].size(); ++a) {
        for (std::size_t b = 1; b < lines[j].size(); ++b) {
          if (segments_cross(lines[i][a - 1], lines[i][a], lines[j][b - 1], lines[j][b])) ++count;
        }
      }
    }
  }
  return count;
}

bool on_border(Point p, const NodeBox& box) {
  const double dx = std::abs(p.x - *box.x), dy = std::abs(p.y - *box.y);
  const double w = box.width / 2, h = box.height / 2;
  return (std::abs(dx - w) < 1e-6 && dy <= h + 1e-6) || (std::abs(dy - h) < 1e-6 && dx <= w + 1e-6);
}

TEST(GraphLayoutPeer, CorpusKeepsTheRulesAndCrossesLittle) {
  std::mt19937 random(2027);
  std::vector<Spec> corpus;
  for (int k = 0; k < 60; ++k) corpus.push_back(generated(random, static_cast<int>(k)));
  std::string input;
  for (const Spec& s : corpus) input += peer_line(s) + "\n";
  const auto lines = orvex_testing::script_lines("node", ORVEX_DIAGRAM_PEERS "/dagre_peer.mjs", input);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), corpus.size());
  std::size_t ours_total = 0, peer_total = 0;
  for (std::size_t k = 0; k < corpus.size(); ++k) {
    SCOPED_TRACE(k);
    const Spec& s = corpus[k];
    Graph g(s.settings);
    for (const auto& [name, w, h] : s.nodes) g.set_node(name, {w, h});
    for (const auto& [a, b, e] : s.edges) g.set_edge(a, b, e);
    ASSERT_TRUE(g.layout());
    const auto peer = orvex_json::read((*lines)[k]);
    ASSERT_TRUE(peer);
    const auto& peer_nodes = peer->find("nodes")->as_object();
    EXPECT_EQ(peer_nodes.size(), g.node_count());
    const bool sideways = s.settings.rank_dir == RankDir::LR || s.settings.rank_dir == RankDir::RL;
    const bool backwards = s.settings.rank_dir == RankDir::BT || s.settings.rank_dir == RankDir::RL;
    auto along = [&](const NodeBox& b) { return (sideways ? *b.x : *b.y) * (backwards ? -1 : 1); };
    auto across = [&](const NodeBox& b) { return sideways ? *b.y : *b.x; };
    // Boxes never overlap; boxes on one rank line keep the node separation.
    std::vector<const NodeBox*> boxes;
    for (const auto& [name, w, h] : s.nodes) {
      const NodeBox* b = g.node(name);
      ASSERT_TRUE(b && b->x && b->y && std::isfinite(*b->x) && std::isfinite(*b->y));
      boxes.push_back(b);
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        if (std::abs(along(*boxes[i]) - along(*boxes[j])) > 1e-6) continue;
        const double size_i = sideways ? boxes[i]->height : boxes[i]->width;
        const double size_j = sideways ? boxes[j]->height : boxes[j]->width;
        EXPECT_GE(std::abs(across(*boxes[i]) - across(*boxes[j])), (size_i + size_j) / 2 + 60 - 1e-6) << i << " " << j;
      }
    }
    // Every edge runs from border to border, and with the flow where the graph has no cycle (the
    // third kind of graph has reversed edges).
    const bool acyclic = k % 3 != 2;
    std::map<std::pair<std::string, std::string>, bool> present;
    for (const auto& [a, b, e] : s.edges) present[{a, b}] = true;
    std::vector<Polyline> ours, theirs;
    for (const auto& [key, unused] : present) {
      const auto& [a, b] = key;
      const EdgeRoute* route = g.edge(a, b);
      ASSERT_TRUE(route);
      ASSERT_GE(route->points.size(), 2u);
      EXPECT_TRUE(on_border(route->points.front(), *g.node(a)));
      EXPECT_TRUE(on_border(route->points.back(), *g.node(b)));
      if (acyclic) EXPECT_GT(along(*g.node(b)), along(*g.node(a)));
      ours.push_back(route->points);
    }
    for (const auto& e : peer->find("edges")->as_array()) {
      Polyline line;
      for (const auto& p : e.as_array()[2].as_array()) line.push_back({p.as_array()[0].to_f64().value_or(0), p.as_array()[1].to_f64().value_or(0)});
      theirs.push_back(line);
    }
    ours_total += crossings(ours);
    peer_total += crossings(theirs);
  }
  EXPECT_LE(static_cast<double>(ours_total), 1.1 * static_cast<double>(peer_total) + 1) << ours_total << " vs " << peer_total;
  RecordProperty("crossings_ours", static_cast<int>(ours_total));
  RecordProperty("crossings_peer", static_cast<int>(peer_total));
  std::printf("crossings: ours %zu, peer %zu\n", ours_total, peer_total);
}

// Ranks are optimal on both sides, so the weighted edge lengths agree. With boxes of no height and
// no labels, a rank stands at rank × rank_sep / 2 (minimum lengths doubled, the separation halved)
// on both sides, which lets the lengths be read from the centres.
TEST(GraphLayoutPeer, WeightedLengthsAsThePeers) {
  std::mt19937 random(99);
  std::vector<Spec> corpus;
  for (int k = 0; k < 30; ++k) {
    Spec s = generated(random, k * 3 + (k % 2));  // trees and long edges, no reversed ones
    s.settings.rank_dir = RankDir::TB;
    for (auto& node : s.nodes) std::get<2>(node) = 0;
    for (auto& edge : s.edges) std::get<2>(edge).label_width = std::get<2>(edge).label_height = 0;
    corpus.push_back(std::move(s));
  }
  std::string input;
  for (const Spec& s : corpus) input += peer_line(s) + "\n";
  const auto lines = orvex_testing::script_lines("node", ORVEX_DIAGRAM_PEERS "/dagre_peer.mjs", input);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), corpus.size());
  for (std::size_t k = 0; k < corpus.size(); ++k) {
    SCOPED_TRACE(k);
    const Spec& s = corpus[k];
    Graph g(s.settings);
    for (const auto& [name, w, h] : s.nodes) g.set_node(name, {w, h});
    std::map<std::pair<std::string, std::string>, EdgeSpec> last;
    for (const auto& [a, b, e] : s.edges) {
      g.set_edge(a, b, e);
      last[{a, b}] = e;
    }
    ASSERT_TRUE(g.layout());
    const auto peer = orvex_json::read((*lines)[k]);
    ASSERT_TRUE(peer);
    const auto& peer_nodes = peer->find("nodes")->as_object();
    const double step = s.settings.rank_sep / 2;
    double ours = 0, theirs = 0;
    for (const auto& [key, e] : last) {
      ours += e.weight * std::round((*g.node(key.second)->y - *g.node(key.first)->y) / step);
      const double ya = peer_nodes.find(key.first)->as_array()[1].to_f64().value_or(0);
      const double yb = peer_nodes.find(key.second)->as_array()[1].to_f64().value_or(0);
      theirs += e.weight * std::round((yb - ya) / step);
    }
    EXPECT_EQ(ours, theirs);
  }
}

TEST(GraphLayout, TooLargeIsRefused) {
  Graph g;
  for (int i = 0; i < 450; ++i) g.set_edge("n" + std::to_string(i), "n" + std::to_string(i + 1), {});
  for (int i = 2; i <= 450; ++i) g.set_edge("n0", "n" + std::to_string(i), {});
  EXPECT_EQ(g.layout(), std::unexpected(std::string(kTooLarge)));
}

}  // namespace
}  // namespace orvex_graph_layout
