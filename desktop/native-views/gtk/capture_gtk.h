// Window screenshots on GTK: the main window's content read back from the X server with
// `gdk_pixbuf_get_from_window` on the main thread, cut (and scaled) with GdkPixbuf, and encoded as
// PNG with libpng off the main thread. Nothing here starts a program, and every wait has a limit.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/native-views/capture.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWidget GtkWidget;

namespace orvex_native_views::gtk {

class GtkNativeViews;

namespace capture_gtk {

using orvex_native_views::capture::CaptureError;
using orvex_native_views::capture::ChooseCrop;
using orvex_native_views::capture::PixelRect;
using orvex_native_views::capture::Shot;

// How long a caller waits for the main thread to read the window.
inline constexpr std::chrono::seconds kMainThreadLimit{10};

// A picture held by reference; the reference is dropped with the last copy. Any thread.
using Picture = std::shared_ptr<GdkPixbuf>;
Picture adopt(GdkPixbuf* pixbuf);

// The RGB or RGBA picture as PNG (8 bits a channel, fast compression). Any thread.
std::expected<std::string, std::string> encode_png(GdkPixbuf* picture);
// A PNG file's bytes as a picture; anything that does not decode as PNG is refused. Any thread.
std::expected<Picture, std::string> decode_png(std::string_view png);
// The part `rect` of `picture`, which must lie wholly inside it and not be empty. Any thread.
std::expected<Picture, std::string> cut(const Picture& picture, const PixelRect& rect);

// Main thread: the content area of `window` (a realised, mapped toplevel) in physical pixels, cut
// to what `choose` keeps.
std::expected<Picture, CaptureError> read_window(GtkWidget* window, const ChooseCrop& choose);

// The capture of the windowed program, over the layer's main window; holds the layer weakly.
// `main_window` blocks for the main thread (at most `limit`); the PNG work runs on the caller's
// thread.
class GtkCapture final : public orvex_native_views::capture::WindowCapture {
 public:
  explicit GtkCapture(std::weak_ptr<GtkNativeViews> views, std::chrono::milliseconds limit = kMainThreadLimit);
  std::expected<Shot, CaptureError> main_window(ChooseCrop choose) override;
  std::expected<Shot, std::string> crop(std::string_view png, const PixelRect& rect) override;
  std::expected<Shot, std::string> shrink(std::string_view png, std::uint32_t width) override;

 private:
  std::weak_ptr<GtkNativeViews> views_;
  std::chrono::milliseconds limit_;
};

}  // namespace capture_gtk
}  // namespace orvex_native_views::gtk
