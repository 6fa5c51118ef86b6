// The package API: the globals that an installed package's TypeScript entry is written against.
// `app` reaches the workbench; `workspace`, `config` and `hooks` are set before the entry runs;
// the timer functions are the package isolate's own. A package's code is one self-contained
// script: it has no `import`.
//
// Failures: most methods throw an `AppError`, whose `code` is a stable text ("denied",
// "invalid_args", "not_found", "unsupported_host", ...) when the host gave one. The `app.ai`
// methods throw an `AiError`.

/** Any JSON value. */
type AppJson = null | boolean | number | string | AppJson[] | { [key: string]: AppJson };

/** An error a method throws; `code` is set when the host named why. */
interface AppError extends Error {
  code?: string;
}

/** An error of an `app.ai` method. */
interface AiError extends Error {
  /** The provider's code, else "provider_error". */
  code: string;
  /** Seconds to wait before trying again, when the provider said. */
  retryAfter?: number;
}

/** Who called a command, and about which window. */
interface CommandCtx {
  windowId: string | null;
  hostId: string | null;
  /** "core" unless the caller is named. */
  caller: string;
}

/** One command of the package: its payload (an empty object when none came) and context. */
type CommandHandler = (payload: any, ctx: CommandCtx) => unknown;

interface OpenEvent {
  windowId: string;
  agent?: string;
  role?: string;
  roster?: unknown;
  cwd?: string;
  /** True only when the folder was confirmed as trusted. */
  cwdTrusted: boolean;
  mcp?: unknown;
  continuity?: unknown;
  /** The window hosting this one, else the window itself. */
  hostId: string;
  reason?: string;
  params?: unknown;
}

interface ConfigureEvent {
  /** The updated `config` global (the same object). */
  config: Record<string, any>;
  /** The keys that changed. */
  changed: string[];
  previous: Record<string, any>;
}

/** The handlers a package gives `app.define`; each is optional and may be async. */
interface AppSpec {
  commands?: Record<string, CommandHandler>;
  onOpen?(event: OpenEvent): unknown;
  onTabActivate?(event: { windowId: string; hostId?: string; previous?: string }): unknown;
  onTabMove?(event: { windowId: string; from?: unknown; to?: unknown; index?: number }): unknown;
  onReassignRole?(event: { windowId: string; role?: string; roster?: unknown; mcp?: unknown }): unknown;
  onRenameAgent?(event: { windowId: string; agent?: string; was?: string }): unknown;
  /** A message posted by the package's own page. */
  onMessage?(event: { payload: any; windowId: string }): unknown;
  onInput?(event: { name: string; text: string; windowId?: string; hostId?: string }): unknown;
  onAgentMessage?(message: any): unknown;
  /** A hook fired by an agent program in one of the package's terminals. */
  onHook?(notification: any): unknown;
  onPtyData?(event: { ptyId: string; data: string }): unknown;
  onPtyExit?(event: { ptyId: string }): unknown;
  onClose?(event: { windowId: string }): unknown;
  onConfigure?(event: ConfigureEvent): unknown;
  onPublicMode?(mode: any): unknown;
  onAnnotations?(change: any): unknown;
  onStop?(): unknown;
}

/** A window's card as a folded window shows it. */
interface GadgetCard {
  text?: string;
  detail?: string;
  state?: "working" | "idle" | "waiting" | "error" | null;
  /** Milliseconds since the epoch. */
  startedAt?: number | null;
  /** A conversation: the last six entries are shown. */
  feed?: { who?: string; text?: string }[];
}

interface PublicMode {
  on: boolean;
  strictness: string;
  categories: string[];
  revealSeconds: number;
}

interface PtyOpenOptions {
  cols?: number;
  rows?: number;
  cwd?: string;
  command?: string;
  /** Runs an agent program whose hooks report back. */
  agent?: boolean;
  /** Private files, by name, offered to the program. */
  files?: Record<string, string>;
  env?: Record<string, string>;
}

interface BrowserView {
  viewId: string;
  [key: string]: unknown;
}

/** A streamed assistant turn: iterate its chunks, or wait for its text or whole result. */
interface ChatReply extends AsyncIterable<{ text: string }> {
  text(): Promise<string>;
  result(): Promise<any>;
  cancel(): void;
}

interface ChatRequest {
  /** Chunks stream unless this is false. */
  stream?: boolean;
  [key: string]: unknown;
}

interface InstanceStore {
  get(): any;
  set(value: unknown): void;
}

