// D2's own reading of diagram sources, for the tests: D2.js (the WASM build of D2) compiles each
// source of a batch into D2's graph. Usage: node d2_peer.mjs <file of a JSON array of sources>;
// a source is its text, or { source, files } where files maps the names of the files it imports
// ("name.d2", beside it) to their texts. Each is compiled with the layout engine given as D2's
// command line gives one, which takes precedence over a source's own `layout-engine`: the engine
// lays the graph out and does not change it, and D2.js, carrying only dagre and ELK, refuses any
// other engine a source names (TALA, a separate install of D2's, among them).
// Prints one JSON line per source, in order:
//   { compiled: true, objects: [{ id, label, shape, language, rows }], connections: [{ src, dst,
//     label, srcArrow, dstArrow }] }
// for a source D2 compiles (the main board only; an object's id is its dotted path from the top,
// its container the path without the last segment; rows are a table's columns as
// [name, type, constraints] or a class's fields and methods as [visibility mark + name, type]),
// or { compiled: false, line, error } for one it refuses, line being the first error's (from 1).
// The lifelines a sequence diagram's layout adds are not connections of the source and are left out.
import { readFileSync } from "node:fs";
import { D2 } from "@terrastruct/d2";

const sources = JSON.parse(readFileSync(process.argv[2], "utf8"));
const marks = { public: "+", private: "-", protected: "#" };

// D2's target names a circle "oval"; its graph keeps the shape as written. Where the graph's
// objects of that name do not say which, both are given.
function shapeOf(shape, graph) {
  if (shape.type !== "oval") return shape.type;
  const name = shape.id.split(".").pop();
  const kinds = new Set(graph.objects.filter((o) => o.id_val === name || o.id === name)
                                     .map((o) => o.attributes?.shape?.value));
  return kinds.size === 1 ? [...kinds][0] : "oval|circle";
}

function rowsOf(shape) {
  if (shape.type === "sql_table") {
    return (shape.columns || []).map((c) => [c.name.label, c.type.label, c.constraint || []]);
  }
  if (shape.type === "class") {
    return [...(shape.fields || []).map((f) => [(marks[f.visibility] ?? "") + f.name, f.type]),
            ...(shape.methods || []).map((m) => [(marks[m.visibility] ?? "") + m.name, m.return])];
  }
  return null;
}

function answer(r) {
  const objects = r.diagram.shapes.map((s) => ({
    id: s.id, label: s.label, shape: shapeOf(s, r.graph), language: s.language || "", rows: rowsOf(s),
  }));
  const connections = r.diagram.connections
    .filter((c) => !/-lifeline-end-\d+$/.test(c.dst))
    .map((c) => ({ src: c.src, dst: c.dst, label: c.label, srcArrow: c.srcArrow, dstArrow: c.dstArrow }));
  return { compiled: true, objects, connections };
}

function refusal(e) {
  const text = String(e?.message ?? e);
  let errors;
  try { errors = JSON.parse(text); } catch { errors = [{ errmsg: text }]; }
  const first = Array.isArray(errors) && errors.length > 0 ? errors[0] : { errmsg: text };
  const m = /^[^:]*:(\d+):\d+:/.exec(first.errmsg || "");
  return { compiled: false, line: m ? Number(m[1]) : 0, error: first.errmsg || text };
}

// A few compilers side by side, each in a worker of its own, share out the batch.
const workers = Math.max(1, Math.min(4, Math.ceil(sources.length / 50)));
const out = new Array(sources.length);
let next = 0;
await Promise.all(Array.from({ length: workers }, async () => {
  const d2 = new D2();
  for (let i = next++; i < sources.length; i = next++) {
    try {
      const { source, files } = typeof sources[i] === "string" ? { source: sources[i], files: {} } : sources[i];
      out[i] = answer(await d2.compile({ fs: { ...files, index: source }, inputPath: "index", options: { layout: "dagre" } }));
    } catch (e) {
      out[i] = refusal(e);
    }
  }
}));
// The compilers' workers keep the process alive: it ends once the answers are written out (a pipe
// is written to asynchronously).
process.stdout.write(out.map((a) => JSON.stringify(a) + "\n").join(""), () => process.exit(0));
