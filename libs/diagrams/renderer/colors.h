// Hexadecimal colour texts read into channels, and the lighter and darker shades of the node
// gradients.
#pragma once

#include <array>
#include <cstdint>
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

}  // namespace orvex_diagrams_renderer
