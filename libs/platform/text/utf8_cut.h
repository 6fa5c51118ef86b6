// Cutting UTF-8 text to a byte budget without splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex_text {

// The largest character boundary not above `at`: the text's length when `at` is at or past it,
// otherwise the nearest offset at or below `at` whose byte is not a continuation byte (0 when
// none is).
std::size_t floor_char_boundary(std::string_view text, std::size_t at);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view prefix_on_char_boundary(std::string_view text, std::size_t max_bytes);

// Shortens the text in place to at most `max_bytes` bytes, ending on a character boundary;
// whether it was shortened.
bool truncate_bytes_on_char_boundary(std::string& text, std::size_t max_bytes);

// The text itself when it has at most `max_chars` characters (Unicode scalar values), otherwise
// its first `max_chars` characters followed by "…".
std::string clip_chars(std::string_view text, std::size_t max_chars);

}  // namespace orvex_text
