#include "libs/leafsmith/leafsmith_brand/policy.h"

#include <unicode/uchar.h>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace leafsmith_brand::policy {
namespace {

bool in(const auto& table, std::string_view name) { return orvex_text::find_sorted(table, name) != nullptr; }

bool identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// The value without white space and control characters, lower-cased in full. Plain ASCII, the
// usual case, is done byte by byte with the same result.
std::string normalised(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool ascii = true;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      ascii = false;
      break;
    }
    if (b <= 0x20 || b == 0x7F) continue;  // controls, space (the ASCII white space is among them)
    out += orvex_text::ascii_lower(c);
  }
  if (ascii) return out;
  out.clear();
  for (std::size_t at = 0; at < value.size();) {
    const auto [c, length] = orvex_json::decode_utf8_at(value, at);
    at += length;
    if (orvex_text::is_white_space(c) || u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR) continue;
    orvex_json::append_utf8(out, c);
  }
  return orvex_text::lower(out);
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

// A local reference without white space around it.
bool bare_local_ref(std::string_view s) { return s.size() >= 2 && s.front() == '#' && identifier(s.substr(1)); }

// White-space runs of a selector as single spaces, none at either end.
std::string collapsed(std::string_view selector) {
  std::string out;
  bool gap = false;
  for (const char c : selector) {
    if (c == ' ' || c == '\t' || c == '\n') {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

bool selector_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\t' ||
         c == '\n' || c == '#' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_';
}

// The first `count` characters of a text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (; at < text.size() && count > 0; --count) at += orvex_json::decode_utf8_at(text, at).second;
  return std::string(text.substr(0, at));
}

}  // namespace

bool identifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxLocalRef) return false;
  for (const char c : text) {
    if (!identifier_byte(c)) return false;
  }
  return true;
}

ElementAction element_action(std::string_view name) {
  if (in(kKeptElements, name)) return ElementAction::Keep;
  if (name == kUnwrappedElement) return ElementAction::Unwrap;
  return ElementAction::Drop;
}

bool attribute_allowed(std::string_view name) { return in(kAllowedAttributes, name); }

bool value_is_safe(std::string_view value) {
  // Every unsafe form holds one of these bytes; plain numbers, colours and names hold none.
  if (value.find_first_of(":(@<\\") == std::string_view::npos) return true;
  const std::string text = normalised(value);
  for (const std::string_view word : {"javascript:", "vbscript:", "data:", "expression(", "@import", "<", "\\"}) {
    if (text.find(word) != std::string::npos) return false;
  }
  for (std::size_t at = text.find("url("); at != std::string::npos; at = text.find("url(", at)) {
    const std::size_t open = at + 4;
    const std::size_t close = text.find(')', open);
    if (close == std::string::npos) return false;
    if (!bare_local_ref(orvex_text::trim(trim_quotes(std::string_view(text).substr(open, close - open))))) {
      return false;
    }
    at = close + 1;
  }
  return true;
}

bool local_ref(std::string_view value) { return bare_local_ref(orvex_text::trim(value)); }

Cleaned clean_declarations(std::string_view text) {
  Cleaned cleaned;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = orvex_text::trim(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      cleaned.dropped.push_back(first_chars(piece, 40));
      continue;
    }
    const std::string name = orvex_text::ascii_lower(orvex_text::trim(piece.substr(0, colon)));
    const std::string_view value = orvex_text::trim(piece.substr(colon + 1));
    const bool kept = (in(kPresentationProperties, name) || in(kCssOnlyProperties, name)) && !value.empty() &&
                      value.find_first_of("\"/{}") == std::string_view::npos && value_is_safe(value);
    if (!kept) {
      cleaned.dropped.push_back(name);
      continue;
    }
    if (!cleaned.text.empty()) cleaned.text += ';';
    cleaned.text += name;
    cleaned.text += ':';
    cleaned.text += value;
  }
  return cleaned;
}

Cleaned clean_stylesheet(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find("/*", at);
    if (open == std::string_view::npos) {
      plain += text.substr(at);
      break;
    }
    plain += text.substr(at, open - at);
    const std::size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    at = close + 2;
  }

  Cleaned cleaned;
  const std::string_view sheet = plain;
  std::size_t start = 0;
  while (start <= sheet.size()) {
    std::size_t end = sheet.find('}', start);
    if (end == std::string_view::npos) end = sheet.size();
    const std::string_view piece = sheet.substr(start, end - start);
    start = end + 1;
    if (orvex_text::trim(piece).empty()) continue;
    const std::size_t brace = piece.find('{');
    if (brace == std::string_view::npos) {
      cleaned.dropped.emplace_back("malformed rule");
      continue;
    }
    const std::string_view selector = piece.substr(0, brace);
    const std::string_view body = piece.substr(brace + 1);
    const std::string_view trimmed = orvex_text::trim(selector);
    bool refused = trimmed.empty() || body.find('{') != std::string_view::npos;
    for (const char c : selector) refused = refused || !selector_byte(c);
    if (refused) {
      cleaned.dropped.push_back("rule " + first_chars(trimmed, 40));
      continue;
    }
    Cleaned declarations = clean_declarations(body);
    for (std::string& item : declarations.dropped) cleaned.dropped.push_back(std::move(item));
    if (declarations.text.empty()) continue;
    cleaned.text += collapsed(selector);
    cleaned.text += '{';
    cleaned.text += declarations.text;
    cleaned.text += '}';
  }
  return cleaned;
}

}  // namespace leafsmith_brand::policy
