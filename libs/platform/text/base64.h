// Base64 in the standard and the URL-safe alphabet (RFC 4648, sections 4 and 5), encoded and
// decoded strictly: a decoder that accepts only the one canonical text of each byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvex_text {

enum class Base64Alphabet : std::uint8_t {
  standard,  // A-Z a-z 0-9 + /
  url,       // A-Z a-z 0-9 - _
};

enum class Base64Padding : std::uint8_t {
  required,  // the text is whole groups of four, ending in "=" or "==" as the last group needs
  refused,   // no "=" at all; the last group is two or three characters when it is short
};

// Why a text is not canonical base64.
struct Base64Error {
  enum class Kind : std::uint8_t {
    invalid_length,       // a length no byte string encodes to
    invalid_byte,         // a character outside the alphabet (white space and line breaks included)
    invalid_padding,      // "=" where it may not stand, or where the padding is refused
    invalid_last_symbol,  // the last character carries bits that encode nothing (they must be zero)
  };
  Kind kind;
  std::size_t offset = 0;  // where in the text the fault lies (the length, for invalid_length)
  unsigned char byte = 0;  // the character found there (not for invalid_length)

  // "invalid length 5", "invalid byte 0x20 at offset 4", "invalid padding at offset 2",
  // "invalid last symbol 0x52 at offset 3".
  std::string to_string() const;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                          Base64Padding padding = Base64Padding::required);
// The same text, appended to `out`.
void base64_encode_append(std::string& out, std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                          Base64Padding padding = Base64Padding::required);

std::expected<std::string, Base64Error> base64_decode(std::string_view text,
                                                      Base64Alphabet alphabet = Base64Alphabet::standard,
                                                      Base64Padding padding = Base64Padding::required);
// The same decoding into `out`, replacing what it held and reusing its room (for a caller that
// decodes many short texts); on failure `out` holds nothing of use.
std::expected<void, Base64Error> base64_decode_into(std::string& out, std::string_view text,
                                                    Base64Alphabet alphabet = Base64Alphabet::standard,
                                                    Base64Padding padding = Base64Padding::required);

}  // namespace orvex_text
