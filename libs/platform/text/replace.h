// Every occurrence of one text in another replaced, left to right, without overlaps.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace orvex_text {

// `text` with each occurrence of `from` (not empty) replaced by `to`, scanning on after each
// replacement; whether anything was replaced.
inline bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  if (start == 0) return false;
  out.append(text, start);
  text = std::move(out);
  return true;
}

}  // namespace orvex_text
