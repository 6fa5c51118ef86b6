#include "libs/diagrams/renderer/colors.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

namespace {

double linear(std::uint8_t v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(const Rgb& c) { return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]); }

double contrast_ratio(const Rgb& a, const Rgb& b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double least_contrast(const Rgb& c, std::initializer_list<std::string_view> grounds) {
  double least = std::numeric_limits<double>::infinity();
  for (const std::string_view ground : grounds) {
    if (const auto g = parse_hex_color(ground)) least = std::min(least, contrast_ratio(c, *g));
  }
  return least;
}

std::string legible_on(std::string_view colour, std::initializer_list<std::string_view> grounds, double ratio) {
  const auto rgb = parse_hex_color(colour);
  if (!rgb || least_contrast(*rgb, grounds) >= ratio) return std::string(colour);
  const auto mixed = [&](double target, double t) {
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(std::lround((*rgb)[i] + t * (target - (*rgb)[i])));
    return out;
  };
  // Along the way to each end the contrast only grows (the grounds lie to the other side), so the
  // least step that reaches the ratio is found by halving.
  struct Way {
    Rgb colour;
    double step;
    double reached;
  };
  const auto toward = [&](double target) {
    const Rgb end = mixed(target, 1);
    if (least_contrast(end, grounds) < ratio) return Way{end, 2, least_contrast(end, grounds)};
    double low = 0, high = 1;
    for (int i = 0; i < 12; ++i) {
      const double mid = (low + high) / 2;
      (least_contrast(mixed(target, mid), grounds) >= ratio ? high : low) = mid;
    }
    const Rgb at = mixed(target, high);
    return Way{at, high, least_contrast(at, grounds)};
  };
  const Way dark = toward(0), light = toward(255);
  const Way& best = dark.step != light.step ? (dark.step < light.step ? dark : light) : (dark.reached >= light.reached ? dark : light);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (std::uint8_t c : best.colour) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace orvex_diagrams_renderer
