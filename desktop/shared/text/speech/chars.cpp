#include "desktop/shared/text/speech/chars.h"

#include <unicode/uchar.h>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop_text::speech::chars {

bool is_white(char32_t c) { return orvex_text::is_white_space(c); }

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return is_ascii_letter(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return is_ascii_digit(static_cast<char>(c));
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_lower(char32_t c) {
  if (c < 0x80) return is_ascii_lower(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_upper(char32_t c) {
  if (c < 0x80) return is_ascii_upper(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_vowel(char c) {
  switch (c) {
    case 'a': case 'e': case 'i': case 'o': case 'u': case 'y':
    case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y':
      return true;
    default:
      return false;
  }
}

std::vector<Char> decode(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [c, len] = orvex_json::decode_utf8_at(text, i);
    out.push_back(Char{c, i, len});
    i += len;
  }
  return out;
}

std::size_t count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace orvex_desktop_text::speech::chars
