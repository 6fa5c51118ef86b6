// Tests of main.ts, with no isolate: `app` is a stub that keeps the definition main.ts hands it and
// records what it emits and posts. Run them with
//
//   deno test --allow-read main.test.ts
/// <reference path="./runtime/app.d.ts" />

const stub = {
  definition: {} as AppSpec,
  emitted: [] as [string, string][],
  posts: [] as { payload: unknown; windowId?: string }[],
};

(globalThis as any).app = {
  define(definition: AppSpec) {
    stub.definition = definition;
  },
  emit(name: string, chunk: string) {
    stub.emitted.push([name, chunk]);
  },
  ui: {
    post(payload: unknown, windowId?: string) {
      stub.posts.push({ payload, windowId });
    },
  },
};

const ctx: CommandCtx = { windowId: null, hostId: null, caller: "core" };

/** main.ts run afresh: a new fragment makes a new module, with a history of its own. */
async function fresh(): Promise<AppSpec> {
  stub.definition = {};
  stub.emitted = [];
  stub.posts = [];
  await import(`./main.ts#${crypto.randomUUID()}`);
  return stub.definition;
}

function expectEqual(actual: unknown, expected: unknown, what: string): void {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

Deno.test("greet answers and emits what it said", async () => {
  const definition = await fresh();
  expectEqual(await definition.commands!.greet({ who: "world" }, ctx), { said: "hello, world" }, "answer");
  expectEqual(stub.emitted, [["said", "hello, world"]], "emitted");
});

Deno.test("text sent to the say input is kept per window", async () => {
  const definition = await fresh();
  await definition.onInput!({ name: "say", text: "hi", windowId: "w1" });
  expectEqual(await definition.commands!.history({ windowId: "w1" }, ctx), { lines: ["hi"] }, "w1");
  expectEqual(await definition.commands!.history({ windowId: "w2" }, ctx), { lines: [] }, "w2");
});
