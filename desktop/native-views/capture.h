// Pictures of the program's own main window, and the PNG work done on them: the toolkit side of
// window screenshots. The windowed program implements it on GTK (`gtk/capture_gtk.h`); the window
// manager reaches it through the host and writes the files itself.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_native_views::capture {

// A rectangle of a picture in whole pixels.
struct PixelRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A PNG picture and its size in pixels.
struct Shot {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Why no picture came: the main window is not there (or not shown yet), or the toolkit failed.
struct CaptureError {
  enum class Kind : std::uint8_t { no_window, failed };
  Kind kind = Kind::failed;
  std::string text;
};

// Given the full picture's size in pixels, the part of it to keep; none keeps all of it. Runs on
// the main thread between reading the window and encoding: it must not block.
using ChooseCrop = std::function<std::optional<PixelRect>(std::uint32_t width, std::uint32_t height)>;

class WindowCapture {
 public:
  virtual ~WindowCapture() = default;
  // The main window's content area as the display shows it, in physical pixels, cut to what
  // `choose` (when given) keeps, as PNG. Blocks until the main thread has read it, within a limit;
  // never call it from the main thread or an engine worker.
  virtual std::expected<Shot, CaptureError> main_window(ChooseCrop choose) = 0;
  // The part `rect` of the PNG picture `png`, as PNG; a rectangle that is not wholly inside the
  // picture (or is empty) is refused. Any thread.
  virtual std::expected<Shot, std::string> crop(std::string_view png, const PixelRect& rect) = 0;
  // The PNG picture scaled to `width` pixels wide (at least 1), its height following the aspect
  // ratio (at least 1). Any thread.
  virtual std::expected<Shot, std::string> shrink(std::string_view png, std::uint32_t width) = 0;
};

}  // namespace orvex_native_views::capture
