// The native view layer as the rest of the desktop sees it: the one main window and the web views
// stacked inside it, named by label ("host-ui", "wm-frame-7", "wm-content-7", "wm-effects", ...).
//
// Nothing here names a toolkit type. The windowed program implements it on GTK and WebKitGTK
// (`desktop/native-views/gtk`); tests use `orvex_testing::FakeNativeViews`. Every toolkit call
// happens on the main thread; each operation says how a caller on another thread reaches it:
//   - post and return: the change is queued to the main loop in posting order and the call
//     returns at once (order, shape, focus, offsets, click-through);
//   - post and block without a time limit: adding web views, opening and closing private data
//     stores, adding user scripts (never call these from work the main thread itself waits for);
//   - await with a time limit: probes 500 ms, a page's process 5 s, script evaluation 10 s; a late
//     answer after the limit is dropped.
// A label without a web view is skipped: no operation reports an error for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/page_health.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_native_views {

namespace snapshot {
class SnapshotSource;
}

// A rectangle in logical points, origin top left, y growing downwards.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A page's visible shape: a rounded body with rounded holes cut out, and an optional band where
// the page fades in from the top. No body: the whole view shows; an empty body: nothing shows.
struct PageShape {
  std::optional<Rect> body;
  std::vector<Rect> holes;
  std::optional<Rect> fade;
  double radius = 0;
  friend bool operator==(const PageShape&, const PageShape&) = default;
};

// Where a page takes clicks, in points of the view: inside the body and inside no hole.
struct HitShape {
  Rect body;
  std::vector<Rect> holes;
  friend bool operator==(const HitShape&, const HitShape&) = default;
};

// The size and position a page asked for when it asked for a new window (`window.open`'s
// features), in points; a member the page left out is none.
struct WindowFeatures {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;
  // Whether the page asked for a size or a position at all.
  bool sized() const noexcept { return x || y || width || height; }
  friend bool operator==(const WindowFeatures&, const WindowFeatures&) = default;
};

// A page's request for a new window: the address it asked for and its features.
struct NewWindowRequest {
  std::string url;
  WindowFeatures features;
};

// A pop-up window the program builds for a page's request: a window of its own outside the main
// window, showing a web view that shares the opening page's web process and data store.
struct PopupSpec {
  std::string label;
  std::string title;
  std::string user_agent;
  // Decides each navigation of the pop-up before it starts; none lets every one go.
  std::function<bool(std::string_view url)> navigation;
  // Asked for each download the pop-up starts: false cancels it before it writes anything.
  std::function<bool(std::string_view url)> download;
  // The pop-up's own requests for new windows are always refused.
};

// Where a page's new-window request is answered with a pop-up of the program's own: only during
// the request's answer, on the main thread.
class PopupSite {
 public:
  virtual ~PopupSite() = default;
  // Builds the pop-up for the request at hand; the toolkit's error text otherwise.
  virtual std::expected<void, std::string> build(const PopupSpec& spec) = 0;
};

// The answer to a page's new-window request: refused; left to the toolkit's own pop-up; or built
// through the `PopupSite`.
enum class NewWindow : std::uint8_t { Deny, Allow, Built };

// A page script installed in a named isolated script world (never the page's own).
struct WorldScript {
  std::string world;
  std::string source;
  friend bool operator==(const WorldScript&, const WorldScript&) = default;
};

// What a new web view is.
struct ViewSpec {
  std::string label;
  // The page: a UI page "wm://ui/<page>?<query>" (see `ui_url::url_for`), or an address.
  std::string url;
  Rect frame;
  // A private (non-persistent) data store opened with `open_private_store`; none: the shared one.
  std::optional<std::string> store_key;
  // The workbench's own pages and package pages get the guarded IPC bridge; browser content none.
  bool ipc = true;
  // Draws nothing where the page draws nothing (overlays, frames).
  bool transparent = false;
  // Sits in a window of its own instead of on the stage: never drawn there nor picked, for a hidden
  // view whose page must count as in a window (the engine lets no page of a view that is not in a
  // window start media).
  bool own_window = false;
  // The page may capture the microphone: media streams are on and its requests for audio alone are
  // granted. Its requests for a camera or the screen, and every request of a view without it, are
  // denied.
  bool microphone = false;
  // Decides each navigation of the page before it starts, on the main thread: false refuses it.
  // None: every navigation goes ahead.
  std::function<bool(std::string_view url)> navigation;
  // Told each new address of the page itself (its main frame, not its frames), on the main thread.
  std::function<void(std::string_view url)> address_changed;
  // Run in the page's own world at document start of every main-frame load, in this order; in
  // place before the first page loads.
  std::vector<std::string> scripts;
  // Run likewise at document start of every main-frame load, each in its named isolated world:
  // the page's own scripts can neither see nor change what these define.
  std::vector<WorldScript> world_scripts;
  // Answers each request of the page for a new window (a link with a target, `window.open`), on
  // the main thread. None: every request is refused.
  std::function<NewWindow(const NewWindowRequest& request, PopupSite& site)> new_window;
  // Decides each navigation of a pop-up the toolkit opened itself for this page (`NewWindow::Allow`);
  // none lets every one go.
  std::function<bool(std::string_view url)> popup_navigation;
  // Told each change of the page's document title, on the main thread.
  std::function<void(std::string_view title)> title_changed;
};

