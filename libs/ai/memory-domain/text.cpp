#include "libs/ai/memory-domain/text.h"

#include <array>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace memory_domain::text {

namespace {

// The stop words in byte order, for the lookup.
constexpr std::array<std::string_view, 55> kStopWords = {
    "a",    "about", "an",   "and",  "are",  "as",    "at",    "be",   "but",  "by",    "can",   "do",   "does", "for",
    "from", "has",   "have", "how",  "i",    "in",    "is",    "it",   "its",  "just",  "me",    "my",   "not",  "of",
    "on",   "or",    "our",  "so",   "that", "the",   "their", "them", "then", "there", "these", "they", "this", "to",
    "was",  "we",    "were", "what", "when", "where", "which", "who",  "why",  "will",  "with",  "you",  "your"};
static_assert(orvex_text::strictly_sorted(kStopWords));

constexpr bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the n-th character starts (the text's length when it has at most n).
std::size_t offset_of_char(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) {
    ++at;
    while (at < text.size() && is_continuation(text[at])) ++at;
  }
  return at;
}

// a-z, 0-9, and ä å æ ö ø ü.
bool is_token_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'\u00E4' || c == U'\u00E5' || c == U'\u00E6' ||
         c == U'\u00F6' || c == U'\u00F8' || c == U'\u00FC';
}

}  // namespace

std::size_t char_len(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += is_continuation(c) ? 0 : 1;
  return n;
}

std::string_view take_chars(std::string_view text, std::size_t n) { return text.substr(0, offset_of_char(text, n)); }

std::string clip(std::string_view text, std::size_t max) {
  const std::size_t end = offset_of_char(text, max);
  if (end == text.size()) return std::string(text);  // at most `max` characters
  std::string out(orvex_text::trim_end(take_chars(text, max == 0 ? 0 : max - 1)));
  out += "\u2026";
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  for (std::string_view word : orvex_text::words(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

bool is_stop_word(std::string_view word) { return orvex_text::find_sorted(kStopWords, word) != nullptr; }

std::string stem(std::string_view word) {
  const std::size_t n = char_len(word);
  if (n < 4) return std::string(word);
  if (n > 4 && word.ends_with("ies")) {
    std::string out(word.substr(0, word.size() - 3));
    out += 'y';
    return out;
  }
  if (word.ends_with('s') && !word.ends_with("ss") && !word.ends_with("us") && !word.ends_with("is"))
    return std::string(word.substr(0, word.size() - 1));
  return std::string(word);
}

std::vector<std::string> tokenize(std::string_view text) {
  const std::string lowered = orvex_text::lower(text);
  std::vector<std::string> terms;
  std::string token;  // the one buffer every token is collected in
  std::size_t token_chars = 0;
  auto finish = [&] {
    if (token_chars >= 2 && !is_stop_word(token)) terms.push_back(stem(token));
    token.clear();
    token_chars = 0;
  };
  const std::string_view s = lowered;
  for (std::size_t at = 0; at < s.size();) {
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    if (lead < 0x80) {
      // ASCII: the common case, one byte a character.
      if ((lead >= 'a' && lead <= 'z') || (lead >= '0' && lead <= '9')) {
        token += static_cast<char>(lead);
        ++token_chars;
      } else {
        finish();
      }
      ++at;
      continue;
    }
    const auto [c, len] = orvex_json::decode_utf8_at(s, at);
    if (is_token_char(c)) {
      token.append(s.substr(at, len));
      ++token_chars;
    } else {
      finish();
    }
    at += len;
  }
  finish();
  return terms;
}

void push_python_repr(std::string& out, std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += quote;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;  // every byte of a non-ASCII character too
    }
  }
  out += quote;
}

}  // namespace memory_domain::text
