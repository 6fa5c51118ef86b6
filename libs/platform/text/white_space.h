// Unicode white space (the White_Space property) and trimming by it.
#pragma once

#include <string_view>

namespace orvex_text {

bool is_white_space(char32_t c);

// The text without white space at either end. The text must be valid UTF-8.
std::string_view trim(std::string_view s);

}  // namespace orvex_text
