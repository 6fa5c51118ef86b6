// Exact decimal numbers, for prices that must not pass through binary floating point.
//
// A `Decimal` keeps the text it was made from ("0.25", "2.5e-1", "-0") and compares by value:
// "0.25" equals "2.5e-1", and a negative zero is zero. Its JSON form is read from a JSON number
// (its exact text) or from a string holding a decimal number, and written as a string.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/codec.h"

namespace models_api::decimal {

class Decimal {
 public:
  // Zero.
  Decimal() : text_("0") {}

  // A decimal number in plain or scientific notation: an optional sign, digits with an optional
  // fraction (".5" and "5." too), then an optional exponent ("e" or "E", optional sign, digits).
  // Nothing else is accepted: no spaces, no "NaN", no infinities, no exponent beyond ±10^9.
  static std::optional<Decimal> parse(std::string_view text);

  // The text the number was made from.
  const std::string& text() const noexcept { return text_; }

  bool is_zero() const noexcept { return digits_.empty(); }
  // Below zero; a negative zero ("-0", "-0.0e3") is not.
  bool is_negative() const noexcept { return negative_ && !digits_.empty(); }

  friend bool operator==(const Decimal& a, const Decimal& b) noexcept {
    return a.negative_ == b.negative_ && a.digits_ == b.digits_ && a.exponent_ == b.exponent_;
  }

 private:
  std::string text_;
  // The value is (-1 if negative_) × digits_ × 10^exponent_, with digits_ free of leading and
  // trailing zeros; zero has no digits and is never negative.
  bool negative_ = false;
  std::string digits_;
  std::int64_t exponent_ = 0;
};

}  // namespace models_api::decimal

namespace orvex_json {

template <>
struct Codec<models_api::decimal::Decimal> {
  static std::string_view expecting() { return "a decimal number"; }
  static bool decode(Value&& v, models_api::decimal::Decimal& out, Failure& f);
  template <class Sink>
  static void encode(Sink& s, const models_api::decimal::Decimal& d) {
    s.string(d.text());
  }
};

}  // namespace orvex_json
