#include "desktop/native-views/gtk/gtk_views.h"

#include <execinfo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/eval.h"
#include "desktop/native-views/gtk/popups.h"
#include "desktop/native-views/gtk/snapshot.h"
#include "desktop/native-views/gtk/stage.h"
#include "desktop/native-views/gtk/transport.h"
#include "desktop/native-views/gtk/ui_scheme.h"
#include "desktop/native-views/cursor_trace.h"
#include "desktop/native-views/hit_shape.h"
#include "desktop/native-views/page_health.h"
#include "desktop/native-views/safari_agent.h"
#include "desktop/native-views/webviews.h"
#include "desktop/native-views/zorder.h"
#include "desktop/shell/ipc/page_check.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/telemetry/glow.h"
#include "desktop/telemetry/stacking.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/log/log.h"

namespace orvex_native_views::gtk {
namespace {

constexpr std::string_view kLogTarget = "orvex_native_views::gtk";
constexpr std::chrono::milliseconds kProbeLimit{500};

using cursor_overlay::Point;

// Everything the layer keeps. Shared with the steps it posts, which hold it weakly: a step that
// runs after the layer went does nothing.
struct Impl : std::enable_shared_from_this<Impl> {
  WindowOptions options;
  std::shared_ptr<const orvex_desktop::run_context::Assets> assets;
  orvex_engine::MainQueue& queue;
  std::filesystem::path home;
  std::shared_ptr<const orvex_clock::Clock> clock;
  std::thread::id main_thread = std::this_thread::get_id();

  // ---- main thread only ----
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;  // the window's one child: the stage under the native overlays
  GtkWidget* stage = nullptr;
  WebKitWebContext* shared_context = nullptr;
  std::vector<std::unique_ptr<Child>> children;  // stacking order, bottom first
  std::optional<Underlay> underlay;              // painted directly below its view
  std::string focused;                           // the label holding the keyboard, or empty
  bool focused_by_press = false;                 // the person's press, not `focus`, gave it the keyboard
  bool trace_cursor = false;                     // every view's cursor changes are traced
  std::vector<GtkNativeViews::ViewHook> view_hooks;
  std::shared_ptr<const GtkNativeViews::DownloadDecision> private_download;
  std::shared_ptr<Popups> popups;  // the windows pages opened

  // ---- any thread ----
  mutable std::mutex labels_mu;
  // The views that exist, each with whether it has the bridge; guarded by labels_mu.
  std::map<std::string, bool, std::less<>> labels;
  // The open private stores: one ephemeral web context per key; guarded by stores_mu.
  mutable std::mutex stores_mu;
  std::map<std::string, WebKitWebContext*, std::less<>> private_stores;
  mutable std::mutex handler_mu;
  std::shared_ptr<const InvokeHandler> handler;  // guarded by handler_mu
  std::shared_ptr<const SchemeHandler> background;  // the "wmbg" handler; guarded by handler_mu
  std::shared_ptr<const SchemeHandler> pdf;         // the "wmpdf" handler; guarded by handler_mu
  std::shared_ptr<const SchemeHandler> app;         // the "wmapp" handler; guarded by handler_mu
  std::unique_ptr<orvex_engine::Engine> own_engine;  // only when the process installed none
  std::unique_ptr<page_health::PageHealthTable> health;

  Impl(const WindowOptions& o, std::shared_ptr<const orvex_desktop::run_context::Assets> a, orvex_engine::MainQueue& q,
       std::filesystem::path h, std::shared_ptr<const orvex_clock::Clock> c)
      : options(o), assets(std::move(a)), queue(q), home(std::move(h)), clock(std::move(c)) {}

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  bool post(std::function<void()> step) const { return queue.post(std::move(step)); }

  // Posts `step` with this layer; the step is skipped when the layer is gone by then.
  void post_step(std::function<void(Impl&)> step) {
    std::weak_ptr<Impl> weak = weak_from_this();
    post([weak, step = std::move(step)] {
      if (auto self = weak.lock()) step(*self);
    });
  }
  // Posts a step for the view `label`, skipped when the view is gone by then.
  void post_to(std::string_view label, std::function<void(Impl&, Child&)> step) {
    post_step([label = std::string(label), step = std::move(step)](Impl& self) {
      if (Child* child = self.find(label)) step(self, *child);
    });
  }

  Child* find(std::string_view label) const {
    for (const auto& child : children) {
      if (child->label == label) return child.get();
    }
    return nullptr;
  }
  // The label of the child showing `view`; empty when none does.
  std::string label_of(const WebKitWebView* view) const {
    for (const auto& child : children) {
      if (child->view == view) return child->label;
    }
    return {};
  }
  std::optional<std::uint64_t> index_of(std::string_view label) const {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i]->label == label) return i;
    }
    return std::nullopt;
  }
  void redraw() const {
    if (stage != nullptr) gtk_widget_queue_draw(stage);
  }

  // Runs `work` on the main thread: at once when called there, else posted, with the caller
  // blocked until it ran, without a time limit. None when the main loop dropped the job or the
  // layer was gone by the time it ran.
  template <class T>
  std::optional<T> on_main_blocking(std::function<T(Impl&)> work) {
    if (on_main_thread()) return work(*this);
    // Waiting without a limit would hold an engine worker, and with it every task queued there,
    // for as long as the main thread is busy: callers on the engine go through spawn_blocking.
    assert(orvex_engine::Engine::current() == nullptr && "an unbounded wait for the main thread on an engine worker");
    auto slot = std::make_shared<std::promise<T>>();
    std::future<T> answer = slot->get_future();
    std::weak_ptr<Impl> weak = weak_from_this();
    const bool posted = post([weak, slot, work = std::move(work)] {
      if (auto self = weak.lock()) slot->set_value(work(*self));
    });
    if (!posted) return std::nullopt;
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the job went without an answer
    }
  }

  std::expected<void, std::string> add_here(const ViewSpec& spec);
  void close_here(std::string_view label);
  bool open_store_here(std::string key);
  bool close_store_here(std::string_view key);
  void focus_here(Child& child);
  void prepare(WebKitWebContext* context);
  // Main thread: closes every view and lets go of the window and the web contexts.
  void teardown();
  // Opens an address one of the program's own views was sent to as a link to it opens: handed to
  // the invoke handler as the view's own link would hand it, with nobody waiting for the answer.
  void open_elsewhere(const Child& child, std::string_view url) {
    const std::optional<link_opener::Opening> opening = link_opener::opening(url);
    if (!opening) {
      ORVEX_LOG_INFO(kLogTarget, "{} stays on its page: it was sent to an address that opens nowhere", child.label);
      return;
    }
    Invocation invocation{opening->command, child.label, opening->args_json,
                          [](std::expected<std::string, std::string>) {}};
    std::shared_ptr<const InvokeHandler> handler = current_handler();
    if (!handler || !*handler || !(*handler)(invocation)) {
      ORVEX_LOG_WARN(kLogTarget, "{} could not open the address it was sent to", child.label);
    }
  }

  std::shared_ptr<const InvokeHandler> current_handler() const {
    std::lock_guard lock(handler_mu);
    return handler;
  }
};

