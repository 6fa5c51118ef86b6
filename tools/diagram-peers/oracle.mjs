// Mermaid's own reading of diagram texts, for the tests: one page of the machine's Chromium loads
// mermaid's script once and answers a batch of texts. Usage: node oracle.mjs <file of a JSON array
// of texts>. Prints one JSON line per text: { accepted, type, vertices, edges, subgraphs } for a
// flowchart it reads, { accepted: false, type, error } otherwise (type is mermaid.detectType's).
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
const texts = timing ? [readFileSync(process.argv[4], "utf8")] : JSON.parse(readFileSync(process.argv[2], "utf8"));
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
  } else {
    const answers = await page.evaluate(async (texts) => {
      mermaid.initialize({ startOnLoad: false });
      const out = [];
      for (const text of texts) {
        let type = null;
        try { type = mermaid.detectType(text); } catch (e) { type = null; }
        try {
          const diagram = await mermaid.mermaidAPI.getDiagramFromText(text);
          const db = diagram.db;
          if (!db.getVertices) { out.push({ accepted: false, type, error: "not a flowchart" }); continue; }
          const vertices = [];
          for (const v of db.getVertices().values()) vertices.push({ id: v.id, text: v.text ?? null, type: v.type ?? null });
          const edges = db.getEdges().map((e) => ({ start: e.start, end: e.end, type: e.type ?? null,
                                                    stroke: e.stroke ?? null, text: e.text ?? "" }));
          const subgraphs = db.getSubGraphs().map((s) => ({ id: s.id, title: s.title, nodes: [...s.nodes] }));
          out.push({ accepted: true, type, vertices, edges, subgraphs });
        } catch (e) {
          out.push({ accepted: false, type, error: String(e && e.message || e) });
        }
      }
      return out;
    }, texts);
    for (const a of answers) process.stdout.write(JSON.stringify(a) + "\n");
  }
} finally {
  await chrome.close();
}
