#include "libs/platform/text/white_space.h"

#include "libs/platform/json/utf8.h"

namespace orvex_text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [c, len] = orvex_json::decode_utf8_at(s, begin);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t at = end - 1;
    while (at > begin && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    auto [c, len] = orvex_json::decode_utf8_at(s, at);
    if (!is_white_space(c) || at + len != end) break;
    end = at;
  }
  return s.substr(begin, end - begin);
}

}  // namespace orvex_text
