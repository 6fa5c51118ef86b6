// Pointer events for this program alone, on GTK 3 (X11): the local pointer that page input uses
// first. Each event is made as GDK makes the X server's own (a motion, button presses and
// releases) and put into GDK's queue for the window of the web view under the point, so that only
// this program's window receives it and no pointer on the screen moves.
//
// The events name the seat's pointer as their device and the X server's XTEST pointer as their
// source, as events another program posts through XTEST would: the injected-input monitor
// (desktop/native-views/gtk/input_monitor.h) counts them as posted by a program and keeps them off
// the pages only the person may act on. A display without an XTEST pointer gets none of them.
#pragma once

#include <memory>

#include "desktop/computer-use/input/poster.h"

namespace orvex_native_views::gtk {
class GtkNativeViews;
}

namespace orvex_computer_use::gtk {

// Main thread, after the main window was made. `post` may be called from any thread: it runs on
// the main thread (waiting for it at most two seconds) and answers "input_event_failed" when no
// web view of this program is under the point, the display has no XTEST pointer, or the main loop
// did not run the post in time.
std::shared_ptr<input::platform::LocalPointer> local_pointer(
    std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views);

}  // namespace orvex_computer_use::gtk
