async function use_computer(): Promise<void> {
  // Access first: resolve names into entries, then grant them with the flags declared.
  const resolved: ComputerAccessResolution = await wm.computer.resolveAccess({ apps: ["browser"], clipboardRead: true });
  const granted: string[] = (
    await wm.computer.requestAccess({ reason: "Fill in the search form", apps: resolved.apps, clipboardRead: true })
  ).apps;

  // Background mode: pick a window, look at it, act on its numbered elements.
  const windowId: string = (await wm.computer.app.listWindows({ app: granted[0] })).windows[0].windowId;
  const shot: ComputerAppScreenshot = await wm.computer.app.screenshot({ app: "orvex.browser", windowId, scale: 0.5 });
  const frameWidth: number = shot.frame.width;
  const picture: string | undefined = shot.image?.path;
  const typed: string | null | undefined = (
    await wm.computer.app.type({
      app: "orvex.browser",
      windowId,
      elementIndex: 3,
      text: "weather",
      mode: "replace",
      actionSummary: "Types the search",
    })
  ).value;
  const titles: string[] | undefined = (await wm.computer.app.menu({ app: "orvex.browser", list: null })).titles;
  const pressed: unknown = (
    await wm.computer.app.menu({ app: "orvex.browser", path: ["View", "Reload"], actionSummary: "Reloads the page" })
  ).output;
  const batch: ComputerBatchResult = await wm.computer.app.batch({
    app: "orvex.browser",
    windowId,
    actionSummary: "Submits the search",
    actions: [{ action: "click", coordinate: [120, 48] }, { action: "key", combo: "return" }, { action: "screenshot" }],
  });
  const stoppedAt: number | undefined = batch.stoppedAt;
  const firstStep: string = batch.results[0].action;

  // Full-screen mode: coordinates come from the last full screenshot's frame.
  const frameHeight: number = (await wm.computer.screenshot()).frame.height;
}
