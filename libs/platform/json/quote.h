// How messages show a value taken from input: a text in double quotes, a single character in
// single quotes, with a backslash before the quote and the backslash and escapes for control
// characters (\n, \r, \t, \0, otherwise \u{hex}); every other character, non-ASCII letters
// included, as it is.
#pragma once

#include <string>
#include <string_view>

namespace orvex_json {

std::string quoted(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// One character (a Unicode scalar value) in single quotes.
std::string quoted_char(char32_t c);

}  // namespace orvex_json
