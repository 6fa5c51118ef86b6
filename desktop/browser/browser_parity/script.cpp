#include "desktop/browser/browser_parity/script.h"

#include <unicode/uchar.h>

#include <array>

#include "desktop/shared/protocol/repl.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::script {

namespace {

// Whether the character continues an identifier: an ASCII letter or digit, "$", "_", or any
// non-ASCII letter or numeric character.
bool identifier_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
  }
  if (c > 0x10FFFF) return false;
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

// The character that ends just before byte `at` (at > 0).
char32_t char_before(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return orvex_json::decode_utf8_at(text, start).first;
}

// Whether the code holds the word await with no identifier character on either side. The first
// such occurrence decides; a longer name that contains it does not count.
bool awaits(std::string_view code) {
  constexpr std::string_view kWord = "await";
  for (std::size_t at = code.find(kWord); at != std::string_view::npos; at = code.find(kWord, at + 1)) {
    if (at > 0 && identifier_char(char_before(code, at))) continue;
    const std::size_t end = at + kWord.size();
    if (end < code.size() && identifier_char(orvex_json::decode_utf8_at(code, end).first)) continue;
    return true;
  }
  return false;
}

// Whether the occurrence of a dialog name at `at` is a use of the dialog.
bool counts(std::string_view code, std::size_t at, std::string_view name) {
  const std::string_view before = orvex_text::trim_end(code.substr(0, at));
  const std::string_view after = orvex_text::trim_start(code.substr(at + name.size()));
  // A quoted bracket key, `window["alert"]`: counts without a call.
  if (before.size() >= 2 && before[before.size() - 2] == '[') {
    const char quote = before.back();
    if (quote == '"' || quote == '\'' || quote == '`') return true;
  }
  if (!after.starts_with('(')) return false;
  if (before.empty()) return true;
  const char32_t c = char_before(before, before.size());
  if (identifier_char(c)) return false;
  if (c == '.') {
    std::string_view object = before;
    while (!object.empty() && object.back() == '.') object.remove_suffix(1);
    for (std::string_view global : {"window", "self", "globalThis", "top", "parent"}) {
      if (object.ends_with(global)) return true;
    }
    return false;
  }
  return true;
}

}  // namespace

std::string wrap(std::string_view code) {
  std::string text = "const p = window.__wmParity; if (!p) return null; return p.start(";
  text += awaits(code) ? "async function" : "function";
  text += " () {\n";
  text += orvex_desktop_protocol::repl::as_repl_source(code);
  text += "\n});";
  return text;
}

std::optional<std::string_view> dialog_call(std::string_view code) {
  static constexpr std::array<std::string_view, 3> kDialogs = {"alert", "confirm", "prompt"};
  for (std::string_view name : kDialogs) {
    for (std::size_t at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
      if (counts(code, at, name)) return name;
    }
  }
  return std::nullopt;
}

}  // namespace orvex_browser::browser_parity::script
