// Number text: checking JSON number syntax, classifying a number as an integer or a float the way
// typed decoding sees it, and the two ways a double is shown (in JSON, and in decoder messages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex_json {

// Whether the text is exactly one JSON number (RFC 8259 grammar).
bool is_number_text(std::string_view text) noexcept;

// How typed decoding sees a number: a text without fraction or exponent that fits 64 bits is an
// integer (non-negative ones unsigned, negative ones signed); everything else, "-0" included,
// is a float.
struct NumberClass {
  enum Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};
NumberClass classify_number(std::string_view text) noexcept;

// The nearest double of a valid number text (infinite when it overflows).
double number_to_double(std::string_view text) noexcept;

// Appends a double as JSON: the shortest digits that read back to the same double, "1.0" for
// whole values below 1e16, exponent form ("1e21", "1e-7") outside [1e-5, 1e16); NaN and the
// infinities as null.
void write_double(std::string& out, double d);

// A double as decoder messages show it: the shortest digits written out in full, without an
// exponent, with ".0" appended when no decimal point shows ("1.0", "100000000000000000000.0").
std::string display_double(double d);

// A double as plain decimal text: the shortest digits that read back to the same double, written
// out in full without an exponent and without ".0" ("100", "12.5", "1000000000000000000000");
// "NaN", "inf" and "-inf" for the rest.
std::string plain_double(double d);

}  // namespace orvex_json
