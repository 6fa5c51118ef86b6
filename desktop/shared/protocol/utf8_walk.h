// One character of UTF-8 text at a byte offset, for walks over text that may end mid-character.
#pragma once

#include <cstddef>
#include <string_view>

#include "libs/platform/json/utf8.h"

namespace orvex_desktop_protocol::protocol {

struct Char {
  char32_t c = 0;
  std::size_t len = 1;  // bytes of the character present in the text (at least 1)
  bool cut = false;     // the text ends before the character does
};

// The character at `at` (< text.size()), its length taken from the lead byte as the whole
// project reads UTF-8; a byte that starts no sequence is a character of its own.
inline Char char_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, false};
  const std::size_t want = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  const auto [c, len] = orvex_json::decode_utf8_at(text, at);
  return {c, len, len < want};
}

}  // namespace orvex_desktop_protocol::protocol
