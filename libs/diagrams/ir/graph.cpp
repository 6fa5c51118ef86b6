#include "libs/diagrams/ir/graph.h"

#include <cmath>
#include <limits>

#include "libs/platform/json/number.h"

namespace orvex_diagrams_ir {

namespace ast = orvex_diagrams_ast;

std::string style_to_string(const ast::StyleValue& value) {
  if (const auto* color = std::get_if<ast::StyleValue::Color>(&value.value)) return color->text;
  if (const auto* text = std::get_if<ast::StyleValue::Text>(&value.value)) return text->text;
  if (const auto* flag = std::get_if<ast::StyleValue::Bool>(&value.value)) return flag->value ? "true" : "false";
  return orvex_json::plain_double(std::get<ast::StyleValue::Number>(value.value).value);
}

std::optional<double> style_to_f64(const ast::StyleValue& value) {
  if (const auto* number = std::get_if<ast::StyleValue::Number>(&value.value)) return number->value;
  if (const auto* text = std::get_if<ast::StyleValue::Text>(&value.value)) return ast::read_float(text->text);
  return std::nullopt;
}

std::optional<double> font_size_of(std::optional<double> size) {
  if (!size || !std::isfinite(*size) || *size <= 0 || *size > kLargestFontSize) return std::nullopt;
  return size;
}

std::optional<bool> style_to_bool(const ast::StyleValue& value) {
  if (const auto* flag = std::get_if<ast::StyleValue::Bool>(&value.value)) return flag->value;
  if (const auto* text = std::get_if<ast::StyleValue::Text>(&value.value)) {
    if (text->text == "true") return true;
    if (text->text == "false") return false;
  }
  return std::nullopt;
}

ResolvedStyle ResolvedStyle::from_style_map(const ast::StyleMap& map) {
  ResolvedStyle style;
  for (const auto& [key, value] : map.entries) {
    if (key == "fill") style.fill = style_to_string(value);
    else if (key == "stroke") style.stroke = style_to_string(value);
    else if (key == "font-color") style.font_color = style_to_string(value);
    else if (key == "fill-style") style.fill_style = style_to_string(value);
    else if (key == "stroke-width") style.stroke_width = style_to_f64(value);
    else if (key == "stroke-dash") style.stroke_dash = style_to_f64(value);
    else if (key == "font-size") style.font_size = font_size_of(style_to_f64(value));
    else if (key == "opacity") style.opacity = style_to_f64(value);
    else if (key == "border-radius") style.border_radius = style_to_f64(value);
    else if (key == "bold") style.bold = style_to_bool(value);
    else if (key == "italic") style.italic = style_to_bool(value);
    else if (key == "multiple") style.multiple = style_to_bool(value);
    else if (key == "shadow") style.shadow = style_to_bool(value);
  }
  return style;
}

void ResolvedStyle::merge_from(const ResolvedStyle& other) {
  const auto take = [](auto& mine, const auto& theirs) {
    if (theirs) mine = theirs;
  };
  take(fill, other.fill);
  take(stroke, other.stroke);
  take(font_color, other.font_color);
  take(fill_style, other.fill_style);
  take(stroke_width, other.stroke_width);
  take(stroke_dash, other.stroke_dash);
  take(font_size, other.font_size);
  take(opacity, other.opacity);
  take(border_radius, other.border_radius);
  take(bold, other.bold);
  take(italic, other.italic);
  take(multiple, other.multiple);
  take(shadow, other.shadow);
}

namespace {

template <class Unsigned>
Unsigned saturating(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // The maximum as a double rounds up to 2^N for N = 64, so "at least" catches every value
  // that does not fit.
  constexpr double kMax = static_cast<double>(std::numeric_limits<Unsigned>::max());
  if (value >= kMax) return std::numeric_limits<Unsigned>::max();
  return static_cast<Unsigned>(value);
}

}  // namespace

double heading_size(std::uint8_t level, double size) {
  static constexpr double kScale[] = {1.0, 1.5, 1.3, 1.15, 1.0, 1.0, 1.0};
  return size * kScale[level < 7 ? level : 0];
}

std::uint32_t saturating_u32(double value) { return saturating<std::uint32_t>(value); }

std::uint64_t saturating_u64(double value) { return saturating<std::uint64_t>(value); }

}  // namespace orvex_diagrams_ir
