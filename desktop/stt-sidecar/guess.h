// The letter-to-sound fallback: phonemes for a word the grapheme-to-phoneme engine's dictionary
// does not know, from its spelling alone, so that a name is said as a word instead of spelled
// letter by letter. Pure; the dictionary is only asked about the parts of a compound.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_stt_sidecar::guess {

// A word's dictionary phonemes, or none when the dictionary does not list it.
using Lookup = std::function<std::optional<std::string>(std::string_view word)>;

// Whether the symbol is a vowel sound: A I O W Y i u æ ɑ ɔ ə ɛ ɜ ɪ ʊ ʌ.
bool is_vowel_sound(char32_t symbol);

// Appends the phonemes with the primary stress mark before their first vowel sound (nothing
// inserted when they have none).
void push_stressed(std::string& out, std::string_view phonemes);

// The phonemes of one core word (letters only), or none when the word is not one this fallback
// handles: 2 characters or fewer, anything but ASCII letters, all capitals, or no vowel letter.
// A word of two dictionary words (each at least 3 letters) is said as those two.
std::optional<std::string> guess(std::string_view word, const Lookup& lookup);

}  // namespace orvex_stt_sidecar::guess
