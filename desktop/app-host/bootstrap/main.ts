// The package bootstrap: run in every package isolate after the `wm` bootstrap and before the
// package's entry. It builds the `app` global through which package code reaches the host, the
// timer globals a bare isolate lacks, and the request pump `__wmAppStart`, which hands the host's
// requests to the handlers the package gave `app.define` and sends their answers back.
//
// Every method turns its arguments into one call of a native op on `__ops` (taken once, here at
// the start) and the op's answer into a value. Ops report failures as errors whose message may
// carry a code framed by U+0001: U+0001, the code, U+0001, the message. The methods marked below
// as `decoded` turn such an error into an `Error` with that message and a `code` property.
//
// The extension texts that follow this one add further namespaces to `app`; this text ends with a
// semicolon, so that the joined texts stay separate statements. It is a script, not a module.
((global: any): void => {
  type Json = any;
  const ops: any = global.__ops;
  const FRAME = "\u0001";

  // ---- coded errors ----

  // An Error with a `code` property.
  const coded = (code: string, message: string): Error => {
    const error: any = new Error(message);
    error.code = code;
    return error;
  };
  // The split of a framed op error's message: its code and its message; none for another value.
  const framed = (error: unknown): [string, string] | undefined => {
    const message = error instanceof Error ? error.message : undefined;
    if (typeof message !== "string" || !message.startsWith(FRAME)) return undefined;
    const end = message.indexOf(FRAME, 1);
    return end < 0 ? undefined : [message.slice(1, end), message.slice(end + 1)];
  };
  // The plain Error a framed op error stands for; any other value is answered as it is.
  const decode = (error: unknown): unknown => {
    const parts = framed(error);
    return parts ? coded(parts[0], parts[1]) : error;
  };
  // The extensions' stricter form: a frame with an empty code is no coded error.
  const decodeCoded = (error: unknown): unknown => {
    const parts = framed(error);
    return parts && parts[0] !== "" ? coded(parts[0], parts[1]) : error;
  };
  // For the extension texts that follow this one; package code has no use for it.
  Object.defineProperty(global, "__wmAppErrors", {
    value: Object.freeze({ coded, decode, decodeCoded }),
    enumerable: false,
  });
  // A synchronous op call whose failure is decoded.
  const sync = <T>(call: () => T): T => {
    try {
      return call();
    } catch (error) {
      throw decode(error);
    }
  };
  // An asynchronous op call whose rejection is decoded.
  const later = async <T>(call: () => Promise<T>): Promise<T> => {
    try {
      return await call();
    } catch (error) {
      throw decode(error);
    }
  };

  const json = (value: unknown): string => JSON.stringify(value);
  const parse = (text: string): Json => JSON.parse(text);
  // An op answer that may be empty, which reads as null.
  const parseOrNull = (text: string): Json => (text === "" ? null : JSON.parse(text));
  const isObject = (value: unknown): value is Record<string, any> =>
    typeof value === "object" && value !== null && !Array.isArray(value);

  // A value as text for a log line or an error answer; never throws.
  const textOf = (value: unknown): string => {
    try {
      return String(value);
    } catch {
      return Object.prototype.toString.call(value);
    }
  };
  // What a log line says of a thrown value: its stack, else its message, else the value.
  const describe = (error: unknown): string => {
    const thrown: any = error;
    if (thrown !== null && (typeof thrown === "object" || typeof thrown === "function")) {
      if (typeof thrown.stack === "string" && thrown.stack !== "") return thrown.stack;
      if (typeof thrown.message === "string" && thrown.message !== "") return thrown.message;
    }
    return textOf(error);
  };
  const logError = (line: string): void => {
    const console = global.console;
    if (console && typeof console.error === "function") console.error(line);
  };

  // ---- timers ----

  // One counter for timeouts and intervals; a timer fires only while its id is live.
  let nextTimer = 1;
  const liveTimers = new Set<number>();
  const MAX_DELAY = 2147483647;
  const delayOf = (ms: unknown): number => {
    const delay = Math.floor(Number(ms));
    if (!Number.isFinite(delay) || delay <= 0) return 0;
    return Math.min(delay, MAX_DELAY);
  };
  const checkCallback = (callback: unknown): void => {
    if (typeof callback !== "function") throw new TypeError("a timer callback must be a function");
  };
  // A callback that throws is logged: it never becomes a rejection that would end the isolate.
  const fire = (callback: (...args: unknown[]) => unknown, args: unknown[]): void => {
    try {
      callback(...args);
    } catch (error) {
      logError("timer callback threw: " + describe(error));
    }
  };
  global.setTimeout = (callback: any, ms?: unknown, ...args: unknown[]): number => {
    checkCallback(callback);
    const id = nextTimer++;
    const delay = delayOf(ms);
    liveTimers.add(id);
    void (async () => {
      await ops.op_wm_sleep(delay);
      if (liveTimers.delete(id)) fire(callback, args);
    })();
    return id;
  };
  // The period is the delay plus the callback's own time.
  global.setInterval = (callback: any, ms?: unknown, ...args: unknown[]): number => {
    checkCallback(callback);
    const id = nextTimer++;
    const delay = delayOf(ms);
    liveTimers.add(id);
    void (async () => {
      await ops.op_wm_sleep(delay);
      while (liveTimers.has(id)) {
        fire(callback, args);
        if (!liveTimers.has(id)) break;
        await ops.op_wm_sleep(delay);
      }
    })();
    return id;
  };
  // A cleared timer's sleep still runs out; nothing happens when it does.
  const clearTimer = (id?: unknown): void => {
    liveTimers.delete(Number(id));
  };
  global.clearTimeout = clearTimer;
  global.clearInterval = clearTimer;

  // ---- assistant errors ----

  // The Error of an `error` member in an assistant op's answer.
  const aiError = (failure: any): Error => {
    const given = isObject(failure) ? failure : {};
    const error: any = new Error(typeof given.message === "string" && given.message !== "" ? given.message : "app.ai failed");
    error.code = typeof given.code === "string" && given.code !== "" ? given.code : "provider_error";
    if (typeof given.retryAfter === "number") error.retryAfter = given.retryAfter;
    return error;
  };
  // The answer of an assistant op, or its `error` member thrown.
  const aiAnswer = (text: string): Json => {
    const answer = JSON.parse(text);
    if (isObject(answer) && answer.error !== undefined && answer.error !== null) throw aiError(answer.error);
    return answer;
  };

  // A streamed chat turn: answered at once, driven by a loop in the background that never rejects.
  const chat = (request: unknown): any => {
    const req: any = request;
    const stream = !(isObject(req) && req.stream === false);
    const chunks: { text: string }[] = [];
    let failure: Error | undefined;
    let result: Json;
    let finished = false;
    let turnId: unknown;
    let cancelled = false;
    let waiting: (() => void)[] = [];
    const wake = (): void => {
      const woken = waiting;
      waiting = [];
      for (const resume of woken) resume();
    };
    const woken = (): Promise<void> => new Promise<void>((resume) => waiting.push(resume));
    const loop = (async (): Promise<void> => {
      try {
        const started = JSON.parse(await ops.op_app_ai_chat_start(json(request ?? {})));
        if (isObject(started) && started.error !== undefined && started.error !== null) {
          failure = aiError(started.error);
          return;
        }
        turnId = isObject(started) ? started.id : undefined;
        if (cancelled) ops.op_app_ai_chat_cancel(turnId);
        for (;;) {
          const step = JSON.parse(await ops.op_app_ai_chat_next(turnId));
          if (!isObject(step)) {
            wake();
            continue;
          }
          if (stream && Array.isArray(step.chunks)) {
            for (const text of step.chunks) if (typeof text === "string") chunks.push({ text });
          }
          if (step.done !== undefined && step.done !== null) {
            result = step.done;
            if (!stream && isObject(result) && typeof result.text === "string" && result.text !== "") {
              chunks.push({ text: result.text });
            }
            return;
          }
          if (step.error !== undefined && step.error !== null) {
            failure = aiError(step.error);
            return;
          }
          wake();
        }
      } catch (error: any) {
        const message = error !== null && typeof error === "object" && typeof error.message === "string" ? error.message : textOf(error);
        failure = aiError({ code: "provider_error", message });
      } finally {
        finished = true;
        wake();
      }
    })();
    const reply: any = {
      [Symbol.asyncIterator]() {
        return {
          async next(): Promise<IteratorResult<{ text: string }>> {
            for (;;) {
              if (chunks.length > 0) return { value: chunks.shift()!, done: false };
              if (failure !== undefined) throw failure;
              if (finished) return { value: undefined, done: true };
              await woken();
            }
          },
          async return(): Promise<IteratorResult<{ text: string }>> {
            reply.cancel();
            return { value: undefined, done: true };
          },
        };
      },
      async text(): Promise<any> {
        await loop;
        if (failure !== undefined) throw failure;
        return isObject(result) ? result.text : undefined;
      },
      async result(): Promise<Json> {
        await loop;
        if (failure !== undefined) throw failure;
        return result;
      },
      cancel(): void {
        cancelled = true;
        if (turnId !== undefined) ops.op_app_ai_chat_cancel(turnId);
      },
    };
    return reply;
  };

  // ---- the gadget card ----

  const gadget = (card: any, windowId?: unknown): void => {
    const feed = isObject(card) && Array.isArray(card.feed);
    let lines: string[] = [];
    if (feed) {
      lines = card.feed
        .slice(-6)
        .map((entry: any) => "\u001e" + textOf((isObject(entry) ? entry.who : undefined) ?? "") + "\u001f" + textOf((isObject(entry) ? entry.text : undefined) ?? ""));
    } else if (isObject(card)) {
      lines = [textOf(card.text ?? ""), textOf(card.detail ?? "")].filter((line) => line !== "");
    }
    if (windowId === undefined || windowId === null || windowId === "") {
      ops.op_app_summary(json(lines));
      return;
    }
    const state = !feed && isObject(card) ? (card.state ?? null) : null;
    const startedAt = !feed && isObject(card) ? (card.startedAt ?? null) : null;
    ops.op_app_window_card(String(windowId), json({ lines, state, startedAt }));
  };

  // ---- the handlers and the request pump ----

  let spec: any = {};
  const annotationListeners: ((payload: unknown) => unknown)[] = [];

  const agentName = (): string => {
    const name = ops.op_app_agent_name();
    return name === "" ? "Vidir" : name;
  };

  const app: any = {
    define(given?: unknown): void {
      spec = given ?? {};
    },
    tabs: {
      open: async (opts: unknown = {}) => parse(await later(() => ops.op_app_tabs("open", json(opts)))),
      set: async (windowId: unknown, fields?: unknown) =>
        parse(await later(() => ops.op_app_tabs("set", json({ windowId: String(windowId), set: fields ?? {} })))),
      activate: async (windowId: unknown) => parse(await later(() => ops.op_app_tabs("activate", json({ windowId })))),
      close: async (windowId: unknown, opts: any = {}) =>
        parse(await later(() => ops.op_app_tabs("close", json({ windowId, force: opts?.force === true })))),
      list: async (hostId?: unknown) => parse(await later(() => ops.op_app_tabs("list", json(hostId ? { hostId } : {})))),
    },
    ui: {
      post(payload: unknown, windowId?: unknown): void {
        ops.op_app_ui_post(json(payload ?? null), windowId ?? "");
      },
    },
    status(text?: unknown): void {
      ops.op_app_status(text ?? "");
    },
    agentName,
    agentNames(): string[] {
      try {
        const names = JSON.parse(ops.op_app_agent_names());
        if (Array.isArray(names) && names.length > 0) return names.map((name) => textOf(name));
      } catch {
        // an answer that does not parse reads as none
      }
      return [agentName()];
    },
    fx: (effect: unknown, params?: unknown) => parse(sync(() => ops.op_app_fx(String(effect), json(params ?? {})))),
    call: async (appId: unknown, command: unknown, args?: unknown) =>
      parse(await later(() => ops.op_app_call(String(appId), String(command), json(args ?? {})))),
    publicMode(): Json {
      const mode = parseOrNull(ops.op_app_public_mode());
      return mode ?? { on: false, strictness: "standard", categories: [], revealSeconds: 10 };
    },
    redact: (text?: unknown, opts: any = {}): string => ops.op_app_redact(String(text ?? ""), opts?.always === true),
    moderate: {
      scan: (text?: unknown, opts: unknown = {}) => parse(ops.op_app_moderate_scan(String(text ?? ""), json(opts))),
    },
    summary(lines?: unknown, windowId?: unknown): void {
      if (windowId === undefined || windowId === null || windowId === "") {
        ops.op_app_summary(json(lines ?? []));
      } else {
        ops.op_app_window_card(String(windowId), json({ lines: lines ?? [] }));
      }
    },
    gadget,
    emit(name: unknown, chunk: unknown): void {
      ops.op_app_emit(name, chunk);
    },
    pty: {
      open(opts: any = {}): { ptyId: string } {
        const o = opts ?? {};
        const ptyId = ops.op_app_pty_open(o.cols ?? 80, o.rows ?? 24, o.cwd ?? "", o.command ?? "", o.agent === true, json(o.files ?? {}), json(o.env ?? {}));
        return { ptyId };
      },
      write(ptyId: unknown, data: unknown): void {
        ops.op_app_pty_write(ptyId, data);
      },
      resize(ptyId: unknown, cols: unknown, rows: unknown): void {
        ops.op_app_pty_resize(ptyId, cols, rows);
      },
      close(ptyId: unknown): void {
        ops.op_app_pty_close(ptyId);
      },
    },
    wm: {
      windows: async () => parse(await ops.op_app_wm("window.list", "{}")).windows,
      move: (windowId: unknown, x: unknown, y: unknown): Promise<string> => ops.op_app_wm("window.move", json({ windowId, x, y })),
      resize: (windowId: unknown, width: unknown, height: unknown): Promise<string> =>
        ops.op_app_wm("window.resize", json({ windowId, width, height })),
      setRect: (windowId: unknown, x: unknown, y: unknown, width: unknown, height: unknown): Promise<string> =>
        ops.op_app_wm("window.setRect", json({ windowId, x, y, width, height })),
      focus: (windowId: unknown): Promise<string> => ops.op_app_wm("window.focus", json({ windowId })),
      close: (windowId: unknown): Promise<string> => ops.op_app_wm("window.close", json({ windowId })),
      workspace: async () => parse(await ops.op_app_wm("workspace.current", "{}")),
      viewport: async () => parse(await ops.op_app_wm("system.viewport", "{}")),
    },
    exec: async (argv: unknown, opts: unknown = {}) => parse(await later(() => ops.op_app_exec(json(argv), json(opts)))),
    tools: {
      path: (id: unknown, program?: unknown): string => ops.op_app_tools_path(id, program ?? ""),
    },
    fetch: async (url: unknown, init: unknown = {}) => parse(await later(() => ops.op_app_fetch(url, json(init)))),
    oauth: {
      connect: async (name: unknown, opts: any = {}) => {
        const scopes = Array.isArray(opts?.scopes) ? opts.scopes.map((scope: unknown) => textOf(scope)) : [];
        return parse(await later(() => ops.op_app_oauth_connect(name, json(scopes))));
      },
      status: async (name: unknown) => parse(ops.op_app_oauth_status(name)),
      disconnect: async (name: unknown) => parse(await later(() => ops.op_app_oauth_disconnect(name))),
    },
    screen: {
      capture: async (opts: unknown = { mode: "interactive" }) => parse(await later(() => ops.op_app_screen_capture(json(opts)))),
      requestAccess(): void {
        ops.op_app_screen_request();
      },
    },
    browser: {
      open: async (url: unknown, opts: any = {}) => {
        const view = parse(await sync(() => ops.op_app_browser_open(url)));
        if (opts?.background) sync(() => ops.op_app_browser_set_hidden(view?.viewId, true));
        return view;
      },
      hide(view: unknown): void {
        sync(() => ops.op_app_browser_set_hidden(view, true));
      },
      show(view: unknown): void {
        sync(() => ops.op_app_browser_set_hidden(view, false));
      },
      navigate(view: unknown, url: unknown): void {
        sync(() => ops.op_app_browser_navigate(view, url));
      },
      back(view: unknown): void {
        sync(() => ops.op_app_browser_history(view, "back"));
      },
      forward(view: unknown): void {
        sync(() => ops.op_app_browser_history(view, "forward"));
      },
      reload(view: unknown): void {
        sync(() => ops.op_app_browser_reload(view));
      },
      close(view: unknown): void {
        sync(() => ops.op_app_browser_close(view));
      },
      eval: async (view: unknown, script: unknown) => parse(await later(() => ops.op_app_browser_eval(view, script))),
    },
    socket: {
      open: async (url: unknown, opts: unknown = {}): Promise<string> => later(() => ops.op_app_socket_open(url, json(opts))),
      read: (id: unknown) => parse(sync(() => ops.op_app_socket_read(id))),
      close(id: unknown): void {
        ops.op_app_socket_close(id);
      },
    },
    ai: {
      capabilities: async () => parse(await ops.op_app_ai_capabilities()),
      unavailable: async () => parse(await ops.op_app_ai_unavailable()),
      chat,
      image: {
        generate: async (request?: unknown) => ({ images: aiAnswer(await ops.op_app_ai_image("generate", json(request ?? {}))).images }),
        edit: async (request?: unknown) => ({ images: aiAnswer(await ops.op_app_ai_image("edit", json(request ?? {}))).images }),
        save: async (request?: unknown) => aiAnswer(await ops.op_app_ai_image("save", json(request ?? {}))).saved,
      },
      embed: async (request?: unknown) => aiAnswer(await ops.op_app_ai_embed(json(request ?? {}))).ok,
      video: {
        generate: async (request?: unknown) => ({ jobId: textOf(aiAnswer(await ops.op_app_ai_job_start("video.generate", json(request ?? {}))).jobId) }),
        edit: async (request?: unknown) => ({ jobId: textOf(aiAnswer(await ops.op_app_ai_job_start("video.edit", json(request ?? {}))).jobId) }),
      },
      music: {
        generate: async (request?: unknown) => ({ jobId: textOf(aiAnswer(await ops.op_app_ai_job_start("music.generate", json(request ?? {}))).jobId) }),
      },
      result: async (jobId: unknown, opts?: any) => aiAnswer(await ops.op_app_ai_result(String(jobId), !(isObject(opts) && opts.wait === false))),
    },
    media: {
      setNowPlaying(info?: unknown): void {
        ops.op_app_media_now_playing(json(info ?? {}));
      },
      clear(): void {
        ops.op_app_media_clear();
      },
    },
    blobs: {
      // The op takes the mime type first.
      put: (base64: unknown, mime: unknown) => parse(sync(() => ops.op_app_blob_put(mime, base64))),
      read: (handle: unknown, page?: unknown) => parse(sync(() => ops.op_app_blob_read(handle, page ? json(page) : ""))),
    },
    assets: {
      put: (base64: unknown, mime: unknown, name: unknown) => parse(sync(() => ops.op_app_asset_put(json({ data: base64, mime, name })))),
      read: (id: unknown) => parse(sync(() => ops.op_app_asset_read(id))),
    },
    download: async (base64: unknown, mime: unknown, name: unknown) =>
      parse(await later(() => ops.op_app_download(json({ data: base64, mime, name })))),
    checkpoints: {
      read: (key: unknown) => parse(sync(() => ops.op_app_checkpoint_read(json({ key })))),
      append: (key: unknown, expectedRevision: unknown, value: unknown) =>
        parse(sync(() => ops.op_app_checkpoint_append(json({ key, expectedRevision, value })))),
    },
    agent: {
      attach: (handle: unknown, opts: any = {}) => ({ attached: parse(sync(() => ops.op_app_agent_attach(handle, opts?.note ?? ""))) === true }),
      notify: (event?: unknown) => {
        const answer = parse(sync(() => ops.op_app_agent_notify(json(event ?? {}))));
        const given = isObject(answer) ? answer : {};
        return { id: textOf(given.id), state: textOf(given.state), deduplicated: given.deduplicated === true };
      },
      requestRoute: async (route?: unknown) => parse(await later(() => ops.op_app_agent_request_route(json(route ?? {})))),
      routes: () => parse(ops.op_app_agent_routes()),
    },
    ask: async (question?: unknown) => parse(await later(() => ops.op_app_ask(json(question ?? {})))),
    audit: {
      record: (entry?: unknown) => parse(sync(() => ops.op_app_audit_record(json(entry ?? {})))),
      list: (opts: any = {}) => {
        const limit = Math.floor(Number(opts?.limit));
        return parse(ops.op_app_audit_list(Number.isNaN(limit) ? 0 : Math.max(0, limit)));
      },
    },
    diagrams: {
      render: (language: unknown, source: unknown) => parse(sync(() => ops.op_app_diagram_render(language, source))),
    },
    secrets: {
      get: (key: unknown) => ({ value: parse(ops.op_app_secrets_get(key)) }),
      set: (key: unknown, value?: unknown) => ({ ok: ops.op_app_secrets_set(key, value ?? "") }),
      // Deleting stores the empty value.
      delete: (key: unknown) => ({ ok: ops.op_app_secrets_set(key, "") }),
    },
    annotations: {
      setResource: (windowId: unknown, key?: unknown) =>
        parse(sync(() => ops.op_app_annotations_set_resource(String(windowId), key === undefined || key === null ? "" : String(key)))),
      list: (opts: unknown = {}) => parse(sync(() => ops.op_app_annotations_list(json(opts)))),
      resolve: (id: unknown, opts: any = {}) => parse(sync(() => ops.op_app_annotations_resolve(String(id), opts?.reopen === true))),
      add: (record?: unknown) => parse(sync(() => ops.op_app_annotations_add(json(record ?? {})))),
      reply: (id: unknown, reply?: unknown) => parse(sync(() => ops.op_app_annotations_reply(String(id), json(reply ?? {})))),
      import: (opts?: unknown) => parse(sync(() => ops.op_app_annotations_import(json(opts ?? { records: [] })))),
      onChange(listener: unknown): void {
        if (typeof listener === "function") annotationListeners.push(listener as (payload: unknown) => unknown);
      },
    },
    store: {
      get: () => parseOrNull(sync(() => ops.op_app_store_get())),
      set(value?: unknown): void {
        sync(() => ops.op_app_store_set(json(value ?? null)));
      },
      instance: (name: unknown) => ({
        get: () => parseOrNull(sync(() => ops.op_app_instance_get(name))),
        set(value?: unknown): void {
          sync(() => ops.op_app_instance_set(name, json(value ?? null)));
        },
      }),
    },
  };
  global.app = app;

  // A handler of the table the package defined: called with its one argument and awaited; a
  // missing one answers null.
  const run = async (name: string, ...args: unknown[]): Promise<unknown> => {
    const handler = isObject(spec) || typeof spec === "function" ? spec[name] : undefined;
    if (typeof handler !== "function") return null;
    return await handler.apply(spec, args);
  };
  const orNone = (value: unknown): unknown => (value === null ? undefined : value);

  // `config` is updated in place, so that a reference the package kept sees the new values.
  const configure = (payload: any): void => {
    const values = isObject(payload) && isObject(payload.config) ? payload.config : {};
    const current = global.config;
    if (current !== null && typeof current === "object") {
      for (const key of Object.keys(current)) if (!Object.prototype.hasOwnProperty.call(values, key)) delete current[key];
      Object.assign(current, values);
    } else {
      global.config = { ...values };
    }
  };

  const dispatch = async (request: any): Promise<unknown> => {
    const kind = request.kind;
    const payload = request.payload;
    const p: any = isObject(payload) ? payload : {};
    switch (kind) {
      case "command": {
        const commands = isObject(spec) ? spec.commands : undefined;
        const name = request.name;
        const handler = isObject(commands) ? commands[name] : undefined;
        if (typeof handler !== "function") throw new Error("unknown command: " + textOf(name));
        const ctx: any = isObject(request.ctx) ? request.ctx : {};
        const commandCtx = {
          windowId: ctx.windowId ?? null,
          hostId: ctx.hostId ?? null,
          caller: ctx.caller === undefined || ctx.caller === null ? "core" : textOf(ctx.caller),
        };
        return await handler.call(commands, payload ?? {}, commandCtx);
      }
      case "open":
        return run("onOpen", {
          windowId: p.windowId,
          agent: p.agent,
          role: orNone(p.role),
          roster: p.roster,
          cwd: orNone(p.cwd),
          cwdTrusted: p.cwdTrusted === true,
          mcp: orNone(p.mcp),
          continuity: orNone(p.continuity),
          hostId: p.hostId ?? p.windowId,
          reason: orNone(p.reason),
          params: orNone(p.params),
        });
      case "tabActivate":
        return run("onTabActivate", { windowId: p.windowId, hostId: p.hostId, previous: p.previous });
      case "tabMove":
        return run("onTabMove", { windowId: p.windowId, from: p.from, to: p.to, index: p.index });
      case "reassignRole":
        return run("onReassignRole", { windowId: p.windowId, role: p.role, roster: p.roster, mcp: p.mcp });
      case "renameAgent":
        return run("onRenameAgent", { windowId: p.windowId, agent: p.agent, was: p.was });
      case "message":
        return run("onMessage", { payload: p.payload, windowId: p.windowId });
      case "agentMessage":
        return run("onAgentMessage", payload);
      case "input":
        return run("onInput", { name: p.name, text: p.text, windowId: p.windowId, hostId: p.hostId });
      case "hook":
        return run("onHook", payload);
      case "ptyData":
        return run("onPtyData", { ptyId: p.ptyId, data: p.data });
      case "ptyExit":
        return run("onPtyExit", { ptyId: p.ptyId });
      case "close":
        return run("onClose", { windowId: p.windowId });
      case "configure":
        configure(payload);
        return run("onConfigure", {
          config: global.config,
          changed: Array.isArray(p.changed) ? p.changed : [],
          previous: p.previous ?? {},
        });
      case "publicMode":
        return run("onPublicMode", payload);
      case "annotations":
        await run("onAnnotations", payload);
        for (const listener of [...annotationListeners]) {
          try {
            await listener(payload);
          } catch (error) {
            logError("annotations listener threw: " + describe(error));
          }
        }
        return null;
      case "ping":
        return { pong: true };
      case "stop":
        return run("onStop");
      default:
        throw new Error("unknown request kind: " + textOf(kind));
    }
  };

  // The error text of a failed request: framed when the thrown value carries a non-empty text
  // code, else the error's stack, message or text.
  const errorText = (error: unknown): string => {
    const thrown: any = error;
    if (thrown !== null && (typeof thrown === "object" || typeof thrown === "function")) {
      if (typeof thrown.code === "string" && thrown.code !== "") {
        const message = typeof thrown.message === "string" ? thrown.message : textOf(error);
        return FRAME + thrown.code + FRAME + message;
      }
    }
    return describe(error);
  };

  // One request handled: the handler's value as JSON (a value JSON cannot carry fails the
  // request instead of the isolate), or the error text.
  const handle = async (request: any): Promise<void> => {
    const id = textOf(isObject(request) ? request.id : undefined);
    let text: string;
    try {
      const value = await dispatch(isObject(request) ? request : {});
      text = value === undefined || value === null ? "null" : (JSON.stringify(value) ?? "null");
    } catch (error) {
      ops.op_app_reply(id, "", errorText(error));
      return;
    }
    ops.op_app_reply(id, text, "");
  };

  // Takes requests for ever, starting each one's handling without waiting for it. A closed queue
  // rejects the wait, which ends the isolate.
  const pump = async (): Promise<never> => {
    for (;;) {
      const request = JSON.parse(await ops.op_app_next());
      void handle(request);
    }
  };
  global.__wmAppStart = (): void => {
    void pump();
  };
})(globalThis);
