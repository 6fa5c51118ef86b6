// The chat area of the surface: the assistant's conversation and settings (`chat`), the coding
// agents and the delivery of messages between them (`agents`), the durable mailbox (`inbox`), the
// records of background script runs (`jobs`) and the checkpointed operations (`op`).
#include <array>

#include "desktop/surface/builtin/spec.h"
#include "desktop/wm-types/args.h"

namespace orvex_surface::areas {
namespace {

namespace args = orvex_wm_types::args;

constexpr std::string_view kTypes = R"ts(
/** The assistant's response mode: "casual" answers briefly, "debug" says what it checked and did. */
type ChatMode = "casual" | "debug";

/** One command a script ran during a chat turn, as the chat pane shows it. */
interface ChatCall {
  /** The TypeScript the call ran. */
  code: string;
  runId: string;
  /** Start time in whole seconds since the Unix epoch. */
  startedAt: number;
  /** Duration in milliseconds once recorded; null while it runs. */
  ms: number | null;
  /** The call's place among the calls of its message. */
  index?: number;
  /** The task whose run this was, for runs of a task. */
  taskId?: string;
  /** "running" until it ends, then "ok" or "failed". */
  state: "running" | "ok" | "failed";
  /** The whole value (or, in a page, when its JSON is at most 1024 bytes). */
  result?: unknown;
  /** The first 1024 bytes of a long result, when it is not given whole. */
  preview?: string;
  /** Full length of a shortened result or error. */
  size?: number;
  /** True when `result` or `error` is not given whole; read the whole with wm.chat.call. */
  truncated?: boolean;
  /** The error text of a failed call. */
  error?: string;
  /** The message index the call belongs to (wm.chat.call only). */
  turn?: number;
}

/** One shown message of the conversation (a person's message or an assistant reply). */
interface ChatTurn {
  /** True for the person's message, false for the assistant's reply. */
  mine: boolean;
  /** The message, or the line shown for the reply. */
  text: string;
  /** The calls the reply ran (always empty for the person's messages). */
  calls: ChatCall[];
  /** The message index: pass it to wm.chat.call and wm.chat.recall. */
  turn: number;
  /** True when a model request is held for this turn. */
  hasRequest: boolean;
  /** Assistant: the text is a stock phrase for a reply that said nothing. */
  derived?: boolean;
  /** Assistant: at least one call ran. */
  ranCode?: boolean;
  /** Assistant: the reply's task elements. */
  tasks?: string[];
  /** Assistant: the turn's recorded timing. */
  timing?: unknown;
  /** Person: the data URL of an image attached to the message. */
  image?: string;
  /** Person: a task report the message carried. */
  taskReport?: { id: string; status: string | null };
  /** Person: a task update the message carried. */
  taskUpdate?: { id: string };
}

/** What a person turn came to; which keys are present depends on how the turn ended. */
interface ChatTurnOutcome {
  /** What the assistant said, its says joined by blank lines. */
  answer?: string;
  steps?: number;
  ranCode?: boolean;
  /** The assistant turn number and the turn limit per request. */
  turn?: number;
  turnLimit?: number;
  /** Tasks not started because the turn limit was reached. */
  tasksRefused?: number;
  /** The assistant is waiting (for a task or the person). */
  waiting?: boolean;
  /** The person stopped the turn. */
  stopped?: boolean;
  failed?: boolean;
  /** A newer message took the turn over. */
  steered?: boolean;
  exhausted?: boolean;
  error?: string;
}

/** One raw message of a stretch of the conversation, with the calls it ran. */
interface ChatRecallTurn {
  /** Absolute message index. */
  turn: number;
  role: "user" | "assistant" | "tool";
  /** User: the content; assistant: the content or empty; tool: the tool name, ": " and its JSON. */
  text: string;
  /** The calls recorded at this message, results whole. */
  calls: ChatCall[];
}

/** A stretch of the full conversation (at most 200 messages per call). */
interface ChatRecall {
  /** First index returned. */
  from: number;
  /** One past the last index returned. */
  to: number;
  /** Messages in the whole conversation. */
  total: number;
  turns: ChatRecallTurn[];
}

/** What the assistant's next model request would carry, in tokens unless said otherwise. */
interface ChatWindow {
  /** The model's context limit. */
  limit: number;
  /** Reserved for the system prompt, dynamic context and the answer. */
  reserved: number;
  /** What is left for conversation. */
  available: number;
  /** What the kept window costs. */
  tokens: number;
  /** Messages in memory after shaping. */
  messages: number;
  /** Messages sent, the window note included. */
  kept: number;
  /** Messages left out of the window (still in the chat). */
  evicted: number;
  /** Index of the first message sent. */
  firstKept: number;
  /** How far the memory observer has noted the conversation; null when it has not. */
  writtenUpto: number | null;
  /** The conversation before and after old results are elided. */
  tokensHeld: number;
  tokensShaped: number;
}

/** One reply style: a built-in instruction text the person may replace. */
interface ChatStyle {
  /** The style key, such as "casual", "recap.brief" or "liveChat". */
  key: string;
  /** The person's text, else the built-in one; the name placeholder (nameTag) stands for the assistant's name. */
  text: string;
  /** True when the person replaced the built-in text. */
  custom: boolean;
}

/** One side of the assistant (a persona), as the settings keep it. */
interface ChatPersona {
  id: string;
  name: string;
  voice?: string;
  localVoice?: string;
  /** The personality text. */
  prompt?: string;
  heardAs?: unknown;
  delivery?: string;
  speed?: number;
}

/** How the assistant behaves, as wm.chat.behavior reads it. */
interface ChatBehavior {
  responseMode: ChatMode;
  /** Live-stream mode: "off", "fun", "quiet" or "debug". */
  streamMode: string;
  /** After handling something: "none", "brief" or "full". */
  recap: string;
  bubbles: boolean;
  /** The assistant's current name. */
  name: string;
  /** The placeholder that style texts use for the assistant's name. */
  nameTag: string;
  personas: ChatPersona[];
  /** The id of the persona at the front; null without personas. */
  activePersona: string | null;
  /** Old names the assistant still answers to. */
  legacyNames: string[];
  /** Every name the assistant answers to. */
  names: string[];
  lockPersona: boolean;
  viewersCanSwitch: boolean;
  backstory: string;
  styles: ChatStyle[];
  /** The behaviour section appended to the assistant's system prompt. */
  block: string;
}

/** What a message claims about its recipient; a recipient that does not match is refused. */
interface AgentExpect {
  /** The ticket, work item id or a word of its title. */
  ticket?: string;
  workspaceId?: string;
  windowId?: string;
  /** A word the agent's role must contain. */
  role?: string;
}

/** The routing record of an agent that matched a message's expectations. */
interface AgentRoutingRecord {
  address: string;
  packageId: string;
  workspaceId: string | null;
  workspaceName: string | null;
  windowId: string;
  role: string | null;
  /** The ticket, title and id of the workspace's active work item, or null. */
  ticket: string | null;
  brief: string | null;
  workItemId: string | null;
  /** A running package instance serves the agent. */
  served: boolean;
  resolvedAt: string;
}

/** The health of a coding-agent window. */
interface AgentHealth {
  /** The state word, such as "healthy". */
  state: string;
  reason: string;
  /** The next step word. */
  next: string;
  advice: string;
  since: string;
  /** What survived the last restart of the agent's session. */
  continuity: { session: string | null; reason: string | null; notice: unknown };
}

/** Someone who can send or receive messages: the assistant, the person, an agent package or one of its agent windows. */
interface AgentInfo {
  /** The address to write to. */
  address: string;
  /** "core" (system, console), "package" or "instance" (one agent window). */
  kind: "core" | "package" | "instance";
  name?: string;
  help: string | null;
  /** Core: always; package: some instance runs; instance: a running package instance serves its window. */
  running: boolean;
  /** Package: the names of its agent windows. */
  instances?: string[];
  /** Instance: its package id. */
  of?: string;
  windowId?: string;
  workspaceId?: string | null;
  role?: string | null;
  health?: AgentHealth | null;
  /** Only for a window shown as a tab: its id and the id of the window hosting it. */
  tabId?: string;
  hostId?: string;
}

/** The first 400 characters of a message body, and how to read the whole. */
interface MessageBodyQuote {
  text: string;
  chars: number;
  complete: boolean;
  /** The call that reads the whole body, when `complete` is false. */
  whole?: string;
}

/** What an agent owes: the message it has to answer, and how far that message got. */
interface Owed {
  /** The inbox event to answer. */
  id: string;
  /** Who asked. */
  from: string;
  asked: MessageBodyQuote;
  stage?: MessageStage;
  state?: InboxState;
  accepted?: boolean;
  means?: string;
}

/** Whether a message expects an answer, and why. */
interface ReplyExpectation {
  value: boolean;
  why: string;
}

/** What wm.agents.sendMessage did with a message. */
interface SendOutcome {
  /** The inbox event id: pass it to wm.agents.status. */
  id: string;
  to: string;
  /** The address it went out under. */
  from: string;
  /** Handed over, or the recipient reads its own inbox, or already on record. */
  delivered: boolean;
  /** Always false: a hand-over is not an acceptance. */
  accepted: boolean;
  /** A message with the same dedupeKey was on record; nothing new was stored. */
  deduplicated: boolean;
  body: { chars?: number; delivery?: string; complete?: boolean };
  status: "handedOver" | "inInbox" | "wakeRequested" | "wakeFailed" | "queued" | "duplicate";
  deliver: "immediate" | "whenIdle";
  /** Why the recipient could not be started (status "wakeFailed"); else null. */
  reason: string | null;
  /** The call that follows the message: wm.agents.status("<id>"). */
  checkWith: string;
  routing: AgentRoutingRecord | null;
  /** What happened and what to do next, in a sentence. */
  note: string;
}

/** An agent's consolidated status. */
interface AgentStatus {
  state: "working" | "idle" | "waiting" | "error";
  label: string;
  reason: string | null;
  next: string | null;
  headline: string | null;
  /** The agent it waits on, with that agent's label. */
  waitingOn: { agent: string; label: string; blocked: boolean } | null;
  /** What the agent last reported with wm.agents.setStatus; null when it never did. */
  currentTask: { task: string | null; state: string; note: string | null; ticket: string | null; waitingOn: string | null; at: string | null; stale: boolean } | null;
}

/** The answer of wm.agents.setStatus. */
interface AgentStatusReport {
  address: string;
  windowId: string;
  /** The stored self-report. */
  reported?: { task?: string; note?: string; ticket?: string; waitingOn?: string; atMs?: number; state?: string };
  status: AgentStatus;
}

/** The answer of wm.agents.rename. */
interface AgentRename {
  /** The new name. */
  address: string;
  /** The old name, which still reaches the agent while its window is open. */
  was: string;
  windowId: string;
  /** Open inbox events readdressed to the new name. */
  moved: number;
  /** A running package instance was told. */
  told: boolean;
}

/** The answer of wm.agents.setRole. */
interface AgentRoleChange {
  address: string;
  role: string | null;
  windowId: string;
  /** A running package instance was told. */
  applied: boolean;
}

/** What one agent's window shows. */
interface AgentRead {
  address: string;
  packageId: string;
  workspaceId: string | null;
  windowId: string;
  /** "output" (text holds the screen), "empty", "unsupported", "isolateStopped", "failed" or the package's own word. */
  state: string;
  text: string;
  note: string | null;
}

/** The answer of wm.agents.prompt. */
interface AgentPrompt {
  address: string;
  packageId: string;
  workspaceId: string | null;
  windowId: string;
  routing: AgentRoutingRecord | null;
  /** The package command's own result. */
  result: unknown;
  /** The id of the recorded input, or null when it could not be recorded. */
  recorded: string | null;
}

/** The answer of wm.agents.interrupt. */
interface AgentInterrupt {
  address: string;
  packageId: string;
  workspaceId: string | null;
  windowId: string;
  routing: AgentRoutingRecord | null;
  interrupted: boolean;
  result: unknown;
}

/** The answer of wm.agents.restart. */
interface AgentRestart {
  address: string;
  packageId: string;
  workspaceId: string | null;
  windowId: string;
  routing: AgentRoutingRecord | null;
  restarted: boolean;
  result: unknown;
}

/** The answer of wm.agents.close. */
interface AgentClose {
  /** The name of the agent whose window was closed. */
  closed: string;
  packageId: string;
  workspaceId: string | null;
  windowId: string;
  routing: AgentRoutingRecord | null;
}

/** Counts of agents by what they are doing, and the blocked agents that matter most. */
interface AgentsSummary {
  total: number;
  running: number;
  waiting: number;
  blocked: number;
  idle: number;
  topBlockers: { name: string; label: string; blocker: string; holdingUp: string[]; next?: string }[];
  /** The same as one sentence. */
  say: string;
}

/** One agent of the inventory. */
interface AgentInventoryRecord {
  address: string;
  packageId: string;
  workspaceId: string | null;
  windowId: string;
  sessionId: string | null;
  role: string | null;
  help: string | null;
  /** The title of the workspace's active work item. */
  ticket: string | null;
  process: "missing" | "exited" | "running" | "stopped" | "unknown";
  turn: "working" | "waiting" | "completed" | "idle" | "unknown";
  mailbox: "none" | "accepted" | "owed";
  /** Whether an instruction may be mailed now, and the next step. */
  steer: { state: string; safeToSteer: boolean; next: string; advice: string };
  /** The agent is in the active workspace. */
  visible: boolean;
  served: boolean;
  /** How its package answered: "live", "unsupported", "unreachable", "stopped" or "unknown". */
  detail: string;
  lastActivityAt?: string;
  /** The session the package reported for the window. */
  session?: Record<string, unknown>;
  owed?: Owed;
  health: AgentHealth | null;
  status: AgentStatus;
}

/** Every coding agent in every workspace; only an absence from a complete inventory means anything. */
interface AgentInventory {
  scope: "global" | "workspace";
  /** False when some package could not be asked; see coverage and diagnostics. */
  complete: boolean;
  collectedAt: string;
  summary: AgentsSummary;
  /** The keys below are left out with summaryOnly. */
  activeWorkspace?: string | null;
  agents?: AgentInventoryRecord[];
  orphans?: { packageId: string; workspaceId: string | null; state: string; session: unknown }[];
  workspaces?: { id: string; name: string; active: boolean; ticket: string | null; agents: string[] }[];
  coverage?: { packageId: string; workspaceId: string | null; isolate: "running" | "stopped"; detail: string; note: string | null }[];
  /** Problems found: noStatusControl, packageUnreachable, orphanedSession, noSession, unknownWorkspace. */
  diagnostics?: { code: string; message: string | null; packageId?: string; workspaceId?: string | null; windowId?: string | null; address?: string }[];
}

/** One workspace of the routing table with the agents in it. */
interface AgentRoutingEntry {
  workspaceId: string;
  workspaceName: string;
  /** It is the active workspace. */
  active: boolean;
  /** The ticket, title and id of its active work item. */
  ticket: string | null;
  brief: string | null;
  workItemId: string | null;
  agents: { address: string; packageId: string; windowId: string; role: string | null; served: boolean }[];
  /** Whether exactly one agent holds its work. */
  verdict: "one" | "none" | "ambiguous";
}

/** The ticket → workspace → agent table. */
interface AgentRouting {
  collectedAt: string;
  activeWorkspace: string | null;
  entries: AgentRoutingEntry[];
  /** Agents that hold no ticket, with why: unknownWorkspace, noWorkspace or noWorkItem. */
  unrouted: { address: string; workspaceId: string | null; windowId: string; why: string }[];
  problems: { code: string; address: string; workspaceId?: string | null; windows?: number; message: string }[];
}

/** The stage a message has reached on its way from posting to settlement. */
type MessageStage = "recorded" | "queued" | "wakeRequested" | "wakeStarted" | "wakeFailed" | "handedOver" | "accepted" | "processing" | "replied" | "failed" | "dropped";

/** Delivery durations of a message in milliseconds; each is present only when measurable. */
interface DeliveryLatency {
  recordedToHandoffMs?: number;
  wakeMs?: number;
  handoffToAcceptanceMs?: number;
  totalToReplyMs?: number;
  /** Left out once the message is settled. */
  ageMs?: number;
}

/** A delivery bound one message broke, or a state that needs an operator. */
interface DeliveryBreach {
  kind: "handoff" | "wake" | "acceptance" | "acceptanceCeiling" | "reply" | "terminalFailure" | "threadBudget";
  /** Milliseconds measured, or null for a state. */
  measured: number | null;
  boundMs: number | null;
  /** False only for a terminal failure: the rest are late, not lost. */
  recoverable: boolean;
  /** The console's mailbox is told about this kind. */
  told: boolean;
  means: string;
  replyExpected: ReplyExpectation;
}

/** Who a message is for and who holds it now. */
interface MessageTarget {
  /** The agent the recipient resolves to, or null. */
  address: string | null;
  windowId: string | null;
  workspaceId: string | null;
  handler: string | null;
  handlerRun: string | null;
  /** Something runs for the recipient now. */
  live: boolean;
}

/** A deferral of a message by its handler. */
interface MessageDeferral {
  until: string;
  /** The time has come and it is handed over next. */
  due: boolean;
  at?: string;
  by?: string | null;
  handlerRun?: string | null;
  note?: string | null;
}

/** Where one message stands, with its timings and any bound it broke. */
interface MessageStatus {
  id: string;
  stage: MessageStage;
  accepted: boolean;
  terminal: boolean;
  /** A handler holds it or an answer to it is owed. */
  outstanding: boolean;
  /** What the stage means, in a sentence. */
  means: string;
  message: { from: string; to: string; subject: string | null; workspaceId: string; replyTo: string | null; dedupeKey: string | null; expectReply: boolean | null; state: InboxState; bodyChars: number; bodyComplete: boolean; bodyDelivery: string };
  target: MessageTarget;
  /** The time each stage was reached; "settled" once it is. */
  stages: { recorded: string; wakeRequested?: string; wakeStarted?: string; wakeFailed?: string; handedOver?: string; accepted?: string; replied?: string; settled?: string };
  latency: DeliveryLatency;
  wake: { requested: boolean; attempts: number; started: number; failed: number; lastFailure: string | null };
  /** Real hand-overs, refused repeats and replies. */
  deliveries: number;
  suppressed: number;
  replies: number;
  deferred: MessageDeferral | null;
  outcome: string | null;
  reason: string | null;
  /** Whether each measured duration is within its bound; "overdue" for a message not yet accepted. */
  within: { handoff?: boolean; wake?: boolean; acceptance?: boolean | null; acceptanceCeiling?: boolean | null; overdue?: boolean };
  breaches: DeliveryBreach[];
  replyExpected: ReplyExpectation;
  note: string;
}

/** A latency distribution in milliseconds. */
interface DeliveryDistribution {
  n: number;
  medianMs: number;
  p95Ms: number;
  worstMs: number;
}

/** How long each step of delivery takes over recent messages. */
interface DeliveryMetrics {
  /** Messages measured. */
  messages: number;
  workspaceId: string | null;
  recordedToHandoff: DeliveryDistribution;
  wake: DeliveryDistribution;
  handoffToAcceptance: DeliveryDistribution;
  totalToReply: DeliveryDistribution;
  /** The bounds, in milliseconds. */
  targets: { handoffMs: number; acceptanceMs: number; busyAcceptanceCeilingMs: number; wakeMs: number };
  accepted: number;
  /** Accepted after more than 10 s: usually an agent that was mid-turn, not a fault. */
  overAcceptanceTarget: number;
  /** Accepted after more than 618 s: a fault. */
  overBusyCeiling: number;
  neverHandedOver: number;
  note: string;
}

/** A sender muted by the hop budget: its answers in a thread are refused and parked. */
interface MutedSender {
  address: string;
  state: "mutedByHopBudget";
  /** The recipient of the refused message. */
  to: string;
  /** The message it was answering. */
  cause: string;
  threadRoot: string;
  /** The parked alert's id (release it with wm.inbox.release); empty when nothing was parked. */
  parked: string;
  since: string;
  refusals: number;
  remainingHops: number;
  owes: Owed | null;
  means: string;
}

/** Senders refused for want of relay budget in this run of the workbench. */
interface MutedSenders {
  muted: MutedSender[];
  /** Threads that carried every message they may. */
  threads: unknown[];
  note: string;
}

/** An inbox event's state: the first three are open, the last three settled. */
type InboxState = "pending" | "claimed" | "deferred" | "done" | "failed" | "dropped";

/** Whether a message still describes something live. */
type InboxFreshness = "current-live" | "historical" | "stale-workspace" | "agent-not-running" | "unknown";

/** A message, notice or card in the durable mailbox. */
interface InboxEvent {
  id: string;
  kind: string;
  workspaceId: string;
  sender: string;
  recipient: string;
  subject: string | null;
  body: string;
  /** Structured data; its "origin" says where the event came from. */
  payload: unknown;
  state: InboxState;
  /** The claim's holder and when its lease lapses. */
  owner: string | null;
  leaseExpiresAt: string | null;
  attempts: number;
  /** When it may be handled: the post time, or the time it was deferred to. */
  availableAt: string;
  outcome: string | null;
  reason: string | null;
  dedupeKey: string | null;
  replyTo: string | null;
  /** Relays it may still pass on. */
  hops: number;
  wake: boolean;
  createdAt: string;
  updatedAt: string;
  expectReply?: boolean;
  threadRoot?: string;
  /** The post found this dedupeKey on record and answered the earlier event. */
  deduplicated?: boolean;
  /** Read through wm.inbox.get or wm.inbox.list: the body's length in characters and whether `body` is whole. */
  bodyChars?: number;
  bodyComplete?: boolean;
  freshness?: InboxFreshness;
  /** Listed: the body was cut to 400 characters (list with full: true for whole bodies). */
  truncated?: boolean;
}

/** One page of inbox events, newest first. */
interface InboxPage {
  events: InboxEvent[];
  /** Events matching the filter. */
  total: number;
  /** Matching events after this page. */
  omitted: number;
  offset: number;
  limit: number;
}

/** A claim on an event: its holder owns it until the lease lapses (60 s). */
interface InboxLease {
  id: string;
  owner: string;
  expiresAt: string;
  attempts: number;
}

/** One recipient's open mail, without bodies. */
interface InboxSummary {
  recipient: string;
  pending: number;
  claimed: number;
  deferred: number;
  /** Pending events by kind. */
  kinds: Record<string, number>;
  /** A pending event asks for a wake. */
  wantsWake: boolean;
  /** Pending events by freshness. */
  freshness: Record<InboxFreshness, number>;
}

/** One row of a message's delivery history. */
interface DeliveryRow {
  seq: number;
  eventId: string;
  at: string;
  /** posted, wakeRequested, wakeStarted, wakeFailed, handoff, accepted, suppressed, renewed, settled, replied or deferred. */
  stage: string;
  /** Why a hand-over happened (firstDelivery, redeliveryAfterRestart, ...), or "recorded". */
  disposition: string;
  handler: string | null;
  handlerRun: string | null;
  windowId: string | null;
  workspaceId: string | null;
  attempt: number;
  waitedMs: number | null;
  note: string | null;
}

/** One message's whole delivery history. */
interface InboxLifecycle {
  event: InboxEvent;
  history: DeliveryRow[];
  deliveries: number;
  suppressed: number;
  replies: number;
  stage?: MessageStage;
  accepted?: boolean;
  means?: string;
  latency?: DeliveryLatency;
  within?: Record<string, boolean | null>;
  deferred?: MessageDeferral | null;
  /** How often it was handed over, in a sentence. */
  verdict: string;
  /** A handler holds it now. */
  outstanding: boolean;
  /** The thread's use of its message budget. */
  thread: unknown;
}

/** A parked message put through by wm.inbox.release. */
interface InboxRelease {
  /** The id of the re-posted message. */
  released: string;
  /** The id of the released alert. */
  parked: string;
  from: string;
  to: string;
  hops: number | null;
  /** The extended thread budget, for a thread alert. */
  threadBudget: unknown;
  note: string;
}

/** One address with mail. */
interface MailboxRef {
  address: string;
  messages: number;
  /** Messages not settled. */
  outstanding: number;
  /** Something runs for the address now. */
  live: boolean;
}

/** One message of a mailbox and how far it got. */
interface MailboxMessage {
  id: string;
  from: string;
  to: string;
  subject: string | null;
  /** The first 280 characters of the body. */
  preview: string;
  bodyChars: number;
  bodyComplete: boolean;
  /** The call that reads the whole message. */
  whole: string;
  workspaceId: string;
  replyTo: string | null;
  expectReply: boolean | null;
  wake: boolean;
  freshness: InboxFreshness;
  status: InboxState;
  stage: MessageStage;
  accepted: boolean;
  terminal: boolean;
  means: string;
  recordedAt: string;
  ageMs: number | null;
  handoffToAcceptanceMs: number | null;
  /** Not accepted more than 618 s after it was recorded. */
  stuck: boolean;
  deliveries: number;
  reason: string | null;
  breaches: DeliveryBreach[];
  replyExpected: ReplyExpectation;
}

/** Every mailbox with mail, and the newest 100 messages of one of them. */
interface Mailbox {
  mailboxes: MailboxRef[];
  /** The address whose messages are listed; null when nothing has mail. */
  showing: string | null;
  workspaceId: string | null;
  messages: MailboxMessage[];
  outstanding: number;
  stuck: number;
  breached: number;
}

/** A message of the newest 200 that broke a delivery bound. */
interface BreachedMessage {
  id: string;
  from: string;
  to: string;
  subject: string | null;
  workspaceId: string;
  state: InboxState;
  recordedAt: string;
  breaches: DeliveryBreach[];
  recoverable: boolean;
}

/** The delivery bounds broken by the newest 200 messages, and the bounds themselves. */
interface BreachReport {
  workspaceId: string | null;
  /** Messages read. */
  scanned: number;
  breached: number;
  messages: BreachedMessage[];
  /** Breaches already told to the console's mailbox. */
  announced: number;
  /** Threads that carried every message they may. */
  threads: unknown[];
  bounds: { handoffMs: number; wakeMs: number; acceptanceMs: number; busyAcceptanceCeilingMs: number; replyMs: number; threadSendCap: number };
  note: string;
}

/** A background job's state; the last four are settled. */
type JobState = "running" | "awaiting_permission" | "done" | "failed" | "cancelled" | "timed_out";

/** Why a job failed, such as code "script_error", "timeout", "out_of_memory" or "interrupted". */
interface JobError {
  code: string;
  message: string;
}

/** One command a job's script made. */
interface JobCall {
  command: string | null;
  ok: boolean;
  /** Ids the command's answer named. */
  identifiers?: unknown[];
}

/** The durable record of one background script run, kept 14 days after it settles. */
interface JobRecord {
  id: string;
  runId: string;
  workspaceId?: string;
  /** Who ran the script. */
  owner: string;
  state: JobState;
  sourcePreview: string;
  /** The script's value, whole. */
  result?: unknown;
  error?: JobError;
  logs: string[];
  /** Code mode's record of each command the script made. */
  calls: unknown[];
  permissionWaits: { capability: string; subject: string; waitedAt: string; resolvedAt?: string }[];
  cancelled: boolean;
  startedAt: string;
  finishedAt?: string;
  expiresAt?: string;
  settled: boolean;
  /** Milliseconds spent waiting for the person's permission. */
  permissionWaitMs: number;
  operations: JobCall[];
}

/** A job's outcome only. */
interface JobResult {
  id: string;
  runId: string;
  state: JobState;
  settled: boolean;
  /** True only for state "done". */
  ok: boolean;
  startedAt: string;
  operations: JobCall[];
  /** The script's value, whole. */
  result?: unknown;
  error?: JobError;
  finishedAt?: string;
  expiresAt?: string;
}

/** One recorded step of an operation's item; a step name is recorded once per item. */
interface OperationStep {
  step: string;
  outcome: string;
  detail?: unknown;
  /** When the step was first recorded. */
  at: string;
}

/** One item of an operation; the first three statuses are unfinished. */
interface OperationItem {
  /** The caller's stable name for the item. */
  key: string;
  ordinal: number;
  status: "pending" | "running" | "waiting" | "done" | "failed";
  plan?: unknown;
  note?: string;
  steps: OperationStep[];
  updatedAt: string;
}

/** A durable checklist for work of many items that may outlive a script or the process. */
interface Operation {
  /** The caller's own name for it. */
  id: string;
  kind: string;
  owner: string;
  status: "running" | "completed" | "abandoned";
  plan?: unknown;
  items: OperationItem[];
  createdAt: string;
  updatedAt: string;
  /** Items done, failed, and not finished (pending, running or waiting). */
  done: number;
  failed: number;
  remaining: number;
}
)ts";

constexpr auto kSpecs = std::to_array<Spec>({
    // chat
    {.wire = "chat.behavior",
     .params = "",
     .reply = "Promise<ChatBehavior>",
     .summary = "How the assistant behaves: response and stream mode, recap, name, personas, reply styles and the prompt "
                "block they make."},
    {.wire = "chat.call",
     .params = "turn, index",
     .reply = "Promise<ChatCall>",
     .summary = "One call that a chat turn ran, with its whole result; not_found when the turn made fewer calls.",
     .record = rec<args::chat::CallArgs>},
    {.wire = "chat.clear",
     .params = "",
     .reply = "Promise<{ cleared: boolean }>",
     .summary = "Forget the assistant's conversation."},
    {.wire = "chat.copy",
     .params = "",
     .reply = "Promise<{ copied: number }>",
     .summary = "Copy the conversation as text to the clipboard; answers the number of characters copied."},
    {.shape = Shape::field,
     .field = "turns",
     .wire = "chat.history",
     .params = "...opts",
     .reply = "Promise<ChatTurn[]>",
     .summary = "The newest shown turns of the conversation, oldest first: `limit` of them (100 by default, at most "
                "1000) before index `before`, or all of them with all: true.",
     .record = rec<args::chat::HistoryArgs>},
    {.shape = Shape::field,
     .field = "instructions",
     .wire = "chat.instructions",
     .params = "",
     .reply = "Promise<string>",
     .summary = "The standing instructions sent with every message to the assistant; empty when none."},
    {.wire = "chat.lookAt",
     .params = "path: string",
     .reply = "Promise<{ attached: string; bytes: number }>",
     .summary = "Attach the image file at path to the conversation for the assistant's next turn."},
    {.shape = Shape::field,
     .field = "mode",
     .wire = "chat.mode",
     .params = "",
     .reply = "Promise<ChatMode>",
     .summary = "The assistant's response mode."},
    {.wire = "chat.recall",
     .params = "...opts",
     .reply = "Promise<ChatRecall>",
     .summary = "Read back the raw messages of the full conversation from index `from` (0) up to `to` (from + 1), at "
                "most 200 per call, with the calls each ran.",
     .record = rec<args::chat::RecallArgs>},
    {.wire = "chat.send",
     .params = "message",
     .reply = "Promise<ChatTurnOutcome>",
     .summary = "Send the assistant a message and wait for its whole turn; answers how the turn ended.",
     .record = rec<args::chat::SendArgs>},
    {.wire = "chat.setBehavior",
     .params = "...change",
     .reply = "Promise<ChatBehavior>",
     .summary = "Change the keys given of how the assistant behaves (all or nothing; a style set to null gets its "
                "built-in text back); answers the new behaviour.",
     .record = rec<args::chat::BehaviorChange>},
    {.wire = "chat.setInstructions",
     .params = "text: string",
     .reply = "Promise<{ instructions: string }>",
     .summary = "Replace the standing instructions (trimmed, at most 4000 characters; empty clears them)."},
    {.wire = "chat.setMode",
     .params = "mode: string",
     .reply = "Promise<{ mode: ChatMode }>",
     .summary = "Set the response mode: \"casual\" (also normal, concise) or \"debug\" (also verbose); any other word "
                "is invalid_args."},
    {.shape = Shape::field,
     .field = "text",
     .wire = "chat.transcript",
     .params = "",
     .reply = "Promise<string>",
     .summary = "The whole conversation as text, with the TypeScript each turn ran."},
    {.wire = "chat.window",
     .params = "",
     .reply = "Promise<ChatWindow>",
     .summary = "What the assistant's next model request would carry: the context limit, reserve and the kept "
                "and evicted messages, in tokens."},
    // agents
    {.wire = "agents.close",
     .params = "address: string, opts?: { expect?: AgentExpect }",
     .reply = "Promise<AgentClose>",
     .summary = "Close a coding agent's window from anywhere; an expect that does not match the agent refuses "
                "with wrong_recipient."},
    {.wire = "agents.deliveryMetrics",
     .params = "...opts",
     .reply = "Promise<DeliveryMetrics>",
     .summary = "How long each step of delivery took over the latest messages (limit 200 by default; every workspace "
                "unless workspaceId).",
     .record = rec<args::agents::DeliveryMetricsArgs>},
    {.wire = "agents.interrupt",
     .params = "address: string, opts?: { expect?: AgentExpect }",
     .reply = "Promise<AgentInterrupt>",
     .summary = "Interrupt a coding agent's running turn through its package; not_running when no isolate of the "
                "package serves it."},
    {.wire = "agents.inventory",
     .params = "opts?: { workspaceId?: string; appId?: string; address?: string; summaryOnly?: boolean }",
     .reply = "Promise<AgentInventory>",
     .summary = "Every coding agent in every workspace (or the filtered ones) with what it is doing; complete false "
                "says some package could not be asked."},
    {.shape = Shape::field,
     .field = "agents",
     .wire = "agents.list",
     .params = "",
     .reply = "Promise<AgentInfo[]>",
     .summary = "Everyone who can be messaged: system, console, each agent package and each of its agent windows, "
                "with the address to write to."},
    {.wire = "agents.muted",
     .params = "",
     .reply = "Promise<MutedSenders>",
     .summary = "Senders refused for want of relay budget in this run, with the parked message to release."},
    {.wire = "agents.owed",
     .params = "address",
     .reply = "Promise<Owed | null>",
     .summary = "The message an agent owes an answer to and how far it got; null when it owes nothing.",
     .record = rec<args::agents::AddressArgs>},
    {.wire = "agents.prompt",
     .params = "address: string, prompt: string, opts?: { expect?: AgentExpect }",
     .reply = "Promise<AgentPrompt>",
     .summary = "Type a prompt straight into a coding agent's session through its package (recorded); prefer "
                "sendMessage, which queues durably."},
    {.wire = "agents.read",
     .params = "opts: { address: string; lines?: number }",
     .reply = "Promise<AgentRead>",
     .summary = "What a coding agent's window shows: its last lines of output (60 by default)."},
    {.wire = "agents.rename",
     .params = "address, name",
     .reply = "Promise<AgentRename>",
     .summary = "Give an agent a new name; its open mail follows and the old name reaches it while its window is open.",
     .record = rec<args::agents::RenameArgs>},
    {.wire = "agents.restart",
     .params = "address: string, opts?: { expect?: AgentExpect }",
     .reply = "Promise<AgentRestart>",
     .summary = "Restart a coding agent's process through its package; not_running when no isolate of the package "
                "serves it."},
    {.wire = "agents.routing",
     .params = "opts?: { ticket?: string; workspaceId?: string; address?: string }",
     .reply = "Promise<AgentRouting>",
     .summary = "The ticket to workspace to agent table: who is working what, and agents that hold no ticket."},
    {.wire = "agents.sendMessage",
     .params = "opts: { to?: string; text: string; subject?: string; wake?: boolean; replyTo?: string; "
               "expectReply?: boolean; noReply?: boolean; onBehalfOf?: string; deliver?: \"immediate\" | "
               "\"whenIdle\"; dedupeKey?: string; expect?: AgentExpect; from?: string }",
     .reply = "Promise<SendOutcome>",
     .summary = "Message an agent durably (to: its address, or expect.ticket for whoever holds that work); "
                "handed over when it runs, woken with wake: true."},
    {.wire = "agents.setRole",
     .params = "address, role",
     .reply = "Promise<AgentRoleChange>",
     .summary = "Give an agent another role, or none; refused when its package does not take a reassignable role.",
     .record = rec<args::agents::RoleArgs>},
    {.wire = "agents.setStatus",
     .params = "...opts",
     .reply = "Promise<AgentStatusReport>",
     .summary = "Report an agent's own state (working, blocked, done), task, note, ticket and whom it waits on; an "
                "agent leaves out address.",
     .record = rec<args::agents::StatusArgs>},
    {.wire = "agents.status",
     .params = "id",
     .reply = "Promise<MessageStatus>",
     .summary = "Where one message stands (the id sendMessage answered): its stage, timings, holder and any "
                "delivery bound it broke.",
     .record = rec<args::agents::MessageStatusArgs>},
    // inbox
    {.wire = "inbox.breaches",
     .params = "...opts",
     .reply = "Promise<BreachReport>",
     .summary = "The delivery bounds broken by the newest 200 messages (workspaceId \"*\" or none: every workspace).",
     .record = rec<args::inbox::BreachesArgs>},
    {.wire = "inbox.claim",
     .params = "id, owner",
     .reply = "Promise<InboxLease | null>",
     .summary = "Take an event under a 60 s lease (in your own name unless owner); null when someone else holds it.",
     .record = rec<args::inbox::IdArgs>},
    {.wire = "inbox.defer",
     .params = "id, until!",
     .reply = "Promise<InboxEvent>",
     .summary = "Put an event aside until an RFC 3339 time; it is pending again then.",
     .record = rec<args::inbox::IdArgs>},
    {.wire = "inbox.done",
     .params = "id, outcome",
     .reply = "Promise<InboxEvent>",
     .summary = "Settle an event as done, with what came of it.",
     .record = rec<args::inbox::IdArgs>},
    {.wire = "inbox.drop",
     .params = "id, reason",
     .reply = "Promise<InboxEvent>",
     .summary = "Settle an event as dropped: set aside deliberately, with why.",
     .record = rec<args::inbox::IdArgs>},
    {.wire = "inbox.duplicates",
     .params = "...opts",
     .reply = "Promise<{ events: string[] }>",
     .summary = "Ids of the messages delivered more than once in a workspace (the active one unless workspaceId).",
     .record = rec<args::inbox::DuplicatesArgs>},
    {.wire = "inbox.failed",
     .params = "id, reason",
     .reply = "Promise<InboxEvent>",
     .summary = "Settle an event as failed, with why.",
     .record = rec<args::inbox::IdArgs>},
    {.wire = "inbox.get",
     .params = "id",
     .reply = "Promise<InboxEvent>",
     .summary = "One inbox event with its whole body and freshness; not_found for an unknown id.",
     .record = rec<args::inbox::IdArgs>},
    {.wire = "inbox.lifecycle",
     .params = "id",
     .reply = "Promise<InboxLifecycle>",
     .summary = "Every step one message went through: its delivery history, stage, timings and how often it was "
                "handed over.",
     .record = rec<args::inbox::IdArgs>},
    {.wire = "inbox.list",
     .params = "...opts",
     .reply = "Promise<InboxPage>",
     .summary = "Inbox events, newest first: open ones unless state (\"all\" includes settled), 20 per page, bodies "
                "cut to 400 characters unless full.",
     .record = rec<args::inbox::ListArgs>},
    {.wire = "inbox.mailbox",
     .params = "...opts",
     .reply = "Promise<Mailbox>",
     .summary = "Every mailbox with mail, and one address's newest 100 messages with the stage each reached (the "
                "busiest unless address).",
     .record = rec<args::inbox::MailboxArgs>},
    {.wire = "inbox.post",
     .params = "...opts",
     .reply = "Promise<InboxEvent>",
     .summary = "Post an event to an address's inbox (you are the sender); a dedupeKey already used in the "
                "workspace answers the earlier event.",
     .record = rec<args::inbox::PostArgs>},
    {.wire = "inbox.release",
     .params = "id",
     .reply = "Promise<InboxRelease>",
     .summary = "Put a message parked by the hop or thread budget through once, as its sender's own; the person and "
                "the assistant only.",
     .record = rec<args::inbox::IdArgs>},
    {.wire = "inbox.simulate",
     .params = "...opts",
     .reply = "Promise<{ ok: boolean }>",
     .summary = "Draw the message indicator from one window to another without sending anything.",
     .record = rec<args::inbox::SimulateArgs>},
    {.wire = "inbox.summary",
     .params = "...opts",
     .reply = "Promise<InboxSummary>",
     .summary = "Counts of a recipient's open events by state, kind and freshness, never bodies (to defaults to "
                "\"system\").",
     .record = rec<args::inbox::SummaryArgs>},
    // jobs
    {.wire = "jobs.get",
     .params = "id",
     .reply = "Promise<JobRecord | null>",
     .summary = "The durable record of a background job by job or run id; null when there is none you may see.",
     .record = rec<args::jobs::IdArgs>},
    {.shape = Shape::field,
     .field = "jobs",
     .wire = "jobs.recent",
     .params = "",
     .reply = "Promise<JobRecord[]>",
     .summary = "The 50 newest background jobs you may see, newest first."},
    {.wire = "jobs.result",
     .params = "id",
     .reply = "Promise<JobResult | null>",
     .summary = "A background job's outcome with its whole value (kept 14 days); null when there is no job you may "
                "see.",
     .record = rec<args::jobs::IdArgs>},
    // op
    {.wire = "op.begin",
     .params = "...opts",
     .reply = "Promise<Operation>",
     .summary = "Begin a checkpointed operation, or resume it by id: items keep their state and only new keys are "
                "added.",
     .record = rec<args::op::BeginArgs>},
    {.wire = "op.finish",
     .params = "...opts",
     .reply = "Promise<Operation>",
     .summary = "Finish an operation as \"completed\" (the default) or \"abandoned\".",
     .record = rec<args::op::FinishArgs>},
    {.wire = "op.get",
     .params = "...opts",
     .reply = "Promise<Operation | null>",
     .summary = "One operation by id, with its items and steps; null when there is none.",
     .record = rec<args::op::IdArgs>},
    {.shape = Shape::field,
     .field = "operations",
     .wire = "op.list",
     .params = "...opts",
     .reply = "Promise<Operation[]>",
     .summary = "Operations of a kind (every kind unless given), newest first: 20 unless limit, at most 200.",
     .record = rec<args::op::ListArgs>},
    {.wire = "op.mark",
     .params = "...opts",
     .reply = "Promise<OperationItem>",
     .summary = "Set an item's status (pending, running, waiting, done or failed) and note; a missing note clears it.",
     .record = rec<args::op::MarkArgs>},
    {.wire = "op.step",
     .params = "...opts",
     .reply = "Promise<OperationItem>",
     .summary = "Record a step of an item with its outcome (the same step again replaces it); a pending item becomes "
                "running.",
     .record = rec<args::op::StepArgs>},
});

}  // namespace

Area chat() { return {kTypes, kSpecs}; }

}  // namespace orvex_surface::areas
