// The one BLAKE3 of the tree: a thin face over the BLAKE3 team's C implementation. One-shot and
// incremental hashing, the keyed and key-derivation modes, and output of any length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/hash/hex.h"

namespace orvex_hash {

using Blake3Digest = std::array<std::uint8_t, 32>;
using Blake3Key = std::array<std::uint8_t, 32>;

class Blake3 {
 public:
  Blake3();  // plain hashing
  static Blake3 keyed(const Blake3Key& key);
  // Keys derived for one context string (fixed for an application and purpose).
  static Blake3 derive_key(std::string_view context);
  Blake3(const Blake3& other);
  Blake3& operator=(const Blake3& other);
  Blake3(Blake3&&) noexcept;
  Blake3& operator=(Blake3&&) noexcept;
  ~Blake3();

  Blake3& update(std::span<const std::uint8_t> bytes);
  Blake3& update(std::string_view bytes);
  // The first 32 bytes of output; the hasher may go on being updated afterwards.
  Blake3Digest finalize() const;
  // Any number of output bytes (the first 32 are `finalize`'s).
  std::vector<std::uint8_t> finalize(std::size_t length) const;

 private:
  struct State;
  explicit Blake3(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

Blake3Digest blake3(std::span<const std::uint8_t> bytes);
Blake3Digest blake3(std::string_view bytes);

}  // namespace orvex_hash
