// A stand-in for the native window capture: it pictures a main window of the size the test sets,
// applies the crop the window manager chooses, and answers PNG headers (the 24 bytes a size is read
// from, then "picture") of the resulting size. Crops and shrinks read the size of the PNG they are
// given from its header: a crop not wholly inside it is refused as the toolkit refuses it, and a
// shrink keeps its aspect ratio. Every call is recorded. Any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/capture.h"

namespace orvex_testing {

// The first 24 bytes of a PNG file of that size: signature, IHDR length and type, width, height.
inline std::string png_header(std::uint32_t width, std::uint32_t height,
                              std::string_view signature = "\x89PNG\r\n\x1a\n") {
  std::string out(signature);
  out += std::string("\0\0\0\x0d", 4);
  out += "IHDR";
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  return out;
}

class RecordingCapture final : public orvex_native_views::capture::WindowCapture {
 public:
  using PixelRect = orvex_native_views::capture::PixelRect;
  using Shot = orvex_native_views::capture::Shot;
  using CaptureError = orvex_native_views::capture::CaptureError;

  std::uint32_t width = 2880;
  std::uint32_t height = 1800;
  std::optional<CaptureError> fails;         // main_window fails with it
  std::optional<std::string> edit_fails;     // crop and shrink fail with it

  std::expected<Shot, CaptureError> main_window(orvex_native_views::capture::ChooseCrop choose) override {
    std::lock_guard lock(mu_);
    ++calls_;
    if (fails) return std::unexpected(*fails);
    PixelRect kept{0, 0, width, height};
    if (choose) {
      if (auto chosen = choose(width, height)) kept = *chosen;
    }
    crops_.push_back(kept);
    return shot(kept.width, kept.height);
  }

  std::expected<Shot, std::string> crop(std::string_view png, const PixelRect& rect) override {
    std::lock_guard lock(mu_);
    crops_.push_back(rect);
    if (edit_fails) return std::unexpected(*edit_fails);
    const auto size = size_of(png);
    if (!size) return std::unexpected(std::string("not a PNG"));
    if (rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1 || rect.x + rect.width > size->first ||
        rect.y + rect.height > size->second) {
      return std::unexpected(std::string("the rectangle is not inside the picture"));
    }
    return shot(rect.width, rect.height);
  }

  std::expected<Shot, std::string> shrink(std::string_view png, std::uint32_t to) override {
    std::lock_guard lock(mu_);
    shrinks_.push_back(to);
    if (edit_fails) return std::unexpected(*edit_fails);
    const auto size = size_of(png);
    if (!size) return std::unexpected(std::string("not a PNG"));
    const std::int64_t w = std::max<std::int64_t>(to, 1);
    const double ratio = size->first > 0 ? static_cast<double>(size->second) / static_cast<double>(size->first) : 0;
    const std::int64_t h = std::max<std::int64_t>(std::llround(ratio * static_cast<double>(w)), 1);
    return shot(w, h);
  }

  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<PixelRect> crops() const {
    std::lock_guard lock(mu_);
    return crops_;
  }
  // The widths asked of `shrink`, in order.
  std::vector<std::uint32_t> shrinks() const {
    std::lock_guard lock(mu_);
    return shrinks_;
  }

 private:
  static Shot shot(std::int64_t w, std::int64_t h) {
    const auto width = static_cast<std::uint32_t>(w);
    const auto height = static_cast<std::uint32_t>(h);
    return Shot{png_header(width, height) + "picture", width, height};
  }
  // Width and height from the IHDR header.
  static std::optional<std::pair<std::int64_t, std::int64_t>> size_of(std::string_view png) {
    if (png.size() < 24 || png.substr(12, 4) != "IHDR") return std::nullopt;
    const auto at = [&](std::size_t offset) {
      std::int64_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[offset + i]);
      return v;
    };
    return std::pair{at(16), at(20)};
  }

  mutable std::mutex mu_;
  int calls_ = 0;
  std::vector<PixelRect> crops_;
  std::vector<std::uint32_t> shrinks_;
};

}  // namespace orvex_testing
