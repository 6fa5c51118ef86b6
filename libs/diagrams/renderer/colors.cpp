#include "libs/diagrams/renderer/colors.h"

#include <algorithm>
#include <cmath>

namespace orvex_diagrams_renderer {

namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Two digits, or "+" and one digit, as an unsigned reading of the pair takes them.
std::optional<std::uint8_t> hex_pair(char a, char b) {
  const auto low = hex_digit(b);
  if (!low) return std::nullopt;
  if (a == '+') return static_cast<std::uint8_t>(*low);
  const auto high = hex_digit(a);
  if (!high) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

// Toward zero, into 0…255.
std::uint8_t channel(double v) {
  if (!(v > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(std::trunc(v), 255.0));
}

std::string hex_text(const Rgb& rgb) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (std::uint8_t c : rgb) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

template <class Shade>
std::string shaded(std::string_view text, Shade shade) {
  const auto rgb = parse_hex_color(text);
  if (!rgb) return std::string(text);
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = channel(shade(static_cast<double>((*rgb)[i])));
  return hex_text(out);
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() == 3) {
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto d = hex_digit(text[i]);
      if (!d) return std::nullopt;
      out[i] = static_cast<std::uint8_t>(*d * 17);
    }
    return out;
  }
  if (text.size() == 6) {
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto v = hex_pair(text[2 * i], text[2 * i + 1]);
      if (!v) return std::nullopt;
      out[i] = *v;
    }
    return out;
  }
  return std::nullopt;
}

std::string lighten_color(std::string_view text, double amount) {
  return shaded(text, [amount](double c) { return std::min(c + amount * (255 - c), 255.0); });
}

std::string darken_color(std::string_view text, double amount) {
  return shaded(text, [amount](double c) { return (1 - amount) * c; });
}

}  // namespace orvex_diagrams_renderer
