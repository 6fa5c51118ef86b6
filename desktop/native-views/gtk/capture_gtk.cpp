#include "desktop/native-views/gtk/capture_gtk.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <utility>

#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/png_write.h"

namespace orvex_native_views::gtk::capture_gtk {
namespace {

bool write_png(const guint8* pixels, int width, int height, int stride, bool alpha, std::string* out) {
  return png_write::encode(
      width, height, alpha, [&](int y) { return pixels + static_cast<std::ptrdiff_t>(y) * stride; }, out);
}

std::expected<Shot, std::string> shot_of(const Picture& picture) {
  auto png = encode_png(picture.get());
  if (!png) return std::unexpected(std::move(png.error()));
  Shot shot;
  shot.png = std::move(*png);
  shot.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(picture.get()));
  shot.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(picture.get()));
  return shot;
}

}  // namespace

Picture adopt(GdkPixbuf* pixbuf) {
  return Picture(pixbuf, [](GdkPixbuf* p) {
    if (p != nullptr) g_object_unref(p);
  });
}

std::expected<std::string, std::string> encode_png(GdkPixbuf* picture) {
  if (picture == nullptr) return std::unexpected(std::string("no picture"));
  if (gdk_pixbuf_get_colorspace(picture) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(picture) != 8) {
    return std::unexpected(std::string("the picture is not 8-bit RGB"));
  }
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const bool alpha = gdk_pixbuf_get_has_alpha(picture) != FALSE;
  if (channels != (alpha ? 4 : 3)) return std::unexpected(std::string("the picture is not 8-bit RGB"));
  std::string out;
  if (!write_png(gdk_pixbuf_read_pixels(picture), gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture),
                 gdk_pixbuf_get_rowstride(picture), alpha, &out)) {
    return std::unexpected(std::string("the PNG could not be written"));
  }
  return out;
}

std::expected<Picture, std::string> decode_png(std::string_view png) {
  g_autoptr(GError) error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) {
    return std::unexpected("no PNG reader: " + std::string(error != nullptr ? error->message : "no reason given"));
  }
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                               &error) != FALSE;
  // Closed either way; a failed write has already said why.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  Picture picture = pixbuf != nullptr ? adopt(GDK_PIXBUF(g_object_ref(pixbuf))) : nullptr;
  g_object_unref(loader);
  if (!picture) {
    return std::unexpected("not a readable PNG: " +
                           std::string(error != nullptr ? error->message : "no picture in it"));
  }
  return picture;
}

std::expected<Picture, std::string> cut(const Picture& picture, const PixelRect& rect) {
  const std::int64_t width = gdk_pixbuf_get_width(picture.get());
  const std::int64_t height = gdk_pixbuf_get_height(picture.get());
  if (rect.width < 1 || rect.height < 1 || rect.x < 0 || rect.y < 0 || rect.x > width - rect.width ||
      rect.y > height - rect.height) {
    return std::unexpected("the part " + std::to_string(rect.width) + "x" + std::to_string(rect.height) + " at (" +
                           std::to_string(rect.x) + ", " + std::to_string(rect.y) + ") is not inside the " +
                           std::to_string(width) + "x" + std::to_string(height) + " picture");
  }
  if (rect.x == 0 && rect.y == 0 && rect.width == width && rect.height == height) return picture;
  // Shares the pixels: the part holds a reference on the whole picture.
  GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(picture.get(), static_cast<int>(rect.x), static_cast<int>(rect.y),
                                             static_cast<int>(rect.width), static_cast<int>(rect.height));
  if (part == nullptr) return std::unexpected(std::string("the part could not be cut"));
  return adopt(part);
}

