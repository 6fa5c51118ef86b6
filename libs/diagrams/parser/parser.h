// The diagram language's reader: the lexer's tokens turned into the diagram document by recursive
// descent with one token of look-ahead, recovering from what it cannot read (the statement is
// reported and skipped to the end of its line). Labels are the source text as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "libs/diagrams/ast/ast.h"

namespace orvex_diagrams_parser::parser {

inline constexpr std::string_view kExpectedIdentifier = "Expected identifier, got unexpected token";
inline constexpr std::string_view kExpectedDestination = "Expected destination after arrow";
inline constexpr std::string_view kNestedTooDeep = "Blocks are nested more than 64 deep";
// How many blocks may be open inside one another.
inline constexpr std::size_t kMaxDepth = 64;

struct ParseError {
  std::string message;
  std::size_t start = 0;  // the token's offsets; the source's length at the end of input
  std::size_t end = 0;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct Parsed {
  orvex_diagrams_ast::D2File file;
  std::vector<ParseError> errors;  // empty for a clean source
};

// The document of every statement read, and what could not be read.
Parsed parse(std::string_view source);

// A style value as written: colour, number, flag or text.
orvex_diagrams_ast::StyleValue parse_style_value(std::string_view text);

}  // namespace orvex_diagrams_parser::parser
