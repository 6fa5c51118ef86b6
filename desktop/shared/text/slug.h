// Slugs: identifier-like forms of a text, lower case, with single hyphens between the runs of
// letters and digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex_desktop_text::slug {

// The letters and digits of the text (ASCII and Unicode alike), in their full Unicode lower-case
// form, with one "-" wherever anything else separated two of them. A text without letters or
// digits gives an empty slug; bytes that are not well-formed UTF-8 count as separators.
std::string of(std::string_view text);
// Appends the words of `text` as `of` forms them, with `separator` between them instead of "-"
// (none before the first one appended here).
void append_words(std::string& out, std::string_view text, char separator);

// The slug cut to at most `max_chars` characters, without a hyphen at either end.
std::string bounded(std::string_view text, std::size_t max_chars);

}  // namespace orvex_desktop_text::slug
