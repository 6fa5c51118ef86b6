// SHA-256 through OpenSSL's EVP interface: the one digest of audit bodies, review-gate bindings,
// scope hashes and pinned downloads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvex_hash {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// The same digest as its 32 bytes, for callers that read numbers out of it.
std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes);

// A digest fed in pieces, for bodies too large to hold at once (a downloaded file read back in
// blocks). `hex_digest` ends it: later calls start a new digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything given since the start, as `sha256_hex` writes it.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace orvex_hash
