// Writing recorded frames as an animated GIF: each PNG decoded, quantised to 256 colours and
// written as one image shown for the given time, the whole looping for ever.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "desktop/wm-types/error.h"

namespace orvex_browser::browser_parity::gif_adapter {

// The GIF of the frames at `path`, written whole (a file there is replaced), its folders made as
// needed: the path; "io_error" when a folder cannot be made or the file not written, "gif_failed"
// "could not <step>" when a frame is no image or the encoder fails.
orvex_wm_types::error::Result<std::filesystem::path> encode(std::span<const std::string> pngs,
                                                           const std::filesystem::path& path,
                                                           double seconds_per_frame);

}  // namespace orvex_browser::browser_parity::gif_adapter
