// Mermaid's own reading of diagram texts, for the tests: one page of the machine's Chromium loads
// mermaid's script once and answers a batch of texts. Usage: node oracle.mjs <file of a JSON array
// of texts>. Prints one JSON line per text: { accepted, type, vertices, edges, subgraphs } for a
// flowchart it reads, { accepted: false, type, error, line } otherwise (type is mermaid.detectType's,
// line the line its parser names, or null). Labels are given as Mermaid shows them: its own
// spelling of an entity ("#quot;") read back as the character, a "<br>" as a line break, the
// characters its sanitiser escapes as themselves.
// With --drawn first, each text is rendered with mermaid.render instead and the picture read back:
// { drawn: true, nodes: [{ id, text, group, shape }], groups: [{ id, text }], edges: [{ start, end, text }] },
// a node's group being the id of the innermost subgraph box its centre lies in (null for none), its
// shape the kind Mermaid draws it as (null for a node never given one, drawn as a plain box) and
// an edge's ends the ids of the nodes or groups it joins (for an edge given its own id, which
// its path then carries, the ends Mermaid read for that id) and its text the text its label shows
// ("" for none), or { drawn: false, error }.
// For the benchmarks, node oracle.mjs --time <count> <file of one text> renders the text that
// many times with mermaid.render in the started page and prints each rendering's milliseconds.
import { readFileSync, existsSync, accessSync, constants } from "node:fs";
import { createRequire } from "node:module";
import { delimiter, join } from "node:path";
import puppeteer from "puppeteer";

const require = createRequire(import.meta.url);

// CHROME when it names a file, else the first browser on PATH, else Debian's.
function browser() {
  const runnable = (p) => { try { accessSync(p, constants.X_OK); return true; } catch { return false; } };
  if (process.env.CHROME && existsSync(process.env.CHROME)) return process.env.CHROME;
  const names = ["chrome", "chrome-browser", "google-chrome-stable", "google-chrome", "chromium", "chromium-browser"];
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of names) if (dir && runnable(join(dir, name))) return join(dir, name);
  }
  return "/usr/bin/chromium";
}

const timing = process.argv[2] === "--time";
const drawn = process.argv[2] === "--drawn";
const texts = timing ? [readFileSync(process.argv[4], "utf8")]
                     : JSON.parse(readFileSync(process.argv[drawn ? 3 : 2], "utf8"));
