#include "libs/diagrams/ast/ast.h"

#include <array>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <limits>

namespace orvex_diagrams_ast {

namespace {

constexpr std::array<std::string_view, ShapeKind::kCount> kShapeTexts = {
    "rectangle", "rounded_rectangle", "circle", "oval",     "diamond", "hexagon",   "cloud",     "cylinder",
    "page",      "person",            "parallelogram", "stored_data", "callout", "queue", "step", "package",
    "class",     "sql_table",         "image",  "code",     "text",    "sequence_diagram",
};

bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ShapeKind> ShapeKind::from_str(std::string_view text) {
  for (std::size_t i = 0; i < kShapeTexts.size(); ++i) {
    if (equals_ignoring_case(text, kShapeTexts[i])) return ShapeKind(static_cast<Kind>(i));
  }
  return std::nullopt;
}

std::string_view ShapeKind::text() const { return kShapeTexts[kind_]; }

Key Key::simple(std::string segment) { return Key{{std::move(segment)}}; }

std::string Key::full_path() const {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    out += path[i];
  }
  return out;
}

std::string_view Label::caption() const {
  if (const auto* text = std::get_if<Text>(&value)) return text->text;
  if (const auto* markdown = std::get_if<Markdown>(&value)) return markdown->text;
  return std::get<Code>(value).content;
}

void StyleMap::set(std::string key, StyleValue value) { entries.insert_or_assign(std::move(key), std::move(value)); }

std::optional<double> read_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  // Digits, an optional fraction, an optional exponent: checked here, since from_chars also reads
  // forms this reader refuses.
  std::size_t at = 0;
  std::size_t digits = 0;
  while (at < body.size() && body[at] >= '0' && body[at] <= '9') ++at, ++digits;
  if (at < body.size() && body[at] == '.') {
    ++at;
    while (at < body.size() && body[at] >= '0' && body[at] <= '9') ++at, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < body.size() && (body[exponent] == '+' || body[exponent] == '-')) ++exponent;
    const std::size_t first = exponent;
    while (exponent < body.size() && body[exponent] >= '0' && body[exponent] <= '9') ++exponent;
    if (exponent == first) return std::nullopt;
    at = exponent;
  }
  if (at != body.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Past the largest double reads as infinity, below the smallest as zero, keeping the sign:
    // which of the two, the place of the first significant digit and the exponent tell.
    const std::size_t e = body.find_first_of("eE");
    const std::string_view mantissa = body.substr(0, e);
    long magnitude = 0;
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first != std::string_view::npos) {
      magnitude = first < point ? static_cast<long>(point - first) : -static_cast<long>(first - point - 1);
    }
    if (e != std::string_view::npos) {
      long exponent = 0;
      std::string_view digits_text = body.substr(e + 1);
      const bool down = !digits_text.empty() && digits_text.front() == '-';
      if (!digits_text.empty() && (digits_text.front() == '-' || digits_text.front() == '+')) digits_text.remove_prefix(1);
      for (char c : digits_text) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000L);
      magnitude += down ? -exponent : exponent;
    }
    return sign * (magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0);
  }
  if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return sign * value;
}

}  // namespace orvex_diagrams_ast
