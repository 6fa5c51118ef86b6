#include "desktop/computer-use/computer/images.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "desktop/windows/screenshot.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer::images {

namespace {

namespace shots = orvex_windows::screenshot;
namespace code = orvex_wm_types::error::code;

using orvex_json::Value;

// Copies are new files of the private capture folder, made with O_EXCL and numbered by the
// screenshot counter (`shrink` and `crop` without a destination): never files of a shared
// temporary folder under names another user could guess or plant first.
inline constexpr std::string_view kScaledStem = "orvex-cu-scaled-";
inline constexpr std::string_view kZoomStem = "orvex-cu-zoom-";

ApiError bad_scale() { return ApiError(code::invalid_args, "scale is a number from 0.1 to 1"); }
ApiError bad_region() { return ApiError(code::invalid_args, "region is [x0, y0, x1, y1] in the screenshot frame"); }

// Round half away from zero, as an integer.
std::int64_t whole(double v) { return std::llround(v); }

// A number as the JSON writer prints a float ("10.0", "-50.5").
std::string decimal(double v) { return orvex_json::to_string(Value(v)); }

// A replaced capture goes; a file that cannot be removed is left to the capture folder's sweep.
void discard(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

Value Image::to_json(double scale) const {
  orvex_json::Object out;
  out.push_back("path", Value(orvex_json::lossy_utf8(path.native())));
  out.push_back("width", Value(width));
  out.push_back("height", Value(height));
  out.push_back("scale", Value(scale));
  return Value(std::move(out));
}

Value Region::to_json() const { return Value(orvex_json::Array{Value(x0), Value(y0), Value(x1), Value(y1)}); }

Result<double> scale_arg(const Value& args) {
  const Value* scale = args.find("scale");
  if (scale == nullptr || scale->is_null()) return 1.0;
  if (!scale->is_number()) return std::unexpected(bad_scale());
  const std::optional<double> v = scale->to_f64();
  if (!v || !(*v >= kMinScale && *v <= kMaxScale)) return std::unexpected(bad_scale());
  return *v;
}

Result<Region> region_arg(const Value& args, double width, double height) {
  const Value* region = args.find("region");
  const orvex_json::Array* items = region != nullptr ? region->if_array() : nullptr;
  if (items == nullptr || items->size() != 4) return std::unexpected(bad_region());
  double given[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<double> v = (*items)[i].is_number() ? (*items)[i].to_f64() : std::nullopt;
    if (!v) return std::unexpected(bad_region());
    given[i] = *v;
  }
  const auto into = [](double v, double bound) { return std::clamp(v, 0.0, std::max(bound, 0.0)); };
  const Region out{into(given[0], width), into(given[1], height), into(given[2], width), into(given[3], height)};
  if (out.x1 - out.x0 < 1 || out.y1 - out.y0 < 1) {
    std::string listed = "[";
    for (std::size_t i = 0; i < 4; ++i) listed += (i > 0 ? ", " : "") + decimal(given[i]);
    listed += "]";
    return std::unexpected(ApiError(code::invalid_args, "region " + listed + " is empty inside the " +
                                                            std::to_string(whole(width)) + "\u00d7" +
                                                            std::to_string(whole(height)) +
                                                            " frame; x1 > x0 and y1 > y0"));
  }
  return out;
}

Result<Image> finish(Host& host, const Caller& caller, std::filesystem::path capture, double scale) {
  const Result<shots::PngSize> size = shots::png_size(capture);
  if (!size) return std::unexpected(size.error());
  if (scale >= 1) return Image{std::move(capture), size->width, size->height};
  // `shrink` takes 0 as 1 and keeps the aspect ratio; the copy is a new file of the capture folder.
  const auto width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(whole(scale * size->width), 0, size->width));
  Result<std::string> scaled = shots::shrink(host, caller, capture, std::nullopt, kScaledStem, width);
  if (!scaled) return std::unexpected(std::move(scaled.error()));
  discard(capture);
  std::filesystem::path copy(std::move(*scaled));
  const Result<shots::PngSize> copied = shots::png_size(copy);
  if (!copied) return std::unexpected(copied.error());
  return Image{std::move(copy), copied->width, copied->height};
}

Result<std::filesystem::path> crop_region(Host& host, const Caller& caller, const std::filesystem::path& capture,
                                          const Region& region, double frame_width) {
  const Result<shots::PngSize> size = shots::png_size(capture);
  if (!size) return std::unexpected(size.error());
  const double ratio = frame_width > 0 ? size->width / frame_width : 1;
  // Each side at least one pixel. Rounding each edge on its own can reach one pixel past the
  // picture (a region from x0 = 0.5 to the frame's right edge), and a capture cut at the main
  // window's edge is smaller than its frame: the rectangle is cut at the picture's edges, which
  // the toolkit's crop would otherwise refuse.
  const auto side = [](double start, double length, std::int64_t limit, std::int64_t& at, std::int64_t& extent) {
    at = std::clamp<std::int64_t>(whole(start), 0, std::max<std::int64_t>(limit - 1, 0));
    extent = std::max<std::int64_t>(whole(length), 1);
    extent = std::max<std::int64_t>(std::min(extent, limit - at), 1);
  };
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  side(ratio * region.x0, ratio * (region.x1 - region.x0), size->width, left, width);
  side(ratio * region.y0, ratio * (region.y1 - region.y0), size->height, top, height);
  const shots::CropRect rect{static_cast<double>(left), static_cast<double>(top), static_cast<double>(width),
                             static_cast<double>(height)};
  Result<std::string> cropped = shots::crop(host, caller, capture, std::nullopt, kZoomStem, rect);
  if (!cropped) return std::unexpected(std::move(cropped.error()));
  return std::filesystem::path(std::move(*cropped));
}

Result<Image> window(Host& host, const Caller& caller, std::string_view window_id, double scale) {
  Result<shots::Captured> shot = shots::capture_window(host, caller, window_id, std::nullopt);
  if (!shot) return std::unexpected(std::move(shot.error()));
  return finish(host, caller, std::filesystem::path(std::move(shot->path)), scale);
}

Result<Image> window_zoom(Host& host, const Caller& caller, std::string_view window_id, const Region& region,
                          double frame_width, double /*frame_height: the ratio comes from the widths*/,
                          double scale) {
  Result<shots::Captured> shot = shots::capture_window(host, caller, window_id, std::nullopt);
  if (!shot) return std::unexpected(std::move(shot.error()));
  const std::filesystem::path whole_capture(std::move(shot->path));
  Result<std::filesystem::path> cropped = crop_region(host, caller, whole_capture, region, frame_width);
  discard(whole_capture);
  if (!cropped) return std::unexpected(std::move(cropped.error()));
  return finish(host, caller, std::move(*cropped), scale);
}

}  // namespace orvex_computer_use::computer::images
