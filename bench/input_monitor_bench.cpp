// The event-monitor chain with the input monitor in it, per event, beside an empty event handler.
// Goal: at most 2 µs over the empty handler for every kind of event.
//
// It needs an X display: run it by hand under
//   xvfb-run -a -s "-screen 0 1920x1200x24" env NO_AT_BRIDGE=1 bin/bench_input_monitor
// The events are made here and handed to the chain as GDK would, with a web view in an offscreen
// window embedded in a toplevel, as the main window holds its views.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "bench/fail.h"
#include "desktop/native-views/gtk/event_monitors.h"
#include "desktop/native-views/gtk/input_monitor.h"
#include "desktop/native-views/input_provenance.h"
#include "libs/platform/clock/clock.h"

namespace {

using orvex_native_views::gtk::event_monitors::run;
namespace injected_input = orvex_native_views::gtk::injected_input;

struct Scene {
  GtkWidget* toplevel = nullptr;
  GtkWidget* offscreen = nullptr;
  WebKitWebView* view = nullptr;
  GdkDevice* person_pointer = nullptr;
  GdkDevice* person_keyboard = nullptr;
  GdkDevice* xtest_pointer = nullptr;
  GdkDevice* xtest_keyboard = nullptr;
};

// Made once: GTK, a toplevel, a web view on a page, the input monitor installed.
Scene* scene() {
  static Scene* made = []() -> Scene* {
    setenv("NO_AT_BRIDGE", "1", 1);
    gdk_set_allowed_backends("x11");
    if (gtk_init_check(nullptr, nullptr) == FALSE) return nullptr;
    auto* s = new Scene();
    s->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(s->toplevel);
    s->offscreen = gtk_offscreen_window_new();
    s->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_widget_set_size_request(GTK_WIDGET(s->view), 400, 300);
    gtk_container_add(GTK_CONTAINER(s->offscreen), GTK_WIDGET(s->view));
    gtk_widget_show_all(s->offscreen);
    gdk_offscreen_window_set_embedder(gtk_widget_get_window(s->offscreen), gtk_widget_get_window(s->toplevel));
    webkit_web_view_load_uri(s->view, "wm://ui/index.html?mode=desktop&lang=en");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GList* slaves = gdk_seat_get_slaves(seat, GDK_SEAT_CAPABILITY_ALL);
    for (GList* it = slaves; it != nullptr; it = it->next) {
      auto* device = GDK_DEVICE(it->data);
      const bool xtest = injected_input::is_xtest_device(device);
      const bool pointer = gdk_device_get_source(device) != GDK_SOURCE_KEYBOARD;
      if (xtest && pointer) s->xtest_pointer = device;
      if (xtest && !pointer) s->xtest_keyboard = device;
      if (!xtest && pointer) s->person_pointer = device;
      if (!xtest && !pointer) s->person_keyboard = device;
    }
    g_list_free(slaves);
    auto provenance = std::make_shared<orvex_native_views::InputProvenance>(
        std::make_shared<orvex_clock::SystemClock>());
    injected_input::install(provenance);
    return s;
  }();
  return made;
}

GdkEvent* pointer_event(const Scene& s, GdkEventType type, GdkDevice* source) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(s.view));
  event->any.window = GDK_WINDOW(g_object_ref(window));
  if (type == GDK_MOTION_NOTIFY) {
    event->motion.x = 120;
    event->motion.y = 80;
  } else {
    event->button.x = 120;
    event->button.y = 80;
    event->button.button = 1;
  }
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gdk_event_set_source_device(event, source);
  return event;
}

GdkEvent* key_event(const Scene& s, GdkDevice* source) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(s.toplevel)));
  event->key.keyval = GDK_KEY_a;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gdk_event_set_source_device(event, source);
  return event;
}

void empty_handler(GdkEvent* event) { benchmark::DoNotOptimize(event); }

template <class Make>
void measure(benchmark::State& state, Make make, bool chain) {
  Scene* s = scene();
  if (s == nullptr || s->person_pointer == nullptr || s->xtest_pointer == nullptr || s->person_keyboard == nullptr ||
      s->xtest_keyboard == nullptr) {
    orvex_bench::fail(state, "no X display with XTEST devices: run under xvfb-run");
    return;
  }
  GdkEvent* event = make(*s);
  void (*volatile handler)(GdkEvent*) = empty_handler;
  for (auto _ : state) {
    if (chain) {
      benchmark::DoNotOptimize(run(event));
    } else {
      handler(event);
    }
  }
  gdk_event_free(event);
}

GdkEvent* person_press(const Scene& s) { return pointer_event(s, GDK_BUTTON_PRESS, s.person_pointer); }
GdkEvent* posted_press(const Scene& s) { return pointer_event(s, GDK_BUTTON_PRESS, s.xtest_pointer); }
// A posted key looks for the view holding the keyboard among the offscreen windows.
GdkEvent* posted_key(const Scene& s) { return key_event(s, s.xtest_keyboard); }
GdkEvent* person_key(const Scene& s) { return key_event(s, s.person_keyboard); }
GdkEvent* person_move(const Scene& s) { return pointer_event(s, GDK_MOTION_NOTIFY, s.person_pointer); }

void BM_EmptyHandler(benchmark::State& state) { measure(state, person_press, false); }
void BM_ChainPersonPress(benchmark::State& state) { measure(state, person_press, true); }
void BM_ChainPostedPress(benchmark::State& state) { measure(state, posted_press, true); }
void BM_ChainPersonKey(benchmark::State& state) { measure(state, person_key, true); }
void BM_ChainPostedKey(benchmark::State& state) { measure(state, posted_key, true); }
void BM_ChainPointerMove(benchmark::State& state) { measure(state, person_move, true); }

BENCHMARK(BM_EmptyHandler);
BENCHMARK(BM_ChainPersonPress);
BENCHMARK(BM_ChainPostedPress);
BENCHMARK(BM_ChainPersonKey);
BENCHMARK(BM_ChainPostedKey);
BENCHMARK(BM_ChainPointerMove);

}  // namespace
