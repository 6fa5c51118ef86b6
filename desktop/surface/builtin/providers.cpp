// Model providers, long-term memory and its wiki, SourceBooks, questions to the person, the audit
// log, policy and permissions, MCP servers, the web, and command-line tools.
#include <array>

#include "desktop/surface/builtin/spec.h"
#include "desktop/wm-types/args.h"

namespace orvex_surface::areas {
namespace {

namespace args = orvex_wm_types::args;

constexpr std::string_view kTypes = R"ts(
/** Where a provider's API key comes from: the saved credentials, an environment variable (named in `detail`), or nowhere. */
interface ProviderKeySource {
  kind: "none" | "saved" | "environment";
  /** The environment variable, for the kind "environment". */
  detail?: string;
}

/** A ready-made endpoint for the "custom" provider, such as a local Ollama or LM Studio. */
interface ProviderPreset {
  id: string;
  name: string;
  baseUrl: string;
  /** A shell command that lists the models the endpoint serves, e.g. "ollama list". */
  listModelsCommand: string;
}

/** A model provider the workbench offers. Ids: "demo", "anthropic-cli", "openai-codex", "grok-cli", "anthropic", "openai", "xai", "quillmark", "custom". */
interface ProviderProfile {
  /** The id providers.select takes. */
  id: string;
  displayName: string;
  /** How it is reached: "API key", "subscription", "endpoint", or "deterministic" for demo. */
  api: string;
  /** Model ids it offers; the first is its default when it has one. */
  models: string[];
  /** The base URL of a provider whose endpoint the person sets; otherwise the provider's address, or "". */
  endpoint?: string;
  /** One line of help shown with the provider. */
  hint?: string;
  /** The environment variable that may hold its API key; "" when none. */
  keyEnv?: string;
  /** An API key is required. */
  needsKey?: boolean;
  /** The person sets the endpoint (base URL). */
  configurableEndpoint?: boolean;
  /** Any model id may be chosen; `models` is only a suggestion. */
  customModels?: boolean;
  presets?: ProviderPreset[];
}

/** The readiness of the assistant's provider (or of one provider's settings row), answered after every provider change. */
interface ProviderStatus {
  providerId: string;
  displayName: string;
  endpoint: string;
  api: string;
  /** The model chosen for the provider, or null. */
  modelId?: string | null;
  models: string[];
  configurableEndpoint: boolean;
  customModels: boolean;
  presets: ProviderPreset[];
  /** Demo mode: replies are canned and nothing is sent anywhere. */
  demo: boolean;
  /** A model request could be made now. */
  ready: boolean;
  /** The sentence shown to the person, e.g. "Ready: gpt-5.6 on OpenAI API." or "No API key for OpenAI API.". */
  message: string;
  keySource: ProviderKeySource;
  /** What the person should do next, or null. */
  action?: string | null;
  /** Which subscription sign-in the provider uses; absent when none. */
  subscription?: "codex" | "grok";
}

/** The outcome of a provider connection test. */
interface ProviderTest {
  /** The model answered. */
  ok: boolean;
  /** "Connected: <model> answered.", or why not, as a sentence for the person. */
  message: string;
}

/** The answer of providers.cancelTest. */
interface ProviderTestCancel {
  /** A test was waiting and has been stopped. */
  cancelled: boolean;
}

/** The models a self-hosted endpoint serves. */
interface ProviderModels {
  /** At least one model was found. */
  ok: boolean;
  endpoint: string;
  /** Model ids, sorted; empty when the endpoint could not be read. */
  models: string[];
  /** A sentence for the person, e.g. "3 models at http://localhost:11434/v1.". */
  message: string;
}

/** A subscription sign-in that was started: the person finishes it in the browser. */
interface ProviderSignIn {
  /** The sign-in page. */
  url: string;
  provider: "codex" | "grok";
}

/** Where a browser sign-in stands. */
interface ProviderSignInPoll {
  state: "idle" | "waiting" | "signedIn" | "failed";
  /** Why it failed, for the state "failed". */
  message?: string;
}

/** The account behind a subscription sign-in. */
interface ProviderAccount {
  /** Usable credentials are present. */
  signedIn: boolean;
  /** "api key", "ChatGPT subscription", or null. */
  mode?: string | null;
  email?: string | null;
  /** The URL of a sign-in in progress. */
  pendingUrl?: string | null;
  /** Why the person must sign in again, or null. */
  needsReauth?: string | null;
}

/** The answer of providers.signInStatus. */
interface ProviderSignInStatus {
  poll: ProviderSignInPoll;
  account: ProviderAccount;
  /** The selected provider's sign-in, or null when it has none. */
  provider: "codex" | "grok" | null;
}

/** The answer of providers.signOut. */
interface ProviderSignOut {
  /** Stored sign-in tokens were forgotten. */
  signedOut: boolean;
}

/** One step of the memory wiki's navigator. */
interface MemoryPageStep {
  /** The step that ran: "related" or "follow_link". */
  tool: string;
  ok: true;
  /** What the step read. */
  text: string;
  /** The page it loaded, when it loaded one. */
  slug?: string;
  /** How to cite that page: "[slug]". */
  cite?: string;
}

/** Earlier turns of the live conversation, as text. */
interface MemoryTurns {
  /** "get_turns" or "search_turns". */
  tool: string;
  ok: true;
  text: string;
}

/** What a remembered fact rests on. */
interface MemoryTrace {
  reflections: unknown[];
  observations: unknown[];
  /** The conversation messages behind it. */
  messages: { speaker: string; text: string }[];
}

/** A note about a stream viewer, shown to later turns that answer that viewer. */
interface MemoryViewerNote {
  id: string;
  /** The viewer's handle, without a leading "@". */
  handle: string;
  text: string;
  status: "awaiting_host" | "approved";
  source?: string;
  created_turn: number;
}

/** The answer of memory.suggest. */
interface MemorySuggestion {
  note: MemoryViewerNote;
  /** The note waits for the person to approve it. */
  awaitingHost: boolean;
}

/** A sub-folder of a memory wiki folder. */
interface WikiFolderEntry {
  path: string;
  summary: string;
  /** Pages below the folder. */
  pages: number;
}

/** A page as a memory wiki folder lists it. */
interface WikiIndexEntry {
  slug: string;
  title: string;
  summary: string;
  /** Active claims on the page. */
  claims: number;
  /** "me", "person", "org", "project", "place" or "topic". */
  kind?: string;
  aliases?: string[];
  disambiguation?: string;
  sensitive?: boolean;
  /** The page this one is a part of. */
  part_of?: string;
  /** How many part pages it has. */
  parts?: number;
}

/** A folder of the memory wiki. */
interface WikiFolder {
  /** The folder's slug; "" is the root. */
  path: string;
  summary: string;
  folders: WikiFolderEntry[];
  pages: WikiIndexEntry[];
}

/** A statement on a memory wiki page. */
interface WikiClaim {
  /** The claim id, which memory.trace takes. */
  id: string;
  text: string;
  status: string;
  section: string | null;
}

/** A memory wiki page. */
interface WikiPage {
  slug: string;
  title: string;
  summary: string;
  markdown: string;
  kind: string | null;
  updated_turn: number;
  claims: WikiClaim[];
}

/** A memory wiki page that matches a search. */
interface WikiHit {
  slug: string;
  title: string;
  summary: string;
  score: number;
  /** The query terms it matched. */
  matched: string[];
}

/** The answer of wiki.search. */
interface WikiSearch {
  /** The query as sent. */
  query: string;
  hits: WikiHit[];
}

/** A SourceBook: a library book of read sources (web pages, YouTube videos, PDFs) with a cited wiki. */
interface SourcebookRow {
  /** The id every sourcebook command takes. */
  id: string;
  name: string;
  /** How many sources it holds. */
  sources: number;
  /** How many of them are read. */
  ready: number;
  /** A label such as "2 of 5 sources ready". */
  summary: string;
  /** This chat reads it. */
  chosen: boolean;
}

/** One source of a SourceBook. */
interface SourcebookSource {
  id: string;
  kind: "web" | "youtube" | "pdf";
  title: string;
  /** Where it comes from: the normalised address, or the uploaded file. */
  origin: string;
  status: "queued" | "fetching" | "indexing" | "ready" | "failed";
  error: string | null;
  /** Passages read from it. */
  chunks: number;
  wikiStatus: "pending" | "queued" | "building" | "ready" | "failed";
  wikiError: string | null;
  wikiProgress: string;
  /** RFC 3339 time it was added. */
  createdAt: string;
  /** A label such as "Reading…" or "12 passages". */
  label: string;
  /** Reading or the wiki work failed: sourcebook.retry may help. */
  canRetry: boolean;
  /** What the reading says of itself, such as "only 12% of the page's text was read". */
  warning: string | null;
}

/** The sentence-embedding model SourceBooks download on first use. */
interface SourcebookModel {
  model: string;
  state: "ready" | "downloading" | "notDownloaded";
  /** Bytes downloaded so far. */
  bytes: number;
  /** Bytes when complete. */
  expected: number;
  /** 0 to 1. */
  progress: number;
  /** The model folder. */
  dir: string;
}

/** The answer of sourcebook.books. */
interface SourcebookBooks {
  books: SourcebookRow[];
  /** Ids of the books this chat reads. */
  chosen: string[];
  /** The most books one chat may choose. */
  max: number;
}

/** The answer of sourcebook.create. */
interface SourcebookCreated {
  book: SourcebookRow;
}

/** The answer of sourcebook.removeBook. */
interface SourcebookBookRemoved {
  removed: string;
  /** The books the chat still reads. */
  chosen: string[];
}

/** The answer of sourcebook.removeSource. */
interface SourcebookSourceRemoved {
  removed: string;
}

/** A SourceBook with its sources. */
interface SourcebookSources {
  book: SourcebookRow;
  sources: SourcebookSource[];
  /** No source has work still to do. */
  settled: boolean;
}

/** The answer of sourcebook.status. */
interface SourcebookStatus {
  model: SourcebookModel;
  books: SourcebookSources[];
}

/** The answer of sourcebook.add. */
interface SourcebookAdded {
  added: SourcebookSource[];
  /** One sentence per input that was not taken. */
  rejected: string[];
  model: SourcebookModel;
}

/** The answer of sourcebook.retry. */
interface SourcebookRetried {
  source: SourcebookSource;
}

/** A wiki or passage hit in a SourceBook; its other fields are as the book store writes them. */
interface SourcebookHit {
  /** The book it was found in. */
  book: string;
  score?: number;
  [field: string]: unknown;
}

/** Hits of a search, best score first, over one book or the chosen books. */
interface SourcebookHits {
  /** The query as sent. */
  query: string;
  hits: SourcebookHit[];
}

/** Every passage of one source. */
interface SourcebookSourcePassages {
  book: string;
  source: string;
  passages: unknown[];
}

/** A node of a SourceBook's graph; a field is null when the node lacks it. */
interface SourcebookDagNode {
  id: string | null;
  short: string | null;
  kind: string | null;
  label: string | null;
  derivedFrom: unknown;
  bytes: number | null;
}

/** A page of a SourceBook's graph. */
interface SourcebookDagPage {
  total: number;
  after: number;
  nodes: SourcebookDagNode[];
  /** The `after` of the next page, or null at the end. */
  next: number | null;
  sources: unknown;
  conversations: unknown;
}

/** The answer of sourcebook.use. */
interface SourcebookUse {
  chosen: string[];
}

/** Where a numbered SourceBook passage comes from. */
interface SourcebookCitation {
  /** The number to cite, as [n]. */
  n: number;
  chunk_id: string;
  source_id: string;
  source_title: string;
  kind: "web" | "youtube" | "pdf";
  locator: Record<string, unknown>;
  /** The place, e.g. a page or a time range. */
  label: string;
  excerpt: string;
  /** A link that opens the place in the source. */
  url: string;
  origin: string;
  seq: number;
  book_id?: string;
  book_name?: string;
}

/** The answer of a SourceBook reading tool. */
interface SourcebookAnswer {
  /** The tool that ran, e.g. "sourcebook_lookup". */
  tool: string;
  ok: true;
  /** What it found, with passage numbers to cite as [n]. */
  text: string;
  /** One line saying what the tool did. */
  step: string;
  /** Every passage numbered so far in this caller's SourceBook session. */
  citations: SourcebookCitation[];
  /** Ids of the chosen books. */
  books: string[];
}

/** One field of a question card (the `fields` of ask.raise). */
interface AskField {
  kind: "choice" | "multi" | "text" | "note";
  /** The field's key in the answer. */
  id: string;
  /** Required for every kind but "choice". */
  label?: string;
  /** For "choice" and "multi": a non-empty list. */
  options?: { value: string; label: string }[];
}

/** The answer of ask.raise. */
interface AskAnswer {
  answered: boolean;
  /** The person's answer, as the card sent it. */
  answer?: unknown;
  /** Why no answer came, when `answered` is false. */
  reason?: string;
}

/** One action recorded in the audit log. */
interface AuditRecord {
  /** RFC 3339 time of recording. */
  at: string;
  kind: string;
  action: string;
  recorder?: string;
  recipient?: string;
  subject?: string;
  source?: string;
  approver?: string;
  outcome?: string;
  externalId?: string;
  /** "sha256:" and the digest of a body that was sent. */
  bodyHash?: string;
  note?: string;
  origin?: unknown;
  trust?: string;
  tier?: string;
  durationMs?: number;
}

/** The answer of audit.list. */
interface AuditList {
  /** Newest first. */
  records: AuditRecord[];
}

/** How long a grant lasts. */
type PermissionScope = "once" | "session" | "workspace" | "persistent";

/** Where a request came from, as a card shows it. */
interface PermissionOrigin {
  badge: string;
  kind: string;
  trusted: boolean;
  lineage: string;
}

/** A permission request waiting for the person. */
interface PendingPermission {
  id: string;
  /** The job it parked, or null. */
  jobId: string | null;
  capability: string;
  subject: string;
  requester: string;
  title: string;
  reason: string;
  /** What a grant does not cover, or null. */
  excludes: string | null;
  windowId: string | null;
  workspaceId: string | null;
  /** The scopes it offers, narrowest first. */
  scopes: PermissionScope[];
  maxScope: PermissionScope | null;
  /** Milliseconds since the Unix epoch when it was raised. */
  raisedAt: number;
  ageMs: number;
  /** Whoever raised it still waits for the answer. */
  resumable: boolean;
}

/** The answer of permissions.approve. */
interface PermissionApproved {
  resolved: true;
  id: string;
  jobId: string | null;
  scope: PermissionScope;
  /** The parked job was resumed. */
  resumed: boolean;
  note: string;
}

/** The answer of permissions.deny. */
interface PermissionDenied {
  resolved: true;
  id: string;
  jobId: string | null;
  granted: false;
  reason: string | null;
  note: string;
}

/** The answer of permissions.focus. */
interface PermissionFocus {
  focused: boolean;
  id?: string | null;
  /** "nothing is waiting" when there was nothing to focus. */
  note?: string;
}

/** One answer to a permission request, as the decision log keeps it. */
interface PermissionDecisionRecord {
  id: string;
  jobId?: string;
  capability: string;
  subject: string;
  requester: string;
  decision: "granted" | "denied" | "expired";
  /** The granted scope; absent unless granted. */
  scope?: PermissionScope;
  via: "card" | "voice" | "console" | "timeout" | "auto" | "access";
  workspaceId?: string;
  note?: string;
  origin?: PermissionOrigin;
  /** Milliseconds since the Unix epoch. */
  at: number;
}

/** Who runs a command: the person's console, the assistant's chat, a task, a package, a coding agent. */
type PolicyLane = "none" | "console" | "chat" | "task" | "app" | "agent";

/** A capability an agent may ask the person for. */
interface PolicyCapability {
  /** The command it is asked for. */
  command: string;
  capability: string;
  /** The card's title and body. */
  title: string;
  body: string;
  excludes: string | null;
  risk: "ordinary" | "elevated" | "sensitive";
  /** The widest scope it may be granted for. */
  maxScope: PermissionScope;
  scopes: PermissionScope[];
  requiresReason: boolean;
  /** Answered only on the card, never by voice. */
  cardOnly: boolean;
  /** The lanes that may ask for it. */
  askableBy: PolicyLane[];
}

/** What one lane may do. */
interface PolicyEffective {
  lane: PolicyLane;
  name: string;
  summary: string;
  /** Windows, files, network, shell, clipboard, projects and apps: allowed, can ask the person, or no. */
  capabilities: { label: string; command: string; state: "allowed" | "canAsk" | "no" }[];
  workspaceRoot: string;
  /** The person's enabled stored grants. */
  grants: { capability: string; subject: string; scope: PermissionScope; kind: string }[];
  /** The active workspace, or null. */
  workspace: string | null;
}

/** The verdict on one prospective call. */
interface PolicyCheck {
  lane: PolicyLane;
  command: string;
  outcome: "allowed" | "refused" | "wouldAsk" | "useAppCommand";
  /** Why, as a sentence. */
  explain: string;
  /** What refused it, when it is not allowed. */
  tier?: "command" | "path" | "host";
  verdict?: "impossible" | "needsApproval" | "useAppCommand";
  /** The package claim a read-only call was allowed under. */
  claim?: string;
}

/** An MCP server this caller may use. */
interface McpServerInfo {
  /** The id mcp.call takes. */
  id: string;
  name: string;
  status: "unknown" | "connected" | "authNeeded" | "error" | "disabled";
  error: string | null;
  tools: { name: string; description: string }[];
}

/** The answer of mcp.list. */
interface McpServerList {
  servers: McpServerInfo[];
}

/** The result of an MCP tool call. */
interface McpCallResult {
  /** The tool's content items. */
  content: unknown[];
  structuredContent: unknown;
  /** The tool reported a failure. */
  isError: boolean;
  /** The text items of `content`, joined with line breaks. */
  text: string;
}

/** A fetched URL. */
interface WebFetchResult {
  /** The HTTP status; a 404 page is an answer too. */
  status: number;
  contentType: string;
  /** The body: an HTML page's readable text unless `raw`. */
  text: string;
  /** The text was cut at `maxBytes`. */
  truncated: boolean;
}

/** One web search result. */
interface SearchResult {
  title: string;
  url: string;
  snippet: string;
}

/** The answer of web.search. */
interface WebSearchAnswer {
  provider: "duckduckgo" | "brave" | "searxng" | "tavily";
  results: SearchResult[];
}

/** The tool registry in use. */
interface ToolsRegistryInfo {
  /** Where it came from. */
  origin: string;
  url: string | null;
  serial: number;
  generated: string;
  expires: string;
  /** Installs wait for a fresh registry. */
  expired: boolean;
  /** Why a fresher registry could not be had, or null. */
  note: string | null;
}

/** A command-line tool the system knows: a system built-in or a tool of the signed registry. */
interface ToolsEntry {
  id: string;
  name: string;
  kind: "builtin" | "registry";
  summary: string;
  programs: string[];
  /** Installed versions. */
  installed: string[];
  /** A built-in's path. */
  path?: string;
  tier?: number;
  versions?: string[];
  /** The best registry version, or null. */
  latest?: string | null;
  licence?: string | null;
  /** The download size in bytes for this machine, or null. */
  size?: number | null;
}

/** The answer of tools.list. */
interface ToolsList {
  registry: ToolsRegistryInfo;
  tools: ToolsEntry[];
}

/** A package that declares a tool, with the version range it needs. */
interface ToolsDependent {
  package: string;
  range: string;
}

/** A version of a tool in the registry. */
interface ToolsVersion {
  version: string;
  licence: string;
  /** Where the licence's full text is. */
  licenceText: string;
  source: string;
  builder: string;
  /** Why the version was revoked, or null. */
  revoked: string | null;
  download: { url: string; size: number; sha256: string } | null;
}

/** An installed version of a tool. */
interface ToolsInstalled {
  version: string;
  arch: string;
  path: string;
  /** Program name to absolute path. */
  programs: Record<string, string>;
  licence: string;
  source: string;
  installedAt: string;
  revoked: string | null;
  notice: string | null;
  installedFor: string[];
  /** No package needs it any more. */
  orphaned: boolean;
}

/** One command-line tool in depth. */
interface ToolsStatus {
  id: string;
  kind: "builtin" | "registry";
  summary?: string | null;
  dependents: ToolsDependent[];
  /** A built-in's path, and whether it exists. */
  path?: string;
  present?: boolean;
  name?: string | null;
  tier?: number | null;
  homepage?: string | null;
  programs?: string[] | null;
  versions?: ToolsVersion[];
  installed?: ToolsInstalled[];
  registry?: ToolsRegistryInfo;
}

/** Where a tool's program runs from. */
interface ToolsWhich {
  id: string;
  kind: "builtin" | "registry";
  /** The installed version picked. */
  version?: string;
  program: string;
  /** The program's absolute path. */
  path: string;
}

/** An installed tool version. */
interface ToolsInstallResult {
  id: string;
  version: string;
  path: string;
  programs: Record<string, string>;
  /** Nothing was downloaded: that version was installed already. */
  alreadyInstalled: boolean;
}

/** The answer of tools.remove. */
interface ToolsRemoveResult {
  id: string;
  /** The versions removed, one per deleted install folder. */
  removed: string[];
  /** Packages whose needs `force` overrode. */
  dependents: ToolsDependent[];
}

/** An installed version that no package needs. */
interface ToolsOrphan {
  id: string;
  version: string;
  arch: string;
  installedFor: string[];
}

/** The answer of tools.update, one row per tool looked at. */
interface ToolsUpdateResult {
  updated: { id: string; from: string; to: string }[];
  /** Nothing newer in the registry. */
  current: { id: string; version: string }[];
  declined: { id: string; code: string; version: string }[];
  failed: { id: string; code: string; error: string }[];
  orphaned: ToolsOrphan[];
}
)ts";

constexpr auto kSpecs = std::to_array<Spec>({
    // providers
    {.wire = "providers.cancelTest",
     .reply = "Promise<ProviderTestCancel>",
     .summary = "Stop a providers.test that is still waiting for the model; `cancelled` is false when no test was running."},
    {.wire = "providers.clearKey",
     .params = "providerId?: string",
     .reply = "Promise<ProviderStatus>",
     .summary = "Forget the saved API key of a provider (the assistant's when `providerId` is omitted) and answer its "
                "fresh status; a key in its environment variable applies again."},
    {.wire = "providers.discoverModels",
     .reply = "Promise<ProviderModels>",
     .summary = "Ask the selected self-hosted endpoint (the \"custom\" provider) which models it serves; invalid_args "
                "for a provider with a fixed model list."},
    {.shape = Shape::field,
     .field = "providers",
     .wire = "providers.list",
     .reply = "Promise<ProviderProfile[]>",
     .summary = "Every model provider the workbench offers, in catalogue order, with its models, how it is reached and "
                "whether it needs a key."},
    {.wire = "providers.saveKey",
     .params = "key: string, providerId?: string",
     .reply = "Promise<ProviderStatus>",
     .summary = "Save an API key for a provider (the assistant's when `providerId` is omitted) and answer its fresh "
                "status; the key is never shown again; invalid_args for an empty key or a provider without keys."},
    {.wire = "providers.select",
     .params = "...opts",
     .reply = "Promise<ProviderStatus>",
     .summary = "Select the assistant's provider and optionally its model, self-hosted base URL (blank clears it) or "
                "demo mode, and answer the new status; invalid_args for an unknown provider id.",
     .record = rec<args::providers::ProviderSelectArgs>},
    {.wire = "providers.signIn",
     .reply = "Promise<ProviderSignIn>",
     .summary = "Start the subscription sign-in (ChatGPT or Grok) of the selected provider and answer the sign-in page; "
                "poll providers.signInStatus until it is signedIn or failed."},
    {.wire = "providers.signInStatus",
     .reply = "Promise<ProviderSignInStatus>",
     .summary = "Poll the subscription sign-in started by providers.signIn: its state, the account, and which sign-in "
                "applies (null for a provider without one)."},
    {.wire = "providers.signOut",
     .reply = "Promise<ProviderSignOut>",
     .summary = "Forget the selected provider's subscription sign-in on this machine; `signedOut` is false when there "
                "was none."},
    {.wire = "providers.status",
     .reply = "Promise<ProviderStatus>",
     .summary = "The assistant's provider and model: whether a request can be made now, the sentence the person sees "
                "and what to do next."},
    {.wire = "providers.test",
     .params = "providerId?: string",
     .reply = "Promise<ProviderTest>",
     .summary = "Send one tiny request to the assistant's model (or check another provider's key) and say whether it "
                "answered; waits up to 90 s, 300 s for a self-hosted endpoint."},

    // memory
    {.wire = "memory.followLink",
     .params = "slug: string, opts?: { from?: string[] }",
     .reply = "Promise<MemoryPageStep>",
     .summary = "Follow a link of the memory wiki to page `slug`, `from` naming the pages already read; answers its "
                "text and how to cite it; not_found when memory has nothing for it."},
    {.wire = "memory.getTurns",
     .params = "from: number, to: number, detail?: \"summary\" | \"full\"",
     .reply = "Promise<MemoryTurns>",
     .summary = "Read turns `from` to `to` (1 is the first, inclusive) of the live conversation: one line each with "
                "\"summary\" (the default, up to 100 turns), the exact messages with \"full\" (up to 8)."},
    {.wire = "memory.related",
     .params = "slug: string",
     .reply = "Promise<MemoryPageStep>",
     .summary = "The memory wiki pages related to page `slug`, as text; not_found when memory has nothing for it."},
    {.wire = "memory.searchTurns",
     .params = "query: string",
     .reply = "Promise<MemoryTurns>",
     .summary = "Keyword search over the earlier turns of the live conversation only: matching turn numbers with "
                "one-line summaries, to read with getTurns."},
    {.wire = "memory.suggest",
     .params = "...opts",
     .reply = "Promise<MemorySuggestion>",
     .summary = "Note something (at most 500 characters) about stream viewer `viewer`: the person's note is approved at "
                "once, a live-chat turn's waits for the host.",
     .record = rec<args::memory::SuggestArgs>},
    {.wire = "memory.trace",
     .params = "claim",
     .reply = "Promise<MemoryTrace>",
     .summary = "What a remembered fact (a claim id from a wiki page) rests on: the reflections, observations and "
                "messages behind it; not_found for an unknown fact.",
     .record = rec<args::memory::ClaimArgs>},

    // wiki
    {.wire = "wiki.index",
     .params = "path",
     .reply = "Promise<WikiFolder>",
     .summary = "List a folder of the memory wiki (the root when `path` is omitted): its summary, sub-folders and "
                "pages; not_found for an unknown folder.",
     .record = rec<args::wiki::PathArgs>},
    {.wire = "wiki.read",
     .params = "page",
     .reply = "Promise<WikiPage>",
     .summary = "Read a memory wiki page by its slug (\"people/ann\", \"people/ann.md\"): its Markdown and claims; "
                "not_found when there is none.",
     .record = rec<args::wiki::PageArgs>},
    {.wire = "wiki.search",
     .params = "query, ...opts",
     .reply = "Promise<WikiSearch>",
     .summary = "Search the memory wiki's pages by keywords, best first; `limit` 1 to 25, default 6.",
     .record = rec<args::wiki::SearchArgs>},

    // sourcebook
    {.wire = "sourcebook.add",
     .params = "book, ...add",
     .reply = "Promise<SourcebookAdded>",
     .summary = "Add sources to a SourceBook: web links (pages, YouTube videos, PDFs), absolute paths of local PDFs "
                "(up to 200 MB) or Base64 files; refused inputs are listed in `rejected`; reading goes on in the "
                "background.",
     .record = rec<args::sourcebook::AddArgs>},
    {.wire = "sourcebook.books",
     .reply = "Promise<SourcebookBooks>",
     .summary = "List the SourceBooks with their source counts, which ones this chat reads, and the most it may choose "
                "(16)."},
    {.wire = "sourcebook.create",
     .params = "name",
     .reply = "Promise<SourcebookCreated>",
     .summary = "Create an empty SourceBook named `name` (1 to 80 characters); its id is made from the name.",
     .record = rec<args::sourcebook::NameArgs>},
    {.wire = "sourcebook.dag",
     .params = "book, ...opts",
     .reply = "Promise<SourcebookDagPage>",
     .summary = "A page of a SourceBook's graph of sources and what was derived from them: `limit` nodes (default 100, "
                "at most 500) from index `after`.",
     .record = rec<args::sourcebook::DagArgs>},
    {.wire = "sourcebook.lookup",
     .params = "question: string",
     .reply = "Promise<SourcebookAnswer>",
     .summary = "Look a question up in the SourceBooks this chat reads (call it first): the wiki map, best pages and "
                "numbered passages to cite as [n]; bad_args when none is chosen."},
    {.wire = "sourcebook.openArea",
     .params = "title: string",
     .reply = "Promise<SourcebookAnswer>",
     .summary = "List what an area or domain of the chosen SourceBooks' wiki map holds, e.g. \"Marketing > Email\": "
                "its pages or areas with summaries."},
    {.wire = "sourcebook.openPage",
     .params = "title: string, sourcebook?: string",
     .reply = "Promise<SourcebookAnswer>",
     .summary = "Open a wiki page of the chosen SourceBooks by its title on the map, with all its claims and passage "
                "numbers; `sourcebook` names the book when several are chosen."},
    {.wire = "sourcebook.page",
     .params = "book, page",
     .reply = "Promise<unknown>",
     .summary = "One wiki page of a SourceBook as the book store gives it; not_found when there is none.",
     .record = rec<args::sourcebook::PageArgs>},
    {.wire = "sourcebook.passages",
     .params = "...opts",
     .reply = "Promise<SourcebookHits | SourcebookSourcePassages>",
     .summary = "Search the raw passages of `book` (else the chosen books) for `query`, best first (`limit` 1 to 25, "
                "default 8); or, with `source` and its `book`, every passage of that source.",
     .record = rec<args::sourcebook::PassageArgs>},
    {.wire = "sourcebook.readAround",
     .params = "passage: number",
     .reply = "Promise<SourcebookAnswer>",
     .summary = "Read the passages just before and after passage number `passage` of the chosen SourceBooks."},
    {.wire = "sourcebook.readPassages",
     .params = "passages: number[]",
     .reply = "Promise<SourcebookAnswer>",
     .summary = "Read the exact text of up to 4 passages, by the numbers earlier SourceBook answers gave."},
    {.wire = "sourcebook.removeBook",
     .params = "book",
     .reply = "Promise<SourcebookBookRemoved>",
     .summary = "Delete a SourceBook and all that was read into it, for good; the person's alone, at the console.",
     .record = rec<args::sourcebook::BookArgs>},
    {.wire = "sourcebook.removeSource",
     .params = "book, source",
     .reply = "Promise<SourcebookSourceRemoved>",
     .summary = "Delete one source of a SourceBook and what was read from it, for good; the person's alone, at the "
                "console.",
     .record = rec<args::sourcebook::SourceArgs>},
    {.wire = "sourcebook.retry",
     .params = "book, source",
     .reply = "Promise<SourcebookRetried>",
     .summary = "Read a failed source again, or rebuild only its wiki when it was read; answers its row.",
     .record = rec<args::sourcebook::SourceArgs>},
    {.wire = "sourcebook.search",
     .params = "query, ...opts",
     .reply = "Promise<SourcebookHits>",
     .summary = "Search the wiki of `book` (else of the chosen books), best score first, each hit naming its book; "
                "`limit` 1 to 25 per book, default 8.",
     .record = rec<args::sourcebook::SearchArgs>},
    {.wire = "sourcebook.searchSources",
     .params = "query: string",
     .reply = "Promise<SourcebookAnswer>",
     .summary = "Search the raw text of all sources of the chosen SourceBooks, for what the wiki does not cover; "
                "answers numbered passages."},
    {.wire = "sourcebook.searchWiki",
     .params = "query: string",
     .reply = "Promise<SourcebookAnswer>",
     .summary = "Search the wiki of the chosen SourceBooks by keywords and meaning: matching pages and their best "
                "claims, with passage numbers."},
    {.wire = "sourcebook.sources",
     .params = "book",
     .reply = "Promise<SourcebookSources>",
     .summary = "A SourceBook's sources with their reading and wiki state, and whether all work on them has settled.",
     .record = rec<args::sourcebook::BookArgs>},
    {.wire = "sourcebook.status",
     .params = "book",
     .reply = "Promise<SourcebookStatus>",
     .summary = "The embedding model's download state and, for `book` or every book, its sources and whether they "
                "have settled.",
     .record = rec<args::sourcebook::MaybeBook>},
    {.wire = "sourcebook.use",
     .params = "books",
     .reply = "Promise<SourcebookUse>",
     .summary = "Choose the SourceBooks (ids, at most 16) this chat and its tasks read; an empty list chooses none.",
     .record = rec<args::sourcebook::UseArgs>},
    {.wire = "sourcebook.wiki",
     .params = "book",
     .reply = "Promise<unknown>",
     .summary = "The wiki index (map) of a SourceBook as the book store gives it.",
     .record = rec<args::sourcebook::BookArgs>},

    // ask, audit
    {.wire = "ask.raise",
     .params = "...opts",
     .reply = "Promise<AskAnswer>",
     .summary = "Put a question card to the person (a `title` and `fields`, an AskField list) and wait up to 10 minutes "
                "for the answer; `windowId` marks that window meanwhile; answered false with the reason when the "
                "card is cancelled or nobody answers in time.",
     .record = rec<args::ask::RaiseArgs>},
    {.wire = "audit.list",
     .params = "opts?: { kind?: string; limit?: number }",
     .reply = "Promise<AuditList>",
     .summary = "The log of actions taken with the person's consent, newest first; `kind` filters exactly, `limit` 1 "
                "to 500, default 100."},

    // policy
    {.shape = Shape::field,
     .field = "capabilities",
     .wire = "policy.catalogue",
     .reply = "Promise<PolicyCapability[]>",
     .summary = "The capabilities an agent may ask the person for, with their card texts, risk and the widest scope "
                "each may be granted."},
    {.wire = "policy.check",
     .params = "command, ...opts",
     .reply = "Promise<PolicyCheck>",
     .summary = "Whether `command` with `callArgs` would run, ask the person, or be refused on `lane` (\"console\", "
                "\"task\", \"app\", \"agent\"; else the assistant's), without running it.",
     .record = rec<args::policy::CheckArgs>},
    {.wire = "policy.effective",
     .params = "lane",
     .reply = "Promise<PolicyEffective>",
     .summary = "What a lane (\"console\", \"task\", \"app\", \"agent\"; else the assistant's) may do: its capability "
                "rows, the workspace root and the person's stored grants.",
     .record = rec<args::policy::EffectiveArgs>},

    // permissions
    {.wire = "permissions.approve",
     .params = "opts: { id?: string; jobId?: string; scope?: PermissionScope }",
     .reply = "Promise<PermissionApproved>",
     .summary = "Approve a waiting permission request named by `id` or `jobId` (the person's alone, at the console); "
                "`scope` defaults to \"once\" and must be one the request offers."},
    {.shape = Shape::field,
     .field = "decisions",
     .wire = "permissions.audit",
     .params = "opts?: { limit?: number }",
     .reply = "Promise<PermissionDecisionRecord[]>",
     .summary = "The latest answers to permission requests, newest first; `limit` 1 to 300, default 50."},
    {.wire = "permissions.deny",
     .params = "opts: { id?: string; jobId?: string; reason?: string }",
     .reply = "Promise<PermissionDenied>",
     .summary = "Refuse a waiting permission request named by `id` or `jobId` (the person's alone, at the console); "
                "`reason` becomes its note."},
    {.wire = "permissions.focus",
     .params = "opts?: { id?: string; jobId?: string }",
     .reply = "Promise<PermissionFocus>",
     .summary = "Bring the permission cards to the front with the keyboard (console only); `focused` false with a note "
                "when nothing is waiting."},
    {.wire = "permissions.get",
     .params = "opts: { id?: string; jobId?: string }",
     .reply = "Promise<PendingPermission>",
     .summary = "One waiting permission request, named by `id` or by the `jobId` of the job it parked (console only); "
                "not_found once it is answered."},
    {.shape = Shape::field,
     .field = "pending",
     .wire = "permissions.pending",
     .reply = "Promise<PendingPermission[]>",
     .summary = "The permission requests waiting for the person, in id order (console only)."},

    // mcp
    {.wire = "mcp.call",
     .params = "server, tool, args",
     .reply = "Promise<McpCallResult>",
     .summary = "Call tool `tool` of MCP server `server` (an id from mcp.list) with `args`; the server's access rules "
                "may ask the person; fails with code \"mcp\".",
     .record = rec<args::mcp::CallArgs>},
    {.wire = "mcp.list",
     .params = "server?: string",
     .reply = "Promise<McpServerList>",
     .summary = "The MCP servers this caller may use, with their status and tools; `server` keeps only that id "
                "(not_found when it is not usable)."},

    // web
    {.wire = "web.fetch",
     .params = "url, ...opts",
     .reply = "Promise<WebFetchResult>",
     .summary = "GET one URL without a browser window: an HTML page comes back as readable text unless `raw`, cut at "
                "`maxBytes` bytes (default 400000); any HTTP status is an answer.",
     .record = rec<args::web::FetchArgs>},
    {.wire = "web.search",
     .params = "query, ...opts",
     .reply = "Promise<WebSearchAnswer>",
     .summary = "Search the web: up to `limit` results (1 to 20, default 10); `provider` (\"duckduckgo\", \"brave\", "
                "\"searxng\", \"tavily\") overrides the setting for this call.",
     .record = rec<args::web::SearchArgs>},

    // tools
    {.wire = "tools.install",
     .params = "...args",
     .reply = "Promise<ToolsInstallResult>",
     .summary = "Install command-line tool `id` (`version` a range, default the best) once the person approves its card "
                "with licence and source; the person's alone; `reason` shows on the card.",
     .record = rec<args::tools::InstallArgs>},
    {.wire = "tools.list",
     .params = "...opts",
     .reply = "Promise<ToolsList>",
     .summary = "Every command-line tool the system knows (built-ins and the signed registry) with its versions and "
                "what is installed; `installed` lists only installed tools.",
     .record = rec<args::tools::ListArgs>},
    {.wire = "tools.remove",
     .params = "...args",
     .reply = "Promise<ToolsRemoveResult>",
     .summary = "Remove installed versions of tool `id`; the person's alone; fails with tool_in_use while packages "
                "need them, unless `force`.",
     .record = rec<args::tools::RemoveArgs>},
    {.wire = "tools.status",
     .params = "...args",
     .reply = "Promise<ToolsStatus>",
     .summary = "One command-line tool in depth: registry versions and licences, installed versions with their "
                "programs, and the packages that need it; tool_unknown for an unknown id.",
     .record = rec<args::tools::IdArgs>},
    {.wire = "tools.update",
     .params = "...args",
     .reply = "Promise<ToolsUpdateResult>",
     .summary = "Offer each installed tool's (or tool `id`'s) newer version on its own card and install the approved "
                "ones beside the old; the person's alone.",
     .record = rec<args::tools::UpdateArgs>},
    {.wire = "tools.which",
     .params = "...args",
     .reply = "Promise<ToolsWhich>",
     .summary = "The absolute path of a tool's program, from the installed version matching `range` (default \"*\"); "
                "tool_missing when none is installed.",
     .record = rec<args::tools::WhichArgs>},
});

}  // namespace

Area providers() { return {kTypes, kSpecs}; }

}  // namespace orvex_surface::areas
