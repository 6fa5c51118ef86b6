#include "desktop/shared/text/slug.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "libs/platform/json/utf8.h"

namespace orvex_desktop_text::slug {
namespace {

bool letter_or_digit(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// Appends the full lower-case form of one character (up to three characters).
void append_lower(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(lower, 8, in, in_len, "", &status);
  if (U_FAILURE(status)) {
    orvex_json::append_utf8(out, static_cast<char32_t>(c));
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 l;
    U16_NEXT(lower, i, n, l);
    orvex_json::append_utf8(out, static_cast<char32_t>(l));
  }
}

}  // namespace

std::string of(std::string_view text) {
  std::string out;
  bool pending = false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t length = text.size();
  for (std::size_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !letter_or_digit(c)) {
      pending = true;
      continue;
    }
    if (pending && !out.empty()) out += '-';
    pending = false;
    append_lower(out, c);
  }
  return out;
}

std::string bounded(std::string_view text, std::size_t max_chars) {
  std::string s = of(text);
  s.resize(orvex_json::utf8_prefix_bytes(s, max_chars));
  const std::size_t first = s.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of('-');
  return s.substr(first, last - first + 1);
}

}  // namespace orvex_desktop_text::slug
