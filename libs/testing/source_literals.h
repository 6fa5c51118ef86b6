// The C++ string literals of a source file as the text they spell: plain ones with their escapes
// (\n, \t, \r, \uXXXX and the character itself for any other), raw ones as written, and adjacent
// literals joined as the compiler joins them. Comments after // and character literals are passed
// over. For tests that read the tree's own sources as a corpus.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/utf8.h"

namespace orvex_testing {

inline std::vector<std::string> string_literals(const std::string& code) {
  std::vector<std::string> out;
  std::optional<std::string> joined;  // the literal being joined, until other code comes
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '\'') {  // a character literal
      i += i + 1 < code.size() && code[i + 1] == '\\' ? 3 : 2;
      continue;
    }
    if (c == '"') {
      std::string text;
      if (i > 0 && code[i - 1] == 'R') {
        const std::size_t open = code.find('(', i);
        if (open == std::string::npos) break;
        const std::string close = ")" + code.substr(i + 1, open - i - 1) + "\"";
        const std::size_t end = code.find(close, open);
        if (end == std::string::npos) break;
        text = code.substr(open + 1, end - open - 1);
        i = end + close.size() - 1;
      } else {
        for (++i; i < code.size() && code[i] != '"'; ++i) {
          if (code[i] != '\\' || i + 1 >= code.size()) {
            text += code[i];
            continue;
          }
          const char e = code[++i];
          if (e == 'u' && i + 4 < code.size()) {
            orvex_json::append_utf8(text, static_cast<char32_t>(std::stoul(code.substr(i + 1, 4), nullptr, 16)));
            i += 4;
            continue;
          }
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
      }
      joined = joined ? *joined + text : text;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    if (joined) out.push_back(std::move(*joined)), joined.reset();
  }
  if (joined) out.push_back(std::move(*joined));
  return out;
}

}  // namespace orvex_testing