// One view of `add_children`: whether it was added, and how long adding it took on the main thread.
struct Added {
  std::expected<void, std::string> outcome;
  std::chrono::nanoseconds took{0};
};

// `add` of each view in order, timed, until one fails: what `add_children` answers.
std::vector<Added> add_each(const std::vector<ViewSpec>& specs,
                            const std::function<std::expected<void, std::string>(const ViewSpec&)>& add);

// One web view as the toolkit has it. JSON: {"label", "hit", "drawn", "visible", "hidden", "order"}.
// A web view's width as the toolkit draws it, in physical pixels, and its window's scale factor
// (physical pixels to a logical point).
struct PixelWidth {
  double pixels = 0;
  double scale = 1;
  friend bool operator==(const PixelWidth&, const PixelWidth&) = default;
};

struct NativeView {
  std::string label;
  Rect hit;                     // where clicks land
  Rect drawn;                   // `hit` moved by the view's draw translation
  std::optional<Rect> visible;  // the part a clip or mask leaves visible, when there is one
  bool hidden = false;
  std::uint64_t order = 0;  // index among the main window's views; 0 is the bottom
  friend bool operator==(const NativeView&, const NativeView&) = default;
};

// Script worlds and gesture modes of evaluation.
enum class Gesture : std::uint8_t { With, Without };

// An evaluation's answer: the script's JSON value, a coded error, or no answer at all (the view
// is gone, the script did not compile, its value is not JSON, or this build cannot evaluate
// without a gesture). Callers turn no answer into their own message.
using EvalAnswer = std::optional<orvex_wm_types::error::Result<orvex_json::Value>>;

// A page's web process ended on purpose: the id that process reported, or why none was ended.
using ProcessEnded = std::expected<std::int32_t, std::string>;

enum class UserScript : std::uint8_t { Added, AlreadyPresent, Failed };

// One IPC invocation from a page: the command, the calling view's label, the arguments (a JSON
// object as text) and the one answer, a JSON text or an error text. The transport checks the
// view's committed page and the page's token before it gets here.
struct Invocation {
  std::string command;
  std::string label;
  std::string args_json;
  std::function<void(std::expected<std::string, std::string>)> answer;
};
// Answers whether it handled the invocation; unhandled ones get the transport's own error.
using InvokeHandler = std::function<bool(Invocation&)>;

// One request of a scheme the program answers ("wmbg", the workspace backgrounds; "wmpdf", the PDF
// viewer) from a web view.
struct SchemeRequest {
  std::string uri;
  // The "Range" header's value, when the request has one.
  std::optional<std::string> range;
  // The label of the web view that asked; empty for a view of no label (a pop-up of WebKit's own).
  std::string label;
};

// The body of a scheme answer, read on demand: the next bytes, empty at the end, or an error text.
// Called on a thread of the toolkit's own, one call at a time.
using BodyReader = std::function<std::expected<std::string, std::string>()>;

// The answer to a `SchemeRequest`.
struct SchemeResponse {
  std::uint16_t status = 404;
  std::string reason = "Not Found";
  // Every header as sent, "Content-Type" included when the answer has one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/plain";
  // None: an empty body.
  BodyReader body;
  // The body's length in bytes.
  std::uint64_t length = 0;
};

// Answers one request; called off the main thread, so it may read files.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

class NativeViews {
 public:
  virtual ~NativeViews() = default;

  // ---- web views, stores (post and block) ----
  // Adds a web view to the main window; the error text of the toolkit otherwise (for a closed
  // private store: "isolation_unavailable: the private data store is not open").
  virtual std::expected<void, std::string> add_child(const ViewSpec& spec) = 0;
  // Adds the views in order in one main-thread step, so that they appear together; a view after
  // one that could not be added is not tried. One answer per view tried.
  virtual std::vector<Added> add_children(std::vector<ViewSpec> specs);
  // Ends the page and its web process and removes the view; its page-health record is forgotten.
  virtual void close(std::string_view label) = 0;
  virtual bool has(std::string_view label) const = 0;
  virtual bool open_private_store(std::string key) = 0;
  virtual bool close_private_store(std::string_view key) = 0;
  // Sends all traffic of an open private store through the HTTP proxy at `proxy_url`
  // ("http://127.0.0.1:<port>"), before any view is made on it; false when the store is not open
  // or this layer cannot.
  virtual bool proxy_private_store(std::string_view key, std::string proxy_url);

  // ---- geometry and page (post and return) ----
  virtual void set_frame(std::string_view label, Rect frame) = 0;
  virtual void set_hidden(std::string_view label, bool hidden) = 0;
  virtual void load_url(std::string_view label, std::string url) = 0;
  virtual void reload(std::string_view label) = 0;

  // ---- history (block) ----
  // The address of the entry of the view's back-forward list one step back (`forward` false) or
  // forward: where a step that way would take the view now; none when there is no such entry or
  // view. A layer that keeps no history answers none. Not on an engine worker.
  virtual std::optional<std::string> history_entry(std::string_view label, bool forward);

