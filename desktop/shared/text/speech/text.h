// The clean-up passes of speech text, in the order `speak` runs them: fenced code dropped,
// typographic punctuation folded to ASCII, Markdown marks removed, symbols made words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace orvex_desktop_text::speech::text {

// The text without its fenced code blocks (an unclosed fence removes the rest), every kept line
// ended by a line feed, and the number of blocks dropped.
std::pair<std::string, std::size_t> drop_code_blocks(std::string_view text);

// Curly quotes, apostrophes, dashes, the ellipsis and narrow spaces as plain ASCII.
std::string fold_punctuation(std::string_view text);

// Quote and heading marks, one list bullet a line, link targets and emphasis marks removed. A link
// that is exactly one phoneme markup stays; underscores stay.
std::string strip_markdown(std::string_view text);

// Mathematical, currency and arrow symbols as words; decorative symbols and emoji as spaces.
std::string map_symbols(std::string_view text);

}  // namespace orvex_desktop_text::speech::text
