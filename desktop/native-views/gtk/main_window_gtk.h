// The main window on GTK 3 (X11): its size, place and scale as GTK has them, its fullscreen state
// as the window's last "window-state-event" reported it, and the seat's pointer.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop/native-views/main_window.h"

namespace orvex_native_views::gtk {

class GtkNativeViews;

class GtkMainWindow final : public MainWindow {
 public:
  // Main thread, after the layer made its main window: the thread that makes it is the one that
  // runs GTK. Starts following the window's fullscreen state.
  explicit GtkMainWindow(const std::shared_ptr<GtkNativeViews>& views);

  // Reads run at once on the main thread; from any other thread they are posted there and wait at
  // most 500 ms (then, or when the layer or its loop is gone, none).
  std::optional<double> scale_factor() override;
  std::optional<Size> inner_size_physical() override;
  std::optional<Point> inner_position_physical() override;
  // The state the window last reported; none before it was realized.
  std::optional<bool> is_fullscreen() override;
  // Posted (run at once on the main thread); the window answers later through its state event.
  std::expected<void, std::string> set_fullscreen(bool on) override;
  std::optional<Pointer> pointer() override;

  struct Tracked;

 private:
  std::weak_ptr<GtkNativeViews> views_;
  std::thread::id main_thread_;
  std::shared_ptr<Tracked> tracked_;
};

}  // namespace orvex_native_views::gtk
