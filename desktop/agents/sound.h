// How alike two spoken names sound: American Soundex and the edit distance between two texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex_agents::sound {

// The American Soundex code of the ASCII letters of the text (every other character is dropped
// first): the first letter upper-cased and three digits, padded with "0" ("milo" gives "M400",
// "robert" "R163"). Vowels and y separate equal digits, h and w do not. Empty without a letter.
std::string soundex(std::string_view text);

// The Levenshtein distance between the two texts over characters (UTF-8 decoded; a byte that is
// not UTF-8 counts as one character): insertions, deletions and substitutions cost 1 each.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace orvex_agents::sound
