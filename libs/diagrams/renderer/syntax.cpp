#include "libs/diagrams/renderer/syntax.h"

#include <array>

#include <unicode/uchar.h>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_diagrams_renderer {

namespace {

constexpr std::array<std::string_view, 67> kKeywords{{
    "Err",
    "None",
    "Ok",
    "Some",
    "and",
    "as",
    "async",
    "await",
    "bool",
    "break",
    "chan",
    "class",
    "const",
    "continue",
    "crate",
    "def",
    "default",
    "defer",
    "else",
    "enum",
    "export",
    "extends",
    "false",
    "float",
    "fn",
    "for",
    "from",
    "func",
    "function",
    "go",
    "if",
    "impl",
    "import",
    "in",
    "int",
    "let",
    "loop",
    "match",
    "mod",
    "move",
    "mut",
    "new",
    "nil",
    "not",
    "null",
    "or",
    "package",
    "pub",
    "ref",
    "return",
    "select",
    "self",
    "static",
    "string",
    "struct",
    "super",
    "this",
    "trait",
    "true",
    "type",
    "undefined",
    "use",
    "var",
    "void",
    "where",
    "while",
    "with",
}};
static_assert(orvex_text::strictly_sorted(kKeywords));

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool starts_upper(std::string_view word) {
  const auto [c, len] = orvex_json::decode_utf8_at(word, 0);
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

}  // namespace

std::string_view token_color(TokenClass cls) {
  switch (cls) {
    case TokenClass::Keyword: return "#c678dd";
    case TokenClass::Type: return "#e5c07b";
    case TokenClass::Number: return "#d19a66";
    case TokenClass::String: return "#98c379";
    case TokenClass::Comment: return "#5c6370";
    case TokenClass::Ident:
    case TokenClass::Punct: break;
  }
  return "#abb2bf";
}

std::span<const std::string_view> code_keywords() { return kKeywords; }

void classify_and_push(std::vector<Token>& tokens, std::string_view word, std::span<const std::string_view> keywords) {
  TokenClass cls = TokenClass::Ident;
  if (orvex_text::find_sorted(keywords, word)) {
    cls = TokenClass::Keyword;
  } else if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
    cls = TokenClass::Number;
  } else if (!word.empty() && starts_upper(word)) {
    cls = TokenClass::Type;
  }
  tokens.push_back({std::string(word), cls});
}

std::vector<Token> tokenize_code_line(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t word_start = 0;
  std::size_t word_end = 0;  // the pending word is line[word_start, word_end)
  auto flush = [&] {
    if (word_end > word_start) classify_and_push(tokens, line.substr(word_start, word_end - word_start), kKeywords);
    word_start = word_end = 0;
  };
  std::size_t i = 0;
  while (i < line.size()) {
    const auto [c, len] = orvex_json::decode_utf8_at(line, i);
    if (is_word_char(c)) {
      if (word_end == word_start) word_start = i;
      word_end = i + len;
      i += len;
      continue;
    }
    flush();
    if (c == '"' || c == '\'' || c == '`') {
      std::size_t j = i + 1;
      while (j < line.size()) {
        if (line[j] == static_cast<char>(c) && (c == '`' || line[j - 1] != '\\')) break;
        ++j;
      }
      const std::size_t end = j < line.size() ? j + 1 : line.size();
      tokens.push_back({std::string(line.substr(i, end - i)), TokenClass::String});
      i = end;
      continue;
    }
    if (c == '#' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
      tokens.push_back({std::string(line.substr(i)), TokenClass::Comment});
      return tokens;
    }
    tokens.push_back({std::string(line.substr(i, len)), TokenClass::Punct});
    i += len;
  }
  flush();
  return tokens;
}

}  // namespace orvex_diagrams_renderer
