// The keyboard's two watches on the windowed shell: the key monitor on the program's own key
// presses (before the injected-input monitor in the toolkit's chain) and the system-wide watch of
// the global shortcuts, on an X connection and thread of its own.
#pragma once

#include <memory>

namespace orvex_desktop::api {
class Core;
}
namespace orvex_native_views::gtk {
class GtkNativeViews;
}

namespace orvex_desktop {

// Main thread, once, before the injected-input monitor joins the chain: the key monitor on the
// program's own key presses.
void install_key_monitor(api::Core& core);
// Main thread, once: the system-wide watch handed to the core, the global shortcuts installed and
// followed.
void install_global_keys(const std::shared_ptr<api::Core>& core, orvex_native_views::gtk::GtkNativeViews& views);

}  // namespace orvex_desktop
