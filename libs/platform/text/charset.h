// Text in the encodings the web names, by the labels of the WHATWG Encoding Standard: bytes
// decoded to UTF-8, a byte-order mark deciding first (and removed), malformed input replaced by
// U+FFFD, UTF-8 for a label the standard does not know. The legacy encodings are ICU's converters.
// A web page's own encoding is found as a browser finds it (`decode_page`).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_text {

// The canonical name of the encoding a label names ("windows-1252" for "latin1"), white space
// around the label and ASCII letter case ignored; none for a label the standard does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes decoded as the encoding the label names (UTF-8 when it names none).
std::string decode_labelled(std::string_view bytes, std::string_view label);

// The encoding an HTML page's <meta> declares, found by the prescan browsers run before parsing:
// `<meta charset>`, or `<meta http-equiv="Content-Type" content="…; charset=…">` in any order of
// attributes and any number of other metas, comments and tags' attribute values passed over, in
// the first `window` bytes. UTF-16 declared reads as UTF-8, x-user-defined as windows-1252, as the
// standard has it. None when nothing within the window declares an encoding the standard knows.
std::optional<std::string_view> prescan_encoding(std::string_view bytes, std::size_t window = 1024);

// The encoding undeclared bytes read best as: UTF-8 when they are UTF-8 but for a few stray bytes,
// else what ICU's detector reads from their text (markup left out), else windows-1252, in which
// every byte is a character.
std::string_view detect_encoding(std::string_view bytes);

// An HTML page decoded as a browser decodes it: a byte-order mark, else the transport's label (the
// HTTP header's charset) when the standard knows it, else the prescan's declaration, else one
// further on (a browser's parser reads the page again when it meets one: in the head, or after a
// long head's scripts and styles, whose contents declare nothing), else the detector. Control
// characters (other than tabs, line and page breaks) are dropped: no reader shows them.
std::string decode_page(std::string_view bytes, std::string_view transport_label);

}  // namespace orvex_text
