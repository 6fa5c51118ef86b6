async function use_browser(): Promise<void> {
  // The tool set: the tab group first, then reading and acting by refs.
  const group: BrowserTabGroup = await wm.browser.tabsContext({ createIfEmpty: true });
  const tabId: string = group.tabs[0].tabId;
  const loading: boolean | undefined = (await wm.browser.navigate({ url: "https://example.com", tabId })).loading;
  const tree: string = (await wm.browser.readPage({ tabId, filter: "interactive", maxChars: 4000 })).tree;
  const ref: string = (await wm.browser.find({ tabId, query: "search bar" })).matches[0].ref;
  const typed: number | undefined = (
    await wm.browser.computer({ action: "type", tabId, ref, text: "weather", actionSummary: "Types the search" })
  ).typed;
  const shot: BrowserComputerResult = await wm.browser.computer({ action: "screenshot", tabId, scale: 0.5 });
  const image: string | undefined = shot.imageId;

  // The window form: a window id first, targets by ref, role or selector.
  const windowId: string = "p7";
  const first: string = (await wm.browser.snapshot(windowId, { max: 20 })).elements[0].ref;
  const point: BrowserPoint = (await wm.browser.click(windowId, { ref: first }, { timeoutMs: 2000 })).clicked.point;
  const pinned: boolean = (await wm.browser.comment.add(windowId, "#main h1", "Check this heading")).ok;
}
