// The SVG sanitiser: one streaming pass over an uploaded illustration that keeps a fixed vocabulary
// of drawing elements and presentation attributes, gives the root the SVG namespace and an explicit
// viewBox, and counts every construct it left out. What it cannot make safe is either counted or
// refuses the whole document.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/leafsmith/leafsmith_brand/error.h"

namespace leafsmith_brand::svg {

enum class RemovalKind : std::uint8_t {
  Element = 0,
  Attribute = 1,
  Style = 2,
  Doctype = 3,
  Entity = 4,
  ProcessingInstruction = 5,
  RootSize = 6,
};

// One kind of construct left out, and how many times.
struct Removal {
  RemovalKind kind;
  std::string name;
  std::uint64_t count = 0;
  friend bool operator==(const Removal&, const Removal&) = default;
};

struct SanitisedSvg {
  std::string svg;
  // The root's own viewBox when valid, otherwise the one derived from its width and height.
  std::string view_box;
  // One entry per (kind, name), ordered by kind and then by name in byte order.
  std::vector<Removal> removed;
};

inline constexpr std::size_t kMaxSvgBytes = 524288;
inline constexpr std::size_t kMaxElements = 20000;
inline constexpr std::size_t kMaxOpenElements = 64;

// Sanitises an SVG document given as bytes (a leading UTF-8 byte-order mark is skipped). Refusals
// are `BrandError::SvgRejected`.
std::expected<SanitisedSvg, BrandError> sanitize_svg_bytes(std::string_view bytes);

// A viewBox's four numbers, split at white space and commas: valid with exactly four finite
// numbers whose width and height are above 0.
std::optional<std::array<double, 4>> parse_view_box(std::string_view text);

}  // namespace leafsmith_brand::svg
