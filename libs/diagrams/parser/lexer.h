// The diagram language's lexer: source bytes cut into tokens by fixed longest-match rules, with no
// keywords and no failure (a character no rule takes is an error token, and lexing goes on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_diagrams_parser::lexer {

// The numbers 0 to 3 are the connection operators' arrow kinds.
enum class Token : std::uint8_t {
  Arrow = 0,         // "->"
  ReverseArrow = 1,  // "<-" not followed by ">"
  BothArrow = 2,     // "<->", or "<>"
  Line = 3,          // "--"
  Colon = 4,
  LBrace = 5,
  RBrace = 6,
  Semicolon = 7,
  Dot = 8,  // "." unless it starts "...@"
  Star = 9,
  Newline = 10,
  Spread = 11,  // "...@"
  Comment = 12,  // "#" to the end of the line
  DoubleQuoted = 13,
  SingleQuoted = 14,
  Pipe = 15,
  Dash = 16,  // "-" not followed by "-" or ">"
  Ident = 17,
  Number = 18,
  Error = 19,
};

struct Lexed {
  std::string text;  // the source bytes it covers
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  Token kind = Token::Error;

  friend bool operator==(const Lexed&, const Lexed&) = default;
};

// Every token in order, error tokens included; blanks and tabs between tokens give none.
std::vector<Lexed> tokenize(std::string_view source);

// The same tokens as places in the source, for a reader that keeps the source beside them.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  Token kind = Token::Error;
};
std::vector<Span> spans(std::string_view source);

}  // namespace orvex_diagrams_parser::lexer