// ---- the answer of one IPC invocation ----

// Holds the page's pending reply until the invocation is answered, once, from any thread; the
// reply is finished on the main thread. An invocation dropped unanswered is rejected.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<Impl> impl)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        impl_(std::move(impl)),
        main_thread_(std::this_thread::get_id()) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() {
    if (!answered_.exchange(true)) hand_over(std::unexpected(std::string("the command ended without an answer")));
  }

  void answer(std::expected<std::string, std::string> outcome) {
    if (answered_.exchange(true)) return;
    hand_over(std::move(outcome));
  }

 private:
  static void finish(WebKitScriptMessageReply* reply, JSCContext* context,
                     const std::expected<std::string, std::string>& outcome) {
    if (outcome) {
      GBytes* bytes = g_bytes_new(outcome->data(), outcome->size());
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_bytes_unref(bytes);
    } else {
      webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void hand_over(std::expected<std::string, std::string> outcome) {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    if (std::this_thread::get_id() == main_thread_) {
      finish(reply, context, outcome);
      return;
    }
    // The reply is WebKit's: it is answered and let go on the main thread.
    std::shared_ptr<Impl> impl = impl_.lock();
    if (impl && impl->post([reply, context, outcome = std::move(outcome)] { finish(reply, context, outcome); })) {
      return;
    }
    // The layer or its loop is gone, so no step reaches the main thread any more and nothing else
    // would let go of the reply: it is released here, unanswered (its page went with the layer).
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::weak_ptr<Impl> impl_;
  std::thread::id main_thread_;  // the thread the message came on, the one that runs GTK
  std::atomic<bool> answered_{false};
};

Impl& owner_of(gpointer child) { return *static_cast<Impl*>(static_cast<Child*>(child)->owner); }

// ---- signals ----

// The page drew: the stage repaints the part of itself where that part of the page is drawn.
// The cursor changes of the process, numbered for tracing.
cursor_overlay::ChangeCounter cursor_changes;

cursor_overlay::CursorKind cursor_kind(GdkWindow* window) {
  GdkCursor* cursor = gdk_window_get_cursor(window);
  // No cursor of its own: the window shows its parent's, the arrow.
  if (cursor == nullptr) return cursor_overlay::CursorKind::arrow;
  switch (gdk_cursor_get_cursor_type(cursor)) {
    case GDK_LEFT_PTR:
    case GDK_ARROW:
      return cursor_overlay::CursorKind::arrow;
    case GDK_HAND1:
    case GDK_HAND2:
      return cursor_overlay::CursorKind::hand;
    default:
      break;
  }
  // Named cursors come from the display's cache, one object per name: the page's arrow and hand
  // are the display's "default" and "pointer".
  GdkDisplay* display = gdk_window_get_display(window);
  for (const auto& [name, kind] : {std::pair{"default", cursor_overlay::CursorKind::arrow},
                                   std::pair{"pointer", cursor_overlay::CursorKind::hand}}) {
    GdkCursor* named = gdk_cursor_new_from_name(display, name);
    const bool same = named == cursor;
    if (named != nullptr) g_object_unref(named);
    if (same) return kind;
  }
  return cursor_overlay::CursorKind::other;
}

void on_cursor_changed(GObject* window, GParamSpec*, gpointer) {
  const auto n = cursor_changes.next();
  if (!n) return;
  void* frames[cursor_overlay::kTracedFrames + 1];
  const int depth = ::backtrace(frames, static_cast<int>(std::size(frames)));
  std::vector<std::string> stack;
  if (char** symbols = ::backtrace_symbols(frames, depth)) {
    stack.assign(symbols, symbols + depth);
    std::free(symbols);
  }
  ORVEX_LOG_INFO(cursor_overlay::kTraceTarget, "{}",
                 cursor_overlay::trace_line(*n, cursor_kind(GDK_WINDOW(window)), stack));
}

// Traces the cursor changes of `child`'s page: the page sets the cursor on its view's window.
void trace_cursor_of(Child& child) {
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(child.view))) {
    g_signal_connect(window, "notify::cursor", G_CALLBACK(on_cursor_changed), nullptr);
  }
}

gboolean on_damage(GtkWidget*, GdkEvent* event, gpointer data) {
  const Child& child = *static_cast<Child*>(data);
  const Impl& impl = owner_of(data);
  if (impl.stage == nullptr) return FALSE;
  const Rect at = cursor_overlay::drawn(child.frame, child.tx, child.ty);
  const GdkRectangle& area = event->expose.area;
  gtk_widget_queue_draw_area(impl.stage, static_cast<int>(std::floor(at.x)) + area.x,
                             static_cast<int>(std::floor(at.y)) + area.y, area.width + 1, area.height + 1);
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  Child& child = *static_cast<Child*>(data);
  Impl& impl = owner_of(data);
  if (event == WEBKIT_LOAD_STARTED) {
    child.committed_uri.clear();
    impl.health->started(child.label);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    child.committed_uri = uri != nullptr ? uri : "";
    if (child.address_changed && !child.committed_uri.empty()) child.address_changed(child.committed_uri);
  }
  if (event == WEBKIT_LOAD_FINISHED) impl.health->finished(child.label);
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  Child& child = *static_cast<Child*>(data);
  owner_of(data).health->on_terminated(child.label);
}

// A navigation the view's decision refuses does not start; every other policy question keeps
// WebKit's own answer (a page's request for a new window meets no "create" handler: refused).
gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const Child& child = *static_cast<Child*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || (!child.navigation && !child.own_page)) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  // The program's own views never leave their pages (they share one web process, and with it the
  // reach of each other's tokens): an address elsewhere opens where a link to it would.
  if (child.own_page && (uri == nullptr || !link_opener::stays_own(uri))) {
    webkit_policy_decision_ignore(decision);
    if (uri != nullptr) owner_of(data).open_elsewhere(child, uri);
    return TRUE;
  }
  if (!child.navigation || (uri != nullptr && child.navigation(uri))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page's own address changed without a load: its document moved through its history
// (`pushState`, a fragment). A load's address is told when it commits, so that one that is
// refused or fails before it tells nothing.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const Child& child = *static_cast<Child*>(data);
  if (!child.address_changed || webkit_web_view_is_loading(view) != FALSE) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && *uri != '\0') child.address_changed(uri);
}

// A page asks for a new window: WebKit loads the request into a pending view, and the view's own
// answer decides once the window is ready to show.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  const Child& child = *static_cast<Child*>(data);
  Impl& impl = owner_of(data);
  if (!child.new_window || !impl.popups) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return impl.popups->request(view, child.label, uri != nullptr ? uri : "");
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const Child& child = *static_cast<Child*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (child.title_changed) child.title_changed(title != nullptr ? title : "");
}

