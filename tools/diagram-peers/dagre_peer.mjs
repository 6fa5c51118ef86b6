// The dagre layout package's answer for graphs, for the layered graph layout's tests: node
// oracle.mjs is Mermaid's; this is dagre's. Usage: node dagre_peer.mjs <file of JSON lines>, each
// { settings: { nodesep, ranksep, edgesep, rankdir }, nodes: [[name, width, height]],
//   edges: [[from, to, minlen, weight, labeloffset, width, height]] }.
// Prints one JSON line per graph: { nodes: { name: [x, y, width, height] }, edges: [[from, to,
// [[x, y]…], labelX, labelY]] }. For the benchmarks, node dagre_peer.mjs --time <count> <file>
// lays out the file's first graph once to warm up, then <count> times, printing each layout's
// milliseconds.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const dagre = require("@dagrejs/dagre");

function build(input) {
  const g = new dagre.graphlib.Graph({ directed: true, multigraph: false, compound: false });
  g.setGraph({ ...input.settings });
  g.setDefaultEdgeLabel(() => ({}));
  for (const [name, width, height] of input.nodes) g.setNode(name, { width, height });
  for (const [v, w, minlen, weight, labeloffset, width, height] of input.edges) {
    g.setEdge(v, w, { minlen, weight, labeloffset, width, height });
  }
  return g;
}

if (process.argv[2] === "--time") {
  const input = JSON.parse(readFileSync(process.argv[4], "utf8").split("\n")[0]);
  dagre.layout(build(input));
  for (let i = 0; i < Number(process.argv[3]); ++i) {
    const g = build(input);
    const start = performance.now();
    dagre.layout(g);
    process.stdout.write(performance.now() - start + "\n");
  }
  process.exit(0);
}

for (const line of readFileSync(process.argv[2], "utf8").split("\n")) {
  if (!line.trim()) continue;
  const g = build(JSON.parse(line));
  dagre.layout(g);
  const nodes = {};
  for (const name of g.nodes()) {
    const n = g.node(name);
    nodes[name] = [n.x, n.y, n.width, n.height];
  }
  const edges = g.edges().map((e) => {
    const label = g.edge(e);
    return [e.v, e.w, (label.points || []).map((p) => [p.x, p.y]), label.x ?? null, label.y ?? null];
  });
  process.stdout.write(JSON.stringify({ nodes, edges }) + "\n");
}
