#include "desktop/shell/windows/halo_shell.h"

#include "desktop/native-views/gtk/gtk_views.h"

namespace orvex_desktop {

namespace {

orvex_native_views::Rect native(const orvex_windows::windows::WindowRect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

void GtkHalo::show(std::string_view frame_label, const orvex_windows::windows::glow_native::HaloFrame& frame) {
  namespace glow = orvex_windows::windows::glow_native;
  if (const auto views = views_.lock()) {
    views->set_underlay(frame_label, native(frame.container), native(frame.window), glow::kShadows,
                        glow::kWindowCorner);
  }
}

void GtkHalo::hide() {
  if (const auto views = views_.lock()) views->clear_underlay();
}

}  // namespace orvex_desktop
