#include "desktop/native-views/gtk/snapshot.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>


// libjpeg's header needs FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/png_write.h"

namespace orvex_native_views::gtk::snapshot {
namespace {

namespace core = orvex_native_views::snapshot;
using core::Encoded;
using core::Frame;
using core::Plan;
using core::SnapshotFormat;

// The rows of an ARGB32 image (native order, alpha premultiplied) as RGBA PNG; false when libpng
// refused. `rgba` is scratch space for one row.
bool png_of(const unsigned char* pixels, int width, int height, int stride, unsigned char* rgba, std::string* out) {
  return png_write::encode(
      width, height, true,
      [&](int y) -> const unsigned char* {
        const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
          const std::uint32_t p = row[x];
          const std::uint32_t a = p >> 24;
          std::uint32_t r = (p >> 16) & 0xff;
          std::uint32_t g = (p >> 8) & 0xff;
          std::uint32_t b = p & 0xff;
          if (a != 255 && a != 0) {
            r = (r * 255 + a / 2) / a;
            g = (g * 255 + a / 2) / a;
            b = (b * 255 + a / 2) / a;
          }
          unsigned char* o = rgba + 4 * x;
          o[0] = static_cast<unsigned char>(r);
          o[1] = static_cast<unsigned char>(g);
          o[2] = static_cast<unsigned char>(b);
          o[3] = static_cast<unsigned char>(a);
        }
        return rgba;
      },
      out);
}

// libjpeg reports a failure by calling `error_exit`, which must not return: it jumps back to
// `jpeg_of`, which holds nothing that needs a destructor between the jump's two ends.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf back;
};

void jpeg_failed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }

// The rows of an ARGB32 image (native order, alpha premultiplied, so shown over black) as JPEG;
// false when libjpeg refused. `rgb` is scratch space for one row.
bool jpeg_of(const unsigned char* pixels, int width, int height, int stride, int quality, unsigned char* rgb,
             unsigned char** out, unsigned long* size) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = jpeg_failed;
  if (setjmp(error.back) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(info.next_scanline) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      rgb[3 * x] = static_cast<unsigned char>(p >> 16);
      rgb[3 * x + 1] = static_cast<unsigned char>(p >> 8);
      rgb[3 * x + 2] = static_cast<unsigned char>(p);
    }
    JSAMPROW rows[1] = {rgb};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// The cut and scaled copy of the picture in ARGB32, or the picture itself (with a reference) when
// it is ARGB32 and needs neither.
cairo_surface_t* framed(cairo_surface_t* surface, const Frame& frame, int pixels_wide, int pixels_high) {
  if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 && frame.x == 0 && frame.y == 0 && frame.width == pixels_wide && frame.height == pixels_high &&
      frame.out_width == pixels_wide && frame.out_height == pixels_high) {
    return cairo_surface_reference(surface);
  }
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frame.out_width, frame.out_height);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) return out;
  // The copy is drawn in device pixels: the picture's own device scale is set aside meanwhile.
  double sx = 1;
  double sy = 1;
  cairo_surface_get_device_scale(surface, &sx, &sy);
  cairo_surface_set_device_scale(surface, 1, 1);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, static_cast<double>(frame.out_width) / frame.width,
              static_cast<double>(frame.out_height) / frame.height);
  cairo_set_source_surface(cr, surface, -frame.x, -frame.y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, 0, 0, frame.width, frame.height);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_set_device_scale(surface, sx, sy);
  cairo_surface_flush(out);
  return out;
}

struct Pending {
  Plan plan;
  SnapshotFormat format;
  double quality;
  std::shared_ptr<AnswerSlot> slot;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    std::optional<std::string_view> description;
    if (error != nullptr && error->message != nullptr) description = error->message;
    pending->slot->send(std::unexpected(core::describe(description, error != nullptr)));
    return;
  }
  double sx = 1;
  double sy = 1;
  cairo_surface_get_device_scale(surface, &sx, &sy);
  pending->slot->send(encode(surface, pending->plan, sx, pending->format == SnapshotFormat::Jpeg, pending->quality));
  cairo_surface_destroy(surface);
}

void start(WebKitWebView* view, std::unique_ptr<Pending> pending) {
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, pending.release());
}

// A snapshot that waits for the view's next painted frame, or for a second at most: a view that
// paints no more (closed, or its clock frozen) is taken as it stands rather than kept forever.
struct AfterPaint {
  WebKitWebView* view;  // a reference of its own
  GdkFrameClock* clock;
  gulong handler = 0;
  guint limit = 0;  // the timeout source
  std::unique_ptr<Pending> pending;
};

constexpr guint kFrameWaitMs = 1000;

// Whichever of the frame and the limit comes first takes the snapshot and ends the wait.
void finish_wait(AfterPaint* raw) {
  std::unique_ptr<AfterPaint> waiting(raw);
  g_signal_handler_disconnect(waiting->clock, waiting->handler);
  if (waiting->limit != 0) g_source_remove(waiting->limit);
  start(waiting->view, std::move(waiting->pending));
  g_object_unref(waiting->view);
  g_object_unref(waiting->clock);
}

