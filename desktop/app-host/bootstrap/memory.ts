// `app.memory`: the package's view of the assistant's memory and wiki.
((global: any): void => {
  const app = global.app;
  if (!app) return;
  // A coded Error, and the decoding of a framed op error whose code is not empty.
  const { coded, decodeCoded: decode } = global.__wmAppErrors;
  const call = async (command: unknown, args: unknown = {}): Promise<unknown> => {
    const op = global.__ops?.op_app_memory;
    if (typeof op !== "function") throw coded("unsupported_host", "Update Orvex to read its memory.");
    try {
      const text = await op(command, JSON.stringify(args));
      return text === "" ? null : JSON.parse(text);
    } catch (error) {
      throw decode(error);
    }
  };
  app.memory = {
    call,
    catalogue: () => call("memory.catalogue"),
    dag: (opts: unknown = {}) => call("memory.dag", opts),
    node: (id: unknown) => call("memory.node", { id }),
    notes: (opts: unknown = {}) => call("memory.notes", opts),
    trace: (claim: unknown) => call("memory.trace", { claim }),
    index: (path: unknown = "") => call("wiki.index", { path }),
    read: (page: unknown) => call("wiki.read", { page }),
    search: (query: unknown, opts: unknown = {}) => call("wiki.search", { query, ...(opts as object) }),
    forget: (claim: unknown) => call("memory.forget", { claim }),
    rename: (name: unknown) => call("memory.rename", { name }),
    decide: (note: unknown, approve: unknown) => call("memory.decide", { note, approve }),
  };
})(globalThis);