const args = ["--no-first-run", "--disable-gpu", "--disable-dev-shm-usage", "--disable-extensions",
              "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const chrome = await puppeteer.launch({ executablePath: browser(), headless: true, args });
try {
  const page = await chrome.newPage();
  await page.setContent("<!doctype html><html><body></body></html>");
  await page.addScriptTag({ path: require.resolve("mermaid/dist/mermaid.min.js") });
  if (timing) {
    const times = await page.evaluate(async (text, count) => {
      mermaid.initialize({ startOnLoad: false, maxEdges: 100000, maxTextSize: 10000000 });
      const out = [];
      for (let i = 0; i < count; ++i) {
        const start = performance.now();
        await mermaid.render("d" + i, text);
        out.push(performance.now() - start);
      }
      return out;
    }, texts[0], Number(process.argv[3]));
    for (const t of times) process.stdout.write(t + "\n");
  } else if (drawn) {
    const answers = await page.evaluate(async (texts) => {
      mermaid.initialize({ startOnLoad: false });
      const out = [];
      for (let i = 0; i < texts.length; ++i) {
        const name = "d" + i;
        try {
          const shapes = {};
          const named = {};  // an edge given its own id ("A e1@--> B"): its ends, by that id
          const diagram = await mermaid.mermaidAPI.getDiagramFromText(texts[i]);
          if (diagram.db.getVertices) for (const v of diagram.db.getVertices().values()) shapes[v.id] = v.type ?? null;
          if (diagram.db.getEdges) for (const e of diagram.db.getEdges()) if (e.id) named[e.id] = [e.start, e.end];
          const { svg } = await mermaid.render(name, texts[i]);
          const host = document.createElement("div");
          host.innerHTML = svg;
          document.body.appendChild(host);
          // Element ids carry the rendering's name: "<name>-flowchart-<id>-<n>", "<name>-<subgraph>".
          const prefix = name + "-flowchart-";
          const box = (el) => el.getBoundingClientRect();
          const groups = [...host.querySelectorAll("g.cluster")].map((g) => {
            const r = box(g.querySelector("rect") || g);
            const label = g.querySelector(".cluster-label");
            return { id: g.id.slice(name.length + 1), text: label ? label.textContent.trim() : "", r, area: r.width * r.height };
          });
          const nodes = [];
          for (const g of host.querySelectorAll("g.node")) {
            if (!g.id.startsWith(prefix)) continue;
            const id = g.id.slice(prefix.length).replace(/-[0-9]+$/, "");
            const r = box(g);
            const x = r.x + r.width / 2, y = r.y + r.height / 2;
            let group = null, area = Infinity;
            for (const c of groups) {
              if (x >= c.r.left && x <= c.r.right && y >= c.r.top && y <= c.r.bottom && c.area < area) {
                group = c.id;
                area = c.area;
              }
            }
            nodes.push({ id, text: g.textContent.trim(), group, shape: shapes[id] ?? null });
          }
          // An edge path's data-id is "L_<start>_<end>_<n>"; ids may hold "_", so the ends are
          // the split whose two sides are both drawn nodes or groups.
          const known = new Set([...nodes.map((n) => n.id), ...groups.map((g) => g.id)]);
          // An edge's label carries the edge's path id.
          const labels = {};
          for (const label of host.querySelectorAll("g.edgeLabel [data-id]")) {
            labels[label.getAttribute("data-id")] = label.textContent.trim();
          }
          const edges = [];
          for (const path of host.querySelectorAll("path[data-edge=true]")) {
            const id = (path.getAttribute("data-id") || "").replace(/^L_/, "").replace(/_[0-9]+$/, "");
            let end = named[path.getAttribute("data-id") || ""] ?? null;
            for (let at = id.indexOf("_"); at >= 0 && !end; at = id.indexOf("_", at + 1)) {
              if (known.has(id.slice(0, at)) && known.has(id.slice(at + 1))) end = [id.slice(0, at), id.slice(at + 1)];
            }
            const text = labels[path.getAttribute("data-id") || ""] ?? "";
            edges.push(end ? { start: end[0], end: end[1], text } : { start: id, end: null, text });
          }
          host.remove();
          out.push({ drawn: true, nodes, groups: groups.map((g) => ({ id: g.id, text: g.text })), edges });
        } catch (e) {
          out.push({ drawn: false, error: String(e && e.message || e) });
        }
      }
      return out;
    }, texts);
    for (const a of answers) process.stdout.write(JSON.stringify(a) + "\n");
  } else {
    const answers = await page.evaluate(async (texts) => {
      mermaid.initialize({ startOnLoad: false });
      const named = { quot: '"', amp: "&", lt: "<", gt: ">", apos: "'", nbsp: "\u00a0" };
      const shown = (text) => {
        let t = String(text)
          .replace(/\ufb02\u00b0\u00b0(\d+)\u00b6\u00df/g, (m, n) => {
            const code = Number(n);
            return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : "#" + n + ";";
          })
          .replace(/\ufb02\u00b0(\w+)\u00b6\u00df/g, (m, n) => named[n] ?? "#" + n + ";")
          .replace(/<br\s*\/?>/gi, "\n")
          .replace(/&(lt|gt|nbsp|quot|#39);/g, (m, n) => ({ lt: "<", gt: ">", nbsp: "\u00a0", quot: '"', "#39": "'" })[n])
          .replace(/&amp;/g, "&");
        return t;
      };
      const out = [];
      for (const text of texts) {
        let type = null;
        try { type = mermaid.detectType(text); } catch (e) { type = null; }
        try {
          const diagram = await mermaid.mermaidAPI.getDiagramFromText(text);
          const db = diagram.db;
          if (!db.getVertices) { out.push({ accepted: false, type, error: "not a flowchart", line: null }); continue; }
          const vertices = [];
          for (const v of db.getVertices().values()) {
            vertices.push({ id: v.id, text: v.text == null ? null : shown(v.text, v.labelType), type: v.type ?? null });
          }
          const edges = db.getEdges().map((e) => ({ start: e.start, end: e.end, type: e.type ?? null,
                                                    stroke: e.stroke ?? null, text: shown(e.text ?? "", e.labelType) }));
          const subgraphs = db.getSubGraphs().map((s) => ({ id: s.id, title: shown(s.title, s.labelType), nodes: [...s.nodes] }));
          out.push({ accepted: true, type, vertices, edges, subgraphs });
        } catch (e) {
          // (A message may cut a character in two; the halves are no text.)
          const error = String(e && e.message || e).replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");
          const at = /on line (\d+)/.exec(error);
          out.push({ accepted: false, type, error, line: at ? Number(at[1]) : null });
        }
      }
      return out;
    }, texts);
    for (const a of answers) process.stdout.write(JSON.stringify(a) + "\n");
  }
} finally {
  await chrome.close();
}
