// The halo around the focused window as the windowed shell hands it to the window manager: its
// show and hide become the stage's underlay below the frame view, with the window manager's shadows.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "desktop/windows/glow_native.h"

namespace orvex_native_views::gtk {
class GtkNativeViews;
}

namespace orvex_desktop {

class GtkHalo final : public orvex_windows::windows::glow_native::Halo {
 public:
  // Holds the views weakly: once they are gone, showing and hiding do nothing.
  explicit GtkHalo(std::weak_ptr<orvex_native_views::gtk::GtkNativeViews> views) : views_(std::move(views)) {}

  void show(std::string_view frame_label, const orvex_windows::windows::glow_native::HaloFrame& frame) override;
  void hide() override;

 private:
  std::weak_ptr<orvex_native_views::gtk::GtkNativeViews> views_;
};

}  // namespace orvex_desktop
