// Hexadecimal colour texts read into channels, the lighter and darker shades of the node
// gradients, and the contrast of colours that keeps text and lines legible on what they are drawn
// on.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_diagrams_renderer {

using Rgb = std::array<std::uint8_t, 3>;

// Any number of leading "#", then three hexadecimal digits (each doubled) or three two-character
// pairs, where a pair may also be "+" and one digit; anything else is no colour.
std::optional<Rgb> parse_hex_color(std::string_view text);
// "#rrggbb" in lower case with each channel moved `amount` of the way to 255 (lighten) or scaled
// by 1 − `amount` (darken); a text that is no colour comes back unchanged.
std::string lighten_color(std::string_view text, double amount);
std::string darken_color(std::string_view text, double amount);

// The relative luminance of a colour (0 black to 1 white), and the contrast ratio of two colours
// (1 to 21), as the accessibility guidelines define them.
double relative_luminance(const Rgb& c);
double contrast_ratio(const Rgb& a, const Rgb& b);

// The least contrast reached on any of the grounds; infinite when no ground is a colour.
double least_contrast(const Rgb& c, std::initializer_list<std::string_view> grounds);

// The colour as it stands when it reaches `ratio` on every ground; otherwise moved toward black or
// white, whichever gets there sooner (or, when neither does, whichever comes closer), only as far
// as it must, written "#RRGGBB". A text that is no colour comes back unchanged.
std::string legible_on(std::string_view colour, std::initializer_list<std::string_view> grounds, double ratio);

}  // namespace orvex_diagrams_renderer
