// Unicode white space (the White_Space property) and trimming by it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex_text {

// Beyond ASCII; `is_white_space` answers ASCII inline.
bool is_white_space_above_ascii(char32_t c);

inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return is_white_space_above_ascii(c);
}

// The text without white space at either end, at its start, or at its end. The text must be
// valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The first line that is not blank, trimmed; empty when every line is blank. Lines end at a line
// feed.
std::string_view first_filled_line(std::string_view s);

// The words of a text split at runs of white space; leading and trailing white space give none.
std::vector<std::string_view> words(std::string_view s);

// The items joined with the separator between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace orvex_text
