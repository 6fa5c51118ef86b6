// The application menu on GTK 3. Linux desktops keep no menu bar of their own, so the menu is a
// GtkMenuBar laid over the top of the main window, hidden until F10 and hidden again as soon as
// the menu closes (Escape, an item chosen, the window losing the keyboard): the stage keeps the
// window's whole inner size.
//
// The standard items do what their roles say on the main window and on the web view holding the
// keyboard. The edit items show their usual shortcuts but bind none: Ctrl+C and the others stay
// the page's own keys (a terminal page reads them itself).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/native-views/menu_model.h"

namespace orvex_native_views::gtk {

class GtkNativeViews;

// Main thread, once the layer made its main window: builds the bar of `model` over the stage
// (hidden) and starts answering F10 on the main window. `on_item` is told the id of every chosen
// `Own` item, on the main thread. Fails with the reason when the layer has no main window, the
// window has a menu bar already, or an `Own` item has no id.
std::expected<void, std::string> install_menu_bar(GtkNativeViews& views, const menu::Menu& model,
                                                  std::function<void(std::string_view id)> on_item);

}  // namespace orvex_native_views::gtk
