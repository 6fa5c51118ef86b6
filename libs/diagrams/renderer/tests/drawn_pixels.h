// Pictures of diagram documents as the programs that show them draw them, read pixel by pixel:
// rsvg-convert (exported pictures; it reads no colour-scheme rule, so it draws the light scheme)
// and headless Chromium (web views), in the light and in the dark colour scheme. Tests of styles
// read the colours off these pictures rather than the document's text.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_diagrams_pixels {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// "#RRGGBB" or "#RGB".
inline Rgb hex(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  const auto channel = [&](std::size_t at, std::size_t n) {
    const int v = std::stoi(std::string(text.substr(at, n)), nullptr, 16);
    return n == 1 ? v * 17 : v;
  };
  if (text.size() == 3) return {channel(0, 1), channel(1, 1), channel(2, 1)};
  return {channel(0, 2), channel(2, 2), channel(4, 2)};
}

inline bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

inline std::string text(const Rgb& c) {
  char out[8];
  std::snprintf(out, sizeof out, "#%02X%02X%02X", c.r & 0xFF, c.g & 0xFF, c.b & 0xFF);
  return out;
}

// The relative luminance and the contrast ratio of two colours, as the accessibility guidelines
// define them (1 to 21).
inline double luminance(const Rgb& c) {
  const auto linear = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

inline double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A picture's pixels, row by row.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;  // three bytes a pixel

  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1000, -1000, -1000};
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]), static_cast<unsigned char>(rgb[i + 2])};
  }

  // The part from (x, y) of that size.
  Picture crop(int x, int y, int w, int h) const {
    Picture out;
    out.width = w;
    out.height = h;
    out.rgb.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int row = y; row < y + h; ++row) {
      for (int col = x; col < x + w; ++col) {
        const Rgb c = at(col, row);
        out.rgb.push_back(static_cast<char>(std::clamp(c.r, 0, 255)));
        out.rgb.push_back(static_cast<char>(std::clamp(c.g, 0, 255)));
        out.rgb.push_back(static_cast<char>(std::clamp(c.b, 0, 255)));
      }
    }
    return out;
  }

  // Within the box from (x0, y0) to (x1, y1) (the far sides left out), the pixel that stands out
  // most from `ground`: the ink of a line of text or of a thin stroke drawn on it.
  Rgb strongest(int x0, int y0, int x1, int y1, const Rgb& ground) const {
    Rgb best = ground;
    double most = 1;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        const Rgb c = at(x, y);
        const double k = contrast(c, ground);
        if (k > most) {
          most = k;
          best = c;
        }
      }
    }
    return best;
  }

  // How many pixels of the box differ from `ground` by more than `tolerance` in some channel.
  int ink(int x0, int y0, int x1, int y1, const Rgb& ground, int tolerance = 40) const {
    int count = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) count += near(at(x, y), ground, tolerance) ? 0 : 1;
    }
    return count;
  }
};

// The pixels of a PNG file, any transparency laid on white.
inline std::optional<Picture> read_png(const std::filesystem::path& png) {
  const auto ppm = orvex_testing::run_capture("convert " + orvex_testing::shell_quoted(png.string()) +
                                              " -background white -alpha remove -depth 8 ppm:-");
  if (!ppm) return std::nullopt;
  // "P6", the width, the height, the largest value, one blank, then the pixels.
  Picture p;
  int largest = 0, read = 0;
  if (std::sscanf(ppm->c_str(), "P6 %d %d %d%n", &p.width, &p.height, &largest, &read) != 3 || largest != 255) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(read) + 1;
  const std::size_t bytes = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3;
  if (ppm->size() < start + bytes) return std::nullopt;
  p.rgb = ppm->substr(start, bytes);
  return p;
}

// The picture written as a PNG file, for looking at.
inline bool write_png(const Picture& p, const std::filesystem::path& png) {
  const std::filesystem::path raw = png.string() + ".rgb";
  orvex_testing::write_file(raw, p.rgb);
  const bool written = orvex_testing::run_capture("convert -size " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                                                  " -depth 8 rgb:" + orvex_testing::shell_quoted(raw.string()) + " " +
                                                  orvex_testing::shell_quoted(png.string()))
                           .has_value();
  std::filesystem::remove(raw);
  return written;
}

// Who draws the picture, and in which colour scheme.
enum class Painter { Rsvg, ChromiumLight, ChromiumDark };

inline std::string_view name_of(Painter p) {
  switch (p) {
    case Painter::Rsvg: return "rsvg-convert";
    case Painter::ChromiumLight: return "Chromium, light";
    case Painter::ChromiumDark: return "Chromium, dark";
  }
  return "";
}

