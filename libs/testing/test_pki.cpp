#include "libs/testing/test_pki.h"

#include <fstream>
#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "libs/testing/test_authority.h"

namespace orvex_testing {

namespace pki {
namespace {

[[noreturn]] void failed(std::string_view what) {
  throw std::runtime_error("test certificates: could not make " + std::string(what));
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) failed(value);
  X509_EXTENSION_free(extension);
}

// The memory BIO's bytes once `write` has filled it.
template <class Write>
std::string pem_text(Write&& write, std::string_view what) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || write(bio) != 1) {
    BIO_free(bio);
    failed(what);
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

Key new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) failed("a key");
  return Key(key, EVP_PKEY_free);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
              std::string_view names) {
  Cert cert(X509_new(), X509_free);
  if (cert == nullptr) failed("a certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, std::string(names).c_str());
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) failed("a signature");
  return cert;
}

std::string pem_of(X509* cert) {
  return pem_text([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); }, "a certificate's PEM");
}

std::string pem_of(EVP_PKEY* key) {
  return pem_text([key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); },
                  "a key's PEM");
}

}  // namespace pki

namespace {

void write_pem(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("test certificates: could not write " + file.string());
}

}  // namespace

TestAuthority TestAuthority::make(const std::filesystem::path& dir) {
  const pki::Key ca_key = pki::new_key();
  const pki::Cert ca = pki::new_cert(ca_key.get(), "Orvex test authority", nullptr, nullptr, 1);
  const pki::Key server_key = pki::new_key();
  const pki::Cert server =
      pki::new_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, "IP:127.0.0.1,IP:127.0.0.2");
  TestAuthority made{.authority = dir / "ca.pem",
                     .certificate = dir / "server.pem",
                     .chain = dir / "chain.pem",
                     .key = dir / "server.key"};
  write_pem(made.authority, pki::pem_of(ca.get()));
  write_pem(made.certificate, pki::pem_of(server.get()));
  write_pem(made.chain, pki::pem_of(server.get()) + pki::pem_of(ca.get()));
  write_pem(made.key, pki::pem_of(server_key.get()));
  return made;
}

}  // namespace orvex_testing
