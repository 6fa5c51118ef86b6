#include "desktop/native-views/gtk/input_monitor.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>
#include <utility>

#include "libs/platform/log/log.h"

// Last: Xlib's macros (None, Bool, Status, ...) would break the headers above.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace orvex_native_views::gtk::injected_input {
namespace {

using orvex_native_views::injected_input::EventType;

// Asks the X server whether the device carries the property it gives every XTEST device.
bool query_xtest(GdkDevice* device) {
  if (gdk_device_get_device_type(device) == GDK_DEVICE_TYPE_MASTER) return false;
  GdkDisplay* display = gdk_device_get_display(device);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // The server makes the atom as it makes its XTEST devices; without it there are none.
  const Atom property = XInternAtom(xdisplay, "XTEST Device", True);
  if (property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const Status status = XIGetProperty(xdisplay, gdk_x11_device_get_id(device), property, 0, 1, False,
                                      AnyPropertyType, &type, &format, &items, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (data != nullptr) XFree(data);
  return !failed && status == Success && type != None;
}

// What an event is to the monitor: the watched type, and whether it is GDK's extra report of a
// double or triple click whose press came just before. None: not watched (moves without a button,
// crossings, focus, modifiers alone, ...).
struct Watched {
  EventType type;
  bool echo = false;
};

std::optional<Watched> watched_type(const GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS: {
      const bool echo = event->type != GDK_BUTTON_PRESS;
      if (event->button.button == GDK_BUTTON_PRIMARY) return Watched{EventType::left_down, echo};
      if (event->button.button == GDK_BUTTON_SECONDARY) return Watched{EventType::right_down, echo};
      return Watched{EventType::other_down, echo};
    }
    case GDK_BUTTON_RELEASE:
      if (event->button.button == GDK_BUTTON_PRIMARY) return Watched{EventType::left_up};
      if (event->button.button == GDK_BUTTON_SECONDARY) return Watched{EventType::right_up};
      return Watched{EventType::other_up};
    case GDK_MOTION_NOTIFY: {
      const guint state = event->motion.state;
      if ((state & GDK_BUTTON1_MASK) != 0) return Watched{EventType::left_dragged};
      if ((state & GDK_BUTTON3_MASK) != 0) return Watched{EventType::right_dragged};
      if ((state & (GDK_BUTTON2_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK)) != 0) {
        return Watched{EventType::other_dragged};
      }
      return std::nullopt;
    }
    case GDK_KEY_PRESS:
      return Watched{EventType::key_down};
    case GDK_KEY_RELEASE:
      return Watched{EventType::key_up};
    case GDK_SCROLL:
      return Watched{EventType::scroll};
    default:
      return std::nullopt;
  }
}

WebKitWebView* web_view_of(GtkWidget* widget) {
  for (; widget != nullptr; widget = gtk_widget_get_parent(widget)) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  }
  return nullptr;
}

// The web view holding the keyboard among those drawn inside the toplevel `window`: the main
// window's views live in offscreen windows embedded in it, and the one that has the focus is the
// one its keys are forwarded to.
WebKitWebView* focused_embedded_view(GdkWindow* toplevel) {
  WebKitWebView* found = nullptr;
  find_embedded(toplevel, [&found](GtkWidget* window, GdkWindow*) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus != nullptr && gtk_widget_has_focus(focus)) found = web_view_of(focus);
    return found != nullptr;
  });
  return found;
}

// The event's target, found on first use.
class GtkTarget final : public EventTarget {
 public:
  explicit GtkTarget(GdkEvent* event) : event_(event) {}

  ViewRef view() override { return find(); }

