// A new Orvex package: one command, one input, one output and a window.
//
// It works as it is. Its folder is linked into Orvex, so every save reloads it: change a command
// below, save, and call it again. `deno task test` runs main.test.ts; `deno task ci` adds the
// package API check.

/** What each window has been told to say, by window id ("unknown" without one). */
const history = new Map<string, string[]>();

function linesOf(windowId: string | null | undefined): string[] {
  const key = windowId ?? "unknown";
  let lines = history.get(key);
  if (lines === undefined) {
    lines = [];
    history.set(key, lines);
  }
  return lines;
}

function hello(windowId: string): void {
  app.ui.post({ type: "hello", lines: [...linesOf(windowId)] }, windowId);
}

app.define({
  commands: {
    greet(args: { who: string }) {
      const said = "hello, " + args.who;
      app.emit("said", said);
      return { said };
    },
    history(args: { windowId?: string } | undefined, ctx: CommandCtx) {
      return { lines: [...linesOf(args?.windowId ?? ctx.windowId)] };
    },
  },
  onOpen(event) {
    hello(event.windowId);
  },
  onInput(event) {
    if (event.name !== "say") return;
    linesOf(event.windowId).push(event.text);
    app.emit("said", event.text);
    if (event.windowId !== undefined) app.ui.post({ type: "said", text: event.text }, event.windowId);
  },
  onMessage(event) {
    if (event.payload?.type === "__ui_ready") hello(event.windowId);
  },
});
