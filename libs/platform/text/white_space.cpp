#include "libs/platform/text/white_space.h"

#include "libs/platform/json/utf8.h"

namespace orvex_text {

bool is_white_space_above_ascii(char32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [c, len] = orvex_json::decode_utf8_at(s, begin);
    if (!is_white_space(c)) break;
    begin += len;
  }
  return s.substr(begin);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    auto [c, len] = orvex_json::decode_utf8_at(s, at);
    if (!is_white_space(c) || at + len != end) break;
    end = at;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    auto [c, len] = orvex_json::decode_utf8_at(s, i);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string_view first_filled_line(std::string_view s) {
  while (!s.empty()) {
    const std::size_t end = s.find('\n');
    const std::string_view line = trim(s.substr(0, end));
    if (!line.empty()) return line;
    s = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
  }
  return {};
}

}  // namespace orvex_text
