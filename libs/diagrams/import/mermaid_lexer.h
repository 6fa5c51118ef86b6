// The flowchart text as Mermaid's own reader sees it, and its tokens. Mermaid first takes out of a
// text its front matter, its "%%{…}%%" directives and its "%%" comment lines, then reads it with a
// lexer whose rules depend on a stack of modes (inside a quoted string, inside a node's brackets,
// inside a label written in the middle of a link, …): at each place the first rule of the current
// mode that matches makes the token, whatever a later rule would have made of more of the text.
// These tokens are what decides which flowcharts are read, and how.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex_diagrams_import::mermaid::lexer {

// The text Mermaid reads, with where each of its bytes came from in the text as written.
struct Prepared {
  std::string text;
  std::vector<std::uint32_t> origin;  // per byte of `text`, its offset in the written text
  std::string front_matter;           // the YAML between the "---" lines, or empty
  bool has_front_matter = false;
  std::vector<std::string> directives;  // each "%%{…}%%" as written
  // Where an entity ("#quot;", "#35;") starts: Mermaid reads each as a character of a label,
  // and as no character of a name.
  std::vector<std::pair<std::size_t, std::size_t>> entities;  // (start, end) in `text`
};

// The text after the steps Mermaid takes before it reads a flowchart: line ends made "\n", the
// front matter and directives taken out, comment lines taken out, leading blanks taken off, the
// blanks after a "}" at a line's end taken off, and a line end added.
Prepared prepare(std::string_view written);

enum class Tok : std::uint8_t {
  AccTitle, AccTitleValue, AccDescr, AccDescrValue, AccDescrMultiValue,
  ShapeData, CallbackName, CallbackArgs, MdStr, Str,
  Style, Default, LinkStyle, Interpolate, ClassDef, Class, Href, Click,
  Graph, Subgraph, End, LinkTarget, NoDir, Dir, Direction, LinkId,
  Num, Brkt, StyleSeparator, Colon, Amp, Semi, Comma, Mult,
  Link, StartLink, EdgeText,
  EllipseStart, EllipseEnd, StadiumStart, StadiumEnd, SubroutineStart, SubroutineEnd, PropsStart,
  TagEnd, CylinderStart, CylinderEnd, DoubleCircleStart, DoubleCircleEnd,
  TrapStart, TrapEnd, InvTrapStart, InvTrapEnd, TagStart, Up, Down,
  NodeString, Minus, UnicodeText, Pipe, PE, PS, SQE, SQS, DiamondStop, DiamondStart, Text,
  Newline, Space, Eof,
  Error,  // no rule of the mode matches here
};

struct Token {
  Tok kind = Tok::Eof;
  std::size_t begin = 0;  // in the prepared text
  std::size_t end = 0;
  std::string text;  // what it stands for (its bytes, but for shape data written over lines)
  // For an error at the end of the text: where the mode still open began (a quote, a bracket,
  // a label in a link), or none.
  std::optional<std::size_t> open_at{};
  // For the end: met in a mode that gave an empty token there first, so that no statement's end
  // stands before it (Mermaid's end-of-text token is given in the plain mode only).
  bool bare_end = false;
};

// Every token of the prepared text, up to and with the end or the first place no rule matches.
std::vector<Token> tokens(const Prepared& prepared);

// Whether the character is a letter Mermaid takes as a name's character of its own.
bool is_name_letter(char32_t c);

}  // namespace orvex_diagrams_import::mermaid::lexer
