// The input monitor on GTK 3 (X11): joins the event-monitor chain, tells for each watched input
// event whether a program posted it, finds the web view it is aimed at and applies the decisions of
// `InputProvenance` (drops, ledgers, the person-input sink).
//
// X11 events carry no mark of who made them. The X server routes all input that programs post
// through its XTEST extension (xdotool, test drivers, remote-control tools) to the XTEST slave
// devices ("Virtual core XTEST pointer" and "... keyboard", one pair per master), which real
// hardware never uses, and GDK names the slave an event came from as its source device. So on this
// system any program's synthetic input counts as posted by the program, ours or another's: it is
// kept off the pages only the person may act on just the same.
// Main thread only.
#pragma once

#include <memory>

#include <functional>

#include "desktop/native-views/gtk/event_monitors.h"
#include "desktop/native-views/input_provenance.h"

typedef struct _GdkDevice GdkDevice;
typedef struct _GdkWindow GdkWindow;
typedef struct _GtkWidget GtkWidget;

namespace orvex_native_views::gtk::injected_input {

// Whether the device is one of the X server's XTEST devices (it carries the server's "XTEST
// Device" property). Asked of the server once per device; the answer is kept on the device.
bool is_xtest_device(GdkDevice* device);
// Whether a program posted the event: its source device is an XTEST device. False for null.
bool posted_by_orvex(const GdkEvent* event);

// The main window's views are drawn in offscreen windows embedded in it: the first of those
// embedded in the toplevel `window` for which `pick` (given the offscreen window and its
// embedder) says yes, or null. Main thread.
GtkWidget* find_embedded(GdkWindow* toplevel, const std::function<bool(GtkWidget* offscreen, GdkWindow* embedder)>& pick);

// Adds the input monitor to the event-monitor chain (start-up does it once, after the key
// monitors) and logs "input: injected-input monitor installed". Remove it with
// `event_monitors::remove`.
event_monitors::MonitorId install(std::shared_ptr<InputProvenance> provenance);

}  // namespace orvex_native_views::gtk::injected_input