std::expected<Picture, CaptureError> read_window(GtkWidget* window, const ChooseCrop& choose) {
  using Kind = CaptureError::Kind;
  if (window == nullptr) return std::unexpected(CaptureError{Kind::no_window, "no main window"});
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr || gtk_widget_get_mapped(window) == FALSE) {
    return std::unexpected(CaptureError{Kind::no_window, "the main window is not shown"});
  }
  // Logical size in; the picture comes back at the window's scale, in physical pixels.
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  GdkPixbuf* full = width > 0 && height > 0 ? gdk_pixbuf_get_from_window(gdk, 0, 0, width, height) : nullptr;
  if (full == nullptr) {
    return std::unexpected(CaptureError{Kind::failed, "the X server gave no picture of the main window"});
  }
  Picture picture = adopt(full);
  if (!choose) return picture;
  const std::optional<PixelRect> kept = choose(static_cast<std::uint32_t>(gdk_pixbuf_get_width(full)),
                                               static_cast<std::uint32_t>(gdk_pixbuf_get_height(full)));
  if (!kept) return picture;
  auto part = cut(picture, *kept);
  if (!part) return std::unexpected(CaptureError{Kind::failed, std::move(part.error())});
  return std::move(*part);
}

GtkCapture::GtkCapture(std::weak_ptr<GtkNativeViews> views, std::chrono::milliseconds limit)
    : views_(std::move(views)), limit_(limit) {}

std::expected<Shot, CaptureError> GtkCapture::main_window(ChooseCrop choose) {
  using Kind = CaptureError::Kind;
  using Read = std::expected<Picture, CaptureError>;
  auto promise = std::make_shared<std::promise<Read>>();
  std::future<Read> answer = promise->get_future();
  // The step keeps only a weak hold on the layer; a picture read after this caller gave up goes
  // with the promise's state.
  std::function<void()> step = [weak = views_, promise, choose = std::move(choose)] {
    std::shared_ptr<GtkNativeViews> layer = weak.lock();
    if (layer == nullptr) {
      promise->set_value(std::unexpected(CaptureError{Kind::no_window, "no main window"}));
      return;
    }
    promise->set_value(read_window(layer->main_window(), choose));
  };
  std::shared_ptr<GtkNativeViews> views = views_.lock();
  const bool posted = views != nullptr && views->post(std::move(step));
  views.reset();
  if (!posted) return std::unexpected(CaptureError{Kind::no_window, "no main window"});
  if (answer.wait_for(limit_) != std::future_status::ready) {
    return std::unexpected(CaptureError{
        Kind::failed, "the main thread did not read the window within " + std::to_string(limit_.count()) + " ms"});
  }
  Read read;
  try {
    read = answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(CaptureError{Kind::no_window, "no main window"});
  }
  if (!read) return std::unexpected(std::move(read.error()));
  auto shot = shot_of(*read);
  if (!shot) return std::unexpected(CaptureError{Kind::failed, std::move(shot.error())});
  return std::move(*shot);
}

std::expected<Shot, std::string> GtkCapture::crop(std::string_view png, const PixelRect& rect) {
  auto picture = decode_png(png);
  if (!picture) return std::unexpected(std::move(picture.error()));
  auto part = cut(*picture, rect);
  if (!part) return std::unexpected(std::move(part.error()));
  return shot_of(*part);
}

std::expected<Shot, std::string> GtkCapture::shrink(std::string_view png, std::uint32_t width) {
  auto picture = decode_png(png);
  if (!picture) return std::unexpected(std::move(picture.error()));
  const int from_width = gdk_pixbuf_get_width(picture->get());
  const int from_height = gdk_pixbuf_get_height(picture->get());
  const std::uint32_t limit = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 8);
  const int to_width = static_cast<int>(std::clamp<std::uint32_t>(width, 1, limit));
  const double scaled = std::round(static_cast<double>(from_height) * to_width / from_width);
  const int to_height = static_cast<int>(std::clamp(scaled, 1.0, static_cast<double>(limit)));
  GdkPixbuf* resized = gdk_pixbuf_scale_simple(picture->get(), to_width, to_height, GDK_INTERP_BILINEAR);
  if (resized == nullptr) return std::unexpected(std::string("the picture could not be scaled"));
  return shot_of(adopt(resized));
}

}  // namespace orvex_native_views::gtk::capture_gtk
