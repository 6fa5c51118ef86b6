#include "libs/platform/text/utf8_cut.h"

#include "libs/platform/json/utf8.h"

namespace orvex_text {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t floor_char_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  for (std::size_t i = at; i > 0; --i) {
    if (!is_continuation(text[i])) return i;
  }
  return 0;
}

std::string_view prefix_on_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text;
  return text.substr(0, floor_char_boundary(text, max_bytes));
}

bool truncate_bytes_on_char_boundary(std::string& text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return false;
  text.resize(floor_char_boundary(text, max_bytes));
  return true;
}

std::string clip_chars(std::string_view text, std::size_t max_chars) {
  const std::size_t cut = orvex_json::utf8_prefix_bytes(text, max_chars);
  if (cut >= text.size()) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "…";
  return out;
}

}  // namespace orvex_text
