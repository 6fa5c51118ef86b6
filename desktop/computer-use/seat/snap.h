// The steps of "seat.snapshot": the picture's format and scale, and what the page says about itself
// just before the picture is taken. The image is kept small: its long edge is at most 1568 device
// pixels and JPEG at quality 0.4 is the default.
#pragma once

#include <optional>
#include <string>

#include "desktop/native-views/snapshot.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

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

}  // namespace orvex_computer_use::seat::snap