// A page's request for its user's devices, in a view that may capture the microphone: audio alone
// is granted; a camera or the screen, with or without audio, is denied. Other kinds of request are
// left to WebKit, which denies them.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const bool audio_alone = webkit_user_media_permission_is_for_audio_device(media) != FALSE &&
                           webkit_user_media_permission_is_for_video_device(media) == FALSE &&
                           webkit_user_media_permission_is_for_display_device(media) == FALSE;
  if (audio_alone) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The Super key is the command key of this system: a click or key with it held reaches the page
// with `metaKey` set, which WebKitGTK reports only for the Meta modifier.
void super_is_meta(guint& state) {
  if ((state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0) state |= GDK_META_MASK;
}

gboolean on_button_release(GtkWidget*, GdkEvent* event, gpointer) {
  super_is_meta(event->button.state);
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
  super_is_meta(event->button.state);
  Child& child = *static_cast<Child*>(data);
  Impl& impl = owner_of(data);
  if (impl.focused != child.label) impl.focus_here(child);
  impl.focused_by_press = true;
  return FALSE;
}

// The pointer left this view while still over its rectangle: another view drawn over it took the
// pointer. WebKit turns a leave into a move to where it happened, which would tell the covered page
// the pointer hovers there; it is told the pointer is outside instead.
gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  const Child& child = *static_cast<Child*>(data);
  if (cursor_overlay::inside(Rect{0, 0, child.frame.width, child.frame.height}, Point{event->x, event->y})) {
    event->x = -1;
    event->y = -1;
  }
  return FALSE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  Child& child = *static_cast<Child*>(data);
  Impl& impl = owner_of(data);
  auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(value), impl.weak_from_this());
  if (!jsc_value_is_string(value)) {
    slot->answer(std::unexpected(std::string("forbidden: the message is not text")));
    return TRUE;
  }
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  auto message = transport::read_message(std::string_view(text != nullptr ? text : "", size));
  if (!message) {
    slot->answer(std::unexpected("forbidden: " + message.error()));
    return TRUE;
  }
  // The document that speaks for the view is the committed one: the address of a load in progress
  // names a page that does not run yet.
  if (child.committed_uri.empty()) {
    slot->answer(std::unexpected(std::string("forbidden: the page is between documents")));
    return TRUE;
  }
  auto admitted = orvex_desktop::ipc_guard::admits(child.label, child.committed_uri, message->token, child.token);
  if (!admitted) {
    slot->answer(std::unexpected("forbidden: " + admitted.error()));
    return TRUE;
  }
  const std::string command = message->command;
  Invocation invocation{message->command, child.label, std::move(message->args_json),
                        [slot](std::expected<std::string, std::string> outcome) { slot->answer(std::move(outcome)); }};
  std::shared_ptr<const InvokeHandler> handler = impl.current_handler();
  const bool handled = handler && *handler && (*handler)(invocation);
  if (!handled) slot->answer(std::unexpected("unknown command: " + command));
  return TRUE;
}

// Offscreen window coordinates, to and from the stage's.
void to_embedder(GdkWindow*, gdouble x, gdouble y, gpointer out_x, gpointer out_y, gpointer data) {
  const Point p = to_stage(*static_cast<Child*>(data), Point{x, y});
  *static_cast<gdouble*>(out_x) = p.x;
  *static_cast<gdouble*>(out_y) = p.y;
}

void from_embedder(GdkWindow*, gdouble x, gdouble y, gpointer out_x, gpointer out_y, gpointer data) {
  const Point p = to_child(*static_cast<Child*>(data), Point{x, y});
  *static_cast<gdouble*>(out_x) = p.x;
  *static_cast<gdouble*>(out_y) = p.y;
}

GdkWindow* pick_embedded(GdkWindow*, gdouble x, gdouble y, gpointer data) {
  Impl& impl = *static_cast<Impl*>(data);
  const std::optional<Picked> picked = pick(impl.children, Point{x, y});
  if (!picked) return nullptr;
  return gtk_widget_get_window(picked->child->offscreen);
}

gboolean draw_stage(GtkWidget*, cairo_t* cr, gpointer data) {
  Impl& impl = *static_cast<Impl*>(data);
  for (const auto& child : impl.children) {
    if (impl.underlay && impl.underlay->below == child->label) paint_underlay(cr, *impl.underlay);
    if (child->own_window) continue;
    paint_child(cr, *child, gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(child->offscreen)));
  }
  return FALSE;
}

// Keys reaching the stage go to the view that holds the keyboard, as if its own window had them.
gboolean forward_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  Impl& impl = *static_cast<Impl*>(data);
  Child* child = impl.focused.empty() ? nullptr : impl.find(impl.focused);
  if (child == nullptr) return FALSE;
  GdkEvent* copy = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  super_is_meta(copy->key.state);
  if (copy->key.window != nullptr) g_object_unref(copy->key.window);
  copy->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(child->offscreen)));
  const gboolean handled = gtk_widget_event(child->offscreen, copy);
  gdk_event_free(copy);
  return handled;
}

// The view's own focus change, as its window would send it when it became the keyboard's. The
// offscreen window itself is left alone: as a toplevel GTK would treat it as an X window.
void send_focus_change(Child& child, bool in) {
  GdkWindow* window = gtk_widget_get_window(child.offscreen);
  if (window == nullptr) return;
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(window));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = in ? TRUE : FALSE;
  gtk_widget_send_focus_change(GTK_WIDGET(child.view), event);
  gdk_event_free(event);
}

void embed(Impl& impl, Child& child) {
  if (child.own_window) return;
  GdkWindow* offscreen = gtk_widget_get_window(child.offscreen);
  GdkWindow* stage = gtk_widget_get_window(impl.stage);
  if (offscreen == nullptr || stage == nullptr) return;
  gdk_offscreen_window_set_embedder(offscreen, stage);
  g_signal_connect(offscreen, "to-embedder", G_CALLBACK(to_embedder), &child);
  g_signal_connect(offscreen, "from-embedder", G_CALLBACK(from_embedder), &child);
}

void size_child(Child& child) {
  const int width = std::max(1, static_cast<int>(child.frame.width));
  const int height = std::max(1, static_cast<int>(child.frame.height));
  gtk_widget_set_size_request(GTK_WIDGET(child.view), width, height);
  gtk_window_resize(GTK_WINDOW(child.offscreen), width, height);
}

}  // namespace

void Impl::prepare(WebKitWebContext* context) {
  // Asked on the main thread for each "wmbg", "wmpdf" and "wmapp" request; the layer may be gone by
  // then.
  auto lookup = [this](std::shared_ptr<const SchemeHandler> Impl::*member) {
    SchemeLookup out;
    out.handler = [weak = weak_from_this(), member]() -> std::shared_ptr<const SchemeHandler> {
      auto self = weak.lock();
      if (!self) return nullptr;
      std::lock_guard lock(self->handler_mu);
      return (*self).*member;
    };
    out.label_of = [weak = weak_from_this()](WebKitWebView* view) -> std::string {
      auto self = weak.lock();
      return self ? self->label_of(view) : std::string();
    };
    return out;
  };
  register_schemes(context, assets, lookup(&Impl::background), lookup(&Impl::pdf), lookup(&Impl::app));
  prepare_context(context);
}

