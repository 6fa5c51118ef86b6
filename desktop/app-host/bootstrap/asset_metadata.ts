// `app.assets.metadata`: what the host knows of a stored asset.
((global: any): void => {
  const app = global.app;
  if (!app || !app.assets) return;
  // A coded Error, and the decoding of a framed op error whose code is not empty.
  const { coded, decodeCoded: decode } = global.__wmAppErrors;
  app.assets.metadata = (id: unknown): unknown => {
    if (typeof id !== "string") throw coded("invalid_args", "Provide an asset id.");
    const op = global.__ops?.op_app_asset_metadata;
    if (typeof op !== "function") throw coded("unsupported_host", "Update Orvex to inspect asset metadata.");
    try {
      return JSON.parse(op(id));
    } catch (error) {
      throw decode(error);
    }
  };
})(globalThis);