  // ---- order and shape (post and return) ----
  // Raises the listed views so they stand in this order (bottom first), then checks the order.
  virtual void restack(std::vector<std::string> labels) = 0;
  // Rounds the two bottom corners of a content view.
  virtual void round_content(std::string_view label, double radius) = 0;
  // Moves where the view draws without moving where it takes clicks.
  virtual void translate_layer(std::string_view label, double dx, double dy) = 0;
  virtual void clip_to_canvas(std::string_view label, std::optional<Rect> clip) = 0;
  virtual void shape_page(std::string_view label, PageShape shape) = 0;
  // Gives the view the keyboard.
  virtual void focus(std::string_view label) = 0;
  // Forbids the page to open windows without a user gesture.
  virtual void gesture_only(std::string_view label) = 0;

  // ---- hit testing of shifted, shaped and overlay views (post and return) ----
  virtual void set_draw_offset(std::string_view label, double dx, double dy) = 0;
  virtual void set_hit_shape(std::string_view label, std::optional<HitShape> shape) = 0;
  virtual void make_click_through(std::string_view label) = 0;

  // ---- evaluation (await, 10 s) ----
  // Runs `script` in the page's world (no world) or the named isolated world; its last expression
  // is the answer, a thrown value "script_error", ten seconds without an answer "timeout".
  virtual orvex_engine::Task<EvalAnswer> evaluate(std::string label, std::string script,
                                                  std::optional<std::string> world, Gesture gesture) = 0;
  // Installs a script run at document start of every later main-frame load, once per source.
  virtual UserScript add_user_script(std::string_view label, std::string_view world, std::string_view source) = 0;

  // ---- web processes (await, 5 s) ----
  // Ends the page's web process (the crash test) and answers the id it reported; its reload
  // follows through page health.
  virtual orvex_engine::Task<ProcessEnded> end_process(std::string label) = 0;

  // The page health record of a view (how its page loads, whether its process ended); none for a
  // view without one, or a layer that keeps none. Any thread.
  virtual std::optional<page_health::PageHealth> page_health(std::string_view label) const;
  // Notified after every finished page load of these views, for a waiter that would otherwise
  // only poll `page_health` or the page; none for a layer that keeps no page health.
  virtual const orvex_engine::Notify* page_loads() const;

  // ---- probes (await, 500 ms per view) ----
  // The listed views as the toolkit has them, sorted by `order`; views that do not answer are left out.
  virtual orvex_engine::Task<std::vector<NativeView>> native_views(std::vector<std::string> labels) = 0;
  // The label of the view that takes a click at (x, y): one of `labels`, "<unknown>" for another
  // view of the window, none for no view at all.
  virtual orvex_engine::Task<std::optional<std::string>> view_at_point(std::vector<std::string> labels, double x,
                                                                       double y) = 0;
  virtual orvex_engine::Task<std::vector<std::string>> first_responder_labels(std::vector<std::string> labels) = 0;
  // Of the listed views, the one holding the keyboard because the person pressed into it, not
  // because the program gave it the keyboard (`focus`): what tells a click from a hand-over that
  // the window manager has moved past. A layer that cannot tell them apart answers as
  // `first_responder_labels`.
  virtual orvex_engine::Task<std::vector<std::string>> pressed_responder_labels(std::vector<std::string> labels);
  virtual orvex_engine::Task<bool> accepts_first_mouse(std::string label) = 0;
  // The view's width in physical pixels and its window's scale factor; none for a view that is
  // missing or does not answer, and from a layer that keeps no toolkit views.
  virtual orvex_engine::Task<std::optional<PixelWidth>> pixel_width(std::string label);

  // ---- pictures ----
  // Where pictures of this layer's web views are taken (`snapshot::snapshot_webview` waits on it);
  // none from a layer that takes no pictures.
  virtual std::shared_ptr<snapshot::SnapshotSource> snapshot_source();

  // ---- pages talking to the program ----
  // The one handler every page's IPC invocation passes through (the guard). Set once at start-up.
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Delivers an event to a page's bridge listeners, without the rights of a user gesture; false
  // when the view is gone or has no bridge. A page the view was sent to outside the program's own
  // pages gets nothing. Any thread.
  virtual bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  // The handler of the "wmbg" scheme, for every web view; unset, each request answers 404. Set once
  // at start-up. A layer without web views keeps none.
  virtual void set_background_handler(SchemeHandler handler);
  // The handler of the "wmpdf" scheme (the PDF viewer), likewise.
  virtual void set_pdf_handler(SchemeHandler handler);
  // The handler of the "wmapp" scheme (the packages' own files for their windows), likewise.
  virtual void set_app_handler(SchemeHandler handler);

  // ---- facts ----
  // The user-agent text browser views present.
  virtual std::string user_agent() const = 0;
  // The toolkit and engine, e.g. "WebKitGTK 2.50.6"; joins `system.version` of the windowed program.
  virtual std::string shell_version() const = 0;
};

}  // namespace orvex_native_views
