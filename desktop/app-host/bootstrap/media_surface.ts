// `app.mediaSurface`: the package's hidden media player surface. Its failures are decoded as the
// main bootstrap decodes them.
((global: any): void => {
  const app = global.app;
  if (!app) return;
  const ops: any = global.__ops;
  const { decode } = global.__wmAppErrors;
  const logError = (line: string): void => {
    const console = global.console;
    if (console && typeof console.error === "function") console.error(line);
  };
  const describe = (error: any): string => {
    if (error !== null && typeof error === "object") {
      if (typeof error.stack === "string" && error.stack !== "") return error.stack;
      if (typeof error.message === "string" && error.message !== "") return error.message;
    }
    try {
      return String(error);
    } catch {
      return Object.prototype.toString.call(error);
    }
  };

  // An op's answer parsed from its JSON text; a coded failure as an Error with its `code`.
  const parsed = (call: () => string): unknown => {
    try {
      return JSON.parse(call());
    } catch (error) {
      throw decode(error);
    }
  };
  const parsedLater = async (call: () => Promise<string>): Promise<unknown> => {
    try {
      return JSON.parse(await call());
    } catch (error) {
      throw decode(error);
    }
  };

  const surface: any = {
    open: (opts?: unknown) => parsedLater(() => ops.op_app_media_surface_open(JSON.stringify(opts ?? {}))),
    post: (handle: unknown, message?: unknown) =>
      parsedLater(() => ops.op_app_media_surface_post(String(handle), JSON.stringify(message ?? null))),
    activateFromTrustedGesture: (handle: unknown) => parsedLater(() => ops.op_app_media_surface_activate(String(handle))),
    state: (handle: unknown) => parsed(() => ops.op_app_media_surface_state(String(handle))),
    events: (handle: unknown) => parsedLater(() => ops.op_app_media_surface_events(String(handle))),
    close: (handle: unknown) => parsedLater(() => ops.op_app_media_surface_close(String(handle))),
    // Hands every event to the listener until the surface closes, `events` fails, or the answered
    // function is called.
    onEvent(handle: unknown, listener: (event: unknown) => unknown): () => void {
      let stopped = false;
      void (async () => {
        for (;;) {
          if (stopped) return;
          let batch: unknown;
          try {
            batch = await surface.events(handle);
          } catch {
            return;
          }
          for (const event of Array.isArray(batch) ? batch : []) {
            if (stopped) return;
            try {
              listener(event);
            } catch (error) {
              logError("media surface listener threw: " + describe(error));
            }
            if (event !== null && typeof event === "object" && (event as any).type === "closed") return;
          }
        }
      })();
      return (): void => {
        stopped = true;
      };
    },
  };
  app.mediaSurface = surface;
})(globalThis);
