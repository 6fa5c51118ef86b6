// The full lower- and upper-case forms of one character (one to three characters), by ICU's case
// mapping.
#pragma once

#include <string>
#include <string_view>

namespace orvex_text {

// Appends the lower-case form of `c` as UTF-8, each character passed through `map` first.
void append_lower(std::string& out, char32_t c, char32_t (*map)(char32_t) = nullptr);
// Appends the full upper-case form of `c` (one character or more, as Unicode's case mapping gives it).
void append_upper(std::string& out, char32_t c);

// The full lower-case form of a text, so that letters such as the Kelvin sign cannot dodge an
// ASCII word; invalid UTF-8 is replaced first.
std::string lower(std::string_view text);
// The full upper-case form of a text ("ß" becomes "SS"); invalid UTF-8 is replaced first.
std::string upper(std::string_view text);

}  // namespace orvex_text
