// Tests of main.ts under deno (`deno task test` once the kit is in the folder): the package runs
// against a stubbed `app` that records what it posts and answers app.fetch from a table, so no
// test reaches the network.
/// <reference path="./runtime/app.d.ts" />

interface Fetched {
  url: string;
  init: any;
}

interface Stub {
  definition: AppSpec;
  fetched: Fetched[];
  posts: { payload: any; windowId?: string }[];
  secrets: Map<string, string>;
  opened: string[];
  answer: (url: string) => { status: number; body: string };
}

const ctx: CommandCtx = { windowId: "w-1", hostId: null, caller: "core" };

function expectEqual(actual: unknown, expected: unknown, what = "value"): void {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

async function expectRejects(run: () => Promise<unknown>, code: string, text: string): Promise<void> {
  try {
    await run();
  } catch (error) {
    expectEqual((error as AppError).code, code, "code");
    if (!String((error as Error).message).includes(text)) throw new Error(`message: ${(error as Error).message}`);
    return;
  }
  throw new Error("no error");
}

const stub: Stub = {
  definition: {},
  fetched: [],
  posts: [],
  secrets: new Map(),
  opened: [],
  answer: () => ({ status: 500, body: "" }),
};

// Only what main.ts calls; everything else stays undefined.
(globalThis as any).app = {
  define(definition: AppSpec) {
    stub.definition = definition;
  },
  fetch(url: string, init?: any) {
    stub.fetched.push({ url, init });
    const { status, body } = stub.answer(url);
    return Promise.resolve({ status, headers: {}, body, truncated: false });
  },
  secrets: {
    get: (key: string) => ({ value: stub.secrets.get(key) ?? null }),
    set: (key: string, value: string) => (stub.secrets.set(key, value), { ok: true }),
    delete: (key: string) => ({ ok: stub.secrets.delete(key) }),
  },
  ui: { post: (payload: any, windowId?: string) => stub.posts.push({ payload, windowId }) },
  status: () => {},
  browser: { open: (url: string) => (stub.opened.push(url), Promise.resolve({ viewId: "v-1" })) },
};

await import("./main.ts");

function reset(answer: Stub["answer"]): void {
  stub.fetched = [];
  stub.posts = [];
  stub.secrets.clear();
  stub.answer = answer;
}

const hit = (id: string, title: string, extra: Record<string, unknown> = {}) => ({
  objectID: id,
  title,
  url: `https://example.com/${id}`,
  author: "pg",
  points: 10,
  num_comments: 2,
  created_at_i: 1700000000,
  ...extra,
});

Deno.test("search asks the API for stories and answers them in order", async () => {
  reset(() => ({ status: 200, body: JSON.stringify({ hits: [hit("1", "First"), hit("2", " Second ")] }) }));
  const results = await stub.definition.commands!.search({ query: " rust  ", limit: 5 }, ctx);
  expectEqual(stub.fetched.length, 1, "fetches");
  const url = new URL(stub.fetched[0].url);
  expectEqual(url.origin + url.pathname, "https://hn.algolia.com/api/v1/search", "endpoint");
  expectEqual(url.searchParams.get("query"), "rust", "query");
  expectEqual(url.searchParams.get("hitsPerPage"), "5", "limit");
  expectEqual(url.searchParams.get("tags"), "story", "tags");
  expectEqual((results as any).hits.map((s: any) => s.title), ["First", "Second"], "titles");
  expectEqual((results as any).hits[0].discussion, "https://news.ycombinator.com/item?id=1", "discussion");
  expectEqual(stub.posts.map((p) => [p.payload.kind, p.windowId]), [["busy", "w-1"], ["results", "w-1"]], "posts");
});

Deno.test("sort by date uses the newest-first endpoint and the limit is capped", async () => {
  reset(() => ({ status: 200, body: JSON.stringify({ hits: [] }) }));
  await stub.definition.commands!.search({ query: "deno", sort: "date", limit: 500 }, ctx);
  const url = new URL(stub.fetched[0].url);
  expectEqual(url.pathname, "/api/v1/search_by_date", "endpoint");
  expectEqual(url.searchParams.get("hitsPerPage"), "50", "capped limit");
});

Deno.test("hits without an id or a title are left out; missing fields take plain values", async () => {
  const hits = [{ title: "no id" }, hit("3", "   "), { objectID: "4", title: "Ask HN", url: null }, null];
  reset(() => ({ status: 200, body: JSON.stringify({ hits }) }));
  const results: any = await stub.definition.commands!.search({ query: "ask" }, ctx);
  expectEqual(results.hits, [{
    id: "4",
    title: "Ask HN",
    url: null,
    author: "",
    points: 0,
    comments: 0,
    createdAt: 0,
    discussion: "https://news.ycombinator.com/item?id=4",
  }], "stories");
});

Deno.test("the key is sent once kept and forgotten with an empty one", async () => {
  reset(() => ({ status: 200, body: "{\"hits\": []}" }));
  expectEqual(stub.definition.commands!.setKey({ key: " k-123 " }, ctx), { kept: true }, "kept");
  await stub.definition.commands!.search({ query: "a" }, ctx);
  expectEqual(stub.fetched[0].init.headers["x-api-key"], "k-123", "header");
  expectEqual(stub.definition.commands!.setKey({ key: "" }, ctx), { kept: false }, "forgotten");
  await stub.definition.commands!.search({ query: "a" }, ctx);
  expectEqual(stub.fetched[1].init.headers["x-api-key"], undefined, "no header");
});

Deno.test("bad arguments and failed answers are errors the window shows", async () => {
  const cases: [any, { status: number; body: string }, string, string][] = [
    [{ query: "  " }, { status: 200, body: "{}" }, "invalid_args", "needs a query"],
    [{ query: "x", limit: 0 }, { status: 200, body: "{}" }, "invalid_args", "limit"],
    [{ query: "x" }, { status: 503, body: "busy" }, "upstream", "answered 503"],
    [{ query: "x" }, { status: 200, body: "<html>" }, "upstream", "did not answer JSON"],
  ];
  for (const [payload, answer, code, text] of cases) {
    reset(() => answer);
    await expectRejects(() => Promise.resolve(stub.definition.commands!.search(payload, ctx)), code, text);
    expectEqual(stub.posts.at(-1)?.payload.kind, "error", "last post");
  }
});

Deno.test("the window's search and open messages reach the API and the browser", async () => {
  reset(() => ({ status: 200, body: JSON.stringify({ hits: [hit("9", "Nine")] }) }));
  await stub.definition.onMessage!({ payload: { kind: "search", query: "nine" }, windowId: "w-2" });
  expectEqual(stub.posts.at(-1), { payload: { kind: "results", query: "nine", hits: [{
    id: "9",
    title: "Nine",
    url: "https://example.com/9",
    author: "pg",
    points: 10,
    comments: 2,
    createdAt: 1700000000,
    discussion: "https://news.ycombinator.com/item?id=9",
  }] }, windowId: "w-2" }, "results post");
  await stub.definition.onMessage!({ payload: { kind: "open", url: "https://example.com/9" }, windowId: "w-2" });
  expectEqual(stub.opened, ["https://example.com/9"], "opened");
});
