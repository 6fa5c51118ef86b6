// The packages area of the surface: voice calls, files, installed packages, package development
// and the package store.
#include <string>

#include "desktop/surface/builtin/spec.h"
#include "desktop/wm-types/args.h"

// The globs of fs.find and fs.search decode from one pattern or a list of patterns.
template <>
struct orvex_surface::ts::Custom<orvex_wm_types::args::fs::Globs> {
  static std::string type() { return "string | string[]"; }
};

// What fs.search looks for: literal text, or a regular expression as { regex }.
template <>
struct orvex_surface::ts::Custom<orvex_wm_types::args::fs::Needle> {
  static std::string type() { return "string | { regex: string }"; }
};

namespace orvex_surface::areas {
namespace {

namespace args = orvex_wm_types::args;

constexpr std::string_view kTypes = R"ts(
/** One transcription language: its code ("" follows the speaker) and display name. */
interface VoiceLanguage {
  code: string;
  name: string;
}

/** The voice settings and whether a call can start (wm.voice.status and the voice setters). */
interface VoiceStatus {
  /** A voice key resolves, so a call can start. */
  ready: boolean;
  /** "Ready to take a call." or "No key for voice yet." */
  message: string;
  /** What the person has to do when not ready; null when ready. */
  action: string | null;
  /** Where the voice key comes from (the provider credentials' "openai-realtime" entry when saved). */
  keySource: ProviderKeySource;
  /** The cloud voice. */
  voice: string;
  /** The cloud voices to choose from. */
  voices: string[];
  /** Echo cancellation of the microphone. */
  processMicrophone: boolean;
  /** The language code; "" follows the speaker. */
  language: string;
  languages: VoiceLanguage[];
  /** The pause, in milliseconds, that ends a turn (300 to 4000). */
  silenceMs: number;
  /** The wait, in seconds, after an unfinished sentence (1 to 15). */
  waitSeconds: number;
  /** Listen on the device instead of the cloud. */
  localStt: boolean;
  /** The on-device speech program is there. */
  localSttAvailable: boolean;
  /** The on-device listening model is installed. */
  sttModelPresent: boolean;
  /** The on-device speaking model is installed. */
  ttsModelPresent: boolean;
  /** Speak on the device instead of the cloud. */
  localTts: boolean;
  /** The on-device voice. */
  localVoice: string;
  /** The on-device voices installed. */
  localVoices: string[];
  /** The advanced audio flags (noiseSuppression, autoGainControl, voiceGate, discardShort, bargeIn, adaptiveEcho, trimSilence). */
  advanced: Record<string, boolean>;
  /** The wake-word settings. */
  wake: Record<string, unknown>;
  /** The cloud speech model. */
  model: string;
  /** How cloud voice is billed. */
  billing: string;
}

/** What a call command asked the voice pill to do. */
interface VoiceAsked {
  asked: "start" | "end" | "mute" | "unmute";
}

/** The answer of wm.voice.start: the pill was asked to start, or a native call was opened. */
interface VoiceStarted {
  asked?: "start";
  opened?: boolean;
}

/** The voice pill's call state. */
interface VoiceState {
  /** The call phase; "idle" when no call runs. */
  phase: string;
  muted: boolean;
}

/** The call's audio level and what it is doing. */
interface VoiceLevel {
  /** The speaker's level while speaking, else the microphone's; 0 without a native call. */
  level: number;
  /** What the call is doing, such as "speaking"; "" when nothing. */
  doing: string;
  /** The wake word's label. */
  wake: string;
  /** The assistant's name. */
  name: string;
}

/** Synthesised speech: raw 16-bit mono PCM, Base64-encoded. */
interface VoiceAudio {
  /** "audio/pcm". */
  mime: string;
  /** Samples per second (24000). */
  sampleRate?: number;
  base64: string;
}

/** Recognised speech. */
interface VoiceTranscription {
  /** The text, snapped to known names. */
  text: string;
}

/** The outcome of wm.voice.test. */
interface VoiceTest {
  ok: boolean;
  /** "Voice is ready." or the error's message. */
  message: string;
}

/** One event of a voice call's health log. */
interface VoiceHealthEvent {
  /** Milliseconds since the Unix epoch. */
  at: number;
  sinceStartMs: number;
  /** The stage: session, transcription, playback, transport and so on. */
  stage: string;
  event: string;
  detail: Record<string, unknown>;
}

/** The health log of one voice call. */
interface VoiceHealthSession {
  session: number;
  /** Milliseconds since the Unix epoch, as every time here. */
  startedAt: number;
  endedAt: number | null;
  /** Why the call ended, or null. */
  endedBecause: string | null;
  durationMs: number;
  /** What the call is doing now. */
  state: string;
  lastMicAt: number | null;
  lastTranscriptAt: number | null;
  lastReplyAudioAt: number | null;
  /** Counters: micBlocks, turnsStarted, turnsCompleted, turnsFailed, clipsSpoken, reconnects and more. */
  counts: Record<string, number>;
  /** The latest events (at most 400), oldest first. */
  events: VoiceHealthEvent[];
}

/** The health record of the last voice calls. */
interface VoiceHealth {
  /** The last calls (at most five), oldest first. */
  sessions: VoiceHealthSession[];
  /** How many calls are kept. */
  kept: number;
  /** The call watchdog's limits. */
  limits: { micStallMs: number; micStartupMs: number; turnStallMs: number; reconnectBackoffMs: number[]; maxTurnStalls: number };
  /** The file written, with write: true. */
  path?: string;
}

/** A file written or appended to. */
interface FsWritten {
  /** The resolved path. */
  path: string;
  bytes: number;
}

/** A text file read whole or one page of it. */
interface FsRead {
  content: string;
  /** The number of lines of the whole file. */
  lines: number;
  /** More lines follow the page. */
  truncated: boolean;
  /** With truncated: the first line not returned, to pass as offset. */
  nextOffset?: number;
}

/** A text replaced in a file. */
interface FsPatched {
  path: string;
  /** How many occurrences were replaced. */
  replaced: number;
}

/** A file touched. */
interface FsTouched {
  path: string;
  /** The file did not exist and was created. */
  created: boolean;
}

/** The resolved path an operation worked on. */
interface FsPathDone {
  path: string;
}

/** A file or folder moved. */
interface FsMoved {
  from: string;
  to: string;
}

/** A file copied. */
interface FsCopied {
  from: string;
  to: string;
  bytes: number;
}

/** One entry of a folder. */
interface FsDirEntry {
  name: string;
  /** Links count as "file". */
  kind: "dir" | "file" | "unknown";
  /** Bytes. */
  size: number;
  /** Last modification in Unix seconds. */
  modifiedUnix?: number | null;
}

/** A folder's entries, sorted by name. */
interface FsListing {
  path: string;
  entries: FsDirEntry[];
}

/** What a path is. */
interface FsStat {
  path: string;
  kind: "dir" | "file";
  /** Bytes. */
  size: number;
  /** Last modification in Unix seconds, or null. */
  modifiedUnix: number | null;
  /** No write permission bit is set. */
  readonly: boolean;
}

/** Whether a path exists. */
interface FsExists {
  exists: boolean;
}

/** A problem met while walking, which does not stop the walk. */
interface FsWalkError {
  path: string | null;
  code: "not_found" | "permission" | "io";
  message: string;
}

/** One entry fs.find lists. */
interface FsFoundEntry {
  /** The absolute path. */
  path: string;
  /** The root it was found under. */
  root: string;
  /** Bytes (of a link itself, not its target). */
  size: number;
  kind: "dir" | "file";
}

/** One page of fs.find. */
interface FsFindResult {
  entries: FsFoundEntry[];
  /** Entries left out for being larger than maxFileBytes. */
  skipped: { tooLarge: number };
  /** At most 50. */
  errors: FsWalkError[];
  /** Errors beyond the 50 kept. */
  errorsOmitted?: number;
  /** More follows: pass cursor back to continue. */
  truncated: boolean;
  cursor?: string;
  /** What stopped the walk early: "entries", "time" or "bytes". */
  budget?: string;
}

/** One matching line of fs.search. */
interface FsMatch {
  /** The absolute path of the file. */
  path: string;
  root: string;
  /** 1-based. */
  line: number;
  /** The line with its context lines, each cut to 300 characters. */
  snippet: string;
}

/** One page of fs.search. */
interface FsSearchResult {
  matches: FsMatch[];
  /** Files read and searched. */
  files: number;
  /** Files left out as too large or not UTF-8 text. */
  skipped: { tooLarge: number; notText: number };
  errors: FsWalkError[];
  errorsOmitted?: number;
  /** More follows: pass cursor back to continue. */
  truncated: boolean;
  cursor?: string;
  budget?: string;
}

/** An installed package as wm.app.list shows it. */
interface AppListing {
  id: string;
  name: string;
  version: string | null;
  /** An instance runs in some workspace. */
  running: boolean;
  /** It has a window. */
  hasUi: boolean;
  icon: string | null;
  description: string | null;
  /** Linked to a source folder for development. */
  linked: boolean;
  /** The source folder of a linked package. */
  source: string | null;
  /** Its command names, called as wm.apps.<id>.<command>(args). */
  commands: string[];
  /** One help line per command. */
  usage: string[];
  strictArgs: boolean;
  annotations: boolean;
  /** The permissions its manifest declares. */
  permissions: unknown;
  /** The coding agent it provides, or null. */
  agent: { help: string | null; acceptsRole: boolean; reassignable: boolean; defaultRole: string | null } | null;
}

/** A package instance started. */
interface AppStarted {
  /** The package id. */
  started: string;
  /** The instance key: id, "@" and the workspace id or "global". */
  instance: string;
  /** It was running already; nothing changed. */
  alreadyRunning?: boolean;
  /** Waiting inbox messages handed to a newly started instance. */
  delivered?: number;
}

/** A package stopped. */
interface AppStopped {
  stopped: string;
}

/** A package window opened. */
interface AppOpened {
  windowId: string;
  appId: string;
  /** Waiting inbox messages handed over. */
  delivered: number;
}

/** Text sent to a package's input. */
interface AppSent {
  sent: boolean;
}

/** A declared input or output of a package. */
interface AppPort {
  name: string;
  help: string | null;
}

/** What text can be sent to a package and what it emits. */
interface AppIo {
  inputs: AppPort[];
  outputs: AppPort[];
}

/** Where an installed package came from. */
interface AppOrigin {
  kind: "path" | "git" | "link";
  /** The folder, or the git URL. */
  source: string;
  gitRef?: string;
  /** The sub-folder inside the repository. */
  path?: string;
}

/** A command-line tool handled by an approved install. */
interface StoreToolResult {
  id: string;
  version?: string;
  path?: string;
  programs?: string[];
  alreadyInstalled?: boolean;
  /** The error code when the tool could not be installed. */
  code?: string;
  error?: string;
}

/** A package installed or replaced. */
interface AppInstalled {
  /** The package id. */
  installed: string;
  name: string;
  origin: AppOrigin;
  /** It was running when the install began. */
  wasRunning: boolean;
  /** The permissions its manifest declares. */
  permissions: unknown;
  /** It still needs a reload to run the new copy. */
  reloadNeeded: boolean;
  /** The running copy was reloaded. */
  reloaded: boolean;
  /** Why the reload failed; the install itself stands. */
  reloadError?: string;
  /** After store.installApproved: the tools installed on the package's behalf. */
  tools?: StoreToolResult[];
}

/** One developer-visible error of a package. */
interface DevError {
  /** Milliseconds since the Unix epoch. */
  at_ms: number;
  /** "start", "command", "isolate" or "reload:" and a stage. */
  phase: string;
  message: string;
}

/** Where in a package's source an error points. */
interface DevLocation {
  /** Relative to the package folder. */
  file: string;
  line: number;
  column?: number;
  /** Line and column count in the transpiled script. */
  transpiled?: boolean;
}

/** One stage of a reload. */
interface DevReloadStage {
  name: "validate" | "transpile" | "start" | "announce";
  ok: boolean;
  ms: number;
  code?: string;
  error?: string;
  location?: DevLocation;
}

/** A permission a package asks for: its consent key and the sentence the person sees. */
interface DevPermissionEntry {
  key: string;
  line: string;
}

/** What a package asks for and what the person approved. */
interface DevPermissionReport {
  asks: DevPermissionEntry[];
  /** The approved keys it still asks for. */
  approved: string[];
  /** What it runs without, for want of approval. */
  stripped: DevPermissionEntry[];
  /** The line to run to ask for the missing approvals, or null. */
  approve: string | null;
}

/** What a reload did, stage by stage. */
interface DevReloadReport {
  appId: string;
  /** All four stages passed. */
  ok: boolean;
  reason: string;
  atMs: number;
  totalMs: number;
  /** The version now running. */
  version: string | null;
  attemptedVersion: string | null;
  /** It failed before the swap, so the previous version still runs. */
  keptPrevious: boolean;
  /** The stages run; the list ends with the first that failed. */
  stages: DevReloadStage[];
  /** The package's windows. */
  windows: string[];
  /** The instance keys started. */
  instances: string[];
  permissions: DevPermissionReport | null;
  /** The package id, when the reload succeeded without report: true. */
  reloaded?: string;
}

/** A package folder linked as the installed copy. */
interface DevLinkResult {
  /** The package id from the folder's manifest. */
  linked: string;
  /** The source folder. */
  source: string;
  /** The link's path among the installed packages. */
  at: string;
  version: string | null;
  watching: boolean;
  permissions: DevPermissionReport;
  /** Set when the link replaces a package the program ships. */
  warning: string | null;
}

/** A package folder given a new id and linked under it. */
interface DevForkResult {
  /** Whether the link was made. */
  linked: boolean;
  warning?: string | null;
  link?: DevLinkResult;
  reload?: DevReloadReport;
  /** Why the link failed. */
  error?: string;
  /** The old id. */
  forked: string;
  /** The new id. */
  id: string;
  name: string;
  path: string;
  note: string;
}

/** A package restored after its link was removed. */
interface DevUnlinkResult {
  unlinked: string;
  /** The folder the link pointed to. */
  source: string | null;
  /** What is installed now: the copy from before, the shipped one, or nothing. */
  restored: "previous" | "bundled" | "nothing";
  /** Why the restore was incomplete, or null. */
  error: string | null;
  reload: DevReloadReport | null;
  /** A summary to relay. */
  say: string;
}

/** Everything about one package (wm.dev.inspect). */
interface DevInspection {
  id: string;
  name: string;
  linked: boolean;
  source: string | null;
  repoRoot: string | null;
  scope: string | null;
  /** The manifest's commands, as declared. */
  commands: Record<string, unknown> | null;
  inputs: Record<string, unknown> | null;
  outputs: Record<string, unknown> | null;
  permissions: unknown;
  palette: unknown;
  /** Its running instances, as the system self-check describes them. */
  instances: SystemDiagnosedApp[];
  windows: { id: string; workspace: string | null; rect: WindowRect; agent: string | null; role: string | null }[];
  errors: DevError[];
  loadedVersion: string | null;
  sourceVersion: string | null;
  /** The manifest on disk does not load while the package runs. */
  manifestError: { code: string; message: string; location: DevLocation | null } | null;
  lastReload: DevReloadReport | null;
  approval: DevPermissionReport;
  mediaSurface: unknown;
}

/** The inspector window opened. */
interface DevInspectorWindow {
  id: string;
  windowId: string;
  appId: string;
}

/** One docs topic. */
interface DevDocsTopic {
  topic: string;
  title: string;
  summary: string;
  bytes: number;
  pages: number;
  sources: string[];
}

/** The docs topics. */
interface DevDocsIndex {
  topics: DevDocsTopic[];
  read: string;
  /** The topic to start with. */
  start: string;
}

/** One page of a docs topic. */
interface DevDocsPage {
  topic: string;
  title: string;
  offset: number;
  bytes: number;
  text: string;
  /** The offset of the next page, or null on the last. */
  next: number | null;
}

/** The package kit refreshed in a folder. */
interface DevKit {
  path: string;
  changed: boolean;
  added: string[];
  updated: string[];
  unchanged: string[];
  kitFiles: string[];
}

/** How a new package folder was set up in git. */
interface DevGitSetup {
  state: "skipped" | "monorepo" | "failed" | "initialized";
  root?: string;
  branch?: string;
  commit?: string;
  remote?: string | null;
  pushed?: boolean;
  note?: string;
  error?: string;
}

/** A new package scaffolded. */
interface DevCreated {
  /** The package id. */
  created: string;
  path: string;
  files: string[];
  /** Calls to try next. */
  next: string[];
  git: DevGitSetup;
  linked: boolean;
  link?: DevLinkResult | { ok: boolean; error: string };
  reload?: DevReloadReport;
}

/** The options wm.dev.start takes, as a plan settles them. */
interface DevStartOptions {
  description: string;
  id: string;
  name: string;
  parent: string;
  agent: "claude" | "codex" | "none";
  remote?: string;
}

/** A plan for a new package, to show the person before wm.dev.start. */
interface DevPlan {
  id: string;
  name: string;
  folder: string;
  /** How git is set up. */
  git: string;
  /** The coding agent's name. */
  agent: string;
  /** Pass to wm.dev.start once the person approves. */
  start: DevStartOptions;
  /** The summary to show the person. */
  say: string;
  next: string;
}

/** A coding agent started on a package. */
interface DevAgentStarted {
  opened: boolean;
  agent: string;
  error?: string;
  windowId?: string | null;
  /** The address to message the agent at. */
  address?: string | null;
  brief?: string;
}

/** A new package made, linked and opened with a coding agent on it. */
interface DevStarted {
  /** It is linked. */
  ok: boolean;
  id: string;
  name: string;
  path: string;
  files: string[] | null;
  git: DevGitSetup | null;
  linked: boolean;
  reload: DevReloadReport | null;
  window: AppOpened | { error: string };
  agent: DevAgentStarted;
  /** A summary to relay. */
  say: string;
  next: string[];
}

/** A package found below a folder. */
interface DevSourcePackage {
  id: string;
  name: string;
  version: string | null;
  path: string;
  /** Relative to the searched folder; "." for the folder itself. */
  relPath: string;
  /** Its id is linked to exactly this folder. */
  linked: boolean;
  /** Where its id is linked from, or null. */
  linkedFrom: string | null;
  /** The program ships a package of this id. */
  bundled: boolean;
}

/** The packages found below a folder. */
interface DevDiscovery {
  root: string;
  packages: DevSourcePackage[];
  /** Folders whose manifest.json does not load. */
  invalid: { relPath: string; error: string }[];
  truncated: boolean;
}

/** A package source opened, or the packages to choose from. */
interface DevOpenResult {
  /** False also when a choice is needed. */
  ok: boolean;
  /** Several packages were found: pass path to pick one. */
  choose?: boolean;
  root: string;
  clone: { url: string; state: "cloned" | "reused" } | null;
  packages: DevSourcePackage[];
  package?: DevSourcePackage;
  fork?: DevForkResult;
  id?: string;
  path?: string;
  linked?: boolean;
  warning?: string | null;
  reload?: DevReloadReport | null;
  window?: AppOpened | { error: string } | null;
  agent?: DevAgentStarted | null;
  /** A summary to relay. */
  say: string;
}

/** The coding-agent terminal opened on a package's source. */
interface DevSourceOpened {
  appId: string;
  source: string;
  /** Where the terminal starts. */
  cwd: string;
  repoRoot: string | null;
  windowId: string | null;
  with: string;
}

/** A commit of a package folder, or nothing to commit. */
interface DevCommit {
  committed: boolean;
  state: "committed" | "nothing_to_commit";
  folder: string;
  /** The short commit id. */
  commit?: string;
  branch?: string;
  root?: string;
  /** Paths relative to the repository root. */
  files?: string[];
  author?: string;
  pushed?: boolean;
  note?: string;
}

/** One program run of wm.dev.test. */
interface DevTestRun {
  ok: boolean;
  exitCode?: number | null;
  /** The tail of its output. */
  output?: string;
  /** Why it did not run or finish. */
  error?: string;
  /** Why it was skipped. */
  skipped?: string;
}

/** A package's tests and API check. */
interface DevTestResult {
  ok: boolean;
  folder: string;
  deno?: string;
  tests?: DevTestRun;
  api?: DevTestRun;
  /** The program that is missing. */
  missing?: string;
  install?: string;
  otherwise?: string;
  say: string;
}

/** The answer to a request for approval. */
interface DevApproval {
  appId: string;
  /** A card was raised. */
  asked: boolean;
  approved: boolean;
  /** The approved keys. */
  stored: string[];
  /** Credentials the person still has to save. */
  secretsToSave?: string[];
  reload?: DevReloadReport;
  decision?: string | null;
  reason?: string | null;
  /** What to relay on a refusal. */
  said?: string;
}

/** A version submitted for review. */
interface DevPublished {
  published: string;
  version: string | null;
  commit: string;
  gitUrl: string;
  path: string | null;
  state: string | null;
  registry: string;
  next: string;
  shownAs: string;
}

/** The publish key saved or cleared. */
interface DevKeySaved {
  saved: boolean;
}

/** A package registry the person added. */
interface StoreRegistry {
  name: string;
  url: string;
}

/** The registries the person added. */
interface StoreRegistries {
  registries: StoreRegistry[];
}

/** A registry added. */
interface StoreRegistryAdded {
  /** The registry's name. */
  added: string;
  /** How many packages it offers. */
  apps: number;
}

/** A registry forgotten. */
interface StoreRegistryRemoved {
  removed: string;
}

/** A package on offer. */
interface StoreOffer {
  id: string;
  name: string;
  version: string;
  description: string;
  icon: string;
  /** What to install from: a folder or a git URL. */
  source: string;
  gitRef: string | null;
  path: string | null;
  apiVersion: number;
  publisher: string | null;
  publishedAt: string | null;
  /** The group it is offered in. */
  registry: string;
  status: "incompatible" | "available" | "outdated" | "installed";
  installedVersion: string | null;
}

/** One place packages are offered from. */
interface StoreSource {
  name: string;
  url: string | null;
  builtIn: boolean;
  /** It could be read. */
  ok: boolean;
  apps: StoreOffer[];
  /** Index entries that could not be read, with why. */
  skipped?: string[];
  error?: string;
}

/** Every package on offer. */
interface StoreBrowse {
  sources: StoreSource[];
  configured: StoreRegistry[];
}

/** An installed package as the store overview shows it. */
interface StoreInstalledApp {
  id: string;
  name: string;
  running: boolean;
  hasUi: boolean;
  icon: string | null;
  description: string | null;
  linked: boolean;
  origin: AppOrigin | null;
  commands: string[];
  permissions: unknown;
  /** It declares configuration fields. */
  configurable: boolean;
}

/** The installed packages and where more can come from. */
interface StoreCatalogue {
  apps: StoreInstalledApp[];
  store: { available: boolean; builtIn: string; registries: StoreRegistry[]; note: string; browse: string };
  /** Reports of installs repaired after an interruption. */
  recoveredInstalls: string[];
}

/** A package's configuration. */
interface StoreConfig {
  id: string;
  /** The declared fields, by name. */
  fields: Record<string, unknown>;
  /** The values saved. */
  values: Record<string, unknown>;
  /** Saved value, else default, else null, for every declared field. */
  effective: Record<string, unknown>;
  /** The fields whose change needs a restart. */
  restartFields: string[];
  /** Its open windows. */
  windows: number;
  running: boolean;
}

/** A package's configuration saved. */
interface StoreConfigured {
  id: string;
  values: Record<string, unknown>;
  /** The fields whose effective value changed. */
  changed: string[];
  /** The changed fields that need a restart. */
  restartFields: string[];
  windows: number;
  /** Running instances told of the change. */
  told: number;
  /** A restart is still needed for the change to apply. */
  restartNeeded: boolean;
  restarted: boolean;
  restartError?: string;
}

/** A package updated, or found up to date. */
interface StoreUpdated {
  id: string;
  upToDate?: boolean;
  reason?: string;
  installedVersion?: string | null;
  offeredVersion?: string | null;
  installed?: AppInstalled;
  reloaded?: boolean;
}

/** A package removed. */
interface StoreUninstalled {
  uninstalled: string;
  wasLinked: boolean;
  /** Its saved configuration remains. */
  configKept: boolean;
}

/** A command-line tool a package declares. */
interface StoreToolNeed {
  id: string;
  /** The version range. */
  range?: string;
  kind?: string;
  installed?: boolean;
  /** A sentence for the person. */
  line?: string;
}

/** What a package asks for before it is installed. */
interface StoreConsentSheet {
  id: string;
  name: string;
  version: string | null;
  description: string | null;
  /** The permission lines to show the person. */
  asks: string[];
  needsTools: StoreToolNeed[];
}
)ts";

constexpr Spec kSpecs[] = {
    // voice
    {.wire = "voice.clearKey", .reply = "Promise<VoiceStatus>",
     .summary = "Forget the saved OpenAI key that cloud voice uses; answers the voice status after the change."},
    {.wire = "voice.configure", .params = "...opts", .reply = "Promise<VoiceStatus>",
     .summary = "Change voice settings, each field optional: cloud voice (alloy, ash, ballad, coral, echo, sage, shimmer, "
                "verse), language code (\"\" follows the speaker), silenceMs 300-4000 that ends a turn, waitSeconds 1-15 "
                "after an unfinished sentence, on-device listening and speaking; answers the voice status; invalid_args "
                "names the first bad field and nothing is stored.",
     .record = rec<args::voice::ConfigureArgs>},
    {.wire = "voice.end", .reply = "Promise<VoiceAsked>",
     .summary = "Ask the voice pill to end the current call (a native call ends at once); answers { asked: \"end\" }."},
    {.wire = "voice.event", .params = "args: { type?: string; note?: string }", .reply = "Promise<void>",
     .summary = "Write a realtime event of a call (its type and an optional note) into the program's log, for "
                "diagnosing the call afterwards."},
    {.wire = "voice.health", .params = "...opts", .reply = "Promise<VoiceHealth>",
     .summary = "The health record of the last five voice calls (state, counters, times and events of each) and the "
                "watchdog limits; write: true also saves it as voice-health.json and adds its path.",
     .record = rec<args::voice::HealthArgs>},
    {.wire = "voice.heard", .params = "text", .reply = "Promise<ChatTurnOutcome>",
     .summary = "Hand in text as if the person had said it on the call: it becomes the person's spoken turn in the "
                "console's conversation, and the turn's outcome is answered as by chat.send; invalid_args \"nothing "
                "was heard\" for blank text.",
     .record = rec<args::voice::HeardArgs>},
    {.wire = "voice.level", .reply = "Promise<VoiceLevel>",
     .summary = "The call's audio level now (the speaker's while speaking, else the microphone's; 0 without a native "
                "call), what the call is doing, the wake-word label and the assistant's name."},
    {.wire = "voice.mute", .params = "args?: { on?: boolean }", .reply = "Promise<VoiceAsked>",
     .summary = "Mute the call's microphone (on: true), unmute it (on: false), or toggle it when on is left out; "
                "answers { asked: \"mute\" } or { asked: \"unmute\" }."},
    {.wire = "voice.run", .params = "args: { source: string }", .reply = "Promise<unknown>",
     .summary = "Run TypeScript spoken for a call the way the console's TypeScript pane runs it; answers the run's "
                "result; invalid_args when source is blank."},
    {.wire = "voice.saveKey", .params = "key", .reply = "Promise<VoiceStatus>",
     .summary = "Save the OpenAI API key that cloud voice uses (trimmed; a chat subscription does not cover voice); "
                "answers the voice status; invalid_args \"the key is empty\" for a blank key.",
     .record = rec<args::voice::ProviderKeyArgs>},
    {.wire = "voice.speak", .params = "text", .reply = "Promise<VoiceAudio>",
     .summary = "Synthesise text with the configured voice without playing it; answers Base64 raw PCM (audio/pcm, "
                "24000 Hz, mono, 16-bit).",
     .record = rec<args::voice::SpeakArgs>},
    {.wire = "voice.start", .reply = "Promise<VoiceStarted>",
     .summary = "Ask the voice pill to start a call with the person; answers { asked: \"start\" }, and voice.state "
                "shows the phase once the pill has started it."},
    {.wire = "voice.state", .reply = "Promise<VoiceState>",
     .summary = "The voice pill's call phase (\"idle\" when no call runs) and whether the microphone is muted."},
    {.wire = "voice.status", .reply = "Promise<VoiceStatus>",
     .summary = "Whether a voice call can start (a voice key resolves) and every voice setting: voices, languages, "
                "pause lengths, on-device listening and speaking with what is installed, the wake word and the "
                "advanced audio flags."},
    {.wire = "voice.test", .reply = "Promise<VoiceTest>",
     .summary = "Try the configured voice by synthesising \"Voice is ready.\"; answers ok and a message, the error's "
                "message when it failed, and never fails itself."},
    {.wire = "voice.toggle", .reply = "Promise<VoiceAsked>",
     .summary = "Start a call when none runs (phase \"idle\"), otherwise end it; answers which one was asked."},
    {.wire = "voice.transcribe", .params = "...audio(base64, sampleRate, mime)", .reply = "Promise<VoiceTranscription>",
     .summary = "Turn a recording (Base64 audio with its optional sample rate and MIME type) into text, snapped to "
                "the names the workbench knows; answers { text }.",
     .record = rec<args::voice::Audio>},
    {.wire = "voice.transcript", .params = "args: { text: string; role?: \"user\" | \"assistant\" }",
     .reply = "Promise<void>",
     .summary = "Add a line to the chat's transcript of the call, as said by role (\"user\" or \"assistant\"); "
                "invalid_args when text is blank."},

    // fs
    {.wire = "fs.append", .params = "path, content", .reply = "Promise<FsWritten>",
     .summary = "Append content to a file, creating the file (but not its folders) when missing; answers the resolved "
                "path and the bytes appended.",
     .record = rec<args::fs::WriteArgs>},
    {.wire = "fs.copy", .params = "path, to", .reply = "Promise<FsCopied>",
     .summary = "Copy a file's contents and permission bits to `to`, replacing a file there and creating its "
                "folders; folders cannot be copied; answers the resolved paths and the bytes copied.",
     .record = rec<args::fs::MoveArgs>},
    {.wire = "fs.exists", .params = "path", .reply = "Promise<FsExists>",
     .summary = "Whether a path exists, links followed (a dangling link does not); never fails.",
     .record = rec<args::fs::ListArgs>},
    {.wire = "fs.find", .params = "...opts(roots, glob, maxDepth, ignore, gitignore, maxFileBytes, limit, cursor)", .reply = "Promise<FsFindResult>",
     .summary = "List the files and folders under roots, in path order, filtered by glob (one without \"/\" matches a "
                "name at any depth) and honouring .gitignore unless gitignore: false; at most limit entries a page "
                "(default 200, up to 2000), and the cursor of a truncated answer continues.",
     .record = rec<args::fs::FindArgs>},
    {.wire = "fs.listDir", .params = "path", .reply = "Promise<FsListing>",
     .summary = "The entries of one folder, sorted by name, each with its kind (\"dir\" or \"file\"; a link counts as "
                "a file) and size in bytes.",
     .record = rec<args::fs::ListArgs>},
    {.wire = "fs.mkdir", .params = "path, ...opts", .reply = "Promise<FsPathDone>",
     .summary = "Create a folder with its missing parents (an existing one is fine); with recursive: false only this "
                "folder, failing when it exists; answers the resolved path.",
     .record = rec<args::fs::PathArgs>},
    {.wire = "fs.patch", .params = "path, find, replace, ...opts", .reply = "Promise<FsPatched>",
     .summary = "Replace the exact text `find` with `replace` in a UTF-8 file of at most 4 MiB; fails and changes "
                "nothing when find is absent, or appears more than once without all: true; answers how many were "
                "replaced.",
     .record = rec<args::fs::PatchArgs>},
    {.wire = "fs.read", .params = "path, ...opts", .reply = "Promise<FsRead>",
     .summary = "Read a UTF-8 text file whole (at most 4 MiB, else too_large) or one page of limit lines from line "
                "offset (1-based); answers the content, the file's line count and, when more follows, truncated with "
                "nextOffset.",
     .record = rec<args::fs::ReadArgs>},
    {.wire = "fs.remove", .params = "path, ...opts", .reply = "Promise<FsPathDone>",
     .summary = "Remove a file or an empty folder, or a whole tree with recursive: true; a link is removed itself, "
                "never what it leads to; answers the removed path.",
     .record = rec<args::fs::PathArgs>},
    {.wire = "fs.rename", .params = "path, to", .reply = "Promise<FsMoved>",
     .summary = "Move a file or folder to `to` with one rename, replacing a file there; a link is moved itself, "
                "never what it leads to; parent folders are not created and moves across volumes fail; answers both "
                "paths.",
     .record = rec<args::fs::MoveArgs>},
    {.wire = "fs.search",
     .params = "...opts(roots, glob, maxDepth, ignore, gitignore, maxFileBytes, limit, cursor, text, caseSensitive, contextLines, maxMatchesPerFile)", .reply = "Promise<FsSearchResult>",
     .summary = "Find the lines matching text (literal and case-insensitive unless caseSensitive; { regex } for a "
                "regular expression) in the UTF-8 files fs.find would list, with up to 3 contextLines; at most limit "
                "matches a page, and the cursor of a truncated answer continues.",
     .record = rec<args::fs::SearchArgs>},
    {.wire = "fs.stat", .params = "path", .reply = "Promise<FsStat>",
     .summary = "A path's kind, size in bytes, last modification (Unix seconds, or null) and whether it is "
                "read-only; links followed.",
     .record = rec<args::fs::ListArgs>},
    {.wire = "fs.touch", .params = "path", .reply = "Promise<FsTouched>",
     .summary = "Create an empty file with its folders unless the path exists, in which case nothing changes, time "
                "stamps included; answers whether it was created.",
     .record = rec<args::fs::PathArgs>},
    {.wire = "fs.write", .params = "path, content", .reply = "Promise<FsWritten>",
     .summary = "Write content as the whole file, creating missing folders and replacing what was there; answers the "
                "resolved path and the bytes written.",
     .record = rec<args::fs::WriteArgs>},

    // app
    {.shape = Shape::unchecked, .wire = "app.help", .params = "appId", .reply = "Promise<void>",
     .summary = "Print a package's own commands into the console, one call form and description a line; returns "
                "nothing.",
     .record = rec<args::app::AppIdArgs>},
    {.wire = "app.inputs", .params = "appId", .reply = "Promise<AppIo>",
     .summary = "A package's declared inputs (where wm.app.send delivers text) and outputs, each with its name and "
                "help.",
     .record = rec<args::app::AppIdArgs>},
    {.wire = "app.install", .params = "path", .reply = "Promise<AppInstalled>",
     .summary = "Install or replace a package from a folder on disk, reloading the old copy when it ran; the "
                "person's to do (settings_are_the_persons for others); answers what was installed and the permissions "
                "it asks for.",
     .record = rec<args::app::AppInstallArgs>},
    {.shape = Shape::field, .field = "apps", .wire = "app.list", .reply = "Promise<AppListing[]>",
     .summary = "Every installed package: id, name, version, whether it runs, has a window or is linked for "
                "development, its commands with their help lines (call them as wm.apps.<id>.<command>), its "
                "permissions and the coding agent it provides."},
    {.wire = "app.open", .params = "appId, role", .reply = "Promise<AppOpened>",
     .summary = "Open a window of a package, starting it when needed, optionally with an agent role; answers the "
                "window id and how many waiting inbox messages were delivered.",
     .record = rec<args::app::AppOpenArgs>},
    {.wire = "app.send", .params = "appId, input, text, windowId", .reply = "Promise<AppSent>",
     .summary = "Send text to a package's declared input, optionally for one of its windows, as the person typing "
                "into it; answers { sent: true }; not_found for an input the package does not declare.",
     .record = rec<args::app::AppSendArgs>},
    {.wire = "app.start", .params = "appId", .reply = "Promise<AppStarted>",
     .summary = "Start a package's instance in the active workspace (or its global one) without opening a window; "
                "answers the instance key and whether it was already running.",
     .record = rec<args::app::AppIdArgs>},
    {.wire = "app.stop", .params = "appId", .reply = "Promise<AppStopped>",
     .summary = "Stop a package's running instance and close its windows in every workspace; not_found when it is "
                "not running.",
     .record = rec<args::app::AppIdArgs>},

    // dev
    {.wire = "app.devCommit", .name = "dev.commit", .params = "...opts(message!, appId, path, paths)", .reply = "Promise<DevCommit>",
     .summary = "Commit the changes of one package folder (appId of a linked package, or path; paths limits what is "
                "committed) with a message; never pushes and never commits outside the folder; answers the short "
                "commit id and files, or state \"nothing_to_commit\".",
     .record = rec<args::app::CommitArgs>},
    {.wire = "app.create", .name = "dev.create", .params = "appId!, ...opts(parent, git, link, name, description)",
     .reply = "Promise<DevCreated>",
     .summary = "Scaffold a new working package appId (lowercase letters, digits, dashes) with tests, a window and the "
                "kit, in parent (default: the project's folder); git is \"init\" (default), \"none\" or { remote: url "
                "}; link: true also links and reloads it.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.devDiscover", .name = "dev.discover", .params = "path!", .reply = "Promise<DevDiscovery>",
     .summary = "Find the packages (folders with a manifest.json) up to six levels below a folder, with where each id "
                "is linked from; manifests that do not load are listed as invalid.",
     .record = rec<args::app::Target>},
    {.wire = "app.devDocs", .name = "dev.docs", .params = "topic, ...opts(offset)",
     .reply = "Promise<DevDocsIndex | DevDocsPage>",
     .summary = "Docs for writing packages: without a topic the list of topics; with one, a page of at most 24 KB "
                "whose next, passed back as offset, gives the rest.",
     .record = rec<args::app::DevArgs>},
    {.shape = Shape::field, .field = "errors", .wire = "app.errors", .name = "dev.errors",
     .params = "appId!, ...opts(clear)", .reply = "Promise<DevError[]>",
     .summary = "A package's recent errors (starts, commands, isolate, reload stages; at most 50, oldest first); "
                "clear: true forgets them after answering.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.devFork", .name = "dev.fork", .params = "path!, ...opts(id, name)", .reply = "Promise<DevForkResult>",
     .summary = "Give the package in a folder a new id (derived when none is given) and name in its manifest, then "
                "link and reload it under that id, so it runs beside the original.",
     .record = rec<args::app::Target>},
    {.wire = "app.inspect", .name = "dev.inspect", .params = "appId!, ...opts(deep)", .reply = "Promise<DevInspection>",
     .summary = "Everything about one package: its declarations, link and source, running instances with their "
                "console lines (deep: true pings each isolate), windows, errors, loaded and source versions, the last "
                "reload and the permission report.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.inspector", .name = "dev.inspector", .params = "appId", .reply = "Promise<DevInspectorWindow>",
     .summary = "Open the inspector window on a package (the first installed one when none is named).",
     .record = rec<args::app::InspectorArgs>},
    {.wire = "app.devKit", .name = "dev.kit", .params = "path!", .reply = "Promise<DevKit>",
     .summary = "Write or refresh the package kit in a package folder (runtime declarations, check script, deno.json, "
                "AGENTS.md); answers which kit files were added, updated or unchanged.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.link", .name = "dev.link", .params = "path!, ...opts(fork, id, name)",
     .reply = "Promise<DevLinkResult | DevForkResult>",
     .summary = "Link a package folder as the installed copy so every save reloads it (fork: true first gives it a "
                "new id and name, and answers as wm.dev.fork); answers where the link is and the permission report.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.devOpen", .name = "dev.open", .params = "source!, ...opts", .reply = "Promise<DevOpenResult>",
     .summary = "Open a package source (a folder, or a git URL cloned into `into`): find its packages (path picks one "
                "of several), link and reload it, open its window and optionally start a coding agent with a brief; "
                "answers what happened and a summary to relay.",
     .record = rec<args::app::OpenArgs>},
    {.wire = "app.openSource", .name = "dev.openSource", .params = "appId!, ...opts(root)",
     .reply = "Promise<DevSourceOpened>",
     .summary = "Open the coding-agent terminal in a package's source folder (root: true: the repository around it); "
                "answers the folders and the terminal's window id.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.devPlan", .name = "dev.plan", .params = "...opts(id, name, description!, parent, remote, agent)", .reply = "Promise<DevPlan>",
     .summary = "Plan a new package from a description (optional name, id, parent folder, git remote and agent "
                "\"claude\", \"codex\" or \"none\") without writing anything; answers the summary to show the person "
                "and start, the options to pass to wm.dev.start.",
     .record = rec<args::app::StartArgs>},
    {.wire = "app.publish", .name = "dev.publish", .params = "path!, ...opts(registry)", .reply = "Promise<DevPublished>",
     .summary = "Submit the current commit of a package folder (a clean checkout already pushed to its origin) to the "
                "package service for review; needs a key saved with wm.dev.publishKey.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.publishKey", .name = "dev.publishKey", .params = "key!", .reply = "Promise<DevKeySaved>",
     .summary = "Save the package service's API key that wm.dev.publish uses (an empty key clears it); answers whether "
                "a key is now saved.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.reload", .name = "dev.reload", .params = "appId!, ...opts(report)", .reply = "Promise<DevReloadReport>",
     .summary = "Reload a package from its folder in four stages (validate, transpile, start, announce), keeping the "
                "old version running when a stage fails; fails with that stage's error unless report: true, which "
                "answers the report either way.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.requestApproval", .name = "dev.requestApproval", .params = "appId", .reply = "Promise<DevApproval>",
     .summary = "Ask the person on a card to approve the permissions a package under development asks for, waiting up "
                "to 10 minutes; answers whether they were approved and which credentials still need saving.",
     .record = rec<args::app::RequestApprovalArgs>},
    {.wire = "app.devStart", .name = "dev.start", .params = "...opts(id, name, description!, parent, remote, agent)", .reply = "Promise<DevStarted>",
     .summary = "Create, link and open a new package and set a coding agent to work on it, in one call, normally with "
                "the start options of a wm.dev.plan the person approved; answers what happened and a summary to "
                "relay.",
     .record = rec<args::app::StartArgs>},
    {.wire = "app.devTest", .name = "dev.test", .params = "appId!", .reply = "Promise<DevTestResult>",
     .summary = "Run a package's main.test.ts with deno and the package API check, 3 minutes each; answers ok, each "
                "run's exit code and output tail, or how to install deno.",
     .record = rec<args::app::DevArgs>},
    {.wire = "app.unlink", .name = "dev.unlink", .params = "appId!", .reply = "Promise<DevUnlinkResult>",
     .summary = "Remove a package's development link and put back the copy installed before it, or the one the "
                "program ships; answers what was restored.",
     .record = rec<args::app::Target>},

    // store
    {.wire = "store.addRegistry", .params = "name, url", .reply = "Promise<StoreRegistryAdded>",
     .summary = "Add a package registry (a folder, web address or git repository holding an index.json) once its "
                "index reads; the person's setting (settings_are_the_persons for others); answers how many packages "
                "it offers.",
     .record = rec<args::store::AddRegistryArgs>},
    {.wire = "store.browse", .reply = "Promise<StoreBrowse>",
     .summary = "Every package on offer, the built-in ones first and then each registry's, each marked available, "
                "installed, outdated or incompatible; a registry that cannot be read says why in its group."},
    {.wire = "app.catalogue", .name = "store.catalogue", .reply = "Promise<StoreCatalogue>",
     .summary = "The installed packages with their state, origin, commands and permissions, where more packages can "
                "come from, and installs repaired after an interruption."},
    {.wire = "app.config", .name = "store.config", .params = "appId", .reply = "Promise<StoreConfig>",
     .summary = "A package's declared configuration fields with their saved and effective values, the fields that "
                "need a restart, and whether it runs.",
     .record = rec<args::app::AppIdArgs>},
    {.wire = "app.configure", .name = "store.configure", .params = "appId, values, ...opts(restart)",
     .reply = "Promise<StoreConfigured>",
     .summary = "Save configuration values of a package (a name it does not declare refuses the whole request) and "
                "tell its running instances, or reload it with restart: true; answers what changed and whether a "
                "restart is still needed.",
     .record = rec<args::app::ConfigureArgs>},
    {.wire = "store.installApproved", .params = "source, approved, gitRef, path", .reply = "Promise<AppInstalled>",
     .summary = "Install a package from a folder or git source with the permission lines the person ticked on its "
                "consent sheet; the person's alone (consent_is_the_persons for others).",
     .record = rec<args::store::InstallApprovedArgs>},
    {.wire = "app.installFromGit", .name = "store.installFromGit",
     .params = "url: string, opts?: string | { ref?: string; path?: string }", .reply = "Promise<AppInstalled>",
     .summary = "Install or replace a package from a git repository, at a ref given as text, or { ref, path } for a "
                "branch, tag or commit and a sub-folder; the person's to do; answers what was installed."},
    {.wire = "store.permissions", .params = "source, gitRef, path", .reply = "Promise<StoreConsentSheet>",
     .summary = "What a package at a folder or git source asks for before it is installed: its name and version, the "
                "permission lines and the command-line tools it needs; installs nothing.",
     .record = rec<args::store::SourceArgs>},
    {.wire = "store.registries", .reply = "Promise<StoreRegistries>",
     .summary = "The package registries the person added, each with its name and url (the built-in packages are not "
                "among them)."},
    {.wire = "store.removeRegistry", .params = "url", .reply = "Promise<StoreRegistryRemoved>",
     .summary = "Forget the registry recorded under url; answers the url.",
     .record = rec<args::store::RemoveRegistryArgs>},
    {.wire = "app.uninstall", .name = "store.uninstall", .params = "appId", .reply = "Promise<StoreUninstalled>",
     .summary = "Stop and remove an installed package (only the link of a linked one); its saved configuration is "
                "kept for a later install.",
     .record = rec<args::app::AppIdArgs>},
    {.wire = "app.update", .name = "store.update", .params = "appId", .reply = "Promise<StoreUpdated>",
     .summary = "Fetch a package again from where it was installed and install the new copy when its version is "
                "newer, reloading it when it ran; answers the install or why it is up to date.",
     .record = rec<args::app::AppIdArgs>},
    {.wire = "app.window", .name = "store.window", .reply = "Promise<WindowRef>",
     .summary = "Open a window listing the installed packages."},
};

}  // namespace

Area packages() { return {kTypes, kSpecs}; }

}  // namespace orvex_surface::areas
