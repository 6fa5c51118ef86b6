// Text in the encodings the web names, by the labels of the WHATWG Encoding Standard: bytes
// decoded to UTF-8, a byte-order mark deciding first (and removed), malformed input replaced by
// U+FFFD, UTF-8 for a label the standard does not know. The legacy encodings are ICU's converters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex_text {

// The canonical name of the encoding a label names ("windows-1252" for "latin1"), white space
// around the label and ASCII letter case ignored; none for a label the standard does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes decoded as the encoding the label names (UTF-8 when it names none).
std::string decode_labelled(std::string_view bytes, std::string_view label);

}  // namespace orvex_text
