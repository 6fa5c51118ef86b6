// Bytes as lower-case hexadecimal digits: the one hex form of digests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvex_hash {

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  char* digit = out.data();
  for (const std::uint8_t b : bytes) {
    *digit++ = kHex[b >> 4];
    *digit++ = kHex[b & 0xF];
  }
  return out;
}

// A 64-bit value as 16 digits, most significant first.
inline std::string to_hex_u64(std::uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kHex[value & 0xF];
  return out;
}

}  // namespace orvex_hash
