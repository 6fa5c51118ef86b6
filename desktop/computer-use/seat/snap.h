// The steps of "seat.snapshot": the picture's format and scale, and what the page says about itself
// just before the picture is taken. The image is kept small: its long edge is at most 1568 device
// pixels and JPEG at quality 0.4 is the default.
#pragma once

#include <optional>
#include <string>

#include "desktop/computer-use/seat/book.h"
#include "desktop/native-views/snapshot.h"
#include "libs/platform/engine/task.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::seat::snap {

inline constexpr double kLongestEdge = 1568;
inline constexpr double kJpegQuality = 0.4;
inline constexpr double kSmallestScale = 0.05;

// The page's viewport in CSS pixels, its device pixel ratio, address and title.
struct Metrics {
  std::string url;
  std::string title;
  double w = 0;
  double h = 0;
  double dpr = 1;
  // Reads the page's answer (or the "value" it is wrapped in): "w" and "h" must be numbers.
  static std::optional<Metrics> parse(const orvex_json::Value& value);
  friend bool operator==(const Metrics&, const Metrics&) = default;
};

struct Format {
  orvex_native_views::snapshot::SnapshotFormat format = orvex_native_views::snapshot::SnapshotFormat::Jpeg;
  double quality = kJpegQuality;  // JPEG only
  friend bool operator==(const Format&, const Format&) = default;
};

// "format": absent or "jpeg" is JPEG at 0.4, "png" is PNG; anything else is refused.
orvex_wm_types::error::Result<Format> format_of(const orvex_json::Value& args);
// The request clamped to 0.05..1 (1 when absent or not finite), times what keeps the long edge in
// device pixels at most 1568, clamped to 0.05..1 again. A ratio below 0.5 counts as 0.5.
double capped_scale(std::optional<double> requested, double w, double h, double dpr);

// What the page reports about itself, asked again every 100 ms while its web view is being built,
// for at most 10 s. `content`: the window's content web view, else its frame.
orvex_engine::Task<orvex_wm_types::error::Result<Metrics>> metrics(orvex_host::host::Host& host, std::string window,
                                                                   bool content);
// Everything from the page target to the answer: metrics, page epoch, picture, answer object.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> take(orvex_host::host::Host& host,
                                                                          lease::Lease lease,
                                                                          std::optional<std::string> tab,
                                                                          std::optional<double> requested,
                                                                          Format format);

}  // namespace orvex_computer_use::seat::snap
