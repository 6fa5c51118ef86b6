// The windows area of the surface: managed windows and their presentation, tabs, canvas
// annotations, backgrounds, viewer windows, the clipboard, the command palette, the text bar and
// build storage. Its types text opens the whole declaration text, and it owns the window, tab,
// viewport and palette shapes that other areas use.
#include "desktop/surface/builtin/spec.h"

#include <array>

#include "desktop/wm-types/args.h"


namespace orvex_surface::areas {
namespace {

namespace args = orvex_wm_types::args;

constexpr std::string_view kTypes = R"ts(// Generated from the wm surface declarations: do not edit by hand.
// This is the tool schema inlined into the model's prompt, and what a person reads in the console with help().

/** The kind of a managed window. window.open opens "browser", "terminal", "viewer" and "pdf" windows; package windows ("app") open with app.open; the other kinds are the workbench's own. */
type WindowKind = "browser" | "terminal" | "viewer" | "editor" | "pdf" | "app" | "inspector" | "apps" | "settings" | "onboarding";

/** A window's rectangle on the canvas in logical points; x and y are its top-left corner. */
interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The window that window.open opened. */
interface WindowRef {
  /** The new window's id. */
  id: string;
  /** For a PDF window: the document it shows, or why it cannot. */
  pdf?: WindowPdf;
}

/** The document a PDF window shows. */
interface WindowPdf {
  /** A remote document's URL, or a local document's file: URL. */
  url: string;
  /** The name shown in the window's title bar. */
  name: string;
  /** A local document's path; null for a remote one. */
  path: string | null;
  /** A local document's size in bytes, once it passed the checks. */
  size: number | null;
  /** Where the viewer loads the bytes from; null when the document cannot be shown. */
  documentUrl: string | null;
  /** Why the document cannot be shown, or null. */
  error: { kind: string; message: string } | null;
}

/** One managed window as window.list answers it. A tab is a window too: its id goes wherever a window id goes. */
interface WindowInfo {
  /** The window's id, its stable address for every window command. */
  id: string;
  kind: WindowKind;
  /** Where the window is on the canvas. */
  rect: WindowRect;
  /** Stacking order: higher is in front. */
  z: number;
  /** Set by the page or the package; never an identity. */
  title?: string;
  /** The page address of a browser-like window. */
  url?: string;
  /** The package the window belongs to. */
  appId?: string;
  /** The named agent the window runs. */
  agent?: string;
  role?: string;
  /** The workspace the window belongs to. */
  workspaceId?: string;
  /** Shown in the active workspace: the window is sticky or belongs to it. */
  visible?: boolean;
  /** The window or a tab it holds has unsaved changes. */
  dirty?: boolean;
  /** The window asks for the person's attention. */
  attention?: boolean;
  maximized?: boolean;
  widget?: boolean;
  /** Folded into a compact gadget card. */
  gadget?: boolean;
  /** Pinned by the person to every workspace. */
  sticky?: boolean;
  pinnable?: boolean;
  /** Click-to-comment state of a browser or PDF page: whether it is on and how many comments are open. */
  comments?: { enabled: boolean; open: number; annotatable?: boolean };
  /** A browser window's id kept across restarts, under which its annotations are filed. */
  browserId?: string;
  /** For a tab: the window that hosts it. */
  hostId?: string;
  /** For a window holding tabs: every tab's window id in strip order. */
  tabs?: string[];
  /** The tab the window is showing. */
  activeTab?: string;
  /** A private browser window, with a data store of its own. */
  private?: boolean;
  /** The owner of an owned window: a package window's id, or "agent:" followed by an agent's name. */
  owner?: string;
}

/** A rectangle in logical points: x, y of the top-left corner, w wide and h high. */
interface WindowPlacementRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Where a window's page and frame are, as window.placement answers it. */
interface WindowPlacement {
  /** The page rectangle on the canvas; null for a kind without a content page. */
  onScreen: WindowPlacementRect | null;
  /** Folded into a gadget card. */
  gadget: boolean;
  /** The frame rectangle on the canvas. */
  frame?: WindowPlacementRect;
  /** The frame in screen coordinates; null when the main window's origin is unknown. */
  screen?: WindowPlacementRect | null;
  /** The launcher, the new-workspace sheet or Exposé covers the windows. */
  covered?: boolean;
  /** The canvas is sliding, so the window is moving. */
  inMotion?: boolean;
  /** The frame is narrower than 300 or lower than 200 points: its page is not shown. */
  widget?: boolean;
  /** For a gadget card: where the window goes when unfolded. */
  restoreTo?: WindowPlacementRect | null;
  onActiveWorkspace?: boolean;
  /** The page can be seen and clicked now. */
  visible?: boolean;
  /** Why a window kind has no page rectangle. */
  note?: string;
}

/** How ready a window's page was when it was captured. */
interface WindowPageState {
  tabId: string;
  state: "loaded" | "loading" | "unknown";
  /** Milliseconds the page has been in that state. */
  sinceMs?: number;
  /** A warning, such as a page still loading that may show incomplete content. */
  note?: string;
}

/** A window screenshot that window.capture wrote. */
interface WindowCapture {
  /** The PNG file written. */
  path: string;
  /** The picture's size in pixels. */
  width: number;
  height: number;
  /** How ready the page was; null when there was nothing to judge. */
  page: WindowPageState | null;
}

/** The answer of a window change that has nothing else to report. */
interface WindowAck {
  ok: true;
}

/** What window.focus answers. */
interface WindowFocused {
  focused: true;
}

/** What window.close answers. */
interface WindowClosed {
  closed: true;
}

/** What window.gadget answers. */
interface WindowGadget {
  /** The window folded or unfolded (a tab's host window); null when none was named and none has the focus. */
  windowId: string | null;
  /** Whether it is a gadget card now. */
  gadget: boolean;
}

/** What window.expose answers. */
interface WindowExpose {
  /** Whether Exposé is up now. */
  open: boolean;
  /** The ids of the windows Exposé shows, while it is up. */
  windows?: string[];
}

/** What window.focusMode answers. */
interface WindowFocusMode {
  /** Whether focus mode is on now. */
  on: boolean;
  /** The window kept open. */
  focused?: string;
  /** The windows folded into cards by this call. */
  folded?: string[];
  /** Every window shown as a card in the strip. */
  cards?: string[];
  /** The windows put back when focus mode ended. */
  restored?: string[];
  /** Why nothing was folded, for example that no window has the focus. */
  reason?: string;
}

/** One tab as tabs.list answers it. A window without tabs is listed as its own single tab (index 0, active). */
interface TabInfo {
  /** The tab's id, a window id. */
  id: string;
  /** The window whose strip holds it; the host's own entry names itself. */
  hostId: string;
  kind: WindowKind;
  /** Its place in the strip, from 0. */
  index: number;
  /** The tab its host shows. */
  active: boolean;
  /** Unsaved changes, as its package last said. */
  dirty: boolean;
  /** Something in the tab waits for the person. */
  needsYou: boolean;
  appId?: string;
  title?: string;
  url?: string;
}

/** What tabs.open answers. */
interface TabOpened {
  tabId: string;
  /** The window that holds the new tab. */
  hostId: string;
  /** Whether a new window was opened to hold it. */
  newWindow: boolean;
}

/** What tabs.activate answers. */
interface TabActivated {
  tabId: string;
  hostId: string;
  /** The tab shown before, or null. */
  previous: string | null;
}

/** What tabs.close answers. */
interface TabClosed {
  closed: boolean;
  /** The window the tab sat in; null when it was a window of its own. */
  hostId: string | null;
}

/** What tabs.move answers. */
interface TabMoved {
  tabId: string;
  /** The window that holds the tab now. */
  hostId: string;
  /** Its place in that strip, from 0. */
  index: number;
}

/** A picture of a tab's page, as tabs.capture answers it. */
interface TabCapture {
  tabId: string;
  hostId: string;
  /** Whether the tab was the one its host shows. */
  onScreen: boolean;
  /** The picture's size in device pixels. */
  width: number;
  height: number;
  /** Always "image/png". */
  mime: string;
  /** The PNG, Base64-encoded. */
  png: string;
  /** The picture is one flat colour: the page may not have painted yet, or is blank. */
  uniform?: boolean;
  /** Says what a uniform picture may mean and how to check the page instead. */
  note?: string;
}

/** What a viewer window shows: an image as a data URL, a text, or any JSON value, each with an optional caption. */
type ViewerContent = { image: { dataUrl: string; caption?: string } } | { text: { text: string; caption?: string } } | { json: { value: unknown; caption?: string } };

/** The view an annotation was made in. */
interface AnnotationViewport {
  width: number;
  height: number;
  scrollX?: number;
  scrollY?: number;
  zoom?: number;
}

/** Where an annotation points: an element of a web page (by CSS selector and label), a region of a PDF page (positions as fractions of the page), or the whole resource. */
type AnnotationAnchor = { kind: "element"; selector: string; label: string; viewport?: AnnotationViewport } | { kind: "region"; page: number; xf: number; yf: number; wf?: number; hf?: number; viewport?: AnnotationViewport } | { kind: "resource"; viewport?: AnnotationViewport };

/** A reply to an annotation. */
interface AnnotationReply {
  text: string;
  /** When it was written, as its writer gave it. */
  created: string;
  author?: string;
  operationId?: string;
}

/** A comment pinned to an element of a web page, a region of a PDF page or a whole resource. */
interface Annotation {
  /** The annotation's id, a UUID. */
  id: string;
  /** The key of the resource it belongs to. */
  resource: string;
  /** The comment. */
  text: string;
  status: "open" | "resolved";
  /** When it was made: RFC 3339 in UTC, whole seconds. */
  created: string;
  /** When it last changed, in the same form. */
  updated: string;
  anchor: AnnotationAnchor;
  author?: string;
  /** The page no longer has the anchored element. */
  unanchored?: boolean;
  /** The browser id of the window it was made in. */
  window?: string;
  replies?: AnnotationReply[];
  /** Free context its writer gave. */
  context?: Record<string, unknown>;
  /** The id it had before it came into the store. */
  legacyId?: number | string;
}

/** One resource's annotations, as annotations.list answers them. */
interface AnnotationList {
  /** The resource key. */
  resource: string;
  kind: "page" | "file" | "app";
  /** Where the resource was last seen: a page URL, a file path, or "". */
  location: string;
  title: string | null;
  /** The ids of the open windows showing the resource. */
  windows: string[];
  /** In the order they were made. */
  annotations: Annotation[];
  /** Other stored versions of the same file, with their annotation counts. */
  otherVersions: { resource: string; count: number }[];
}

/** What annotations.clear answers. */
interface AnnotationsCleared {
  ok?: boolean;
  /** The resource key. */
  resource: string;
  /** How many annotations were deleted. */
  removed: number;
}

/** One resource of an annotation export. */
interface AnnotationExportResource {
  resource: string;
  kind: "page" | "file" | "app";
  location: string;
  title?: string;
  /** The ids of the open windows showing the resource. */
  windows: string[];
  annotations: Annotation[];
}

/** Annotations exported as a Markdown report and as data. */
interface AnnotationExport {
  /** How many annotations over all exported resources. */
  count: number;
  markdown: string;
  /** Resources open in a window first, in window order. */
  resources: AnnotationExportResource[];
}

/** A background file as the settings keep it. */
interface BackgroundFile {
  kind: "image" | "video";
  /** The file's canonical path. */
  path: string;
}

/** What background.set and background.clear answer. */
interface BackgroundChange {
  /** Whether a background is set now. */
  set: boolean;
  /** Whether the global background was changed rather than the active workspace's. */
  global: boolean;
}

/** The last playback report of a video background. */
interface BackgroundPlayback {
  url: string;
  /** The video element's state word, such as "playing", "error" or "blocked". */
  state: string;
  /** Seconds into the video. */
  currentTime: number;
  readyState: number;
  networkState: number;
  error?: string;
  /** Milliseconds since the report arrived. */
  ageMs: number;
}

/** The backgrounds, as background.get answers them. */
interface BackgroundState {
  /** The background of workspaces that have none of their own. */
  global: BackgroundFile | null;
  /** The active workspace's own background. */
  workspace: BackgroundFile | null;
  /** The background shown now, with the URL the canvas loads it from; null when none can be shown. */
  active: { kind: string; url: string } | null;
  /** Only for a video background that reported playback. */
  playback: BackgroundPlayback | null;
}

/** What clipboard.write answers. */
interface ClipboardWritten {
  /** Characters (Unicode scalar values, not bytes) written. */
  written: number;
}

/** What clipboard.clear answers. */
interface ClipboardCleared {
  cleared: true;
}

/** One entry of the command palette: a titled snippet of wm code whose holes, each an argument's name in braces, are filled before it runs. */
interface PaletteEntry {
  /** What the palette shows and searches. */
  title: string;
  /** The script, with "{name}" where an argument's value goes. */
  snippet: string;
  /** The holes, in the order they are asked for. */
  args: PaletteArg[];
  /** "wm" for a built-in entry, else the id of the package that contributes it. */
  source: string;
  help?: string;
}

/** One hole of a palette entry. */
interface PaletteArg {
  name: string;
  /** What the hole takes: "string", "folder", "path", "window", "app", "workspace", or a package's own word. */
  type: string;
  /** The value proposed. */
  default?: string;
  /** Fixed choices. */
  options?: string[];
}

/** The command palette's entries, as palette.list answers them. */
interface PaletteList {
  entries: PaletteEntry[];
  /** The values that exist now for the argument types: package ids, window ids and workspace ids. */
  choices: { app: string[]; window: string[]; workspace: string[] };
}

/** What palette.open answers. */
interface PaletteShown {
  /** Whether the palette is shown now. */
  palette: boolean;
}

/** What palette.run answers, before the snippet has run. */
interface PaletteRun {
  /** The snippet with its holes filled in, as it is being run. */
  ran: string;
}

/** What prompt.open answers. */
interface PromptShown {
  /** Whether the text bar is open now. */
  open: boolean;
}

/** The free area of the canvas beside the docked panels, as system.viewport answers it; logical points. */
interface Viewport {
  /** The free area's left edge. */
  x: number;
  /** The free area's top edge. */
  y: number;
  width: number;
  height: number;
  /** What each side takes (left, top, right, bottom), and the sidebar, brief, inbox and console panels; chrome is always 0. */
  insets: { left: number; top: number; right: number; bottom: number; sidebar: number; brief: number; inbox: number; console: number; chrome: number };
  /** The main window's inner size. */
  window: { width: number; height: number };
  /** Which panels are open, and whether the main window is fullscreen. */
  open: { sidebar: boolean; brief: boolean; inbox: boolean; console: boolean; fullscreen: boolean };
}

/** The space of one volume, in bytes. */
interface StorageVolume {
  totalBytes: number;
  /** Available to an unprivileged process. */
  freeBytes: number;
}

/** One thing holding disk space: a build cache, a build output folder, this program's scratch, or a worktree no workspace uses. */
interface StorageConsumer {
  /** The only way to name it to storage.plan and storage.clean. */
  id: string;
  label: string;
  path: string;
  /** Measured size. */
  bytes: number;
  /** Measuring ran out of time, so bytes is a lower bound. */
  approximate: boolean;
  /** Whose output it is: "shared" needs confirmShared: "shared" to remove. */
  scope: "shared" | "workspace" | "orphaned" | "app";
  /** Whether cleaning may remove it at all; false for worktrees. */
  disposable: boolean;
  /** What is lost by removing it. */
  consequence: string;
  /** Why it cannot be removed right now, or null. */
  blocked: string | null;
  /** The device it lives on; one on another volume frees nothing on the full one. */
  deviceId: number;
}

/** Why one named id is not removed. */
interface StorageRefusal {
  id: string;
  reason: string;
}

/** The storage settings: free-space floors in bytes and the start-up sweep. */
interface StorageThresholds {
  /** Below it the volume is under "warn" pressure. */
  warnFreeBytes: number;
  /** Floor for creating a worktree. */
  worktreeFreeBytes: number;
  /** Floor for starting a build; below it the pressure is "refuse". */
  buildFreeBytes: number;
  /** Programs whose runs count as large builds. */
  buildCommands: string[];
  scratchRetentionDays: number;
  autoClean: boolean;
}

/** What one cleaning did. */
interface StorageCleanup {
  /** The ids removed. */
  removed: string[];
  reclaimedBytes: number;
  /** Removals stopped by the last-moment guard or part-way. */
  failed: StorageRefusal[];
  /** Ids that were not removed, with why. */
  refused: StorageRefusal[];
  /** When it ran, RFC 3339 UTC. */
  at: string;
  /** Free bytes of the workspace volume afterwards; null when unreadable. */
  freeBytesAfter: number | null;
}

/** The storage report: free space and what holds it. */
interface StorageReport {
  /** The workspace root's volume; null when it cannot be read. */
  volume: StorageVolume | null;
  pressure: "ok" | "warn" | "refuse";
  /** Sum of bytes over the disposable consumers. */
  reclaimableBytes: number;
  /** Largest first. */
  consumers: StorageConsumer[];
  thresholds: StorageThresholds;
  /** Past cleanings, oldest first. */
  cleanups: StorageCleanup[];
}

/** What a cleaning of the named ids would do. */
interface StoragePlan {
  /** What would be removed, largest first. */
  items: StorageConsumer[];
  reclaimBytes: number;
  /** Some sizes are lower bounds. */
  approximate: boolean;
  /** Ids named that would not be removed, with why. */
  refused: StorageRefusal[];
  /** An item is a shared cache, so storage.clean needs confirmShared: "shared". */
  needsConfirmation: boolean;
}
)ts";

constexpr auto kSpecs = std::to_array<Spec>({
    // window
    {.wire = "window.capture", .params = "windowId, path", .reply = "Promise<WindowCapture>",
     .summary = "Save a PNG of a window as it is drawn (to path, else to a file of its own) and answer the file's path, "
                "its size in pixels and how ready the page was; code \"page_not_ready\" when the page is not built yet "
                "or its content process ended.",
     .record = rec<args::window::CaptureArgs>},
    // The handler takes the id as `windowId`, which its record names `tabId`.
    {.wire = "window.close", .params = "windowId: string, opts?: { force?: boolean }", .reply = "Promise<WindowClosed>",
     .summary = "Close a window (or a tab) with the tabs it holds; refused with code \"unsaved\" when any of them has "
                "unsaved changes, unless force is true: ask the person first."},
    {.wire = "window.expose", .params = "on?: boolean", .reply = "Promise<WindowExpose>",
     .summary = "Exposé: show every window of the active workspace at once for the person to pick one (on true), close "
                "it (false) or toggle (omitted)."},
    {.wire = "window.focus", .params = "windowId", .reply = "Promise<WindowFocused>",
     .summary = "Raise a window and give it the focus and the keyboard; the id of a tab its host is not showing shows "
                "that tab first.",
     .record = rec<args::browser::WindowIdArgs>},
    {.wire = "window.focusMode", .params = "on?: boolean", .reply = "Promise<WindowFocusMode>",
     .summary = "Focus mode: fold every other window of the workspace into cards beside the focused one (on true), put "
                "them all back as they were (false) or toggle (omitted); answers a reason when no window has the focus."},
    {.wire = "window.gadget", .params = "windowId, on", .reply = "Promise<WindowGadget>",
     .summary = "Fold a window into a compact gadget card (on true), unfold it (false) or toggle (omitted); without "
                "windowId the focused window.",
     .record = rec<args::window::GadgetArgs>},
    {.shape = Shape::field, .field = "windows", .wire = "window.list", .params = "...opts",
     .reply = "Promise<WindowInfo[]>",
     .summary = "The managed windows in registry order (tabs too, each a window), optionally only those of one "
                "workspace or one package, each with its kind, rectangle and whether the active workspace shows it.",
     .record = rec<args::window::ListArgs>},
    // The record lets `x` be absent, but the method always passes it: an optional parameter
    // could not stand before the required `y`.
    {.wire = "window.move", .params = "windowId, x!, y", .reply = "Promise<WindowAck>",
     .summary = "Move a window's top-left corner to x, y (logical points on the canvas), animated; the position is "
                "fitted into the canvas beside the docked panels.",
     .record = rec<args::window::MoveArgs>},
    {.shape = Shape::unchecked, .wire = "window.open",
     .params = "...opts(kind: \"browser\" | \"terminal\" | \"viewer\" | \"pdf\", url, private, quiet)", .reply = "Promise<WindowRef>",
     .summary = "Open a window of kind \"browser\", \"terminal\", \"viewer\" or \"pdf\" at url (a page, file or "
                "address); private opens a browser with a data store of its own, quiet opens it behind, unfocused. "
                "Package windows open with app.open.",
     .record = rec<args::window::OpenArgs>},
    {.wire = "window.placement", .params = "windowId", .reply = "Promise<WindowPlacement>",
     .summary = "Where a window's page and frame are (canvas and screen rectangles in logical points) and whether it "
                "is covered, moving, compact or visible; a kind without a page answers onScreen null and a note.",
     .record = rec<args::browser::WindowIdArgs>},
    {.wire = "window.resize", .params = "windowId, width, height", .reply = "Promise<WindowAck>",
     .summary = "Resize a window about its current place to width by height logical points, animated; at least 220 by "
                "140.",
     .record = rec<args::window::ResizeArgs>},
    {.wire = "window.setRect", .params = "windowId, x, y, width, height", .reply = "Promise<WindowAck>",
     .summary = "Move and resize a window in one animated step (logical points on the canvas); at least 220 by 140, "
                "fitted into the canvas beside the docked panels.",
     .record = rec<args::window::SetRectArgs>},
    // tabs
    {.wire = "tabs.activate", .params = "tabId", .reply = "Promise<TabActivated>",
     .summary = "Show a tab in its host window and answer the tab shown before; code \"invalid_args\" for an id that is "
                "no tab.",
     .record = rec<args::tabs::TabArgs>},
    {.wire = "tabs.capture", .params = "tabId, ...opts", .reply = "Promise<TabCapture>",
     .summary = "A PNG (Base64) of a browser, PDF or package tab's page, scaled to scale (0.05 to 1) of the view's "
                "width; a tab its host is not showing needs the person's permission, else code \"permission_denied\".",
     .record = rec<args::tabs::CaptureArgs>},
    {.wire = "tabs.close", .params = "tabId, ...opts(force)", .reply = "Promise<TabClosed>",
     .summary = "Close a tab, a sibling taking its place; refused with code \"unsaved\" when it has unsaved changes, "
                "unless force is true: ask the person first.",
     .record = rec<args::tabs::TabArgs>},
    {.shape = Shape::field, .field = "tabs", .wire = "tabs.list", .params = "...opts", .reply = "Promise<TabInfo[]>",
     .summary = "The tabs host by host in strip order (a window without tabs counts as its own single tab), optionally "
                "only the strip of hostId, or only one package's or one kind's.",
     .record = rec<args::tabs::ListArgs>},
    {.wire = "tabs.move", .params = "tabId, ...opts", .reply = "Promise<TabMoved>",
     .summary = "Move a tab to index in its strip, into the window hostId, or out into a window of its own with "
                "newWindow: true; its id stays.",
     .record = rec<args::tabs::MoveArgs>},
    {.wire = "tabs.open", .params = "...opts", .reply = "Promise<TabOpened>",
     .summary = "Open a tab in the window hostId, in a new window of the package appId, or with kind \"browser\" in the "
                "front browser window (or a new one); params is what the package opens it with, activate shows it.",
     .record = rec<args::tabs::OpenArgs>},
    // annotations
    {.wire = "annotations.clear", .params = "target: { id?: string; resource?: string; windowId?: string }",
     .reply = "Promise<AnnotationsCleared>",
     .summary = "Delete the annotation id, or every annotation of the resource named by resource or by the windowId "
                "showing it; answers how many were removed."},
    {.wire = "annotations.export", .params = "...target", .reply = "Promise<AnnotationExport>",
     .summary = "The annotations of one resource (named by resource or windowId), or of every resource when neither is "
                "given, as a Markdown report and as data.",
     .record = rec<args::annotations::Which>},
    {.wire = "annotations.get", .params = "id", .reply = "Promise<Annotation>",
     .summary = "One annotation by id; code \"not_found\" when none has it.",
     .record = rec<args::annotations::AnnotationIdArgs>},
    {.wire = "annotations.list", .params = "...target", .reply = "Promise<AnnotationList>",
     .summary = "The annotations of one resource, named by resource (a URL, a file path or a package resource key) or "
                "by the windowId showing it, with the windows open on it.",
     .record = rec<args::annotations::Which>},
    {.wire = "annotations.resolve", .params = "id, ...opts", .reply = "Promise<Annotation>",
     .summary = "Mark an annotation resolved, or open again with reopen: true; the pages showing it and the package "
                "owning it are told.",
     .record = rec<args::annotations::AnnotationIdArgs>},
    // background
    {.wire = "background.clear", .params = "...opts", .reply = "Promise<BackgroundChange>",
     .summary = "Remove the active workspace's own background, or the global one with global: true.",
     .record = rec<args::background::BackgroundClearArgs>},
    {.wire = "background.get", .reply = "Promise<BackgroundState>",
     .summary = "The global background, the active workspace's, the one shown now with its URL, and a video "
                "background's last playback report."},
    {.wire = "background.set", .params = "...opts", .reply = "Promise<BackgroundChange>",
     .summary = "Show an image or a looping video file (source: its path, \"~/\" allowed) behind the active "
                "workspace's windows, or of every workspace without its own with global: true; pass kind \"image\" or "
                "\"video\" when the extension does not tell.",
     .record = rec<args::background::BackgroundSetArgs>},
    // viewer
    {.wire = "viewer.show", .params = "windowId, content: ViewerContent", .reply = "Promise<WindowAck>",
     .summary = "Show an image (a data URL), a text or a JSON value, with an optional caption, in a viewer window; "
                "code \"invalid_args\" for a window of another kind.",
     .record = rec<args::viewer::ViewerShowArgs>},
    // clipboard
    {.wire = "clipboard.clear", .reply = "Promise<ClipboardCleared>",
     .summary = "Empty the system clipboard, leaving no text entry (unlike writing \"\")."},
    {.shape = Shape::field, .field = "text", .wire = "clipboard.read", .params = "opts?: { reason?: string }",
     .reply = "Promise<string>", .summary = "The system clipboard's plain text, \"\" when it holds none."},
    {.wire = "clipboard.write", .params = "text", .reply = "Promise<ClipboardWritten>",
     .summary = "Replace the system clipboard's contents with text; answers the number of characters written.",
     .record = rec<args::clipboard::WriteArgs>},
    // palette
    {.wire = "palette.list", .reply = "Promise<PaletteList>",
     .summary = "The command palette's entries, built in and from packages, with the package, window and workspace "
                "ids that exist now for their arguments."},
    {.wire = "palette.open", .params = "open", .reply = "Promise<PaletteShown>",
     .summary = "Show the command palette, or hide it with false.", .record = rec<args::palette::OpenArgs>},
    {.wire = "palette.run", .params = "snippet, args", .reply = "Promise<PaletteRun>",
     .summary = "Run a palette snippet with its {name} holes filled from args; answers at once with the filled-in "
                "script, which then runs as a code-mode job of up to 60 s.",
     .record = rec<args::palette::RunArgs>},
    // prompt
    {.wire = "prompt.open", .params = "open", .reply = "Promise<PromptShown>",
     .summary = "Open the text bar in which the person types a request to the assistant, or close it with false.",
     .record = rec<args::prompt::OpenArgs>},
    // storage
    {.wire = "storage.clean", .params = "...opts(ids!, confirmShared)", .reply = "Promise<StorageCleanup>",
     .summary = "Remove the consumers ids named by storage.report (none named is refused); a shared cache also needs "
                "confirmShared: \"shared\"; answers what was removed, reclaimed, refused or failed.",
     .record = rec<args::storage::CleanArgs>},
    {.wire = "storage.plan", .params = "...opts", .reply = "Promise<StoragePlan>",
     .summary = "What cleaning the consumers ids (every one when omitted) would remove and reclaim, and what it would "
                "refuse; removes nothing.",
     .record = rec<args::storage::PlanArgs>},
    {.wire = "storage.report", .reply = "Promise<StorageReport>",
     .summary = "Free space of the workspace volume and its pressure, every build cache, scratch and stale worktree "
                "holding disk space (largest first), the thresholds in force and past cleanings."},
});

}  // namespace

Area windows() { return {kTypes, kSpecs}; }

}  // namespace orvex_surface::areas
