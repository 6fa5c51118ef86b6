// The full lower-case form of one character (one to three characters), by ICU's case mapping.
#pragma once

#include <string>

namespace orvex_desktop_text {

// Appends the lower-case form of `c` as UTF-8, each character passed through `map` first.
void append_lower(std::string& out, char32_t c, char32_t (*map)(char32_t) = nullptr);

}  // namespace orvex_desktop_text
