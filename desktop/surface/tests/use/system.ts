async function use_system(): Promise<void> {
  // Find out why typing goes nowhere, then look at what froze lately.
  const report: SystemDiagnosis = await wm.system.diagnose({ deep: false, trace: 10 });
  const owner: string | null = report.core.keyboardOwner;
  const failing: string[] = report.checks.filter((c: SystemCheck) => !c.ok).map((c: SystemCheck) => c.check + ": " + c.hint);
  const stalls: SystemStallReport = await wm.system.stalls({ limit: 5 });
  const worst: number = stalls.stalls.reduce((most: number, s: SystemStall) => Math.max(most, s.durationMs), 0);

  // The slowest failed trace, in full.
  const traces: PerfTraceList = await wm.perf.traces({ errorsOnly: true, limit: 3 });
  if (traces.traces.length > 0) {
    const trace: PerfTrace = await wm.perf.trace({ traceId: traces.traces[0].traceId });
    const stages: string[] = trace.spans.map((s: PerfSpan) => `${s.name} ${s.durMs}ms`);
    if (trace.outcome === "ok") throw new Error("an errorsOnly trace ended ok: " + stages.join(", "));
  }

  // Run a build in a terminal and believe it only when the shell confirms it.
  const ran: TerminalExec = await wm.terminal.exec("w-term", "make -j4", { timeoutMs: 60000 });
  const exit: number | null = ran.ran ? ran.exit : null;
  const resized: boolean = (await wm.terminal.resize("w-term", 120, 40)).ok;

  // Drive a window through a lease: read its controls, click one, give it back.
  const lease: SeatLease = await wm.seat.lease("w-browser", { mode: "full", reason: "fill in the form", wait: 30 });
  const read: SeatRead = await wm.seat.read(lease.id, { filter: "interactive" });
  const epoch: number = read.pageEpoch;
  const acted: SeatActResult = await wm.seat.act(lease.id, [{ click: { ref: "e12" } }, { type: "hello\n" }], {
    actionSummary: "Submit the greeting form",
    then: "text",
  });
  const stoppedAt: number | undefined = acted.stopped?.at;
  const renewed: SeatLease = await wm.seat.renew(lease.id);
  await wm.seat.release(renewed.id);

  // A headless page on the side.
  const reached: string | null = (await wm.cdp.goto("https://example.org")).url;
  const links: CdpNode[] = await wm.cdp.queryDom("a[href]");
  const hrefs: string[] = links.map((n: CdpNode) => n.attrs["href"] ?? "");

  const version: string = (await wm.system.version()).build.summary;
  const search: SystemSearchStatus = await wm.system.searchStatus();
  const chosen: string | null = await wm.system.pickPath({ kind: "dir" });
  const summary: string = [owner, failing.length, worst, exit, resized, epoch, stoppedAt, reached, hrefs.length, version, search.ready, chosen].join(" ");
  if (summary.length === 0) throw new Error("nothing to report");
}
