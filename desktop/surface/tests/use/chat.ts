async function use_chat(): Promise<void> {
  // A checklist that survives restarts: beginning it again resumes it.
  const op: Operation = await wm.op.begin({ id: "triage-inbox", kind: "triage", items: [{ key: "system" }] });
  const remaining: number = op.remaining;

  // Read the assistant's open mail, claim each event and settle it.
  const page: InboxPage = await wm.inbox.list({ to: "system", limit: 10 });
  for (const event of page.events) {
    const lease: InboxLease | null = await wm.inbox.claim(event.id);
    if (lease === null) continue;
    const settled: InboxEvent = await wm.inbox.done(event.id, "read by " + lease.owner);
    const state: InboxState = settled.state;
    if (state !== "done") return;
  }

  // Ask whoever works on a ticket for news, and follow the message.
  const sent: SendOutcome = await wm.agents.sendMessage({
    text: `Where are you with the parser? ${page.total} mails were waiting, ${remaining} items left.`,
    expectReply: true,
    expect: { ticket: "T-7" },
  });
  const stage: MessageStage = (await wm.agents.status(sent.id)).stage;

  // Background jobs that failed make the operation fail.
  const jobs: JobRecord[] = await wm.jobs.recent();
  const failed: boolean = jobs.some((job: JobRecord) => job.state === "failed" && job.error?.code !== "interrupted");
  const done: Operation = await wm.op.finish({ id: op.id, status: failed || stage === "failed" ? "abandoned" : "completed" });
  const finished: string = done.status;
  if (finished === "running") throw new Error("the operation did not finish");
}