std::expected<void, std::string> Impl::add_here(const ViewSpec& spec) {
  if (find(spec.label) != nullptr) return std::unexpected("a web view labelled " + spec.label + " exists already");
  WebKitWebContext* context = shared_context;
  g_autoptr(WebKitWebContext) store = nullptr;
  if (spec.store_key) {
    {
      std::lock_guard lock(stores_mu);
      if (auto it = private_stores.find(*spec.store_key); it != private_stores.end()) {
        store = WEBKIT_WEB_CONTEXT(g_object_ref(it->second));
      }
    }
    if (store == nullptr || !webkit_web_context_is_ephemeral(store)) {
      return std::unexpected(webviews::isolation_unavailable(webviews::kPrivateStoreNotOpen));
    }
    context = store;
  }

  auto child = std::make_unique<Child>();
  child->label = spec.label;
  child->frame = spec.frame;
  child->owner = this;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (spec.ipc) {
    child->token = orvex_desktop::ipc_guard::make_token();
    const std::string bridge = transport::bridge_script(child->token);
    const std::string handler(transport::kHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    const std::string links(link_opener::links().script);
    // The bridge and its token go only into the program's own pages (and a content view's app and
    // document pages), never into a page the view was sent to elsewhere.
    static const char* const kOwnPages[] = {"wm://ui/*", nullptr};
    static const char* const kContentPages[] = {"wm://ui/*", "wmapp://*/*", "wmpdf://*/*", nullptr};
    const char* const* allowed = spec.label.starts_with("wm-content-") ? kContentPages : kOwnPages;
    for (const std::string* source : {&bridge, &links}) {
      WebKitUserScript* script =
          webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
  }
  // The program's own pages (the desktop page, the overlays, window frames) run in one web process:
  // each is made related to one of them that is open. Only the process is shared: every view keeps
  // its own content manager, and with it its own bridge, token and scripts. Browser content, package
  // pages and private stores keep a process of their own.
  child->own_page = spec.ipc && !spec.store_key && !spec.own_window && spec.url.starts_with("wm://ui/") &&
                    !spec.label.starts_with("wm-content-");
  WebKitWebView* related = nullptr;
  if (child->own_page) {
    const auto peer = std::find_if(children.begin(), children.end(), [](const auto& c) { return c->own_page; });
    if (peer != children.end()) related = (*peer)->view;
  }
  // A related view takes its peer's web context (WebKit refuses both at once, loudly); the check
  // below still holds it to the context this view should have.
  child->view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "related-view", related, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (webkit_web_view_get_context(child->view) != context ||
      (spec.store_key && !webkit_web_view_is_ephemeral(child->view))) {
    g_object_ref_sink(child->view);
    g_object_unref(child->view);
    return std::unexpected(webviews::isolation_unavailable(webviews::kPrivateStoreNotOpen));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(child->view);
  webkit_settings_set_user_agent(settings, safari_agent_adapter::user_agent().c_str());
  if (spec.microphone) {
    webkit_settings_set_enable_media_stream(settings, TRUE);
    g_signal_connect(child->view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  }

  child->own_window = spec.own_window;
  if (spec.own_window) {
    // Off every screen, taking no focus: only its page's media needs the window.
    child->offscreen = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_accept_focus(GTK_WINDOW(child->offscreen), FALSE);
    gtk_window_move(GTK_WINDOW(child->offscreen), static_cast<int>(spec.frame.x), static_cast<int>(spec.frame.y));
  } else {
    child->offscreen = gtk_offscreen_window_new();
  }
  if (spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(child->view, &clear);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(child->offscreen))) {
      gtk_widget_set_visual(child->offscreen, visual);
    }
    gtk_widget_set_app_paintable(child->offscreen, TRUE);
  }
  gtk_container_add(GTK_CONTAINER(child->offscreen), GTK_WIDGET(child->view));
  size_child(*child);

  Child* raw = child.get();
  g_signal_connect(child->offscreen, "damage-event", G_CALLBACK(on_damage), raw);
  g_signal_connect(child->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(child->view, "web-process-terminated", G_CALLBACK(on_process_ended), raw);
  g_signal_connect(child->view, "button-press-event", G_CALLBACK(on_button_press), raw);
  g_signal_connect(child->view, "button-release-event", G_CALLBACK(on_button_release), raw);
  g_signal_connect(child->view, "leave-notify-event", G_CALLBACK(on_leave), raw);
  if (spec.navigation) child->navigation = spec.navigation;
  if (spec.navigation || child->own_page) g_signal_connect(child->view, "decide-policy", G_CALLBACK(on_decide), raw);
  if (spec.address_changed) {
    child->address_changed = spec.address_changed;
    g_signal_connect(child->view, "notify::uri", G_CALLBACK(on_uri_changed), raw);
  }
  if (spec.new_window) {
    child->new_window = spec.new_window;
    child->popup_navigation = spec.popup_navigation;
    g_signal_connect(child->view, "create", G_CALLBACK(on_create), raw);
  }
  if (spec.title_changed) {
    child->title_changed = spec.title_changed;
    g_signal_connect(child->view, "notify::title", G_CALLBACK(on_title_changed), raw);
  }
  if (spec.ipc) {
    const std::string signal = "script-message-with-reply-received::" + std::string(transport::kHandler);
    g_signal_connect(webkit_web_view_get_user_content_manager(child->view), signal.c_str(), G_CALLBACK(on_message),
                     raw);
  }
  gtk_widget_show_all(child->offscreen);
  embed(*this, *child);
  if (trace_cursor) trace_cursor_of(*child);
  for (const auto& hook : view_hooks) hook(child->label, child->view);
  for (const std::string& script : spec.scripts) {
    if (eval::add_user_script(child->view, "", script) == UserScript::Failed) {
      ORVEX_LOG_WARN(kLogTarget, "a page script of {} could not be installed", spec.label);
    }
  }
  for (const WorldScript& script : spec.world_scripts) {
    // An empty name would be the page's own world, which these scripts must stay out of.
    if (script.world.empty() || eval::add_user_script(child->view, script.world, script.source) == UserScript::Failed) {
      ORVEX_LOG_WARN(kLogTarget, "a page script of {} could not be installed in the world {}", spec.label,
                     script.world);
    }
  }

  children.push_back(std::move(child));
  {
    std::lock_guard lock(labels_mu);
    labels.emplace(spec.label, spec.ipc);
  }
  webkit_web_view_load_uri(raw->view, spec.url.c_str());
  redraw();
  return {};
}

void Impl::close_here(std::string_view label) {
  auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c->label == label; });
  if (it == children.end()) return;
  std::unique_ptr<Child> child = std::move(*it);
  children.erase(it);
  {
    std::lock_guard lock(labels_mu);
    if (auto found = labels.find(label); found != labels.end()) labels.erase(found);
  }
  health->forget(child->label);
  if (focused == child->label) focused.clear();
  if (popups) popups->close_of(child->label);
  // No signal may reach the record once it is gone. Destroying the offscreen window destroys the
  // web view, and with its last reference WebKit ends the page and its web process.
  g_signal_handlers_disconnect_by_data(child->view, child.get());
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(child->view), child.get());
  g_signal_handlers_disconnect_by_data(child->offscreen, child.get());
  if (GdkWindow* window = gtk_widget_get_window(child->offscreen)) {
    g_signal_handlers_disconnect_by_data(window, child.get());
  }
  gtk_widget_destroy(child->offscreen);
  redraw();
}

