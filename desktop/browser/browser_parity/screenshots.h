// Pictures of a tab's page for the browser computer tool: "screenshot" (the whole viewport) and
// "zoom" (a rectangle of it), as PNG. A picture is kept in the image store for `uploadImage`,
// written to the scratch folder for the caller to look at, and offered to the tab's GIF recording.
//
// At scale 1 a screenshot has one pixel per viewport CSS pixel, so a point read off it is a
// viewport coordinate: the capture scale is the scale over the page's device pixel ratio (at least
// 0.05). A zoom's capture scale is the scale itself, so on a page of ratio 2 it has two picture
// pixels per viewport pixel.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/browser/browser_parity/args.h"
#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::computer {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

inline constexpr double kMinScale = 0.1;
inline constexpr double kMaxScale = 1;
// The smallest capture scale the snapshot takes.
inline constexpr double kMinCaptureScale = 0.05;

// A rectangle of the viewport in CSS pixels (points of the web view while the page is not zoomed).
using Crop = orvex_native_views::Rect;

struct Picture {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What is captured: the crop (none: the whole view) and the capture scale.
struct Capture {
  std::optional<Crop> crop;
  double scale = 1;
  friend bool operator==(const Capture&, const Capture&) = default;
};

// The capture of a scale (none: 1), a region and the page's reported device pixel ratio (none,
// zero or less: 1). "invalid_args" "scale is 0.1 to 1" for a scale outside that (or not finite);
// "invalid_args" "region is [x0, y0, x1, y1] with x1 > x0 and y1 > y0, in viewport pixels" for a
// region with a negative corner or no area. The region is not held to the viewport.
std::expected<Capture, ApiError> capture_of(std::optional<double> scale, const std::optional<args::Box>& region,
                                            std::optional<double> dpr);

// The tab's page made live, then its content web view pictured as PNG at the capture scale, after
// the pending screen updates. "internal" "app not ready" without the application; the page's
// errors; "screenshot_failed" with the snapshot's message.
orvex_engine::Task<std::expected<Picture, ApiError>> shoot(Host& host, std::string tab_id, Capture capture);

// "screenshot" (no region) or "zoom": {"tabId", "action", "imageId", "path", "width", "height",
// "mime", "viewport", "onScreen", "hint"}. The picture goes to the image store under the caller's
// grant requester, to "<tab>-<image id>.png" in the scratch folder, and to the tab's recording.
orvex_engine::Task<std::expected<orvex_json::Value, ApiError>> screenshot(Host& host, Caller caller,
                                                                          std::string tab_id,
                                                                          std::optional<double> scale,
                                                                          std::optional<args::Box> region);

}  // namespace orvex_browser::browser_parity::computer
