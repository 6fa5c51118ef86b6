#include "libs/platform/text/lower_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "libs/platform/json/utf8.h"

namespace orvex_text {

namespace {

// The full lower- or upper-case form of one character, each character of it passed through `map`.
void append_cased(std::string& out, char32_t c, bool upper, char32_t (*map)(char32_t)) {
  auto put = [&](char32_t l) { orvex_json::append_utf8(out, map ? map(l) : l); };
  if (c < 0x80) {
    if (upper) {
      put(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    } else {
      put(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return;
  }
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(c));
  UChar cased[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = upper ? u_strToUpper(cased, 8, in, in_len, "", &status) : u_strToLower(cased, 8, in, in_len, "", &status);
  if (U_FAILURE(status)) {
    put(c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 l;
    U16_NEXT(cased, i, n, l);
    put(static_cast<char32_t>(l));
  }
}

}  // namespace

void append_lower(std::string& out, char32_t c, char32_t (*map)(char32_t)) { append_cased(out, c, false, map); }

void append_upper(std::string& out, char32_t c) { append_cased(out, c, true, nullptr); }

namespace {

std::string cased(std::string_view text, bool upper) {
  const std::string valid = orvex_json::lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    auto [c, len] = orvex_json::decode_utf8_at(valid, at);
    append_cased(out, c, upper, nullptr);
    at += len;
  }
  return out;
}

}  // namespace

std::string lower(std::string_view text) { return cased(text, false); }

std::string upper(std::string_view text) { return cased(text, true); }

}  // namespace orvex_text
