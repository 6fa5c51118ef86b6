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
    orvex_text::append_lower(out, static_cast<char32_t>(c));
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
