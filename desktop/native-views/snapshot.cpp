#include "desktop/native-views/snapshot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"

namespace orvex_native_views::snapshot {

namespace {

// The shortest decimal text that reads back as `d` ("0", "1.5", "inf"); "NaN" for a NaN.
std::string shortest(double d) {
  if (std::isnan(d)) return "NaN";
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
  return std::string(buffer, end);
}

}  // namespace

std::optional<std::string> validate_scale(std::optional<double> scale) {
  if (!scale) return std::nullopt;
  const double s = *scale;
  if (std::isfinite(s) && s >= kMinScale && s <= 1.0) return std::nullopt;
  return "scale must be between " + shortest(kMinScale) + " and 1 (a fraction of the view's width), got " +
         shortest(s);
}

std::optional<double> snapshot_width(std::optional<double> base_width, double scale) {
  if (!base_width || !std::isfinite(*base_width) || *base_width <= 0) return std::nullopt;
  return std::max(1.0, std::round(*base_width * scale));
}

double effective_quality(double quality) {
  if (!std::isfinite(quality)) return kDefaultQuality;
  return std::clamp(quality, 0.0, 1.0);
}

Plan plan_for(const SnapshotOptions& options, double view_width) {
  Plan plan;
  plan.rect = options.rect;
  if (options.scale || options.rect) {
    const double base = options.rect ? options.rect->width : view_width;
    plan.width = snapshot_width(base, options.scale.value_or(1.0));
  }
  return plan;
}

namespace {

// A length in pixels that is never below 1.
int at_least_one(double pixels) {
  if (!(pixels >= 1.0)) return 1;
  if (pixels > 1e9) return 1'000'000'000;
  return static_cast<int>(std::lround(pixels));
}

}  // namespace

Frame frame_for(const Plan& plan, int pixels_wide, int pixels_high, double device_scale) {
  Frame frame;
  if (pixels_wide <= 0 || pixels_high <= 0) return frame;
  if (!(device_scale > 0) || !std::isfinite(device_scale)) device_scale = 1;
  double x0 = 0;
  double y0 = 0;
  double x1 = pixels_wide;
  double y1 = pixels_high;
  if (plan.rect) {
    const Rect& r = *plan.rect;
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height) ||
        r.width <= 0 || r.height <= 0) {
      return frame;
    }
    x0 = std::max(0.0, std::round(r.x * device_scale));
    y0 = std::max(0.0, std::round(r.y * device_scale));
    x1 = std::min<double>(pixels_wide, std::round((r.x + r.width) * device_scale));
    y1 = std::min<double>(pixels_high, std::round((r.y + r.height) * device_scale));
    if (x1 <= x0 || y1 <= y0) return frame;
  }
  frame.x = static_cast<int>(x0);
  frame.y = static_cast<int>(y0);
  frame.width = static_cast<int>(x1 - x0);
  frame.height = static_cast<int>(y1 - y0);
  frame.out_width = frame.width;
  frame.out_height = frame.height;
  if (plan.width) {
    // The width is that of the whole rect (or view): the part of it on the picture keeps its share.
    const double base = plan.rect ? plan.rect->width * device_scale : static_cast<double>(pixels_wide);
    const double factor = *plan.width * device_scale / base;
    frame.out_width = at_least_one(frame.width * factor);
    frame.out_height = at_least_one(frame.height * factor);
  }
  return frame;
}

bool is_flat(const Bitmap& b) {
  if (b.width <= 0 || b.height <= 0 || b.bytes_per_row < 0 || b.bits_per_pixel <= 0 || b.data == nullptr ||
      b.planar || b.bits_per_pixel % 8 != 0) {
    return false;
  }
  const std::int64_t pixel = b.bits_per_pixel / 8;
  // Sizes that would overflow cannot describe a real buffer.
  if (b.width > (INT64_MAX / pixel) || b.height > INT64_MAX / std::max<std::int64_t>(b.bytes_per_row, 1)) return false;
  if (b.bytes_per_row < b.width * pixel) return false;
  const std::int64_t last_end = (b.height - 1) * b.bytes_per_row + b.width * pixel;
  if (b.height * b.bytes_per_row < last_end || static_cast<std::uint64_t>(last_end) > b.size) return false;
  const std::uint8_t* first = b.data;
  for (std::int64_t i = 0; i < 32; ++i) {
    const std::int64_t row = (b.height - 1) * i / 31;
    for (std::int64_t j = 0; j < 32; ++j) {
      const std::int64_t column = (b.width - 1) * j / 31;
      const std::uint8_t* at = b.data + row * b.bytes_per_row + column * pixel;
      if (std::memcmp(at, first, static_cast<std::size_t>(pixel)) != 0) return false;
    }
  }
  return true;
}

std::string describe(std::optional<std::string_view> description, bool had_error) {
  if (!had_error) return "WebKit returned no snapshot and no error";
  if (!description || description->empty()) return "WebKit returned an error with no description";
  return "WebKit could not snapshot: " + orvex_json::lossy_utf8(*description);
}

orvex_engine::Task<std::expected<WebviewSnapshot, std::string>> snapshot_webview(
    SnapshotSource& source, const orvex_clock::Clock& clock, std::string label, SnapshotOptions options,
    std::chrono::milliseconds limit) {
  if (std::optional<std::string> refused = validate_scale(options.scale)) co_return std::unexpected(*refused);
  if (!source.has(label)) co_return std::unexpected("no webview labelled " + orvex_json::quoted(label));
  auto [sender, receiver] = orvex_engine::one_shot<Answer>();
  auto slot = std::make_shared<AnswerSlot>(std::move(sender));
  const SnapshotFormat format = options.format;
  // The source holds the only way back from here on: once it lets go unanswered, the wait ends.
  std::expected<void, std::string> taken = source.take(label, options, std::move(slot));
  if (!taken) {
    co_return std::unexpected("webview " + orvex_json::quoted(label) +
                              " would not hand over its view: " + taken.error());
  }
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, limit);
  std::expected<Answer, orvex_engine::OneShotEnd> got = co_await receiver.wait(clock, deadline);
  if (!got) {
    if (got.error() == orvex_engine::OneShotEnd::timeout) {
      const std::string within = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + "s"
                                                           : std::to_string(limit.count()) + "ms";
      co_return std::unexpected("WebKit did not produce a snapshot of " + orvex_json::quoted(label) + " within " +
                                within);
    }
    co_return std::unexpected(std::string(text::kDropped));
  }
  if (!*got) co_return std::unexpected(std::move(got->error()));
  Encoded& encoded = **got;
  if (encoded.width == 0 || encoded.height == 0) co_return std::unexpected(std::string(text::kNoPixels));
  WebviewSnapshot shot;
  shot.bytes = std::move(encoded.bytes);
  shot.mime = format == SnapshotFormat::Jpeg ? "image/jpeg" : "image/png";
  shot.width = encoded.width;
  shot.height = encoded.height;
  shot.flat = encoded.flat;
  co_return shot;
}

}  // namespace orvex_native_views::snapshot
