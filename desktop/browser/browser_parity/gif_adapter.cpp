#include "desktop/browser/browser_parity/gif_adapter.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "desktop/browser/browser_parity/uploads.h"
#include "libs/platform/thread/thread.h"

namespace orvex_browser::browser_parity::gif_adapter {

namespace {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The most threads one export decodes its frames on.
constexpr std::size_t kMaxWorkers = 8;

ApiError failed_to(std::string_view step) { return ApiError("gif_failed", "could not " + std::string(step)); }

}  // namespace

Result<Indexed> indexed(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  if (!read) {
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unexpected(failed_to("read a frame"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3) {
    g_object_unref(loader);
    return std::unexpected(failed_to("decode a frame"));
  }
  Indexed out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
  const std::size_t count = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
  std::vector<GifByteType> red(count);
  std::vector<GifByteType> green(count);
  std::vector<GifByteType> blue(count);
  for (int y = 0; y < out.height; ++y) {
    const guchar* row = bytes + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < out.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x);
      red[at] = row[x * channels];
      green[at] = row[x * channels + 1];
      blue[at] = row[x * channels + 2];
    }
  }
  g_object_unref(loader);
  int size = 256;
  out.colours.resize(256);
  out.pixels.resize(count);
  if (GifQuantizeBuffer(static_cast<unsigned>(out.width), static_cast<unsigned>(out.height), &size, red.data(),
                        green.data(), blue.data(), out.pixels.data(), out.colours.data()) == GIF_ERROR) {
    return std::unexpected(failed_to("decode a frame"));
  }
  return out;
}

namespace {

// Where giflib's output goes.
int to_text(GifFileType* file, const GifByteType* bytes, int length) {
  static_cast<std::string*>(file->UserData)->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  return length;
}

}  // namespace

Result<std::filesystem::path> encode(std::span<const std::string> pngs, const std::filesystem::path& path,
                                     double seconds_per_frame) {
  // Decoding and quantising are most of the work, and each frame's are its own: they run on a few
  // threads at once, each taking every n-th frame.
  std::vector<std::optional<Result<Indexed>>> done(pngs.size());
  const std::size_t workers =
      std::min({static_cast<std::size_t>(std::max(1U, std::thread::hardware_concurrency())), pngs.size(), kMaxWorkers});
  const auto work = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < pngs.size(); i += step) done[i].emplace(indexed(pngs[i]));
  };
  {
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
      threads.push_back(orvex_thread::start("orvex-gif", [&work, w, workers] { work(w, workers); }));
    }
    work(0, std::max<std::size_t>(workers, 1));
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<Indexed> frames;
  frames.reserve(pngs.size());
  int width = 0;
  int height = 0;
  for (std::optional<Result<Indexed>>& frame : done) {
    if (!*frame) return std::unexpected(std::move(*frame).error());
    width = std::max(width, (*frame)->width);
    height = std::max(height, (*frame)->height);
    frames.push_back(std::move(**frame));
  }

  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, to_text, &error);
  if (gif == nullptr) return std::unexpected(failed_to("open the GIF for writing"));
  const auto finish = [&](std::string_view step) -> std::unexpected<ApiError> {
    EGifCloseFile(gif, &error);
    return std::unexpected(failed_to(step));
  };
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_ERROR) return finish("open the GIF for writing");
  // Loop for ever: the NETSCAPE2.0 application block with a count of 0.
  const GifByteType loop[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR || EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif) == GIF_ERROR) {
    return finish("open the GIF for writing");
  }
  const auto delay = static_cast<unsigned>(std::lround(std::max(0.0, seconds_per_frame) * 100));
  for (Indexed& frame : frames) {
    const GifByteType control[] = {0, static_cast<GifByteType>(delay & 0xff), static_cast<GifByteType>((delay >> 8) & 0xff), 0};
    ColorMapObject* map = GifMakeMapObject(256, frame.colours.data());
    if (map == nullptr) return finish("add a frame");
    const bool added = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR &&
                       EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, map) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!added) return finish("add a frame");
    for (int y = 0; y < frame.height; ++y) {
      if (EGifPutLine(gif, frame.pixels.data() + static_cast<std::ptrdiff_t>(y) * frame.width, frame.width) == GIF_ERROR) {
        return finish("add a frame");
      }
    }
  }
  if (EGifCloseFile(gif, &error) == GIF_ERROR) return std::unexpected(failed_to("finish the GIF"));

  // Its folders are made as needed, and a file there is replaced whole.
  if (Result<void> written = files_adapter::write_file(path, bytes); !written) return std::unexpected(written.error());
  return path;
}

}  // namespace orvex_browser::browser_parity::gif_adapter
