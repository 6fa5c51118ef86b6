#include "libs/platform/hash/pkce.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "libs/platform/hash/random.h"
#include "libs/platform/text/base64.h"

namespace orvex_hash::pkce {
namespace {

std::string base64url(std::string_view bytes) {
  return orvex_text::base64_encode(bytes, orvex_text::Base64Alphabet::url, orvex_text::Base64Padding::refused);
}

// 32 bytes from the kernel's secure generator, in base64url.
std::string random_text() {
  std::array<std::byte, 32> bytes{};
  random_bytes(bytes);
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The raw SHA-256 digest of the text.
std::string sha256_bytes(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) length = 0;
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

}  // namespace

PkceCodes PkceCodes::generate() { return from_verifier(random_text()); }

PkceCodes PkceCodes::from_verifier(std::string verifier) {
  std::string challenge = base64url(sha256_bytes(verifier));
  return PkceCodes{std::move(verifier), std::move(challenge)};
}

std::string generate_state() { return random_text(); }

}  // namespace orvex_hash::pkce
