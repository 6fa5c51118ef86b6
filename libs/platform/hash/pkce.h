// PKCE codes (RFC 7636, method S256) and the anti-forgery state of an OAuth sign-in: the one
// generator of both, for the ChatGPT sign-in and the packages' OAuth connections.
#pragma once

#include <string>

namespace orvex_hash::pkce {

struct PkceCodes {
  // 32 random bytes in base64url without padding (43 characters); secret until the token exchange.
  std::string code_verifier;
  // base64url without padding of the SHA-256 digest of the verifier's text (43 characters).
  std::string code_challenge;

  // A fresh pair.
  static PkceCodes generate();
  // The pair of a given verifier.
  static PkceCodes from_verifier(std::string verifier);
};

// A fresh state value: 32 random bytes in base64url without padding (43 characters).
std::string generate_state();

}  // namespace orvex_hash::pkce
