// SHA-256 through OpenSSL's EVP interface: the one digest of audit bodies, review-gate bindings
// and scope hashes.
#pragma once

#include <string>
#include <string_view>

namespace orvex_hash {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace orvex_hash
