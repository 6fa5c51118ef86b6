// Pictures for the computer commands: a managed window (or a region of it) as a PNG file with its
// pixel size, optionally shrunk by a scale factor. The model reads the file from the path in the
// answer.
//
// Every file lies in the private capture folder (~/.orvex-desktop/captures, 0700) under a name
// made with O_EXCL and numbered by the program's one screenshot counter: a window capture is
// "orvex-desktop-<window id>-<n>.png", a shrunk copy "orvex-cu-scaled-<n>.png", a cropped copy
// "orvex-cu-zoom-<n>.png". A capture replaced by a copy is deleted; the picture an answer names is
// left for the caller (and the capture folder's sweep).
//
// Regions and frames are in logical points from the frame's top left; captures are in device
// pixels. The picture functions block (the main thread reads the window): run them on the
// engine's blocking pool, never on the main thread or a worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::images {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr double kMinScale = 0.1;
inline constexpr double kMaxScale = 1;

// One PNG on disk; its size is read from the file's header.
struct Image {
  std::filesystem::path path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // {"path" (lossy UTF-8), "width", "height", "scale" (a float, as asked for)}.
  orvex_json::Value to_json(double scale) const;
  friend bool operator==(const Image&, const Image&) = default;
};

// A checked region: 0 ≤ x0, x1 ≤ W, 0 ≤ y0, y1 ≤ H, x1 − x0 ≥ 1, y1 − y0 ≥ 1.
struct Region {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  // [x0, y0, x1, y1].
  orvex_json::Value to_json() const;
  friend bool operator==(const Region&, const Region&) = default;
};

// "scale": absent or null gives 1; a number from 0.1 to 1 inclusive as it is; anything else
// "invalid_args" "scale is a number from 0.1 to 1".
Result<double> scale_arg(const orvex_json::Value& args);

// "region" in a frame of `width` × `height`: four numbers, clamped into the frame, never reordered.
// "invalid_args" "region is [x0, y0, x1, y1] in the screenshot frame" for another shape;
// "invalid_args" "region [10.0, 20.0, 10.5, 40.0] is empty inside the 1440×900 frame; x1 > x0 and
// y1 > y0" when a side is under 1 after clamping.
Result<Region> region_arg(const orvex_json::Value& args, double width, double height);

// The capture as an `Image`: itself at scale 1 or more; below 1 a copy resampled to round(scale ×
// width) pixels wide (the capture is then deleted). Errors of the PNG reader and the resampler.
Result<Image> finish(Host& host, const Caller& caller, std::filesystem::path capture, double scale);

// A copy of the region of the capture (whose frame is `frame_width` points wide: the ratio of
// pixels to points comes from the widths), each side at least 1 pixel; its path.
Result<std::filesystem::path> crop_region(Host& host, const Caller& caller, const std::filesystem::path& capture,
                                          const Region& region, double frame_width);

// The window as a picture (the screenshot tools' capture of just that window), finished at the scale.
Result<Image> window(Host& host, const Caller& caller, std::string_view window_id, double scale);

// The region of the window (its frame `frame_width` × `frame_height` points), finished at the
// scale; the whole capture is deleted whatever the crop's outcome.
Result<Image> window_zoom(Host& host, const Caller& caller, std::string_view window_id, const Region& region,
                          double frame_width, double frame_height, double scale);

}  // namespace orvex_computer_use::computer::images
