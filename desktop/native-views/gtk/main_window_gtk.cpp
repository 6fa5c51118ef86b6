#include "desktop/native-views/gtk/main_window_gtk.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <utility>

#include "desktop/native-views/gtk/gtk_views.h"

// X11 last: its macros clash with the names above.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace orvex_native_views::gtk {

namespace {

constexpr std::chrono::milliseconds kAskLimit{500};

// The fullscreen state as last reported: -1 nothing yet, else 0 or 1.
constexpr int kUnknown = -1;

}  // namespace

struct GtkMainWindow::Tracked {
  std::atomic<int> fullscreen{kUnknown};
};

namespace {

int fullscreen_of(GdkWindowState state) { return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0 ? 1 : 0; }

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* tracked = static_cast<std::shared_ptr<GtkMainWindow::Tracked>*>(data);
  (*tracked)->fullscreen.store(fullscreen_of(event->new_window_state));
  return FALSE;
}

void drop_tracked(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GtkMainWindow::Tracked>*>(data); }

// Runs `question` on the main thread with the layer's main window: here when this is the main
// thread, else posted, waiting at most the ask limit. None when the layer, its loop or its window
// is gone, or the main thread did not answer in time.
template <class T>
std::optional<T> ask(const std::weak_ptr<GtkNativeViews>& weak, std::thread::id main_thread,
                     std::function<std::optional<T>(GtkWidget*)> question) {
  if (std::this_thread::get_id() == main_thread) {
    std::shared_ptr<GtkNativeViews> views = weak.lock();
    if (views == nullptr || views->main_window() == nullptr) return std::nullopt;
    return question(views->main_window());
  }
  std::shared_ptr<GtkNativeViews> views = weak.lock();
  if (views == nullptr) return std::nullopt;
  auto slot = std::make_shared<std::promise<std::optional<T>>>();
  std::future<std::optional<T>> answer = slot->get_future();
  std::function<void()> step = [weak, slot, question = std::move(question)] {
    std::shared_ptr<GtkNativeViews> layer = weak.lock();
    if (layer == nullptr || layer->main_window() == nullptr) {
      slot->set_value(std::nullopt);
      return;
    }
    slot->set_value(question(layer->main_window()));
  };
  // The layer is let go before waiting: a wait must not keep it alive.
  const bool posted = views->post(std::move(step));
  views.reset();
  if (!posted) return std::nullopt;
  // A step dropped unrun breaks the promise: the wait ends at once with no answer.
  if (answer.wait_for(kAskLimit) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace

GtkMainWindow::GtkMainWindow(const std::shared_ptr<GtkNativeViews>& views)
    : views_(views), main_thread_(std::this_thread::get_id()), tracked_(std::make_shared<Tracked>()) {
  GtkWidget* window = views != nullptr ? views->main_window() : nullptr;
  if (window == nullptr) return;
  if (GdkWindow* gdk = gtk_widget_get_window(window)) tracked_->fullscreen.store(fullscreen_of(gdk_window_get_state(gdk)));
  // The closure keeps its own reference, freed with the connection (when the window goes).
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_window_state),
                        new std::shared_ptr<Tracked>(tracked_), drop_tracked, GConnectFlags(0));
}

std::optional<double> GtkMainWindow::scale_factor() {
  return ask<double>(views_, main_thread_, [](GtkWidget* window) -> std::optional<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(window));
  });
}

std::optional<Size> GtkMainWindow::inner_size_physical() {
  return ask<Size>(views_, main_thread_, [](GtkWidget* window) -> std::optional<Size> {
    if (!gtk_widget_get_realized(window)) return std::nullopt;
    const double scale = gtk_widget_get_scale_factor(window);
    return Size{gtk_widget_get_allocated_width(window) * scale, gtk_widget_get_allocated_height(window) * scale};
  });
}

std::optional<Point> GtkMainWindow::inner_position_physical() {
  return ask<Point>(views_, main_thread_, [](GtkWidget* window) -> std::optional<Point> {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const double scale = gtk_widget_get_scale_factor(window);
    return Point{x * scale, y * scale};
  });
}

std::optional<bool> GtkMainWindow::is_fullscreen() {
  const int known = tracked_->fullscreen.load();
  if (known != kUnknown) return known == 1;
  // Nothing reported yet: the window's state now, once it has one.
  return ask<bool>(views_, main_thread_, [](GtkWidget* window) -> std::optional<bool> {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) return std::nullopt;
    return fullscreen_of(gdk_window_get_state(gdk)) == 1;
  });
}

std::expected<void, std::string> GtkMainWindow::on_window(std::function<void(GtkWidget* window)> step) {
  std::weak_ptr<GtkNativeViews> weak = views_;
  std::function<void()> run = [weak, step = std::move(step)] {
    std::shared_ptr<GtkNativeViews> layer = weak.lock();
    if (layer == nullptr || layer->main_window() == nullptr) return;
    step(layer->main_window());
  };
  if (std::this_thread::get_id() == main_thread_) {
    if (views_.expired()) return std::unexpected(std::string("the native view layer is gone"));
    run();
    return {};
  }
  std::shared_ptr<GtkNativeViews> views = views_.lock();
  if (views == nullptr) return std::unexpected(std::string("the native view layer is gone"));
  if (!views->post(std::move(run))) return std::unexpected(std::string("the main loop is gone"));
  return {};
}

