#include "libs/agent/provider/codex-auth/pkce.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "libs/platform/hash/random.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/text/base64.h"

namespace orvex_codex_auth::pkce {
namespace {

std::string base64url(std::string_view bytes) {
  return orvex_text::base64_encode(bytes, orvex_text::Base64Alphabet::url, orvex_text::Base64Padding::refused);
}

// 32 bytes from the kernel's secure generator, in base64url.
std::string random_text() {
  std::array<std::byte, 32> bytes{};
  orvex_hash::random_bytes(bytes);
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The raw digest from its hexadecimal text.
std::string sha256_bytes(std::string_view text) {
  const std::string hex = orvex_hash::sha256_hex(text);
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return bytes;
}

}  // namespace

PkceCodes PkceCodes::generate() { return from_verifier(random_text()); }

PkceCodes PkceCodes::from_verifier(std::string verifier) {
  std::string challenge = base64url(sha256_bytes(verifier));
  return PkceCodes{std::move(verifier), std::move(challenge)};
}

std::string generate_state() { return random_text(); }

}  // namespace orvex_codex_auth::pkce
