#include "desktop/shell/windows/keys_shell.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/native-views/gtk/global_keys_x11.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/key_monitor_gtk.h"
#include "desktop/shell/core/core.h"
#include "desktop/windows/global_shortcuts.h"
#include "desktop/windows/key_monitor.h"

// Last: the X11 headers define macros (None, Status, Bool) that the program's own headers use as names.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

namespace orvex_desktop {
namespace {

namespace km = orvex_windows::keymonitor;
namespace gk = orvex_native_views::gtk;

constexpr bool same_flag(km::Modifier ours, gk::key_monitor::Modifier theirs) {
  return static_cast<unsigned>(ours) == static_cast<unsigned>(theirs);
}
static_assert(same_flag(km::kCmd, gk::key_monitor::kCmd) && same_flag(km::kCtrl, gk::key_monitor::kCtrl) &&
                  same_flag(km::kAlt, gk::key_monitor::kAlt) && same_flag(km::kShift, gk::key_monitor::kShift),
              "the toolkit's modifier flags are the monitor's");

km::Press press_of(const gk::key_monitor::KeyDown& down) {
  km::Press press;
  press.modifiers = down.modifiers;
  press.key = down.key;
  press.escape = down.escape;
  press.posted = down.posted;
  return press;
}

// The X server's raw key presses that go to other programs.
class X11SystemKeys final : public orvex_windows::global_keys::SystemKeys {
 public:
  X11SystemKeys(std::string display, unsigned long own_toplevel)
      : display_(std::move(display)), own_toplevel_(own_toplevel), granted_(gk::global_keys::xi22_available(display_)) {}

  orvex_windows::global_keys::Permission permission() override {
    using orvex_windows::global_keys::Permission;
    return granted_ ? Permission::granted : Permission::unsupported;
  }

  bool start(std::function<void(const km::Press&)> on_press) override {
    const std::lock_guard lock(mu_);
    if (watch_) return true;
    watch_ = gk::global_keys::RawKeyWatch::start(
        display_, own_toplevel_,
        [on_press = std::move(on_press)](const gk::key_monitor::KeyDown& down) { on_press(press_of(down)); });
    return watch_ != nullptr;
  }

 private:
  const std::string display_;
  const unsigned long own_toplevel_;
  const bool granted_;
  std::mutex mu_;
  std::unique_ptr<gk::global_keys::RawKeyWatch> watch_;  // guarded by mu_
};

}  // namespace

void install_key_monitor(api::Core& core) {
  (void)km::install(core, [](std::function<bool(const km::Press&)> handler) {
    gk::key_monitor::install([handler = std::move(handler)](const gk::key_monitor::KeyDown& down) {
      return handler(press_of(down));
    });
  });
}

void install_global_keys(const std::shared_ptr<api::Core>& core, gk::GtkNativeViews& views) {

  std::string display;
  unsigned long toplevel = 0;
  if (GtkWidget* window = views.main_window()) {
    GdkDisplay* gdk = gtk_widget_get_display(window);
    if (gdk != nullptr && GDK_IS_X11_DISPLAY(gdk)) display = gdk_display_get_name(gdk);
    gtk_widget_realize(window);
    if (GdkWindow* gdk_window = gtk_widget_get_window(window); gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
      toplevel = GDK_WINDOW_XID(gdk_window);
    }
  }
  core->set_system_keys(std::make_shared<X11SystemKeys>(std::move(display), toplevel));
  orvex_windows::global_keys::install(*core);
  orvex_windows::global_keys::follow(*core);
}

}  // namespace orvex_desktop