namespace {

// What a private store's "download-started" reaches: the layer, to name the view, and the decision.
struct PrivateDownloads {
  std::weak_ptr<Impl> layer;
  std::shared_ptr<const GtkNativeViews::DownloadDecision> decide;
};

// A private store's download: the decision names the view that started it; a refused one is
// cancelled before it writes anything.
void on_private_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto& downloads = *static_cast<PrivateDownloads*>(data);
  std::string label;
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string_view url = uri != nullptr ? uri : "";
  if (const std::shared_ptr<Impl> layer = downloads.layer.lock(); layer != nullptr && view != nullptr) {
    // A pop-up the program built decides its downloads itself.
    if (const auto* decide = layer->popups ? layer->popups->download_of(view) : nullptr) {
      if (!(*decide)(url)) webkit_download_cancel(download);
      return;
    }
    for (const auto& child : layer->children) {
      if (child->view == view) label = child->label;
    }
  }
  if (!(*downloads.decide)(label, url)) webkit_download_cancel(download);
}

void free_private_downloads(gpointer data, GClosure*) { delete static_cast<PrivateDownloads*>(data); }

}  // namespace

bool Impl::open_store_here(std::string key) {
  {
    std::lock_guard lock(stores_mu);
    if (private_stores.contains(key)) return true;
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  if (context == nullptr) return false;
  if (!webkit_web_context_is_ephemeral(context)) {
    g_object_unref(context);
    return false;
  }
  prepare(context);
  if (private_download) {
    g_signal_connect_data(context, "download-started", G_CALLBACK(on_private_download_started),
                          new PrivateDownloads{weak_from_this(), private_download}, free_private_downloads,
                          GConnectFlags(0));
  }
  std::lock_guard lock(stores_mu);
  private_stores.emplace(std::move(key), context);
  return true;
}

bool Impl::close_store_here(std::string_view key) {
  WebKitWebContext* context = nullptr;
  {
    std::lock_guard lock(stores_mu);
    auto it = private_stores.find(key);
    if (it == private_stores.end()) return false;
    context = it->second;
    private_stores.erase(it);
  }
  // Views made on the store keep their own references to it.
  g_object_unref(context);
  return true;
}

void Impl::focus_here(Child& child) {
  if (Child* before = focused.empty() ? nullptr : find(focused); before != nullptr && before != &child) {
    send_focus_change(*before, false);
  }
  focused = child.label;
  focused_by_press = false;
  gtk_window_set_focus(GTK_WINDOW(child.offscreen), GTK_WIDGET(child.view));
  send_focus_change(child, true);
  if (stage != nullptr) gtk_widget_grab_focus(stage);
}

void Impl::teardown() {
  if (popups) popups->close_all();
  while (!children.empty()) close_here(children.back()->label);
  if (window != nullptr) gtk_widget_destroy(window);
  window = nullptr;
  stage = nullptr;
  {
    std::lock_guard lock(stores_mu);
    for (auto& [key, context] : private_stores) g_object_unref(context);
    private_stores.clear();
  }
  if (shared_context != nullptr) g_object_unref(shared_context);
  shared_context = nullptr;
}

struct GtkNativeViews::State {
  std::shared_ptr<Impl> impl;
};

namespace {

// Asks the main thread one question and awaits the answer for at most the probe limit.
template <class T>
orvex_engine::Task<std::optional<T>> ask(std::shared_ptr<Impl> impl, std::function<T(Impl&)> question) {
  auto [sender, receiver] = orvex_engine::one_shot<T>();
  auto slot = std::make_shared<orvex_engine::OneShotSender<T>>(std::move(sender));
  std::weak_ptr<Impl> weak = impl;
  std::function<void()> step = [weak, slot, question = std::move(question)] {
    if (auto self = weak.lock()) slot->send(question(*self));
  };
  if (!impl->post(std::move(step))) co_return std::nullopt;
  const orvex_clock::SteadyTime deadline = impl->clock->steady_now() + kProbeLimit;
  auto got = co_await receiver.wait(*impl->clock, deadline);
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

}  // namespace

std::shared_ptr<GtkNativeViews> GtkNativeViews::create(const WindowOptions& options,
                                                       std::shared_ptr<const orvex_desktop::run_context::Assets> assets,
                                                       orvex_engine::MainQueue& queue, std::filesystem::path home,
                                                       std::shared_ptr<const orvex_clock::Clock> clock) {
  auto impl = std::make_shared<Impl>(options, std::move(assets), queue, std::move(home), std::move(clock));

  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    impl->own_engine = std::make_unique<orvex_engine::Engine>(1);
    engine = impl->own_engine.get();
  }
  std::weak_ptr<Impl> weak = impl;
  auto reload = [weak](const std::string& label) -> std::expected<void, std::string> {
    auto self = weak.lock();
    if (!self) return std::unexpected(std::string("the native view layer is gone"));
    const bool posted = self->post([weak, label] {
      auto impl = weak.lock();
      if (!impl) return;
      if (Child* child = impl->find(label)) webkit_web_view_reload(child->view);
    });
    if (!posted) return std::unexpected(std::string("the main loop is gone"));
    return {};
  };
  impl->health = std::make_unique<page_health::PageHealthTable>(*impl->clock, *engine,
                                                                orvex_telemetry::perf::recorder(), std::move(reload));

  // A page's request for a new window is answered by its view; the toolkit's own pop-ups navigate
  // by the rules that view gives them. Both are gone with the view.
  impl->popups = Popups::create(
      [weak](std::string_view opener, const NewWindowRequest& request, PopupSite& site) -> std::optional<NewWindow> {
        const std::shared_ptr<Impl> self = weak.lock();
        Child* child = self ? self->find(opener) : nullptr;
        if (child == nullptr || !child->new_window) return std::nullopt;
        return child->new_window(request, site);
      },
      [weak](std::string_view opener, std::string_view url) -> std::optional<bool> {
        const std::shared_ptr<Impl> self = weak.lock();
        Child* child = self ? self->find(opener) : nullptr;
        if (child == nullptr || !child->popup_navigation) return std::nullopt;
        return child->popup_navigation(url);
      });

  // The shared store: the profile's own folder when start-up chose it, else WebKit's default.
  if (process_pool::uses_profile_store()) {
    if (auto folder = process_pool::profile_store_folder()) {
      const std::string base = folder->string();
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                       "base-cache-directory", base.c_str(), nullptr);
      // Cookies are kept only in memory unless they are given a file.
      const std::string cookies = (*folder / "cookies.sqlite").string();
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                   cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
      impl->shared_context = webkit_web_context_new_with_website_data_manager(data);
      g_object_unref(data);
    }
  }
  if (impl->shared_context == nullptr) impl->shared_context = webkit_web_context_new();
  impl->prepare(impl->shared_context);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl->window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(impl->window), options.width, options.height);
  GdkGeometry geometry{};
  geometry.min_width = options.min_width;
  geometry.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);

  impl->stage = gtk_drawing_area_new();
  gtk_widget_set_can_focus(impl->stage, TRUE);
  gtk_widget_add_events(impl->stage, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_BUTTON_PRESS_MASK |
                                         GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                         GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  Impl* raw = impl.get();
  g_signal_connect(impl->stage, "draw", G_CALLBACK(draw_stage), raw);
  g_signal_connect(impl->stage, "key-press-event", G_CALLBACK(forward_key), raw);
  g_signal_connect(impl->stage, "key-release-event", G_CALLBACK(forward_key), raw);
  // The stage fills the window; the few native widgets drawn over it (the start card, the menu
  // bar) are overlays above it.
  impl->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(impl->overlay), impl->stage);
  gtk_container_add(GTK_CONTAINER(impl->window), impl->overlay);
  // The stage's own window exists from here on, so every view can be embedded as it is added.
  gtk_widget_realize(impl->stage);
  g_signal_connect(gtk_widget_get_window(impl->stage), "pick-embedded-child", G_CALLBACK(pick_embedded), raw);

  return std::shared_ptr<GtkNativeViews>(new GtkNativeViews(std::make_unique<State>(State{std::move(impl)})));
}

