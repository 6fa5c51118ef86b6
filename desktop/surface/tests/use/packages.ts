async function use_packages(): Promise<void> {
  // Find where a setting is read, fix it in place and read the result back a page at a time.
  const found: FsSearchResult = await wm.fs.search({ roots: ["~/src/notes"], glob: "*.ts", text: { regex: "silence(Ms)?" } });
  const first: string = found.matches[0].path;
  const patched: number = (await wm.fs.patch(first, "silenceMs: 300", "silenceMs: 800", { all: true })).replaced;
  const page: FsRead = await wm.fs.read(first, { offset: 1, limit: 40 });
  const more: number | undefined = page.truncated ? page.nextOffset : undefined;

  // Plan a package, start it once the person approved the plan, then check its tests and errors.
  const plan: DevPlan = await wm.dev.plan({ description: "a timer that counts down in a window", agent: "none" });
  const started: DevStarted = await wm.dev.start(plan.start);
  const tested: boolean = (await wm.dev.test(started.id)).ok;
  const errors: string[] = (await wm.dev.errors(started.id, { clear: true })).map((e) => e.phase + ": " + e.message);

  // See what is installed and what a registry offers that is newer.
  const running: string[] = (await wm.app.list()).filter((a) => a.running).map((a) => a.id);
  const outdated: StoreOffer[] = (await wm.store.browse()).sources.flatMap((s) => s.apps).filter((a) => a.status === "outdated");

  // Make sure a call can start before asking for one.
  const ready: boolean = (await wm.voice.status()).ready;
  const asked: string = ready ? (await wm.voice.start()).asked ?? "" : "";
}
