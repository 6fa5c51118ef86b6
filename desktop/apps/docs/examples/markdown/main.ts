// Markdown: the Markdown files of the workspace, rendered, one file per window.
//
// What it shows: reading the workspace's files through app.exec (the two command lines are listed
// under permissions.exec, so the person approves exactly those), state kept per window with
// app.store.instance (each window remembers its file across reloads and restarts), a window page
// fed with app.ui.post, and a renderer small enough to read whole. The code is one script without
// imports; main.test.ts runs it against a stubbed `app`.

interface WindowState {
  path: string | null;
  /** How far the page was scrolled, from 0 to 1. */
  scroll: number;
}

interface Shown {
  path: string;
  title: string;
  html: string;
  scroll: number;
}

function coded(code: string, message: string): Error {
  const error = new Error(message) as Error & { code?: string };
  error.code = code;
  return error;
}

// ---- the workspace's folder and its files ----

/** The folder of the workspace the instance serves: its primary source, else its first. */
function folder(): string {
  const sources: any[] = Array.isArray(workspace?.sources) ? workspace.sources : [];
  const chosen = sources.find((source) => source?.primary === true) ?? sources[0];
  if (typeof chosen?.path !== "string" || chosen.path === "") {
    throw coded("not_found", "this workspace has no folder");
  }
  return chosen.path;
}

/** A path relative to the workspace's folder that stays inside it, normalised; else an error. */
function relativePath(given: unknown): string {
  const text = typeof given === "string" ? given.trim() : "";
  if (text === "") throw coded("invalid_args", "open needs a path");
  if (text.startsWith("/") || text.startsWith("~")) throw coded("invalid_args", "the path must be relative to the workspace");
  const parts: string[] = [];
  for (const part of text.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === ".." || part === ".git") throw coded("invalid_args", `${text} is not inside the workspace`);
    parts.push(part);
  }
  if (parts.length === 0) throw coded("invalid_args", "open needs a path");
  const path = parts.join("/");
  if (!/\.(md|markdown)$/i.test(path)) throw coded("invalid_args", `${path} is not a Markdown file`);
  return path;
}

async function run(argv: string[]): Promise<string> {
  const result = await app.exec(argv, { cwd: folder() });
  if (result?.code !== 0) {
    const why = typeof result?.stderr === "string" && result.stderr.trim() !== "" ? result.stderr.trim() : `exit ${result?.code}`;
    throw coded("failed", `${argv[0]}: ${why}`);
  }
  return typeof result.stdout === "string" ? result.stdout : "";
}

