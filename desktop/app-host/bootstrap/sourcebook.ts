// `app.sourcebook`: the package's view of the SourceBooks, their sources and wikis.
((global: any): void => {
  const app = global.app;
  if (!app) return;
  // A coded Error, and the decoding of a framed op error whose code is not empty.
  const { coded, decodeCoded: decode } = global.__wmAppErrors;
  const call = async (command: unknown, args: unknown = {}): Promise<unknown> => {
    const op = global.__ops?.op_app_sourcebook;
    if (typeof op !== "function") throw coded("unsupported_host", "Update Orvex to read its SourceBooks.");
    try {
      const text = await op(command, JSON.stringify(args));
      return text === "" ? null : JSON.parse(text);
    } catch (error) {
      throw decode(error);
    }
  };
  const to = (method: string, args: unknown) => call("sourcebook." + method, args);
  app.sourcebook = {
    call,
    books: () => to("books", {}),
    passages: (opts: unknown = {}) => to("passages", opts),
    create: (name: unknown) => to("create", { name }),
    sources: (book: unknown) => to("sources", { book }),
    add: (book: unknown, fields: unknown = {}) => to("add", { ...(fields as object), book }),
    retry: (book: unknown, source: unknown) => to("retry", { book, source }),
    status: (book?: unknown) => to("status", book === undefined ? {} : { book }),
    wiki: (book: unknown) => to("wiki", { book }),
    page: (book: unknown, page: unknown) => to("page", { book, page }),
    search: (query: unknown, opts: unknown = {}) => to("search", { ...(opts as object), query }),
    dag: (book: unknown, opts: unknown = {}) => to("dag", { ...(opts as object), book }),
    use: (books: unknown) => to("use", { books }),
    lookup: (question: unknown) => to("lookup", { question }),
    openPage: (title: unknown, sourcebook?: unknown) => to("openPage", sourcebook === undefined ? { title } : { title, sourcebook }),
    openArea: (title: unknown) => to("openArea", { title }),
    searchWiki: (query: unknown) => to("searchWiki", { query }),
    readPassages: (passages: unknown) => to("readPassages", { passages }),
    searchSources: (query: unknown) => to("searchSources", { query }),
    readAround: (passage: unknown) => to("readAround", { passage }),
    removeBook: (book: unknown) => to("removeBook", { book }),
    removeSource: (book: unknown, source: unknown) => to("removeSource", { book, source }),
  };
})(globalThis);
