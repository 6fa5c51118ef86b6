// The built-in pronunciation document as the build compiled it in (lexicon.txt beside this file).
#pragma once

#include <optional>
#include <string_view>

namespace orvex_desktop_text::speech::lexicon::document {

// The embedded file of that name ("lexicon.txt"), or none.
std::optional<std::string_view> embedded_file(std::string_view key);

}  // namespace orvex_desktop_text::speech::lexicon::document
