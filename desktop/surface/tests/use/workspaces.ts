async function use_workspaces(): Promise<void> {
  // Find the project, switch to it and see which packages did not come back.
  const names: string[] = (await wm.workspace.list()).map((w) => w.name);
  const match: WorkspaceResolution = await wm.workspace.resolve({ query: "billing" });
  const id: string = match.id ?? (await wm.workspace.current()).id;
  const entered: WorkspaceEntered = await wm.workspace.switch(id);
  const offered: number = entered.packages?.offered.length ?? 0;
  const branch: string | undefined = (await wm.workspace.current()).sources[0].git?.branch;

  // Put the work on its backlog and plan a weekly review.
  const item: WorkItem = await wm.work.add({ title: "Fix the invoice rounding", labels: ["bug"], activate: true });
  const status: WorkStatus = (await wm.work.setStatus({ id: item.id, status: "in-review" })).status;
  const active: string | null = (await wm.work.list({ workspaceId: id })).active;
  const review: Schedule = await wm.schedule.create({
    title: "Weekly review",
    timing: { start: "2025-01-06T09:00:00+01:00", tz: "Europe/Berlin", recur: "FREQ=WEEKLY;BYDAY=MO" },
    autonomy: "propose",
  });
  const next: string = (await wm.schedule.occurrences({ id: review.id, cap: 1 })).occurrences[0].occurrence;

  // Close a window through its chrome, then type into the focused one as page input.
  const close: InputPoint = await wm.input.controlPoint("w3", "close");
  const clicked: boolean = (await wm.input.click("w3", close.x ?? 0, close.y ?? 0, { mode: "light" })).ok;
  const typed: number = (await wm.input.type("hello\n", { mode: "light" })).typed;
}
