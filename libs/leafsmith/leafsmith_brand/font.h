// Font inspection: whether uploaded bytes are a web font of one of four formats, and the few facts
// shown about it (format, size, family, weight, style).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/leafsmith/leafsmith_brand/error.h"
#include "libs/platform/json/value.h"

namespace leafsmith_brand::font {

enum class FontFormat : std::uint8_t { Woff2 = 0, Woff = 1, Ttf = 2, Otf = 3 };
enum class FontStyle : std::uint8_t { Normal, Italic };

// "woff2", "woff", "ttf", "otf".
std::string_view format_name(FontFormat format);
// "normal", "italic".
std::string_view style_name(FontStyle style);

struct FontInfo {
  std::optional<std::string> family;
  std::uint64_t size = 0;
  std::optional<std::uint16_t> weight;
  std::optional<FontStyle> style;
  FontFormat format = FontFormat::Ttf;
  friend bool operator==(const FontInfo&, const FontInfo&) = default;
};

// The object {"format", "size", "family", "weight", "style"}, an absent fact as null.
orvex_json::Value to_json(const FontInfo& info);

inline constexpr std::size_t kMaxFontBytes = 2097152;
inline constexpr std::size_t kWoff2HeaderBytes = 48;
inline constexpr std::size_t kWoffHeaderBytes = 44;

// Reads a TrueType or OpenType face's facts, or checks a WOFF or WOFF2 container's header (never
// decompressing it). Refusals are `BrandError::FontRejected`.
std::expected<FontInfo, BrandError> inspect_font(std::string_view bytes);

// The checks of a WOFF (44-byte) or WOFF2 (48-byte) header: its length, its declared file length,
// its table count and the wrapped font's flavour.
std::expected<void, BrandError> check_woff_header(std::string_view bytes, std::size_t header_length);

}  // namespace leafsmith_brand::font
