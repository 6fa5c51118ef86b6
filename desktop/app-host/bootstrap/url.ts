// `app.url.parse`: URLs parsed by the host's WHATWG parser.
((global: any): void => {
  const app = global.app;
  if (!app) return;
  // A coded Error, and the decoding of a framed op error whose code is not empty.
  const { coded, decodeCoded: decode } = global.__wmAppErrors;
  app.url = {
    parse(value: unknown): unknown {
      if (typeof value !== "string") throw coded("invalid_args", "Provide a URL string.");
      const op = global.__ops?.op_app_url_parse;
      if (typeof op !== "function") throw coded("unsupported_host", "Update Orvex to use URL parsing.");
      try {
        return JSON.parse(op(value));
      } catch (error) {
        throw decode(error);
      }
    },
  };
})(globalThis);