inline constexpr Painter kPainters[] = {Painter::Rsvg, Painter::ChromiumLight, Painter::ChromiumDark};

inline bool dark(Painter p) { return p == Painter::ChromiumDark; }

inline std::string chromium_program() {
  const char* env = std::getenv("CHROME");
  if (env != nullptr && *env != '\0') return env;
  const auto found = orvex_testing::find_program("chromium");
  return found ? found->string() : "/usr/bin/chromium";
}

// Headless Chromium's screenshot of the page `url` in a window of that size: a new profile, no
// first run, GPU, background networking, component update or sync, colours as sRGB.
inline std::optional<Picture> chromium_screenshot(const std::filesystem::path& dir, const std::string& url, int width, int height,
                                                  bool dark_scheme) {
  static int launches = 0;
  const std::filesystem::path png = dir / ("chromium-" + std::to_string(++launches) + ".png");
  const std::filesystem::path profile = dir / ("profile-" + std::to_string(launches));
  std::string command = orvex_testing::shell_quoted(chromium_program()) +
                        " --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update"
                        " --disable-sync --disable-extensions --hide-scrollbars --force-color-profile=srgb"
                        " --window-size=" + std::to_string(width) + "," + std::to_string(height) +
                        " --user-data-dir=" + orvex_testing::shell_quoted(profile.string()) +
                        " --screenshot=" + orvex_testing::shell_quoted(png.string());
  if (dark_scheme) command += " --force-dark-mode";
  if (::geteuid() == 0) command += " --no-sandbox";
  command += " " + orvex_testing::shell_quoted(url) + " 2>/dev/null";
  if (!orvex_testing::run_capture(command)) return std::nullopt;
  return read_png(png);
}

// The width and height the document's root gives it.
inline std::pair<int, int> size_of(const std::string& svg) {
  static const std::regex kRoot(R"~(<svg[^>]* width="([0-9.]+)" height="([0-9.]+)")~");
  std::smatch m;
  if (!std::regex_search(svg, m, kRoot)) return {0, 0};
  return {static_cast<int>(std::ceil(std::stod(m[1]))), static_cast<int>(std::ceil(std::stod(m[2])))};
}

// Each document drawn by the painter: rsvg-convert draws one file after another; Chromium draws
// them all on one page, each as an image at its own place, in one launch per call (a window far
// larger than what it shows, which Chromium's screenshot needs to paint all of it).
inline std::vector<Picture> draw(const std::vector<std::string>& svgs, Painter painter, const std::filesystem::path& dir) {
  static int calls = 0;
  const std::string stem = "drawn-" + std::to_string(++calls) + "-";
  std::vector<Picture> out;
  std::vector<std::pair<int, int>> sizes;
  for (std::size_t i = 0; i < svgs.size(); ++i) {
    orvex_testing::write_file(dir / (stem + std::to_string(i) + ".svg"), svgs[i]);
    sizes.push_back(size_of(svgs[i]));
  }
  if (painter == Painter::Rsvg) {
    for (std::size_t i = 0; i < svgs.size(); ++i) {
      const auto file = dir / (stem + std::to_string(i) + ".svg");
      const auto png = dir / (stem + std::to_string(i) + ".png");
      const bool drawn = orvex_testing::run_capture("rsvg-convert -o " + orvex_testing::shell_quoted(png.string()) + " " +
                                                    orvex_testing::shell_quoted(file.string()))
                             .has_value();
      auto picture = drawn ? read_png(png) : std::nullopt;
      out.push_back(picture ? std::move(*picture) : Picture{});
    }
    return out;
  }
  // One under another, 10 apart.
  std::string page = "<!doctype html><html><head><style>html, body { margin: 0; padding: 0; background: #808080; }"
                     " img { position: absolute; display: block; }</style></head><body>\n";
  int top = 0, width = 0;
  std::vector<int> tops;
  for (std::size_t i = 0; i < svgs.size(); ++i) {
    tops.push_back(top);
    page += "<img src=\"" + stem + std::to_string(i) + ".svg\" style=\"left: 0; top: " + std::to_string(top) + "px\">\n";
    top += sizes[i].second + 10;
    width = std::max(width, sizes[i].first);
  }
  page += "</body></html>\n";
  const auto html = dir / (stem + "page.html");
  orvex_testing::write_file(html, page);
  const auto shot = chromium_screenshot(dir, "file://" + html.string(), std::max(width, 400) + 100, top + 200, dark(painter));
  for (std::size_t i = 0; i < svgs.size(); ++i) {
    out.push_back(shot ? shot->crop(0, tops[i], sizes[i].first, sizes[i].second) : Picture{});
  }
  return out;
}

}  // namespace orvex_diagrams_pixels
