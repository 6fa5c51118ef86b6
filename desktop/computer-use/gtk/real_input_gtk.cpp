#include "desktop/computer-use/gtk/real_input_gtk.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "desktop/computer-use/gtk/local_pointer_gtk.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/x11/poster_x11.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/main_window.h"

// Last: Xlib's macros would break the headers above.
#include <gdk/gdkx.h>

namespace orvex_computer_use::gtk {

void install_real_input(orvex_host::host::Host& host,
                        const std::shared_ptr<orvex_native_views::gtk::GtkNativeViews>& views,
                        std::shared_ptr<orvex_native_views::MainWindow> main_window) {
  std::optional<std::uint32_t> xid;
  if (GtkWidget* window = views ? views->main_window() : nullptr) {
    gtk_widget_realize(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) xid = static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk));
  }
  input::platform::RealInput& real = input::platform::real_input(host);
  x11::Options options;
  options.clock = real.clock_handle();
  // The X window of a toplevel stays the same for as long as it lives.
  options.main_window = [xid] { return xid; };
  options.present = [weak = std::weak_ptr<orvex_native_views::MainWindow>(main_window)] {
    if (auto window = weak.lock()) (void)window->focus();
  };
  real.set_poster(x11::open_poster(std::move(options)));
  real.set_local_pointer(local_pointer(views));
}

}  // namespace orvex_computer_use::gtk
