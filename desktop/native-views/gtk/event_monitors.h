// Local event monitors: functions that see every event of the application before GTK dispatches
// it, and may drop it.
//
// GDK takes one event handler per process (`gdk_event_handler_set`), so every monitor of the
// program joins this one chain: it calls the monitors in the order they were added, stops at the
// first that drops the event, and hands every event no monitor dropped to `gtk_main_do_event`.
// Main thread only, after GTK is initialised.
#pragma once

#include <cstdint>
#include <functional>

typedef union _GdkEvent GdkEvent;

namespace orvex_native_views::gtk::event_monitors {

// Answers whether the event goes on (false drops it). It may add or remove monitors; a monitor
// removed while the chain runs is not called again, one added is called from the next event on.
using Monitor = std::function<bool(GdkEvent* event)>;
using MonitorId = std::uint64_t;

// Adds a monitor after the others; the first one makes the chain GDK's event handler.
MonitorId add(Monitor monitor);
// Removes a monitor; an id that is not (or no longer) there is ignored.
void remove(MonitorId id);

// Runs the monitors over one event, without dispatching it: false when one dropped it. The chain's
// handler is this followed by `gtk_main_do_event`.
bool run(GdkEvent* event);

}  // namespace orvex_native_views::gtk::event_monitors
