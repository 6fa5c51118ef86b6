// Tests of main.ts under deno (`deno task test` once the kit is in the folder): the package runs
// against a stubbed `app` whose app.exec answers the two allowed command lines from a table of
// files, as `cat` and `find` would, and whose instance stores live in memory, so per-window state
// can be seen.
/// <reference path="./runtime/app.d.ts" />

interface Exec {
  argv: string[];
  cwd: string;
}

const stub = {
  definition: {} as AppSpec,
  execs: [] as Exec[],
  files: new Map<string, string>(),
  stores: new Map<string, unknown>(),
  posts: [] as { payload: any; windowId?: string }[],
  titles: new Map<string, string>(),
};

function expectEqual(actual: unknown, expected: unknown, what = "value"): void {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

async function expectRejects(run: () => unknown, code: string, text: string): Promise<void> {
  try {
    await run();
  } catch (error) {
    expectEqual((error as AppError).code, code, `code of ${(error as Error).message}`);
    if (!String((error as Error).message).includes(text)) throw new Error(`message: ${(error as Error).message}`);
    return;
  }
  throw new Error("no error");
}

// The two command lines the manifest allows, answered from `stub.files` as the programs would.
function execute(argv: string[]): { code: number; stdout: string; stderr: string } {
  if (argv[0] === "cat" && argv[1] === "--" && argv.length === 3) {
    const text = stub.files.get(argv[2]);
    return text === undefined
      ? { code: 1, stdout: "", stderr: `cat: ${argv[2]}: No such file or directory\n` }
      : { code: 0, stdout: text, stderr: "" };
  }
  if (argv.join(" ") === "find . -name .git -prune -o -type f -print") {
    const found = [...stub.files.keys()].filter((path) => !path.split("/").includes(".git"));
    return { code: 0, stdout: found.map((path) => `./${path}\n`).join(""), stderr: "" };
  }
  return { code: 126, stdout: "", stderr: "not allowed" };
}

(globalThis as any).workspace = { id: "ws-1", sources: [{ kind: "local", path: "/work/ws", primary: true }] };
(globalThis as any).app = {
  define(definition: AppSpec) {
    stub.definition = definition;
  },
  exec(argv: string[], opts: { cwd: string }) {
    stub.execs.push({ argv, cwd: opts.cwd });
    return Promise.resolve(execute(argv));
  },
  store: {
    instance: (name: string) => ({
      get: () => stub.stores.get(name) ?? null,
      set: (value: unknown) => void stub.stores.set(name, structuredClone(value)),
    }),
  },
  tabs: { set: (windowId: string, fields: any) => (stub.titles.set(windowId, fields.title), Promise.resolve({})) },
  ui: { post: (payload: any, windowId?: string) => void stub.posts.push({ payload, windowId }) },
};

await import("./main.ts");

const ctx = (windowId: string | null): CommandCtx => ({ windowId, hostId: null, caller: "core" });
const render = (text: string) => (stub.definition.commands!.render({ text }, ctx(null)) as { html: string }).html;

function reset(files: Record<string, string>): void {
  stub.execs = [];
  stub.posts = [];
  stub.stores.clear();
  stub.files = new Map(Object.entries(files));
}

Deno.test("the renderer's blocks and inline forms", () => {
  const cases: [string, string][] = [
    ["# Title", "<h1>Title</h1>"],
    ["### Three ###", "<h3>Three</h3>"],
    ["one\ntwo\n\nthree", "<p>one two</p>\n<p>three</p>"],
    ["- a\n- b\n  more\n\n1. x\n2) y", "<ul><li>a</li><li>b more</li></ul>\n<ol><li>x</li><li>y</li></ol>"],
    ["```ts\nconst a = 1 < 2;\n```", '<pre><code class="language-ts">const a = 1 &lt; 2;</code></pre>'],
    ["> quoted *text*", "<blockquote>quoted <em>text</em></blockquote>"],
    ["---", "<hr>"],
    ["**bold** and `<b>` and *it*", "<p><strong>bold</strong> and <code>&lt;b&gt;</code> and <em>it</em></p>"],
    ["[site](https://example.com/?a=1&b=2)", '<p><a href="https://example.com/?a=1&amp;b=2">site</a></p>'],
    ["[rel](docs/other.md)", '<p><a href="docs/other.md">rel</a></p>'],
    // Links that would run code, and raw HTML, come out as text.
    ["[x](javascript:alert(1))", "<p>x)</p>"],
    ["<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
    ['<img src=x onerror="y">', "<p>&lt;img src=x onerror=&quot;y&quot;&gt;</p>"],
    ["windows\r\nline\rends", "<p>windows line ends</p>"],
    ["", ""],
  ];
  for (const [markdown, html] of cases) expectEqual(render(markdown), html, JSON.stringify(markdown));
});

Deno.test("files lists the workspace's Markdown files from its folder, sorted", async () => {
  reset({ "b.md": "", "docs/a.md": "", "notes.txt": "", ".git/x.md": "" });
  expectEqual(await stub.definition.commands!.files({}, ctx(null)), { files: ["b.md", "docs/a.md"] }, "files");
  expectEqual(stub.execs.map((exec) => exec.cwd), ["/work/ws"], "folder");
});

Deno.test("open shows the file in its window and each window keeps its own file", async () => {
  reset({ "a.md": "# Alpha\n\ntext", "docs/b.md": "no heading" });
  expectEqual(await stub.definition.commands!.open({ path: "./a.md" }, ctx("w-1")), { path: "a.md", title: "Alpha" }, "first");
  expectEqual(await stub.definition.commands!.open({ path: "docs//b.md", windowId: "w-2" }, ctx("w-1")), { path: "docs/b.md", title: "b.md" }, "second");
  expectEqual(stub.posts.map((post) => [post.windowId, post.payload.kind, post.payload.html]), [
    ["w-1", "document", "<h1>Alpha</h1>\n<p>text</p>"],
    ["w-2", "document", "<p>no heading</p>"],
  ], "posts");
  expectEqual([stub.titles.get("w-1"), stub.titles.get("w-2")], ["Alpha", "b.md"], "tab titles");
  expectEqual(stub.stores.get("w-1"), { path: "a.md", scroll: 0 }, "first state");
  expectEqual(stub.stores.get("w-2"), { path: "docs/b.md", scroll: 0 }, "second state");
});

Deno.test("a window opened again shows its file where it was scrolled to; a new one lists the files", async () => {
  reset({ "a.md": "# A" });
  await stub.definition.commands!.open({ path: "a.md" }, ctx("w-1"));
  await stub.definition.onMessage!({ payload: { kind: "scroll", scroll: 0.5 }, windowId: "w-1" });
  await stub.definition.onMessage!({ payload: { kind: "scroll", scroll: 7 }, windowId: "w-1" });
  expectEqual(stub.stores.get("w-1"), { path: "a.md", scroll: 1 }, "clamped scroll");
  stub.posts = [];
  await stub.definition.onOpen!({ windowId: "w-1", hostId: "w-1", cwdTrusted: false });
  await stub.definition.onOpen!({ windowId: "w-3", hostId: "w-3", cwdTrusted: false });
  expectEqual(stub.posts.map((post) => [post.windowId, post.payload.kind, post.payload.scroll ?? post.payload.files]), [
    ["w-1", "document", 1],
    ["w-3", "files", ["a.md"]],
  ], "posts");
  await stub.definition.onClose!({ windowId: "w-1" });
  expectEqual(stub.stores.get("w-1"), null, "forgotten on close");
});

Deno.test("paths outside the workspace, other files and missing ones are refused", async () => {
  reset({ "a.md": "x" });
  const cases: [unknown, string, string, string][] = [
    ["", "w-1", "invalid_args", "needs a path"],
    ["/etc/passwd.md", "w-1", "invalid_args", "relative"],
    ["~/notes.md", "w-1", "invalid_args", "relative"],
    ["../other/a.md", "w-1", "invalid_args", "not inside the workspace"],
    ["docs/../../a.md", "w-1", "invalid_args", "not inside the workspace"],
    [".git/a.md", "w-1", "invalid_args", "not inside the workspace"],
    ["notes.txt", "w-1", "invalid_args", "not a Markdown file"],
    ["gone.md", "w-1", "failed", "No such file"],
  ];
  for (const [path, windowId, code, text] of cases) {
    await expectRejects(() => stub.definition.commands!.open({ path }, ctx(windowId)), code, text);
  }
  await expectRejects(() => stub.definition.commands!.open({ path: "a.md" }, ctx(null)), "invalid_args", "needs a window");
  expectEqual(stub.execs.map((exec) => exec.argv), [["cat", "--", "gone.md"]], "only the missing file was read");
  expectEqual(stub.stores.size, 0, "no state kept");
});
