#include "libs/protocol/types/models-api/decimal.h"

#include <cstddef>

namespace models_api::decimal {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exponents beyond this magnitude are refused rather than carried: no price needs them.
constexpr std::int64_t kMaxExponent = 1'000'000'000;

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';

  std::string digits;
  std::size_t whole_digits = 0;
  std::size_t fraction_digits = 0;
  while (i < text.size() && is_digit(text[i])) digits += text[i++], ++whole_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) digits += text[i++], ++fraction_digits;
  }
  if (whole_digits + fraction_digits == 0) return std::nullopt;

  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) exponent_negative = text[i++] == '-';
    if (i == text.size() || !is_digit(text[i])) return std::nullopt;
    while (i < text.size() && is_digit(text[i])) {
      exponent = exponent * 10 + (text[i++] - '0');
      if (exponent > kMaxExponent) return std::nullopt;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  Decimal d;
  d.text_.assign(text);
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return d;  // zero, whatever its sign
  std::size_t last = digits.find_last_not_of('0');
  d.negative_ = negative;
  d.digits_ = digits.substr(first, last - first + 1);
  d.exponent_ = exponent - static_cast<std::int64_t>(fraction_digits) +
                static_cast<std::int64_t>(digits.size() - 1 - last);
  return d;
}

}  // namespace models_api::decimal

namespace orvex_json {

bool Codec<models_api::decimal::Decimal>::decode(Value&& v, models_api::decimal::Decimal& out, Failure& f) {
  const std::string* text = v.is_number() ? &v.number_text() : v.if_string();
  if (text == nullptr) return fail_type(f, v, expecting());
  auto parsed = models_api::decimal::Decimal::parse(*text);
  if (!parsed) return fail_value(f, v, expecting());
  out = std::move(*parsed);
  return true;
}

}  // namespace orvex_json
