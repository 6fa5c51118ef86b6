#include "libs/platform/json/quote.h"

#include <fmt/format.h>

#include "libs/platform/json/utf8.h"

namespace orvex_json {
namespace {

// Appends one UTF-8 encoded character, escaping it when it is a control character. `quote` is
// the quotation mark of the surrounding form, which gets a backslash.
void append_char(std::string& out, char32_t c, char quote) {
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(c));
    return;
  }
  append_utf8(out, c);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A byte that starts no sequence is shown as its code.
    auto [c, len] = decode_utf8_at(text, i);
    if (b >= 0x80 && (b < 0xC0 || len == 1)) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(b));
      len = 1;
    } else {
      append_char(out, c, '"');
    }
    i += len;
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string quoted_char(char32_t c) {
  std::string out = "'";
  append_char(out, c, '\'');
  out += '\'';
  return out;
}

}  // namespace orvex_json
