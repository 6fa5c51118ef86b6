// The character tests of speech text: Unicode properties through ICU (White_Space, Alphabetic,
// Numeric with a numeric type, Lowercase, Uppercase), ASCII tests where the rules say ASCII, and
// walking a UTF-8 text one character at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_desktop_text::speech::chars {

bool is_white(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_lower(char32_t c);
bool is_upper(char32_t c);
// A letter or a digit: Alphabetic or Numeric.
inline bool is_alnum(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

inline bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
inline bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }
// a, e, i, o, u or y, in either case.
bool is_vowel(char c);

// One character of a text and where its bytes lie.
struct Char {
  char32_t c;
  std::size_t at;
  std::size_t len;
};

// The characters of a text in order.
std::vector<Char> decode(std::string_view text);
// The number of characters (Unicode scalar values) of a text.
std::size_t count(std::string_view text);
// Whether some character of the text passes the test.
template <class Test>
bool any(std::string_view text, Test test) {
  for (const Char& ch : decode(text)) {
    if (test(ch.c)) return true;
  }
  return false;
}
template <class Test>
bool all(std::string_view text, Test test) {
  for (const Char& ch : decode(text)) {
    if (!test(ch.c)) return false;
  }
  return true;
}

inline bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace orvex_desktop_text::speech::chars
