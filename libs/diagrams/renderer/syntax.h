// Code labels shown as source: one line cut into tokens, each classed for its colour. One keyword
// list serves several programming languages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_diagrams_renderer {

enum class TokenClass { Keyword, Type, Number, String, Comment, Ident, Punct };

struct Token {
  std::string text;
  TokenClass cls = TokenClass::Punct;
  friend bool operator==(const Token&, const Token&) = default;
};

// "#c678dd" for keywords, … "#abb2bf" for identifiers and punctuation.
std::string_view token_color(TokenClass cls);
// The keywords, in byte order, each once.
std::span<const std::string_view> code_keywords();

std::vector<Token> tokenize_code_line(std::string_view line);
void classify_and_push(std::vector<Token>& tokens, std::string_view word, std::span<const std::string_view> keywords);

}  // namespace orvex_diagrams_renderer
