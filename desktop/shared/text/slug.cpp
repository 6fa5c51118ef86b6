#include "desktop/shared/text/slug.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "libs/platform/text/lower_case.h"
#include "libs/platform/json/utf8.h"

namespace orvex_desktop_text::slug {
namespace {

bool letter_or_digit(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace

void append_words(std::string& out, std::string_view text, char separator) {
  const std::size_t start = out.size();
  bool pending = false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t length = text.size();
  for (std::size_t i = 0; i < length;) {
    UChar32 c = s[i];
    // ASCII, the usual text, without the Unicode tables: its letters and digits are [A-Za-z0-9].
    if (c < 0x80) {
      ++i;
    } else {
      U8_NEXT(s, i, length, c);
    }
    const bool word = c >= 0x80 ? letter_or_digit(c)
                                : c >= 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!word) {
      pending = true;
      continue;
    }
    if (pending && out.size() > start) out += separator;
    pending = false;
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else {
      orvex_text::append_lower(out, static_cast<char32_t>(c));
    }
  }
}

std::string of(std::string_view text) {
  std::string out;
  append_words(out, text, '-');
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