interface App {
  /** Gives the pump the package's handlers. */
  define(spec: AppSpec): void;
  tabs: {
    open(opts?: Record<string, unknown>): Promise<any>;
    set(windowId: string, fields: Record<string, unknown>): Promise<any>;
    activate(windowId: string): Promise<any>;
    close(windowId: string, opts?: { force?: boolean }): Promise<any>;
    list(hostId?: string): Promise<any>;
  };
  ui: {
    /** Posts to the package's page in that window, or in every window of the package. */
    post(payload: unknown, windowId?: string): void;
  };
  /** The status line; the empty text clears it. */
  status(text: string): void;
  agentName(): string;
  agentNames(): string[];
  fx(effect: string, params?: Record<string, unknown>): any;
  call(appId: string, command: string, args?: Record<string, unknown>): Promise<any>;
  publicMode(): PublicMode;
  redact(text: string, opts?: { always?: boolean }): string;
  moderate: { scan(text: string, opts?: Record<string, unknown>): any };
  summary(lines: string[], windowId?: string): void;
  gadget(card: GadgetCard | null, windowId?: string): void;
  /** A chunk on one of the outputs the manifest declares. */
  emit(name: string, chunk: string): void;
  pty: {
    open(opts?: PtyOpenOptions): { ptyId: string };
    write(ptyId: string, data: string): void;
    resize(ptyId: string, cols: number, rows: number): void;
    close(ptyId: string): void;
  };
  wm: {
    windows(): Promise<any[]>;
    /** The command's answer as JSON text. */
    move(windowId: string, x: number, y: number): Promise<string>;
    resize(windowId: string, width: number, height: number): Promise<string>;
    setRect(windowId: string, x: number, y: number, width: number, height: number): Promise<string>;
    focus(windowId: string): Promise<string>;
    close(windowId: string): Promise<string>;
    workspace(): Promise<any>;
    viewport(): Promise<any>;
  };
  exec(argv: string[], opts?: Record<string, unknown>): Promise<any>;
  tools: { path(id: string, program?: string): string };
  fetch(url: string, init?: Record<string, unknown>): Promise<any>;
  oauth: {
    connect(name: string, opts?: { scopes?: string[] }): Promise<any>;
    status(name: string): Promise<any>;
    disconnect(name: string): Promise<any>;
  };
  screen: {
    capture(opts?: Record<string, unknown>): Promise<any>;
    requestAccess(): void;
  };
  browser: {
    open(url: string, opts?: { background?: boolean }): Promise<BrowserView>;
    hide(view: string): void;
    show(view: string): void;
    navigate(view: string, url: string): void;
    back(view: string): void;
    forward(view: string): void;
    reload(view: string): void;
    close(view: string): void;
    eval(view: string, script: string): Promise<any>;
  };
  socket: {
    /** The socket's id. */
    open(url: string, opts?: Record<string, unknown>): Promise<string>;
    read(id: string): any;
    close(id: string): void;
  };
  ai: {
    capabilities(): Promise<any>;
    unavailable(): Promise<any>;
    chat(request: ChatRequest): ChatReply;
    image: {
      generate(request: Record<string, unknown>): Promise<{ images: any }>;
      edit(request: Record<string, unknown>): Promise<{ images: any }>;
      save(request: Record<string, unknown>): Promise<any>;
    };
    embed(request: Record<string, unknown>): Promise<any>;
    video: {
      generate(request: Record<string, unknown>): Promise<{ jobId: string }>;
      edit(request: Record<string, unknown>): Promise<{ jobId: string }>;
    };
    music: { generate(request: Record<string, unknown>): Promise<{ jobId: string }> };
    /** A job's state; waits for its end unless `wait` is false. */
    result(jobId: string, opts?: { wait?: boolean }): Promise<any>;
  };
  media: {
    setNowPlaying(info: Record<string, unknown>): void;
    clear(): void;
  };
  mediaSurface: {
    open(opts?: Record<string, unknown>): Promise<any>;
    post(handle: string, message: unknown): Promise<any>;
    activateFromTrustedGesture(handle: string): Promise<any>;
    state(handle: string): any;
    events(handle: string): Promise<any[]>;
    /** Hands each event to the listener until the surface closes; the answer stops it sooner. */
    onEvent(handle: string, listener: (event: any) => void): () => void;
    close(handle: string): Promise<any>;
  };
  blobs: {
    put(base64: string, mime: string): any;
    read(handle: string, page?: Record<string, unknown>): any;
  };
  assets: {
    put(base64: string, mime: string, name: string): any;
    read(id: string): any;
    metadata(id: string): any;
  };
  download(base64: string, mime: string, name: string): Promise<any>;
  checkpoints: {
    read(key: string): any;
    append(key: string, expectedRevision: number | null, value: unknown): any;
  };
  agent: {
    attach(handle: string, opts?: { note?: string }): { attached: boolean };
    notify(event: Record<string, unknown>): { id: string; state: string; deduplicated: boolean };
    requestRoute(route: Record<string, unknown>): Promise<any>;
    routes(): any;
  };
  ask(question: Record<string, unknown>): Promise<any>;
  audit: {
    record(entry: Record<string, unknown>): any;
    list(opts?: { limit?: number }): any;
  };
  diagrams: { render(language: string, source: string): any };
  secrets: {
    get(key: string): { value: string | null };
    set(key: string, value: string): { ok: boolean };
    delete(key: string): { ok: boolean };
  };
  annotations: {
    setResource(windowId: string, key?: string | null): any;
    list(opts?: Record<string, unknown>): any;
    resolve(id: string, opts?: { reopen?: boolean }): any;
    add(record: Record<string, unknown>): any;
    reply(id: string, reply: Record<string, unknown>): any;
    import(opts: { records: unknown[]; [key: string]: unknown }): any;
    onChange(listener: (change: any) => unknown): void;
  };
  store: {
    /** The package's state, or null. */
    get(): any;
    set(value: unknown): void;
    instance(name: string): InstanceStore;
  };
  url: { parse(value: string): any };
  /** Opens an agent of another installed package. */
  open(appId: string): Promise<any>;
  workspaceStore: {
    get(): any;
    set(value: unknown): void;
  };
  memory: {
    call(command: string, args?: Record<string, unknown>): Promise<any>;
    catalogue(): Promise<any>;
    dag(opts?: Record<string, unknown>): Promise<any>;
    node(id: string): Promise<any>;
    notes(opts?: Record<string, unknown>): Promise<any>;
    trace(claim: string): Promise<any>;
    index(path?: string): Promise<any>;
    read(page: string): Promise<any>;
    search(query: string, opts?: Record<string, unknown>): Promise<any>;
    forget(claim: string): Promise<any>;
    rename(name: string): Promise<any>;
    decide(note: string, approve: boolean): Promise<any>;
  };
  sourcebook: {
    call(command: string, args?: Record<string, unknown>): Promise<any>;
    books(opts?: Record<string, unknown>): Promise<any>;
    passages(opts?: Record<string, unknown>): Promise<any>;
    create(name: string): Promise<any>;
    sources(book: string): Promise<any>;
    add(book: string, fields?: Record<string, unknown>): Promise<any>;
    retry(book: string, source: string): Promise<any>;
    status(book?: string): Promise<any>;
    wiki(book: string): Promise<any>;
    page(book: string, page: string): Promise<any>;
    search(query: string, opts?: Record<string, unknown>): Promise<any>;
    dag(book: string, opts?: Record<string, unknown>): Promise<any>;
    use(books: string[]): Promise<any>;
    lookup(question: string): Promise<any>;
    openPage(title: string, sourcebook?: string): Promise<any>;
    openArea(title: string): Promise<any>;
    searchWiki(query: string): Promise<any>;
    readPassages(passages: unknown): Promise<any>;
    searchSources(query: string): Promise<any>;
    readAround(passage: unknown): Promise<any>;
    removeBook(book: string): Promise<any>;
    removeSource(book: string, source: string): Promise<any>;
  };
}

/** The hook endpoint of a package that runs an agent, or null. */
interface AppHooks {
  url: string;
  mcp: string;
  token: string;
  relay: string | null;
  ptyFiles: boolean;
}

declare const app: App;
/** The workspace the instance serves, or null. */
declare const workspace: any;
/** The package's effective configuration, updated in place when it changes. */
declare const config: Record<string, any>;
declare const hooks: AppHooks | null;

/** Delays are whole milliseconds from 0 to 2,147,483,647. */
declare function setTimeout(callback: (...args: any[]) => void, ms?: number, ...args: any[]): number;
declare function setInterval(callback: (...args: any[]) => void, ms?: number, ...args: any[]): number;
declare function clearTimeout(id?: number): void;
declare function clearInterval(id?: number): void;