GtkNativeViews::GtkNativeViews(std::unique_ptr<State> state) : state_(std::move(state)) {}

GtkNativeViews::~GtkNativeViews() {
  std::shared_ptr<Impl> impl = std::move(state_->impl);
  if (impl->on_main_thread()) {
    impl->teardown();
    return;
  }
  // The last reference went on another thread (a task that outlived its caller): the windows and
  // views are let go on the main thread, where every GTK call belongs. With the loop gone nothing
  // runs GTK any more and they are left as they are.
  Impl* raw = impl.get();
  std::function<void()> step = [impl] { impl->teardown(); };
  if (!raw->post(std::move(step))) {
    ORVEX_LOG_WARN(kLogTarget, "the native view layer went after the main loop; its windows were not destroyed");
  }
}

void GtkNativeViews::present() {
  Impl& impl = *state_->impl;
  gtk_widget_show_all(impl.window);
  gtk_widget_grab_focus(impl.stage);
}

GtkWidget* GtkNativeViews::main_window() const { return state_->impl->window; }

void GtkNativeViews::add_overlay(GtkWidget* child, bool pass_through) {
  Impl& impl = *state_->impl;
  gtk_overlay_add_overlay(GTK_OVERLAY(impl.overlay), child);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(impl.overlay), child, pass_through ? TRUE : FALSE);
}

WebKitWebView* GtkNativeViews::focused_view() const {
  const Impl& impl = *state_->impl;
  if (impl.focused.empty()) return nullptr;
  return view_for(impl.focused);
}

void GtkNativeViews::on_view_added(ViewHook hook) { state_->impl->view_hooks.push_back(std::move(hook)); }

void GtkNativeViews::on_private_download(DownloadDecision decide) {
  state_->impl->private_download = std::make_shared<const DownloadDecision>(std::move(decide));
}

WebKitWebContext* GtkNativeViews::shared_context() const { return state_->impl->shared_context; }

void GtkNativeViews::trace_cursor_sets() {
  Impl& impl = *state_->impl;
  if (impl.trace_cursor || !cursor_overlay::trace_asked(std::getenv("ORVEX_TRACE_CURSOR"))) return;
  impl.trace_cursor = true;
  for (const auto& child : impl.children) trace_cursor_of(*child);
  ORVEX_LOG_INFO(cursor_overlay::kTraceTarget, "cursor: tracing NSCursor set");
}

std::expected<void, std::string> GtkNativeViews::add_child(const ViewSpec& spec) {
  std::function<std::expected<void, std::string>(Impl&)> work = [spec](Impl& impl) { return impl.add_here(spec); };
  auto answer = state_->impl->on_main_blocking(std::move(work));
  if (!answer) return std::unexpected(std::string("the main loop is gone"));
  return *answer;
}

std::vector<Added> GtkNativeViews::add_children(std::vector<ViewSpec> specs) {
  std::function<std::vector<Added>(Impl&)> work = [specs = std::move(specs)](Impl& impl) {
    return add_each(specs, [&impl](const ViewSpec& spec) { return impl.add_here(spec); });
  };
  auto answers = state_->impl->on_main_blocking(std::move(work));
  if (!answers) return {Added{std::unexpected(std::string("the main loop is gone")), {}}};
  return std::move(*answers);
}

void GtkNativeViews::close(std::string_view label) {
  state_->impl->post_step([label = std::string(label)](Impl& impl) { impl.close_here(label); });
}

bool GtkNativeViews::has(std::string_view label) const {
  std::lock_guard lock(state_->impl->labels_mu);
  return state_->impl->labels.contains(label);
}

bool GtkNativeViews::open_private_store(std::string key) {
  std::function<bool(Impl&)> work = [key = std::move(key)](Impl& impl) { return impl.open_store_here(key); };
  return state_->impl->on_main_blocking(std::move(work)).value_or(false);
}

std::optional<page_health::PageHealth> GtkNativeViews::page_health(std::string_view label) const {
  return state_->impl->health ? state_->impl->health->health(label) : std::nullopt;
}

const orvex_engine::Notify* GtkNativeViews::page_loads() const {
  return state_->impl->health ? &state_->impl->health->loads() : nullptr;
}

bool GtkNativeViews::proxy_private_store(std::string_view key, std::string proxy_url) {
  std::function<bool(Impl&)> work = [key = std::string(key), proxy_url = std::move(proxy_url)](Impl& impl) {
    WebKitWebContext* context = nullptr;
    {
      std::lock_guard lock(impl.stores_mu);
      auto it = impl.private_stores.find(key);
      if (it == impl.private_stores.end()) return false;
      context = it->second;
    }
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy_url.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
    return true;
  };
  return state_->impl->on_main_blocking(std::move(work)).value_or(false);
}

bool GtkNativeViews::close_private_store(std::string_view key) {
  std::function<bool(Impl&)> work = [key = std::string(key)](Impl& impl) { return impl.close_store_here(key); };
  return state_->impl->on_main_blocking(std::move(work)).value_or(false);
}

void GtkNativeViews::set_frame(std::string_view label, Rect frame) {
  state_->impl->post_to(label, [frame](Impl& impl, Child& child) {
    // A move alone leaves the page's size, and WebKit's page, alone: only the stage paints it
    // elsewhere. Resizing on every move had each web view re-lay out its page in every frame of
    // a slide.
    const bool resized = frame.width != child.frame.width || frame.height != child.frame.height;
    child.frame = frame;
    if (resized) size_child(child);
    impl.redraw();
  });
}

