// Real input for the windowed program: the X11 poster on the program's display, told which window
// is the main one and how to present it, and the local pointer on GDK, installed in the host's
// `RealInput` when the main window exists.
#pragma once

#include <memory>

namespace orvex_host::host {
class Host;
}
namespace orvex_native_views {
class MainWindow;
}
namespace orvex_native_views::gtk {
class GtkNativeViews;
}

namespace orvex_computer_use::gtk {

// Main thread, once the main window was made (it is realized here if it was not yet).
void install_real_input(orvex_host::host::Host& host,
                        const std::shared_ptr<orvex_native_views::gtk::GtkNativeViews>& views,
                        std::shared_ptr<orvex_native_views::MainWindow> main_window);

}  // namespace orvex_computer_use::gtk
