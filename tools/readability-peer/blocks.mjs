// The text blocks Readability.js keeps of each page: reads a JSON list of {id, file, url} (each
// file a page's HTML, already decoded to UTF-8) and prints one JSON line per page, {id, blocks}, or
// {id, error} when Readability.js finds no article. A block is the text of a paragraph-like
// element of the article Readability.js gives back (a paragraph, heading, list item, term, cell,
// caption, quote, code block, or a box's own text), without the text of the blocks inside it and
// without a ruby's readings, white space collapsed.
import { readFileSync } from "node:fs";
import { JSDOM, VirtualConsole } from "jsdom";
import { Readability } from "@mozilla/readability";

const BLOCKS = new Set([
  "P", "H1", "H2", "H3", "H4", "H5", "H6", "LI", "DT", "DD", "PRE", "BLOCKQUOTE", "TD", "TH", "FIGCAPTION",
  "CAPTION", "DIV", "SECTION", "ARTICLE", "MAIN", "HEADER", "FOOTER", "ASIDE", "TABLE", "TR", "UL", "OL", "DL",
  "FIGURE", "DETAILS", "SUMMARY", "ADDRESS", "FORM", "FIELDSET", "LEGEND",
]);

function blocksOf(root) {
  const out = [];
  const visit = (element) => {
    let own = "";
    const walk = (node) => {
      for (const child of node.childNodes) {
        if (child.nodeType === 3) own += child.nodeValue;
        else if (child.nodeType === 1) {
          if (BLOCKS.has(child.tagName)) {
            own += " ";
            visit(child);
          } else if (child.tagName === "BR") own += " ";
          // A ruby's readings are annotations over its base text, which each reader places in its
          // own way: the blocks hold the base text.
          else if (child.tagName !== "RT" && child.tagName !== "RP") walk(child);
        }
      }
    };
    walk(element);
    const text = own.replace(/\s+/g, " ").trim();
    if (text) out.push(text);
  };
  visit(root);
  return out;
}

const pages = JSON.parse(readFileSync(process.argv[2], "utf8"));
const quiet = new VirtualConsole();
for (const page of pages) {
  let line;
  try {
    const dom = new JSDOM(readFileSync(page.file, "utf8"), { url: page.url, virtualConsole: quiet });
    const article = new Readability(dom.window.document).parse();
    if (!article || !article.content) {
      line = { id: page.id, error: "no article" };
    } else {
      const box = dom.window.document.createElement("div");
      box.innerHTML = article.content;
      line = { id: page.id, blocks: blocksOf(box) };
    }
    dom.window.close();
  } catch (error) {
    line = { id: page.id, error: String(error && error.message ? error.message : error) };
  }
  process.stdout.write(JSON.stringify(line) + "\n");
}