void GtkNativeViews::set_hidden(std::string_view label, bool hidden) {
  state_->impl->post_to(label, [hidden](Impl& impl, Child& child) {
    child.hidden = hidden;
    impl.redraw();
  });
}

void GtkNativeViews::load_url(std::string_view label, std::string url) {
  state_->impl->post_to(label, [url = std::move(url)](Impl&, Child& child) {
    webkit_web_view_load_uri(child.view, url.c_str());
  });
}

void GtkNativeViews::reload(std::string_view label) {
  state_->impl->post_to(label, [](Impl&, Child& child) { webkit_web_view_reload(child.view); });
}

std::optional<std::string> GtkNativeViews::history_entry(std::string_view label, bool forward) {
  std::function<std::optional<std::string>(Impl&)> work = [label = std::string(label),
                                                            forward](Impl& impl) -> std::optional<std::string> {
    const Child* child = impl.find(label);
    if (child == nullptr || child->view == nullptr) return std::nullopt;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(child->view);
    WebKitBackForwardListItem* item =
        forward ? webkit_back_forward_list_get_forward_item(list) : webkit_back_forward_list_get_back_item(list);
    const gchar* uri = item != nullptr ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
  };
  return state_->impl->on_main_blocking(std::move(work)).value_or(std::nullopt);
}

void GtkNativeViews::restack(std::vector<std::string> labels) {
  state_->impl->post_step([labels = std::move(labels)](Impl& impl) {
    const auto started = std::chrono::steady_clock::now();
    // Raising each listed view to the top in list order leaves the last one top-most and every
    // view that is not listed below all listed ones.
    std::vector<std::string> kept;
    for (const std::string& label : labels) {
      auto it = std::find_if(impl.children.begin(), impl.children.end(),
                             [&](const auto& c) { return c->label == label; });
      if (it == impl.children.end()) continue;
      std::unique_ptr<Child> child = std::move(*it);
      impl.children.erase(it);
      impl.children.push_back(std::move(child));
      kept.push_back(label);
    }
    if (kept.empty()) return;
    const auto raised = std::chrono::steady_clock::now() - started;
    orvex_telemetry::perf::recorder().record("ui.restack",
                                             std::chrono::duration_cast<std::chrono::microseconds>(raised));
    std::vector<std::optional<std::uint64_t>> indices;
    indices.reserve(kept.size());
    for (const std::string& label : kept) indices.push_back(impl.index_of(label));
    orvex_telemetry::perf::stacking::check(kept, indices);
    impl.redraw();
  });
}

void GtkNativeViews::round_content(std::string_view label, double radius) {
  state_->impl->post_to(label, [radius](Impl& impl, Child& child) {
    child.corner_radius = radius;
    child.all_corners = false;
    impl.redraw();
  });
}

void GtkNativeViews::translate_layer(std::string_view label, double dx, double dy) {
  state_->impl->post_to(label, [dx, dy](Impl& impl, Child& child) {
    child.tx = dx;
    child.ty = dy;
    impl.redraw();
  });
}

void GtkNativeViews::clip_to_canvas(std::string_view label, std::optional<Rect> clip) {
  state_->impl->post_to(label, [clip](Impl& impl, Child& child) {
    child.clip = clip;
    child.shape.reset();
    impl.redraw();
  });
}

void GtkNativeViews::shape_page(std::string_view label, PageShape shape) {
  state_->impl->post_to(label, [shape = std::move(shape)](Impl& impl, Child& child) {
    child.corner_radius = shape.radius;
    child.all_corners = true;
    child.clip.reset();
    cursor_overlay::Mask mask = cursor_overlay::mask_for(shape, Rect{0, 0, child.frame.width, child.frame.height});
    if (mask.kind == cursor_overlay::Mask::Kind::none) {
      child.shape.reset();
    } else {
      child.shape = std::move(mask);
    }
    impl.redraw();
  });
}

void GtkNativeViews::focus(std::string_view label) {
  state_->impl->post_to(label, [](Impl& impl, Child& child) { impl.focus_here(child); });
}

void GtkNativeViews::gesture_only(std::string_view label) {
  state_->impl->post_to(label, [](Impl&, Child& child) {
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(child.view), FALSE);
  });
}

void GtkNativeViews::set_draw_offset(std::string_view label, double dx, double dy) {
  state_->impl->post_to(label, [dx, dy](Impl&, Child& child) {
    child.dx = dx;
    child.dy = dy;
  });
}

void GtkNativeViews::set_hit_shape(std::string_view label, std::optional<HitShape> shape) {
  state_->impl->post_to(label, [shape = std::move(shape)](Impl&, Child& child) { child.hit_shape = shape; });
}

void GtkNativeViews::make_click_through(std::string_view label) {
  state_->impl->post_to(label, [](Impl&, Child& child) { child.click_through = true; });
}

void GtkNativeViews::set_underlay(std::string_view below, Rect container, Rect window,
                                  std::span<const halo::Shadow> shadows, double window_corner) {
  Underlay underlay{std::string(below), container, window, std::vector<halo::Shadow>(shadows.begin(), shadows.end()),
                    window_corner};
  const auto requested = std::chrono::steady_clock::now();
  state_->impl->post_step([underlay = std::move(underlay), requested](Impl& impl) {
    impl.underlay = underlay;
    impl.redraw();
    // How late the layer is laid out after it was asked for, and how far its edges fall from the
    // container it was asked for: it is drawn within the stage as GTK allocated it.
    double distance = 0;
    if (impl.stage != nullptr) {
      GtkAllocation stage{};
      gtk_widget_get_allocation(impl.stage, &stage);
      const Rect& want = underlay.container;
      const double left = std::max(want.x, 0.0);
      const double top = std::max(want.y, 0.0);
      const double right = std::min(want.x + want.width, static_cast<double>(stage.width));
      const double bottom = std::min(want.y + want.height, static_cast<double>(stage.height));
      distance = std::max({std::fabs(left - want.x), std::fabs(top - want.y),
                           std::fabs(right - (want.x + want.width)), std::fabs(bottom - (want.y + want.height))});
    }
    orvex_telemetry::perf::glow::record(std::chrono::steady_clock::now() - requested, distance);
  });
}

void GtkNativeViews::clear_underlay() {
  state_->impl->post_step([](Impl& impl) {
    if (!impl.underlay) return;
    impl.underlay.reset();
    impl.redraw();
  });
}

orvex_engine::Task<std::vector<NativeView>> GtkNativeViews::native_views(std::vector<std::string> labels) {
  std::shared_ptr<Impl> impl = state_->impl;
  std::vector<NativeView> out;
  for (const std::string& label : labels) {
    std::function<std::optional<NativeView>(Impl&)> question = [label](Impl& self) -> std::optional<NativeView> {
      const std::optional<std::uint64_t> index = self.index_of(label);
      if (!index) return std::nullopt;
      return native_view_of(*self.children[*index], *index);
    };
    std::optional<std::optional<NativeView>> answer = co_await ask(impl, std::move(question));
    if (answer && *answer) out.push_back(std::move(**answer));
  }
  std::stable_sort(out.begin(), out.end(), [](const NativeView& a, const NativeView& b) { return a.order < b.order; });
  co_return out;
}