// Every file outside .git folders (an exec entry names whole arguments, never a pattern such as
// "*.md"), then only the Markdown ones.
async function files(): Promise<string[]> {
  const out = await run(["find", ".", "-name", ".git", "-prune", "-o", "-type", "f", "-print"]);
  return out
    .split("\n")
    .map((line) => line.replace(/^\.\//, ""))
    .filter((line) => line.endsWith(".md"))
    .sort();
}

async function readMarkdown(path: string): Promise<string> {
  return await run(["cat", "--", path]);
}

// ---- rendering ----

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

/** Only links a page may follow: http, https, mailto and relative ones. */
function safeHref(href: string): string | null {
  const trimmed = href.trim();
  if (/^(https?:|mailto:)/i.test(trimmed)) return trimmed;
  if (/^[a-z][a-z0-9+.-]*:/i.test(trimmed)) return null;
  return trimmed;
}

/** Code spans, links, strong and emphasis of one line of text. */
function inline(text: string): string {
  const pieces = text.split(/(`[^`]+`)/);
  return pieces
    .map((piece, at) => {
      if (at % 2 === 1) return `<code>${escapeHtml(piece.slice(1, -1))}</code>`;
      let html = escapeHtml(piece);
      html = html.replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, (whole, label: string, href: string) => {
        const safe = safeHref(href.replace(/&amp;/g, "&"));
        return safe === null ? label : `<a href="${escapeHtml(safe)}">${label}</a>`;
      });
      html = html.replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>");
      html = html.replace(/(^|[^*])\*([^*]+)\*/g, "$1<em>$2</em>");
      return html;
    })
    .join("");
}

/** Markdown to HTML: headings, paragraphs, fenced code, lists, quotes and rules. */
function render(markdown: string): string {
  const lines = markdown.replace(/\r\n?/g, "\n").split("\n");
  const out: string[] = [];
  let paragraph: string[] = [];
  let list: { tag: "ul" | "ol"; items: string[] } | null = null;
  const flush = () => {
    if (paragraph.length > 0) out.push(`<p>${inline(paragraph.join(" "))}</p>`);
    paragraph = [];
    if (list !== null) out.push(`<${list.tag}>${list.items.map((item) => `<li>${inline(item)}</li>`).join("")}</${list.tag}>`);
    list = null;
  };
  for (let at = 0; at < lines.length; at++) {
    const line = lines[at];
    const fence = /^```\s*([\w-]*)\s*$/.exec(line);
    if (fence) {
      flush();
      const code: string[] = [];
      while (++at < lines.length && !/^```\s*$/.test(lines[at])) code.push(lines[at]);
      const language = fence[1] ? ` class="language-${fence[1]}"` : "";
      out.push(`<pre><code${language}>${escapeHtml(code.join("\n"))}</code></pre>`);
      continue;
    }
    const heading = /^(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line);
    const bullet = /^\s*[-*+]\s+(.*)$/.exec(line);
    const numbered = /^\s*\d+[.)]\s+(.*)$/.exec(line);
    if (heading) {
      flush();
      out.push(`<h${heading[1].length}>${inline(heading[2])}</h${heading[1].length}>`);
    } else if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) {
      flush();
      out.push("<hr>");
    } else if (bullet || numbered) {
      const tag = bullet ? "ul" : "ol";
      if (paragraph.length > 0 || (list !== null && list.tag !== tag)) flush();
      list ??= { tag, items: [] };
      list.items.push((bullet ?? numbered)![1]);
    } else if (/^>\s?/.test(line)) {
      flush();
      out.push(`<blockquote>${inline(line.replace(/^>\s?/, ""))}</blockquote>`);
    } else if (line.trim() === "") {
      flush();
    } else if (list !== null && /^\s+/.test(line)) {
      list.items[list.items.length - 1] += " " + line.trim();
    } else {
      if (list !== null) flush();
      paragraph.push(line.trim());
    }
  }
  flush();
  return out.join("\n");
}

/** The first heading's text, else the file's name. */
function titleOf(path: string, markdown: string): string {
  const heading = /^#{1,6}\s+(.*?)\s*#*\s*$/m.exec(markdown);
  return heading ? heading[1] : path.split("/").pop()!;
}

// ---- windows and their state ----

function stateOf(windowId: string): WindowState {
  const kept = app.store.instance(windowId).get();
  return {
    path: typeof kept?.path === "string" ? kept.path : null,
    scroll: typeof kept?.scroll === "number" ? Math.min(Math.max(kept.scroll, 0), 1) : 0,
  };
}

function keep(windowId: string, state: WindowState): void {
  app.store.instance(windowId).set(state);
}

async function show(windowId: string, path: string, scroll: number): Promise<Shown> {
  const markdown = await readMarkdown(path);
  const shown: Shown = { path, title: titleOf(path, markdown), html: render(markdown), scroll };
  app.tabs.set(windowId, { title: shown.title }).catch(() => undefined);
  app.ui.post({ kind: "document", ...shown }, windowId);
  return shown;
}

async function open(payload: any, ctx: CommandCtx): Promise<{ path: string; title: string }> {
  const windowId = typeof payload?.windowId === "string" ? payload.windowId : ctx.windowId;
  if (windowId === null) throw coded("invalid_args", "open needs a window: call it from one, or name one with windowId");
  const path = relativePath(payload?.path);
  const shown = await show(windowId, path, 0);
  keep(windowId, { path, scroll: 0 });
  return { path: shown.path, title: shown.title };
}

app.define({
  commands: {
    files: async () => ({ files: await files() }),
    open: (payload, ctx) => open(payload, ctx),
    render: (payload) => ({ html: render(typeof payload?.text === "string" ? payload.text : "") }),
  },
  async onOpen(event) {
    const state = stateOf(event.windowId);
    if (state.path === null) {
      app.ui.post({ kind: "files", files: await files().catch(() => []) }, event.windowId);
      return;
    }
    try {
      await show(event.windowId, state.path, state.scroll);
    } catch (error) {
      app.ui.post({ kind: "error", message: String((error as Error).message ?? error) }, event.windowId);
    }
  },
  async onMessage({ payload, windowId }) {
    if (payload?.kind === "open") {
      await open({ path: payload.path }, { windowId, hostId: null, caller: "core" }).catch((error) =>
        app.ui.post({ kind: "error", message: String(error?.message ?? error) }, windowId)
      );
    } else if (payload?.kind === "scroll" && typeof payload.scroll === "number") {
      const state = stateOf(windowId);
      if (state.path !== null) keep(windowId, { path: state.path, scroll: Math.min(Math.max(payload.scroll, 0), 1) });
    } else if (payload?.kind === "list") {
      app.ui.post({ kind: "files", files: await files() }, windowId);
    }
  },
  onClose({ windowId }) {
    app.store.instance(windowId).set(null);
  },
});
