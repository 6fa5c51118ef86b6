// The memory's text utilities: counting and taking characters (Unicode scalar values), clipping
// with an ellipsis, putting text on one line, the plural stemmer and the tokenizer of full-text
// scoring, and the quoted form Python's repr gives a string. Texts are UTF-8; nothing fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace memory_domain::text {

// The number of characters.
std::size_t char_len(std::string_view text);
// The first n characters (the whole text when it is shorter).
std::string_view take_chars(std::string_view text, std::size_t n);
// The text itself when it has at most `max` characters; otherwise its first max - 1 characters
// without trailing white space, then "…" (the ellipsis alone for 0).
std::string clip(std::string_view text, std::size_t max);
// The text's words joined by single spaces.
std::string one_line(std::string_view text);

// Whether the word is one of the 55 stop words the tokenizer leaves out.
bool is_stop_word(std::string_view word);
// The singular of a plural: "parties" → "party" (more than four characters), "cats" → "cat" (not
// after "s", "u" or "i"); words under four characters stay. Case-sensitive.
std::string stem(std::string_view word);
// The index terms of a text, in order, duplicates kept: lower-cased, split at every character but
// a-z, 0-9 and ä å æ ö ø ü, terms of one character and stop words left out, each stemmed.
std::vector<std::string> tokenize(std::string_view text);

// Appends the text as Python's repr writes a string: double quotes when it holds a single quote and
// no double quote, else single quotes; \t \n \r \\, the chosen quote, other control characters and
// DEL as \xNN; every other character, non-ASCII included, as it is.
void push_python_repr(std::string& out, std::string_view text);

}  // namespace memory_domain::text
