async function use_windows(): Promise<void> {
  // Open a page beside the windows already there, and put it where the person can see it.
  const windows: WindowInfo[] = await wm.window.list({ workspaceId: "ws-1" });
  const taken: WindowRect[] = windows.filter((w: WindowInfo) => w.visible === true).map((w: WindowInfo) => w.rect);
  const right: number = taken.reduce((edge: number, r: WindowRect) => Math.max(edge, r.x + r.width), 0);
  const opened: WindowRef = await wm.window.open({ kind: "browser", url: "https://example.com/report" });
  const id: string = opened.id;
  const placed: true = (await wm.window.setRect(id, right + 16, 40, 760, 520)).ok;

  // Look at it only once it has loaded, and find the tab it shows.
  const shot: WindowCapture = await wm.window.capture(id);
  const loaded: boolean = shot.page !== null && shot.page.state === "loaded";
  const tabs: TabInfo[] = await wm.tabs.list({ hostId: id });
  const shown: string | undefined = tabs.find((t: TabInfo) => t.active)?.id;

  // What the person noted on the page, and where.
  const notes: AnnotationList = await wm.annotations.list({ windowId: id });
  const open: Annotation[] = notes.annotations.filter((a: Annotation) => a.status === "open");
  const where: string[] = open.map((a: Annotation) => (a.anchor.kind === "element" ? a.anchor.selector : a.anchor.kind));
  const texts: string[] = open.map((a: Annotation) => a.text + (a.unanchored === true ? " (unanchored)" : ""));

  // Disk space before a build: clean what is safe, never a shared cache.
  const plan: StoragePlan = await wm.storage.plan();
  const safe: string[] = plan.items.filter((c: StorageConsumer) => c.scope !== "shared" && c.blocked === null).map((c: StorageConsumer) => c.id);
  if (safe.length > 0) {
    const cleaned: StorageCleanup = await wm.storage.clean({ ids: safe });
    const freed: number = cleaned.reclaimedBytes;
    const after: number | null = cleaned.freeBytesAfter;
  }
}
