// Diagrams drawn right, read back from the SVG alone: over a corpus of flowcharts (down and right,
// one to four roots, 5 to 60 nodes), seeded random graphs, nested containers with edges across
// them, Mermaid subgraphs with edges across them, labelled shapes, code labels, classes and tables,
// loops, edges with containers at their ends and edges written outside their blocks, in two themes
// and the hand-drawn style, every node is drawn once, no box lies over another (a container holds
// its children), every edge runs from its source's outline to its target's and through no other
// node, along the flow unless it runs back in a loop, every label is kept, readable on what it sits
// on and inside its shape, and no edge label lies on a node or on another label.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "libs/diagrams/core/render.h"
#include "libs/diagrams/core/tests/drawn_case.h"
#include "libs/diagrams/core/tests/drawn_svg.h"
#include "libs/diagrams/import/tests/mermaid_drawn.h"

namespace orvex_diagrams_core {
namespace {

namespace drawn = orvex_diagrams_drawn;

using drawn::Case;
using drawn::rendered;

// ---- generated rows ----

struct Flow {
  std::vector<std::string> labels;
  std::vector<std::pair<int, int>> edges;
  std::vector<std::string> edge_labels;  // per edge, empty for none
};

// `nodes` nodes of which the first `roots` have no edge in; every other has one from an earlier
// node, and about a quarter more join earlier to later nodes. `labelled` labels every third edge.
Flow flow(unsigned seed, int nodes, int roots, bool labelled, const std::string& word = "Task") {
  std::mt19937 random(seed);
  Flow f;
  for (int i = 0; i < nodes; ++i) f.labels.push_back(word + " " + std::to_string(i));
  std::set<std::pair<int, int>> seen;
  auto add = [&](int a, int b) {
    if (!seen.emplace(a, b).second) return;
    f.edges.emplace_back(a, b);
    f.edge_labels.push_back(labelled && f.edges.size() % 3 == 0 ? "step " + std::to_string(f.edges.size()) : "");
  };
  for (int i = roots; i < nodes; ++i) add(static_cast<int>(random() % static_cast<unsigned>(i)), i);
  for (int k = 0; k < nodes / 4; ++k) {
    const int b = roots + static_cast<int>(random() % static_cast<unsigned>(std::max(nodes - roots, 1)));
    if (b <= 0 || b >= nodes) continue;
    add(static_cast<int>(random() % static_cast<unsigned>(b)), b);
  }
  return f;
}

drawn::Expected expected_of(const Flow& f) {
  drawn::Expected want;
  want.nodes = f.labels;
  for (std::size_t e = 0; e < f.edges.size(); ++e) {
    want.edges.emplace_back(f.labels[f.edges[e].first], f.labels[f.edges[e].second]);
    if (!f.edge_labels[e].empty()) {
      want.edge_labels.push_back(f.edge_labels[e]);
      want.labelled.push_back({f.labels[f.edges[e].first], f.labels[f.edges[e].second], f.edge_labels[e]});
    }
  }
  return want;
}

std::string d2_of(const Flow& f) {
  std::string s;
  for (std::size_t i = 0; i < f.labels.size(); ++i) s += "n" + std::to_string(i) + ": " + f.labels[i] + "\n";
  for (std::size_t e = 0; e < f.edges.size(); ++e) {
    s += "n" + std::to_string(f.edges[e].first) + " -> n" + std::to_string(f.edges[e].second);
    s += f.edge_labels[e].empty() ? "\n" : ": " + f.edge_labels[e] + "\n";
  }
  return s;
}

std::string mermaid_of(const Flow& f, bool right) {
  std::string s = right ? "flowchart LR\n" : "flowchart TD\n";
  for (std::size_t i = 0; i < f.labels.size(); ++i) s += "  n" + std::to_string(i) + "[" + f.labels[i] + "]\n";
  for (std::size_t e = 0; e < f.edges.size(); ++e) {
    s += "  n" + std::to_string(f.edges[e].first) + (f.edge_labels[e].empty() ? " --> " : " -->|" + f.edge_labels[e] + "| ") +
         "n" + std::to_string(f.edges[e].second) + "\n";
  }
  return s;
}

// Containers `depth` deep, two at the top, each holding two servers and (but the innermost) one
// container more; edges across them between random servers, written at the top level.
Case nested(unsigned seed, int depth, bool right) {
  std::mt19937 random(seed);
  Case c;
  c.name = "nested-" + std::to_string(depth) + (right ? "-right-" : "-down-") + std::to_string(seed);
  c.with_containers = true;
  c.options.direction = right ? 1 : 0;
  std::vector<std::string> paths;
  int server = 0;
  std::function<void(const std::string&, const std::string&, int, int)> group = [&](const std::string& path,
                                                                                    const std::string& name, int level,
                                                                                    int indent) {
    const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
    const std::string title = "Zone " + path;
    c.want.titles.push_back(title);
    c.source += pad + name + ": " + title + " {\n";
    for (int k = 0; k < 2; ++k) {
      const std::string label = "Server " + std::to_string(server);
      const std::string id = "s" + std::to_string(server++);
      c.source += pad + "  " + id + ": " + label + "\n";
      c.want.nodes.push_back(label);
      paths.push_back(path + "." + id);
    }
    if (level < depth) group(path + ".z", "z", level + 1, indent + 1);
    c.source += pad + "}\n";
  };
  group("a", "a", 1, 0);
  group("b", "b", 1, 0);
  for (const std::string& top : {"Client", "Store"}) {
    const std::string id = top == std::string("Client") ? "client" : "store";
    c.source += id + ": " + top + "\n";
    c.want.nodes.push_back(top);
    paths.push_back(id);
  }
  // Every path written with its containers' names; the label is the last part's.
  const auto label_of = [&](const std::string& path) {
    for (std::size_t i = 0; i < c.want.nodes.size(); ++i) {
      if (paths[i] == path) return c.want.nodes[i];
    }
    return std::string();
  };
  std::set<std::pair<std::size_t, std::size_t>> seen;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const std::size_t a = random() % paths.size();
    const std::size_t b = random() % paths.size();
    if (a == b || !seen.emplace(a, b).second || seen.contains({b, a})) continue;
    // Every third edge labelled, across the containers as within them.
    const bool labelled = c.want.edges.size() % 3 == 2;
    const std::string label = "link " + std::to_string(c.want.edges.size());
    c.source += paths[a] + " -> " + paths[b] + (labelled ? ": " + label : std::string()) + "\n";
    c.want.edges.emplace_back(label_of(paths[a]), label_of(paths[b]));
    if (labelled) {
      c.want.edge_labels.push_back(label);
      c.want.labelled.push_back({label_of(paths[a]), label_of(paths[b]), label});
    }
  }
  return c;
}

// `groups` Mermaid subgraphs of a chain of three, chained to each other across the groups.
Case mermaid_subgraphs(int groups, bool right) {
  Case c;
  c.name = "mermaid-subgraphs-" + (right ? std::string("lr") : std::to_string(groups));
  c.mermaid = true;
  c.with_containers = true;
  c.source = right ? "flowchart LR\n" : "flowchart TD\n";
  for (int g = 0; g < groups; ++g) {
    const std::string id = "g" + std::to_string(g);
    const std::string title = "Group " + std::to_string(g);
    c.want.titles.push_back(title);
    c.source += "  subgraph " + id + " [" + title + "]\n";
    for (int k = 0; k < 3; ++k) {
      const std::string node = id + "n" + std::to_string(k);
      const std::string label = "Item " + std::to_string(g) + "." + std::to_string(k);
      c.source += "    " + node + "[" + label + "]\n";
      c.want.nodes.push_back(label);
      if (k > 0) {
        c.source += "    " + id + "n" + std::to_string(k - 1) + " --> " + node + "\n";
        c.want.edges.emplace_back("Item " + std::to_string(g) + "." + std::to_string(k - 1), label);
      }
    }
    c.source += "  end\n";
  }
  for (int g = 1; g < groups; ++g) {
    c.source += "  g" + std::to_string(g - 1) + "n2 --> g" + std::to_string(g) + "n0\n";
    c.want.edges.emplace_back("Item " + std::to_string(g - 1) + ".2", "Item " + std::to_string(g) + ".0");
  }
  return c;
}

// Labels that have landed on a neighbour's edge, and routes that ran along a box: each label stands
// by its own edge, each route clear of the boxes it does not join.
std::vector<Case> labelled_cases() {
  std::vector<Case> cases;
  const auto expect = drawn::expect_edges;
  {
    Case c{.name = "tcp-states", .mermaid = true};
    c.source =
        "flowchart TD\n  CLOSED -->|passive open| LISTEN\n  LISTEN -->|recv SYN / send SYN,ACK| SYN_RCVD\n"
        "  SYN_RCVD -->|recv ACK| ESTABLISHED\n  ESTABLISHED -->|close / send FIN| FIN_WAIT_1\n"
        "  FIN_WAIT_1 -->|recv ACK| FIN_WAIT_2\n  FIN_WAIT_2 -->|recv FIN / send ACK| TW[TIME_WAIT]\n"
        "  TW -->|2 MSL timeout| CLOSED\n  CLOSED -->|active open / send SYN| SYN_SENT\n"
        "  SYN_SENT -->|recv SYN,ACK / send ACK| ESTABLISHED\n";
    expect(c, {{"CLOSED", "LISTEN", "passive open"}, {"LISTEN", "SYN_RCVD", "recv SYN / send SYN,ACK"},
               {"SYN_RCVD", "ESTABLISHED", "recv ACK"}, {"ESTABLISHED", "FIN_WAIT_1", "close / send FIN"},
               {"FIN_WAIT_1", "FIN_WAIT_2", "recv ACK"}, {"FIN_WAIT_2", "TIME_WAIT", "recv FIN / send ACK"},
               {"TIME_WAIT", "CLOSED", "2 MSL timeout"}, {"CLOSED", "SYN_SENT", "active open / send SYN"},
               {"SYN_SENT", "ESTABLISHED", "recv SYN,ACK / send ACK"}});
    cases.push_back(c);
  }
  {
    Case c{.name = "battery-pack", .mermaid = true};
    c.source =
        "flowchart LR\n  casing[Casing] --> pack[Battery pack]\n  pack --> cells[Cells]\n  cells --> bms[BMS]\n"
        "  bms -.->|SoC data| ctrl[Controller]\n  casing --> ctrl\n  ctrl -->|contactor command| pack\n";
    expect(c, {{"Casing", "Battery pack", ""}, {"Battery pack", "Cells", ""}, {"Cells", "BMS", ""}, {"BMS", "Controller", "SoC data"},
               {"Casing", "Controller", ""}, {"Controller", "Battery pack", "contactor command"}});
    cases.push_back(c);
  }
  {
    Case c{.name = "floors-going-up"};
    c.source =
        "direction: up\nground: Ground floor\nf1: First floor\nf2: Second floor\nf3: Third floor\n"
        "ground -> f1: stairs\nf1 -> f2: stairs\nf2 -> f3: stairs\nground -> f3: lift B (badge)\nground -> f2: lift A\n";
    c.options.direction = 3;
    expect(c, {{"Ground floor", "First floor", "stairs"}, {"First floor", "Second floor", "stairs"},
               {"Second floor", "Third floor", "stairs"}, {"Ground floor", "Third floor", "lift B (badge)"},
               {"Ground floor", "Second floor", "lift A"}});
    c.want.flow = 3;
    cases.push_back(c);
  }
  {
    Case c{.name = "parallel-requests"};
    c.source = "client: Client\napi: Orders API\nclient -> api: GET\nclient -> api: POST\nclient -> api: DELETE\napi -> db\ndb: Database\n";
    expect(c, {{"Client", "Orders API", "GET"}, {"Client", "Orders API", "POST"}, {"Client", "Orders API", "DELETE"},
               {"Orders API", "Database", ""}});
    cases.push_back(c);
  }
  {
    Case c{.name = "likes-and-dislikes"};
    c.source = "alice: Alice\nbob: Bob\ncarol: Carol\nalice -> bob: likes\nbob -> alice: dislikes\nbob -> carol: likes\n"
               "carol -> alice: dislikes\n";
    expect(c, {{"Alice", "Bob", "likes"}, {"Bob", "Alice", "dislikes"}, {"Bob", "Carol", "likes"}, {"Carol", "Alice", "dislikes"}});
    cases.push_back(c);
  }
  {
    Case c{.name = "two-labelled-loops"};
    c.source = "w: Worker\nq: Queue\nq -> w: next job\nw -> w: retry\nw -> w: heartbeat\n";
    expect(c, {{"Queue", "Worker", "next job"}, {"Worker", "Worker", "retry"}, {"Worker", "Worker", "heartbeat"}});
    cases.push_back(c);
  }
  {
    // A label of 73 characters, wrapped, over the bend of a neighbour's route.
    const std::string long_label = "publishes the order-created event once payment authorisation has cleared!";
    Case c{.name = "long-label-over-a-bend", .mermaid = true};
    c.source = "flowchart TD\n  orders[Order service] -->|" + long_label +
               "| bus[Event bus]\n  orders --> audit[Audit log]\n  audit --> archive[Archive]\n  bus --> archive\n"
               "  orders --> cache[Cache]\n";
    expect(c, {{"Order service", "Event bus", long_label}, {"Order service", "Audit log", ""}, {"Audit log", "Archive", ""},
               {"Event bus", "Archive", ""}, {"Order service", "Cache", ""}});
    cases.push_back(c);
  }
  {
    Case c{.name = "pkce-sign-in", .mermaid = true};
    c.source =
        "flowchart LR\n  app[Desktop app] -->|open browser with code_challenge| auth[Authorization server]\n"
        "  auth -->|redirect with code| cb[Loopback listener]\n  cb -->|code| app\n"
        "  app -->|POST /token + code_verifier| token[Token endpoint]\n  token -->|access + refresh token| app\n";
    expect(c, {{"Desktop app", "Authorization server", "open browser with code_challenge"},
               {"Authorization server", "Loopback listener", "redirect with code"}, {"Loopback listener", "Desktop app", "code"},
               {"Desktop app", "Token endpoint", "POST /token + code_verifier"},
               {"Token endpoint", "Desktop app", "access + refresh token"}});
    cases.push_back(c);
  }
  {
    // Every spine to every leaf: no route along the top of a leaf it does not reach.
    Case c{.name = "spine-leaf-fabric", .with_containers = true};
    c.source = "spines: Spines {\n  s1: spine-1\n  s2: spine-2\n}\nleaves: Leaves {\n  l1: leaf-1\n  l2: leaf-2\n  l3: leaf-3\n  l4: leaf-4\n}\n";
    std::vector<drawn::LabelledEdge> links;
    for (int s = 1; s <= 2; ++s) {
      for (int l = 1; l <= 4; ++l) {
        c.source += "spines.s" + std::to_string(s) + " <-> leaves.l" + std::to_string(l) + "\n";
        links.push_back({"spine-" + std::to_string(s), "leaf-" + std::to_string(l), ""});
      }
    }
    expect(c, links);
    c.want.titles = {"Spines", "Leaves"};
    cases.push_back(c);
  }
  return cases;
}

std::vector<Case> corpus() {
  std::vector<Case> cases;
  // Flowcharts in D2 and Mermaid, down and right, with one to four roots.
  unsigned seed = 1;
  for (const int nodes : {5, 8, 12, 20, 30, 45, 60}) {
    for (const int roots : {1, 2, 3, 4}) {
      if (roots > nodes / 2) continue;
      const bool right = (nodes + roots) % 2 == 1;
      const Flow f = flow(seed++, nodes, roots, nodes % 3 == 0);
      Case d2{.name = "flow-" + std::to_string(nodes) + "-" + std::to_string(roots) + (right ? "-right" : "-down"),
              .source = d2_of(f),
              .want = expected_of(f)};
      d2.options.direction = right ? 1 : 0;
      d2.options.theme = roots % 2 == 0 ? 200 : 0;
      d2.want.flow = d2.options.direction;
      cases.push_back(d2);
      if (nodes <= 30) {
        Case m{.name = "mermaid-flow-" + std::to_string(nodes) + "-" + std::to_string(roots),
               .source = mermaid_of(f, !right),
               .mermaid = true,
               .want = expected_of(f)};
        m.want.flow = right ? 0 : 1;
        cases.push_back(m);
      }
    }
  }
  // Seeded random graphs, some hand-drawn.
  for (unsigned s = 0; s < 8; ++s) {
    std::mt19937 random(1000 + s);
    const int nodes = 10 + static_cast<int>(random() % 31);
    const Flow f = flow(2000 + s, nodes, 1 + static_cast<int>(random() % 3), true, "Job");
    Case c{.name = "random-" + std::to_string(s), .source = d2_of(f), .want = expected_of(f)};
    c.options.sketch = s % 3 == 0;
    c.options.direction = s % 2 == 0 ? 0 : 1;
    c.want.flow = c.options.direction;
    cases.push_back(c);
  }
  // Nested containers with edges across them.
  for (const int depth : {1, 2, 3}) {
    cases.push_back(nested(10 + depth, depth, false));
    cases.push_back(nested(20 + depth, depth, true));
  }
  {
    Case sketched = nested(31, 2, false);
    sketched.name = "nested-hand-drawn";
    sketched.options.sketch = true;
    cases.push_back(sketched);
    Case dark = nested(32, 2, false);
    dark.name = "nested-terminal-theme";
    dark.options.theme = 200;
    cases.push_back(dark);
  }
  // Mermaid subgraphs with edges across them.
  for (const int groups : {2, 3, 4}) cases.push_back(mermaid_subgraphs(groups, false));
  cases.push_back(mermaid_subgraphs(3, true));
  {
    Case inside{.name = "mermaid-subgraph-inside", .mermaid = true, .with_containers = true};
    inside.source = "flowchart TD\n  subgraph s [Checkout]\n    a[Cart] --> b[Payment]\n  end\n  c[Start]\n";
    inside.want = {.nodes = {"Cart", "Payment", "Start"}, .edges = {{"Cart", "Payment"}}, .titles = {"Checkout"}};
    cases.push_back(inside);
  }
  // Labelled shapes, with edges between them.
  {
    const std::vector<std::pair<std::string, std::string>> shapes{
        {"diamond", "Is input valid?"}, {"circle", "Cache"},       {"oval", "Start here"},   {"hexagon", "Prepare"},
        {"cloud", "Internet"},          {"person", "Customer"},    {"cylinder", "Database"}, {"parallelogram", "Read input"},
        {"step", "Next step"},          {"page", "Report"},        {"package", "Library"},   {"queue", "Jobs"},
        {"stored_data", "Archive"},     {"callout", "Take note"},  {"rectangle", "Plain box"}};
    for (const bool sketch : {false, true}) {
      Case c{.name = sketch ? "shapes-hand-drawn" : "shapes"};
      c.options.sketch = sketch;
      for (std::size_t i = 0; i < shapes.size(); ++i) {
        c.source += "k" + std::to_string(i) + ": " + shapes[i].second + "\nk" + std::to_string(i) + ".shape: " + shapes[i].first + "\n";
        c.want.nodes.push_back(shapes[i].second);
      }
      for (std::size_t i = 1; i < shapes.size(); ++i) {
        const std::size_t from = (i - 1) / 2;
        c.source += "k" + std::to_string(from) + " -> k" + std::to_string(i) + "\n";
        c.want.edges.emplace_back(shapes[from].second, shapes[i].second);
      }
      cases.push_back(c);
    }
    // The ends of edges reach the drawn outlines of clouds and people, from every side.
    Case around{.name = "cloud-and-person-ends"};
    around.source =
        "u: Customer\nu.shape: person\nc: Internet\nc.shape: cloud\nw: Web\nd: Data\nu -> c\nc -> w\nc -> d\nw -> u\n";
    around.want = {.nodes = {"Customer", "Internet", "Web", "Data"},
                   .edges = {{"Customer", "Internet"}, {"Internet", "Web"}, {"Internet", "Data"}, {"Web", "Customer"}}};
    cases.push_back(around);
    Case blocks{.name = "block-shapes"};
    blocks.source = "b: Is input valid? {shape: diamond}\nc: Cache {shape: circle}\nb -> c\n";
    blocks.want = {.nodes = {"Is input valid?", "Cache"}, .edges = {{"Is input valid?", "Cache"}}};
    cases.push_back(blocks);
  }
  // Code labels.
  {
    Case code{.name = "code-label"};
    code.source = "c: |go\n  x := 1\n  fmt.Println(main()) // hi\n|\nr: Result\nc -> r\n";
    code.want = {.nodes = {"x := 1\nfmt.Println(main()) // hi", "Result"}, .edges = {{"x := 1\nfmt.Println(main()) // hi", "Result"}}};
    cases.push_back(code);
  }
  // Classes and tables: the label on the header band is readable.
  for (const std::uint32_t theme : {0u, 200u}) {
    Case c{.name = "classes-and-tables-" + std::to_string(theme)};
    c.options.theme = theme;
    c.source = "o: Order\no.shape: class\nu: Users\nu.shape: sql_table\np: Payments\np.shape: sql_table\no -> u\no -> p\n";
    c.want = {.nodes = {"Order", "Users", "Payments"}, .edges = {{"Order", "Users"}, {"Order", "Payments"}}};
    cases.push_back(c);
  }
  // Two entry points side by side, and a node with two ways in.
  {
    Case lr{.name = "two-roots-right", .mermaid = true};
    lr.source = "flowchart LR\n  A[Order placed] --> B[Order packed]\n  C[Refund asked] --> D[Refund paid]\n";
    lr.want = {.nodes = {"Order placed", "Order packed", "Refund asked", "Refund paid"},
               .edges = {{"Order placed", "Order packed"}, {"Refund asked", "Refund paid"}}};
    cases.push_back(lr);
    Case td{.name = "three-roots-down", .mermaid = true};
    td.source = "graph TD\n  A[Order placed] --> B[Order packed]\n  C[Refund asked] --> D[Refund paid]\n  X[Extra check] --> B\n";
    td.want = {.nodes = {"Order placed", "Order packed", "Refund asked", "Refund paid", "Extra check"},
               .edges = {{"Order placed", "Order packed"}, {"Refund asked", "Refund paid"}, {"Extra check", "Order packed"}}};
    cases.push_back(td);
    Case both{.name = "mermaid-and", .mermaid = true};
    both.source = "graph TD\n  E[East] & F[West] --> H[Hub]\n";
    both.want = {.nodes = {"East", "West", "Hub"}, .edges = {{"East", "Hub"}, {"West", "Hub"}}};
    cases.push_back(both);
  }
  // A long edge past the nodes between its ends.
  {
    Case c{.name = "long-edge-past-cache"};
    c.source =
        "req: Request\nauth: Check token\ncache: Cache\ncache.shape: circle\nlookup: Look up\ndb: Database\n"
        "db.shape: cylinder\nbuild: Build response\nlog: Log\nsend: Send\nmetrics: Metrics\ndone: Done\n"
        "req -> auth -> cache -> lookup -> db -> build -> send -> done\nauth -> build\ndb -> send\nreq -> log\n"
        "log -> metrics\nmetrics -> done\ncache -> send\n";
    c.want = {.nodes = {"Request", "Check token", "Cache", "Look up", "Database", "Build response", "Log", "Send", "Metrics", "Done"},
              .edges = {{"Request", "Check token"}, {"Check token", "Cache"}, {"Cache", "Look up"}, {"Look up", "Database"},
                        {"Database", "Build response"}, {"Build response", "Send"}, {"Send", "Done"},
                        {"Check token", "Build response"}, {"Database", "Send"}, {"Request", "Log"}, {"Log", "Metrics"},
                        {"Metrics", "Done"}, {"Cache", "Send"}}};
    cases.push_back(c);
  }
  // Container titles wider than what the container holds; nested nodes with several edges out.
  {
    Case c{.name = "narrow-containers", .with_containers = true};
    c.source = "g: A rather long title for a small group {\n  x: X\n}\nh: Another long title {\n  y: Y\n}\ng.x -> h.y\n";
    c.want = {.nodes = {"X", "Y"}, .edges = {{"X", "Y"}}, .titles = {"A rather long title for a small group", "Another long title"}};
    cases.push_back(c);
    Case fan{.name = "nested-fan-out-right", .with_containers = true};
    fan.options.direction = 1;
    fan.source = "g: Group {\n  a: A\n  b: B\n  c: C\n  d: D\n  e: E\n  a -> b\n  a -> c\n  a -> d\n  a -> e\n}\nz: Z\ng.a -> z\n";
    fan.want = {.nodes = {"A", "B", "C", "D", "E", "Z"},
                .edges = {{"A", "B"}, {"A", "C"}, {"A", "D"}, {"A", "E"}, {"A", "Z"}},
                .titles = {"Group"}};
    cases.push_back(fan);
    Case inner{.name = "nested-inner-edge", .with_containers = true};
    inner.source = "r: Region {\n  w: Web {\n    a: App\n  }\n  lb: Balancer\n  lb -> w.a\n}\n";
    inner.want = {.nodes = {"App", "Balancer"}, .edges = {{"Balancer", "App"}}, .titles = {"Region", "Web"}};
    cases.push_back(inner);
  }
  // Loops: one edge back, several, a node's loop to itself, a loop inside a container, in D2 and
  // Mermaid; each read along its flow once the edges back are taken out.
  {
    Case td{.name = "loop-back-to-start", .mermaid = true};
    td.source = "flowchart TD\n  A[Start] --> B[Check]\n  B --> C[Retry]\n  C --> A\n  C --> D[Done]\n";
    td.want = {.nodes = {"Start", "Check", "Retry", "Done"},
               .edges = {{"Start", "Check"}, {"Check", "Retry"}, {"Retry", "Start"}, {"Retry", "Done"}},
               .flow = 0};
    cases.push_back(td);
    Case login{.name = "login-with-retry"};
    login.source =
        "form: Login form\ncheck: Check password\nlocked: Locked out?\nlocked.shape: diamond\nhome: Home\n"
        "form -> check\ncheck -> locked: wrong\nlocked -> form: no\nlocked -> home: yes\ncheck -> home: right\n";
    login.want = {.nodes = {"Login form", "Check password", "Locked out?", "Home"},
                  .edges = {{"Login form", "Check password"}, {"Check password", "Locked out?"}, {"Locked out?", "Login form"},
                            {"Locked out?", "Home"}, {"Check password", "Home"}},
                  .edge_labels = {"wrong", "no", "yes", "right"},
                  .flow = 0};
    cases.push_back(login);
    Case several{.name = "several-loops-right"};
    several.options.direction = 1;
    several.source = "a: Build\nb: Test\nc: Review\nd: Deploy\ne: Watch\na -> b -> c -> d -> e\ne -> b: flaky\nd -> a: rollback\nc -> a\n";
    several.want = {.nodes = {"Build", "Test", "Review", "Deploy", "Watch"},
                    .edges = {{"Build", "Test"}, {"Test", "Review"}, {"Review", "Deploy"}, {"Deploy", "Watch"},
                              {"Watch", "Test"}, {"Deploy", "Build"}, {"Review", "Build"}},
                    .edge_labels = {"flaky", "rollback"},
                    .flow = 1};
    cases.push_back(several);
    Case self{.name = "loop-to-itself"};
    self.source = "a: Queue job\nr: Run job\nd: Done\na -> r\nr -> r: retry\nr -> d\n";
    self.want = {.nodes = {"Queue job", "Run job", "Done"},
                 .edges = {{"Queue job", "Run job"}, {"Run job", "Run job"}, {"Run job", "Done"}},
                 .edge_labels = {"retry"},
                 .flow = 0};
    cases.push_back(self);
    Case mself{.name = "mermaid-loop-to-itself-right", .mermaid = true};
    mself.source = "flowchart LR\n  A[Poll] --> A\n  A --> B[Handle]\n";
    mself.want = {.nodes = {"Poll", "Handle"}, .edges = {{"Poll", "Poll"}, {"Poll", "Handle"}}, .flow = 1};
    cases.push_back(mself);
    Case held{.name = "loop-inside-a-container", .with_containers = true};
    held.source = "s: Service {\n  a: Accept\n  b: Work\n  c: Answer\n  a -> b -> c\n  c -> a: next\n}\nx: Client\nx -> s.a\n";
    held.want = {.nodes = {"Accept", "Work", "Answer", "Client"},
                 .edges = {{"Accept", "Work"}, {"Work", "Answer"}, {"Answer", "Accept"}, {"Client", "Accept"}},
                 .edge_labels = {"next"},
                 .titles = {"Service"},
                 .flow = 0};
    cases.push_back(held);
    Case sub{.name = "mermaid-loop-inside-a-subgraph", .mermaid = true, .with_containers = true};
    sub.source = "flowchart TD\n  S[Submit] --> P\n  subgraph w [Worker]\n    P[Pick] --> R[Run]\n    R --> P\n  end\n  R --> F[Finish]\n";
    sub.want = {.nodes = {"Submit", "Pick", "Run", "Finish"},
                .edges = {{"Submit", "Pick"}, {"Pick", "Run"}, {"Run", "Pick"}, {"Run", "Finish"}},
                .titles = {"Worker"},
                .flow = 0};
    cases.push_back(sub);
  }
  // Edges to and from containers, and between a container's nodes written outside its block.
  {
    Case d2{.name = "container-ends", .with_containers = true};
    d2.source =
        "a: Agent\ns: Store {\n  x: Shelf\n}\nt: Till {\n  y: Drawer\n}\no: Office {\n  s: Safe {\n    z: Cash\n  }\n"
        "  p: Porter\n}\na -> s\ns -> t\na -> o.s\no.p -> o.s\n";
    d2.want = {.nodes = {"Agent", "Shelf", "Drawer", "Cash", "Porter"},
               .titles = {"Store", "Till", "Office", "Safe"},
               .container_edges = {{"Agent", "Store"}, {"Store", "Till"}, {"Agent", "Safe"}, {"Porter", "Safe"}}};
    cases.push_back(d2);
    Case m{.name = "mermaid-subgraph-ends", .mermaid = true, .with_containers = true};
    m.source = "flowchart TD\n  subgraph s [Queue]\n    q[Job]\n  end\n  a[Submit] --> s\n  s --> z[Done]\n";
    m.want = {.nodes = {"Job", "Submit", "Done"}, .titles = {"Queue"}, .container_edges = {{"Submit", "Queue"}, {"Queue", "Done"}}};
    cases.push_back(m);
    Case outside{.name = "edges-written-outside-their-block", .with_containers = true};
    outside.source = "direction: right\ns: Steps {\n  a: Plan\n  b: Build\n  c: Ship\n}\ns.a -> s.b -> s.c\n";
    outside.want = {.nodes = {"Plan", "Build", "Ship"}, .edges = {{"Plan", "Build"}, {"Build", "Ship"}}, .titles = {"Steps"}, .flow = 1};
    cases.push_back(outside);
    Case deeper{.name = "edges-written-outside-nested-blocks", .with_containers = true};
    deeper.source = "r: Region {\n  w: Web {\n    a: App\n    b: Cache\n  }\n  d: Data\n}\nr.w.a -> r.w.b\nr.w.b -> r.d\n";
    deeper.want = {.nodes = {"App", "Cache", "Data"}, .edges = {{"App", "Cache"}, {"Cache", "Data"}}, .titles = {"Region", "Web"}, .flow = 0};
    cases.push_back(deeper);
  }
  // Shapes that hold long labels, with labelled edges close by.
  {
    Case c{.name = "shapes-hold-their-labels"};
    c.source =
        "r: Refunded\nr.shape: circle\nq: Pending payouts\nq.shape: queue\nu: Account owner\nu.shape: person\n"
        "w: Payout worker\nr -> q: approved\nq -> w: next in line\nu -> r: asks\nw -> u: notifies\n";
    c.want = {.nodes = {"Refunded", "Pending payouts", "Account owner", "Payout worker"},
              .edges = {{"Refunded", "Pending payouts"}, {"Pending payouts", "Payout worker"}, {"Account owner", "Refunded"},
                        {"Payout worker", "Account owner"}},
              .edge_labels = {"approved", "next in line", "asks", "notifies"},
              .labelled = {{"Refunded", "Pending payouts", "approved"}, {"Pending payouts", "Payout worker", "next in line"},
                           {"Account owner", "Refunded", "asks"}, {"Payout worker", "Account owner", "notifies"}}};
    cases.push_back(c);
  }
  // Fan-in to one node from several stages, and stages sharing their stores: every edge on a track
  // of its own.
  {
    Case stages{.name = "fan-in-from-stages-right"};
    stages.options.direction = 1;
    stages.source =
        "gw: Gateway\nauth: Auth\nusers: Users\nbilling: Billing\nredis: Redis\npg: Postgres\ncdc: Change capture\n"
        "kafka: Kafka\nsqs: Queue\nworker: Worker\ngw -> auth\ngw -> users\ngw -> billing\nauth -> redis\nauth -> pg\n"
        "users -> pg\nbilling -> pg\npg -> cdc\ncdc -> kafka\nbilling -> sqs\nsqs -> worker\nworker -> pg\n";
    stages.want = {.nodes = {"Gateway", "Auth", "Users", "Billing", "Redis", "Postgres", "Change capture", "Kafka", "Queue", "Worker"},
                   .edges = {{"Gateway", "Auth"}, {"Gateway", "Users"}, {"Gateway", "Billing"}, {"Auth", "Redis"},
                             {"Auth", "Postgres"}, {"Users", "Postgres"}, {"Billing", "Postgres"}, {"Postgres", "Change capture"},
                             {"Change capture", "Kafka"}, {"Billing", "Queue"}, {"Queue", "Worker"}, {"Worker", "Postgres"}}};
    cases.push_back(stages);
    Case audit{.name = "fan-in-to-an-audit-log", .mermaid = true};
    audit.source =
        "flowchart TD\n  a[Receive] --> b[Validate]\n  b --> c[Enrich]\n  c --> d[Store]\n  a --> log[(Audit log)]\n"
        "  b --> log\n  c --> log\n  d --> log\n";
    audit.want = {.nodes = {"Receive", "Validate", "Enrich", "Store", "Audit log"},
                  .edges = {{"Receive", "Validate"}, {"Validate", "Enrich"}, {"Enrich", "Store"}, {"Receive", "Audit log"},
                            {"Validate", "Audit log"}, {"Enrich", "Audit log"}, {"Store", "Audit log"}},
                  .flow = 0};
    cases.push_back(audit);
  }
  // Parallel edges between one pair, each with its label beside its own edge; a styled edge back
  // beside a plain one.
  {
    Case verbs{.name = "parallel-labelled-edges", .mermaid = true};
    verbs.source = "flowchart LR\n  client[Client] -->|GET| api[API]\n  client -->|POST| api\n  client -->|DELETE /items/42| api\n";
    verbs.want = {.nodes = {"Client", "API"},
                  .edges = {{"Client", "API"}, {"Client", "API"}, {"Client", "API"}},
                  .edge_labels = {"GET", "POST", "DELETE /items/42"},
                  .flow = 1};
    cases.push_back(verbs);
    Case back{.name = "styled-edge-beside-a-plain-one"};
    back.source = "shop: Shop\nstock: Stock\nshop -> stock: order\nshop <- stock: {style.stroke: \"#C62828\"}\n";
    // An edge written `shop <- stock` runs from shop to stock with its arrowhead at shop.
    back.want = {.nodes = {"Shop", "Stock"}, .edges = {{"Shop", "Stock"}, {"Shop", "Stock"}}, .edge_labels = {"order"}};
    cases.push_back(back);
  }
  // Nodes linked into containers from outside are ranked with the containers; an edge from a node
  // to the container holding it runs out through no other node.
  {
    Case cloud{.name = "linked-into-a-nested-container", .with_containers = true};
    cloud.source =
        "user: Customer\ncloud: Cloud platform {\n  region: Region {\n    lb: Load balancer\n    app: App\n    lb -> app\n  }\n}\n"
        "user -> cloud.region.lb\n";
    cloud.want = {.nodes = {"Customer", "Load balancer", "App"},
                  .edges = {{"Customer", "Load balancer"}, {"Load balancer", "App"}},
                  .titles = {"Cloud platform", "Region"},
                  .flow = 0};
    cases.push_back(cloud);
    Case proxy{.name = "edge-proxy-into-five-domains", .with_containers = true};
    proxy.source = "proxy: Edge proxy\n";
    proxy.want.nodes.push_back("Edge proxy");
    for (const std::string d : {"shop", "blog", "docs", "mail", "chat"}) {
      proxy.source += d + ": " + d + " domain {\n  web: " + d + " web\n  db: " + d + " data\n  web -> db\n}\nproxy -> " + d + ".web\n";
      proxy.want.nodes.insert(proxy.want.nodes.end(), {d + " web", d + " data"});
      proxy.want.titles.push_back(d + " domain");
      proxy.want.edges.emplace_back("Edge proxy", d + " web");
      proxy.want.edges.emplace_back(d + " web", d + " data");
    }
    proxy.want.flow = 0;
    cases.push_back(proxy);
    Case flow{.name = "mermaid-git-flow-down", .mermaid = true, .with_containers = true};
    flow.source =
        "flowchart TB\n  subgraph laptop [Developer laptop]\n    edit[Edit code] --> commit[Commit]\n  end\n"
        "  subgraph gh [GitHub]\n    pr[Pull request] --> ci[CI checks]\n    ci --> merge[Merge]\n  end\n  commit -->|push| pr\n";
    flow.want = {.nodes = {"Edit code", "Commit", "Pull request", "CI checks", "Merge"},
                 .edges = {{"Edit code", "Commit"}, {"Pull request", "CI checks"}, {"CI checks", "Merge"}, {"Commit", "Pull request"}},
                 .edge_labels = {"push"},
                 .titles = {"Developer laptop", "GitHub"},
                 .flow = 0};
    cases.push_back(flow);
    Case team{.name = "node-to-its-own-container-right", .with_containers = true};
    team.source = "direction: right\nteam: Team {\n  lead: Lead\n  dev: Dev\n  qa: QA\n  lead -> dev -> qa\n}\nteam.qa -> team\n";
    team.want = {.nodes = {"Lead", "Dev", "QA"},
                 .edges = {{"Lead", "Dev"}, {"Dev", "QA"}},
                 .titles = {"Team"},
                 .container_edges = {{"QA", "Team"}}};
    cases.push_back(team);
  }
  // Nodes' loops to themselves with labels, each beside its loop.
  for (const bool right : {false, true}) {
    Case loops{.name = std::string("labelled-loops-") + (right ? "right" : "down")};
    loops.options.direction = right ? 1 : 0;
    loops.source =
        "sw: Core switch\nfw: Firewall\nap: Access point\nsw -> fw\nfw -> ap\nsw -> sw: heartbeat\nap -> ap: roam retry\n"
        "fw -> fw: drop\n";
    loops.want = {.nodes = {"Core switch", "Firewall", "Access point"},
                  .edges = {{"Core switch", "Firewall"}, {"Firewall", "Access point"}, {"Core switch", "Core switch"},
                            {"Access point", "Access point"}, {"Firewall", "Firewall"}},
                  .edge_labels = {"heartbeat", "roam retry", "drop"},
                  .flow = loops.options.direction,
                  .loop_labels = {{"Core switch", "heartbeat"}, {"Access point", "roam retry"}, {"Firewall", "drop"}}};
    cases.push_back(loops);
  }
  {
    Case poll{.name = "mermaid-labelled-loop", .mermaid = true};
    poll.source = "flowchart TD\n  A[Poll queue] -->|nothing yet| A\n  A --> B[Handle job]\n  B --> C[Ack]\n";
    poll.want = {.nodes = {"Poll queue", "Handle job", "Ack"},
                 .edges = {{"Poll queue", "Poll queue"}, {"Poll queue", "Handle job"}, {"Handle job", "Ack"}},
                 .edge_labels = {"nothing yet"},
                 .flow = 0,
                 .loop_labels = {{"Poll queue", "nothing yet"}}};
    cases.push_back(poll);
  }
  // Labels in other scripts and wide characters, held by their shapes; an edge label long enough to
  // be wrapped.
  {
    Case scripts{.name = "unicode-labels"};
    scripts.source =
        "g: Ελληνικά · Русский · 한국어\nc: 数据管道\ne: Café ☕ 🚀 launch\nh: עברית ועוד\nc.shape: circle\n"
        "g -> c\nc -> e: 送信する\ne -> h\n";
    scripts.want = {.nodes = {"Ελληνικά · Русский · 한국어", "数据管道", "Café ☕ 🚀 launch", "עברית ועוד"},
                    .edges = {{"Ελληνικά · Русский · 한국어", "数据管道"}, {"数据管道", "Café ☕ 🚀 launch"},
                              {"Café ☕ 🚀 launch", "עברית ועוד"}},
                    .edge_labels = {"送信する"}};
    cases.push_back(scripts);
    Case wrapped{.name = "long-edge-label-wrapped", .mermaid = true};
    wrapped.source =
        "flowchart TD\n  a[Incident opened] -->|page the on-call engineer and post a summary to the incident channel| b[Triage]\n"
        "  a --> c[Status page]\n  b --> d[Mitigate]\n  c --> d\n";
    wrapped.want = {.nodes = {"Incident opened", "Triage", "Status page", "Mitigate"},
                    .edges = {{"Incident opened", "Triage"}, {"Incident opened", "Status page"}, {"Triage", "Mitigate"},
                              {"Status page", "Mitigate"}},
                    .edge_labels = {"page the on-call engineer and post a summary to the incident channel"},
                    .flow = 0};
    cases.push_back(wrapped);
  }
  // A 120-node graph, down in D2 and right in Mermaid.
  {
    const Flow f = flow(120, 120, 3, true, "Unit");
    Case d2{.name = "flow-120-down", .source = d2_of(f), .want = expected_of(f)};
    d2.want.flow = 0;
    cases.push_back(d2);
    Case m{.name = "mermaid-flow-120-right", .source = mermaid_of(f, true), .mermaid = true, .want = expected_of(f)};
    m.want.flow = 1;
    cases.push_back(m);
  }
  for (Case& c : labelled_cases()) cases.push_back(std::move(c));
  return cases;
}

TEST(DrawingProperties, EveryDiagramOfTheCorpusIsDrawnSound) {
  const std::vector<Case> cases = corpus();
  ASSERT_GE(cases.size(), 60u);
  drawn::Counts total;
  drawn::Counts placed[2];  // of the layered provider and of the dagre-style one
  std::size_t drawings = 0, clean = 0;
  for (const Case& c : cases) {
    // Flat diagrams through both providers; diagrams with containers through the layered one, as
    // the canvas chooses.
    const std::vector<std::uint8_t> layouts = c.with_containers ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{2, 0};
    for (const std::uint8_t layout : layouts) {
      const auto svg = rendered(c, layout);
      ASSERT_TRUE(svg.has_value()) << c.name << ": " << svg.error();
      const drawn::Findings found = drawn::check(drawn::read_drawing(*svg), c.want);
      ++drawings;
      total += found.counts;
      placed[layout == 0 ? 0 : 1] += found.counts;
      if (found.counts.total() + found.counts.placement() == 0) ++clean;
      std::string notes;
      for (const std::string& n : found.notes) notes += "\n  " + n;
      EXPECT_EQ(found.counts.total(), 0u) << c.name << " (layout " << int(layout) << "): " << found.counts.text()
                                          << notes << "\n" << c.source;
      // Both providers give every label a rank of its own and keep routes off the boxes they do
      // not join: each label stands by its own edge, and no route runs along a box or through a
      // container's title.
      EXPECT_EQ(found.counts.placement(), 0u) << c.name << " (layout " << int(layout) << "): " << found.counts.text() << notes
                                              << "\n" << c.source;
      // No loop's label inside another loop of its node; every edge back leaves its node by a side
      // facing its target; no two routes meet at a bend of either; no run reads as a container's
      // side.
      EXPECT_EQ(found.counts.loop_labels_inside + found.counts.back_edges_away + found.counts.bends_touching + found.counts.along_containers, 0u) << c.name << " (layout " << int(layout) << "): " << found.counts.text()
                                                     << notes << "\n" << c.source;
      // Neither provider crosses a route by an end or a corner of either, nor runs the routes of two
      // labels side by side closer than a track.
      EXPECT_EQ(found.counts.crossings_near_ends, 0u) << c.name << " (layout " << int(layout) << "): " << found.counts.text()
                                                      << notes << "\n" << c.source;
      EXPECT_EQ(found.counts.labelled_runs_close, 0u) << c.name << " (layout " << int(layout) << "): " << found.counts.text() << notes
                                                      << "\n" << c.source;
    }
  }
  std::printf("[ drawing properties ] %zu drawings of %zu diagrams, %zu clean: %s\n", drawings, cases.size(), clean,
              total.text().c_str());
  // Where labels and routes stand, by provider (held at none for the diagrams of
  // `EachLabelStandsByItsOwnEdgeAndRoutesKeepOffBoxes`).
  for (const std::size_t p : {0u, 1u}) {
    std::printf("[ drawing properties ] %s provider: labels astray %zu, edges along borders %zu, edges through titles %zu\n",
                p == 0 ? "layered" : "dagre-style", placed[p].labels_astray, placed[p].along_borders, placed[p].through_titles);
    std::printf("[ drawing properties ] %s provider, routes: crossings near ends %zu, touching at corners %zu, along containers %zu, "
                "edges back leaving away %zu, labelled runs close %zu, loop labels inside other loops %zu\n",
                p == 0 ? "layered" : "dagre-style", placed[p].crossings_near_ends, placed[p].bends_touching, placed[p].along_containers,
                placed[p].back_edges_away, placed[p].labelled_runs_close, placed[p].loop_labels_inside);
  }
}

// Each edge label by its own edge, within reach of it and nearer it than any other; no route along
// a box it does not join, none through a container's title: the diagrams where labels landed on
// their neighbours' edges and routes ran along boxes, drawn as the canvas draws them (a flat
// diagram by the dagre-style provider, one with containers by the layered one), plain and
// hand-drawn.
TEST(DrawingProperties, EachLabelStandsByItsOwnEdgeAndRoutesKeepOffBoxes) {
  for (const Case& c : labelled_cases()) {
    for (const bool sketch : {false, true}) {
      const std::uint8_t layout = c.with_containers ? 0 : 2;
      const auto svg = rendered(c, layout, sketch);
      ASSERT_TRUE(svg.has_value()) << c.name << ": " << svg.error();
      const drawn::Findings found = drawn::check(drawn::read_drawing(*svg), c.want);
      std::string notes;
      for (const std::string& n : found.notes) notes += "\n  " + n;
      EXPECT_EQ(found.counts.total() + found.counts.placement(), 0u)
          << c.name << (sketch ? " (hand-drawn)" : "") << ": " << found.counts.text() << notes << "\n" << c.source;
    }
  }
}

// Every Mermaid input of the corpus means what Mermaid draws of it: its nodes, groups, edges and
// shapes (all of them drawn by one launch of Mermaid).
TEST(DrawingProperties, MermaidInputsMeanWhatMermaidDraws) {
  orvex_diagrams_import::mermaid_drawn::expect_mermaid_cases_drawn(corpus());
}

// The checker itself sees each kind of fault in a drawing made to show it.
TEST(DrawingProperties, TheCheckerCountsEachFault) {
  const std::string head =
      "<svg xmlns=\"http://www.w3.org/2000/svg\">\n  <style>\n    .edge-label { fill: #0D47A1; }\n    .container { fill: "
      "#F5F5F5; }\n    .container-label { fill: #424242; }\n    </style>\n  <rect x=\"0\" y=\"0\" width=\"500\" height=\"500\" "
      "fill=\"#FFFFFF\"/>\n";
  const auto node = [](double x, double y, const std::string& label, const std::string& fill = "#E3F2FD",
                       const std::string& colour = "#212121") {
    return "  <rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"60\" height=\"40\" rx=\"0\" fill=\"" +
           fill + "\" stroke=\"#000\" stroke-width=\"2\"/>\n  <text x=\"" + std::to_string(x + 30) + "\" y=\"" +
           std::to_string(y + 20) + "\" class=\"shape-text\" style=\"fill: " + colour + "\">\n    " + label + "\n  </text>\n";
  };
  const drawn::Expected want{.nodes = {"A", "B", "C"}, .edges = {{"A", "B"}}};
  // Sound: A above B, an edge from A's bottom to B's top, C aside.
  const std::string sound = head + "  <path d=\"M30,40 L30,100\" class=\"edge\"/>\n" + node(0, 0, "A") + node(0, 100, "B") +
                            node(200, 0, "C") + "</svg>\n";
  EXPECT_EQ(drawn::check(drawn::read_drawing(sound), want).counts.total(), 0u);
  // C over B, the edge from nowhere, A drawn twice, B's label dark on dark.
  const std::string faulty = head + "  <path d=\"M300,300 L30,100\" class=\"edge\"/>\n" + node(0, 0, "A") + node(0, 100, "B", "#0D47A1") +
                             node(20, 110, "C") + node(400, 0, "A") + "</svg>\n";
  const drawn::Counts c = drawn::check(drawn::read_drawing(faulty), want).counts;
  EXPECT_EQ(c.overlaps, 1u);
  EXPECT_EQ(c.detached, 1u);
  EXPECT_EQ(c.duplicates, 1u);
  EXPECT_EQ(c.low_contrast, 1u);
  // An edge through the box of a node between its ends.
  const std::string through = head + "  <path d=\"M30,40 L30,200\" class=\"edge\"/>\n" + node(0, 0, "A") + node(0, 200, "B") +
                              node(0, 100, "C") + "</svg>\n";
  EXPECT_EQ(drawn::check(drawn::read_drawing(through), want).counts.through, 1u);

  // Down the flow: B below A is sound, B above A is not, unless the edge runs back in a loop.
  const drawn::Expected down{.nodes = {"A", "B"}, .edges = {{"A", "B"}}, .flow = 0};
  const std::string below = head + "  <path d=\"M30,40 L30,100\" class=\"edge\"/>\n" + node(0, 0, "A") + node(0, 100, "B") + "</svg>\n";
  const std::string above = head + "  <path d=\"M30,100 L30,40\" class=\"edge\"/>\n" + node(0, 100, "A") + node(0, 0, "B") + "</svg>\n";
  EXPECT_EQ(drawn::check(drawn::read_drawing(below), down).counts.total(), 0u);
  EXPECT_EQ(drawn::check(drawn::read_drawing(above), down).counts.against_flow, 1u);
  const drawn::Expected loop{.nodes = {"A", "B"}, .edges = {{"A", "B"}, {"B", "A"}}, .flow = 0};
  const std::string back = head + "  <path d=\"M30,40 L30,100\" class=\"edge\"/>\n  <path d=\"M60,120 L80,120 L80,20 L60,20\" class=\"edge\"/>\n" +
                           node(0, 0, "A") + node(0, 100, "B") + "</svg>\n";
  EXPECT_EQ(drawn::check(drawn::read_drawing(back), loop).counts.total(), 0u);

  // An edge to a container ends on its outline.
  const std::string group = "  <rect x=\"100\" y=\"100\" width=\"200\" height=\"100\" class=\"container\"/>\n  <text x=\"112\" y=\"120\" "
                            "class=\"container-label\">\n    G\n  </text>\n";
  const drawn::Expected to_group{.nodes = {"A", "B"}, .titles = {"G"}, .container_edges = {{"A", "G"}}};
  const std::string reaches = head + group + "  <path d=\"M30,40 L30,150 L100,150\" class=\"edge\"/>\n" + node(0, 0, "A") +
                              node(150, 130, "B") + "</svg>\n";
  const std::string short_of = head + group + "  <path d=\"M30,40 L30,150 L80,150\" class=\"edge\"/>\n" + node(0, 0, "A") +
                               node(150, 130, "B") + "</svg>\n";
  EXPECT_EQ(drawn::check(drawn::read_drawing(reaches), to_group).counts.total(), 0u);
  EXPECT_EQ(drawn::check(drawn::read_drawing(short_of), to_group).counts.container_ends, 1u);

  // An edge across a container that holds neither end; one into the container it ends in is sound.
  const drawn::Expected past{.nodes = {"A", "B", "C"}, .edges = {{"A", "C"}}, .titles = {"G"}};
  const std::string across = head + group + "  <path d=\"M30,40 L30,150 L150,150 L150,230\" class=\"edge\"/>\n" + node(0, 0, "A") +
                             node(150, 130, "B") + node(120, 230, "C") + "</svg>\n";
  const std::string around = head + group + "  <path d=\"M30,40 L30,215 L150,215 L150,230\" class=\"edge\"/>\n" + node(0, 0, "A") +
                             node(150, 130, "B") + node(120, 230, "C") + "</svg>\n";
  EXPECT_EQ(drawn::check(drawn::read_drawing(across), past).counts.across_containers, 1u);
  EXPECT_EQ(drawn::check(drawn::read_drawing(around), past).counts.total(), 0u);
  EXPECT_EQ(drawn::check(drawn::read_drawing(reaches), to_group).counts.across_containers, 0u);

  // An edge label on a node, two on each other.
  const auto label = [](double x, double y, const std::string& text) {
    return "  <rect x=\"" + std::to_string(x - 20) + "\" y=\"" + std::to_string(y - 10) +
           "\" width=\"40\" height=\"20\" fill=\"#FFFFFF\" rx=\"3\"/>\n  <text x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(y + 4) + "\" class=\"edge-label\">\n    " + text + "\n  </text>\n";
  };
  const drawn::Expected labelled{.nodes = {"A", "B"}, .edges = {{"A", "B"}}, .edge_labels = {"go", "on"}};
  const std::string covered = head + "  <path d=\"M30,40 L30,100\" class=\"edge\"/>\n" + node(0, 0, "A") + node(0, 100, "B") +
                              label(30, 35, "go") + label(40, 40, "on") + "</svg>\n";
  EXPECT_EQ(drawn::check(drawn::read_drawing(covered), labelled).counts.labels_covered, 3u);

  // A label out of its circle, one crossed by its shape's strokes.
  const auto circled = [&](double r, const std::string& extra) {
    return head + "  <circle cx=\"100\" cy=\"100\" r=\"" + std::to_string(r) + "\" fill=\"#E3F2FD\" stroke=\"#000\"/>\n" + extra +
           "  <text x=\"100\" y=\"100\" class=\"shape-text\" style=\"fill: #212121\" font-size=\"16px\">\n    Refunded\n  </text>\n</svg>\n";
  };
  const drawn::Expected round{.nodes = {"Refunded"}};
  EXPECT_EQ(drawn::check(drawn::read_drawing(circled(60, "")), round).counts.total(), 0u);
  EXPECT_EQ(drawn::check(drawn::read_drawing(circled(33, "")), round).counts.shapes_broken, 1u);
  EXPECT_EQ(drawn::check(drawn::read_drawing(circled(60, "  <path d=\"M110,60 L110,140\" fill=\"none\" stroke=\"#000\"/>\n")), round)
                .counts.shapes_broken,
            1u);

  // Two edges on one line: over 15 units side by side within 2 is a shared run, 15 or a track apart
  // is not; an edge crossing another is not.
  {
    const drawn::Expected pair{.nodes = {"A", "B", "C"}, .edges = {{"A", "C"}, {"B", "C"}}};
    const auto two = [&](const std::string& second) {
      return head + "  <path d=\"M60,20 L100,20 L100,220\" class=\"edge\"/>\n  <path d=\"" + second + "\" class=\"edge\"/>\n" +
             node(0, 0, "A") + node(200, 0, "B") + node(70, 220, "C") + "</svg>\n";
    };
    struct Row {
      std::string_view name;
      std::string second;
      std::size_t shared;
    };
    const std::vector<Row> rows{
        {"on one line down to C", "M200,20 L101,20 L101,220", 1},
        {"a track apart", "M200,20 L110,20 L110,220", 0},
        {"side by side for 15 only", "M200,100 L101,100 L101,115 L110,115 L110,220", 0},
        {"side by side for 16", "M200,100 L101,100 L101,116 L110,116 L110,220", 1},
    };
    for (const Row& row : rows) {
      EXPECT_EQ(drawn::check(drawn::read_drawing(two(row.second)), pair).counts.shared_runs, row.shared) << row.name;
    }
  }
  // An edge to a container through a node it holds that is not its end.
  {
    const std::string boxed = "  <rect x=\"0\" y=\"0\" width=\"300\" height=\"120\" class=\"container\"/>\n  <text x=\"12\" y=\"20\" "
                              "class=\"container-label\">\n    G\n  </text>\n";
    const drawn::Expected out{.nodes = {"A", "B"}, .titles = {"G"}, .container_edges = {{"B", "G"}}};
    const std::string through_a = head + boxed + "  <path d=\"M200,70 L0,70\" class=\"edge\"/>\n" + node(40, 50, "A") +
                                  node(200, 50, "B") + "</svg>\n";
    const std::string clear = head + boxed + "  <path d=\"M260,70 L300,70\" class=\"edge\"/>\n" + node(40, 50, "A") +
                              node(200, 50, "B") + "</svg>\n";
    EXPECT_EQ(drawn::check(drawn::read_drawing(through_a), out).counts.through, 1u);
    EXPECT_EQ(drawn::check(drawn::read_drawing(clear), out).counts.total(), 0u);
  }
  // A loop's label beside its loop, or away from it.
  {
    const drawn::Expected looped{.nodes = {"A"}, .edges = {{"A", "A"}}, .edge_labels = {"again"}, .loop_labels = {{"A", "again"}}};
    const std::string loop = "  <path d=\"M60,10 L100,10 L100,30 L60,30\" class=\"edge\"/>\n";
    EXPECT_EQ(drawn::check(drawn::read_drawing(head + loop + node(0, 0, "A") + label(126, 20, "again") + "</svg>\n"), looped).counts.total(), 0u);
    EXPECT_EQ(drawn::check(drawn::read_drawing(head + loop + node(0, 0, "A") + label(200, 120, "again") + "</svg>\n"), looped)
                  .counts.loop_labels_apart,
              1u);
  }
  // A label by its own edge: on its line, or its background within 12 of it (11 is, 13 is not), and
  // nearer it than any other edge.
  {
    const drawn::Expected two{.nodes = {"A", "B", "C", "D"},
                              .edges = {{"A", "B"}, {"C", "D"}},
                              .edge_labels = {"go"},
                              .labelled = {{"A", "B", "go"}}};
    const auto drawing = [&](double label_x, const std::string& other) {
      return head + "  <path d=\"M30,40 L30,200\" class=\"edge\"/>\n  <path d=\"" + other + "\" class=\"edge\"/>\n" +
             node(0, 0, "A") + node(0, 200, "B") + node(200, 0, "C") + node(200, 200, "D") + label(label_x, 120, "go") + "</svg>\n";
    };
    struct Row {
      std::string_view name;
      double label_x;
      std::string other;
      std::size_t astray;
    };
    const std::string apart = "M230,40 L230,200";
    const std::vector<Row> rows{
        {"on its line", 30, apart, 0},
        {"11 beside its line", 30 + 20 + 11, apart, 0},
        {"13 beside its line", 30 + 20 + 13, apart, 1},
        {"beside the other edge", 200, apart, 1},
        {"on its line, the other edge across it too", 30, "M230,40 L230,120 L0,120", 1},
        {"on its line, the other edge 4 from it", 30, "M230,40 L230,134 L0,134", 0},
    };
    for (const Row& row : rows) {
      EXPECT_EQ(drawn::check(drawn::read_drawing(drawing(row.label_x, row.other)), two).counts.labels_astray, row.astray) << row.name;
    }
  }
  // A route along the border of a node it does not join: closer than 6 over more than 15 units (5
  // is, 7 is not, nor 5 for 14 units).
  {
    const drawn::Expected past{.nodes = {"A", "B", "C"}, .edges = {{"A", "B"}}};
    const auto beside = [&](double gap, double height) {
      const std::string c = "  <rect x=\"" + std::to_string(30 + gap) + "\" y=\"120\" width=\"60\" height=\"" + std::to_string(height) +
                            "\" rx=\"0\" fill=\"#E3F2FD\" stroke=\"#000\" stroke-width=\"2\"/>\n  <text x=\"" + std::to_string(60 + gap) +
                            "\" y=\"130\" class=\"shape-text\" style=\"fill: #212121\">\n    C\n  </text>\n";
      return head + "  <path d=\"M30,40 L30,300\" class=\"edge\"/>\n" + node(0, 0, "A") + node(0, 300, "B") + c + "</svg>\n";
    };
    EXPECT_EQ(drawn::check(drawn::read_drawing(beside(5, 40)), past).counts.along_borders, 1u);
    EXPECT_EQ(drawn::check(drawn::read_drawing(beside(7, 40)), past).counts.along_borders, 0u);
    EXPECT_EQ(drawn::check(drawn::read_drawing(beside(5, 2)), past).counts.along_borders, 0u);
    EXPECT_EQ(drawn::check(drawn::read_drawing(beside(5, 40)), past).counts.through, 0u);
  }
  // An edge into a container through its title, or past the title's end.
  {
    const auto titled = [&](const std::string& title) {
      return head + "  <rect x=\"100\" y=\"100\" width=\"200\" height=\"100\" class=\"container\"/>\n  <text x=\"112\" y=\"120\" "
                    "class=\"container-label\">\n    " + title + "\n  </text>\n  <path d=\"M200,40 L200,140\" class=\"edge\"/>\n" +
             node(170, 0, "A") + node(170, 140, "B") + "</svg>\n";
    };
    const drawn::Expected into{.nodes = {"A", "B"}, .edges = {{"A", "B"}}};
    EXPECT_EQ(drawn::check(drawn::read_drawing(titled("Group of servers")), into).counts.through_titles, 1u);
    EXPECT_EQ(drawn::check(drawn::read_drawing(titled("G")), into).counts.through_titles, 0u);
  }
  // Routes a reader can follow: each rule judged just inside and just outside its bound, on the
  // shapes that broke it.
  {
    const auto at = [](double v) { return std::to_string(v); };
    const auto edge = [](const std::string& d) { return "  <path d=\"" + d + "\" class=\"edge\"/>\n"; };
    struct Row {
      std::string_view name;
      std::string svg;
      drawn::Expected want;
      std::size_t drawn::Counts::*count;
      std::size_t found;
    };
    const drawn::Expected four{.nodes = {"A", "B", "C", "D"}, .edges = {{"A", "C"}, {"B", "D"}}};
    // A down to C, and B across to D passing `gap` above C's top, where A's arrowhead is.
    const auto near_head = [&](double gap) {
      return head + edge("M130,40 L130,200") + edge("M60," + at(200 - gap) + " L200," + at(200 - gap)) + node(100, 0, "A") +
             node(0, 180 - gap, "B") + node(100, 200, "C") + node(200, 180 - gap, "D") + "</svg>\n";
    };
    // A down and round a rounded corner at (130, 100) across to C; B down past the corner `gap` on.
    const auto near_corner = [&](double gap) {
      return head + edge("M130,40 L130,92 Q130,100 138,100 L300,100 L300,200") + edge("M" + at(130 + gap) + ",40 L" + at(130 + gap) + ",300") +
             node(100, 0, "A") + node(270, 200, "C") + node(130 + gap - 30, 0, "B") + node(130 + gap - 30, 300, "D") + "</svg>\n";
    };
    // cart -> redis turning right at (130, 100); checkout -> kafka coming from the left `gap` below
    // it and turning down there: the two corners read as one route.
    const drawn::Expected services{.nodes = {"cart", "redis", "checkout", "kafka"}, .edges = {{"cart", "redis"}, {"checkout", "kafka"}}};
    const auto meeting = [&](double gap) {
      return head + edge("M130,40 L130,92 Q130,100 138,100 L300,100") +
             edge("M60," + at(100 + gap) + " L122," + at(100 + gap) + " Q130," + at(100 + gap) + " 130," + at(108 + gap) + " L130,300") +
             node(100, 0, "cart") + node(300, 80, "redis") + node(0, 80 + gap, "checkout") + node(100, 300, "kafka") + "</svg>\n";
    };
    // B to C inside a container, their route along its bottom `gap` above it.
    const drawn::Expected inside{.nodes = {"B", "C"}, .edges = {{"B", "C"}}, .titles = {"G"}};
    const auto along = [&](double gap) {
      return head + "  <rect x=\"100\" y=\"100\" width=\"260\" height=\"140\" class=\"container\"/>\n  <text x=\"112\" y=\"120\" "
                    "class=\"container-label\">\n    G\n  </text>\n" +
             edge("M150,170 L150," + at(240 - gap) + " L290," + at(240 - gap) + " L290,170") + node(120, 130, "B") + node(260, 130, "C") +
             "</svg>\n";
    };
    // B back up to A: out of B's bottom and round, out of its top, or out of its left side with A
    // standing left or right of B's middle by 1.
    const drawn::Expected back_up{.nodes = {"A", "B"}, .edges = {{"A", "B"}, {"B", "A"}}, .flow = 0};
    const auto back_edge = [&](const std::string& d, double a_x) {
      return head + edge("M" + at(a_x + 30) + ",40 L" + at(a_x + 30) + ",60 L150,60 L150,100") + edge(d) + node(a_x, 0, "A") +
             node(100, 100, "B") + "</svg>\n";
    };
    // Out of B's left side, up and over into the top of A standing from `a_x` on.
    const auto over_the_top = [&](double a_x) { return "M100,120 L80,120 L80,-20 L" + at(a_x + 30) + ",-20 L" + at(a_x + 30) + ",0"; };
    // GET and POST from A down to C, `gap` apart, each label beside its own route.
    const drawn::Expected verbs{.nodes = {"A", "C"}, .edges = {{"A", "C"}, {"A", "C"}}, .edge_labels = {"GET", "POST"}};
    const auto parallel = [&](double gap) {
      return head + edge("M25,40 L25,200") + edge("M" + at(25 + gap) + ",40 L" + at(25 + gap) + ",200") + node(0, 0, "A") +
             node(0, 200, "C") + label(25 - 22, 120, "GET") + label(25 + gap + 22, 120, "POST") + "</svg>\n";
    };
    // Two loops of A, the second round the first on its side or on the other side; the first's label
    // outside its far side.
    const drawn::Expected looped{.nodes = {"A"}, .edges = {{"A", "A"}, {"A", "A"}}, .edge_labels = {"retry"}, .loop_labels = {{"A", "retry"}}};
    const auto loops = [&](const std::string& second) {
      return head + edge("M160,108 L200,108 L200,132 L160,132") + edge(second) + node(100, 100, "A") + label(224, 120, "retry") + "</svg>\n";
    };
    const std::vector<Row> rows{
        {"a crossing 11 from an arrowhead", near_head(11), four, &drawn::Counts::crossings_near_ends, 1},
        {"a crossing 13 from an arrowhead", near_head(13), four, &drawn::Counts::crossings_near_ends, 0},
        {"a crossing 11 from a corner", near_corner(11), four, &drawn::Counts::crossings_near_ends, 1},
        {"a crossing 13 from a corner", near_corner(13), four, &drawn::Counts::crossings_near_ends, 0},
        {"corners 3.5 apart", meeting(3.5), services, &drawn::Counts::bends_touching, 1},
        {"corners 4.5 apart", meeting(4.5), services, &drawn::Counts::bends_touching, 0},
        {"a run 7 inside a container's side", along(7), inside, &drawn::Counts::along_containers, 1},
        {"a run 9 inside a container's side", along(9), inside, &drawn::Counts::along_containers, 0},
        {"back out of the bottom", back_edge("M130,140 L130,160 L200,160 L200,20 L160,20", 100), back_up, &drawn::Counts::back_edges_away, 1},
        {"back out of the top", back_edge("M130,100 L130,80 L130,40", 100), back_up, &drawn::Counts::back_edges_away, 0},
        {"back out of the left, A from 1 left of B's middle", back_edge(over_the_top(129), 129), back_up, &drawn::Counts::back_edges_away, 0},
        {"back out of the left, A from 1 right of B's middle", back_edge(over_the_top(131), 131), back_up, &drawn::Counts::back_edges_away, 1},
        {"differently labelled routes 9 apart", parallel(9), verbs, &drawn::Counts::labelled_runs_close, 1},
        {"differently labelled routes 11 apart", parallel(11), verbs, &drawn::Counts::labelled_runs_close, 0},
        {"a label inside the loop round its own", loops("M160,104 L260,104 L260,136 L160,136"), looped, &drawn::Counts::loop_labels_inside, 1},
        {"the second loop on the other side", loops("M100,108 L40,108 L40,132 L100,132"), looped, &drawn::Counts::loop_labels_inside, 0},
    };
    for (const Row& row : rows) {
      const drawn::Findings found = drawn::check(drawn::read_drawing(row.svg), row.want);
      std::string notes;
      for (const std::string& n : found.notes) notes += "\n  " + n;
      EXPECT_EQ(found.counts.*row.count, row.found) << row.name << ": " << found.counts.text() << notes;
    }
    // The drawings of the other checks above that are sound are sound here too.
    EXPECT_EQ(drawn::check(drawn::read_drawing(sound), want).counts.routes(), 0u);
    EXPECT_EQ(drawn::check(drawn::read_drawing(back), loop).counts.routes(), 0u);
  }
  // An edge drawn up to the base of a head set there by its base reaches the head's tip: at its end,
  // its start or both, in any colour; short of its node by the head's length with a head set on
  // its tip, or none, it reaches nothing.
  {
    const auto marker = [](const std::string& id, std::string_view ref_x) {
      return "    <marker id=\"" + id + "\" viewBox=\"0 0 10 7\" markerUnits=\"userSpaceOnUse\" markerWidth=\"20\" markerHeight=\"14\" refX=\"" +
             std::string(ref_x) + "\" refY=\"3.5\" orient=\"auto\">\n      <polygon points=\"0 0, 10 3.5, 0 7\"/>\n    </marker>\n";
    };
    const std::string defs = "  <defs>\n" + marker("arrowhead", "10") + marker("arrowhead-base", "0") +
                             marker("arrowhead-reverse-base", "10") + marker("arrowhead-base-c0", "0") + "  </defs>\n";
    const drawn::Expected pair{.nodes = {"A", "B"}, .edges = {{"A", "B"}}};
    struct Row {
      std::string_view name;
      std::string path;
      std::size_t detached;
    };
    const std::vector<Row> rows{
        {"at the end", "d=\"M60,20 L180,20\" marker-end=\"url(#arrowhead-base)\"", 0},
        {"at the start", "d=\"M80,20 L200,20\" marker-start=\"url(#arrowhead-reverse-base)\"", 0},
        {"both ends", "d=\"M80,20 L180,20\" marker-end=\"url(#arrowhead-base)\" marker-start=\"url(#arrowhead-reverse-base)\"", 0},
        {"bent, in a colour of its own", "d=\"M30,40 L30,72 Q30,80 38,80 L222,80 Q230,80 230,72 L230,60\" marker-end=\"url(#arrowhead-base-c0)\"", 0},
        {"bent, a head on the tip", "d=\"M30,40 L30,72 Q30,80 38,80 L222,80 Q230,80 230,72 L230,60\" marker-end=\"url(#arrowhead)\"", 1},
        {"a head on the tip, short of B", "d=\"M60,20 L180,20\" marker-end=\"url(#arrowhead)\"", 1},
        {"no head, short of B", "d=\"M60,20 L180,20\"", 1},
    };
    for (const Row& row : rows) {
      const std::string svg = head + defs + "  <path " + row.path + " class=\"edge\"/>\n" + node(0, 0, "A") + node(200, 0, "B") + "</svg>\n";
      EXPECT_EQ(drawn::check(drawn::read_drawing(svg), pair).counts.detached, row.detached) << row.name;
    }
  }
  // Text in another script measured with a wide face: three Han characters fit a box of 60 at 16
  // (48), a line of Greek letters only as the wide face measures them (0.6 em each) does not.
  {
    const auto boxed_text = [&](const std::string& text) {
      return head + "  <rect x=\"0\" y=\"0\" width=\"60\" height=\"40\" rx=\"0\" fill=\"#E3F2FD\" stroke=\"#000\"/>\n  <text x=\"30\" "
                    "y=\"20\" class=\"shape-text\" style=\"fill: #212121\" font-size=\"16px\">\n    " + text + "\n  </text>\n</svg>\n";
    };
    EXPECT_EQ(drawn::check(drawn::read_drawing(boxed_text("数据库")), {.nodes = {"数据库"}}).counts.total(), 0u);
    EXPECT_EQ(drawn::check(drawn::read_drawing(boxed_text("αβγδεζηθ")), {.nodes = {"αβγδεζηθ"}}).counts.shapes_broken, 1u);
  }
}

}  // namespace
}  // namespace orvex_diagrams_core
