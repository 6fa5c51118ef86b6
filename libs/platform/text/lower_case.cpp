#include "libs/platform/text/lower_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "libs/platform/json/utf8.h"

namespace orvex_text {

void append_lower(std::string& out, char32_t c, char32_t (*map)(char32_t)) {
  auto put = [&](char32_t l) { orvex_json::append_utf8(out, map ? map(l) : l); };
  if (c < 0x80) {
    put(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(c));
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(lower, 8, in, in_len, "", &status);
  if (U_FAILURE(status)) {
    put(c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 l;
    U16_NEXT(lower, i, n, l);
    put(static_cast<char32_t>(l));
  }
}

std::string lower(std::string_view text) {
  const std::string valid = orvex_json::lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    auto [c, len] = orvex_json::decode_utf8_at(valid, at);
    append_lower(out, c);
    at += len;
  }
  return out;
}

}  // namespace orvex_text
