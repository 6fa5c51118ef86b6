#include "desktop/computer-use/gtk/local_pointer_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/input_monitor.h"

// Last: Xlib's macros would break the headers above.
#include <gdk/gdkx.h>

namespace orvex_computer_use::gtk {
namespace {

using input::platform::ApiError;
using input::platform::LocalAction;
using input::platform::Result;
using input::platform::ScreenPoint;

ApiError failed(std::string message) { return ApiError("input_event_failed", std::move(message)); }

std::string point_text(ScreenPoint at) {
  return std::to_string(static_cast<long>(std::lround(at.x))) + ", " +
         std::to_string(static_cast<long>(std::lround(at.y)));
}

// The stage's window: the embedder of the offscreen windows the main window's views are drawn
// from. Null while no view is embedded.
GdkWindow* stage_window(GdkWindow* toplevel) {
  GdkWindow* found = nullptr;
  orvex_native_views::gtk::injected_input::find_embedded(toplevel, [&found](GtkWidget*, GdkWindow* embedder) {
    found = embedder;
    return true;
  });
  return found;
}

// The deepest shown window under (x, y) of `window`, the point made relative to it.
GdkWindow* deepest_at(GdkWindow* window, double& x, double& y) {
  for (;;) {
    GdkWindow* next = nullptr;
    // Topmost first.
    for (GList* it = gdk_window_peek_children(window); it != nullptr && next == nullptr; it = it->next) {
      auto* child = GDK_WINDOW(it->data);
      if (!gdk_window_is_visible(child)) continue;
      int cx = 0;
      int cy = 0;
      gdk_window_get_position(child, &cx, &cy);
      const int width = gdk_window_get_width(child);
      const int height = gdk_window_get_height(child);
      if (x >= cx && y >= cy && x < cx + width && y < cy + height) {
        next = child;
        x -= cx;
        y -= cy;
      }
    }
    if (next == nullptr) return window;
    window = next;
  }
}

// The X server's XTEST pointer, the source device of the events.
GdkDevice* xtest_pointer(GdkSeat* seat) {
  GdkDevice* found = nullptr;
  GList* slaves = gdk_seat_get_slaves(seat, GDK_SEAT_CAPABILITY_POINTER);
  for (GList* it = slaves; it != nullptr && found == nullptr; it = it->next) {
    auto* device = GDK_DEVICE(it->data);
    if (orvex_native_views::gtk::injected_input::is_xtest_device(device)) found = device;
  }
  g_list_free(slaves);
  return found;
}

guint button_mask(std::uint8_t button) {
  switch (button) {
    case 1:
      return GDK_BUTTON1_MASK;
    case 2:
      return GDK_BUTTON2_MASK;
    case 3:
      return GDK_BUTTON3_MASK;
    default:
      return 0;
  }
}

class GdkLocalPointer final : public input::platform::LocalPointer,
                              public std::enable_shared_from_this<GdkLocalPointer> {
 public:
  explicit GdkLocalPointer(std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views)
      : views_(std::move(views)), main_thread_(std::this_thread::get_id()) {}

  Result post(LocalAction action, std::uint8_t x_button, int count, ScreenPoint at) override {
    if (x_button < 1 || x_button > 3) return std::unexpected(failed("no pointer button " + std::to_string(x_button)));
    const int pairs = std::clamp(count, 1, 3);
    if (std::this_thread::get_id() == main_thread_) return deliver(action, x_button, pairs, at);
    std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views = views_.lock();
    if (!views) return std::unexpected(failed("this workbench has no windows to post pointer events to"));
    struct Answer {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Result> result;
    };
    auto answer = std::make_shared<Answer>();
    const bool posted = views->post([self = shared_from_this(), answer, action, x_button, pairs, at] {
      Result result = self->deliver(action, x_button, pairs, at);
      std::lock_guard lock(answer->mu);
      answer->result = std::move(result);
      answer->cv.notify_all();
    });
    views.reset();
    if (!posted) return std::unexpected(failed("this workbench's main loop has ended"));
    std::unique_lock lock(answer->mu);
    if (!answer->cv.wait_for(lock, std::chrono::seconds(2), [&] { return answer->result.has_value(); })) {
      return std::unexpected(failed("the main loop did not take the pointer events in time"));
    }
    return std::move(*answer->result);
  }

 private:
  // Main thread.
  Result deliver(LocalAction action, std::uint8_t x_button, int pairs, ScreenPoint at) {
    std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views = views_.lock();
    GtkWidget* main = views ? views->main_window() : nullptr;
    GdkWindow* toplevel = main != nullptr ? gtk_widget_get_window(main) : nullptr;
    if (toplevel == nullptr || !gtk_widget_get_mapped(main)) {
      return std::unexpected(failed("the main window is not shown, so no pointer events can reach it"));
    }
    GdkWindow* stage = stage_window(toplevel);
    if (stage == nullptr) return std::unexpected(failed("no web view of this workbench is at " + point_text(at)));
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(stage, &ox, &oy);
    const double sx = at.x - ox;
    const double sy = at.y - oy;
    GdkWindow* picked = nullptr;
    if (sx >= 0 && sy >= 0 && sx < gdk_window_get_width(stage) && sy < gdk_window_get_height(stage)) {
      g_signal_emit_by_name(stage, "pick-embedded-child", sx, sy, &picked);
    }
    if (picked == nullptr) return std::unexpected(failed("no web view of this workbench is at " + point_text(at)));
    double x = sx;
    double y = sy;
    g_signal_emit_by_name(picked, "from-embedder", sx, sy, &x, &y);
    GdkWindow* target = deepest_at(picked, x, y);

    GdkDisplay* display = gdk_window_get_display(target);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    GdkDevice* source = seat != nullptr ? xtest_pointer(seat) : nullptr;
    if (pointer == nullptr || source == nullptr) {
      return std::unexpected(failed("this display has no XTEST pointer to mark the pointer events as posted with"));
    }
    guint32 time = GDK_IS_X11_WINDOW(toplevel) ? gdk_x11_get_server_time(toplevel) : GDK_CURRENT_TIME;

    const auto put = [&](GdkEventType type, guint button) {
      GdkEvent* event = gdk_event_new(type);
      if (type == GDK_ENTER_NOTIFY) {
        event->crossing.window = GDK_WINDOW(g_object_ref(target));
        event->crossing.time = time;
        event->crossing.x = x;
        event->crossing.y = y;
        event->crossing.x_root = at.x;
        event->crossing.y_root = at.y;
        event->crossing.mode = GDK_CROSSING_NORMAL;
        event->crossing.detail = GDK_NOTIFY_NONLINEAR;
        event->crossing.state = held_;
      } else if (type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(target));
        event->motion.time = time;
        event->motion.x = x;
        event->motion.y = y;
        event->motion.x_root = at.x;
        event->motion.y_root = at.y;
        event->motion.state = held_;
      } else {
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.time = time;
        event->button.x = x;
        event->button.y = y;
        event->button.x_root = at.x;
        event->button.y_root = at.y;
        event->button.button = button;
        event->button.state = held_;
      }
      gdk_event_set_device(event, pointer);
      gdk_event_set_source_device(event, source);
      gdk_display_put_event(display, event);
      gdk_event_free(event);
      // Later events are later: a toolkit orders and counts clicks by these times.
      if (time != GDK_CURRENT_TIME) ++time;
      if (type == GDK_BUTTON_PRESS) held_ |= button_mask(static_cast<std::uint8_t>(button));
      if (type == GDK_BUTTON_RELEASE) held_ &= ~button_mask(static_cast<std::uint8_t>(button));
    };

    // A view takes pointer motion only once the pointer has entered it: a crossing into the
    // target comes first whenever the last events went elsewhere.
    if (entered_ != target) {
      put(GDK_ENTER_NOTIFY, 0);
      entered_ = target;
    }
    put(GDK_MOTION_NOTIFY, 0);
    switch (action) {
      case LocalAction::move:
        break;
      case LocalAction::down:
        put(GDK_BUTTON_PRESS, x_button);
        break;
      case LocalAction::up:
        put(GDK_BUTTON_RELEASE, x_button);
        break;
      case LocalAction::click:
        for (int i = 0; i < pairs; ++i) {
          put(GDK_BUTTON_PRESS, x_button);
          put(GDK_BUTTON_RELEASE, x_button);
        }
        break;
    }
    return {};
  }

  std::weak_ptr<orvex_native_views::gtk::GtkNativeViews> views_;
  std::thread::id main_thread_;
  guint held_ = 0;  // main thread: the buttons this pointer holds down
  // Main thread: the window the last events went to, compared by address only (never used).
  GdkWindow* entered_ = nullptr;
};

}  // namespace

std::shared_ptr<input::platform::LocalPointer> local_pointer(
    std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views) {
  return std::make_shared<GdkLocalPointer>(std::move(views));
}

}  // namespace orvex_computer_use::gtk
