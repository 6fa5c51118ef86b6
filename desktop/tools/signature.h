// The trust check of a downloaded tools registry: the document's detached minisign signature,
// verified against the public keys pinned in this build.
//
// A public key is the two-line minisign text: an untrusted comment, then the Base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key. A signature is four lines: an untrusted comment; the
// Base64 of the algorithm ("Ed" signs the document's bytes, "ED" their BLAKE2b-512 digest), the
// key id and the 64-byte signature; "trusted comment: " and the trusted comment; the Base64 of the
// global signature over the signature bytes followed by the trusted comment. Either may also be
// given as the Base64 of that whole text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"

namespace orvex_tools::signature {

// The code of every failure to believe a registry document.
inline constexpr std::string_view kSignatureInvalid = "signature_invalid";

// The minisign text of a key or a signature (text that starts with "untrusted comment:" once
// trimmed), or the text that its standard Base64 decodes to. The message says why neither fits.
std::expected<std::string, std::string> unwrap_text(std::string_view text);

// Whether `signature` (minisign text, or its Base64) is a signature of the document's bytes made
// with `public_key` (likewise), its trusted comment included. Both signature algorithms are
// accepted. The error is "signature_invalid", its message saying which part failed.
orvex_wm_types::error::Result<void> verify(std::string_view document, std::string_view signature,
                                           std::string_view public_key);

// `verify` with each key in order until one succeeds; when none does, the last key's error. With
// no key at all nothing can be believed, and that is the error.
orvex_wm_types::error::Result<void> verify_any(std::string_view document, std::string_view signature,
                                               const std::vector<std::string>& public_keys);

}  // namespace orvex_tools::signature