std::expected<void, std::string> GtkMainWindow::set_fullscreen(bool on) {
  return on_window([on](GtkWidget* window) {
    if (on) {
      gtk_window_fullscreen(GTK_WINDOW(window));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(window));
    }
  });
}

std::expected<void, std::string> GtkMainWindow::unminimize() {
  return on_window([](GtkWidget* window) { gtk_window_deiconify(GTK_WINDOW(window)); });
}

std::expected<void, std::string> GtkMainWindow::show() {
  return on_window([](GtkWidget* window) { gtk_widget_show(window); });
}

std::expected<void, std::string> GtkMainWindow::focus() {
  return on_window([](GtkWidget* window) {
    // Without a time GTK sends the time of the program's last input event, which a window
    // manager may find older than the person's last action elsewhere and refuse as focus
    // stealing; the server's time of now is the request's own.
    guint32 now = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) now = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(GTK_WINDOW(window), now);
  });
}

std::expected<void, std::string> GtkMainWindow::close() {
  return on_window([](GtkWidget* window) { gtk_window_close(GTK_WINDOW(window)); });
}

std::expected<void, std::string> GtkMainWindow::minimize() {
  return on_window([](GtkWidget* window) { gtk_window_iconify(GTK_WINDOW(window)); });
}

namespace {

// Whether the window manager has the window maximised both ways, as its _NET_WM_STATE says now;
// none when the property cannot be read. GTK learns of a change only when the state event
// arrives, so a zoom right after another would read the state from before.
std::optional<bool> wm_maximized(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Atom state = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE");
  const Atom vertical = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_MAXIMIZED_VERT");
  const Atom horizontal = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_MAXIMIZED_HORZ");
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int read = XGetWindowProperty(x, GDK_WINDOW_XID(window), state, 0, 64, False, XA_ATOM, &type, &format,
                                      &count, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0 || read != Success;
  // No property: no window manager keeps the state, and GTK's own answer stands.
  if (failed || type == None) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  bool up = false;
  bool across = false;
  if (data != nullptr && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);  // format 32 is handed out as longs
    for (unsigned long i = 0; i < count; ++i) {
      up = up || atoms[i] == vertical;
      across = across || atoms[i] == horizontal;
    }
  }
  if (data != nullptr) XFree(data);
  return up && across;
}

}  // namespace

std::optional<bool> GtkMainWindow::is_maximized() {
  return ask<bool>(views_, main_thread_, [](GtkWidget* window) -> std::optional<bool> {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) return std::nullopt;
    if (std::optional<bool> managed = wm_maximized(gdk)) return managed;
    return gtk_window_is_maximized(GTK_WINDOW(window)) != FALSE;
  });
}

std::expected<void, std::string> GtkMainWindow::set_maximized(bool on) {
  return on_window([on](GtkWidget* window) {
    if (on) {
      gtk_window_maximize(GTK_WINDOW(window));
    } else {
      gtk_window_unmaximize(GTK_WINDOW(window));
    }
  });
}

std::optional<std::string> GtkMainWindow::title() {
  return ask<std::string>(views_, main_thread_, [](GtkWidget* window) -> std::optional<std::string> {
    const char* text = gtk_window_get_title(GTK_WINDOW(window));
    return std::string(text != nullptr ? text : "");
  });
}

std::optional<bool> GtkMainWindow::is_visible() {
  return ask<bool>(views_, main_thread_, [](GtkWidget* window) -> std::optional<bool> {
    return gtk_widget_get_visible(window) != FALSE;
  });
}

std::optional<bool> GtkMainWindow::is_focused() {
  return ask<bool>(views_, main_thread_, [](GtkWidget* window) -> std::optional<bool> {
    return gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
  });
}

std::optional<bool> GtkMainWindow::is_minimized() {
  return ask<bool>(views_, main_thread_, [](GtkWidget* window) -> std::optional<bool> {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) return std::nullopt;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

namespace {

// The window's outer frame on the screen in physical pixels, decorations included.
std::optional<GdkRectangle> frame_of(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const int scale = gtk_widget_get_scale_factor(window);
  return GdkRectangle{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
}

}  // namespace

std::optional<Size> GtkMainWindow::outer_size_physical() {
  return ask<Size>(views_, main_thread_, [](GtkWidget* window) -> std::optional<Size> {
    const auto frame = frame_of(window);
    if (!frame) return std::nullopt;
    return Size{static_cast<double>(frame->width), static_cast<double>(frame->height)};
  });
}

std::optional<Point> GtkMainWindow::outer_position_physical() {
  return ask<Point>(views_, main_thread_, [](GtkWidget* window) -> std::optional<Point> {
    const auto frame = frame_of(window);
    if (!frame) return std::nullopt;
    return Point{static_cast<double>(frame->x), static_cast<double>(frame->y)};
  });
}

std::optional<Pointer> GtkMainWindow::pointer() {
  return ask<Pointer>(views_, main_thread_, [](GtkWidget* window) -> std::optional<Pointer> {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (device == nullptr) return std::nullopt;
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(device, nullptr, &x, &y);
    GdkModifierType mask = GdkModifierType(0);
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window));
    gdk_device_get_state(device, root, nullptr, &mask);
    return Pointer{Point{x, y}, (mask & GDK_BUTTON1_MASK) != 0, (mask & GDK_CONTROL_MASK) != 0,
                   (mask & GDK_SHIFT_MASK) != 0};
  });
}

}  // namespace orvex_native_views::gtk
