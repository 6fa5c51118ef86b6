// The rule book of the SVG sanitiser: which elements stay, which attributes may stay, which
// attribute and CSS values are safe, what a local reference is, and the cleaning of inline
// declarations and of style sheets. Names compare exactly and case-sensitively.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/text/sorted_table.h"

namespace leafsmith_brand::policy {

enum class ElementAction { Keep, Unwrap, Drop };

// The name tables, each in byte order.
inline constexpr std::array<std::string_view, 22> kKeptElements{
    "circle", "clipPath", "defs", "desc", "ellipse", "g", "line", "linearGradient", "mask", "path", "polygon",
    "polyline", "radialGradient", "rect", "stop", "style", "svg", "symbol", "text", "title", "tspan", "use",
};
inline constexpr std::array<std::string_view, 33> kPresentationProperties{
    "clip-path", "clip-rule", "color", "display", "dominant-baseline", "fill", "fill-opacity", "fill-rule",
    "font-family", "font-size", "font-style", "font-weight", "isolation", "letter-spacing", "mask",
    "mix-blend-mode", "opacity", "paint-order", "shape-rendering", "stop-color", "stop-opacity", "stroke",
    "stroke-dasharray", "stroke-dashoffset", "stroke-linecap", "stroke-linejoin", "stroke-miterlimit",
    "stroke-opacity", "stroke-width", "text-anchor", "transform", "vector-effect", "visibility",
};
inline constexpr std::array<std::string_view, 3> kCssOnlyProperties{
    "text-decoration", "transform-origin", "white-space",
};
inline constexpr std::array<std::string_view, 44> kStructuralAttributes{
    "alignment-baseline", "aria-hidden", "aria-label", "class", "clipPathUnits", "cx", "cy", "d", "dx", "dy",
    "focusable", "fr", "fx", "fy", "gradientTransform", "gradientUnits", "height", "href", "id", "lang",
    "lengthAdjust", "maskContentUnits", "maskUnits", "offset", "pathLength", "points", "preserveAspectRatio",
    "r", "role", "rotate", "rx", "ry", "spreadMethod", "style", "textLength", "viewBox", "width", "x", "x1",
    "x2", "xml:space", "y", "y1", "y2",
};
static_assert(orvex_text::strictly_sorted(kKeptElements));
static_assert(orvex_text::strictly_sorted(kPresentationProperties));
static_assert(orvex_text::strictly_sorted(kCssOnlyProperties));
static_assert(orvex_text::strictly_sorted(kStructuralAttributes));

// Every attribute name `attribute_allowed` takes, in one table for one lookup.
inline constexpr auto kAllowedAttributes = [] {
  std::array<std::string_view, kPresentationProperties.size() + kStructuralAttributes.size() + 1> all{};
  auto at = std::ranges::copy(kPresentationProperties, all.begin()).out;
  at = std::ranges::copy(kStructuralAttributes, at).out;
  *at = "xlink:href";
  std::ranges::sort(all);
  return all;
}();
static_assert(orvex_text::strictly_sorted(kAllowedAttributes));

// The one element whose tags go while its content stays.
inline constexpr std::string_view kUnwrappedElement = "a";
// The one attribute allowed beyond the tables.
inline constexpr std::string_view kXlinkHref = "xlink:href";
// The longest identifier a local reference may name.
inline constexpr std::size_t kMaxLocalRef = 128;

// Keep for the kept names, Unwrap for `a`, Drop for every other name.
ElementAction element_action(std::string_view name);
// Whether an attribute of this name may stay: a presentation property, a structural attribute or
// `xlink:href`.
bool attribute_allowed(std::string_view name);
// Whether an attribute or CSS value holds nothing that runs script, loads from outside or escapes
// its context: no script or data schemes, expressions, imports, markup or backslashes, and every
// url(…) a local reference.
bool value_is_safe(std::string_view value);
// Whether the value, trimmed of white space, is "#" followed by 1 to 128 identifier characters.
bool local_ref(std::string_view value);
// Whether every byte is an identifier character and there are 1 to 128 of them.
bool identifier(std::string_view text);

// Kept text and the items dropped from it, in the order met.
struct Cleaned {
  std::string text;
  std::vector<std::string> dropped;
  friend bool operator==(const Cleaned&, const Cleaned&) = default;
};
// Inline declarations ("fill:red;stroke:blue"): the safe ones of allowed properties, rewritten
// without spaces; each refused one by its lower-cased name, each piece without a colon by its
// first 40 characters.
Cleaned clean_declarations(std::string_view text);
// A style sheet: rules with plain selectors whose declarations survive, comments gone; each refused
// rule as "rule " and its selector's first 40 characters, each piece without a brace as
// "malformed rule".
Cleaned clean_stylesheet(std::string_view text);

}  // namespace leafsmith_brand::policy
