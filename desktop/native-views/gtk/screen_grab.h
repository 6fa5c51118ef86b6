// Screen captures on X11: a display or a rectangle read from the root window by GDK on the main
// thread; an area or a window the person chooses taken by `screen::ProgramGrabber` (ImageMagick's
// `import`).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "desktop/native-views/screen.h"

namespace orvex_native_views::gtk {

class GtkNativeViews;

namespace screen_grab {

// How long a blocking caller waits for the main thread to read the screen.
inline constexpr std::chrono::seconds kMainThreadLimit{10};

// Main thread: the PNG of the target's part of the root window written to `fd`. Display n is the
// n-th monitor GDK lists (from 1); an unknown one writes nothing ("no display <n>"), as does a
// rectangle the X server gives no picture of. Interactive and Window are not read here: an error.
std::expected<orvex_native_views::screen::Grabbed, std::string> grab_root(const orvex_native_views::screen::Target&,
                                                                         int fd);

// The grabber of the windowed program. Blocking; never on the main thread or an engine worker.
class Grabber final : public orvex_native_views::screen::ScreenGrabber {
 public:
  explicit Grabber(std::weak_ptr<GtkNativeViews> views,
                   orvex_native_views::screen::ProgramGrabber chosen = orvex_native_views::screen::ProgramGrabber());
  std::expected<orvex_native_views::screen::Grabbed, std::string> grab(
      const orvex_native_views::screen::Target& target, const orvex_native_views::screen::CaptureFile& file) override;

 private:
  std::weak_ptr<GtkNativeViews> views_;
  orvex_native_views::screen::ProgramGrabber chosen_;
};

}  // namespace screen_grab
}  // namespace orvex_native_views::gtk
