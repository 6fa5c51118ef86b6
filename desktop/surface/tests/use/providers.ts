async function use_providers(): Promise<void> {
  // Pick a self-hosted provider and a model the way the settings page does.
  const profiles: ProviderProfile[] = await wm.providers.list();
  const custom: ProviderProfile | undefined = profiles.find((p) => p.configurableEndpoint === true);
  const model: string = custom !== undefined && custom.models.length > 0 ? custom.models[0] : "llama3";
  const status: ProviderStatus = await wm.providers.select({ providerId: custom?.id ?? "custom", modelId: model });
  const source: "none" | "saved" | "environment" = status.keySource.kind;
  const next: string | null | undefined = status.action;
  if (!status.ready && next) return;

  // Read the web, then what the chosen SourceBooks say, citing passage numbers.
  const results: SearchResult[] = (await wm.web.search("espresso grind size", { limit: 3, provider: "brave" })).results;
  const url: string = results[0].url;
  const answer: SourcebookAnswer = await wm.sourcebook.lookup("Which grind size suits espresso?");
  const cited: number = answer.citations[0].n;
  const passages = await wm.sourcebook.passages({ query: "grind", limit: 4 });
  const found: number = "hits" in passages ? passages.hits.length : passages.passages.length;
  const slug: string = (await wm.wiki.search("coffee", { limit: 5 })).hits[0].slug;

  // Ask before writing outside the workspace, the way a task would.
  const verdict: PolicyCheck = await wm.policy.check("fs.write", { lane: "task", callArgs: { path: "/tmp/notes.md" } });
  if (verdict.outcome === "wouldAsk") {
    const field: AskField = {
      kind: "choice",
      id: "decision",
      options: [{ value: "yes", label: "Save" }, { value: "no", label: "Skip" }],
    };
    const reply: AskAnswer = await wm.ask.raise({ title: `Save notes on ${url} [${cited}] and [${slug}]?`, fields: [field] });
    const answered: boolean = reply.answered;
    if (!answered || source === "none" || found === 0) return;
  }
}
