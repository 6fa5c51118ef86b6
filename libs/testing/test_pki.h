// The pieces of a test certificate authority, with OpenSSL: keys, an authority's own certificate
// and the server certificates it signs, and their PEM texts. `TestAuthority` (test_authority.h)
// and the scripted WebSocket server (ws_server.h) make theirs from these. Each failure throws
// std::runtime_error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace orvex_testing::pki {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A fresh P-256 key.
Key new_key();
// A certificate for `key` named `common_name`, valid from an hour ago for 30 days: an
// authority's own when `issuer` is null, else a server certificate for `names` (a subjectAltName
// value such as "DNS:localhost" or "IP:127.0.0.1,IP:127.0.0.2") signed by the issuer.
Cert new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
              std::string_view names = "DNS:localhost");
// The certificate, or the private key (PKCS #8), as PEM text.
std::string pem_of(X509* cert);
std::string pem_of(EVP_PKEY* key);

}  // namespace orvex_testing::pki