orvex_engine::Task<std::optional<std::string>> GtkNativeViews::view_at_point(std::vector<std::string> labels, double x,
                                                                             double y) {
  std::shared_ptr<Impl> impl = state_->impl;
  if (labels.empty()) co_return std::nullopt;
  // The answer comes from the same pick that routes the pointer: what a click there reaches.
  std::function<std::optional<std::string>(Impl&)> question = [labels, x, y](Impl& self) -> std::optional<std::string> {
    const bool any_listed = std::any_of(labels.begin(), labels.end(),
                                        [&](const std::string& label) { return self.find(label) != nullptr; });
    if (!any_listed) return std::nullopt;
    const std::optional<Picked> picked = pick(self.children, Point{x, y});
    if (!picked) return std::nullopt;
    if (std::find(labels.begin(), labels.end(), picked->child->label) != labels.end()) return picked->child->label;
    return std::string("<unknown>");
  };
  std::optional<std::optional<std::string>> answer = co_await ask(impl, std::move(question));
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

namespace {

// Which of the labels holds the keyboard (with `pressed_only`, only when a press gave it the
// keyboard). One question for all the labels: a poll over many windows costs one main-thread step
// and waits at most one probe limit; no answer in time counts as no view holding the keyboard.
orvex_engine::Task<std::vector<std::string>> keyboard_holders(std::shared_ptr<Impl> impl,
                                                               std::vector<std::string> labels, bool pressed_only) {
  if (labels.empty()) co_return std::vector<std::string>{};
  std::function<std::vector<std::string>(Impl&)> question = [labels = std::move(labels), pressed_only](Impl& self) {
    std::vector<std::string> holding;
    if (pressed_only && !self.focused_by_press) return holding;
    for (const std::string& label : labels) {
      if (self.find(label) != nullptr && self.focused == label) holding.push_back(label);
    }
    return holding;
  };
  std::optional<std::vector<std::string>> answer = co_await ask(std::move(impl), std::move(question));
  if (!answer) co_return std::vector<std::string>{};
  co_return std::move(*answer);
}

}  // namespace

orvex_engine::Task<std::vector<std::string>> GtkNativeViews::first_responder_labels(std::vector<std::string> labels) {
  co_return co_await keyboard_holders(state_->impl, std::move(labels), false);
}

orvex_engine::Task<std::vector<std::string>> GtkNativeViews::pressed_responder_labels(std::vector<std::string> labels) {
  co_return co_await keyboard_holders(state_->impl, std::move(labels), true);
}

orvex_engine::Task<bool> GtkNativeViews::accepts_first_mouse(std::string) { co_return true; }

orvex_engine::Task<std::optional<PixelWidth>> GtkNativeViews::pixel_width(std::string label) {
  std::shared_ptr<Impl> impl = state_->impl;
  std::function<std::optional<PixelWidth>(Impl&)> question = [label](Impl& self) -> std::optional<PixelWidth> {
    const Child* child = self.find(label);
    if (child == nullptr || child->view == nullptr || self.window == nullptr) return std::nullopt;
    const double scale = gtk_widget_get_scale_factor(self.window);
    const int allocated = gtk_widget_get_allocated_width(GTK_WIDGET(child->view));
    const double points = allocated > 1 ? allocated : child->frame.width;
    return PixelWidth{points * scale, scale};
  };
  std::optional<std::optional<PixelWidth>> answer = co_await ask(impl, std::move(question));
  if (!answer) co_return std::nullopt;
  co_return *answer;
}

std::shared_ptr<orvex_native_views::snapshot::SnapshotSource> GtkNativeViews::snapshot_source() {
  return std::make_shared<snapshot::ViewsSource>(weak_from_this());
}

void GtkNativeViews::set_invoke_handler(InvokeHandler handler) {
  auto shared = std::make_shared<const InvokeHandler>(std::move(handler));
  std::lock_guard lock(state_->impl->handler_mu);
  state_->impl->handler = std::move(shared);
}

void GtkNativeViews::set_background_handler(SchemeHandler handler) {
  auto shared = handler ? std::make_shared<const SchemeHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(state_->impl->handler_mu);
  state_->impl->background = std::move(shared);
}

void GtkNativeViews::set_pdf_handler(SchemeHandler handler) {
  auto shared = handler ? std::make_shared<const SchemeHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(state_->impl->handler_mu);
  state_->impl->pdf = std::move(shared);
}

void GtkNativeViews::set_app_handler(SchemeHandler handler) {
  auto shared = handler ? std::make_shared<const SchemeHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(state_->impl->handler_mu);
  state_->impl->app = std::move(shared);
}

bool GtkNativeViews::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  {
    // Only a view with the bridge has listeners to deliver to.
    std::lock_guard lock(state_->impl->labels_mu);
    auto it = state_->impl->labels.find(label);
    if (it == state_->impl->labels.end() || !it->second) return false;
  }
  std::string script = transport::emit_script(event, payload_json);
  std::weak_ptr<Impl> weak = state_->impl;
  return state_->impl->post([weak, label = std::string(label), script = std::move(script)] {
    auto impl = weak.lock();
    if (!impl) return;
    Child* child = impl->find(label);
    if (child == nullptr || child->token.empty() || child->committed_uri.empty()) return;
    // A page the view was sent to outside the program's pages defines its own listeners, if any:
    // it is given nothing.
    if (!orvex_desktop::ipc_guard::admits(child->label, child->committed_uri, child->token, child->token)) return;
    // Delivered through the web-process extension, so an event does not count as the person's gesture.
    eval::run_script(child->view, script, std::nullopt, Gesture::Without, [](std::optional<std::string>) {});
  });
}

std::string GtkNativeViews::user_agent() const { return safari_agent_adapter::user_agent(); }

std::string GtkNativeViews::shell_version() const {
  return fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

std::pair<WebKitWebView*, GtkWidget*> GtkNativeViews::popup_for(std::string_view label) const {
  if (!state_->impl->popups) return {nullptr, nullptr};
  return state_->impl->popups->find_shown(label);
}

std::vector<std::string> GtkNativeViews::popups_shown() const {
  return state_->impl->popups ? state_->impl->popups->shown() : std::vector<std::string>{};
}

WebKitWebView* GtkNativeViews::view_for(std::string_view label) const {
  Child* child = state_->impl->find(label);
  return child != nullptr ? child->view : nullptr;
}

std::optional<std::string> GtkNativeViews::label_of(const WebKitWebView* view) const {
  if (view == nullptr) return std::nullopt;
  std::string label = state_->impl->label_of(view);
  if (label.empty()) return std::nullopt;
  return label;
}

bool GtkNativeViews::post(std::function<void()> step) const { return state_->impl->post(std::move(step)); }

const orvex_clock::Clock& GtkNativeViews::clock() const { return *state_->impl->clock; }

std::shared_ptr<const orvex_clock::Clock> GtkNativeViews::shared_clock() const { return state_->impl->clock; }

}  // namespace orvex_native_views::gtk
