// The diagram language's reader: the lexer's tokens turned into the diagram document by recursive
// descent with one token of look-ahead, recovering from what it cannot read (the statement is
// reported and skipped to the end of its line). Labels are the source text as written. What the
// diagrams here do not draw (grids, imports, boards' own settings, shapes and styles the renderer
// has no drawing for) is reported as such, each error with its line and column.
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
inline constexpr std::string_view kUnclosedBlock = "This { is never closed with }";
inline constexpr std::string_view kUnclosedString = "This string's quote is never closed";
inline constexpr std::string_view kUnclosedBlockString = "This block string is never closed";
inline constexpr std::string_view kUnclosedComment = "This block comment (\"\"\") is never closed";
inline constexpr std::string_view kListValue = "A list ([…]) is read only as a column's constraint";
inline constexpr std::string_view kEdgeReference = "Edge references such as (a -> b)[0] are not supported";
inline constexpr std::string_view kImport = "Imports (@file) are not supported";
inline constexpr std::string_view kConstraintOutsideTable = "A constraint belongs to a column of a table (shape: sql_table)";
inline constexpr std::string_view kSequenceGroup = "A group or span inside a sequence diagram is not supported";
inline constexpr std::string_view kGlob = "Only the globs *.shape, *.style.<key> and their ** forms are supported";
inline constexpr std::string_view kUndefinedVariable = "This variable is not defined in vars";
inline constexpr std::string_view kEllipsis = "An ellipsis (...) is no statement";
inline constexpr std::string_view kTextAfterString = "Text after a quoted string: the string is the whole value";
inline constexpr std::string_view kMissingValue = "A colon with no value after it";
inline constexpr std::string_view kUnknownArrowhead = "No arrowhead of the language has this name";
inline constexpr std::string_view kKeyVariable = "A variable (${…}) in a key is not supported";
inline constexpr std::string_view kBlockOnNextLine = "A block ({…}) opens on the line of its key";
inline constexpr std::string_view kMemberOutsideClass = "A member (+name) belongs to a class (shape: class)";
inline constexpr std::string_view kClassField = "A class gives only shape, label, style and the attributes of a shape";
inline constexpr std::string_view kEdgeField = "A connection's block gives only its label, arrowheads, style, class and attributes";
inline constexpr std::string_view kDirection = "A direction is up, down, left or right";
inline constexpr std::string_view kRowHolds = "A table's column or a class's member holds no shapes of its own";
inline constexpr std::string_view kStrayBrace = "This } closes no block";
inline constexpr std::string_view kFilter = "Filters (&…) are not supported";
inline constexpr std::string_view kSubstitution = "A \"$\" starts a variable only as ${name}; write \\$ for the character";
inline constexpr std::string_view kUnfinishedEscape = "A backslash at the end of a value escapes nothing";
inline constexpr std::string_view kKeyLineBreak = "A line break (\\n) in a key is not supported";
// How many blocks may be open inside one another.
inline constexpr std::size_t kMaxDepth = 64;

struct ParseError {
  std::string message;
  std::size_t start = 0;  // the token's offsets; the source's length at the end of input
  std::size_t end = 0;
  // Where `start` lies, both from 1: the line, and the character on it.
  std::size_t line = 0;
  std::size_t column = 0;

  // "line 3, column 5: " and the message.
  std::string located() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// The message of a keyword the diagrams here do not draw ("grid-rows is not supported").
std::string unsupported(std::string_view keyword);

struct Parsed {
  orvex_diagrams_ast::D2File file;
  std::vector<ParseError> errors;  // empty for a clean source
  // What the source says that is passed over without making it wrong (boards beside the main one).
  std::vector<ParseError> warnings;
};

// The document of every statement read, and what could not be read.
Parsed parse(std::string_view source);

// A style value as written: colour, number, flag or text.
orvex_diagrams_ast::StyleValue parse_style_value(std::string_view text);

}  // namespace orvex_diagrams_parser::parser
