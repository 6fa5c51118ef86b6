// Input, workspaces, work items and schedules: their members of `wm` and the types they answer.
//
// workspace.delete declares its `id` required ("id!"): its record lets it be absent, but every
// call passes it. It leaves out the `reason` its call sends, which the closing commands' record
// does not read. The
// `work` and `schedule` commands have no records: their handlers decode the arguments themselves.
#include "desktop/surface/builtin/spec.h"
#include "desktop/wm-types/args.h"

namespace orvex_surface::areas {
namespace {

namespace args = orvex_wm_types::args;

constexpr std::string_view kTypes = R"ts(
/** How input reaches a window: "light" fires page events inside the window and never moves the person's pointer; "hard" posts real system input, which only the system assistant and its tasks may use, after the person's consent. */
type InputMode = "light" | "hard";

/** A mouse button. */
type InputButton = "left" | "right" | "middle";

/** A place of the canvas that input.dragWindowTo moves a window towards. */
type InputPlace = "left" | "far-left" | "left-edge" | "right" | "far-right" | "right-edge" | "center" | "centre" | "middle";

/** What a pointer, drag, scroll or key action answers. Hard input answers `ok` alone; light input adds how it was delivered. */
interface InputResult {
  /** true once the input was delivered */
  ok: boolean;
  /** true when delivered as light (page) input */
  light?: boolean;
  /** light pointer input: the injector that delivered it */
  injector?: "postToPid" | "dom";
  /** light pointer input: whether the page saw a trusted event */
  trusted?: boolean;
  /** light pointer input through the page script: the web view that took it */
  layer?: "frame" | "content";
  /** light pointer input through the page script: the element hit (its tag, class, label and the focused element) */
  hit?: unknown;
  /** light drag: what the page's drag did (html5, dropped and points, or html5 and cancelled) */
  gesture?: unknown;
  /** light scroll: what scrolled, how far and where; light key: the receiving element and what the key did */
  did?: unknown;
}

/** What input.type answers. */
interface InputTyped {
  /** characters typed (Unicode scalar values) */
  typed: number;
  /** light input: where the text went */
  into?: "chrome" | "web" | "terminal";
}

/** What input.chord answers. */
interface InputChord {
  /** strokes pressed */
  chord: number;
  /** true when pressed as light input */
  light?: boolean;
}

/** A point in CSS pixels of a window's page; a coordinate that is not finite is null. */
interface InputPoint {
  x: number | null;
  y: number | null;
}

/** The report of input.dragWindowTo. */
interface InputWindowDrag {
  /** true when the window ended within 24 pixels of the place */
  ok: boolean;
  /** drag passes made, at most 8 */
  passes: number;
  /** pixels left between the window and the place, rounded */
  gap: number;
  /** true when a pass brought the window less than 8 pixels closer */
  stalled: boolean;
  /** the window's frame as last measured, in canvas pixels */
  at: { x: number; y: number; w: number; h: number };
}

/** Whether the operating system lets the workbench post real input events. */
interface InputStatus {
  ok: boolean;
  permission: "granted" | "denied";
  /** a sentence; when denied, how the person grants the permission */
  detail: string;
}

/** The default input mode. */
interface InputModeSetting {
  default: InputMode;
}

/** The default input mode after input.setMode. */
interface InputModeChange {
  mode: InputMode;
}

/** Whether the assistant's own on-screen cursor is drawn. */
interface InputCursor {
  visible: boolean;
}

/** The git facts of a workspace source folder. */
interface WorkspaceGitFacts {
  /** the main repository folder */
  repo: string;
  /** the checked-out branch; "HEAD" when detached */
  branch: string;
  /** the URL of the remote "origin" */
  remote?: string;
  /** true for the main checkout, absent for a linked worktree */
  primaryCheckout?: boolean;
  /** changed files; absent when none */
  dirty?: number;
  /** commits ahead of the upstream; absent when none */
  ahead?: number;
  /** commits behind the upstream; absent when none */
  behind?: number;
}

/** One source folder of a workspace. */
interface WorkspaceSource {
  /** "local" */
  kind: string;
  /** the canonical folder path */
  path: string;
  /** true for the workspace's primary folder */
  primary: boolean;
  /** absent when the folder is not in a git work tree */
  git?: WorkspaceGitFacts;
}

/** A package a workspace develops, linked again whenever the workspace is entered. */
interface WorkspacePackage {
  id: string;
  /** the folder it was linked from */
  path: string;
}

/** A workspace (a project): its source folders, windows, backlog of work items and linked packages. Ids look like "ws-3" and never change; the name may. */
interface Workspace {
  id: string;
  /** the display name */
  name: string;
  /** true once somebody named it on purpose; automatic naming then leaves it alone */
  customName?: boolean;
  folderTrusted?: boolean;
  /** earlier names, oldest first, at most 8; they still resolve */
  previousNames?: string[];
  sources: WorkspaceSource[];
  /** the picture shown behind its windows */
  background?: { kind: string; path: string };
  /** its work items, in backlog order */
  backlog?: WorkItem[];
  /** id of the active work item */
  activeItem?: string;
  packages?: WorkspacePackage[];
}

/** One package that relinking a workspace could not link again. */
interface WorkspacePackageRow {
  id: string;
  /** the recorded folder */
  path: string;
  /** why; offered rows end with what would link it */
  reason: string;
}

/** What relinking a workspace's packages did. Packages left unlinked are never linked by another route: ask the person first. */
interface WorkspaceRelink {
  workspaceId: string;
  relinked: string[];
  alreadyLinked: string[];
  /** left for the person to decide */
  offered: WorkspacePackageRow[];
  /** their folder is gone or has no manifest.json */
  missing: WorkspacePackageRow[];
  failed: WorkspacePackageRow[];
}

/** What entering a workspace answers. */
interface WorkspaceEntered {
  /** id of the workspace now active */
  active: string;
  /** present when the workspace has recorded packages */
  packages?: WorkspaceRelink;
}

/** One candidate of workspace.resolve. */
interface WorkspaceMatch {
  id: string;
  /** the display name */
  name: string;
  /** the primary folder's branch */
  branch: string | null;
  /** the active work item's ticket reference */
  ticket: string | null;
  /** the primary folder's path */
  folder: string | null;
}

/** What a workspace reference points at. */
interface WorkspaceResolution {
  /** the query as given */
  query: string;
  /** the one matching workspace; null when nothing or several match */
  id: string | null;
  /** the match, or every candidate when ambiguous; empty when nothing matches */
  matches: WorkspaceMatch[];
}

/** One worktree of a repository, as git lists it. */
interface WorkspaceWorktree {
  path: string;
  /** the commit id; "" when git lists none */
  head: string;
  /** the checked-out branch without "refs/heads/" */
  branch: string | null;
  detached: boolean;
  locked: boolean;
  /** present only when git gives a reason */
  lockedReason?: string;
  prunable: boolean;
}

/** What a folder is, before a workspace is made on it. Without git facts the lists are empty and the nullable fields null. */
interface WorkspaceInspection {
  /** the folder with "~/" expanded */
  path: string;
  /** its last path component */
  name: string;
  /** true when git facts could be read */
  git: boolean;
  /** the main repository folder */
  repo: string | null;
  currentBranch: string | null;
  /** local branch names */
  branches: string[];
  /** branches some worktree has checked out */
  taken: string[];
  worktrees: WorkspaceWorktree[];
  /** where new worktrees of this repository are placed */
  worktreeRoot: string | null;
}

/** Whether a workspace's folder is a linked git worktree on a branch of its own, as a coding agent needs. */
interface WorkspaceIsolation {
  workspaceId: string;
  ok: boolean;
  /** true when the workspace's recorded git facts say its folder is a linked worktree */
  claimed: boolean;
  /** when ok: the canonical worktree folder */
  worktree?: string;
  /** when ok: the branch checked out there */
  branch?: string;
  /** when ok: the repository's shared git folder */
  commonDir?: string;
  /** when not ok: what is wrong and what is needed instead */
  reason?: string;
}

/** One saved layout of a workspace. */
interface WorkspaceLayoutInfo {
  name: string;
  /** RFC 3339 UTC time of the save */
  savedAt: string;
  /** windows it holds */
  windows: number;
}

/** The layouts saved for the active workspace, in name order. */
interface WorkspaceLayouts {
  /** the active workspace's id */
  workspace: string;
  layouts: WorkspaceLayoutInfo[];
}

/** What workspace.saveLayout saved. */
interface WorkspaceLayoutSaved {
  workspace: string;
  name: string;
  /** windows saved */
  windows: number;
}

/** A saved window that workspace.resetLayout could not open. */
interface WorkspaceLayoutFailure {
  kind: WindowKind;
  appId: string | null;
  agent: string | null;
  url: string | null;
  reason: string;
}

/** What workspace.resetLayout did; window ids in each list. */
interface WorkspaceLayoutReset {
  workspace: string;
  name: string;
  /** open windows moved into their saved place */
  placed: string[];
  /** windows opened for saved ones that were missing */
  opened: string[];
  failed: WorkspaceLayoutFailure[];
  /** windows of the workspace that match no saved window, neither moved nor closed */
  leftAsIs: string[];
}

/** A worktree that workspace.delete left on disk. */
interface WorkspaceWorktreeLeft {
  path: string;
  branch: string;
  /** git's refusal, such as uncommitted changes */
  reason: string;
}

/** What workspace.delete did. Branches are never deleted. */
interface WorkspaceDeleted {
  /** the deleted workspace's id */
  deleted: string;
  /** worktree folders removed, or already gone */
  removedWorktrees: string[];
  leftInPlace: WorkspaceWorktreeLeft[];
  /** sticky windows, which stay on screen */
  stickyKept: string[];
  /** the branches of its git sources */
  branchKept: string[];
}

/** What workspace.addSource added. */
interface WorkspaceSourceAdded {
  /** the canonical folder path */
  added: string;
}

/** Whether the new-workspace sheet is open. */
interface WorkspaceSheet {
  createOpen: boolean;
}

/** A work item's status. */
type WorkStatus = "backlog" | "todo" | "active" | "in-review" | "blocked" | "done" | "cancelled";

/** How a work item from a provider package stands with it: "syncing" while a status change is relayed, "pending" when the relay failed. */
type WorkSync = "synced" | "syncing" | "pending" | "error";

/** Who carries out a scheduled task: "user" (a reminder for the person) or "system" (the assistant). */
type WorkOwner = "user" | "system";

/** The ticket of a provider package that a work item mirrors. */
interface WorkSource {
  /** the provider package's id */
  extension: string;
  /** the tracker inside the package; may be "" */
  subsystem: string;
  /** the provider's own id for the ticket */
  externalRef: string;
}

/** One checklist entry of a work item. */
interface WorkChecklistItem {
  text: string;
  done: boolean;
  /** consecutive entries sharing a phase form one phase */
  phase?: string;
}

/** The schedule occurrence a work item was made for. */
interface WorkScheduleRef {
  scheduleId: string;
  /** the occurrence's start, RFC 3339 */
  occurrence: string;
}

/** A work item of a workspace's backlog. Ids look like "wt-4". */
interface WorkItem {
  id: string;
  title: string;
  description: string;
  status: WorkStatus;
  priority?: string;
  labels?: string[];
  assignee?: string;
  checklist?: WorkChecklistItem[];
  url?: string;
  /** set when the item came from a provider package */
  source?: WorkSource;
  /** the provider's revision of the item */
  sourceRev?: string;
  /** absent when "synced" */
  sync?: WorkSync;
  owner?: WorkOwner;
  scheduleRef?: WorkScheduleRef;
  /** position number; reorder renumbers from 0 */
  order: number;
  /** RFC 3339 UTC */
  createdAt: string;
  /** RFC 3339 UTC */
  updatedAt: string;
}

/** The arguments of work.add. */
interface WorkAddArgs {
  title: string;
  description?: string;
  /** "todo" when left out */
  status?: WorkStatus;
  priority?: string;
  labels?: string[];
  assignee?: string;
  checklist?: { text: string; done?: boolean; phase?: string }[];
  url?: string;
  /** the provider ticket it mirrors; adding the same source again answers the existing item */
  source?: { extension: string; subsystem?: string; externalRef: string };
  sourceRev?: string;
  /** make it the active item; it also becomes active when the workspace has none */
  activate?: boolean;
  /** the active workspace when left out */
  workspaceId?: string;
}

/** A workspace's backlog. */
interface WorkList {
  /** null when no workspace was named and none is active */
  workspaceId: string | null;
  /** id of the active item */
  active: string | null;
  /** in stored order */
  items: WorkItem[];
}

/** What work.activate answers. */
interface WorkActivated {
  /** id of the item now active */
  active: string;
}

/** What work.refresh answers: the refresh goes on in the background. */
interface WorkRefresh {
  started: boolean;
}

/** An installed package that provides work items or schedules. */
interface WorkProviderEntry {
  /** the package id */
  id: string;
  label: string;
  subsystems: string[];
  /** the provider verbs it declares */
  verbs: string[];
  /** true when it declares every verb a provider of its kind needs */
  complete: boolean;
}

/** The provider packages of work items or of schedules. */
interface WorkProviderCatalogue {
  providers: WorkProviderEntry[];
}

/** How far the assistant acts on its own when an occurrence comes due: notify, propose a work item, or run it ("auto", which needs a target workspace). */
type ScheduleAutonomy = "notify" | "propose" | "auto";

/** An edit of one occurrence. */
interface ScheduleOverride {
  skipped?: boolean;
  /** the occurrence's new start */
  start?: string;
  /** another brief for this occurrence */
  brief?: string;
}

/** When a schedule fires and how it repeats. */
interface ScheduleTiming {
  /** the first or only occurrence, RFC 3339 with offset */
  start: string;
  /** the IANA time zone the recurrence is computed in */
  tz?: string;
  /** minutes */
  duration?: number;
  allDay?: boolean;
  /** an RFC 5545 RRULE such as "FREQ=WEEKLY;BYDAY=MO": FREQ (DAILY, WEEKLY, MONTHLY, YEARLY), INTERVAL, BYDAY (weekly), COUNT and UNTIL are followed and any other part is refused; absent for a one-off */
  recur?: string;
  /** edits keyed by an occurrence's scheduled start */
  overrides?: Record<string, ScheduleOverride>;
}

/** A one-off or recurring schedule that mints a work item per occurrence. Ids look like "sch-2". */
interface Schedule {
  id: string;
  title: string;
  brief: string;
  owner?: WorkOwner;
  autonomy: ScheduleAutonomy;
  /** the workspace where minted items land and run */
  targetWorkspace?: string;
  labels?: string[];
  timing: ScheduleTiming;
  source?: WorkSource;
  sourceRev?: string;
  /** RFC 3339 UTC */
  createdAt: string;
  /** RFC 3339 UTC */
  updatedAt: string;
}

/** The arguments of schedule.create. */
interface ScheduleCreateArgs {
  title: string;
  /** what to do at each occurrence */
  brief?: string;
  owner?: WorkOwner;
  /** "propose" when left out */
  autonomy?: ScheduleAutonomy;
  targetWorkspace?: string;
  labels?: string[];
  timing: ScheduleTiming;
}

/** The arguments of schedule.update: the schedule's id and the keys to change. */
interface ScheduleUpdateArgs {
  id: string;
  title?: string;
  brief?: string;
  owner?: WorkOwner;
  autonomy?: ScheduleAutonomy;
  /** replaces the target; leaving it out never clears it */
  targetWorkspace?: string;
  labels?: string[];
  /** replaces the whole timing, overrides included */
  timing?: ScheduleTiming;
}

/** Every schedule, in creation order. */
interface ScheduleList {
  schedules: Schedule[];
}

/** One dated occurrence of a schedule. */
interface ScheduleOccurrence {
  scheduleId: string;
  /** the occurrence's start, RFC 3339 UTC; this names it for skip and reschedule */
  occurrence: string;
  title: string;
  owner: WorkOwner;
  autonomy: ScheduleAutonomy;
  targetWorkspace: string | null;
  durationMinutes: number | null;
}

/** Occurrences grouped by schedule, each group in time order. */
interface ScheduleOccurrences {
  occurrences: ScheduleOccurrence[];
}
)ts";

constexpr Spec kSpecs[] = {
    // input
    {.wire = "input.chord", .params = "keys, ...opts(mode: InputMode)", .reply = "Promise<InputChord>",
     .summary = "Press a chord sequence in the workbench's key grammar, strokes separated by spaces "
                "(\"Ctrl+X Ctrl+F\"), in the focused window; answers how many strokes were pressed, or invalid_args "
                "\"no chord to press\".",
     .record = rec<args::input::ChordArgs>},
    {.wire = "input.click", .params = "windowId, x, y, ...opts(button: InputButton, count, focusFirst, requireTrusted, mode: InputMode)",
     .reply = "Promise<InputResult>",
     .summary = "Click a point of a window in CSS pixels of its page with `button` \"left\" (default), \"right\" or "
                "\"middle\"; `count` 2 or 3 double- or triple-clicks, `focusFirst` (hard only) focuses the window "
                "first, `requireTrusted` (light only) insists on a trusted event, else needs_hard.",
     .record = rec<args::input::ClickArgs>},
    {.wire = "input.clickAt", .params = "x, y", .reply = "Promise<InputResult>",
     .summary = "Left-click once at a screen point with the real mouse. Only the system assistant and its tasks may "
                "(others get real_input_is_zarav), after the person's consent; points outside the workbench, covered "
                "or on another workspace are refused.",
     .record = rec<args::input::ClickAtArgs>},
    {.wire = "input.clickControl", .params = "windowId, control", .reply = "Promise<InputResult>",
     .summary = "Click a named part of a window's chrome: \"close\", \"maximise\", \"restore\", \"address\" (its text "
                "is then selected) or \"grab\", in the default input mode; not_found lists what the chrome offers.",
     .record = rec<args::input::ClickControlArgs>},
    {.wire = "input.controlPoint", .params = "windowId, control", .reply = "Promise<InputPoint>",
     .summary = "Where a named control of a window's chrome (\"close\", \"address\", \"grab\", ...) is, in CSS pixels "
                "of the window's page (title-strip controls have a negative y); not_found lists what the chrome "
                "offers.",
     .record = rec<args::input::ControlPointArgs>},
    {.wire = "input.cursor", .params = "", .reply = "Promise<InputCursor>",
     .summary = "Whether the assistant's own on-screen cursor is drawn."},
    {.wire = "input.down", .params = "windowId, x, y, ...opts(button: InputButton, mode: InputMode)", .reply = "Promise<InputResult>",
     .summary = "Press a mouse button (\"left\" unless `button` says \"right\" or \"middle\") at a point of a "
                "window, in CSS pixels of its page, and hold it; release it with input.up.",
     .record = rec<args::input::DownArgs>},
    {.wire = "input.drag", .params = "windowId, from, to, ...opts(button: InputButton, steps, mode: InputMode)",
     .reply = "Promise<InputResult>",
     .summary = "Drag with a button held (\"left\" unless given) from one [x, y] point of a window to another, in CSS "
                "pixels of its page, in `steps` moves (20 unless given, 1 to 400); `mode` is \"light\" or \"hard\".",
     .record = rec<args::input::DragArgs>},
    {.wire = "input.dragWindowTo", .params = "windowId, to: InputPlace", .reply = "Promise<InputWindowDrag>",
     .summary = "Drag a window by its grab band towards a place of the canvas, measuring after each pass (at most 8); "
                "the report says whether it got within 24 pixels or stalled.",
     .record = rec<args::input::DragWindowToArgs>},
    {.wire = "input.key", .params = "key, ...opts(mods, mode: InputMode)", .reply = "Promise<InputResult>",
     .summary = "Press one key in the focused window with modifiers held (`mods` such as [\"cmd\", \"shift\"]); "
                "`mode` is \"light\" or \"hard\".",
     .record = rec<args::input::KeyArgs>},
    {.wire = "input.mode", .params = "", .reply = "Promise<InputModeSetting>",
     .summary = "The input mode used when a call gives no `mode`: \"light\" (page events) or \"hard\" (real input)."},
    {.wire = "input.move", .params = "windowId, x, y, ...opts(mode: InputMode)", .reply = "Promise<InputResult>",
     .summary = "Move the pointer to a point of a window, in CSS pixels of its page: `mode` \"light\" fires page "
                "pointer events, \"hard\" moves the real pointer.",
     .record = rec<args::input::MoveArgs>},
    {.wire = "input.moveTo", .params = "x, y", .reply = "Promise<InputResult>",
     .summary = "Move the real mouse pointer to a screen point (finite, not negative). Only the system assistant and "
                "its tasks may, after the person's consent.",
     .record = rec<args::input::MoveToArgs>},
    {.wire = "input.scroll", .params = "windowId, x, y, dy, dx, ...opts(mode: InputMode)", .reply = "Promise<InputResult>",
     .summary = "Scroll at a point of a window (CSS pixels of its page) by `dy` (positive scrolls down) and `dx` "
                "(positive scrolls right, 0 when left out) pixels; `mode` is \"light\" or \"hard\".",
     .record = rec<args::input::ScrollArgs>},
    {.wire = "input.setCursor", .params = "visible: boolean", .reply = "Promise<InputCursor>",
     .summary = "Show or hide the assistant's own on-screen cursor (never the person's); answers the new state."},
    {.wire = "input.setMode", .params = "mode: InputMode", .reply = "Promise<InputModeChange>",
     .summary = "Set the default input mode, \"light\" or \"hard\"; a setting of the person's, refused for callers "
                "other than the console and the system assistant."},
    {.wire = "input.status", .params = "", .reply = "Promise<InputStatus>",
     .summary = "Whether the operating system lets the workbench post real input events now; when not, `detail` says "
                "how the person grants it."},
    {.wire = "input.type", .params = "text, ...opts(wpm, mode: InputMode)", .reply = "Promise<InputTyped>",
     .summary = "Type text into the focused window (a line feed presses Enter; a terminal gets the text as bytes); "
                "`wpm` paces hard typing. Empty text fails with \"nothing to type\".",
     .record = rec<args::input::TypeArgs>},
    {.wire = "input.up", .params = "windowId, x, y, ...opts(button: InputButton, mode: InputMode)", .reply = "Promise<InputResult>",
     .summary = "Release a mouse button (\"left\" unless `button` says \"right\" or \"middle\") at a point of a "
                "window, in CSS pixels of its page, after input.down.",
     .record = rec<args::input::UpArgs>},

    // workspace
    {.wire = "workspace.addSource", .params = "id, folder", .reply = "Promise<WorkspaceSourceAdded>",
     .summary = "Add another source folder to a workspace, named by its exact id (\"~/\" is expanded); answers the "
                "canonical path added, or not_found when the folder cannot be resolved.",
     .record = rec<args::workspace::WorkspaceSourceArgs>},
    {.wire = "workspace.create", .params = "...opts", .reply = "Promise<Workspace>",
     .summary = "Create a workspace on `folder` (made when missing) and make it active; `worktree` checks out a new "
                "git worktree on that branch (from `base` when the branch is new), `from` first prepares the folder "
                "from another folder or a git URL. A workspace already on that folder is activated instead.",
     .record = rec<args::workspace::WorkspaceCreateArgs>},
    {.wire = "workspace.current", .params = "", .reply = "Promise<Workspace>",
     .summary = "The active workspace; when none is active the first one is activated, or a default one created."},
    {.wire = "workspace.delete", .params = "id!, ...opts(force)", .reply = "Promise<WorkspaceDeleted>",
     .summary = "Delete an open workspace (id or name) for good: closes its windows, stops its packages and removes "
                "the git worktrees of its sources (branches stay). A worktree with uncommitted changes is left in "
                "place unless `force`, which only the person's console may pass.",
     .record = rec<args::workspace::CloseArgs>},
    {.wire = "workspace.inspect", .params = "folder", .reply = "Promise<WorkspaceInspection>",
     .summary = "What a folder is before a workspace is made on it: whether it is in a git repository, its branch, "
                "local branches, branches taken by worktrees, worktrees and where new ones go; not_found when it is "
                "not a directory.",
     .record = rec<args::workspace::WorkspaceFolderArgs>},
    {.wire = "workspace.isolation", .params = "id?: string", .reply = "Promise<WorkspaceIsolation>",
     .summary = "Whether a workspace's folder (by id or name; the active one when left out) is a linked git worktree "
                "on a branch of its own, as a coding agent needs; `reason` says what is wrong when `ok` is false."},
    {.wire = "workspace.layouts", .params = "", .reply = "Promise<WorkspaceLayouts>",
     .summary = "The layouts saved for the active workspace, in name order; no_workspace when none is active."},
    {.shape = Shape::field, .field = "workspaces", .wire = "workspace.list", .params = "",
     .reply = "Promise<Workspace[]>", .summary = "Every open workspace, in creation order."},
    {.wire = "workspace.newSheet", .params = "open", .reply = "Promise<WorkspaceSheet>",
     .summary = "Open the new-workspace sheet, or close it with `open` false; answers whether it is open.",
     .record = rec<args::workspace::NewSheetArgs>},
    {.wire = "workspace.next", .params = "", .reply = "Promise<WorkspaceEntered>",
     .summary = "Switch to the next workspace in list order, wrapping around, and link its packages again; not_found "
                "when there are no workspaces."},
    {.wire = "workspace.prev", .params = "", .reply = "Promise<WorkspaceEntered>",
     .summary = "Switch to the previous workspace in list order, wrapping around, and link its packages again; "
                "not_found when there are no workspaces."},
    {.wire = "workspace.rename", .params = "...opts", .reply = "Promise<Workspace>",
     .summary = "Rename a workspace (`id` may be its id or any reference that resolves to it); the old name keeps "
                "resolving. Empty names and names another workspace has are refused with invalid_args.",
     .record = rec<args::workspace::RenameArgs>},
    {.wire = "workspace.resetLayout", .params = "opts?: { name?: string }", .reply = "Promise<WorkspaceLayoutReset>",
     .summary = "Put the active workspace's windows back as a saved layout (`name`, \"default\" when left out): "
                "matching windows are moved, missing ones opened, others left as they are; not_found when no such "
                "layout was saved."},
    {.wire = "workspace.resolve", .params = "...opts", .reply = "Promise<WorkspaceResolution>",
     .summary = "Which workspace a `query` (id, name, earlier name, ticket or word fragments) points at; `id` is null "
                "when nothing or several match, and `matches` lists the candidates.",
     .record = rec<args::workspace::ResolveArgs>},
    {.wire = "workspace.saveLayout", .params = "opts?: { name?: string }", .reply = "Promise<WorkspaceLayoutSaved>",
     .summary = "Save the arrangement of the active workspace's windows as a layout (`name`, \"default\" when left "
                "out), replacing one of the same name; empty_layout when it has no windows."},
    {.wire = "workspace.settings", .params = "", .reply = "Promise<Record<string, unknown> | null>",
     .summary = "The whole settings document as JSON, or null when it cannot be written out."},
    {.wire = "workspace.switch", .params = "id", .reply = "Promise<WorkspaceEntered>",
     .summary = "Make a workspace (by id or name) the active one: shows its windows, hides the others and links its "
                "packages again; not_found or ambiguous when the reference does not name one workspace.",
     .record = rec<args::workspace::WorkspaceIdArgs>},

    // work
    {.wire = "work.activate", .params = "opts: { id: string; workspaceId?: string }",
     .reply = "Promise<WorkActivated>",
     .summary = "Make a work item the active one of its workspace: an item in backlog or todo becomes active, the "
                "item active before goes back to todo."},
    {.wire = "work.active", .params = "opts?: { workspaceId?: string }", .reply = "Promise<WorkItem | null>",
     .summary = "The active work item of a workspace (the active workspace when left out), or null."},
    {.wire = "work.add", .params = "opts: WorkAddArgs", .reply = "Promise<WorkItem>",
     .summary = "Add a work item to the end of a workspace's backlog (the active workspace when left out); it becomes "
                "the active item with `activate` or when none is active. Adding the same `source` again answers the "
                "item already there."},
    {.wire = "work.checklist", .params = "opts: { id: string; index: number; done: boolean; workspaceId?: string }",
     .reply = "Promise<WorkItem>",
     .summary = "Tick or untick checklist entry `index` (from 0) of a work item; not_found when there is no such "
                "entry."},
    {.wire = "work.edit",
     .params = "opts: { id: string; title?: string; description?: string; priority?: string; labels?: string[]; "
               "assignee?: string; url?: string; workspaceId?: string }",
     .reply = "Promise<WorkItem>",
     .summary = "Change a work item's title, description, priority, labels, assignee or url; keys left out keep their "
                "value."},
    {.wire = "work.list", .params = "opts?: { workspaceId?: string }", .reply = "Promise<WorkList>",
     .summary = "A workspace's backlog in stored order and which item is active (the active workspace when left out)."},
    {.wire = "work.providers", .params = "", .reply = "Promise<WorkProviderCatalogue>",
     .summary = "The installed packages that provide work items, with the provider verbs each declares and whether "
                "that is all five a provider needs."},
    {.wire = "work.refresh", .params = "", .reply = "Promise<WorkRefresh>",
     .summary = "Start pulling the current state of every work item that came from a provider package; answers at "
                "once while the refresh goes on."},
    {.wire = "work.remove", .params = "opts: { id: string; workspaceId?: string }", .reply = "Promise<void>",
     .summary = "Remove a work item from its backlog (and as the active item); its provider package is not told."},
    {.wire = "work.reorder", .params = "opts: { id: string; toIndex: number; workspaceId?: string }",
     .reply = "Promise<void>",
     .summary = "Move a work item to position `toIndex` (from 0; past the end moves it last) of its backlog and "
                "renumber every item's `order`."},
    {.wire = "work.setStatus", .params = "opts: { id: string; status: WorkStatus; workspaceId?: string }",
     .reply = "Promise<WorkItem>",
     .summary = "Set a work item's status; an item from a provider package has the change relayed to it, with `sync` "
                "\"syncing\" until it answers."},

    // schedule
    {.wire = "schedule.create", .params = "opts: ScheduleCreateArgs", .reply = "Promise<Schedule>",
     .summary = "Create a schedule whose occurrences mint work items: a one-off `timing`, or a recurring one with an "
                "RRULE in `recur`; an \"auto\" schedule needs a `targetWorkspace` (else invalid_args)."},
    {.wire = "schedule.list", .params = "", .reply = "Promise<ScheduleList>",
     .summary = "Every schedule, in creation order."},
    {.wire = "schedule.occurrences", .params = "opts?: { id?: string; from?: string; to?: string; cap?: number }",
     .reply = "Promise<ScheduleOccurrences>",
     .summary = "The occurrences of every schedule (or only `id`) from `from` to `to` (RFC 3339; now and 30 days on "
                "when left out), at most `cap` (500) per schedule; skipped ones are left out, moved ones at their new "
                "start."},
    {.wire = "schedule.providers", .params = "", .reply = "Promise<WorkProviderCatalogue>",
     .summary = "The installed packages that provide schedules, with the provider verbs each declares and whether "
                "that is all five a schedule provider needs."},
    {.wire = "schedule.remove", .params = "opts: { id: string }", .reply = "Promise<void>",
     .summary = "Remove a schedule; work items it already minted stay."},
    {.wire = "schedule.reschedule", .params = "opts: { id: string; occurrence: string; start: string }",
     .reply = "Promise<void>",
     .summary = "Move one occurrence of a schedule, named by its `occurrence` start as listed, to a new `start` "
                "(RFC 3339)."},
    {.wire = "schedule.skip", .params = "opts: { id: string; occurrence: string }", .reply = "Promise<void>",
     .summary = "Skip one occurrence of a schedule, named by its `occurrence` start as listed; a move of it is "
                "cleared."},
    {.wire = "schedule.update", .params = "opts: ScheduleUpdateArgs", .reply = "Promise<Schedule>",
     .summary = "Change a schedule: only the keys given change, `timing` is replaced whole; an \"auto\" schedule "
                "without a target workspace is refused."},
};

}  // namespace

Area workspaces() { return {kTypes, kSpecs}; }

}  // namespace orvex_surface::areas
