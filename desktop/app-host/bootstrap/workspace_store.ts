// `app.workspaceStore`: the package's state kept with the workspace the instance serves.
((global: any): void => {
  const app = global.app;
  if (!app) return;
  // A coded Error, and the decoding of a framed op error whose code is not empty.
  const { coded, decodeCoded: decode } = global.__wmAppErrors;
  const opOf = (name: string): any => {
    const op = global.__ops?.[name];
    if (typeof op !== "function") throw coded("unsupported_host", "Update Orvex to use workspace state.");
    return op;
  };
  app.workspaceStore = {
    get(): unknown {
      const op = opOf("op_app_workspace_store_get");
      try {
        const text = op();
        return text === "" ? null : JSON.parse(text);
      } catch (error) {
        throw decode(error);
      }
    },
    set(value?: unknown): void {
      const op = opOf("op_app_workspace_store_set");
      try {
        op(JSON.stringify(value ?? null));
      } catch (error) {
        throw decode(error);
      }
    },
  };
})(globalThis);
