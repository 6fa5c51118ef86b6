// Internal to the privacy detector: character helpers and the phases that read numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/shared/text/privacy.h"

namespace orvex_desktop_text::privacy::scan {

inline constexpr std::string_view kKeyLabel = "[key hidden]";
inline constexpr std::string_view kEmailLabel = "[email hidden]";
inline constexpr std::string_view kIpLabel = "[IP hidden]";
inline constexpr std::string_view kLinkLabel = "[link hidden]";
inline constexpr std::string_view kAccountLabel = "[account hidden]";
inline constexpr std::string_view kAmountLabel = "[amount hidden]";
inline constexpr std::string_view kCardLabel = "[card hidden]";
inline constexpr std::string_view kPhoneLabel = "[phone hidden]";
inline constexpr std::string_view kNumberLabel = "[number hidden]";

// One character of the text and the bytes it takes. A byte that starts no well-formed UTF-8
// sequence is a character of its own, U+FFFD.
struct Char {
  char32_t c;
  std::size_t len;
};

Char char_beyond_ascii_at(std::string_view text, std::size_t at);
// The character that starts at `at` (< text size).
inline Char char_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  return lead < 0x80 ? Char{lead, 1} : char_beyond_ascii_at(text, at);
}
// The character that ends at `at` (> 0).
Char char_before(std::string_view text, std::size_t at);

bool is_white_space_beyond_ascii(char32_t c);
// Unicode White_Space.
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return is_white_space_beyond_ascii(c);
}
bool is_letter(char32_t c);   // Unicode Alphabetic
bool is_numeric(char32_t c);  // Unicode general categories Nd, Nl, No

inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || ascii_upper(c); }
inline bool ascii_alnum(char c) { return ascii_letter(c) || ascii_digit(c); }

// A fixed set of ASCII bytes, tested in one step.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) {
      const auto u = static_cast<unsigned char>(c);
      bits_[u >> 6] |= std::uint64_t{1} << (u & 63);
    }
  }
  constexpr bool contains(char c) const {
    const auto u = static_cast<unsigned char>(c);
    return ((bits_[u >> 6] >> (u & 63)) & 1) != 0;
  }

 private:
  std::array<std::uint64_t, 4> bits_{};
};

// Which detections a call of `find` asks for.
struct Selection {
  bool strict = false;
  bool secrets = false;
  bool emails = false;
  bool phones = false;
  bool urls = false;
  bool financial = false;
  bool account_ids = false;
};

struct Range {
  std::size_t start;
  std::size_t end;
};

// Runs of capital letters and digits shaped like an IBAN.
void find_iban_runs(std::string_view text, std::vector<PrivateSpan>& out);
// Numbers with a currency mark before or after them.
void find_amounts(std::string_view text, bool strict, std::vector<PrivateSpan>& out);
// Card, phone and long account numbers; runs that touch a visible link (sorted) are left alone.
void find_digit_runs(std::string_view text, const Selection& selection, std::span<const Range> visible_links,
                     std::vector<PrivateSpan>& out);

}  // namespace orvex_desktop_text::privacy::scan
