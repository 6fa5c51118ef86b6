#include "libs/diagrams/parser/lexer.h"

#include "libs/platform/json/utf8.h"

namespace orvex_diagrams_parser::lexer {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The bytes of the character at `at`: a whole UTF-8 sequence, or one byte that starts none.
std::size_t char_length(std::string_view source, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(source.data()) + at;
  if (*p < 0x80) return 1;
  const std::size_t n = orvex_json::utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(source.data()) + source.size());
  return n == 0 ? 1 : n;
}

}  // namespace

std::vector<Lexed> tokenize(std::string_view source) {
  std::vector<Lexed> out;
  const std::vector<Span> found = spans(source);
  out.reserve(found.size());
  for (const Span& span : found) {
    out.push_back(Lexed{std::string(source.substr(span.start, span.end - span.start)), span.start, span.end, span.kind});
  }
  return out;
}

std::vector<Span> spans(std::string_view source) {
  std::vector<Span> out;
  out.reserve(source.size() / 4 + 16);
  const std::size_t n = source.size();
  const auto emit = [&](std::size_t start, std::size_t end, Token kind) { out.push_back(Span{start, end, kind}); };
  const auto at = [&](std::size_t i) { return i < n ? source[i] : '\0'; };
  std::size_t i = 0;
  while (i < n) {
    const char c = source[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    switch (c) {
      case '-':
        if (at(i + 1) == '>') {
          emit(start, i + 2, Token::Arrow);
          i += 2;
        } else if (at(i + 1) == '-') {
          emit(start, i + 2, Token::Line);
          i += 2;
        } else {
          emit(start, i + 1, Token::Dash);
          i += 1;
        }
        continue;
      case '<':
        if (at(i + 1) == '-' && at(i + 2) == '>') {
          emit(start, i + 3, Token::BothArrow);
          i += 3;
        } else if (at(i + 1) == '>') {
          emit(start, i + 2, Token::BothArrow);  // "<>": both ends, with no line between
          i += 2;
        } else if (at(i + 1) == '-') {
          emit(start, i + 2, Token::ReverseArrow);
          i += 2;
        } else {
          emit(start, i + 1, Token::Error);
          i += 1;
        }
        continue;
      case '.':
        if (source.substr(i, 4) == "...@") {
          emit(start, i + 4, Token::Spread);
          i += 4;
        } else {
          emit(start, i + 1, Token::Dot);
          i += 1;
        }
        continue;
      case '#':
        while (i < n && source[i] != '\n') ++i;
        emit(start, i, Token::Comment);
        continue;
      case '"':
      case '\'': {
        const char quote = c;
        std::size_t j = i + 1;
        bool closed = false;
        bool broken = false;  // a backslash before a line feed
        while (j < n) {
          // In single quotes a quote is written twice ('it''s'), and a backslash is a character.
          if (quote == '\'' && source[j] == quote && at(j + 1) == quote) {
            j += 2;
            continue;
          }
          if (source[j] == quote) {
            closed = true;
            ++j;
            break;
          }
          if (source[j] == '\\' && quote == '"') {
            if (j + 1 >= n) {
              j = n;
              break;
            }
            if (source[j + 1] == '\n') {
              broken = true;
              break;
            }
            j += 1 + char_length(source, j + 1);
            continue;
          }
          ++j;
        }
        if (broken) {
          emit(start, j, Token::Error);  // resumes at the backslash
          i = j;
        } else if (!closed) {
          emit(start, n, Token::Error);
          i = n;
        } else {
          emit(start, j, quote == '"' ? Token::DoubleQuoted : Token::SingleQuoted);
          i = j;
        }
        continue;
      }
      case '{':
        emit(start, ++i, Token::LBrace);
        continue;
      case '}':
        emit(start, ++i, Token::RBrace);
        continue;
      case ':':
        emit(start, ++i, Token::Colon);
        continue;
      case ';':
        emit(start, ++i, Token::Semicolon);
        continue;
      case '*':
        emit(start, ++i, Token::Star);
        continue;
      case '|':
        emit(start, ++i, Token::Pipe);
        continue;
      case '\n':
        emit(start, ++i, Token::Newline);
        continue;
      default:
        break;
    }
    if (is_digit(c)) {
      while (i < n && is_digit(source[i])) ++i;
      if (at(i) == '.' && is_digit(at(i + 1))) {
        ++i;
        while (i < n && is_digit(source[i])) ++i;
      }
      emit(start, i, Token::Number);
    } else if (is_letter(c)) {
      while (i < n && (is_letter(source[i]) || is_digit(source[i]))) ++i;
      emit(start, i, Token::Ident);
    } else {
      i += char_length(source, i);
      emit(start, i, Token::Error);
    }
  }
  return out;
}

}  // namespace orvex_diagrams_parser::lexer
