// Writing recorded frames as an animated GIF: each PNG decoded, quantised to 256 colours and
// written as one image shown for the given time, the whole looping for ever.
#pragma once

#include <gif_lib.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "desktop/wm-types/error.h"

namespace orvex_browser::browser_parity::gif_adapter {

// One frame as palette indices, row by row, and its palette of 256 colours.
struct Indexed {
  int width = 0;
  int height = 0;
  std::vector<GifByteType> pixels;
  std::vector<GifColorType> colours;
};

// The PNG decoded (GdkPixbuf) and quantised to 256 colours (giflib); "gif_failed" "could not read
// a frame" or "could not decode a frame".
orvex_wm_types::error::Result<Indexed> indexed(const std::string& png);

// The GIF of the frames at `path`, written whole (a file there is replaced), its folders made as
// needed: the path; "io_error" when a folder cannot be made or the file not written, "gif_failed"
// "could not <step>" when a frame is no image or the encoder fails.
orvex_wm_types::error::Result<std::filesystem::path> encode(std::span<const std::string> pngs,
                                                           const std::filesystem::path& path,
                                                           double seconds_per_frame);

}  // namespace orvex_browser::browser_parity::gif_adapter
