#include "libs/platform/hash/uuid.h"

#include <cstddef>
#include <span>

#include "libs/platform/hash/random.h"
#include "libs/platform/json/quote.h"

namespace orvex_hash {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of 32 hexadecimal digits, hyphens allowed only where the hyphenated form has them
// (all four or none).
bool read_digits(std::string_view text, Uuid::Bytes& out) {
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[at] != '-') return false;
      ++at;
    }
    const int hi = hex_value(text[at]);
    const int lo = hex_value(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return true;
}

}  // namespace

Uuid Uuid::new_v4() {
  Bytes b{};
  random_bytes(std::as_writable_bytes(std::span(b)));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(b);
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::string_view digits = text;
  if (digits.size() == 38 && digits.front() == '{' && digits.back() == '}') {
    digits = digits.substr(1, 36);
  } else if (digits.size() == 45 && digits.starts_with("urn:uuid:")) {
    digits.remove_prefix(9);
  }
  Bytes b{};
  if (!read_digits(digits, b)) return std::unexpected("invalid UUID " + orvex_json::quoted(text));
  return Uuid(b);
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace orvex_hash