  std::optional<std::string_view> url() override {
    WebKitWebView* view = find();
    if (view == nullptr) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr) return std::nullopt;
    return std::string_view(uri);
  }

  std::optional<std::pair<double, double>> point_in_view() override {
    WebKitWebView* view = find();
    if (view == nullptr || event_->any.window == nullptr) return std::nullopt;
    double x = 0;
    double y = 0;
    if (!gdk_event_get_coords(event_, &x, &y)) return std::nullopt;
    // From the event's window up to the view's own, within the view's toplevel.
    GtkWidget* widget = GTK_WIDGET(view);
    GdkWindow* target = gtk_widget_get_window(widget);
    GdkWindow* window = event_->any.window;
    while (window != nullptr && window != target && gdk_window_get_window_type(window) == GDK_WINDOW_CHILD) {
      gdk_window_coords_to_parent(window, x, y, &x, &y);
      window = gdk_window_get_parent(window);
    }
    if (window != target) return std::nullopt;
    if (!gtk_widget_get_has_window(widget)) {
      GtkAllocation allocation;
      gtk_widget_get_allocation(widget, &allocation);
      x -= allocation.x;
      y -= allocation.y;
    }
    return std::pair{x, y};
  }

 private:
  WebKitWebView* find() {
    if (looked) return view_;
    looked = true;
    GtkWidget* widget = gtk_get_event_widget(event_);
    if (widget == nullptr) return nullptr;
    if (event_->type == GDK_KEY_PRESS || event_->type == GDK_KEY_RELEASE) {
      // Keys go to the focus of the window that has them; the main window's focus is the stage,
      // which hands them to the web view holding the keyboard.
      GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
      GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
      view_ = web_view_of(focus);
      if (view_ == nullptr && event_->any.window != nullptr) {
        view_ = focused_embedded_view(gdk_window_get_toplevel(event_->any.window));
      }
    } else {
      // GDK has already given a pointer event to the window under the pointer (for the main
      // window's views, the offscreen window the stage picked).
      view_ = web_view_of(widget);
    }
    return view_;
  }

  GdkEvent* event_;
  bool looked = false;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

bool is_xtest_device(GdkDevice* device) {
  if (device == nullptr) return false;
  static const GQuark kQuark = g_quark_from_static_string("orvex-xtest-device");
  // 1: asked, not XTEST; 2: asked, XTEST.
  const gpointer kept = g_object_get_qdata(G_OBJECT(device), kQuark);
  if (kept != nullptr) return GPOINTER_TO_INT(kept) == 2;
  const bool xtest = query_xtest(device);
  g_object_set_qdata(G_OBJECT(device), kQuark, GINT_TO_POINTER(xtest ? 2 : 1));
  return xtest;
}

bool posted_by_orvex(const GdkEvent* event) {
  if (event == nullptr) return false;
  return is_xtest_device(gdk_event_get_source_device(event));
}

GtkWidget* find_embedded(GdkWindow* toplevel,
                         const std::function<bool(GtkWidget* offscreen, GdkWindow* embedder)>& pick) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr && found == nullptr; it = it->next) {
    auto* window = static_cast<GtkWidget*>(it->data);
    if (!GTK_IS_OFFSCREEN_WINDOW(window)) continue;
    GdkWindow* own = gtk_widget_get_window(window);
    GdkWindow* embedder = own != nullptr ? gdk_offscreen_window_get_embedder(own) : nullptr;
    if (embedder == nullptr || gdk_window_get_toplevel(embedder) != toplevel) continue;
    if (pick(window, embedder)) found = window;
  }
  g_list_free(windows);
  return found;
}

event_monitors::MonitorId install(std::shared_ptr<InputProvenance> provenance) {
  event_monitors::MonitorId id = event_monitors::add([provenance = std::move(provenance)](GdkEvent* event) {
    const std::optional<Watched> watched = watched_type(event);
    if (!watched) return true;
    GtkTarget target(event);
    return provenance->on_event(watched->type, posted_by_orvex(event), target, watched->echo) == Verdict::pass;
  });
  ORVEX_LOG_INFO(orvex_native_views::injected_input::kLogTarget, "input: injected-input monitor installed");
  return id;
}

}  // namespace orvex_native_views::gtk::injected_input
