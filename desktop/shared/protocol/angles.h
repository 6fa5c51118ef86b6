// The "<" and ">" of the tag language looked for eight bytes at a time: chunks of a streamed reply
// are a few bytes long, where a library search costs more in setting up than in searching.
#pragma once

#include <cstdint>

namespace orvex_desktop_protocol::protocol {

// Bit 7 of each byte of `word` that is a "<" or a ">" (they differ only in bit 1), and no other.
inline std::uint64_t angle_bytes(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101u, lows = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t t = (word & ~(ones * 0x02)) ^ (ones * 0x3C);  // a byte that was "<" or ">" is now zero
  // Bit 7 of a byte stays set exactly when the byte is zero.
  return ~(((t & lows) + lows) | t | lows);
}

}  // namespace orvex_desktop_protocol::protocol
