// The `wm` bootstrap: run once in every code-mode isolate, and in every package isolate, before any
// other script. It gives a script the only world it has: a `console` whose lines go to the run's
// log, the `wm` object whose methods are the commands of the command API, the raw `wm.call`, and
// `help`, which prints the API into the console.
//
// The isolate has no file, network or process capability. The only way out is the table of native
// ops that the runtime puts on the global object as `__ops` (read-only, not enumerable): taken once,
// here at the start, so that a script replacing `globalThis.__ops` later changes nothing. Of those
// ops this file uses `op_wm_log`, `op_wm_dispatch` and `op_wm_sleep`; the wrapper around the
// script reports its value and error through the other two.
//
// The whole file is one expression, a function called with the global object, so that it defines
// nothing globally but `console`, `wm` and `help`. It is a script, not a module. Every text in it is
// ASCII; characters beyond are written as escapes.
((global: typeof globalThis): void => {
  // The native ops. Synchronous ones answer or throw; asynchronous ones answer a promise that
  // rejects with an `Error`.
  interface Ops {
    op_wm_log(stream: string, text: string): void;
    op_wm_dispatch(command: string, args: string): Promise<string>;
    op_wm_sleep(ms: number): Promise<void>;
  }
  type Args = Record<string, unknown>;
  // A command's answer is whatever JSON its handler writes; scripts read it as they please.
  type Answer = any;
  type Method = (...values: unknown[]) => Promise<Answer>;
  type Print = (...values: unknown[]) => void;
  interface Console {
    log: Print;
    info: Print;
    debug: Print;
    warn: Print;
    error: Print;
  }
  interface Bootstrapped {
    readonly __ops: Ops;
    console: Console;
    wm: unknown;
    help: (topic?: string) => void;
  }

  const host = global as unknown as Bootstrapped;
  const ops: Ops = host.__ops;

  // ---- console ----

  // One line of the console: strings as they are, anything else as JSON, or as `String` when it
  // cannot be JSON (a cycle); joined with single spaces. (A value JSON leaves out, such as
  // `undefined`, writes nothing between its spaces.)
  const lineOf = (values: unknown[]): string =>
    values
      .map((value) => {
        if (typeof value === "string") return value;
        try {
          return JSON.stringify(value);
        } catch {
          return String(value);
        }
      })
      .join(" ");
  const writer =
    (stream: "stdout" | "stderr"): Print =>
    (...values: unknown[]): void => {
      ops.op_wm_log(stream, lineOf(values));
    };
  // Exactly these five: any other console method is missing, so calling it is a type error.
  const console: Console = {
    log: writer("stdout"),
    info: writer("stdout"),
    debug: writer("stdout"),
    warn: writer("stderr"),
    error: writer("stderr"),
  };
  const log = console.log;

  // ---- dispatch ----

  // A coded command error crosses the op as U+0001, the code, U+0001, then "code: message". It
  // becomes an `Error` whose message is the text after the second U+0001 and whose `code` is the
  // code, so that scripts branch on `error.code`. Anything else (an empty code, no second U+0001,
  // a message that is not text) is thrown as it came.
  const decoded = (error: unknown): unknown => {
    const message = (error as { message?: unknown } | null | undefined)?.message;
    if (typeof message !== "string" || message.charCodeAt(0) !== 1) return error;
    const end = message.indexOf("\u0001", 1);
    if (end <= 1) return error;
    const coded = new Error(message.slice(end + 1)) as Error & { code: string };
    coded.code = message.slice(1, end);
    return coded;
  };

  // The raw dispatch: any command by name. `null` and a missing argument value send "{}"; fields
  // whose value is `undefined` are left out by the JSON encoding. An empty answer is `null`.
  const call = async (command: string, args?: unknown): Promise<Answer> => {
    const text = JSON.stringify(args ?? {});
    let answer: string;
    try {
      answer = await ops.op_wm_dispatch(command, text);
    } catch (error) {
      throw decoded(error);
    }
    return answer === "" || answer === undefined || answer === null ? null : JSON.parse(answer);
  };

  // ---- building argument objects ----

  // An options object as it is; anything that is not an object counts as none.
  const options = (opts: unknown): Args => (opts !== null && typeof opts === "object" ? (opts as Args) : {});
  // The positional parameters that were given: an optional one left out neither is sent nor
  // overrides an option.
  const given = (named: Args): Args => {
    const out: Args = {};
    for (const key of Object.keys(named)) {
      if (named[key] !== undefined) out[key] = named[key];
    }
    return out;
  };
  // Positional parameters first; over same-named options the parameters win.
  const namedWin = (named: Args, opts: unknown): Args => ({ ...given(named), ...options(opts), ...given(named) });
  // Positional parameters first; over same-named parameters the options win.
  const optionsWin = (named: Args, opts: unknown): Args => ({ ...named, ...options(opts) });
  // Only the listed option fields; any other is dropped.
  const only = (opts: unknown, keys: readonly string[]): Args => {
    const source = options(opts);
    const out: Args = {};
    for (const key of keys) {
      if (source[key] !== undefined) out[key] = source[key];
    }
    return out;
  };
  const zip = (names: readonly string[], values: unknown[]): Args => {
    const out: Args = {};
    names.forEach((name, i) => {
      out[name] = values[i];
    });
    return out;
  };

  // The method forms of the namespaces, from the command and the parameter names:
  // no parameters: sends an empty object.
  const none =
    (command: string): Method =>
    () =>
      call(command);
  // one options parameter: it is the argument object (missing: an empty object).
  const object =
    (command: string): Method =>
    (opts?: unknown) =>
      call(command, opts);
  // positional parameters only, each a field under its own name.
  const positional =
    (command: string, ...names: string[]): Method =>
    (...values: unknown[]) =>
      call(command, zip(names, values));
  // positional parameters, then options merged with them; the parameters win.
  const named =
    (command: string, ...names: string[]): Method =>
    (...values: unknown[]) =>
      call(command, namedWin(zip(names, values), values[names.length]));
  // positional parameters, then options merged with them; the options win.
  const merged =
    (command: string, ...names: string[]): Method =>
    (...values: unknown[]) =>
      call(command, optionsWin(zip(names, values), values[names.length]));
  // positional parameters, then the listed option fields only.
  const picked = (names: readonly string[], keys: readonly string[], values: unknown[]): Args => ({
    ...zip(names, values),
    ...only(values[names.length], keys),
  });
  const fields =
    (command: string, names: readonly string[], keys: readonly string[]): Method =>
    (...values: unknown[]) =>
      call(command, picked(names, keys, values));
  // The page comments: one command with the method's name as `action`, the parameters and the
  // listed option fields beside it.
  const comment =
    (action: string, names: readonly string[], keys: readonly string[] = []): Method =>
    (...values: unknown[]) =>
      call("browser.comment", { action, ...picked(names, keys, values) });
  // A method that answers one field of its command's answer.
  const field =
    (method: Method, name: string): Method =>
    async (...values: unknown[]) =>
      (await method(...values))?.[name];
  // Calls the command, then the follow-up its answer names in `invoke` (as the same caller, under
  // the same policy). `always`: answers the follow-up's answer, and the answer must name one;
  // otherwise the first answer with `output` set to the follow-up's, or the first answer alone
  // when it names none.
  const followed =
    (command: string, always: boolean): Method =>
    async (args?: unknown) => {
      const first = await call(command, args);
      if (always) return call(first.invoke.command, first.invoke.args);
      const invoke = first?.invoke;
      if (!invoke) return first;
      const output = await call(invoke.command, invoke.args);
      return { ...first, output };
    };

  // ---- printed summaries ----

  // A method that prints a summary of its command's report into the console and answers the
  // whole report; the printer gets the method's arguments after the report.
  const printed =
    (method: Method, print: (report: Answer, ...values: unknown[]) => void): Method =>
    async (...values: unknown[]) => {
      const report = await method(...values);
      print(report, ...values);
      return report;
    };

  const padded = (text: unknown, width: number): string => String(text).padEnd(width);

  // The self-check: who holds the keyboard, each window and package, then the failed checks.
  const printDiagnosis = (report: Answer): void => {
    const core = report?.core ?? {};
    log("keyboard: " + (core.keyboardOwner ?? "NOBODY \u2014 typing goes nowhere"));
    log("wm focused: " + (core.wmFocused ?? "-") + "   console open: " + core.consoleOpen);
    for (const window of core.windows ?? []) {
      let line = "  " + window.id + " " + window.kind;
      if (window.appId) line += " (" + window.appId + ")";
      line += "  keyboard=" + window.hasKeyboard;
      const page = window.page;
      if (page?.state) {
        const state = page.state;
        line += "  domFocus=" + state.hasFocus + " active=" + state.activeElement + " bridge=" + state.bridge;
      }
      if (page && page.ok === false) line += "  PAGE UNREACHABLE: " + page.error;
      log(line);
    }
    for (const app of report?.apps ?? []) {
      const isolate = app.isolate;
      const state = !isolate ? "?" : isolate.alive ? "alive " + isolate.pingMs + "ms" : "DEAD " + isolate.error;
      log("  app " + app.id + ": isolate=" + state + "  windows=" + (app.windows ?? []).join(","));
    }
    const failed = (report?.checks ?? []).filter((check: Answer) => !check.ok);
    if (failed.length === 0) log("all checks pass");
    for (const check of failed) {
      log("FAIL " + check.check + ": " + JSON.stringify(check.detail) + "\n      " + check.hint);
    }
  };

  // Which view a click at (x, y) reaches, beside the window manager's belief, then each view that
  // is shown, flagged when it is drawn away from where it takes clicks.
  const printHitTest = (report: Answer, x: unknown, y: unknown): void => {
    log(
      "at (" + x + ", " + y + "): GTK says " + (report?.hit ?? "nothing") + ", the window manager says " +
        (report?.windowManagerSays ?? "nothing"),
    );
    for (const view of report?.views ?? []) {
      if (view.hidden) continue;
      const away = JSON.stringify(view.hit) !== JSON.stringify(view.drawn) || Boolean(view.visible);
      log("  " + view.order + " " + view.label + (away ? "  DRAWN AWAY FROM WHERE IT IS CLICKED" : ""));
    }
  };

  // What is installed, what is ready and what to do next.
  const printSetup = (report: Answer): void => {
    const apps = report?.apps ?? [];
    log(
      apps.length + " app(s) installed \u00b7 " + (report?.windows ?? 0) + " window(s) \u00b7 " +
        (report?.workspaces ?? 0) + " project(s)",
    );
    for (const app of apps) {
      log("\n" + app.name + " \u2014 " + app.description);
      for (const command of app.commands ?? []) log("  " + padded(command.call, 34) + " " + (command.help ?? ""));
      for (const shortcut of app.shortcuts ?? []) {
        log("  " + padded(shortcut.keys, 34) + " " + (shortcut.help || shortcut.command));
      }
      if ((app.permissions ?? []).length > 0) log("  may: " + app.permissions.join("; "));
    }
    log("");
    for (const [name, entry] of Object.entries<Answer>(report?.ready ?? {})) {
      log((entry?.ready ? "[v]" : "[ ]") + " " + name + ": " + entry?.detail);
    }
    const next = report?.next ?? [];
    if (next.length > 0) {
      log("\nNext:");
      for (const step of next) log("  - " + step);
    }
  };

  // The help topics: what each feature is, things to try and what blocks it; then web search.
  const printHelpReport = (report: Answer): void => {
    for (const topic of report?.topics ?? []) {
      log("\n" + topic.title + " \u2014 " + topic.blurb);
      for (const attempt of topic.tries ?? []) log("  " + attempt);
      if (topic.blocked) log("  ! " + topic.blocked);
    }
    const search = report?.search ?? {};
    log("\n" + (search.ready ? "[v]" : "[ ]") + " web search: " + search.detail);
  };

  // ---- help ----

  // The API in the console: one topic per namespace worth a walk-through, each line a call form
  // and what it does, the call forms of a topic padded so that the descriptions start in one
  // column. A line that begins with two spaces continues the line above it.
  const topics = new Map<string, readonly string[]>([
    ["window", [
      "wm.window.open({kind: 'browser', url})   open a window; answers {id}",
      "wm.window.list()                         every window with its id, kind and place",
      "wm.window.focus(id)                      bring a window to the front",
      "wm.window.close(id)                      close a window",
      "wm.window.move(id, x, y)                 move a window's top-left corner",
      "wm.window.resize(id, w, h)               change a window's size",
      "wm.window.setRect(id, x, y, w, h)        move and resize in one step",
      "wm.window.placement(id)                  where a window sits and how big it is",
      "wm.window.capture(id, path?)             a screenshot of one window",
      "wm.window.expose(on?)                    spread every window out to pick one",
    ]],
    ["browser", [
      "wm.browser.navigate(id, url)                 load an address in a browser window",
      "wm.browser.snapshot(id)                      the page's elements with refs to act on",
      "wm.browser.click(id, {ref})                  click by ref, role and name, text or selector",
      "wm.browser.typeInto(id, target, text)        type text into a field",
      "wm.browser.waitFor(id, {selector})           wait for an element, a navigation or quiet",
      "wm.browser.eval(id, script)                  run JavaScript in the page; answers its value",
      "wm.browser.history(id, 'back')               go back or forward",
      "wm.browser.reload(id)                        load the page again",
      "wm.browser.comment.enable(id)                let the person pin comments on the page",
      "wm.browser.comment.add(id, selector, text)   pin a comment to an element",
      "  \u2026 for a pdf window:  add(id, 'PAGE@XF,YF', text)  e.g. '1@0.5,0.13'",
    ]],
    ["web", [
      "wm.web.fetch(url)                         a page as readable text",
      "wm.web.fetch(url, {raw: true})            the body as it came",
      "wm.web.fetch(url, {maxBytes})             read at most maxBytes",
      "wm.web.search(query, {limit, provider})   search the web: titles, addresses, snippets",
      "  \u2026 provider: duckduckgo (default, no key) | brave | searxng | tavily",
    ]],
    ["wiki", [
      "wm.wiki.index()                  the wiki's top folder",
      "wm.wiki.index(path)              one folder of the wiki",
      "wm.wiki.read(page)               one page as Markdown",
      "wm.wiki.search(query)            pages that match the words",
      "wm.wiki.search(query, {limit})   at most limit pages",
      "wm.memory.trace(claim)           where a remembered claim came from",
      "wm.memory.related(slug)          the pages linked with a page",
      "wm.memory.getTurns(from, to)     earlier turns of the conversation",
      "wm.memory.searchTurns(query)     turns that match the words",
    ]],
    ["sourcebook", [
      "wm.sourcebook.books()                     every sourcebook with its sources",
      "wm.sourcebook.create(name)                a new, empty sourcebook",
      "wm.sourcebook.add(book, {links, paths})   add web pages and files as sources",
      "wm.sourcebook.status(book?)               how far reading the sources has come",
      "wm.sourcebook.sources(book)               the sources of one book",
      "wm.sourcebook.search(query, {book})       passages that match",
      "wm.sourcebook.lookup(question)            an answer from the sources, with citations",
      "wm.sourcebook.wiki(book)                  the pages written from a book",
      "wm.sourcebook.page(book, page)            one page of a book's wiki",
      "wm.sourcebook.use(books)                  answer chat questions from these books",
    ]],
    ["fs", [
      "wm.fs.read(path, {offset, limit})   a text file, a page of lines at a time",
      "wm.fs.write(path, content)          write a whole file",
      "wm.fs.patch(path, find, replace)    replace one exact piece of text",
      "wm.fs.listDir(path)                 the entries of a folder",
      "wm.fs.find({roots, glob})           files by name under folders",
      "wm.fs.search({roots, text})         the lines of found files that match",
    ]],
    ["terminal", [
      "wm.terminal.exec(id, command)        run a command and wait for its output",
      "wm.terminal.write(id, data)          send keystrokes to the terminal",
      "wm.terminal.resize(id, cols, rows)   change the terminal's size",
    ]],
    ["clipboard", [
      "wm.clipboard.read()                  the clipboard's text",
      "wm.clipboard.read({reason})          say why, when the person is asked",
      "wm.clipboard.write(text)             put text on the clipboard",
      "wm.clipboard.clear()                 empty the clipboard",
      "wm.computer.readClipboard()          the clipboard's text under computer use",
      "wm.computer.writeClipboard({text})   write it under computer use",
      "wm.terminal.paste(id)                paste the clipboard into a terminal",
      "wm.terminal.paste(id, text)          paste text into a terminal",
    ]],
    ["cdp", [
      "wm.cdp.goto(url)            load an address in the headless browser",
      "wm.cdp.evalJs(script)       run JavaScript there; answers its value",
      "wm.cdp.queryDom(selector)   the nodes a CSS selector finds",
      "wm.cdp.content()            the page's HTML",
      "wm.cdp.screenshot(id?)      a screenshot of the page",
    ]],
    ["viewer", [
      "wm.viewer.show(id, content)      render content in a viewer window",
    ]],
    ["store", [
      "wm.store.browse()                            the packages the registries offer",
      "wm.store.permissions(source)                 what a package asks to do, before installing",
      "wm.store.installApproved(source, approved)   install with the permissions approved",
      "wm.store.installFromGit(url, ref?)           install a package from a git repository",
      "wm.store.uninstall(appId)                    remove an installed package",
    ]],
    ["dev", [
      "wm.dev.start({description})   begin a new package with an agent",
      "wm.dev.plan({description})    the plan for a new package, nothing started",
      "wm.dev.create(appId)          a new package from the template",
      "wm.dev.link(path)             run a package from a folder while you edit it",
      "wm.dev.reload(appId)          load a linked package again after edits",
      "wm.dev.errors(appId)          the package's recent errors",
      "wm.dev.inspect(appId)         what the package declares and runs",
      "wm.dev.inspector(appId?)      open the package inspector",
      "wm.dev.test(appId)            run the package's tests",
      "wm.dev.docs(topic?)           the package developer's guide",
      "wm.dev.kit(path)              the files a package folder needs",
      "wm.dev.open(source)           open a package's source to work on",
      "wm.dev.fork(path)             a copy of a package under a new id",
      "wm.dev.commit({message})      commit the package's changes",
      "wm.dev.publish(path)          publish a package to a registry",
    ]],
    ["mcp", [
      "wm.mcp.list(server?)              the MCP servers and their tools",
      "wm.mcp.call(server, tool, args)   call one tool of a server",
    ]],
    ["palette", [
      "wm.palette.list()               the snippets of the command palette",
      "wm.palette.open()               show the command palette",
      "wm.palette.run(snippet, args)   run a snippet with arguments",
    ]],
    ["op", [
      "wm.op.begin({id, kind, items})         start a tracked operation",
      "wm.op.step({id, key, step, outcome})   record one step of an item",
      "wm.op.mark({id, key, status})          set an item's status",
      "wm.op.get({id})                        one operation with its items",
      "wm.op.list()                           recent operations",
      "wm.op.finish({id})                     close an operation",
    ]],
    ["storage", [
      "wm.storage.report()       what takes disk space",
      "wm.storage.plan({ids})    what cleaning would remove",
      "wm.storage.clean({ids})   remove it",
    ]],
    ["workspace", [
      "wm.workspace.list()               every project",
      "wm.workspace.current()            the project on screen",
      "wm.workspace.create({folder})     a project for a folder",
      "wm.workspace.switch(id)           go to a project",
      "wm.workspace.next()               the next project",
      "wm.workspace.prev()               the previous project",
      "wm.workspace.rename({id, name})   give a project another name",
      "wm.workspace.saveLayout({name})   remember where the windows are",
      "wm.workspace.delete(id)           remove a project",
    ]],
    ["app", [
      "wm.app.list()                     the installed packages",
      "wm.app.install(path)              install a package from a folder",
      "wm.app.start(appId)               start a package",
      "wm.app.stop(appId)                stop a package",
      "wm.app.open(appId)                open a package's window",
      "wm.app.send(appId, input, text)   send text to an input of a package",
      "wm.app.help(appId)                print a package's commands",
      "wm.apps.<id>.<command>(args)      call a package's command",
    ]],
    ["providers", [
      "wm.providers.list()                          the model providers",
      "wm.providers.status()                        the chosen provider and model",
      "wm.providers.select({providerId, modelId})   choose a provider and a model",
      "wm.providers.saveKey(key, providerId?)       keep an API key",
      "wm.providers.test()                          check that the provider answers",
      "wm.providers.discoverModels()                the models the provider offers",
    ]],
    ["permissions", [
      "wm.permissions.pending()            questions waiting for the person",
      "wm.permissions.get({id})            one question",
      "wm.permissions.approve({id})        approve it",
      "wm.permissions.deny({id, reason})   deny it",
      "wm.permissions.focus({id})          show it to the person",
      "wm.permissions.audit()              recent decisions",
    ]],
    ["system", [
      "wm.system.setup()                         what is installed and ready; prints a summary",
      "wm.system.help()                          what to try first; prints the topics",
      "wm.system.diagnose()                      check focus, windows and packages; prints it",
      "wm.system.hitTest(x, y)                   which view a click at x, y reaches",
      "wm.system.bindings()                      the key bindings",
      "wm.system.bind(keys, run, title?)         bind keys to a script or a command",
      "wm.system.unbind(keys)                    remove a binding",
      "wm.system.shortcuts()                     the program's shortcuts",
      "wm.system.console({open})                 open or close this console",
      "wm.system.consoleHeight(fraction)         how tall this console is",
      "wm.system.fullscreen(on?)                 fullscreen on or off",
      "wm.system.screenshot(path?)               a screenshot of the whole canvas",
      "wm.system.pickPath()                      let the person pick a file or folder",
      "wm.system.requestAccess({path, reason})   ask the person for access to a path",
      "wm.system.policy()                        who may do what",
      "wm.system.setSearch({provider, key})      choose the web search provider",
      "wm.system.searchStatus()                  whether web search is ready",
      "wm.system.perf()                          timings against their budgets",
      "wm.system.stalls()                        recent freezes",
      "wm.system.latency()                       how fast turns were answered",
      "wm.system.supportBundle()                 a zip of logs for a bug report",
      "wm.system.version()                       the program's version",
      "wm.system.about()                         about this program",
    ]],
  ]);

  const printTopic = (name: string, lines: readonly string[]): void => {
    log("wm." + name + ":");
    for (const line of lines) log("  " + line);
  };

  // A topic alone; anything else (no topic, an unknown one) prints the whole overview.
  const help = (topic?: string): void => {
    const lines = topic === undefined ? undefined : topics.get(topic);
    if (topic !== undefined && lines !== undefined) {
      printTopic(topic, lines);
      return;
    }
    log("Orvex console \u2014 drive the `wm` global (everything is async, use await).");
    log("Topics: " + [...topics.keys()].join(", ") + "   \u2014 help(\"window\") for one.");
    log("");
    let first = true;
    for (const [name, topicLines] of topics) {
      if (!first) log("");
      first = false;
      printTopic(name, topicLines);
    }
    log("");
    log("Extras: wm.sleep(ms) \u00b7 wm.call(cmd, args) raw dispatch \u00b7 \u00a7 toggles this console.");
  };

  // ---- the dynamic members ----

  // The methods of one agent, by its address: each sends `address` (for sendMessage, `to`) set to
  // it, over same-named options.
  const agentAt = (address: string) => ({
    sendMessage: (text: unknown, opts?: unknown) => call("agents.sendMessage", namedWin({ to: address, text }, opts)),
    rename: (name: unknown) => call("agents.rename", { address, name }),
    setRole: (role?: unknown) => call("agents.setRole", { address, role }),
    read: (opts?: unknown) => call("agents.read", namedWin({ address }, opts)),
    prompt: (prompt: unknown, opts?: unknown) => call("agents.prompt", namedWin({ address, prompt }, opts)),
    interrupt: (opts?: unknown) => call("agents.interrupt", namedWin({ address }, opts)),
    restart: (opts?: unknown) => call("agents.restart", namedWin({ address }, opts)),
    close: (opts?: unknown) => call("agents.close", namedWin({ address }, opts)),
    owed: () => call("agents.owed", { address }),
  });

  const agentMethods = {
    list: field(none("agents.list"), "agents"),
    sendMessage: object("agents.sendMessage"),
    rename: positional("agents.rename", "address", "name"),
    setRole: positional("agents.setRole", "address", "role"),
    setStatus: object("agents.setStatus"),
    owed: positional("agents.owed", "address"),
    status: positional("agents.status", "id"),
    deliveryMetrics: object("agents.deliveryMetrics"),
    muted: none("agents.muted"),
    inventory: object("agents.inventory"),
    routing: object("agents.routing"),
    read: object("agents.read"),
    prompt: named("agents.prompt", "address", "prompt"),
    interrupt: named("agents.interrupt", "address"),
    restart: named("agents.restart", "address"),
    close: named("agents.close", "address"),
  };

  // `wm.agents.<method>` is a method; any other name is an agent's address. Names every object
  // has (toString and the like) stay what they are, so the object prints and converts as usual.
  const agents = new Proxy(agentMethods, {
    get: (target, name, receiver) =>
      typeof name === "string" && !(name in target) ? agentAt(name) : Reflect.get(target, name, receiver),
  });

  // One command of a package: "send" and "inputs"/"outputs" go to the app namespace, any other
  // name is the package's own command "app.<id>.<name>".
  const appMethod = (appId: string, name: string): Method => {
    if (name === "send") {
      return (input?: unknown, text?: unknown, windowId?: unknown) => call("app.send", { appId, input, text, windowId });
    }
    if (name === "inputs" || name === "outputs") return async () => (await call("app.inputs", { appId }))?.[name];
    return (args?: unknown) => call("app." + appId + "." + name, args);
  };
  // `wm.apps.<package id>.<name>`, resolved when used. Neither level answers `then`, so that a
  // script can return or await them without dispatching a command called "then".
  type Apps = Record<string, Record<string, Method>>;
  const apps = new Proxy<Apps>(
    {},
    {
      get: (_packages, appId) =>
        typeof appId !== "string" || appId === "then"
          ? undefined
          : new Proxy<Record<string, Method>>(
              {},
              {
                get: (_commands, name) =>
                  typeof name !== "string" || name === "then" ? undefined : appMethod(appId, name),
              },
            ),
    },
  );

  // ---- wm ----

  const wm = {
    sleep: (ms: number): Promise<void> => ops.op_wm_sleep(ms),
    call,
    help,
    apps,
    agents,

    window: {
      // Answers `{ id }` (and `pdf` when the window shows one) rather than the command's answer.
      open: async (opts?: unknown) => {
        const answer = await call("window.open", opts);
        const opened: Args = { id: answer?.windowId };
        if (answer?.pdf !== undefined) opened.pdf = answer.pdf;
        return opened;
      },
      close: named("window.close", "windowId"),
      focus: positional("window.focus", "windowId"),
      list: field(object("window.list"), "windows"),
      placement: positional("window.placement", "windowId"),
      capture: positional("window.capture", "windowId", "path"),
      move: positional("window.move", "windowId", "x", "y"),
      resize: positional("window.resize", "windowId", "width", "height"),
      setRect: positional("window.setRect", "windowId", "x", "y", "width", "height"),
      gadget: positional("window.gadget", "windowId", "on"),
      expose: positional("window.expose", "on"),
      focusMode: positional("window.focusMode", "on"),
    },

    tabs: {
      list: field(object("tabs.list"), "tabs"),
      open: object("tabs.open"),
      activate: positional("tabs.activate", "tabId"),
      close: named("tabs.close", "tabId"),
      capture: named("tabs.capture", "tabId"),
      move: named("tabs.move", "tabId"),
    },

    seat: {
      status: object("seat.status"),
      lease: named("seat.lease", "windowId"),
      // Renewing is leasing again under the lease's id.
      renew: positional("seat.lease", "leaseId"),
      release: named("seat.release", "leaseId"),
      snapshot: named("seat.snapshot", "leaseId"),
      revoke: positional("seat.revoke", "leaseId"),
      read: named("seat.read", "leaseId"),
      act: named("seat.act", "leaseId", "actions"),
    },

    browser: {
      // A text first argument is the older form (window id, address); an object is the argument
      // object itself.
      navigate: (target: unknown, url?: unknown) =>
        call("browser.navigate", typeof target === "string" ? { windowId: target, url } : target),
      reload: positional("browser.reload", "windowId"),
      history: positional("browser.history", "windowId", "dir"),
      eval: field(positional("browser.eval", "windowId", "script"), "value"),
      snapshot: fields("browser.snapshot", ["windowId"], ["max"]),
      locate: positional("browser.locate", "windowId", "target"),
      click: fields("browser.click", ["windowId", "target"], ["button", "count", "requireTrusted", "timeoutMs", "mode"]),
      typeInto: fields("browser.type", ["windowId", "target", "text"], ["mode"]),
      waitFor: fields("browser.waitFor", ["windowId", "cond"], ["timeoutMs"]),
      tabsContext: object("browser.tabsContext"),
      tabsCreate: none("browser.tabsCreate"),
      tabsClose: object("browser.tabsClose"),
      resizeWindow: object("browser.resizeWindow"),
      readPage: object("browser.readPage"),
      find: object("browser.find"),
      getPageText: object("browser.getPageText"),
      readConsoleMessages: object("browser.readConsoleMessages"),
      readNetworkRequests: object("browser.readNetworkRequests"),
      computer: object("browser.computer"),
      formInput: object("browser.formInput"),
      fileUpload: object("browser.fileUpload"),
      uploadImage: object("browser.uploadImage"),
      javascript: object("browser.javascript"),
      batch: positional("browser.batch", "actions"),
      gifCreator: object("browser.gifCreator"),
      shortcutsList: object("browser.shortcutsList"),
      shortcutsExecute: object("browser.shortcutsExecute"),
      listConnectedBrowsers: none("browser.listConnectedBrowsers"),
      selectBrowser: object("browser.selectBrowser"),
      switchBrowser: none("browser.switchBrowser"),
      reference: positional("browser.reference", "topic"),
      comment: {
        enable: comment("enable", ["windowId"]),
        disable: comment("disable", ["windowId"]),
        add: comment("add", ["windowId", "selector", "text"]),
        list: comment("list", ["windowId"], ["url"]),
        resolve: comment("resolve", ["windowId", "id"]),
        clear: comment("clear", ["windowId"], ["url", "all"]),
        export: comment("export", ["windowId"], ["all"]),
      },
    },

    // A missing target sends an empty object.
    annotations: {
      list: object("annotations.list"),
      get: positional("annotations.get", "id"),
      resolve: merged("annotations.resolve", "id"),
      clear: object("annotations.clear"),
      export: object("annotations.export"),
    },

    input: {
      status: none("input.status"),
      mode: none("input.mode"),
      setMode: positional("input.setMode", "mode"),
      cursor: none("input.cursor"),
      setCursor: positional("input.setCursor", "visible"),
      moveTo: positional("input.moveTo", "x", "y"),
      clickControl: positional("input.clickControl", "windowId", "control"),
      controlPoint: positional("input.controlPoint", "windowId", "control"),
      dragWindowTo: positional("input.dragWindowTo", "windowId", "to"),
      clickAt: positional("input.clickAt", "x", "y"),
      move: fields("input.move", ["windowId", "x", "y"], ["mode"]),
      click: fields("input.click", ["windowId", "x", "y"], ["button", "count", "focusFirst", "requireTrusted", "mode"]),
      down: fields("input.down", ["windowId", "x", "y"], ["button", "mode"]),
      up: fields("input.up", ["windowId", "x", "y"], ["button", "mode"]),
      drag: fields("input.drag", ["windowId", "from", "to"], ["button", "steps", "mode"]),
      scroll: fields("input.scroll", ["windowId", "x", "y", "dy", "dx"], ["mode"]),
      type: fields("input.type", ["text"], ["wpm", "mode"]),
      key: fields("input.key", ["key"], ["mods", "mode"]),
      chord: fields("input.chord", ["keys"], ["mode"]),
    },

    computer: {
      requestAccess: object("computer.requestAccess"),
      resolveAccess: object("computer.resolveAccess"),
      listApps: object("computer.listApps"),
      listGrantedApplications: none("computer.listGrantedApplications"),
      requestFullControl: none("computer.requestFullControl"),
      releaseFullControl: none("computer.releaseFullControl"),
      releaseLock: none("computer.releaseLock"),
      reference: positional("computer.reference", "topic"),
      screenshot: object("computer.screenshot"),
      zoom: object("computer.zoom"),
      switchDisplay: object("computer.switchDisplay"),
      cursorPosition: none("computer.cursorPosition"),
      leftClick: object("computer.leftClick"),
      rightClick: object("computer.rightClick"),
      middleClick: object("computer.middleClick"),
      doubleClick: object("computer.doubleClick"),
      tripleClick: object("computer.tripleClick"),
      mouseMove: object("computer.mouseMove"),
      leftClickDrag: object("computer.leftClickDrag"),
      leftMouseDown: object("computer.leftMouseDown"),
      leftMouseUp: object("computer.leftMouseUp"),
      scroll: object("computer.scroll"),
      type: object("computer.type"),
      key: object("computer.key"),
      holdKey: object("computer.holdKey"),
      wait: object("computer.wait"),
      openApplication: followed("computer.openApplication", false),
      readClipboard: followed("computer.readClipboard", true),
      writeClipboard: followed("computer.writeClipboard", true),
      batch: object("computer.batch"),
      // Background mode: "computer.app" followed by the method's name with a capital.
      app: {
        release: object("computer.appRelease"),
        listWindows: object("computer.appListWindows"),
        screenshot: object("computer.appScreenshot"),
        zoom: object("computer.appZoom"),
        axFind: object("computer.appAxFind"),
        click: object("computer.appClick"),
        type: object("computer.appType"),
        key: object("computer.appKey"),
        focus: object("computer.appFocus"),
        scroll: object("computer.appScroll"),
        drag: object("computer.appDrag"),
        menu: followed("computer.appMenu", false),
        batch: object("computer.appBatch"),
      },
    },

    web: {
      fetch: fields("web.fetch", ["url"], ["raw", "maxBytes"]),
      search: fields("web.search", ["query"], ["limit", "provider"]),
    },

    fs: {
      read: fields("fs.read", ["path"], ["offset", "limit"]),
      write: merged("fs.write", "path", "content"),
      append: positional("fs.append", "path", "content"),
      patch: fields("fs.patch", ["path", "find", "replace"], ["all"]),
      touch: positional("fs.touch", "path"),
      mkdir: fields("fs.mkdir", ["path"], ["recursive"]),
      remove: fields("fs.remove", ["path"], ["recursive"]),
      rename: positional("fs.rename", "path", "to"),
      copy: positional("fs.copy", "path", "to"),
      listDir: positional("fs.listDir", "path"),
      stat: positional("fs.stat", "path"),
      exists: positional("fs.exists", "path"),
      find: object("fs.find"),
      search: object("fs.search"),
    },

    terminal: {
      write: positional("terminal.write", "windowId", "data"),
      paste: positional("terminal.paste", "windowId", "text"),
      resize: positional("terminal.resize", "windowId", "cols", "rows"),
      exec: merged("terminal.exec", "windowId", "command"),
    },

    cdp: {
      goto: positional("cdp.goto", "url"),
      evalJs: field(positional("cdp.evalJs", "script"), "value"),
      queryDom: field(positional("cdp.queryDom", "selector"), "nodes"),
      screenshot: positional("cdp.screenshot", "windowId"),
      content: field(none("cdp.content"), "content"),
    },

    viewer: {
      show: positional("viewer.show", "windowId", "content"),
    },

    system: {
      bindings: none("system.bindings"),
      publicMode: none("system.publicMode"),
      searchStatus: none("system.searchStatus"),
      setup: printed(none("system.setup"), printSetup),
      help: printed(none("system.help"), printHelpReport),
      policy: none("system.policy"),
      // `run` is a script's text, or an object with `script`, or `command` and its `args`.
      bind: (keys: unknown, run: unknown, title?: unknown) =>
        call("system.bind", {
          keys,
          title,
          ...(typeof run === "string" ? { script: run } : only(run, ["script", "command", "args"])),
        }),
      unbind: positional("system.unbind", "keys"),
      launcher: positional("system.launcher", "open"),
      setPublicMode: object("system.setPublicMode"),
      setSearch: object("system.setSearch"),
      requestAccess: fields("system.requestAccess", [], ["path", "reason", "kind"]),
      chrome: positional("system.chrome", "action"),
      pickPath: field(object("system.pickPath"), "path"),
      diagnose: printed(object("system.diagnose"), printDiagnosis),
      hitTest: printed(positional("system.hitTest", "x", "y"), printHitTest),
      latency: object("system.latency"),
      perf: object("system.perf"),
      stalls: object("system.stalls"),
      mailRecords: object("system.mailRecords"),
      healthTimeline: object("system.healthTimeline"),
      supportBundle: object("system.supportBundle"),
      screenshot: field(positional("system.screenshot", "path"), "path"),
      console: object("system.console"),
      fullscreen: positional("system.fullscreen", "on"),
      consoleHeight: positional("system.consoleHeight", "fraction"),
      context: none("system.context"),
      settings: none("system.settings"),
      viewport: none("system.viewport"),
      ping: none("system.ping"),
      version: none("system.version"),
      shortcuts: none("system.shortcuts"),
      about: none("system.about"),
      shutdown: none("system.shutdown"),
    },

    memory: {
      trace: positional("memory.trace", "claim"),
      related: positional("memory.related", "slug"),
      followLink: (slug: unknown, opts?: unknown) => call("memory.followLink", { slug, from: options(opts).from ?? [] }),
      getTurns: (from: unknown, to: unknown, detail: unknown = "summary") => call("memory.getTurns", { from, to, detail }),
      searchTurns: positional("memory.searchTurns", "query"),
      suggest: object("memory.suggest"),
    },

    wiki: {
      index: positional("wiki.index", "path"),
      read: positional("wiki.read", "page"),
      search: merged("wiki.search", "query"),
    },

    sourcebook: {
      books: none("sourcebook.books"),
      create: positional("sourcebook.create", "name"),
      removeBook: positional("sourcebook.removeBook", "book"),
      sources: positional("sourcebook.sources", "book"),
      add: merged("sourcebook.add", "book"),
      retry: positional("sourcebook.retry", "book", "source"),
      removeSource: positional("sourcebook.removeSource", "book", "source"),
      status: positional("sourcebook.status", "book"),
      wiki: positional("sourcebook.wiki", "book"),
      page: positional("sourcebook.page", "book", "page"),
      search: merged("sourcebook.search", "query"),
      passages: object("sourcebook.passages"),
      dag: merged("sourcebook.dag", "book"),
      use: positional("sourcebook.use", "books"),
      lookup: positional("sourcebook.lookup", "question"),
      openPage: positional("sourcebook.openPage", "title", "sourcebook"),
      openArea: positional("sourcebook.openArea", "title"),
      searchWiki: positional("sourcebook.searchWiki", "query"),
      readPassages: positional("sourcebook.readPassages", "passages"),
      searchSources: positional("sourcebook.searchSources", "query"),
      readAround: positional("sourcebook.readAround", "passage"),
    },

    jobs: {
      get: positional("jobs.get", "id"),
      result: positional("jobs.result", "id"),
      recent: field(none("jobs.recent"), "jobs"),
    },

    tools: {
      list: object("tools.list"),
      status: object("tools.status"),
      which: object("tools.which"),
      install: object("tools.install"),
      remove: object("tools.remove"),
      update: object("tools.update"),
    },

    storage: {
      report: none("storage.report"),
      plan: object("storage.plan"),
      clean: object("storage.clean"),
    },

    inbox: {
      list: object("inbox.list"),
      get: positional("inbox.get", "id"),
      post: object("inbox.post"),
      claim: positional("inbox.claim", "id", "owner"),
      done: positional("inbox.done", "id", "outcome"),
      failed: positional("inbox.failed", "id", "reason"),
      drop: positional("inbox.drop", "id", "reason"),
      defer: positional("inbox.defer", "id", "until"),
      summary: object("inbox.summary"),
      lifecycle: positional("inbox.lifecycle", "id"),
      breaches: object("inbox.breaches"),
      release: positional("inbox.release", "id"),
      duplicates: object("inbox.duplicates"),
      mailbox: object("inbox.mailbox"),
      simulate: object("inbox.simulate"),
    },

    ask: {
      raise: object("ask.raise"),
    },

    audit: {
      list: object("audit.list"),
    },

    op: {
      begin: object("op.begin"),
      step: object("op.step"),
      mark: object("op.mark"),
      get: object("op.get"),
      list: field(object("op.list"), "operations"),
      finish: object("op.finish"),
    },

    workspace: {
      list: field(none("workspace.list"), "workspaces"),
      current: none("workspace.current"),
      create: object("workspace.create"),
      rename: object("workspace.rename"),
      saveLayout: object("workspace.saveLayout"),
      resetLayout: object("workspace.resetLayout"),
      layouts: none("workspace.layouts"),
      resolve: object("workspace.resolve"),
      inspect: positional("workspace.inspect", "folder"),
      isolation: positional("workspace.isolation", "id"),
      switch: positional("workspace.switch", "id"),
      next: none("workspace.next"),
      prev: none("workspace.prev"),
      // Not forced unless asked.
      delete: (id: unknown, opts?: unknown) => {
        const { force, reason } = options(opts);
        return call("workspace.delete", { id, force: force ?? false, reason });
      },
      addSource: positional("workspace.addSource", "id", "folder"),
      settings: none("workspace.settings"),
      newSheet: (open: unknown = true) => call("workspace.newSheet", { open }),
    },

    work: {
      providers: none("work.providers"),
      list: object("work.list"),
      active: object("work.active"),
      add: object("work.add"),
      activate: object("work.activate"),
      setStatus: object("work.setStatus"),
      edit: object("work.edit"),
      checklist: object("work.checklist"),
      reorder: object("work.reorder"),
      remove: object("work.remove"),
      refresh: none("work.refresh"),
    },

    schedule: {
      providers: none("schedule.providers"),
      list: none("schedule.list"),
      occurrences: object("schedule.occurrences"),
      create: object("schedule.create"),
      update: object("schedule.update"),
      remove: object("schedule.remove"),
      skip: object("schedule.skip"),
      reschedule: object("schedule.reschedule"),
    },

    background: {
      set: object("background.set"),
      clear: object("background.clear"),
      get: none("background.get"),
    },

    // The package store: browsing and consent in the store namespace, installing and configuring
    // through the app namespace.
    store: {
      browse: none("store.browse"),
      registries: none("store.registries"),
      permissions: positional("store.permissions", "source", "gitRef", "path"),
      installApproved: positional("store.installApproved", "source", "approved", "gitRef", "path"),
      addRegistry: positional("store.addRegistry", "name", "url"),
      removeRegistry: positional("store.removeRegistry", "url"),
      catalogue: none("app.catalogue"),
      window: none("app.window"),
      // `opts` is the git ref as text, or an object with `ref` and `path`.
      installFromGit: (url: unknown, opts?: unknown) =>
        call(
          "app.installFromGit",
          typeof opts === "string" ? { url, gitRef: opts } : { url, gitRef: options(opts).ref, path: options(opts).path },
        ),
      update: positional("app.update", "appId"),
      uninstall: positional("app.uninstall", "appId"),
      config: positional("app.config", "appId"),
      // Restarts the package only when asked with exactly `true`.
      configure: (appId: unknown, values: unknown, opts?: unknown) =>
        call("app.configure", { appId, values, restart: options(opts).restart === true }),
    },

    // Package development: every method is a command of the app namespace.
    dev: {
      link: merged("app.link", "path"),
      reload: merged("app.reload", "appId"),
      requestApproval: positional("app.requestApproval", "appId"),
      openSource: merged("app.openSource", "appId"),
      inspect: merged("app.inspect", "appId"),
      errors: field(merged("app.errors", "appId"), "errors"),
      inspector: positional("app.inspector", "appId"),
      create: merged("app.create", "appId"),
      start: object("app.devStart"),
      plan: object("app.devPlan"),
      commit: object("app.devCommit"),
      kit: positional("app.devKit", "path"),
      // Without a topic, the index: an empty object, whatever the options.
      docs: (topic?: unknown, opts?: unknown) =>
        call("app.devDocs", topic === undefined || topic === null ? {} : optionsWin({ topic }, opts)),
      test: positional("app.devTest", "appId"),
      discover: positional("app.devDiscover", "path"),
      open: named("app.devOpen", "source"),
      fork: merged("app.devFork", "path"),
      unlink: positional("app.unlink", "appId"),
      publish: merged("app.publish", "path"),
      publishKey: positional("app.publishKey", "key"),
    },

    palette: {
      list: none("palette.list"),
      open: (open: unknown = true) => call("palette.open", { open }),
      run: (snippet: unknown, args: unknown = {}) => call("palette.run", { snippet, args }),
    },

    perf: {
      ops: none("perf.ops"),
      traces: object("perf.traces"),
      trace: object("perf.trace"),
      live: none("perf.live"),
      diagnose: object("perf.diagnose"),
      export: object("perf.export"),
      settings: none("perf.settings"),
      setSettings: object("perf.setSettings"),
      overlay: none("perf.overlay"),
      setOverlay: object("perf.setOverlay"),
    },

    prompt: {
      open: (open: unknown = true) => call("prompt.open", { open }),
    },

    policy: {
      effective: positional("policy.effective", "lane"),
      // A command's name with the options, or a whole argument object.
      check: (command: unknown, opts?: unknown) =>
        call("policy.check", typeof command === "string" ? optionsWin({ command }, opts) : command),
      catalogue: field(none("policy.catalogue"), "capabilities"),
    },

    permissions: {
      pending: field(none("permissions.pending"), "pending"),
      get: object("permissions.get"),
      approve: object("permissions.approve"),
      deny: object("permissions.deny"),
      focus: object("permissions.focus"),
      audit: field(object("permissions.audit"), "decisions"),
    },

    mcp: {
      list: positional("mcp.list", "server"),
      call: (server: unknown, tool: unknown, args: unknown = {}) => call("mcp.call", { server, tool, args }),
    },

    app: {
      list: field(none("app.list"), "apps"),
      install: positional("app.install", "path"),
      start: positional("app.start", "appId"),
      stop: positional("app.stop", "appId"),
      open: positional("app.open", "appId", "role"),
      send: positional("app.send", "appId", "input", "text", "windowId"),
      inputs: positional("app.inputs", "appId"),
      // Prints the package's commands as `wm.apps` calls; answers nothing.
      help: async (appId: unknown): Promise<void> => {
        const answer = await call("app.help", { appId });
        log("wm.apps." + appId + ":");
        for (const line of answer?.lines ?? []) log("  " + line);
      },
    },

    chat: {
      send: positional("chat.send", "message"),
      history: field(object("chat.history"), "turns"),
      call: positional("chat.call", "turn", "index"),
      clear: none("chat.clear"),
      lookAt: positional("chat.lookAt", "path"),
      instructions: field(none("chat.instructions"), "instructions"),
      setInstructions: positional("chat.setInstructions", "text"),
      mode: field(none("chat.mode"), "mode"),
      setMode: positional("chat.setMode", "mode"),
      behavior: none("chat.behavior"),
      setBehavior: object("chat.setBehavior"),
      transcript: field(none("chat.transcript"), "text"),
      copy: none("chat.copy"),
      recall: object("chat.recall"),
      window: none("chat.window"),
    },

    clipboard: {
      read: field(object("clipboard.read"), "text"),
      write: positional("clipboard.write", "text"),
      clear: none("clipboard.clear"),
    },

    voice: {
      status: none("voice.status"),
      health: object("voice.health"),
      configure: object("voice.configure"),
      saveKey: positional("voice.saveKey", "key"),
      clearKey: none("voice.clearKey"),
      test: none("voice.test"),
      level: none("voice.level"),
      start: none("voice.start"),
      end: none("voice.end"),
      toggle: none("voice.toggle"),
      mute: object("voice.mute"),
      state: none("voice.state"),
      heard: positional("voice.heard", "text"),
      // The audio object is the argument object.
      transcribe: object("voice.transcribe"),
      speak: positional("voice.speak", "text"),
      run: object("voice.run"),
      transcript: object("voice.transcript"),
      event: object("voice.event"),
      // Clearing what was said clears the conversation.
      clear: none("chat.clear"),
    },

    providers: {
      list: field(none("providers.list"), "providers"),
      status: none("providers.status"),
      select: object("providers.select"),
      saveKey: positional("providers.saveKey", "key", "providerId"),
      clearKey: positional("providers.clearKey", "providerId"),
      test: positional("providers.test", "providerId"),
      signIn: none("providers.signIn"),
      signInStatus: none("providers.signInStatus"),
      signOut: none("providers.signOut"),
      discoverModels: none("providers.discoverModels"),
      cancelTest: none("providers.cancelTest"),
    },
  };

  host.console = console;
  host.wm = wm;
  host.help = help;
})(globalThis);
