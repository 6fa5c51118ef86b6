// FNV-1a, 64 bits: a fast, fixed content hash for labels (never for security).
#pragma once

#include <cstdint>
#include <string_view>

namespace orvex_hash {

constexpr std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace orvex_hash
