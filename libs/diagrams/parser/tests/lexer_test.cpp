// The diagram lexer over the rules' edges: operators and their near misses, numbers, strings that
// end, do not end or break at a backslash, comments, carriage returns and byte offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/diagrams/parser/lexer.h"

namespace orvex_diagrams_parser::lexer {
namespace {

std::string name(Token kind) {
  static const char* const kNames[] = {"Arrow",  "ReverseArrow", "BothArrow",    "Line",         "Colon",
                                       "LBrace", "RBrace",       "Semicolon",    "Dot",          "Star",
                                       "Newline", "Spread",      "Comment",      "DoubleQuoted", "SingleQuoted",
                                       "Pipe",   "Dash",         "Ident",        "Number",       "Error"};
  return kNames[static_cast<int>(kind)];
}

// "Kind text@start" per token, the texts of line feeds written as \n.
std::vector<std::string> lexed(std::string_view source) {
  std::vector<std::string> out;
  for (const Lexed& token : tokenize(source)) {
    EXPECT_EQ(source.substr(token.start, token.end - token.start), token.text);
    std::string text = token.text;
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "\\n");
    out.push_back(name(token.kind) + " " + text + "@" + std::to_string(token.start));
  }
  return out;
}

TEST(DiagramLexer, TokensAreTheLongestMatchAndWhatNoRuleTakesIsAnError) {
  struct Case {
    std::string source;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {"a->b", {"Ident a@0", "Arrow ->@1", "Ident b@3"}},
      {"a - > b", {"Ident a@0", "Dash -@2", "Error >@4", "Ident b@6"}},
      {"<-->", {"ReverseArrow <-@0", "Arrow ->@2"}},
      {"-->", {"Line --@0", "Error >@2"}},
      {"a <-> b -- c", {"Ident a@0", "BothArrow <->@2", "Ident b@6", "Line --@8", "Ident c@11"}},
      {"<x", {"Error <@0", "Ident x@1"}},
      {"x: #ff0000", {"Ident x@0", "Colon :@1", "Comment #ff0000@3"}},
      {"d2-pad", {"Ident d2@0", "Dash -@2", "Ident pad@3"}},
      {"1. 1.5.2", {"Number 1@0", "Dot .@1", "Number 1.5@3", "Dot .@6", "Number 2@7"}},
      {"...@x/y ...", {"Spread ...@@0", "Ident x@4", "Error /@5", "Ident y@6", "Dot .@8", "Dot .@9", "Dot .@10"}},
      {"a\r\nb", {"Ident a@0", "Error \r@1", "Newline \\n@2", "Ident b@3"}},
      {"{};*|", {"LBrace {@0", "RBrace }@1", "Semicolon ;@2", "Star *@3", "Pipe |@4"}},
      {"\"a\\\"b\" 'c'", {"DoubleQuoted \"a\\\"b\"@0", "SingleQuoted 'c'@7"}},
      {"\"two\nlines\"", {"DoubleQuoted \"two\\nlines\"@0"}},
      {"\"open\nto the end", {"Error \"open\\nto the end@0"}},
      {"\"a\\\nb\"", {"Error \"a@0", "Error \\@2", "Newline \\n@3", "Ident b@4", "Error \"@5"}},
      {"\"é\" x", {"DoubleQuoted \"é\"@0", "Ident x@5"}},
      {"é\xff(", {"Error é@0", "Error \xff@2", "Error (@3"}},
      {"\t_a1 \t", {"Ident _a1@1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lexed(c.source), c.tokens) << c.source;
}

TEST(DiagramLexer, TheOperatorsCarryTheArrowKindsNumbers) {
  EXPECT_EQ(static_cast<int>(Token::Arrow), 0);
  EXPECT_EQ(static_cast<int>(Token::ReverseArrow), 1);
  EXPECT_EQ(static_cast<int>(Token::BothArrow), 2);
  EXPECT_EQ(static_cast<int>(Token::Line), 3);
  EXPECT_EQ(static_cast<int>(Token::Error), 19);
}

}  // namespace
}  // namespace orvex_diagrams_parser::lexer
