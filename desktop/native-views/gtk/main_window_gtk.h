// The main window on GTK 3 (X11): its size, place and scale as GTK has them, its fullscreen state
// as the window's last "window-state-event" reported it, the seat's pointer, and bringing it
// forward.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop/native-views/main_window.h"

typedef struct _GtkWidget GtkWidget;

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
  // Posted (run at once on the main thread), like the fullscreen request: out of the minimised
  // state; shown; raised and given the keyboard with the X server's time of now, so that a window
  // manager that refuses focus to a request older than a person's last action grants it.
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> focus() override;
  // Posted: the window manager's close (the shell's delete handler hides the main window),
  // iconify, maximise or unmaximise. `is_maximized` reads the window's state now.
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> minimize() override;
  std::optional<bool> is_maximized() override;
  // Read now on the main thread; the outer frame from GDK's frame extents.
  std::optional<std::string> title() override;
  std::optional<bool> is_visible() override;
  std::optional<bool> is_focused() override;
  std::optional<bool> is_minimized() override;
  std::optional<Size> outer_size_physical() override;
  std::optional<Point> outer_position_physical() override;
  std::expected<void, std::string> set_maximized(bool on) override;

  struct Tracked;

 private:
  // Runs `step` with the main window on the main thread: here when this is it, else posted.
  std::expected<void, std::string> on_window(std::function<void(GtkWidget* window)> step);

  std::weak_ptr<GtkNativeViews> views_;
  std::thread::id main_thread_;
  std::shared_ptr<Tracked> tracked_;
};

}  // namespace orvex_native_views::gtk
