// `app.open`: opens an agent of another installed package.
((global: any): void => {
  const app = global.app;
  if (!app) return;
  // A coded Error, and the decoding of a framed op error whose code is not empty.
  const { coded, decodeCoded: decode } = global.__wmAppErrors;
  app.open = async (appId: unknown): Promise<unknown> => {
    if (typeof appId !== "string" || appId === "" || appId.trim() !== appId) {
      throw coded("invalid_args", "Provide an installed package id.");
    }
    const op = global.__ops?.op_app_open;
    if (typeof op !== "function") throw coded("unsupported_host", "Update Orvex to open an agent from this package.");
    try {
      return JSON.parse(await op(appId));
    } catch (error) {
      throw decode(error);
    }
  };
})(globalThis);