void on_after_paint(GdkFrameClock*, gpointer data) { finish_wait(static_cast<AfterPaint*>(data)); }

gboolean on_frame_wait_limit(gpointer data) {
  auto* waiting = static_cast<AfterPaint*>(data);
  waiting->limit = 0;  // this source ends with the return below
  finish_wait(waiting);
  return G_SOURCE_REMOVE;
}

}  // namespace

Answer encode(cairo_surface_t* surface, const Plan& plan, double device_scale, bool jpeg, double quality) {
  if (surface == nullptr || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string(core::text::kNoBitmap));
  }
  cairo_surface_flush(surface);
  const int wide = cairo_image_surface_get_width(surface);
  const int high = cairo_image_surface_get_height(surface);
  const Frame frame = core::frame_for(plan, wide, high, device_scale);
  if (frame.width == 0) return Encoded{};  // nothing of the view was in the rectangle
  cairo_surface_t* out = framed(surface, frame, wide, high);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_data(out) == nullptr) {
    cairo_surface_destroy(out);
    return std::unexpected(std::string(core::text::kNoBitmap));
  }
  const int width = cairo_image_surface_get_width(out);
  const int height = cairo_image_surface_get_height(out);
  const int stride = cairo_image_surface_get_stride(out);
  const unsigned char* pixels = cairo_image_surface_get_data(out);
  Encoded encoded;
  encoded.width = static_cast<std::uint32_t>(width);
  encoded.height = static_cast<std::uint32_t>(height);
  encoded.flat = core::is_flat(core::Bitmap{pixels, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height),
                                            width, height, stride, 32, false});
  bool written = false;
  if (jpeg) {
    const int level = static_cast<int>(std::lround(core::effective_quality(quality) * 100));
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    written = jpeg_of(pixels, width, height, stride, level, row.data(), &bytes, &size) && bytes != nullptr &&
              size > 0;
    if (written) encoded.bytes.assign(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
  } else {
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
    written = png_of(pixels, width, height, stride, row.data(), &encoded.bytes) && !encoded.bytes.empty();
  }
  cairo_surface_destroy(out);
  if (!written) return std::unexpected(std::string(core::text::kWouldNotEncode));
  return encoded;
}

void take(WebKitWebView* view, const SnapshotOptions& options, std::shared_ptr<AnswerSlot> slot) {
  if (view == nullptr) {
    slot->send(std::unexpected(std::string(core::text::kNoNativeView)));
    return;
  }
  const double view_width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
  auto pending = std::make_unique<Pending>(
      Pending{core::plan_for(options, view_width), options.format, options.quality, std::move(slot)});
  GdkFrameClock* clock = options.after_screen_updates ? gtk_widget_get_frame_clock(GTK_WIDGET(view)) : nullptr;
  if (clock == nullptr) {
    start(view, std::move(pending));
    return;
  }
  auto* waiting = new AfterPaint{WEBKIT_WEB_VIEW(g_object_ref(view)), GDK_FRAME_CLOCK(g_object_ref(clock)), 0, 0,
                                 std::move(pending)};
  waiting->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), waiting);
  waiting->limit = g_timeout_add(kFrameWaitMs, on_frame_wait_limit, waiting);
  gtk_widget_queue_draw(GTK_WIDGET(view));
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

bool ViewsSource::has(std::string_view label) const {
  std::shared_ptr<GtkNativeViews> views = views_.lock();
  return views != nullptr && views->has(label);
}

std::expected<void, std::string> ViewsSource::take(std::string label, SnapshotOptions options,
                                                   std::shared_ptr<AnswerSlot> slot) {
  std::shared_ptr<GtkNativeViews> views = views_.lock();
  std::weak_ptr<GtkNativeViews> weak = views_;
  std::function<void()> step = [weak, label = std::move(label), options, slot = std::move(slot)] {
    std::shared_ptr<GtkNativeViews> layer = weak.lock();
    snapshot::take(layer != nullptr ? layer->view_for(label) : nullptr, options, slot);
  };
  if (views == nullptr || !views->post(std::move(step))) {
    return std::unexpected(std::string("the main loop is not running"));
  }
  return {};
}

orvex_engine::Task<std::expected<WebviewSnapshot, std::string>> snapshot_webview(GtkNativeViews& views,
                                                                               std::string label,
                                                                               SnapshotOptions options) {
  std::shared_ptr<const orvex_clock::Clock> clock = views.shared_clock();
  ViewsSource source(views.weak_from_this());
  std::expected<WebviewSnapshot, std::string> shot =
      co_await core::snapshot_webview(source, *clock, std::move(label), options);
  co_return shot;
}

}  // namespace orvex_native_views::gtk::snapshot
