// HN Search: Hacker News stories from a public search API, in a window of their own.
//
// What it shows: an HTTP API reached with app.fetch (the host is listed under permissions.http,
// so the person approves it at install), an optional key kept with app.secrets (listed under
// permissions.secrets), commands that agents call, and a window page that talks to the package
// with app.ui.post and onMessage. The code is one script without imports; main.test.ts runs it
// against a stubbed `app`.

const API = "https://hn.algolia.com/api/v1";
const KEY = "hn-search-key";
const DEFAULT_LIMIT = 10;
const MAX_LIMIT = 50;

interface Story {
  id: string;
  title: string;
  url: string | null;
  author: string;
  points: number;
  comments: number;
  /** Seconds since the epoch. */
  createdAt: number;
  /** The discussion page on the site itself. */
  discussion: string;
}

interface Results {
  query: string;
  hits: Story[];
}

function limitOf(value: unknown): number {
  if (value === undefined || value === null) return DEFAULT_LIMIT;
  if (typeof value !== "number" || !Number.isInteger(value) || value < 1) {
    throw coded("invalid_args", "limit must be a whole number from 1");
  }
  return Math.min(value, MAX_LIMIT);
}

function coded(code: string, message: string): Error {
  const error = new Error(message) as Error & { code?: string };
  error.code = code;
  return error;
}

/** The search URL: "search" ranks by relevance, "search_by_date" puts the newest first. */
function searchUrl(query: string, limit: number, sort: string): string {
  const endpoint = sort === "date" ? "search_by_date" : "search";
  return `${API}/${endpoint}?query=${encodeURIComponent(query)}&tags=story&hitsPerPage=${limit}`;
}

/** One hit of the API as a story; none when the hit lacks what a story needs. */
function storyOf(hit: any): Story | null {
  if (hit === null || typeof hit !== "object") return null;
  const id = typeof hit.objectID === "string" ? hit.objectID : null;
  const title = typeof hit.title === "string" ? hit.title.trim() : "";
  if (id === null || title === "") return null;
  return {
    id,
    title,
    url: typeof hit.url === "string" && hit.url !== "" ? hit.url : null,
    author: typeof hit.author === "string" ? hit.author : "",
    points: typeof hit.points === "number" ? hit.points : 0,
    comments: typeof hit.num_comments === "number" ? hit.num_comments : 0,
    createdAt: typeof hit.created_at_i === "number" ? hit.created_at_i : 0,
    discussion: `https://news.ycombinator.com/item?id=${encodeURIComponent(id)}`,
  };
}

async function search(payload: any): Promise<Results> {
  const query = typeof payload?.query === "string" ? payload.query.trim() : "";
  if (query === "") throw coded("invalid_args", "search needs a query");
  const limit = limitOf(payload?.limit);
  const sort = payload?.sort === "date" ? "date" : "relevance";
  const headers: Record<string, string> = { accept: "application/json" };
  const key = app.secrets.get(KEY).value;
  if (key) headers["x-api-key"] = key;
  const response = await app.fetch(searchUrl(query, limit, sort), { method: "GET", headers });
  if (response.status !== 200) {
    throw coded("upstream", `the search API answered ${response.status}`);
  }
  let body: any;
  try {
    body = JSON.parse(response.body);
  } catch {
    throw coded("upstream", "the search API did not answer JSON");
  }
  const hits = Array.isArray(body?.hits) ? body.hits : [];
  const stories: Story[] = [];
  for (const hit of hits) {
    const story = storyOf(hit);
    if (story !== null) stories.push(story);
  }
  return { query, hits: stories.slice(0, limit) };
}

function setKey(payload: any): { kept: boolean } {
  const key = typeof payload?.key === "string" ? payload.key.trim() : "";
  if (key === "") {
    app.secrets.delete(KEY);
    return { kept: false };
  }
  app.secrets.set(KEY, key);
  return { kept: true };
}

/** Searches and shows the results in the window (every window of the package when none is named). */
async function searchAndShow(payload: any, windowId: string | null): Promise<Results> {
  const target = windowId ?? undefined;
  app.ui.post({ kind: "busy", query: payload?.query ?? "" }, target);
  try {
    const results = await search(payload);
    app.ui.post({ kind: "results", ...results }, target);
    app.status(`${results.hits.length} stories for "${results.query}"`);
    return results;
  } catch (error) {
    app.ui.post({ kind: "error", message: String((error as Error).message ?? error) }, target);
    throw error;
  }
}

app.define({
  commands: {
    search: (payload, ctx) => searchAndShow(payload, ctx.windowId),
    setKey: (payload) => setKey(payload),
  },
  onOpen(event) {
    app.ui.post({ kind: "ready" }, event.windowId);
  },
  async onMessage({ payload, windowId }) {
    if (payload?.kind === "search") {
      await searchAndShow(payload, windowId).catch(() => undefined);
    } else if (payload?.kind === "open" && typeof payload.url === "string") {
      await app.browser.open(payload.url);
    }
  },
});
