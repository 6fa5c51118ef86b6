// The `browser` namespace: the window-addressed page commands (navigation, script evaluation,
// snapshots, targeted clicks and typing, waits, page comments) and the browser tool set that works
// on the tabs of the caller's tab group. Declared compactly in prompts, so its types text is its
// own and reaches a model through `browser.reference`.
#include "desktop/surface/builtin/spec.h"
#include "desktop/wm-types/args.h"

namespace orvex_surface::areas {
namespace {

namespace args = orvex_wm_types::args;

// Every type a member of the namespace names. Type aliases stay on one line and comments hold no
// braces: the reference lookup and the contract check read declarations by counting braces.
constexpr std::string_view kTypes = R"ts(
/** A tab of the browser tools: the tabId string that tabsContext lists (a window id); a whole number n names the tab "p" + n. */
type BrowserTabId = string | number;

/** An element of a page, in one of four forms: a ref from snapshot or locate, an ARIA role with an optional substring of the accessible name, a substring of the accessible name as text, or a CSS selector. */
type BrowserTarget = { ref: string } | { role: string; name?: string } | { text: string } | { selector: string };

/** What waitFor waits for: an element matching selector, no element matching gone, no request in flight for networkIdle milliseconds, a change of the page's address (navigation: true), or an element found by role and name, text or ref. */
type BrowserWaitCondition = { selector: string } | { gone: string } | { networkIdle: number } | { navigation: true } | { role: string; name?: string } | { text: string } | { ref: string };

/** A point in viewport CSS pixels of the page, origin top left. */
interface BrowserPoint {
  x: number;
  y: number;
}

/** An element's box in viewport CSS pixels, rounded. */
interface BrowserBounds {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** One interactable element of a window's snapshot. */
interface BrowserSnapshotElement {
  /** "e" and its position: a target ref until the window's next snapshot. */
  ref: string;
  /** The computed ARIA role, "generic" when it has none. */
  role: string;
  /** The accessible name, at most 160 characters. */
  name: string;
  bounds: BrowserBounds;
  enabled: boolean;
  /** The value of an input, text area or list, at most 120 characters. */
  value?: string;
}

/** The interactable elements a browser window shows: visible, on screen and uncovered, in document order. */
interface BrowserSnapshot {
  /** The page's address. */
  url: string;
  elements: BrowserSnapshotElement[];
}

/** The element a target resolved to, scrolled into view. */
interface BrowserLocated {
  /** A new ref ("r" and a number) for later targets. */
  ref: string;
  role: string | null;
  name: string;
  bounds: BrowserBounds;
  /** Where a click lands: the centre, kept inside the viewport. */
  point: BrowserPoint;
  /** Whether another element covers its centre. */
  occluded: boolean;
}

/** The element an action went to, once it was visible, on screen, uncovered, enabled and still. */
interface BrowserActionable {
  ok: boolean;
  ref: string;
  role: string | null;
  name: string;
  bounds: BrowserBounds;
  point: BrowserPoint;
}

/** What click did. */
interface BrowserClicked {
  /** The element clicked. */
  clicked: BrowserActionable;
  /** The input layer's answer for the click. */
  result: unknown;
}

/** What typeInto did: the field it clicked, then one of chosen, typed or cleared. */
interface BrowserTypedInto {
  into: BrowserActionable;
  /** A list took the option with this label; nothing was typed. */
  chosen?: string;
  /** The typing's answer, when text was typed. */
  typed?: unknown;
  /** Empty text pressed Backspace once. */
  cleared?: boolean;
}

/** A wait condition that held. */
interface BrowserWaitMatch {
  matched: boolean;
  /** For a navigation: the new address. */
  url?: string;
}

/** A comment of a page. A window showing a stored page lists the annotation store's comments (id is the annotation id, number the pin); a page without one lists its own pins (id is the pin number, uid the annotation id). */
interface BrowserComment {
  id: string | number;
  number?: number;
  uid?: string;
  /** The key of the page or file it belongs to. */
  resource?: string;
  url?: string;
  text: string;
  status?: "open" | "resolved";
  resolved: boolean;
  /** The CSS selector it is pinned to; empty when it is anchored otherwise. */
  selector?: string;
  label?: string;
  anchor?: unknown;
  /** The page no longer has its element. */
  unanchored?: boolean;
  created?: string;
  updated?: string;
  /** Whether the page shown could place it on its element. */
  anchored?: boolean;
  /** Where the page shown draws it; null when nowhere. */
  rect?: unknown;
}

/** The page's answer to comment.add. */
interface BrowserCommentAdded {
  ok: boolean;
  /** The new pin's number. */
  id?: number | string;
  /** Why nothing was added, such as "selector not found: " and the selector. */
  error?: string;
}

/** One page or file with comments, in an export. */
interface BrowserCommentResource {
  resource: string;
  kind: "page" | "file" | "app";
  location: string;
  title?: string;
  /** The ids of the open windows that show it. */
  windows: string[];
  /** Its annotations in the annotation store's form. */
  annotations: Record<string, unknown>[];
}

/** The comments of a window's page or file, for an agent to read. */
interface BrowserCommentExport {
  /** Comments over all resources. */
  count: number;
  /** The same comments as one Markdown report. */
  markdown: string;
  resources: BrowserCommentResource[];
}

/** The tab form of navigate. */
interface BrowserNavigateArgs {
  /** An address (a bare host gets a scheme), or "back" or "forward". */
  url: string;
  /** The tab; without one, the group's first tab, the group being created when there is none. */
  tabId?: BrowserTabId;
}

/** What navigate answers. The window form answers ok (and pdf for a PDF window) once the load has started; the tab form waits up to 10 s for the load and answers tabId, url and title. */
interface BrowserNavigation {
  ok?: boolean;
  /** A PDF window's description of the document it opened. */
  pdf?: unknown;
  tabId?: BrowserTabId;
  url?: string;
  title?: string;
  /** The page had not finished loading after 10 s. */
  loading?: boolean;
  /** The group's tabs, when no tabId was given. */
  tabs?: BrowserTab[];
}

/** A tab of the session's tab group. */
interface BrowserTab {
  /** The id to pass as tabId. */
  tabId: string;
  /** The window whose tab strip holds it. */
  hostId: string;
  title: string;
  /** Its address, "about:blank" when it has none. */
  url: string;
  /** Whether it is the tab its host window shows. */
  active: boolean;
}

/** The session's tab group: the tabs opened for this caller and the other tabs of their host windows. */
interface BrowserTabGroup {
  tabs: BrowserTab[];
  /** Set when there is no group and createIfEmpty was not true. */
  message?: string;
}

/** What tabsClose did. */
interface BrowserTabClosed {
  closed: boolean;
  tabId: BrowserTabId;
  /** Tabs left in the group. */
  remaining: number;
}

/** A tab's page area after resizeWindow. */
interface BrowserResized {
  tabId: BrowserTabId;
  /** The top-level window that was resized. */
  hostId: string;
  /** The page's new viewport in CSS pixels; null where the page did not answer. */
  viewport: { width: number | null; height: number | null };
}

/** What readPage reads. */
interface BrowserReadPageArgs {
  tabId: BrowserTabId;
  /** "interactive" lists only visible interactive elements, unindented; "all" (the default) the whole tree. */
  filter?: "interactive" | "all";
  /** Levels to descend, 15 by default. */
  depth?: number;
  /** Read only the part below this element. */
  refId?: string;
  /** Longest tree text, 50000 characters by default. */
  maxChars?: number;
}

/** A page's accessibility tree as text: one line per element, indented by depth, with its role, quoted name, [ref_N] and state such as value=, checked or disabled. */
interface BrowserPageTree {
  tabId: BrowserTabId;
  url: string;
  title?: string;
  tree: string;
  /** The tree stopped early; its last line says how to read the rest. */
  truncated: boolean;
  /** Characters of the tree. */
  chars?: number;
  /** Elements visited. */
  nodes?: number;
}

/** One element find matched. */
interface BrowserMatch {
  /** Its ref for computer, formInput and the uploads. */
  ref: string;
  role: string;
  name: string;
  bounds: BrowserBounds;
}

/** The elements that match a find, best first. */
interface BrowserFound {
  tabId: BrowserTabId;
  /** At most 20. */
  matches: BrowserMatch[];
  /** All matching elements. */
  total: number;
  /** Set when nothing matched or more than 20 did. */
  message?: string;
}

/** A page's readable text: its main content, else its body. */
interface BrowserPageText {
  tabId: BrowserTabId;
  url: string;
  title?: string;
  /** The tag of the element read, such as "main" or "body". */
  source?: string;
  text: string;
  offset?: number;
  /** Where the rest starts; null at the end. */
  nextOffset?: number | null;
  /** More text follows. */
  truncated: boolean;
  /** Length of the whole text. */
  chars?: number;
}

/** What readConsoleMessages reads. */
interface BrowserConsoleArgs {
  tabId: BrowserTabId;
  /** A case-insensitive regular expression matched against each message's text and level, such as "error|warn". */
  pattern?: string;
  /** Only the levels error and exception. */
  onlyErrors?: boolean;
  /** Answer the last this many matches, 100 by default. */
  limit?: number;
  /** Empty the log after reading. */
  clear?: boolean;
}

/** One console message of a page. */
interface BrowserConsoleMessage {
  level: "log" | "info" | "warn" | "error" | "debug" | "exception";
  text: string;
  /** When, in milliseconds since the epoch. */
  at: number;
}

/** A page's console messages since the tab entered its current origin. */
interface BrowserConsoleLog {
  tabId: BrowserTabId;
  origin?: string;
  url?: string;
  /** All matching messages; the list holds the last of them. */
  total: number;
  messages: BrowserConsoleMessage[];
  /** Messages the 500-entry log lost before this read. */
  dropped?: number;
  hint?: string;
}

/** What readNetworkRequests reads. */
interface BrowserNetworkArgs {
  tabId: BrowserTabId;
  /** Only requests whose address contains this text. */
  urlPattern?: string;
  /** Answer the last this many, 100 by default. */
  limit?: number;
  /** Empty the log after reading. */
  clear?: boolean;
}

/** One request of a page. */
interface BrowserRequest {
  /** When it started, in milliseconds since the epoch. */
  t: number;
  /** "fetch", "xhr", "document", or a resource type such as "script" or "img". */
  type: string;
  method: string;
  url: string;
  /** The HTTP status; null while pending or unknown. */
  status: number | null;
  /** Milliseconds it took; null while pending. */
  ms: number | null;
  error?: string | null;
}

/** A page's requests since the tab entered its current origin. */
interface BrowserNetworkLog {
  tabId: BrowserTabId;
  origin?: string;
  url?: string;
  /** All matching requests; the list holds the last of them. */
  total: number;
  requests: BrowserRequest[];
  /** Requests the 500-entry log lost before this read. */
  dropped?: number;
}

/** The actions of the browser computer tool. */
type BrowserComputerAction = "screenshot" | "zoom" | "left_click" | "right_click" | "double_click" | "triple_click" | "left_click_drag" | "hover" | "type" | "key" | "scroll" | "scroll_to" | "wait";

/** One action of the computer tool on a tab. Points are viewport CSS pixels, as a screenshot at scale 1 shows them. */
interface BrowserComputerArgs {
  /** The action; camelCase spellings such as leftClick name the same one. */
  action: BrowserComputerAction;
  tabId: BrowserTabId;
  /** The point of a click, hover or scroll, and the end of a drag. */
  coordinate?: [number, number];
  /** The start of left_click_drag. */
  startCoordinate?: [number, number];
  /** An element ref from readPage or find, for clicks, hover and scroll_to; it wins over coordinate. */
  ref?: string;
  /** Modifier keys of a click joined by "+", such as "cmd+shift"; cmd on a web link opens it in a new tab. */
  modifiers?: string;
  /** The text to type, or the keys to press, such as "Enter" or "ctrl+a". */
  text?: string;
  /** How often key presses its keys, 1 to 100. */
  repeat?: number;
  scrollDirection?: "up" | "down" | "left" | "right";
  /** Scroll ticks of 100 pixels, 1 to 10, 3 by default. */
  scrollAmount?: number;
  /** Seconds to wait, 0 to 10. */
  duration?: number;
  /** The rectangle zoom captures: [x0, y0, x1, y1]. */
  region?: [number, number, number, number];
  /** Picture scale of screenshot and zoom, 0.1 to 1, 1 by default. */
  scale?: number;
  /** A few words on the effect, shown to the person and audited, at most 160 characters; required for clicks, left_click_drag, type and key. */
  actionSummary?: string;
}

/** A JavaScript dialog the page opened during an action; the browser answered it by itself. */
interface BrowserDialog {
  /** "alert", "confirm" or "prompt". */
  type: string;
  message: string;
  at: number;
}

/** What a computer action answers: tabId and action always, the rest by action. */
interface BrowserComputerResult {
  tabId: string;
  action: string;
  /** True for every action but screenshot and zoom. */
  ok?: boolean;
  /** screenshot and zoom: the picture's id for uploadImage, kept for a few minutes. */
  imageId?: string;
  /** screenshot and zoom: the PNG file; wm.chat.lookAt shows it. */
  path?: string;
  width?: number;
  height?: number;
  mime?: string;
  viewport?: { width: number; height: number } | null;
  /** Whether the tab is shown on screen. */
  onScreen?: boolean;
  hint?: string;
  /** Clicks and drags: the input layer's answer. */
  result?: unknown;
  dialog?: BrowserDialog;
  note?: string;
  /** The address the page went to because of the action. */
  navigated?: string;
  /** Where a click, hover or scroll happened. */
  at?: BrowserPoint;
  ref?: string;
  /** A cmd-click on a web link opened it in this tab instead of clicking. */
  openedTab?: { tabId: string; hostId: string; url: string; background: boolean };
  from?: BrowserPoint;
  to?: BrowserPoint;
  /** type: characters typed. */
  typed?: number;
  /** key: key presses made. */
  pressed?: number;
  /** key and scroll: what the last key or the scroll did. */
  did?: unknown;
  /** scroll_to: the element's box after scrolling. */
  bounds?: BrowserBounds;
  /** wait: seconds waited. */
  waited?: number;
}

/** What formInput sets. */
interface BrowserFormInputArgs {
  tabId: BrowserTabId;
  /** The field's ref from readPage or find; a label stands for its control. */
  ref: string;
  /** Text for a text field, a truth value for a check box or radio, an option's value or label (or a list of them) for a list. */
  value: string | number | boolean | string[];
  /** A few words on the effect, shown to the person and audited. */
  actionSummary?: string;
}

/** A field formInput set; the form is not submitted. */
interface BrowserFieldSet {
  ok: boolean;
  tabId: BrowserTabId;
  ref: string;
  submitted: boolean;
  /** Check boxes and radios: the input type, and whether it is now checked. */
  type?: string;
  checked?: boolean;
  /** Other fields: the value now held, masked for a password. */
  value?: string;
  /** Lists: the labels of the chosen options. */
  selected?: string[];
}

/** What fileUpload puts on a file input. */
interface BrowserFileUploadArgs {
  tabId: BrowserTabId;
  /** Absolute paths in the workspace's folders or the program's own screenshots, under 10 MB together. */
  paths: string[];
  /** The file input's ref; find with the query "file upload" finds it. */
  ref: string;
}

/** The files a file input took; the form is not submitted. */
interface BrowserFilesSet {
  tabId: BrowserTabId;
  ref: string;
  /** The file names. */
  files: string[];
  bytes: number;
  submitted: boolean;
}

/** What uploadImage puts where: exactly one of ref and coordinate. */
interface BrowserUploadImageArgs {
  tabId: BrowserTabId;
  /** The imageId of a screenshot or zoom this session took in the last few minutes. */
  imageId: string;
  /** A file input to put it on. */
  ref?: string;
  /** An element to drop it on. */
  coordinate?: [number, number];
  /** The file name the page sees, "image.png" by default. */
  filename?: string;
}

/** Where uploadImage put the screenshot. */
interface BrowserImageUploaded {
  tabId: BrowserTabId;
  imageId: string;
  filename: string;
  /** "input", or the tag of the element it was dropped on. */
  into: string;
}

/** The value a page script answered. */
interface BrowserScriptValue {
  tabId: BrowserTabId;
  /** The script's value made plain; undefined becomes null. */
  value: unknown;
}

/** Options of a GIF export; only showActionLabels changes what is written. */
interface BrowserGifOptions {
  /** Write the frame labels as JSON beside the GIF, true by default. */
  showActionLabels?: boolean;
  showClickIndicators?: boolean;
  showDragPaths?: boolean;
  showProgressBar?: boolean;
  showWatermark?: boolean;
  quality?: number;
}

/** What gifCreator does with a tab's recording. */
interface BrowserGifArgs {
  action: "start_recording" | "stop_recording" | "export" | "clear";
  tabId: BrowserTabId;
  /** The GIF's name in the workspace's orvex-recordings folder. */
  filename?: string;
  options?: BrowserGifOptions;
}

/** What gifCreator did: recording and frames, the written GIF, or cleared. */
interface BrowserGifResult {
  tabId: BrowserTabId;
  recording?: boolean;
  frames?: number;
  /** export: the GIF written. */
  path?: string;
  downloaded?: boolean;
  /** export: the frame labels written beside it. */
  labelsPath?: string | null;
  note?: string;
  cleared?: boolean;
}

/** One action of a batch: a tool's name (its verb, or snake_case such as read_page) and its arguments, which must name a tabId except for tabsCreate, tabsContext and the browser choice tools. */
interface BrowserBatchAction {
  name: string;
  input?: Record<string, unknown>;
}

/** Why a batch action failed. */
interface BrowserBatchError {
  /** The action's position, from 0. */
  index: number;
  code: string;
  message: string;
}

/** One action's outcome in a batch. */
interface BrowserBatchStep {
  name: string;
  ok: boolean;
  result?: unknown;
  error?: BrowserBatchError;
}

/** A batch's outcome: every action succeeded (ok true), or it stopped at the failed one. */
interface BrowserBatchResult {
  ok: boolean;
  /** Actions that succeeded. */
  completed: number;
  stoppedAt?: number;
  error?: BrowserBatchError;
  /** Per action, up to and including a failed one. */
  results: BrowserBatchStep[];
}

/** A browser the tools can drive. */
interface BrowserDevice {
  deviceId: string;
  name: string;
  osPlatform: string;
  isLocal: boolean;
  onThisComputer: boolean;
  inUse: boolean;
}
)ts";

// A method of the page comments: each dispatches the one command "browser.comment" with `action`
// set to the method's name.
constexpr Spec comment(std::string_view name, std::string_view params, std::string_view reply,
                       std::string_view summary) {
  return {.wire = "browser.comment", .name = name, .params = params, .reply = reply, .summary = summary,
          .record = rec<args::browser::CommentArgs>, .sets = "action"};
}

constexpr Spec kSpecs[] = {
    // The window-addressed commands: the window's id comes first.
    {.wire = "browser.navigate",
     .params = "target: string | BrowserNavigateArgs, url?: string",
     .reply = "Promise<BrowserNavigation>",
     .summary = "Load an address in a browser: navigate(windowId, url) drives that window and answers once loading "
                "starts; navigate(args) with url (or \"back\" or \"forward\") and tabId uses a tab of the group (the "
                "first, created if need be, without tabId) and waits up to 10 s for the load."},
    {.wire = "browser.reload",
     .params = "windowId",
     .reply = "Promise<{ ok: true }>",
     .summary = "Reload browser window windowId's page; answers once the reload has started.",
     .record = rec<args::browser::WindowIdArgs>},
    {.wire = "browser.history",
     .params = "windowId, dir: \"back\" | \"forward\"",
     .reply = "Promise<{ ok: true }>",
     .summary = "history(windowId, dir) goes back or forward (dir \"back\" or \"forward\") in browser window windowId's "
                "history; answers once the navigation has started.",
     .record = rec<args::browser::HistoryArgs>},
    {.shape = Shape::unchecked,
     .wire = "browser.eval",
     .params = "windowId, script",
     .reply = "Promise<unknown>",
     .summary = "eval(windowId, script) runs script as a function body in browser window windowId's page, without a "
                "user gesture, and answers the JSON value it returns; fails with timeout after 10 s.",
     .record = rec<args::browser::EvalArgs>},
    {.wire = "browser.snapshot",
     .params = "windowId, ...opts",
     .reply = "Promise<BrowserSnapshot>",
     .summary = "snapshot(windowId, opts?) lists the elements browser window windowId offers to act on (interactive, "
                "visible, on screen, uncovered), at most opts.max (200 by default), with refs e1, e2 and so on that "
                "last until the next snapshot.",
     .record = rec<args::browser::SnapshotArgs>},
    {.wire = "browser.locate",
     .params = "windowId, target: BrowserTarget",
     .reply = "Promise<BrowserLocated>",
     .summary = "locate(windowId, target) finds the element target names in browser window windowId, as { ref } from "
                "a snapshot, { role, name? }, { text } or { selector }, without acting: scrolls it into view and "
                "answers a ref, its role, name, box, click point and whether it is covered; target_not_found when "
                "nothing matches.",
     .record = rec<args::browser::LocateArgs>},
    {.wire = "browser.click",
     .params = "windowId, target: BrowserTarget, ...opts(button: \"left\" | \"right\" | \"middle\", count, "
               "requireTrusted, timeoutMs, mode: \"light\" | \"hard\")",
     .reply = "Promise<BrowserClicked>",
     .summary = "click(windowId, target, opts?) clicks the element target names in browser window windowId ({ ref }, "
                "{ role, name? }, { text } or { selector }) once it is visible, on screen, uncovered, enabled and "
                "still, waiting up to opts.timeoutMs (5000 by default); opts.button left, right or middle, "
                "opts.mode \"light\" or \"hard\" (real input, with the person's consent).",
     .record = rec<args::browser::ClickArgs>},
    {.wire = "browser.type",
     .name = "browser.typeInto",
     .params = "windowId, target: BrowserTarget, text, ...opts(mode: \"light\" | \"hard\")",
     .reply = "Promise<BrowserTypedInto>",
     .summary = "typeInto(windowId, target, text, opts?) clicks the field target names in browser window windowId "
                "({ ref }, { role, name? }, { text } or { selector }) and replaces its text with text; a list picks "
                "the option whose label or value matches, and empty text clears the field.",
     .record = rec<args::browser::TypeArgs>},
    {.wire = "browser.waitFor",
     .params = "windowId, cond: BrowserWaitCondition, ...opts",
     .reply = "Promise<BrowserWaitMatch>",
     .summary = "waitFor(windowId, cond, opts?) waits until cond holds in browser window windowId ({ selector }, "
                "{ gone: selector }, { networkIdle: ms }, { navigation: true }, { role, name? } or { text }), "
                "checking every 100 ms; fails with timeout after opts.timeoutMs (10000 by default).",
     .record = rec<args::browser::WaitForArgs>},

    // The page comments of a browser, PDF or annotatable package window; one command, the method
    // names the action.
    comment("browser.comment.enable", "windowId", "Promise<{ ok: true }>",
            "Turn click-to-comment on in window windowId, so the person can pin comments on its page."),
    comment("browser.comment.disable", "windowId", "Promise<{ ok: true }>",
            "Turn click-to-comment off in window windowId."),
    comment("browser.comment.add", "windowId, selector!, text!", "Promise<BrowserCommentAdded>",
            "comment.add(windowId, selector, text) pins a comment with text to the element the CSS selector finds "
            "in window windowId (for a PDF window 'PAGE@XF,YF', such as '1@0.5,0.13'); answers ok and the pin's "
            "id, or ok false and the error."),
    comment("browser.comment.list", "windowId, ...opts(url)", "Promise<BrowserComment[]>",
            "comment.list(windowId, opts?) lists the comments of window windowId's page, or of the page or file "
            "opts.url names: text, status, selector and, for the page shown, whether each still sits on its "
            "element."),
    comment("browser.comment.resolve", "windowId, id!: number | string", "Promise<{ ok: true }>",
            "comment.resolve(windowId, id) marks a comment resolved: a number is a pin of window windowId's page, "
            "a string an annotation id from comment.list (then any window id will do)."),
    comment("browser.comment.clear", "windowId, ...opts(url, all)", "Promise<{ ok: true; removed?: number }>",
            "comment.clear(windowId, opts?) clears the comments of window windowId's page, of the page or file "
            "opts.url names, or with opts.all every comment the window made; answers how many were removed."),
    comment("browser.comment.export", "windowId, ...opts(all)", "Promise<BrowserCommentExport>",
            "comment.export(windowId, opts?) exports the comments of window windowId's page or file for an agent "
            "to read: one Markdown report and the same comments as structured resources."),

    // The browser tool set: one arguments object each, on the tabs of the caller's tab group.
    {.wire = "browser.tabsContext",
     .params = "args?: { createIfEmpty?: boolean }",
     .reply = "Promise<BrowserTabGroup>",
     .summary = "Call first: list the session's tab group, whose tabId values the other tools take; with "
                "createIfEmpty true, open a browser window for it when there is none."},
    {.wire = "browser.tabsCreate",
     .params = "",
     .reply = "Promise<{ tabId: string; hostId: string; url: string }>",
     .summary = "Open a new blank tab in the session's tab group, in a window holding fewer than 8 of its tabs, else "
                "in a new window."},
    {.wire = "browser.tabsClose",
     .params = "args: { tabId: BrowserTabId }",
     .reply = "Promise<BrowserTabClosed>",
     .summary = "Close a tab of the session's tab group; answers how many tabs remain in it."},
    {.wire = "browser.resizeWindow",
     .params = "args: { tabId: BrowserTabId; width: number; height: number }",
     .reply = "Promise<BrowserResized>",
     .summary = "Resize a tab's window so that its page area is width by height CSS pixels (at least 100 each); "
                "answers the page's new viewport."},
    {.wire = "browser.readPage",
     .params = "args: BrowserReadPageArgs",
     .reply = "Promise<BrowserPageTree>",
     .summary = "Read a tab's page as an accessibility tree whose elements carry refs (ref_N) for computer, formInput "
                "and the uploads; filter \"interactive\" lists only what can be acted on, refId reads one part."},
    {.wire = "browser.find",
     .params = "args: { tabId: BrowserTabId; query: string }",
     .reply = "Promise<BrowserFound>",
     .summary = "Find the elements of a tab's page that match a plain description such as \"search bar\" or "
                "\"submit button\": up to 20, best first, each with its ref."},
    {.wire = "browser.getPageText",
     .params = "args: { tabId: BrowserTabId; maxChars?: number }",
     .reply = "Promise<BrowserPageText>",
     .summary = "Read the text of a tab's page (its main content, else the body), at most maxChars characters "
                "(100000 by default); truncated says whether more follows."},
    {.wire = "browser.readConsoleMessages",
     .params = "args: BrowserConsoleArgs",
     .reply = "Promise<BrowserConsoleLog>",
     .summary = "Read a tab's console messages since it entered its current origin, the last limit (100 by default) "
                "that match pattern; a pattern such as \"error|warn\" keeps the answer short."},
    {.wire = "browser.readNetworkRequests",
     .params = "args: BrowserNetworkArgs",
     .reply = "Promise<BrowserNetworkLog>",
     .summary = "Read a tab's requests (fetch, XHR, the document and its resources) since it entered its current "
                "origin, with status and duration; urlPattern keeps those whose address contains it."},
    {.wire = "browser.computer",
     .params = "args: BrowserComputerArgs",
     .reply = "Promise<BrowserComputerResult>",
     .summary = "Act on a tab as on a screen: screenshot, zoom, clicks, drag, hover, type, key, scroll, scroll_to or "
                "wait, at viewport points or element refs; clicks, drags, type and key need an actionSummary, and "
                "wm.chat.lookAt shows a screenshot's path."},
    {.wire = "browser.formInput",
     .params = "args: BrowserFormInputArgs",
     .reply = "Promise<BrowserFieldSet>",
     .summary = "Set one form field of a tab by its ref (text, a truth value for check boxes, an option for lists) "
                "without submitting; password fields only on local pages."},
    {.wire = "browser.fileUpload",
     .params = "args: BrowserFileUploadArgs",
     .reply = "Promise<BrowserFilesSet>",
     .summary = "Put files from disk on a file input of a tab, by the input's ref: absolute paths in the workspace's "
                "folders or the program's screenshots, under 10 MB together; nothing is submitted."},
    {.wire = "browser.uploadImage",
     .params = "args: BrowserUploadImageArgs",
     .reply = "Promise<BrowserImageUploaded>",
     .summary = "Put a screenshot taken with computer (its imageId, for a few minutes) on a file input by ref, or drop "
                "it on the element at coordinate; fails with image_expired when it is gone."},
    {.wire = "browser.javascript",
     .params = "args: { tabId: BrowserTabId; text: string; action?: \"javascript_exec\" }",
     .reply = "Promise<BrowserScriptValue>",
     .summary = "Run JavaScript text in a tab's page as a function body (await allowed) and answer its value; fails "
                "with timeout after 30 s, and code calling alert, confirm or prompt is refused."},
    {.wire = "browser.gifCreator",
     .params = "args: BrowserGifArgs",
     .reply = "Promise<BrowserGifResult>",
     .summary = "Record a tab's actions as GIF frames: start_recording, act, stop_recording, then export writes the "
                "GIF into the workspace's orvex-recordings folder; clear drops the frames."},
    {.wire = "browser.batch",
     .params = "actions: BrowserBatchAction[]",
     .reply = "Promise<BrowserBatchResult>",
     .summary = "batch(actions) runs several tools in order, each action { name, input } naming its tabId in input; "
                "stops at the first failure and answers ok false with stoppedAt and the error instead of throwing; "
                "sites not allowed yet are refused, not asked about."},
    {.wire = "browser.listConnectedBrowsers",
     .params = "",
     .reply = "Promise<{ browsers: BrowserDevice[]; note: string }>",
     .summary = "List the browsers the tools can drive: only the embedded one."},
    {.wire = "browser.selectBrowser",
     .params = "args: { deviceId: string }",
     .reply = "Promise<{ selected: string }>",
     .summary = "Select a browser by deviceId; the only one is \"orvex-embedded\"."},
    {.wire = "browser.switchBrowser",
     .params = "",
     .reply = "Promise<{ selected: string; note: string }>",
     .summary = "Switch browsers; the embedded one is the only one and always connected, so this answers at once."},
    {.wire = "browser.shortcutsList",
     .params = "args?: Record<string, unknown>",
     .reply = "Promise<{ shortcuts: unknown[]; note: string }>",
     .summary = "List saved browser shortcuts; there are none here."},
    {.wire = "browser.shortcutsExecute",
     .params = "args: Record<string, unknown>",
     .reply = "Promise<never>",
     .summary = "Run a saved browser shortcut; there are none here, so it always fails with not_applicable."},
    {.wire = "browser.reference",
     .params = "topic?: string",
     .reply = "Promise<{ topic: string | null; declarations: string }>",
     .summary = "reference(topic?) answers the full TypeScript of the browser tools: everything, or one verb or type "
                "(such as \"computer\" or \"BrowserTab\") with the types it uses."},
};

}  // namespace

Area browser() { return {kTypes, kSpecs}; }

}  // namespace orvex_surface::areas
